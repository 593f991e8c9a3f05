/*
 * Defines the program's log categories, sets the pattern by which their messages are printed, and
 * provides a bounded string copy. Qt keeps one message pattern for the whole process, so the three
 * installers replace each other and the last call wins for every category. A QT_MESSAGE_PATTERN
 * environment variable takes precedence over all three. copyString() is independent of the
 * patterns and touches only the caller's buffer.
 */
#include "logging.h"

#include <cstring>

// Each line defines the function its header declaration promises. The quoted name is what filter
// rules match, so changing it makes existing rules miss. Dots form groups: a rule for
// "kn.server.*" covers "kn.server.mqtt" but neither "kn.client.mqtt" nor plain "kn.server".
Q_LOGGING_CATEGORY(lcStation, "station")
Q_LOGGING_CATEGORY(lcOutlet, "outlet")
Q_LOGGING_CATEGORY(lcOcppReservation, "ocpp.reservation")
Q_LOGGING_CATEGORY(lcConfig, "config")
Q_LOGGING_CATEGORY(lcUtil, "util")
Q_LOGGING_CATEGORY(lcSession, "session")
Q_LOGGING_CATEGORY(lcCcudriver, "ccudriver")
Q_LOGGING_CATEGORY(lcHwmon, "hwmon")
Q_LOGGING_CATEGORY(lcDatabase, "database")
Q_LOGGING_CATEGORY(lcDatabaseMil, "database.mil")
Q_LOGGING_CATEGORY(lcDatabaseSession, "database.session")
Q_LOGGING_CATEGORY(lcDatabaseToken, "database.token")
Q_LOGGING_CATEGORY(lcAuth, "auth")
Q_LOGGING_CATEGORY(lcRfid, "rfid")
Q_LOGGING_CATEGORY(lcSecurity, "security")
Q_LOGGING_CATEGORY(lcDiagnosticsAssembler, "diagnostics.assembler")
Q_LOGGING_CATEGORY(lcDiagnosticsHandler, "diagnostics.handler")
Q_LOGGING_CATEGORY(lcNetDownload, "net.download")
Q_LOGGING_CATEGORY(lcFwInfo, "fw.info")
Q_LOGGING_CATEGORY(lcFwServer, "fw.server")
Q_LOGGING_CATEGORY(lcFwKirnet, "fw.kirnet")
Q_LOGGING_CATEGORY(lcFwKnDownload, "fw.kn.download")
Q_LOGGING_CATEGORY(lcKnServer, "kn.server")
Q_LOGGING_CATEGORY(lcKnServerController, "kn.server.controller")
Q_LOGGING_CATEGORY(lcKnServerScheduler, "kn.server.scheduler")
Q_LOGGING_CATEGORY(lcKnServerOutlet, "kn.server.outlet")
Q_LOGGING_CATEGORY(lcKnServerMil, "kn.server.mil")
Q_LOGGING_CATEGORY(lcKnServerMilDbus, "kn.server.mil.dbus")
Q_LOGGING_CATEGORY(lcKnServerMqtt, "kn.server.mqtt")
Q_LOGGING_CATEGORY(lcKnEmsMqtt, "kn.ems.mqtt")
Q_LOGGING_CATEGORY(lcKnServerLocal, "kn.server.local")
Q_LOGGING_CATEGORY(lcKnServerUtil, "kn.server.util")
Q_LOGGING_CATEGORY(lcKnFuseAggregated, "kn.fuse.aggregated")
Q_LOGGING_CATEGORY(lcHa, "ha")
Q_LOGGING_CATEGORY(lcModbusTcpServer, "modbus.tcp.server")
Q_LOGGING_CATEGORY(lcModbusTcpServerAutomation, "modbus.tcp.server.automation")
Q_LOGGING_CATEGORY(lcModbusTcpServerKirnet, "modbus.tcp.server.kirnet")
Q_LOGGING_CATEGORY(lcModbusTcpFrame, "modbus.tcp.frame")
Q_LOGGING_CATEGORY(lcKnDbusMeter, "kn.dbus.meter")
Q_LOGGING_CATEGORY(lcKnKnAirMeter, "kn.knair.meter")
Q_LOGGING_CATEGORY(lcKnKnAirMqtt, "kn.knair.mqtt")
Q_LOGGING_CATEGORY(lcKnClientMqtt, "kn.client.mqtt")
Q_LOGGING_CATEGORY(lcKnClientOcpp15, "kn.client.ocpp15")
Q_LOGGING_CATEGORY(lcKnClientLocal, "kn.client.local")
Q_LOGGING_CATEGORY(lcOcppUtil, "ocpp.util")
Q_LOGGING_CATEGORY(lcChargepointOcppJV16, "chargepoint.ocpp-j.v16")
Q_LOGGING_CATEGORY(lcBackendOcppJV16, "backend.ocpp-j.v16")
Q_LOGGING_CATEGORY(lcWsClient, "ws.client")
Q_LOGGING_CATEGORY(lcBackendNull, "backend.null")
Q_LOGGING_CATEGORY(lcBackendBase, "backend.base")
Q_LOGGING_CATEGORY(lcMessageQueue, "message.queue")
Q_LOGGING_CATEGORY(lcOcppRunningCost, "ocpp.running-cost")
Q_LOGGING_CATEGORY(lcPwrctlKnFull, "pwrctl.kn-full")
Q_LOGGING_CATEGORY(lcPwrctlKnHome, "pwrctl.kn-home")
Q_LOGGING_CATEGORY(lcPwrctlSimple, "pwrctl.simple")
Q_LOGGING_CATEGORY(lcPwrctlV2g, "pwrctl.v2g")
Q_LOGGING_CATEGORY(lcPwrctl, "pwrctl")
Q_LOGGING_CATEGORY(lcBackendNq, "backend.nq")
Q_LOGGING_CATEGORY(lcScheduleManager, "schedule.manager")
Q_LOGGING_CATEGORY(lcSchedule, "schedule")
Q_LOGGING_CATEGORY(lcKnServerUps, "kn.server.ups")
Q_LOGGING_CATEGORY(lcSecc, "secc")
Q_LOGGING_CATEGORY(lcQr, "Qr")

void installJournalMessagePattern()
{
    // The digit is the syslog priority, where a smaller number is more urgent. A message has
    // exactly one type, so one prefix survives: a critical message in lcUtil comes out as
    // "<3>[util] ...". The prefix must stay at the very start of the line to be recognised.
    qSetMessagePattern(QStringLiteral("%{if-debug}<7>%{endif}%{if-info}<6>%{endif}"
                                      "%{if-warning}<4>%{endif}%{if-critical}<3>%{endif}"
                                      "%{if-fatal}<2>%{endif}[%{category}] %{message}"));
}

void installSilentMessagePattern()
{
    // The categories themselves stay enabled, so the arguments of log statements are still
    // evaluated; it is the formatted output that goes away.
    qSetMessagePattern(QString());
}

void installConsoleMessagePattern()
{
    // \33 is the octal escape for ESC. Warnings turn bold yellow, critical and fatal messages red,
    // while debug and info keep the terminal's colour. Each colour block needs its reset block at
    // the end, or the colour would run on into later output.
    qSetMessagePattern(QStringLiteral("%{appname} %{time} "
                                      "%{if-warning}\33[1;33m%{endif}%{if-critical}\33[31m%{endif}"
                                      "%{if-fatal}\33[31m%{endif}"
                                      "[%{category}] %{message}"
                                      "%{if-warning}\33[0m%{endif}%{if-critical}\33[0m%{endif}"
                                      "%{if-fatal}\33[0m%{endif}"));
}

char* copyString(char* buffer, int size, const std::string& source)
{
    // Without room for even the zero byte the buffer is left untouched; at size 0 the index size -
    // 1 would lie in front of it.
    if (size <= 0)
        return buffer;
    // strncpy() fills the rest with zeros when the source is shorter, but adds no terminator when
    // the source fills the buffer. With size 4, "outlet" is first copied as "outl", and the next
    // line turns that into "out".
    std::strncpy(buffer, source.c_str(), static_cast<size_t>(size));
    buffer[size - 1] = '\0';
    return buffer;
}
