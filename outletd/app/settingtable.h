#pragma once

#include "setting.h"

// The registry as data: one row per key, in number order. Only the setting functions read it.
namespace SettingTable {

struct DefaultValue {
    enum Kind : quint8 { Integer, Text, ChargeBoxIdentity };
    Kind kind;
    int number;
    const char* text;
};

struct Row {
    Setting::Type type;
    const char* key;
    Setting::Storage storage;
    DefaultValue defaultValue;
};

// The row of a key; nullptr for a number that is no key.
const Row* row(Setting::Type type);

} // namespace SettingTable
