#include "stationpaths.h"

#include <QDir>

namespace StationPaths {

QString root()
{
    return qEnvironmentVariable("VT_ROOT");
}

QString resolve(const QString& absolutePath)
{
    const QString prefix = root();
    if (prefix.isEmpty())
        return absolutePath;
    return QDir::cleanPath(prefix + QLatin1Char('/') + absolutePath);
}

QString procFile(const QString& name)
{
    const QString proc = qEnvironmentVariable("VT_PROC_ROOT");
    return (proc.isEmpty() ? QStringLiteral("/proc") : proc) + QLatin1Char('/') + name;
}

} // namespace StationPaths
