#pragma once

#include <QString>

// The one place for the station controller's absolute paths. VT_ROOT, when set, is put in
// front of every one of them (RootPath), so tests and the development run keep to a folder of
// their own.
namespace StationPaths {
QString root();
QString resolve(const QString& absolutePath);

inline QString databaseDir()
{
    return resolve(QStringLiteral("/mnt/data/etc/db"));
}
// The database manager's own default, for a caller that names no directory.
inline QString fallbackDatabaseDir()
{
    return resolve(QStringLiteral("/mnt/data/var/db"));
}
inline QString configDir()
{
    return resolve(QStringLiteral("/mnt/data/etc"));
}
inline QString chargingProfilesFile()
{
    return resolve(QStringLiteral("/mnt/data/etc/profiles.json"));
}
inline QString mainSettingsFile()
{
    return resolve(QStringLiteral("/mnt/data/etc/vantrel.ini"));
}
inline QString platformSettingsFile()
{
    return resolve(QStringLiteral("/mnt/data/etc/platform.ini"));
}
inline QString writeOnlySettingsFile()
{
    return resolve(QStringLiteral("/mnt/data/etc/writeonly.ini"));
}
inline QString secureLogDevice()
{
    return resolve(QStringLiteral("/dev/securelog"));
}
inline QString firmwareImage()
{
    return resolve(QStringLiteral("/mnt/data/sw/upgrade.bin"));
}
// The platform's files, where the settings read them.
QString platformConfigFile();
QString versionFile();
// The kernel's own files: VT_PROC_ROOT in place of /proc for tests, never VT_ROOT (a development
// run reads the machine's, as only the station's devices lie below VT_ROOT).
QString procFile(const QString& name);
inline QString uptime()
{
    return procFile(QStringLiteral("uptime"));
}
// Written by the web backend before it asks for a reset; its name alone goes to the system
// manager for removal.
inline QString startReasonFile()
{
    return resolve(QStringLiteral("/tmp/vt-start-reason"));
}
inline QString mountTable()
{
    return resolve(QStringLiteral("/etc/mtab"));
}
inline QString usbDevices()
{
    return resolve(QStringLiteral("/sys/bus/usb/devices"));
}
inline QString usbDeviceNode(int bus, int device)
{
    return resolve(QStringLiteral("/dev/bus/usb/%1/%2")
                       .arg(bus, 3, 10, QLatin1Char('0'))
                       .arg(device, 3, 10, QLatin1Char('0')));
}
// The load-balancing tree, the stations' last reported configuration and the broker's keys.
inline QString kirnetTreeFile()
{
    return resolve(QStringLiteral("/mnt/data/etc/kirnet.ini"));
}
inline QString kirnetNodeConfigFile()
{
    return resolve(QStringLiteral("/mnt/data/etc/kirnet_node_config.ini"));
}
inline QString kirnetPskFile()
{
    return resolve(QStringLiteral("/var/volatile/tmp/kirnet_psk"));
}
// The simulated UPS input of the development run: "0", "1" or "busy <consumer>".
inline QString simulatedUpsLine()
{
    return resolve(QStringLiteral("/run/vt-sim/gpio/ups"));
}
} // namespace StationPaths
