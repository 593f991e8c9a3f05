#include "energycontroller.h"

#include "dbusinterfaces.h"

EnergyController::EnergyController(std::shared_ptr<DBusInterfaces> interfaces,
                                   std::shared_ptr<const Config> config)
    : m_interfaces(std::move(interfaces))
    , m_config(std::move(config))
{
    addEndpoint("GetApiEnergyExternalmeters", "GET", "/api/energy/externalmeters",
                api::bind(this, &EnergyController::externalMeters));
    addEndpoint("GetApiEnergyOutlets", "GET", "/api/energy/outlets",
                api::bind(this, &EnergyController::outlets));
    addEndpoint("GetApiEnergyGetpublickey", "GET", "/api/energy/getpublickey",
                api::bind(this, &EnergyController::publicKeys));
}

std::shared_ptr<MeterInfoDto> EnergyController::formatMeterInfo(const QVariantMap& map)
{
    return dto::fillMeterInfo(map);
}

void EnergyController::externalMeters(RequestContext& request)
{
    dto::answer(request, 200,
                dto::externalMeters(m_interfaces->getKirnetIf()->externalMetersStatus()));
}

void EnergyController::outlets(RequestContext& request)
{
    QStringList meters;
    for (const std::string& path : m_interfaces->getMeasurementManagerIf()->meterList())
        meters << QString::fromStdString(path);
    const int count = m_interfaces->getEvseManagerIf()->outletControllers();
    std::map<int, dto::Object<OutletInfoDto>> answer;
    for (int port = 1; port <= count; ++port) {
        const QVariantMap status = m_interfaces->getEvseManagerIf()->getEvseStatus(port);
        auto outlet = OcuInfoDto::createShared();
        outlet->evmac = QString::fromStdString(m_interfaces->getSessionManagerIf()->getMac(port));
        outlet->state = status.value(QStringLiteral("cp_state")).toString();
        outlet->state_v = status.value(QStringLiteral("charge_state_str")).toString();
        outlet->assignment = m_interfaces->getEvseManagerIf()->availableCurrent(port);
        auto info = OutletInfoDto::createShared();
        info->outlet = outlet;
        info->meterinfo = formatMeterInfo(status);
        info->meterinfo->path = dto::outletMeterPath(port, meters);
        answer[port] = info;
    }
    dto::answer(request, 200, dto::outletEnergy(answer));
}

void EnergyController::publicKeys(RequestContext& request)
{
    const int count = m_interfaces->getEvseManagerIf()->outletControllers();
    dto::Vector<dto::Object<PublicKeyDto>> keys;
    keys.emplace();
    for (int port = 1; port <= count; ++port) {
        auto key = PublicKeyDto::createShared();
        key->outlet = float(port);
        key->publicKey = m_interfaces->getEvseManagerIf()->getEmPublicKey(port);
        keys->push_back(key);
    }
    dto::answer(request, 200, keys);
}
