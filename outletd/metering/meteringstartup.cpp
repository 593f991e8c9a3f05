#include "meteringstartup.h"

#include "busnames.h"
#include "comorvexslavecontrollermeasurementmanageradaptor.h"
#include "measurementmanager.h"
#include "modbusmanager.h"

MeteringStartup::MeteringStartup() = default;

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
    if (m_started)
        ModbusManager::instance()->stopChannels();
}
