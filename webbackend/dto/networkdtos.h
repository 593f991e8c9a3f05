#pragma once

#include "dtoclass.h"

#include <QHostAddress>
#include <QList>

#include <optional>

// Cellular modem, SIM and network interface objects.
#define VT_HASWANCONNECTION_FIELDS(F)                                                              \
    F(dto::String, status, "status")                                                               \
    F(dto::Int32, wanconn, "wanconn")
VT_DTO_CLASS(HasWanConnectionDto, VT_HASWANCONNECTION_FIELDS)

#define VT_GETSIMINFO_FIELDS(F)                                                                    \
    F(dto::String, imsi, "imsi")                                                                   \
    F(dto::String, imei, "imei")                                                                   \
    F(dto::String, usimid, "usimid")
VT_DTO_CLASS(GetSimInfoDto, VT_GETSIMINFO_FIELDS)

#define VT_PIN_FIELDS(F) F(dto::String, pin, "pin")
VT_DTO_CLASS(PinDto, VT_PIN_FIELDS)

#define VT_SIGNALSTRENGTH_FIELDS(F) F(dto::Int32, rssi, "rssi")
VT_DTO_CLASS(SignalStrengthDto, VT_SIGNALSTRENGTH_FIELDS)

#define VT_MODEMSTATUS_FIELDS(F) F(dto::String, modemStatus, "modemStatus")
VT_DTO_CLASS(ModemStatusDto, VT_MODEMSTATUS_FIELDS)

#define VT_MODEMTYPE_FIELDS(F) F(dto::String, modemtype, "modemtype")
VT_DTO_CLASS(ModemTypeDto, VT_MODEMTYPE_FIELDS)

#define VT_MODEMFWVERSION_FIELDS(F) F(dto::String, modemfwversion, "modemfwversion")
VT_DTO_CLASS(ModemFwVersionDto, VT_MODEMFWVERSION_FIELDS)

#define VT_IPINFO_FIELDS(F)                                                                        \
    F(dto::String, addr, "addr")                                                                   \
    F(dto::String, netmask, "netmask")                                                             \
    F(dto::String, broadcast, "broadcast")
VT_DTO_CLASS(IpInfoDto, VT_IPINFO_FIELDS)

#define VT_INTERFACEINFO_FIELDS(F)                                                                 \
    F(dto::String, status, "status")                                                               \
    F(dto::String, mac, "mac")                                                                     \
    F(dto::Vector<dto::Object<IpInfoDto>>, ipv4, "ipv4")                                           \
    F(dto::Vector<dto::Object<IpInfoDto>>, ipv6, "ipv6")
VT_DTO_CLASS(InterfaceInfoDto, VT_INTERFACEINFO_FIELDS)

namespace dto {

// One network interface as the list is built from; from the system or made by a test.
struct InterfaceEntry {
    struct Address {
        QHostAddress ip;
        QHostAddress netmask;
        QHostAddress broadcast;
    };
    QString name;
    QString mac;
    bool loopback = false;
    bool running = false;
    QList<Address> addresses;
};
QList<InterfaceEntry> systemInterfaces();
// Loopback skipped; "Disconnected" with empty lists unless running; scope suffix cut; IPv4
// broadcast, IPv6 ""; a name listed twice keeps the later entry, at its first place.
PairList<Object<InterfaceInfoDto>> interfaceList(const QList<InterfaceEntry>& interfaces);
// "-" for an empty manufacturer.
QString modemTypeText(const QString& manufacturer);
// The refusal of an unlock request's PIN, nothing when it is 4 to 8 digits.
std::optional<QString> pinProblem(const String& pin);

} // namespace dto
