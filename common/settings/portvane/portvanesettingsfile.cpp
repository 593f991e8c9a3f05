#include "setting.h"
#include "settingsfilecheck.h"

namespace PortvaneSettings {

bool readsKey(const QString& key, SettingsFile file)
{
    const Setting setting(Setting::fromKey(key));
    const Setting::Storage storage =
        file == SettingsFile::Station ? Setting::Main : Setting::Platform;
    return setting.keyName() == key && setting.storage() == storage;
}

} // namespace PortvaneSettings
