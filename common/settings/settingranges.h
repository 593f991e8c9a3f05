#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The ranges and forms of the settings whose values leave the station (ports, names, radio
// settings) or reach the hardware (fuses, counts), shared by every program that reads or
// writes them, so that each door and each start takes the same values.
namespace SettingRanges {

// What an AC outlet and its control unit take: the unit holds the rating in 8 bits and offers
// at most 63.75 A in quarter amperes; below 6 A a vehicle cannot charge.
inline constexpr int MinOutletFuse = 6;
inline constexpr int MaxOutletFuse = 63;
// A station's supply feeds at most its outlets: more than they draw together is never used.
inline constexpr int MinStationFuse = MinOutletFuse;
inline constexpr int MaxStationFuse = 126;
// The station runs at most two outlets; 0 is a site controller without outlets of its own.
inline constexpr int MaxOutlets = 2;
// One reader shared by the outlets, or one per outlet.
inline constexpr int MaxRfidDevices = 2;

// Digits only (no sign, no blanks, no leading zero but for 0 itself) of a number within the
// bounds.
bool isWholeNumberIn(const QString& text, int min, int max);
// The number such a text holds, nothing for any other text.
std::optional<int> wholeNumberIn(const QString& text, int min, int max);
// The same for a number that may be negative: a minus sign before the digits of one below 0.
std::optional<int> integerIn(const QString& text, int min, int max);
// A character no setting's text holds: a line break, a NUL, an escape and the other C0 and C1
// controls would split or cut the line of a file or a command the value ends up in.
bool hasControlCharacter(QStringView text);
// An outlet's rating as stored (6 to 63 A); nothing for any other text, 0 included, which says
// the rating was never set: the outlet then runs on the default rating.
std::optional<int> outletFuseRating(const QString& text);
// Four dotted decimal parts of 0 to 255, without leading zeros.
bool isIpv4Address(const QString& text);
// A dotted IPv4 netmask whose ones are contiguous, from 0.0.0.0 to 255.255.255.255.
bool isIpv4Netmask(const QString& text);
// An IPv4 address or an IPv6 address.
bool isIpAddress(const QString& text);
// A link speed an Ethernet interface of the station negotiates: 10, 100 or 1000 Mbit/s.
bool isEthernetSpeed(const QString& text);
// 1 to 65535.
bool isPort(const QString& text);
// A name the resolver takes: labels of letters, digits and hyphens (not at either end) of at
// most 63 characters, at most 253 in all, one final dot allowed.
bool isHostName(const QString& text);
// A host name or an IPv4 or IPv6 address.
bool isHost(const QString& text);
// A channel of the 2.4 GHz band (1 to 14) or of the 5 GHz band (36 to 64, 100 to 144 and 149
// to 177, every fourth).
bool isWifiChannel(const QString& text);
// A WPA passphrase: 8 to 63 printable ASCII characters, or the pre-shared key itself as 64
// hexadecimal digits.
bool isWpaPassphrase(const QString& text);
// Two-letter lower-case language codes, each once, or "default".
bool isLanguageList(const QStringList& entries);

} // namespace SettingRanges
