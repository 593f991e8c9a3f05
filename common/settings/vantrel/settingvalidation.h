#pragma once

#include "setting.h"

#include <QVariant>

#include <functional>

class ConfigurationManager;

// Where validation reads the settings a rule depends on (an outlet's rating for its user limits)
// when no manager is at hand, as the web backend reads the files; an invalid variant for none.
using StoredSettingReader = std::function<QVariant(Setting setting)>;

// Whether a value may be stored under a setting, and whether a stored one may be used: the
// checks of the setting's value kind, then its own rule. Never changes anything. A rule that
// depends on another setting reads it from the manager, else from the stored files, else takes
// the widest value the other setting may have.
bool validateValue(Setting setting, const QVariant& value, ConfigurationManager* manager,
                   const StoredSettingReader& stored = {});

// How validation reads a setting's current value from the configuration manager (only
// "CustomizationCtrlSupported" is needed). The manager installs it; until then, or without a
// manager, the setting's default is used.
using SettingReader = std::function<QVariant(ConfigurationManager* manager, Setting setting)>;
void setSettingReader(SettingReader reader);
