#pragma once

#include "configurationmanager.h"

// A setting of the daemon's configuration store; its default while no store is published.
inline SettingValue stationSetting(Setting setting)
{
    if (ConfigurationManager* manager = ConfigurationManager::instance())
        return manager->value(setting);
    return SettingValue::defaultOf(setting);
}
