/*
 * Uses the watcher's own list as the set of names still missing: start() strikes out those already
 * owned, each registration strikes out one more, and an empty list ends the wait with finished.
 * The blocking form runs the same steps under a local event loop and judges the outcome by what is
 * left in the list, not by which signal came.
 */
#include "dbusservicewaiter.h"

#include <QDBusConnectionInterface>
#include <QEventLoop>

DBusServiceWaiter::DBusServiceWaiter(const QStringList& services, QDBusConnection& connection,
                                     int timeoutMs, QObject* parent)
    : QObject(parent)
    , m_connection(connection)
{
    m_timer.setInterval(timeoutMs);
    m_timer.setSingleShot(true);
    // A coarse timer may end the wait early.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_watcher.setConnection(connection);
    m_watcher.setWatchedServices(services);
}

void DBusServiceWaiter::start()
{
    QDBusConnectionInterface* bus = m_connection.interface();
    // The loop runs over the copy that watchedServices() returns, so taking names out of the
    // watcher does not disturb it. Without a bus interface no name is struck out.
    for (const QString& service : m_watcher.watchedServices()) {
        if (bus && bus->isServiceRegistered(service))
            m_watcher.removeWatchedService(service);
    }
    if (m_watcher.watchedServices().isEmpty()) {
        Q_EMIT finished();
        return;
    }
    m_watcher.setWatchMode(QDBusServiceWatcher::WatchForRegistration);
    connect(&m_watcher, &QDBusServiceWatcher::serviceRegistered, this,
            &DBusServiceWaiter::onServiceRegistered);
    connect(&m_timer, &QTimer::timeout, this, &DBusServiceWaiter::onTimeout);
    m_timer.start();
}

void DBusServiceWaiter::onServiceRegistered(const QString& service)
{
    m_watcher.removeWatchedService(service);
    if (!m_watcher.watchedServices().isEmpty())
        return;
    // Stopped before finished goes out, so that a completed wait cannot report a time-out as well.
    m_timer.stop();
    Q_EMIT finished();
}

void DBusServiceWaiter::onTimeout()
{
    // Names that come later no longer count.
    disconnect(&m_watcher, nullptr, this, nullptr);
    Q_EMIT timeout();
}

bool DBusServiceWaiter::waitForServices(const QStringList& services, QDBusConnection& connection,
                                        int timeoutMs)
{
    DBusServiceWaiter waiter(services, connection, timeoutMs);
    QEventLoop loop;
    // Queued, so that a finished emitted inside start() still ends the loop once it runs.
    connect(&waiter, &DBusServiceWaiter::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    connect(&waiter, &DBusServiceWaiter::timeout, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    waiter.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return waiter.pending().isEmpty();
}
