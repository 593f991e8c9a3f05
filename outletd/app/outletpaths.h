#pragma once

#include <QString>

// The one place for the outlet daemon's absolute paths. VT_ROOT, when set, is put in front of
// every one of them, so tests and the development run keep to a folder of their own.
namespace OutletPaths {
QString root();
QString resolve(const QString& absolutePath);

inline QString vantrelIni()
{
    return resolve(QStringLiteral("/mnt/data/etc/vantrel.ini"));
}
inline QString platformIni()
{
    return resolve(QStringLiteral("/mnt/data/etc/platform.ini"));
}
inline QString kirnetIni()
{
    return resolve(QStringLiteral("/mnt/data/etc/kirnet.ini"));
}
inline QString platformConfigFile()
{
    return resolve(QStringLiteral("/var/tmp/platform.conf"));
}
inline QString versionFile()
{
    return resolve(QStringLiteral("/etc/version"));
}
// The control unit's firmware image, installed with the daemon, and the version it holds.
inline QString ocuFirmwareFile()
{
    return resolve(QStringLiteral("/usr/share/firmware/qlb_firmware.hex"));
}
inline QString ocuFirmwareVersionFile()
{
    return resolve(QStringLiteral("/usr/share/firmware/qlb_firmware.version"));
}
// Under VT_ROOT a test can put a program of its own here; a missing one is simply not run.
inline QString systemctl()
{
    return resolve(QStringLiteral("/bin/systemctl"));
}
} // namespace OutletPaths
