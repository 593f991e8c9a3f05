/*
 * Finds and reads the platform's environment map and version file. The fixed paths go through
 * RootPath::resolve, while a path from VT_PLATFORMCONFIG is taken as given. environmentMap reads
 * the file anew on each call, and setServiceRestarter has to run before it if a missing map is to
 * trigger a restart.
 */
#include "platformenvironment.h"

#include "environmentmap.h"
#include "rootpath.h"
#include "settingslogging.h"

#include <QFile>
#include <QUuid>

namespace {

ServiceRestarter& serviceRestarter()
{
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised. It starts as an empty function, which tests false in environmentMap.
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
    return platformConfigFile();
}

QString platformConfigFile()
{
    return RootPath::resolve(QStringLiteral("/var/tmp/platform.conf"));
}

QString versionFile()
{
    return RootPath::resolve(QStringLiteral("/etc/version"));
}

QMap<QString, QString> environmentMap()
{
    const QString fileName = environmentMapFile();
    qCDebug(lcSettings) << "environmentMap" << fileName;
    QFile file(fileName);
    if (!file.exists()) {
        // The service writes the file; this call still finds none, later ones will.
        if (const ServiceRestarter& restart = serviceRestarter())
            restart(QStringLiteral("PlatformConfig"));
    }
    // Binary read: line ends are handled by the parser, so a stray "\r" stays in its value.
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcSettings) << "environmentMap"
                               << "Failed to read platform.conf file";
        return {};
    }
    return parseEnvironmentMap(file.readAll());
}

QString readVersionFile()
{
    return readVersionFile(versionFile(), VersionLineLimit);
}

QString chargeBoxIdentityFrom(const QMap<QString, QString>& environment)
{
    // A serial number "AA:01" gives "AA-01". Without one, each call makes a different UUID, so a
    // caller that needs a stable identity has to keep the result, as computedIdentity does.
    const auto serial = environment.constFind(QStringLiteral("serialno"));
    if (serial != environment.constEnd())
        return QString(*serial).replace(u':', u'-');
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}
