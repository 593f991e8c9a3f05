#include "catalogue.h"

#include "clicommand.h"
#include "clipaths.h"
#include "commandregister.h"
#include "configurationcommands.h"
#include "kirnetcommands.h"
#include "mdnsbrowse.h"
#include "modemcommands.h"
#include "networkmdnsservice.h"
#include "ostrel.h"
#include "sessionlist.h"
#include "statuscommands.h"
#include "tagcommands.h"

#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <initializer_list>

namespace {
struct Argument {
    const char* name;
    const char* description;
};

// Commands whose handlers are still to come.
bool notBuiltYet(QStringList words, QStringList)
{
    QTextStream out(stdout);
    out << words.join(QLatin1Char(' ')) << ": not built yet\n";
    return true;
}

void add(Ostrel* ostrel, const char* words, const char* description, CommandCallback callback,
         std::initializer_list<Argument> arguments = {}, const char* longHelp = nullptr)
{
    auto* command = new CliCommand(QString::fromLatin1(words), ostrel);
    command->setDescription(QString::fromLatin1(description));
    if (longHelp)
        command->setLongHelp(QString::fromLatin1(longHelp));
    command->setCallback(callback);
    for (const Argument& argument : arguments)
        command->addArgument(new CliArgument(QString::fromLatin1(argument.name),
                                             QString::fromLatin1(argument.description), command));
    ostrel->addCommand(command);
}
} // namespace

void registerCommands(Ostrel* ostrel)
{
    add(ostrel, "quit", "Leave Ostrel", quitCommand);
    add(ostrel, "help", "Help and Usage", helpCommand,
        {{"command name", "Command name to get usage information"}});
    add(ostrel, "set parameter", "Set configuration parameter", setParameterCommand,
        {{"parameter", "System parameter"}, {"value", "System value"}});
    add(ostrel, "show parameters", "Show system parameters", showParameters);
    add(ostrel, "add tag", "Add RFID tag to local whitelist", addTagCommand,
        {{"tag", "RFID tag (in hex (0x) or decimal format"}, {"evseid", "EVSE Id (0, 1, or 2)"}});
    add(ostrel, "del tag", "Remove RFID tag from local whitelist", delTagCommand,
        {{"tag", "RFID tag"}});
    add(ostrel, "show tags", "Show local whitelist", showTags);
    add(ostrel, "clear tags", "Clear local whitelist", clearTagsCommand);
    add(ostrel, "start session", "Start a charging session", startSessionCommand,
        {{"outlet", "Outlet controller outlet number"}});
    add(ostrel, "stop session", "Stop active charging session", stopSessionCommand,
        {{"outlet", "Outlet controller outlet number"}});
    add(ostrel, "show configuration", "Display system configuration", showConfiguration);
    add(ostrel, "show platform-config", "Display Platform configuration", showPlatformConfig);
    add(ostrel, "save configuration", "Save configuration changes to persistance storage",
        saveConfiguration);
    add(ostrel, "system reboot", "Initiate system reboot", systemReboot);
    add(ostrel, "software upgrade", "Update System software", softwareUpgradeCommand,
        {{"url", "Software URL"}});
    add(ostrel, "show modbus-meters", "Show modbus energy meter status", showModbusMeters);
    add(ostrel, "show system-status", "Show overall system status", showSystemStatus);
    add(ostrel, "show embedded-controllers", "Show Embedded/Built-in ChargeControllers",
        showEmbeddedControllers);
    add(ostrel, "show sessions", "Show active sessions", showSessions);
    add(ostrel, "show modem-status", "Show modem status", showModemStatus);
    add(ostrel, "set sim-lock", "Set SIM card lock mode", setSimLock,
        {{"lock", "Lock or Unlock"}, {"pin", "Pin Code"}});
    registerKirnetCommands(ostrel);
    registerMdnsBrowse(ostrel);
}

void registerKirnetCommands(Ostrel* ostrel)
{
    if (!QFileInfo::exists(CliPaths::kirnetFile()))
        return;
    add(ostrel, "show kn-config", "Display Kirnet configuration", showKnConfig);
    add(ostrel, "show kn-status", "Show Kirnet status (on master)", showKnStatus, {},
        "T (type): \t~ phase switching, = fixed phases\nO (online): \t^ online, v offline");
}

void registerMdnsBrowse(Ostrel* ostrel)
{
    NetworkMdnsService::registerDBusTypes();
    add(ostrel, "mdns-browse", "Browse mDNS for KN master and slaves", mdnsBrowse);
}
