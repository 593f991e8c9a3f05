#include "stationpaths.h"

#include "platformenvironment.h"
#include "rootpath.h"

namespace StationPaths {

QString root()
{
    return RootPath::root();
}

QString resolve(const QString& absolutePath)
{
    return RootPath::resolve(absolutePath);
}

QString platformConfigFile()
{
    return ::platformConfigFile();
}

QString versionFile()
{
    return ::versionFile();
}

QString procFile(const QString& name)
{
    const QString proc = qEnvironmentVariable("VT_PROC_ROOT");
    return (proc.isEmpty() ? QStringLiteral("/proc") : proc) + QLatin1Char('/') + name;
}

} // namespace StationPaths
