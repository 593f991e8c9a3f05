#pragma once

#include <QLoggingCategory>

#include <string>

// Every category of the station controller, all levels enabled. Categories that nothing logs
// in yet are kept so that log filters written against them stay valid.
Q_DECLARE_LOGGING_CATEGORY(lcStation)
Q_DECLARE_LOGGING_CATEGORY(lcOutlet)
Q_DECLARE_LOGGING_CATEGORY(lcOcppReservation)
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
Q_DECLARE_LOGGING_CATEGORY(lcUtil)
Q_DECLARE_LOGGING_CATEGORY(lcSession)
Q_DECLARE_LOGGING_CATEGORY(lcCcudriver)
Q_DECLARE_LOGGING_CATEGORY(lcHwmon)
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)
Q_DECLARE_LOGGING_CATEGORY(lcDatabaseMil)
Q_DECLARE_LOGGING_CATEGORY(lcDatabaseSession)
Q_DECLARE_LOGGING_CATEGORY(lcDatabaseToken)
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
Q_DECLARE_LOGGING_CATEGORY(lcRfid)
Q_DECLARE_LOGGING_CATEGORY(lcSecurity)
Q_DECLARE_LOGGING_CATEGORY(lcDiagnosticsAssembler)
Q_DECLARE_LOGGING_CATEGORY(lcDiagnosticsHandler)
Q_DECLARE_LOGGING_CATEGORY(lcNetDownload)
Q_DECLARE_LOGGING_CATEGORY(lcFwInfo)
Q_DECLARE_LOGGING_CATEGORY(lcFwServer)
Q_DECLARE_LOGGING_CATEGORY(lcFwKirnet)
Q_DECLARE_LOGGING_CATEGORY(lcFwKnDownload)
Q_DECLARE_LOGGING_CATEGORY(lcKnServer)
Q_DECLARE_LOGGING_CATEGORY(lcKnServerController)
Q_DECLARE_LOGGING_CATEGORY(lcKnServerScheduler)
Q_DECLARE_LOGGING_CATEGORY(lcKnServerOutlet)
Q_DECLARE_LOGGING_CATEGORY(lcKnServerMil)
Q_DECLARE_LOGGING_CATEGORY(lcKnServerMilDbus)
Q_DECLARE_LOGGING_CATEGORY(lcKnServerMqtt)
Q_DECLARE_LOGGING_CATEGORY(lcKnEmsMqtt)
Q_DECLARE_LOGGING_CATEGORY(lcKnServerLocal)
Q_DECLARE_LOGGING_CATEGORY(lcKnServerUtil)
Q_DECLARE_LOGGING_CATEGORY(lcKnFuseAggregated)
Q_DECLARE_LOGGING_CATEGORY(lcHa)
Q_DECLARE_LOGGING_CATEGORY(lcModbusTcpServer)
Q_DECLARE_LOGGING_CATEGORY(lcModbusTcpServerAutomation)
Q_DECLARE_LOGGING_CATEGORY(lcModbusTcpServerKirnet)
Q_DECLARE_LOGGING_CATEGORY(lcModbusTcpFrame)
Q_DECLARE_LOGGING_CATEGORY(lcKnDbusMeter)
Q_DECLARE_LOGGING_CATEGORY(lcKnKnAirMeter)
Q_DECLARE_LOGGING_CATEGORY(lcKnKnAirMqtt)
Q_DECLARE_LOGGING_CATEGORY(lcKnClientMqtt)
Q_DECLARE_LOGGING_CATEGORY(lcKnClientOcpp15)
Q_DECLARE_LOGGING_CATEGORY(lcKnClientLocal)
Q_DECLARE_LOGGING_CATEGORY(lcOcppUtil)
Q_DECLARE_LOGGING_CATEGORY(lcChargepointOcppJV16)
Q_DECLARE_LOGGING_CATEGORY(lcBackendOcppJV16)
Q_DECLARE_LOGGING_CATEGORY(lcWsClient)
Q_DECLARE_LOGGING_CATEGORY(lcBackendNull)
Q_DECLARE_LOGGING_CATEGORY(lcBackendBase)
Q_DECLARE_LOGGING_CATEGORY(lcMessageQueue)
Q_DECLARE_LOGGING_CATEGORY(lcOcppRunningCost)
Q_DECLARE_LOGGING_CATEGORY(lcPwrctlKnFull)
Q_DECLARE_LOGGING_CATEGORY(lcPwrctlKnHome)
Q_DECLARE_LOGGING_CATEGORY(lcPwrctlSimple)
Q_DECLARE_LOGGING_CATEGORY(lcPwrctlV2g)
Q_DECLARE_LOGGING_CATEGORY(lcPwrctl)
Q_DECLARE_LOGGING_CATEGORY(lcBackendNq)
Q_DECLARE_LOGGING_CATEGORY(lcScheduleManager)
Q_DECLARE_LOGGING_CATEGORY(lcSchedule)
Q_DECLARE_LOGGING_CATEGORY(lcKnServerUps)
Q_DECLARE_LOGGING_CATEGORY(lcSecc)
Q_DECLARE_LOGGING_CATEGORY(lcQr)

// The journal pattern: "<prio>[category] message", the prefix read by systemd's journal.
void installJournalMessagePattern();
// No output at all through the logging framework ("-silent").
void installSilentMessagePattern();
// Application name, time and colour for a terminal.
void installConsoleMessagePattern();

// Copies at most size bytes of source into buffer, zero-filled, and always ends it with a zero
// byte; per-object category names live in such buffers because a category keeps the pointer.
char* copyString(char* buffer, int size, const std::string& source);
