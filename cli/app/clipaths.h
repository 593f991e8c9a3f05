#pragma once

#include <QString>

// The one place for the tool's absolute paths; VT_ROOT, when set, is put in front of them.
namespace CliPaths {
QString resolve(const QString& absolutePath);

// Its presence at start decides whether the load-balancing commands exist.
inline QString kirnetFile()
{
    return resolve(QStringLiteral("/mnt/data/etc/kirnet.ini"));
}
// The tree file the load-balancing commands read: VT_GRIDCONF, a full path, or kirnetFile()
// when unset or empty.
QString kirnetConfigFile();
// VT_VANTRELCONFIG, a full path, or the default when unset or empty.
QString stationSettingsFile();
// VT_PLATFORMCONFIGINI, a full path, or the default when unset or empty.
QString platformSettingsFile();
} // namespace CliPaths
