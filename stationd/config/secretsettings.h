#pragma once

#include "setting.h"

// Values that never leave the daemon: the registry's secrets and the modem's credentials. They
// are left out of the bus announcement, the central system's listing and the log.
inline bool isSecretValue(Setting setting)
{
    return setting.isSensitive() || setting.type() == Setting::InterfaceModemPin ||
           setting.type() == Setting::InterfaceModemApnPassword;
}
