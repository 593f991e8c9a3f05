#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

// Waits, up to a time-out, until every one of a set of bus names has an owner.
class DBusServiceWaiter : public QObject {
    Q_OBJECT
public:
    DBusServiceWaiter(const QStringList& services, QDBusConnection& connection, int timeoutMs,
                      QObject* parent = nullptr);

    // The names still without an owner.
    QStringList pending() const { return m_watcher.watchedServices(); }

    // Blocks in a local event loop (user input excluded); true when every name has an owner by
    // the end of the wait.
    static bool waitForServices(const QStringList& services, QDBusConnection& connection,
                                int timeoutMs);

public Q_SLOTS:
    // Emits finished at once when every name already has an owner.
    void start();
    void onServiceRegistered(const QString& service);
    void onTimeout();

Q_SIGNALS:
    void finished();
    void timeout();

private:
    QDBusConnection& m_connection;
    QDBusServiceWatcher m_watcher;
    // The event loop's timer, not the program clock: the blocking form runs a local loop that a
    // stepped clock could never end.
    QTimer m_timer;
};
