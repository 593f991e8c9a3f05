#pragma once

#include "alarmtypes.h"
#include "commontypes.h"
#include "energymetersessiontypes.h"
#include "sessionmanagertypes.h"

#include <QDBusArgument>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// One wireless network of the system manager's scan; its fields travel in this order, (susbs).
struct NetworkWifiScanResult {
    QString ssid;
    uint signalQuality = 0;
    QString security;
    bool connectionPossible = false;
    QString connectionNotPossibleReason;

    bool operator==(const NetworkWifiScanResult&) const = default;
};
Q_DECLARE_METATYPE(NetworkWifiScanResult)

QDBusArgument& operator<<(QDBusArgument& argument, const NetworkWifiScanResult& result);
const QDBusArgument& operator>>(const QDBusArgument& argument, NetworkWifiScanResult& result);

// The scan result and its list.
void registerWifiScanResultDBusTypes();
// Every value type the web backend's calls carry; before anything touches the bus.
void registerWebBackendDBusTypes();
