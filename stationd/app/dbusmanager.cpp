/*
 * Holds the system bus connection, the program's bus name and one proxy for each system manager
 * interface it uses. The constructor opens the connection, builds the proxies on it, registers the
 * D-Bus types and passes every proxy to PeerCalls::bind(); the accessors then hand out references
 * to these shared proxies. Claiming the bus name is a separate step, registerServices(), whose
 * result the caller has to check. The destructor gives up the names before it disconnects and
 * drops the proxies.
 */
#include "dbusmanager.h"

#include "busnames.h"
#include "networkmdnsservice.h"
#include "peercalls.h"
#include "rootinstalled.h"
#include "shareddbustypes.h"

#include "comorvexdiagnosticsinterface.h"
#include "comorvexmanagementinterface.h"
#include "comorvexsysmanagermdnsinterface.h"
#include "comorvexsysmanagermodeminterface.h"
#include "comorvexsysmanagernetworkinterface.h"
#include "comorvexsysmanagersiminterface.h"
#include "comorvexsysteminterface.h"
#include "comorvextimeinterface.h"
#include "comorvexupgradeinterface.h"
#include "orgfreedesktopdbuspropertiesinterface.h"

#include <QDBusConnectionInterface>
#include <QDebug>

#include <initializer_list>

namespace {
// Covers slots, signals and properties that are not marked scriptable too, which is why ordinary
// public slots are served.
constexpr auto ExportAll = QDBusConnection::ExportAllContents;
} // namespace

DBusManager& DBusManager::instance()
{
    return RootInstalled<DBusManager>::installedOrMade([] { return new DBusManager; });
}

void DBusManager::setInstance(DBusManager* manager)
{
    RootInstalled<DBusManager>::install(manager);
}

DBusManager::DBusManager()
    : m_connection(QDBusConnection::systemBus())
{
    // Proxies may share an object path, since one object can carry several interfaces:
    // diagnostics, system, time and upgrade use the System path, modem and SIM the Modem path.
    const QString& sm = BusNames::SysManager;
    m_diagnostics =
        std::make_unique<ComOrvexDiagnosticsInterface>(sm, SysManagerPaths::System, m_connection);
    m_management = std::make_unique<ComOrvexManagementInterface>(sm, SysManagerPaths::Management,
                                                                 m_connection);
    m_system = std::make_unique<ComOrvexSystemInterface>(sm, SysManagerPaths::System, m_connection);
    m_time = std::make_unique<ComOrvexTimeInterface>(sm, SysManagerPaths::System, m_connection);
    m_upgrade =
        std::make_unique<ComOrvexUpgradeInterface>(sm, SysManagerPaths::System, m_connection);
    m_modem = std::make_unique<ComOrvexSysmanagerModemInterface>(sm, SysManagerPaths::Modem,
                                                                 m_connection);
    m_sim =
        std::make_unique<ComOrvexSysmanagerSimInterface>(sm, SysManagerPaths::Modem, m_connection);
    m_network = std::make_unique<ComOrvexSysmanagerNetworkInterface>(sm, SysManagerPaths::Network,
                                                                     m_connection);
    // A second proxy on the network object's path, for the standard D-Bus properties interface.
    m_networkProperties = std::make_unique<OrgFreedesktopDBusPropertiesInterface>(
        sm, SysManagerPaths::Network, m_connection);
    m_mdns =
        std::make_unique<ComOrvexSysmanagerMdnsInterface>(sm, SysManagerPaths::Mdns, m_connection);

    // QtDBus can only marshal custom types it knows, so they are registered before any caller can
    // reach a proxy through the accessors.
    registerSharedDBusTypes();
    NetworkMdnsService::registerDBusTypes();

    // The common base class lets one loop handle all proxies. A proxy added to the class must also
    // be added to this list, as nothing else here binds it.
    for (QDBusAbstractInterface* proxy : std::initializer_list<QDBusAbstractInterface*>{
             m_diagnostics.get(), m_management.get(), m_system.get(), m_time.get(), m_upgrade.get(),
             m_modem.get(), m_sim.get(), m_network.get(), m_networkProperties.get(), m_mdns.get()})
        PeerCalls::bind(*proxy);
}

DBusManager::~DBusManager()
{
    unregisterServices();
    // This drops Qt's named entry; the connection itself closes once the last QDBusConnection
    // referring to it is gone, m_connection included.
    QDBusConnection::disconnectFromBus(m_connection.name());
    m_mdns.reset();
    m_networkProperties.reset();
    m_network.reset();
    m_sim.reset();
    m_modem.reset();
    m_upgrade.reset();
    m_time.reset();
    m_system.reset();
    m_management.reset();
    m_diagnostics.reset();
}

bool DBusManager::registerServices()
{
    if (m_connection.registerService(BusNames::StationCore))
        return true;
    // A name held by another connection is a plain "not registered" reply, not a bus error.
    const QDBusError error = m_connection.lastError();
    // The fallback text covers the case where Qt has no error to report, so the log line still
    // gives a reason.
    const QString reason =
        error.isValid() ? error.message() : QStringLiteral("name is owned by another connection");
    qCritical() << "bool DBusManager::registerServices()" << reason;
    return false;
}

void DBusManager::unregisterServices()
{
    // Both names are released although registerServices() claims only StationCore. Releasing a
    // name that is not held merely yields a result that is ignored here, so the destructor can
    // repeat an earlier call.
    m_connection.unregisterService(BusNames::StationCore);
    m_connection.unregisterService(BusNames::StationCoreLegacy);
}

bool DBusManager::registerObject(const QString& path, QObject* object)
{
    // Qt does not replace an object already exported at the path; it returns false instead.
    return m_connection.registerObject(path, object, ExportAll);
}

void DBusManager::unregisterObject(const QString& path)
{
    // UnregisterNode removes this path alone; objects exported beneath it stay reachable.
    m_connection.unregisterObject(path, QDBusConnection::UnregisterNode);
}
