#include "setting.h"
#include "settingsfilecheck.h"

#include <optional>

namespace PortvaneSettings {

namespace {

// The outlet daemon reads no write-only file.
std::optional<Setting::Storage> storageOf(SettingsFile file)
{
    switch (file) {
    case SettingsFile::Station:
        return Setting::Main;
    case SettingsFile::Platform:
        return Setting::Platform;
    case SettingsFile::WriteOnly:
        break;
    }
    return std::nullopt;
}

} // namespace

bool readsKey(const QString& key, SettingsFile file)
{
    const Setting setting(Setting::fromKey(key));
    const auto storage = storageOf(file);
    return storage && setting.keyName() == key && setting.storage() == *storage;
}

bool readsSection(const QString& section, SettingsFile file)
{
    const auto storage = storageOf(file);
    return storage && tableReadsSection<Setting>(section, *storage);
}

} // namespace PortvaneSettings
