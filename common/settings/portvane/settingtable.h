#pragma once

#include "setting.h"
#include "settingdefault.h"

#include <QString>

#include <array>
#include <span>

// The registry as data: one row per key, in number order. Only the setting functions read it.
inline namespace portvane {
namespace SettingTable {

using DefaultValue = SettingDefault;

struct Row {
    Setting::Type type;
    const char* key;
    Setting::Storage storage;
    DefaultValue defaultValue;
};

// The row of a key; nullptr for a number that is no key.
const Row* row(Setting::Type type);

// Every row, in number order.
std::span<const Row> rows();

} // namespace SettingTable
} // namespace portvane

template <> struct SettingTableFor<portvane::PortvaneSettingKeys> {
    using Row = portvane::SettingTable::Row;
    static std::span<const Row> rows() { return portvane::SettingTable::rows(); }
    static constexpr std::array DroppedOcppPrefixes{"ocpp/"};
    // A new random identity on every read.
    static QString computedIdentity();
};
