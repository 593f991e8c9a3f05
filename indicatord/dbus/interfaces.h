#pragma once

#include <QObject>

class QDBusServiceWatcher;

namespace dbus {

class SysMgrFactoryIf;

// What the daemon learns from the bus without being called: the backend connection, the WAN,
// the hotspot and the factory reset, as five signals.
class Interfaces : public QObject {
    Q_OBJECT
public:
    explicit Interfaces(QObject* parent = nullptr);

Q_SIGNALS:
    void connectedToBackend(bool connected);
    void hasWanConnection(bool hasWan);
    void factoryResetStarted();
    void factoryResetFinished(int result);
    void hotSpotStatus(const QString& status);
    void vantrelRegistered();
    void vantrelUnregistered();
    void sysManagerRegistered();
    void sysManagerUnregistered();

private:
    void _onServiceRegistered(const QString& service);
    void _onServiceUnregistered(const QString& service);

    QDBusServiceWatcher* m_watcher = nullptr;
};

// Relays the system manager's two factory-reset signals.
class SysMgrFactoryIf : public QObject {
    Q_OBJECT
public:
    explicit SysMgrFactoryIf(QObject* parent);

Q_SIGNALS:
    void factoryResetStarted();
    void factoryResetFinished(int result);
};

} // namespace dbus
