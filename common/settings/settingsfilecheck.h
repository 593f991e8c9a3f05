#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QSettings;
class QVariant;

// The settings files the station's programs read and the web interface writes.
enum class SettingsFile {
    Station,   // vantrel.ini
    Platform,  // platform.ini
    WriteOnly, // writeonly.ini, the station controller's secrets
};

// True when a setting of the program's table in that storage has its key below the section
// ("General" holds the keys without one).
template <typename Setting>
bool tableReadsSection(const QString& section, typename Setting::Storage storage)
{
    if (section == QLatin1String("General"))
        return true;
    const QString prefix = section + QLatin1Char('/');
    for (const Setting& setting : Setting::all()) {
        if (setting.storage() == storage && setting.keyName().startsWith(prefix))
            return true;
    }
    return false;
}

// Each program's table answers for itself, under a name of its own, so that one program (the web
// backend) can ask both without including either's "setting.h".
namespace VantrelSettings {
// The value stored under a key in the files beside the one checked (an outlet's rating in the
// platform file for the user limits of the main file); an invalid variant for none.
using StoredValues = std::function<QVariant(const QString& key)>;
// True when the station controller reads the key from that file.
bool readsKey(const QString& key, SettingsFile file);
// True when the station controller takes the value for its key in that file; a key it does not
// read takes any value.
bool takesValue(const QString& key, const QVariant& value, SettingsFile file,
                const StoredValues& others = {});
// Empty when the station controller takes every value the file holds for its keys, else the first
// key whose value it refuses.
QString firstRefusedValue(const QSettings& settings, SettingsFile file,
                          const StoredValues& others = {});
// True when the station controller reads a key of that file below the section ("General" holds
// the keys without one).
bool readsSection(const QString& section, SettingsFile file);
// The keys marked secret that the station controller keeps in that file.
QStringList secretKeys(SettingsFile file);
} // namespace VantrelSettings

namespace PortvaneSettings {
// True when the outlet daemon reads the key from that file.
bool readsKey(const QString& key, SettingsFile file);
bool readsSection(const QString& section, SettingsFile file);
} // namespace PortvaneSettings
