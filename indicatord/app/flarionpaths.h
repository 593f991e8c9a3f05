#pragma once

#include <QString>

// The one place for the indicator daemon's absolute paths. VT_ROOT, when set, is put in front
// of every one of them, so tests and the development run keep to a folder of their own.
namespace FlarionPaths {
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
// The Quenby board's LED chain. The device name is logged as it stands, without the root.
inline const QString SpiDeviceName = QStringLiteral("/dev/spidev1.0");
inline QString spiDevice()
{
    return resolve(SpiDeviceName);
}
// A file of one LED of the board's pca963x drivers, e.g. "rfid-red/brightness".
inline QString pcaLed(const QString& file)
{
    return resolve(QStringLiteral("/sys/class/leds/pca963x:") + file);
}
// The directory of a status LED of the controller board, with its trailing slash.
inline QString statusLedDir(const QString& name)
{
    return resolve(QStringLiteral("/sys/class/leds/") + name) + QLatin1Char('/');
}
inline QString pwmChip()
{
    return resolve(QStringLiteral("/sys/class/pwm/pwmchip0")) + QLatin1Char('/');
}
inline QString pwmChannel()
{
    return pwmChip() + QStringLiteral("pwm0/");
}
} // namespace FlarionPaths
