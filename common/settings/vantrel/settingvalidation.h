#pragma once

#include "setting.h"

#include <QVariant>

#include <functional>

class ConfigurationManager;

// Whether a value may be stored under a setting, and whether a stored one may be used: the
// checks of the setting's value kind, then its own rule. Never changes anything.
bool validateValue(Setting setting, const QVariant& value, ConfigurationManager* manager);

// How validation reads a setting's current value from the configuration manager (only
// "CustomizationCtrlSupported" is needed). The manager installs it; until then, or without a
// manager, the setting's default is used.
using SettingReader = std::function<QVariant(ConfigurationManager* manager, Setting setting)>;
void setSettingReader(SettingReader reader);
