/*
 * Builds the daemon's bus presence and outlets, and derives from the settings which Modbus units
 * have to be polled. setup() works in a fixed order: bus name, station, outlet controllers, node
 * manager, display link, measurement service; the first registration that fails ends it. The
 * service pointers must be set before setup(), because a null one makes it leave out that part.
 * The lists of units depend on the configuration alone, not on what setup() has built.
 */
#include "systemmanager.h"

#include "busnames.h"
#include "chargeservices.h"
#include "embeddedstation.h"
#include "knutil.h"
#include "meteringservices.h"
#include "nodemanagerservices.h"
#include "outletlogging.h"

#include <QDBusConnection>
#include <QDebug>

namespace {

// Plain pointer without ownership; the destructor resets it if it still points at the object being
// destroyed.
SystemManager* globalManager = nullptr;

constexpr quint8 HomeMeterAddress = 222;

} // namespace

SystemManager::SystemManager(std::shared_ptr<ConfigurationManager> configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
{}

SystemManager::~SystemManager()
{
    // Another manager may have been published since, and its pointer must survive the end of this
    // one.
    if (globalManager == this)
        globalManager = nullptr;
}

SystemManager* SystemManager::global()
{
    return globalManager;
}

void SystemManager::setGlobal(SystemManager* manager)
{
    globalManager = manager;
}

bool SystemManager::setup()
{
    qInfo() << "Using system bus";
    QDBusConnection bus = QDBusConnection::systemBus();
    // The name comes first: if it cannot be claimed, no station or outlet has been built yet.
    if (!bus.registerService(BusNames::SlaveController)) {
        qCCritical(lcConfig) << "setup"
                             << "Failed to aquire D-Bus name"
                             << qUtf8Printable(BusNames::SlaveController);
        return false;
    }

    m_station = new EmbeddedStation(this);
    const int outlets = m_configuration->valueInt(Setting::OutletSize);
    qCInfo(lcConfig) << "setup"
                     << "Setting up" << outlets << "outlets";

    // Ports count from 1. Without charge services the loop does not run and the station stays
    // without controllers.
    for (int port = 1; m_charge && port <= outlets; ++port) {
        // A port for which no controller comes back is left out, so the station's list can be
        // shorter than the outlet count.
        if (ChargeController* controller = m_charge->createOutlet(port))
            m_station->addChargeController(controller);
    }

    // With the outlets' temperature probes and estimators, before the display link. Failing to
    // register either bus object returns false, like the bus name.
    if (m_nodeManagerServices) {
        // Needs the finished controller list, hence after the loop above.
        m_nodeManager =
            m_nodeManagerServices->registerNodeManager(bus, m_station->chargeControllers(), this);
        if (!m_nodeManager) {
            qCCritical(lcConfig) << "setup"
                                 << "Failed to register D-Bus object at"
                                 << qUtf8Printable(SlaveControllerPaths::NodeManager);
            return false;
        }
    }
    if (m_charge)
        m_displayController = m_charge->createDisplayLink(m_station->chargeControllers(), this);

    if (m_metering && !m_metering->registerMeasurementService(bus)) {
        qCCritical(lcConfig) << "setup"
                             << "Failed to register D-Bus object at"
                             << qUtf8Printable(SlaveControllerPaths::MeasurementManager);
        return false;
    }
    return true;
}

EmbeddedStation* SystemManager::getEmbeddedStation() const
{
    if (!m_station) {
        qCCritical(lcConfig) << "getEmbeddedStation"
                             << "Attempted to get non-existing embedded station, returning null "
                                "pointer, expect havoc to break loose!";
    }
    return m_station;
}

bool SystemManager::zeReady() const
{
    return m_configuration->valueBool(Setting::ZeReady);
}

QList<ModbusPath> SystemManager::requiredModbusOcuUnits() const
{
    QList<ModbusPath> units;
    // The second condition keeps the address within what Modbus RTU allows: port 167 gives 247 and
    // is the last one accepted. It also keeps the cast to quint8 in ModbusPath::ocu() from
    // wrapping.
    for (int port = 1; port <= m_configuration->valueInt(Setting::OutletSize) &&
                       Modbus::OcuUnitAddressBase + port <= Modbus::HighestUnitAddress;
         ++port) {
        units.append(ModbusPath::ocu(port));
    }
    qCInfo(lcConfig) << "requiredModbusOcuUnits" << units.size() << "total required ocu units";
    return units;
}

QList<RequiredModbusMeter> SystemManager::requiredModbusMeters() const
{
    const int outlets = m_configuration->valueInt(Setting::OutletSize);
    // meterSettings below has two entries, so a larger count must not reach the loop. The empty
    // answer also leaves out the home meter and the configured ones.
    if (outlets > 2) {
        qCCritical(lcConfig) << "requiredModbusMeters"
                             << "Unsupported number of ports:" << outlets;
        return {};
    }

    QList<RequiredModbusMeter> meters;
    const Setting meterSettings[] = {Setting::Outlet1EnergyMeter, Setting::Outlet2EnergyMeter};
    for (int port = 1; port <= outlets; ++port) {
        const EnergyMeterType type =
            m_configuration->value(meterSettings[port - 1]).toEnergyMeterType();
        if (type == EnergyMeterType::ModbusMeter || type == EnergyMeterType::ModbusMeterAlternate) {
            // An outlet's own meter sits on the internal line at the port number, so port 2 is
            // polled at address 2.
            meters.append({{0, quint8(port)}, type});
        } else {
            qCWarning(lcConfig) << "requiredModbusMeters"
                                << "Invalid meter type" << int(type) << "for outlet" << port
                                << ", skipping...";
        }
    }
    // The home meter is on the external line, at an address no outlet meter uses.
    if (KnUtil::homeUsesModbusMeter(*m_configuration))
        meters.append({{1, HomeMeterAddress}, EnergyMeterType::ModbusMeter});
    meters.append(m_configuration->requiredModbusMeters());
    qCInfo(lcConfig) << "requiredModbusMeters" << meters.size() << "total required modbus meters";
    return meters;
}
