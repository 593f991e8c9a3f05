#pragma once

#include "setting.h"
#include "settingdefault.h"

#include <QtGlobal>

#include <span>

// The registry as data: one row per key, in number order. Only the setting functions read it.
namespace SettingTable {

enum class ValueType : quint8 { String, Boolean, Integer, Csl, Enumeration, Number };

enum Flag : quint8 {
    Writable = 0,
    ReadOnly = 1,
    Deprecated = 2,
    Sensitive = 4,
};

// The key-specific test a value must pass, after the checks of its value kind.
enum class Rule : quint8 {
    None,
    Boolean,
    Digits,
    DigitsOrEmpty,
    AuthorizationKey,
    Percent,
    Zero,
    WebSocketUrl,
    PhaseRotation,
    LocalController,
    SharedSecret,
    QrCodeQuality,
    DefaultLanguage,
    PublicKeyPolicy,
    KnSecurity,
    KnHomeMeter,
    AuthMode,
    FallbackOutput,
    SecurityEvents,
    Wan,
    Duplex,
    IpMethod,
    PppMethod,
    RadioAccess,
    WlanMode,
    LogLevel,
    EnergyMeter,
    Phases,
    PlcModem,
    ChargeModePriority,
    // Past the patterns: rules that need more than a regular expression.
    Measurands,
    Customizations,
    Protocols,
    NonEmpty,
};

using DefaultValue = SettingDefault;

struct Row {
    Setting::Type type;
    const char* key;
    ValueType valueType;
    Setting::Storage storage;
    quint8 flags;
    DefaultValue defaultValue;
    Rule rule;
};

inline constexpr int KeyCount = 267;

// The row of a key; nullptr for a number that is no key.
const Row* row(Setting::Type type);
// The row at position 0 to KeyCount - 1.
const Row& rowAt(int index);
// Every row, in number order.
std::span<const Row> rows();
// The pattern of a rule, nullptr for None and for the rules past the patterns.
const char* pattern(Rule rule);

} // namespace SettingTable
