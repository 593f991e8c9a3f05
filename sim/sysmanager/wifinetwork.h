/*
 * Defines one scan entry and the stream operators that carry it over D-Bus as a structure. Writer
 * and reader must pass the fields in the same order and with the same types, because the message
 * holds no field names.
 */
#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

// One network of a Wi-Fi scan as the system manager sends it, (susbs).
struct NetworkWifiScanResult {
    QString ssid;
    uint signalQuality = 0;
    QString security;
    bool connectionPossible = false;
    QString connectionNotPossibleReason;
};
// Makes the struct known to Qt's meta-type system, so that a QVariant can hold it.
Q_DECLARE_METATYPE(NetworkWifiScanResult)

inline QDBusArgument& operator<<(QDBusArgument& argument, const NetworkWifiScanResult& network)
{
    argument.beginStructure();
    argument << network.ssid << network.signalQuality << network.security
             << network.connectionPossible << network.connectionNotPossibleReason;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument,
                                       NetworkWifiScanResult& network)
{
    argument.beginStructure();
    argument >> network.ssid >> network.signalQuality >> network.security >>
        network.connectionPossible >> network.connectionNotPossibleReason;
    argument.endStructure();
    return argument;
}
