#include "platformenvironment.h"

#include "logging.h"
#include "stationpaths.h"

#include <QFile>
#include <QUuid>

namespace {

ServiceRestarter& serviceRestarter()
{
    static ServiceRestarter restarter;
    return restarter;
}

constexpr qint64 VersionLineLimit = 50;

} // namespace

void setServiceRestarter(ServiceRestarter restarter)
{
    serviceRestarter() = std::move(restarter);
}

QString environmentMapFile()
{
    const QByteArray name = qgetenv("VT_PLATFORMCONFIG");
    if (!name.isEmpty())
        return QFile::decodeName(name);
    return StationPaths::platformConfigFile();
}

QMap<QString, QString> parseEnvironmentMap(const QByteArray& content)
{
    QMap<QString, QString> map;
    const QString text = QString::fromUtf8(content);
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const qsizetype first = line.indexOf(u'=');
        if (first < 0)
            continue;
        const qsizetype second = line.indexOf(u'=', first + 1);
        const QStringView value =
            second < 0 ? line.mid(first + 1) : line.mid(first + 1, second - first - 1);
        map.insert(line.left(first).toString(), value.toString());
    }
    return map;
}

QMap<QString, QString> environmentMap()
{
    const QString fileName = environmentMapFile();
    qCDebug(lcConfig) << "environmentMap" << fileName;
    QFile file(fileName);
    if (!file.exists()) {
        // The service writes the file; this call still finds none, later ones will.
        if (const ServiceRestarter& restart = serviceRestarter())
            restart(QStringLiteral("PlatformConfig"));
    }
    // Binary read: line ends are handled by the parser, so a stray "\r" stays in its value.
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcConfig) << "environmentMap"
                             << "Failed to read platform.conf file";
        return {};
    }
    return parseEnvironmentMap(file.readAll());
}

QString readVersionFile()
{
    QFile file(StationPaths::versionFile());
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("N/A");
    return QString::fromUtf8(file.readLine(VersionLineLimit)).trimmed();
}

QString chargeBoxIdentityFrom(const QMap<QString, QString>& environment)
{
    const auto serial = environment.constFind(QStringLiteral("serialno"));
    if (serial != environment.constEnd())
        return QString(*serial).replace(u':', u'-');
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
