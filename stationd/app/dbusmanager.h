#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>

class QObject;
class ComOrvexDiagnosticsInterface;
class ComOrvexManagementInterface;
class ComOrvexSystemInterface;
class ComOrvexTimeInterface;
class ComOrvexUpgradeInterface;
class ComOrvexSysmanagerModemInterface;
class ComOrvexSysmanagerSimInterface;
class ComOrvexSysmanagerNetworkInterface;
class OrgFreedesktopDBusPropertiesInterface;
class ComOrvexSysmanagerMdnsInterface;

// The station controller's one access point to the system bus: its connection and bus name,
// the objects it exports, and the shared clients of the system manager.
class DBusManager {
public:
    // The one the start-up installed (see RootInstalled).
    static DBusManager& instance();
    // Not owned; nullptr withdraws it.
    static void setInstance(DBusManager* manager);

    // Connects to the system bus and builds the system manager's clients; the destructor
    // releases the bus names and disconnects.
    DBusManager();
    ~DBusManager();

    DBusManager(const DBusManager&) = delete;
    DBusManager& operator=(const DBusManager&) = delete;

    QDBusConnection& connection() { return m_connection; }

    ComOrvexDiagnosticsInterface& diagnostics() { return *m_diagnostics; }
    ComOrvexManagementInterface& management() { return *m_management; }
    ComOrvexSystemInterface& system() { return *m_system; }
    ComOrvexTimeInterface& time() { return *m_time; }
    ComOrvexUpgradeInterface& upgrade() { return *m_upgrade; }
    ComOrvexSysmanagerModemInterface& modem() { return *m_modem; }
    ComOrvexSysmanagerSimInterface& sim() { return *m_sim; }
    ComOrvexSysmanagerNetworkInterface& network() { return *m_network; }
    OrgFreedesktopDBusPropertiesInterface& networkProperties() { return *m_networkProperties; }
    ComOrvexSysmanagerMdnsInterface& mdns() { return *m_mdns; }

    bool registerServices();
    void unregisterServices();

    // Exports the object's own slots, signals and properties under the interface named by
    // its "D-Bus Interface" class info; adaptors attached to it are not exported. A call then
    // reaches the object itself, which can answer through its own call context. Every public
    // slot and signal is served, so each belongs in the interface's XML.
    bool registerObject(const QString& path, QObject* object);
    void unregisterObject(const QString& path);

private:
    // Declared in the order they are built; destroyed in reverse.
    QDBusConnection m_connection;
    std::unique_ptr<ComOrvexDiagnosticsInterface> m_diagnostics;
    std::unique_ptr<ComOrvexManagementInterface> m_management;
    std::unique_ptr<ComOrvexSystemInterface> m_system;
    std::unique_ptr<ComOrvexTimeInterface> m_time;
    std::unique_ptr<ComOrvexUpgradeInterface> m_upgrade;
    std::unique_ptr<ComOrvexSysmanagerModemInterface> m_modem;
    std::unique_ptr<ComOrvexSysmanagerSimInterface> m_sim;
    std::unique_ptr<ComOrvexSysmanagerNetworkInterface> m_network;
    std::unique_ptr<OrgFreedesktopDBusPropertiesInterface> m_networkProperties;
    std::unique_ptr<ComOrvexSysmanagerMdnsInterface> m_mdns;
};
