#pragma once

#include "setting.h"
#include "settingdefault.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <span>

// The registry as data: one row per key, in number order. Only the setting functions read it.
namespace SettingTable {

using ValueType = SettingColumns::ValueType;
using Flag = SettingColumns::Flag;
using enum SettingColumns::Flag;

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
    Languages,
    // An outlet's rating, and a user's limits within it (empty: none).
    OutletFuse,
    UserLimit,
    OutletCount,
    RfidDevices,
    Port,
    // 0 turns the service off.
    PortOrOff,
    // Empty where empty means unset.
    HostName,
    MqttServer,
    WifiChannel,
    WifiPassphrase,
    // The station's supply, and an outlet's current while the site controller is not heard
    // (0: none), within the outlet's rating.
    StationFuse,
    FallbackCurrent,
    // Addresses and names the network set-up writes into its files; empty where empty means
    // unset.
    Ipv4Address,
    Ipv4Netmask,
    IpAddress,
    Host,
    EthernetSpeed,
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

template <> struct SettingTableFor<VantrelSettingKeys> {
    using Row = SettingTable::Row;
    static std::span<const Row> rows() { return SettingTable::rows(); }
    static constexpr std::array DroppedOcppPrefixes{"ocpp/", "adhoc/", "signedMeterData/"};
    // The "serialno" of the environment map, read once per process.
    static QString computedIdentity();
};
