#pragma once

#include <QtGlobal>
#include <QVariant>

// The default of one row of a program's settings table: a number, a text, or the station
// identity that only the program can work out when it is asked for.
struct SettingDefault {
    enum Kind : quint8 { Integer, Text, ChargeBoxIdentity };
    Kind kind;
    int number;
    const char* text;

    // Ints stay ints and texts texts; invalid for the computed identity.
    QVariant toVariant() const
    {
        switch (kind) {
        case Integer:
            return number;
        case Text:
            return QString::fromLatin1(text);
        case ChargeBoxIdentity:
            break;
        }
        return {};
    }
};

// Short forms for the tables.
namespace SettingDefaults {
constexpr SettingDefault I(int number)
{
    return {SettingDefault::Integer, number, nullptr};
}
constexpr SettingDefault T(const char* text)
{
    return {SettingDefault::Text, 0, text};
}
inline constexpr SettingDefault ComputedIdentity{SettingDefault::ChargeBoxIdentity, 0, nullptr};

// Defaults of a station that was never configured; both daemons' tables start from them.
inline constexpr char DefaultEndpoint[] = "wss://ocpp.orvex.example/Ocpp/websocket";
inline constexpr char DefaultNtpServer[] = "pool.ntp.org";
inline constexpr char DefaultDnsServer1[] = "1.1.1.1";
inline constexpr char DefaultDnsServer2[] = "1.0.0.1";
inline constexpr char DefaultFeatureProfiles[] =
    "Core, FirmwareManagement, LocalAuthListManagement, Reservation, SmartCharging, RemoteTrigger";
inline constexpr char DefaultCustomizations[] = "se.halvern.extendedauth,se.halvern.kn.fileops";
} // namespace SettingDefaults
