#include "energycontroller.h"

#include "concurrentcalls.h"
#include "dbusinterfaces.h"
#include "outletstatecache.h"

#include <algorithm>
#include <vector>

EnergyController::EnergyController(std::shared_ptr<DBusInterfaces> interfaces,
                                   std::shared_ptr<const Config> config,
                                   std::shared_ptr<OutletStateCache> outletStates)
    : m_interfaces(std::move(interfaces))
    , m_config(std::move(config))
    , m_outletStates(std::move(outletStates))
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
    using Cache = OutletStateCache;
    const std::shared_ptr<const Cache::Snapshot> cached =
        m_outletStates ? m_outletStates->snapshot() : nullptr;
    // Each interface is got only when a value is not in the cache: the calls below use them.
    std::shared_ptr<EvseManagerIf> evse;
    std::shared_ptr<SessionManagerIf> sessions;
    std::shared_ptr<MeasurementManagerIf> measurement;
    bool needEvse = false;
    bool needSessions = false;
    bool needMeasurement = false;
    QStringList meters;
    int count = 0;
    api::CachedReads station;
    needMeasurement = station.take(cached ? &cached->meters : nullptr, meters, [&] {
        for (const std::string& path : measurement->meterList())
            meters << QString::fromStdString(path);
    });
    // A count the cache could not read is asked again: the wrapper answers 0 for an error.
    if (api::CachedReads::held(cached ? &cached->outletCount : nullptr)) {
        count = cached->outletCount.value;
    } else {
        needEvse = true;
        station.add([&] { count = evse->outletControllers(); });
    }
    if (needEvse)
        evse = m_interfaces->getEvseManagerIf();
    if (needMeasurement)
        measurement = m_interfaces->getMeasurementManagerIf();
    station.run();

    struct Reading {
        QVariantMap status;
        QString mac;
        int assignment = 0;
    };
    std::vector<Reading> readings(std::size_t(std::max(count, 0)));
    api::CachedReads outlets;
    for (int port = 1; port <= count; ++port) {
        Reading& reading = readings[std::size_t(port - 1)];
        const Cache::Outlet* entries =
            cached && port <= Cache::Outlets ? &cached->outlets.at(port - 1) : nullptr;
        needEvse |=
            outlets.take(entries ? &entries->status : nullptr, reading.status,
                         [&reading, &evse, port] { reading.status = evse->getEvseStatus(port); });
        needSessions |= outlets.take(
            entries ? &entries->mac : nullptr, reading.mac, [&reading, &sessions, port] {
                reading.mac = QString::fromStdString(sessions->getMac(port));
            });
        needEvse |= outlets.take(
            entries ? &entries->assignment : nullptr, reading.assignment,
            [&reading, &evse, port] { reading.assignment = evse->availableCurrent(port); });
    }
    if (needEvse && !evse)
        evse = m_interfaces->getEvseManagerIf();
    if (needSessions)
        sessions = m_interfaces->getSessionManagerIf();
    outlets.run();
    std::map<int, dto::Object<OutletInfoDto>> answer;
    for (int port = 1; port <= count; ++port) {
        const Reading& reading = readings[std::size_t(port - 1)];
        auto outlet = OcuInfoDto::createShared();
        outlet->evmac = reading.mac;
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
