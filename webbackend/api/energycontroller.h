#pragma once

#include "apicontroller.h"
#include "energydtos.h"

#include <memory>

class Config;
class DBusInterfaces;
class OutletStateCache;

// Outlet meters with the outlets' state, the external meters and the meters' public keys. The
// outlets' values come from the cache of what the daemons told where it holds them.
class EnergyController : public UserLevelApiController {
public:
    EnergyController(std::shared_ptr<DBusInterfaces> interfaces,
                     std::shared_ptr<const Config> config,
                     std::shared_ptr<OutletStateCache> outletStates = nullptr);

    static std::shared_ptr<MeterInfoDto> formatMeterInfo(const QVariantMap& map);

private:
    void externalMeters(RequestContext& request);
    void outlets(RequestContext& request);
    void publicKeys(RequestContext& request);

    std::shared_ptr<DBusInterfaces> m_interfaces;
    std::shared_ptr<const Config> m_config;
    std::shared_ptr<OutletStateCache> m_outletStates;
};
