#include "setting.h"
#include "settingsfilecheck.h"
#include "settingvalidation.h"

#include <QSettings>

namespace {

Setting::Storage storageOf(SettingsFile file)
{
    return file == SettingsFile::Station ? Setting::Main : Setting::Platform;
}

} // namespace

namespace VantrelSettings {

bool readsKey(const QString& key, SettingsFile file)
{
    // The exact text: "ocpp/" in front of a plain key names no key in a file.
    const Setting setting(Setting::fromKey(key));
    return setting.isKey() && setting.keyName() == key && setting.storage() == storageOf(file);
}

QString firstRefusedValue(const QSettings& settings, SettingsFile file)
{
    for (const QString& key : settings.allKeys()) {
        if (!readsKey(key, file))
            continue;
        const Setting setting(Setting::fromKey(key));
        // Deprecated keys are read only by the migration, which takes their old forms.
        if (setting.isDeprecated())
            continue;
        if (!validateValue(setting, settings.value(key), nullptr))
            return key;
    }
    return {};
}

} // namespace VantrelSettings
