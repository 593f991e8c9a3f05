/*
 * Carries out the commands that show and change settings, reboot the station or start an upgrade.
 * Those that talk to the station controller make a client for the call and wait for its answer.
 * False makes the caller print the command's description, so wrong arguments return it, while a
 * missing answer returns true. A refused request is recorded in RequestStatus instead, which gives
 * a one-shot run exit status 1.
 */
#include "configurationcommands.h"

#include "clibus.h"
#include "clients.h"
#include "clipaths.h"
#include "replydecoding.h"
#include "requeststatus.h"
#include "sensitivesettings.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {
const QStringList UpgradeSchemes{QStringLiteral("http://"), QStringLiteral("https://"),
                                 QStringLiteral("ftp://"), QStringLiteral("scp://"),
                                 QStringLiteral("sftp://")};

// A peer that did not answer is named after the command; one that refused is reported here.
void confirmOrReport(const QDBusAbstractInterface& client, QDBusPendingCall call, QTextStream& out)
{
    if (CliBus::confirmed(client, call) == false)
        RequestStatus::reportFailure(out, RequestStatus::Peer::StationController);
}

} // namespace

bool showParameters(QStringList, QStringList)
{
    // What is still buffered goes out when this stream is destroyed at return, ahead of the
    // caller's note on silent peers.
    QTextStream out(stdout);
    const auto configuration = createConfigManagerIf();
    const std::optional<QStringList> keys =
        ReplyDecoding::answer<QStringList>(*configuration, configuration->keys());
    if (!keys)
        return true;
    for (const QString& key : *keys) {
        const std::optional<QString> value =
            ReplyDecoding::answer<QString>(*configuration, configuration->valueString(key));
        // The first value without an answer ends the listing; the pairs already written stay.
        if (!value)
            break;
        out << key << " : " << *value << '\n';
    }
    return true;
}

bool setParameterCommand(QStringList, QStringList arguments)
{
    QTextStream out(stdout);
    if (arguments.size() != 2) {
        out << "Setting incorrect parameter\n";
        return false;
    }
    const auto configuration = createConfigManagerIf();
    const std::optional<QStringList> keys =
        ReplyDecoding::answer<QStringList>(*configuration, configuration->keys());
    if (!keys)
        return true;
    // Checking the name first lets a later false from setParameter() be reported as a matter of
    // format.
    if (!keys->contains(arguments.at(0))) {
        out << "Unknown Parameter\n";
        return false;
    }
    const std::optional<bool> taken = ReplyDecoding::answer<bool>(
        *configuration, configuration->setParameter(arguments.at(0), arguments.at(1)));
    // An empty optional does not equal false, so a missing answer prints nothing here. "!taken"
    // would do the reverse: complain when no answer came and pass over a refusal.
    if (taken == false)
        out << "Incorrect format for parameter\n";
    return true;
}

bool saveConfiguration(QStringList, QStringList)
{
    QTextStream out(stdout);
    const auto configuration = createConfigManagerIf();
    confirmOrReport(*configuration, configuration->applySettings(), out);
    return true;
}

bool systemReboot(QStringList, QStringList)
{
    QTextStream out(stdout);
    const auto configuration = createConfigManagerIf();
    confirmOrReport(*configuration, configuration->rebootSystem(), out);
    return true;
}

bool softwareUpgradeCommand(QStringList, QStringList arguments)
{
    if (arguments.size() != 1)
        return false;
    QTextStream out(stdout);
    const QString& url = arguments.first();
    const bool accepted =
        std::any_of(UpgradeSchemes.cbegin(), UpgradeSchemes.cend(), [&url](const QString& scheme) {
            return url.startsWith(scheme, Qt::CaseInsensitive);
        });
    if (!accepted) {
        out << "URL: " << url << " is incorrect\n";
        return false;
    }
    const auto configuration = createConfigManagerIf();
    confirmOrReport(*configuration, configuration->softwareUpgrade(url), out);
    return true;
}

bool showConfiguration(QStringList, QStringList)
{
    // The printer's result becomes the command's own, so false from it leads to the description.
    return SensitiveSettings::printFile(CliPaths::stationSettingsFile(),
                                        SensitiveSettings::maskedLine);
}

bool showPlatformConfig(QStringList, QStringList)
{
    return SensitiveSettings::printFile(CliPaths::platformSettingsFile(), nullptr);
}
