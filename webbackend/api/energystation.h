#pragma once

#include <QList>
#include <QVariantMap>

#include <memory>
#include <string>

// What the energy view asks of the station controller: the vehicle address on an outlet and
// the external meters of the load-balancing installation. Calls block the caller and fail as
// the bus layer's calls do (HttpError 500).
class EnergyStation {
public:
    virtual ~EnergyStation() = default;
    virtual std::string getMac(int port) = 0;
    virtual QList<QVariantMap> externalMetersStatus() = 0;
};

// Through the station controller's generated session-manager and load-balancing proxies; made
// on the main thread.
std::shared_ptr<EnergyStation> makeProxyEnergyStation();
