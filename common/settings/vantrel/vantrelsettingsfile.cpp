#include "setting.h"
#include "settingsfilecheck.h"
#include "settingvalidation.h"

#include <QSettings>

namespace {

Setting::Storage storageOf(SettingsFile file)
{
    switch (file) {
    case SettingsFile::Station:
        return Setting::Main;
    case SettingsFile::Platform:
        return Setting::Platform;
    case SettingsFile::WriteOnly:
        return Setting::WriteOnly;
    }
    return Setting::Main;
}

} // namespace

namespace VantrelSettings {

bool readsKey(const QString& key, SettingsFile file)
{
    // The exact text: "ocpp/" in front of a plain key names no key in a file.
    const Setting setting(Setting::fromKey(key));
    return setting.isKey() && setting.keyName() == key && setting.storage() == storageOf(file);
}

bool takesValue(const QString& key, const QVariant& value, SettingsFile file,
                const StoredValues& others)
{
    if (!readsKey(key, file))
        return true;
    const Setting setting(Setting::fromKey(key));
    // Deprecated keys are read only by the migration, which takes their old forms.
    if (setting.isDeprecated())
        return true;
    StoredSettingReader stored;
    if (others)
        stored = [&others](Setting other) {
            return others(other.keyName());
        };
    return validateValue(setting, value, nullptr, stored);
}

QString firstRefusedValue(const QSettings& settings, SettingsFile file, const StoredValues& others)
{
    for (const QString& key : settings.allKeys()) {
        if (!takesValue(key, settings.value(key), file, others))
            return key;
    }
    return {};
}

bool readsSection(const QString& section, SettingsFile file)
{
    return tableReadsSection<Setting>(section, storageOf(file));
}

QStringList secretKeys(SettingsFile file)
{
    QStringList keys;
    for (const Setting& setting : Setting::all()) {
        if (setting.isSensitive() && setting.storage() == storageOf(file))
            keys.append(setting.keyName());
    }
    return keys;
}

} // namespace VantrelSettings
