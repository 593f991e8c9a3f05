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

// Prints the file line by line; false when it cannot be read.
bool printFile(const QString& path, bool maskSecrets)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QTextStream out(stdout);
    QString section;
    QString line;
    while (in.readLineInto(&line)) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']')))
            section = trimmed.mid(1, trimmed.size() - 2);
        out << (maskSecrets ? SensitiveSettings::maskedLine(section, line) : line) << '\n';
    }
    return true;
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
    return printFile(CliPaths::stationSettingsFile(), true);
}

bool showPlatformConfig(QStringList, QStringList)
{
    return printFile(CliPaths::platformSettingsFile(), false);
}
