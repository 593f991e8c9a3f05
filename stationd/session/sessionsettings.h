#pragma once

#include "setting.h"
#include "settingvalue.h"

#include <functional>

// How the session code reads the configuration. The configuration manager installs its reader
// when it is built; until then, and after a reset, every setting reads as its default.
class SessionSettings {
public:
    using Reader = std::function<SettingValue(Setting)>;

    static SettingValue value(Setting setting);
    // An empty reader goes back to the defaults.
    static void setReader(Reader reader);

private:
    static Reader& _reader();
};
