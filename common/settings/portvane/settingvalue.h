#pragma once

#include "settingvaluecore.h"

inline namespace portvane {

// The drive of an outlet's connector lock ("outlet/N/plug_lock_engine"); the numbers are the
// ones the control unit is configured with.
enum class PlugLockEngine : int {
    Engine0 = 0,
    Engine1 = 1,
    Engine2 = 2,
    Engine3 = 3,
};

// The value of one setting as the configuration reader returns it: an int, a text, a list of
// texts (an INI value with unquoted commas) or nothing. Plain conversions follow QVariant; the
// typed ones log a value they do not know and answer a fixed fallback.
class SettingValue : public SettingValueCore {
public:
    using SettingValueCore::SettingValueCore;

    EvseManagerTypes::ConnectorType toConnectorType() const;
    PlugLockEngine toLockEngineType() const;
};

} // namespace portvane
