#include "setting.h"
#include "settingsfilecheck.h"

namespace PortvaneSettings {

namespace {

Setting::Storage storageOf(SettingsFile file)
{
    return file == SettingsFile::Station ? Setting::Main : Setting::Platform;
}

} // namespace

bool readsKey(const QString& key, SettingsFile file)
{
    const Setting setting(Setting::fromKey(key));
    return setting.keyName() == key && setting.storage() == storageOf(file);
}

bool readsSection(const QString& section, SettingsFile file)
{
    return tableReadsSection<Setting>(section, storageOf(file));
}

} // namespace PortvaneSettings
