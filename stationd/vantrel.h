#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class AuthorizationHandler;
class BusConnectionWatch;
class ConfigurationManager;
class DaemonSessionStationLink;
class DaemonSetupServices;
class DaemonStationServices;
class DatabaseManager;
class DBusManager;
class DiagnosticsHandler;
class FirmwareServer;
class FirmwareUpgrade;
class LedManagerConnection;
class EmbeddedStation;
class KnController;
class LogManager;
class MeterValueStore;
class MilDBManager;
class SessionDBManager;
class SessionManager;
class StorageHealth;
class SysManagerProperties;
class SystemClock;
class TokenDBManager;
namespace mdns {
class MDnsService;
}

// The composition root of the station controller: it builds every long-lived object, installs
// the accessors of those that others reach through one, and destroys them in reverse order
// before the event loop and the settings go.
class Vantrel : public QObject {
    Q_OBJECT
public:
    Vantrel();
    ~Vantrel() override;

    // Connects to the system bus and claims the daemon's name; false when the name is taken or
    // the bus refuses.
    bool claimBus();
    // Builds and connects the managers from the command line. Configuration errors
    // propagate to the caller.
    int main(const QStringList& arguments);
    // Once the event loop has returned: what was accepted goes to disk, each running session's
    // progress from the reading at hand.
    void stop();

private:
    void _buildStation();
    void _buildLoadBalancingController();

    // In the order they are built; the destructor goes the other way.
    std::unique_ptr<SystemClock> m_systemClock;
    std::unique_ptr<DBusManager> m_bus;
    std::unique_ptr<BusConnectionWatch> m_busWatch;
    std::unique_ptr<StorageHealth> m_storageHealth;
    std::unique_ptr<SysManagerProperties> m_sysManagerProperties;
    // The platform daemons' clients and the site's firmware server.
    std::unique_ptr<LedManagerConnection> m_leds;
    std::unique_ptr<mdns::MDnsService> m_mdns;
    std::unique_ptr<DiagnosticsHandler> m_diagnostics;
    std::unique_ptr<FirmwareUpgrade> m_firmwareUpgrade;
    std::unique_ptr<FirmwareServer> m_firmwareServer;
    std::unique_ptr<DatabaseManager> m_database;
    std::unique_ptr<SessionDBManager> m_sessionTable;
    std::unique_ptr<DaemonSetupServices> m_setupServices;
    std::unique_ptr<ConfigurationManager> m_configuration;
    std::unique_ptr<TokenDBManager> m_tokens;
    std::unique_ptr<DaemonSessionStationLink> m_sessionStationLink;
    std::unique_ptr<MeterValueStore> m_meterValues;
    std::unique_ptr<SessionManager> m_sessions;
    std::unique_ptr<MilDBManager> m_importLimitHistory;
    std::unique_ptr<DaemonStationServices> m_stationServices;
    std::unique_ptr<AuthorizationHandler> m_authorization;
    // Built by the configuration's set-up, once the settings are read.
    std::unique_ptr<EmbeddedStation> m_station;
    std::unique_ptr<KnController> m_loadBalancingController;
    std::unique_ptr<LogManager> m_securityLog;
};
