#pragma once

#include "backendif.h"
#include "configurationmanagerif.h"
#include "dbusinstancemanager.h"
#include "diagnosticsmanagerif.h"
#include "evsemanagerif.h"
#include "hwmonif.h"
#include "kirnetif.h"
#include "knfirmwaremanagerif.h"
#include "ledmanagerif.h"
#include "managementif.h"
#include "measurementmanagerif.h"
#include "modemif.h"
#include "modemsimif.h"
#include "networkmanagerif.h"
#include "portvaneptmif.h"
#include "rfidif.h"
#include "sessiondatabasemanagerif.h"
#include "sessionmanagerif.h"
#include "sysmanagerif.h"
#include "tokendatabasemanagerif.h"
#include "wifiif.h"

#include <QObject>

#include <memory>

// The wrappers of the other programs' bus objects, one manager each, bound at construction on
// the main thread before the HTTP threads start. An accessor never gives an empty handle.
class DBusInterfaces : public QObject {
public:
    DBusInterfaces();
    ~DBusInterfaces() override;

    std::shared_ptr<BackendIf> getBackendIf();
    std::shared_ptr<LedManagerIf> getLedManagerIf();
    std::shared_ptr<ConfigurationManagerIf> getConfigurationManagerIf();
    std::shared_ptr<EvseManagerIf> getEvseManagerIf();
    std::shared_ptr<MeasurementManagerIf> getMeasurementManagerIf();
    std::shared_ptr<RfidIf> getRfidIf();
    std::shared_ptr<PortvanePtmIf> getPortvanePtmIf();
    std::shared_ptr<NetworkManagerIf> getNetworkManagerIf();
    std::shared_ptr<SysManagerIf> getSysManagerIf();
    std::shared_ptr<ManagementIf> getManagementIf();
    std::shared_ptr<ModemIf> getModemIf();
    std::shared_ptr<ModemSimIf> getModemSimIf();
    std::shared_ptr<HwMonIf> getHwMonIf();
    std::shared_ptr<TokenDatabaseManagerIf> getTokenDatabaseManagerIf();
    std::shared_ptr<SessionDatabaseManagerIf> getSessionDatabaseManagerIf();
    std::shared_ptr<SessionManagerIf> getSessionManagerIf();
    std::shared_ptr<DiagnosticsManagerIf> getDiagnosticsManagerIf();
    std::shared_ptr<KirnetIf> getKirnetIf();
    std::shared_ptr<KnFirmwareManagerIf> getKnFirmwareManagerIf();
    std::shared_ptr<WifiIf> getWifiIf();

private:
    // Declared in the table's order, so they are destroyed in reverse.
    DBusInstanceManager<BackendIf> m_backend;
    DBusInstanceManager<LedManagerIf> m_ledManager;
    DBusInstanceManager<ConfigurationManagerIf> m_configurationManager;
    DBusInstanceManager<EvseManagerIf> m_evseManager;
    DBusInstanceManager<MeasurementManagerIf> m_measurementManager;
    DBusInstanceManager<RfidIf> m_rfid;
    DBusInstanceManager<PortvanePtmIf> m_portvanePtm;
    DBusInstanceManager<NetworkManagerIf> m_networkManager;
    DBusInstanceManager<SysManagerIf> m_sysManager;
    DBusInstanceManager<ManagementIf> m_management;
    DBusInstanceManager<ModemIf> m_modem;
    DBusInstanceManager<ModemSimIf> m_modemSim;
    DBusInstanceManager<HwMonIf> m_hwMon;
    DBusInstanceManager<TokenDatabaseManagerIf> m_tokenDatabaseManager;
    DBusInstanceManager<SessionDatabaseManagerIf> m_sessionDatabaseManager;
    DBusInstanceManager<SessionManagerIf> m_sessionManager;
    DBusInstanceManager<DiagnosticsManagerIf> m_diagnosticsManager;
    DBusInstanceManager<KirnetIf> m_kirnet;
    DBusInstanceManager<KnFirmwareManagerIf> m_knFirmwareManager;
    DBusInstanceManager<WifiIf> m_wifi;
};
