/*
 * Gathers what the daemon hears from its bus peers into the signals of one object. Three property
 * followers and a relay for the factory reset are created as children, and their signals are
 * connected straight to those of Interfaces. In the other direction, a service watcher reports
 * when a peer's name comes or goes; the two slots turn that into a signal per peer, which makes
 * the followers read again or report their value as lost.
 */
#include "interfaces.h"

#include "busnames.h"
#include "comorvexfactoryinterface.h"
#include "flarionlogging.h"
#include "propertyfollower.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

namespace dbus {

SysMgrFactoryIf::SysMgrFactoryIf(QObject* parent)
    : QObject(parent)
{
    // The proxy is a child of this object and lives as long as it does. Nothing is read at the
    // start, so a reset that began earlier is not reported.
    auto* factory = new ComOrvexFactoryInterface(BusNames::SysManager, SysManagerPaths::System,
                                                 QDBusConnection::systemBus(), this);
    connect(factory, &ComOrvexFactoryInterface::FactoryResetStarted, this,
            &SysMgrFactoryIf::factoryResetStarted);
    connect(factory, &ComOrvexFactoryInterface::FactoryResetFinished, this,
            &SysMgrFactoryIf::factoryResetFinished);
}

Interfaces::Interfaces(QObject* parent)
    : QObject(parent)
{
    auto* backend = new VantrelBackendIf(this);
    connect(backend, &VantrelBackendIf::connectedToBackend, this, &Interfaces::connectedToBackend);
    // These two signals run inwards: Interfaces emits them from its watcher slots and the follower
    // reacts.
    connect(this, &Interfaces::vantrelRegistered, backend, &VantrelBackendIf::onVantrelRegistered);
    connect(this, &Interfaces::vantrelUnregistered, backend,
            &VantrelBackendIf::onVantrelUnregistered);

    auto* factory = new SysMgrFactoryIf(this);
    connect(factory, &SysMgrFactoryIf::factoryResetStarted, this, &Interfaces::factoryResetStarted);
    connect(factory, &SysMgrFactoryIf::factoryResetFinished, this,
            &Interfaces::factoryResetFinished);

    // The network follower before the Wi-Fi one: it acts first when the peer comes and goes.
    auto* network = new SysMgrNeworkIf(this);
    // Qt calls slots in the order they were connected, so creating and connecting this one first
    // is what sets the order.
    connect(network, &SysMgrNeworkIf::hasWanConnection, this, &Interfaces::hasWanConnection);
    connect(this, &Interfaces::sysManagerRegistered, network,
            &SysMgrNeworkIf::onSysManagerRegistered);
    connect(this, &Interfaces::sysManagerUnregistered, network,
            &SysMgrNeworkIf::onSysManagerUnregistered);

    auto* wifi = new SysMgrWifiIf(this);
    connect(wifi, &SysMgrWifiIf::hotSpotStatus, this, &Interfaces::hotSpotStatus);
    connect(this, &Interfaces::sysManagerRegistered, wifi, &SysMgrWifiIf::onSysManagerRegistered);
    connect(this, &Interfaces::sysManagerUnregistered, wifi,
            &SysMgrWifiIf::onSysManagerUnregistered);

    // The watcher tells of changes only. A peer already on the bus at the start is covered by each
    // follower's own first read.
    m_watcher = new QDBusServiceWatcher(this);
    m_watcher->addWatchedService(BusNames::StationCore);
    m_watcher->addWatchedService(BusNames::SysManager);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForRegistration |
                            QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this,
            &Interfaces::_onServiceRegistered);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &Interfaces::_onServiceUnregistered);
    // Given last, so that the services, the mode and the slots are all in place when watching
    // begins.
    m_watcher->setConnection(QDBusConnection::systemBus());
}

void Interfaces::_onServiceRegistered(const QString& service)
{
    qCDebug(lcDbusInterface) << "_onServiceRegistered" << service;
    if (service == BusNames::StationCore)
        Q_EMIT vantrelRegistered();
    else if (service == BusNames::SysManager)
        Q_EMIT sysManagerRegistered();
}

// The followers answer at once, without a read: the backend and the WAN are reported as false, the
// hotspot as an empty text.
void Interfaces::_onServiceUnregistered(const QString& service)
{
    qCDebug(lcDbusInterface) << "_onServiceUnregistered" << service;
    if (service == BusNames::StationCore)
        Q_EMIT vantrelUnregistered();
    else if (service == BusNames::SysManager)
        Q_EMIT sysManagerUnregistered();
}

} // namespace dbus
