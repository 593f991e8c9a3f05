/*
 * Subscribes to the signal a D-Bus connection raises locally when it drops, and turns it into a
 * failing end of the Qt event loop.
 */
#include "busconnectionwatch.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstdlib>

BusConnectionWatch::BusConnectionWatch(const QDBusConnection& connection, QObject* parent)
    : QObject(parent)
{
    // libdbus delivers the loss as this local signal on the connection itself.
    QDBusConnection watched = connection;
    // The copied QDBusConnection refers to the same underlying connection, so the subscription
    // outlives this local variable.
    watched.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                    QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"),
                    this, SLOT(_handleDisconnected()));
}

void BusConnectionWatch::_handleDisconnected()
{
    qCritical() << "BusConnectionWatch"
                << "Lost the connection to the system bus. Exiting";
    // This only asks the event loop to return with the failure status; code after exec() still
    // runs.
    QCoreApplication::exit(EXIT_FAILURE);
}
