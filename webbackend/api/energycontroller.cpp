#include "energycontroller.h"

#include "concurrentcalls.h"
#include "dbusinterfaces.h"

#include <algorithm>
#include <vector>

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
    int count = 0;
    auto evse = m_interfaces->getEvseManagerIf();
    api::runConcurrently({[&] {
                              for (const std::string& path :
                                   m_interfaces->getMeasurementManagerIf()->meterList())
                                  meters << QString::fromStdString(path);
                          },
                          [&] {
                              count = evse->outletControllers();
                          }});
    struct Reading {
        QVariantMap status;
        std::string mac;
        int assignment = 0;
    };
    std::vector<Reading> readings(std::size_t(std::max(count, 0)));
    auto sessions = m_interfaces->getSessionManagerIf();
    std::vector<std::function<void()>> calls;
    for (int port = 1; port <= count; ++port) {
        Reading& reading = readings[std::size_t(port - 1)];
        calls.push_back([&reading, evse, port] { reading.status = evse->getEvseStatus(port); });
        calls.push_back([&reading, sessions, port] { reading.mac = sessions->getMac(port); });
        calls.push_back(
            [&reading, evse, port] { reading.assignment = evse->availableCurrent(port); });
    }
    api::runConcurrently(calls);
    std::map<int, dto::Object<OutletInfoDto>> answer;
    for (int port = 1; port <= count; ++port) {
        const Reading& reading = readings[std::size_t(port - 1)];
        auto outlet = OcuInfoDto::createShared();
        outlet->evmac = QString::fromStdString(reading.mac);
        outlet->state = reading.status.value(QStringLiteral("cp_state")).toString();
        outlet->state_v = reading.status.value(QStringLiteral("charge_state_str")).toString();
        outlet->assignment = reading.assignment;
        auto info = OutletInfoDto::createShared();
        info->outlet = outlet;
        info->meterinfo = formatMeterInfo(reading.status);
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
