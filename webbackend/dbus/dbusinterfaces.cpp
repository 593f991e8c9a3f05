#include "dbusinterfaces.h"

#include "webbusnames.h"

DBusInterfaces::DBusInterfaces()
{
    m_backend.init(BusNames::StationCore, StationCorePaths::Backend);
    m_ledManager.init(BusNames::LedManager, LedManagerPaths::LedManager);
    m_configurationManager.init(BusNames::StationCore, StationCorePaths::ConfigurationManager);
    m_evseManager.init(BusNames::SlaveController, SlaveControllerPaths::NodeManager);
    m_measurementManager.init(BusNames::SlaveController, SlaveControllerPaths::MeasurementManager);
    m_rfid.init(BusNames::Rfidd, RfiddPaths::Rfid);
    m_portvanePtm.init(BusNames::SlaveController, SlaveControllerPaths::Pts);
    m_networkManager.init(BusNames::SysManager, SysManagerPaths::Network);
    m_sysManager.init(BusNames::SysManager, SysManagerPaths::System);
    m_management.init(BusNames::SysManager, SysManagerPaths::Management);
    m_modem.init(BusNames::SysManager, SysManagerPaths::Modem);
    m_modemSim.init(BusNames::SysManager, SysManagerPaths::Modem);
    m_hwMon.init(HardwareMonitorNames::Service, HardwareMonitorNames::Path);
    m_tokenDatabaseManager.init(BusNames::StationCore, StationCorePaths::DatabaseManagerTokens);
    m_sessionDatabaseManager.init(BusNames::StationCore, StationCorePaths::DatabaseManagerSessions);
    m_sessionManager.init(BusNames::StationCore, StationCorePaths::SessionManager);
    m_diagnosticsManager.init(BusNames::StationCore, WebBusPaths::DiagnosticManager);
    m_kirnet.init(BusNames::StationCore, WebBusPaths::Kirnet);
    m_knFirmwareManager.init(BusNames::StationCore, WebBusPaths::KnFirmwareManager);
    m_wifi.init(BusNames::SysManager, WebBusPaths::Wifi);
}

DBusInterfaces::~DBusInterfaces() = default;

std::shared_ptr<BackendIf> DBusInterfaces::getBackendIf()
{
    return m_backend.getInstance();
}

std::shared_ptr<ConfigurationManagerIf> DBusInterfaces::getConfigurationManagerIf()
{
    return m_configurationManager.getInstance();
}

std::shared_ptr<LedManagerIf> DBusInterfaces::getLedManagerIf()
{
    return m_ledManager.getInstance();
}

std::shared_ptr<EvseManagerIf> DBusInterfaces::getEvseManagerIf()
{
    return m_evseManager.getInstance();
}

std::shared_ptr<MeasurementManagerIf> DBusInterfaces::getMeasurementManagerIf()
{
    return m_measurementManager.getInstance();
}

std::shared_ptr<RfidIf> DBusInterfaces::getRfidIf()
{
    return m_rfid.getInstance();
}

std::shared_ptr<PortvanePtmIf> DBusInterfaces::getPortvanePtmIf()
{
    return m_portvanePtm.getInstance();
}

std::shared_ptr<NetworkManagerIf> DBusInterfaces::getNetworkManagerIf()
{
    return m_networkManager.getInstance();
}

std::shared_ptr<SysManagerIf> DBusInterfaces::getSysManagerIf()
{
    return m_sysManager.getInstance();
}

std::shared_ptr<ManagementIf> DBusInterfaces::getManagementIf()
{
    return m_management.getInstance();
}

std::shared_ptr<ModemIf> DBusInterfaces::getModemIf()
{
    return m_modem.getInstance();
}

std::shared_ptr<ModemSimIf> DBusInterfaces::getModemSimIf()
{
    return m_modemSim.getInstance();
}

std::shared_ptr<HwMonIf> DBusInterfaces::getHwMonIf()
{
    return m_hwMon.getInstance();
}

std::shared_ptr<TokenDatabaseManagerIf> DBusInterfaces::getTokenDatabaseManagerIf()
{
    return m_tokenDatabaseManager.getInstance();
}

std::shared_ptr<SessionDatabaseManagerIf> DBusInterfaces::getSessionDatabaseManagerIf()
{
    return m_sessionDatabaseManager.getInstance();
}

std::shared_ptr<SessionManagerIf> DBusInterfaces::getSessionManagerIf()
{
    return m_sessionManager.getInstance();
}

std::shared_ptr<DiagnosticsManagerIf> DBusInterfaces::getDiagnosticsManagerIf()
{
    return m_diagnosticsManager.getInstance();
}

std::shared_ptr<KirnetIf> DBusInterfaces::getKirnetIf()
{
    return m_kirnet.getInstance();
}

std::shared_ptr<KnFirmwareManagerIf> DBusInterfaces::getKnFirmwareManagerIf()
{
    return m_knFirmwareManager.getInstance();
}

std::shared_ptr<WifiIf> DBusInterfaces::getWifiIf()
{
    return m_wifi.getInstance();
}
