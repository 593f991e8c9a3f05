#pragma once

#include "configurationmanager.h"

namespace Ocpp {

// A setting of the daemon's configuration store, or its default before the store exists.
inline SettingValue setting(Setting::Type type)
{
    const ConfigurationManager* configuration = ConfigurationManager::instance();
    return configuration ? configuration->value(type) : SettingValue::defaultOf(type);
}

} // namespace Ocpp
