#pragma once

#include "comhalvernstationcoreconfigurationmanagerinterface.h"
#include "comhalvernstationcoredatabasemanagertokensinterface.h"
#include "comhalvernstationcorediagnosticmanagerinterface.h"
#include "comhalvernstationcoresessionmanagerinterface.h"
#include "comorvexhardwaremonitorinterface.h"
#include "comorvexslavecontrollermeasurementmanagerinterface.h"
#include "comorvexslavecontrollernodemanagerinterface.h"
#include "comorvexsysmanagermdnsinterface.h"
#include "comorvexsysmanagermodeminterface.h"
#include "comorvexsysmanagernetworkinterface.h"
#include "comorvexsysmanagersiminterface.h"
#include "comorvexvantrelkirnetinterface.h"

#include <memory>

// One new client per call, on the system bus with the tool's call time-out; a command makes
// the clients it needs and drops them when it returns.
using ConfigManagerIf = ComHalvernStationcoreConfigurationManagerInterface;
using TokenDatabaseIf = ComHalvernStationcoreDatabaseManagerTokensInterface;
using DiagnosticMgrIf = ComHalvernStationcoreDiagnosticManagerInterface;
using SessionManagerIf = ComHalvernStationcoreSessionManagerInterface;
using KirnetManagerIf = ComOrvexVantrelKirnetInterface;
using OutletNodeManagerIf = ComOrvexSlavecontrollerNodemanagerInterface;
using MeasurementManagerIf = ComOrvexSlavecontrollerMeasurementManagerInterface;
using NetworkManagerIf = ComOrvexSysmanagerNetworkInterface;
using ModemDbusIf = ComOrvexSysmanagerModemInterface;
using ModemSimDbusIf = ComOrvexSysmanagerSimInterface;
using HardwareMonitorIf = ComOrvexHardwaremonitorInterface;

std::shared_ptr<ConfigManagerIf> createConfigManagerIf();
std::shared_ptr<TokenDatabaseIf> createTokenDatabaseIf();
std::shared_ptr<DiagnosticMgrIf> createDiagnosticMgrIf();
std::shared_ptr<SessionManagerIf> createSessionManagerIf();
std::shared_ptr<KirnetManagerIf> createKirnetManagerIf();
std::shared_ptr<OutletNodeManagerIf> createOutletNodeManagerIf();
std::shared_ptr<MeasurementManagerIf> createMeasurementManagerIf();
std::shared_ptr<NetworkManagerIf> createNetworkManagerIf();
std::shared_ptr<ModemDbusIf> createModemDbusIf();
std::shared_ptr<ModemSimDbusIf> createModemSimDbusIf();
std::shared_ptr<HardwareMonitorIf> createHardwareMonitorIf();
std::shared_ptr<ComOrvexSysmanagerMdnsInterface> createMdnsIf();
