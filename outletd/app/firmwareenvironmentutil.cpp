/*
 * Reads the environment map and the firmware version from the platform's files. An environment
 * variable can override the path of the map only. The map's bytes go to a free parser function,
 * the version file to readVersionFile().
 */
#include "firmwareenvironmentutil.h"

#include "environmentmap.h"
#include "outletpaths.h"

#include <QDebug>
#include <QFile>
#include <QProcess>

namespace {

constexpr char EnvironmentMapSignature[] =
    "static QMap<QString, QString> FirmwareEnvironmentUtil::environmentMap()";
// The line buffer of the version file, terminator included.
constexpr qint64 VersionLineLimit = 20;

} // namespace

QMap<QString, QString> FirmwareEnvironmentUtil::environmentMap()
{
    QString fileName = QString::fromLatin1(qgetenv("VT_PLATFORMCONFIG"));
    if (fileName.isEmpty())
        fileName = OutletPaths::platformConfigFile();
    qInfo() << EnvironmentMapSignature << fileName;

    QFile file(fileName);
    if (!file.exists()) {
        // The platform configuration service writes the file when it starts.
        QProcess::execute(OutletPaths::systemctl(),
                          {QStringLiteral("restart"), QStringLiteral("platformcfg.service")});
    }
    // The exit code of the restart is not looked at; whether the file can be opened now decides.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCritical() << EnvironmentMapSignature << "Failed to read platform.conf file";
        return {};
    }
    return parseEnvironmentMap(file.readAll());
}

QMap<QString, QString> FirmwareEnvironmentUtil::parseEnvironmentMap(const QByteArray& content)
{
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::parseEnvironmentMap(content);
}

QString FirmwareEnvironmentUtil::firmwareVersion()
{
    return readVersionFile(OutletPaths::versionFile(), VersionLineLimit);
}
