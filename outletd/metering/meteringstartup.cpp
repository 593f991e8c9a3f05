#include "meteringstartup.h"

#include "busnames.h"
#include "comorvexslavecontrollermeasurementmanageradaptor.h"
#include "measurementmanager.h"
#include "modbusem111.h"
#include "modbusem210.h"
#include "modbusem26.h"
#include "modbusem340.h"
#include "modbusem511.h"
#include "modbusem540.h"
#include "modbusem580.h"
#include "modbusmanager.h"
#include "modbusmeter.h"
#include "modbustcpmeter.h"
#include "modbusvx2d.h"
#include "modbusvx2t.h"
#include "modbuswm3m6.h"
#include "outletlogging.h"

#include <QDebug>

MeteringStartup::MeteringStartup() = default;

namespace {
// systemd waits longer; a unit that has not answered by then will not.
constexpr int StopGraceMs = 1000;

template <typename Driver> ModbusMeter::DriverFactory driver()
{
    return [](ModbusMeter* meter, quint8 address) {
        return new Driver(meter, address);
    };
}
} // namespace

void MeteringStartup::installMeterDrivers()
{
    ModbusMeter::setDriverFactory({1794}, driver<ModbusEM511>());
    ModbusMeter::setDriverFactory({1762}, driver<ModbusEM540>());
    ModbusMeter::setDriverFactory({1843}, driver<ModbusEM580>());
    ModbusMeter::setDriverFactory({331, 332, 335, 336, 341, 345, 346}, driver<ModbusEM340>());
    ModbusMeter::setDriverFactory({210, 211}, driver<ModbusEM210>());
    ModbusMeter::setDriverFactory({100, 101, 102, 103, 104, 110, 114, 120, 121},
                                  driver<ModbusEM111>());
    ModbusMeter::setDriverFactory({78, 79}, driver<ModbusEM26>());
    ModbusMeter::setDriverFactory({64}, driver<ModbusVX2D>());
    ModbusMeter::setDriverFactory({57, 58, 70}, driver<ModbusVX2T>());
    ModbusMeter::setWm3m6Factory(driver<ModbusWM3M6>());
    ModbusManager::setMeterFactory([](const ModbusPath& path, EnergyMeterType type) -> ModbusUnit* {
        if (type != EnergyMeterType::ModbusMeter && type != EnergyMeterType::ModbusMeterAlternate)
            return nullptr;
        return new ModbusMeter(path.address, type);
    });
    ModbusManager::setTcpMeterFactory([](const QString& address, quint16 port) -> EnergyMeter* {
        return new ModbusTCPMeter(address, port);
    });
}

MeteringStartup::~MeteringStartup() = default;

bool MeteringStartup::registerMeasurementService(QDBusConnection bus)
{
    m_measurements = std::make_unique<MeasurementManager>();
    // The adaptor is generated from the interface's description, so the bus sees exactly it.
    new MeasurementManagerAdaptor(m_measurements.get());
    return bus.registerObject(SlaveControllerPaths::MeasurementManager, m_measurements.get(),
                              QDBusConnection::ExportAdaptors);
}

void MeteringStartup::startModbusChannels()
{
    m_started = true;
    ModbusManager::instance()->start();
}

void MeteringStartup::stopModbusChannels()
{
    if (!m_started)
        return;
    ModbusManager* manager = ModbusManager::instance();
    if (!manager->leaveUnitsSafe(StopGraceMs))
        qCWarning(lcModbus) << "stopModbusChannels"
                            << "not every unit confirmed its safe state before the stop";
    manager->stopChannels();
}
