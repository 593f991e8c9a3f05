#include "dbusinstancemanager.h"

#include <QDBusConnectionInterface>

void DBusBaseManager::setupServiceWatcher(const QString& service)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    serviceWatcher = std::make_shared<QDBusServiceWatcher>(
        service, bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
    connect(serviceWatcher.get(), &QDBusServiceWatcher::serviceRegistered, this,
            &DBusBaseManager::onServiceRegistered);
    connect(serviceWatcher.get(), &QDBusServiceWatcher::serviceUnregistered, this,
            &DBusBaseManager::onServiceUnregistered);
    // A question to the bus daemon, not to the service; a failed one counts as absent.
    QDBusConnectionInterface* daemon = bus.interface();
    if (daemon) {
        const QDBusReply<bool> registered = daemon->isServiceRegistered(service);
        if (registered.isValid() && registered.value())
            onServiceRegistered(service);
    }
}
