#pragma once

#include "apicontroller.h"
#include "energydtos.h"

#include <memory>

class Config;
class DBusInterfaces;

// Outlet meters with the outlets' state, the external meters and the meters' public keys.
class EnergyController : public UserLevelApiController {
public:
    EnergyController(std::shared_ptr<DBusInterfaces> interfaces,
                     std::shared_ptr<const Config> config);

    static std::shared_ptr<MeterInfoDto> formatMeterInfo(const QVariantMap& map);

private:
    void externalMeters(RequestContext& request);
    void outlets(RequestContext& request);
    void publicKeys(RequestContext& request);

    std::shared_ptr<DBusInterfaces> m_interfaces;
    std::shared_ptr<const Config> m_config;
};
