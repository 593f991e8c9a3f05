#include "webdbustypes.h"

#include "shareddbustypes.h"

#include <QDBusMetaType>

QDBusArgument& operator<<(QDBusArgument& argument, const NetworkWifiScanResult& result)
{
    argument.beginStructure();
    argument << result.ssid << result.signalQuality << result.security << result.connectionPossible
             << result.connectionNotPossibleReason;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, NetworkWifiScanResult& result)
{
    argument.beginStructure();
    argument >> result.ssid >> result.signalQuality >> result.security >>
        result.connectionPossible >> result.connectionNotPossibleReason;
    argument.endStructure();
    return argument;
}

void registerWifiScanResultDBusTypes()
{
    qDBusRegisterMetaType<NetworkWifiScanResult>();
    qDBusRegisterMetaType<QList<NetworkWifiScanResult>>();
}

void registerWebBackendDBusTypes()
{
    // The enumerations, the list of maps, the int map and the pair list are the shared ones.
    registerSharedDBusTypes();
    registerWifiScanResultDBusTypes();
}
