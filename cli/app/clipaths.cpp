/*
 * Builds the paths of the tool's settings files: a file's own environment variable wins as given,
 * otherwise the default passes through resolve(), the one place that applies VT_ROOT.
 */
#include "clipaths.h"

#include <QDir>

namespace CliPaths {

QString resolve(const QString& absolutePath)
{
    const QString prefix = qEnvironmentVariable("VT_ROOT");
    if (prefix.isEmpty())
        return absolutePath;
    // cleanPath() folds the doubled slash: VT_ROOT "/tmp/r" and "/mnt/data/etc" join as
    // "/tmp/r//mnt/data/etc" and come back as "/tmp/r/mnt/data/etc".
    return QDir::cleanPath(prefix + QLatin1Char('/') + absolutePath);
}

namespace {
QString fromEnvironment(const char* name, const QString& fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : QString::fromLatin1(value);
}
} // namespace

QString stationSettingsFile()
{
    return fromEnvironment("VT_VANTRELCONFIG", resolve(QStringLiteral("/mnt/data/etc")) +
                                                   QStringLiteral("/vantrel.ini"));
}

QString kirnetConfigFile()
{
    return fromEnvironment("VT_GRIDCONF", kirnetFile());
}

QString platformSettingsFile()
{
    return fromEnvironment("VT_PLATFORMCONFIGINI",
                           resolve(QStringLiteral("/mnt/data/etc/platform.ini")));
}

} // namespace CliPaths
