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

void confirmOrReport(QDBusPendingCall call, QTextStream& out)
{
    if (!CliBus::confirmed(call))
        RequestStatus::reportFailure(out, RequestStatus::Peer::StationController);
}

} // namespace

bool showParameters(QStringList, QStringList)
{
    QTextStream out(stdout);
    const auto configuration = createConfigManagerIf();
    const QStringList keys = ReplyDecoding::decode<QStringList>(configuration->keys());
    for (const QString& key : keys) {
        out << key << " : ";
        out << ReplyDecoding::decode<QString>(configuration->valueString(key)) << '\n';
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
    const QStringList keys = ReplyDecoding::decode<QStringList>(configuration->keys());
    if (!keys.contains(arguments.at(0))) {
        out << "Unknown Parameter\n";
        return false;
    }
    if (!ReplyDecoding::decode<bool>(configuration->setParameter(arguments.at(0), arguments.at(1))))
        out << "Incorrect format for parameter\n";
    return true;
}

bool saveConfiguration(QStringList, QStringList)
{
    QTextStream out(stdout);
    confirmOrReport(createConfigManagerIf()->applySettings(), out);
    return true;
}

bool systemReboot(QStringList, QStringList)
{
    QTextStream out(stdout);
    confirmOrReport(createConfigManagerIf()->rebootSystem(), out);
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
    confirmOrReport(createConfigManagerIf()->softwareUpgrade(url), out);
    return true;
}

bool showConfiguration(QStringList, QStringList)
{
    return SensitiveSettings::printFile(CliPaths::stationSettingsFile(),
                                        SensitiveSettings::maskedLine);
}

bool showPlatformConfig(QStringList, QStringList)
{
    return SensitiveSettings::printFile(CliPaths::platformSettingsFile(), nullptr);
}
