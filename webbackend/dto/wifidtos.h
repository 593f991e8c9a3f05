/*
 * Declares the objects for Wi-Fi status, scan and connect, and the plain record a scan is built
 * from. WifiScanRecord carries the raw values into wifiScan, which makes one WifiNetworkDto from
 * each and gathers them in a WifiScanDto. Signal quality is unsigned in the record but a nullable
 * Int32 in the object, so wifiScan has to convert it.
 */
#pragma once

#include "dtoclass.h"

#include <QList>

// Wi-Fi objects; the keys mix styles as the web interface expects them.
#define VT_NETWORKSTATUS_FIELDS(F)                                                                 \
    F(dto::String, status, "status")                                                               \
    F(dto::String, hotSpotStatus, "hotSpotStatus")                                                 \
    F(dto::String, ssid, "ssid")                                                                   \
    F(dto::String, security, "security")                                                           \
    F(dto::Int32, signalQuality, "signalQuality")
// WifiNetworkDto repeats ssid, security and signalQuality with the same types and keys; changing
// one of them here does not change it there.
VT_DTO_CLASS(NetworkStatusDto, VT_NETWORKSTATUS_FIELDS)

#define VT_WIFITYPE_FIELDS(F) F(dto::String, type, "type")
VT_DTO_CLASS(WifiTypeDto, VT_WIFITYPE_FIELDS)

#define VT_WIFINETWORK_FIELDS(F)                                                                   \
    F(dto::String, ssid, "ssid")                                                                   \
    F(dto::Int32, signalQuality, "signalQuality")                                                  \
    F(dto::String, security, "security")                                                           \
    F(dto::Boolean, connectionPossible, "connectionPossible")                                      \
    F(dto::String, connectionNotPossibleReason, "connectionNotPossibleReason")
VT_DTO_CLASS(WifiNetworkDto, VT_WIFINETWORK_FIELDS)

#define VT_WIFISCAN_FIELDS(F) F(dto::Vector<dto::Object<WifiNetworkDto>>, networks, "networks")
VT_DTO_CLASS(WifiScanDto, VT_WIFISCAN_FIELDS)

#define VT_WIFICONNECT_FIELDS(F)                                                                   \
    F(dto::String, ssid, "ssid")                                                                   \
    F(dto::String, passphrase, "passphrase")                                                       \
    F(dto::String, security, "security")
VT_DTO_CLASS(WifiConnectDto, VT_WIFICONNECT_FIELDS)

namespace dto {
// The five members of the Wi-Fi service's scan record, in its order.
struct WifiScanRecord {
    QString ssid;
    // With a 32-bit unsigned, values up to 4294967295 can arrive; the upper half has no Int32
    // counterpart.
    unsigned signalQuality = 0;
    QString security;
    bool connectionPossible = false;
    // Copied whatever connectionPossible says, so a text here does not by itself mean that
    // connecting is impossible.
    QString connectionNotPossibleReason;
};
// One entry per record in order; a signal quality beyond Int32 stays null, never wrapped.
std::shared_ptr<WifiScanDto> wifiScan(const QList<WifiScanRecord>& records);
} // namespace dto
