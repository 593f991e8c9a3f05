#include "measurementmanager.h"

#include "energymeter.h"
#include "modbusmanager.h"
#include "modbusunit.h"
#include "outletlogging.h"
#include "systemmanager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>

#include <limits>

MeasurementManager::MeasurementManager(QObject* parent)
    : QObject(parent)
{}

double MeasurementManager::current(const QString& path, int phase)
{
    if (const EnergyMeter* meter = EnergyMeter::getMeterForPath(path))
        return meter->current(phase);
    qCCritical(lcMeasurementManager) << "current"
                                     << "Incorrect path:" << path;
    return 0.0;
}

double MeasurementManager::voltage(const QString& path, int phase)
{
    const EnergyMeter* meter = EnergyMeter::getMeterForPath(path);
    return meter ? meter->voltage(phase) : 0.0;
}

double MeasurementManager::totalEnergy(const QString& path)
{
    const EnergyMeter* meter = EnergyMeter::getMeterForPath(path);
    return meter ? meter->totalEnergy() : 0.0;
}

double MeasurementManager::power(const QString& path)
{
    const EnergyMeter* meter = EnergyMeter::getMeterForPath(path);
    return meter ? meter->power() : 0.0;
}

double MeasurementManager::getErrorRate(const QString& path)
{
    const EnergyMeter* meter = EnergyMeter::getMeterForPath(path);
    return meter ? meter->errorRate() : std::numeric_limits<double>::quiet_NaN();
}

QString MeasurementManager::info(const QString& path)
{
    const EnergyMeter* meter = EnergyMeter::getMeterForPath(path);
    return meter ? meter->info() : QStringLiteral("N/A");
}

bool MeasurementManager::meterExists(const QString& path)
{
    if (!m_known)
        m_known = _paths(_configuredMeters());
    return m_known->contains(path) && EnergyMeter::getMeterForPath(path);
}

QStringList MeasurementManager::meterList()
{
    if (!m_listed)
        m_listed = _paths(_configuredMeters());
    return *m_listed;
}

bool MeasurementManager::setModbusRegister(ushort deviceAddress, ushort registerAddress,
                                           ushort value)
{
    if (!calledFromDBus())
        return false;
    setDelayedReply(true);
    ModbusManager::instance()->setRegister(Modbus::Internal, deviceAddress, registerAddress, value,
                                           this,
                                           [bus = connection(), call = message()](bool written) {
                                               bus.send(call.createReply(QVariant(written)));
                                           });
    return false;
}

ushort MeasurementManager::readModbusRegister(ushort address, ushort registerAddress)
{
    if (!calledFromDBus())
        return 0;
    setDelayedReply(true);
    ModbusManager::instance()->readRegister(
        Modbus::Internal, address, registerAddress, this,
        [bus = connection(), call = message()](quint16 value) {
            bus.send(call.createReply(QVariant::fromValue(ushort(value))));
        });
    return 0;
}

QVariantMap MeasurementManager::metervalues(const QString& path)
{
    if (const EnergyMeter* meter = EnergyMeter::getMeterForPath(path))
        return meter->meterValues();
    qCCritical(lcMeasurementManager) << "metervalues"
                                     << "Failed to find meter at path:" << path;
    return {};
}

void MeasurementManager::setDisabled(const QString& path, bool state)
{
    EnergyMeter* meter = EnergyMeter::getMeterForPath(path);
    if (!meter) {
        qCCritical(lcMeasurementManager) << "setDisabled"
                                         << "Incorrect path:" << path;
        return;
    }
    const EnergyMeterType type = meter->meterType();
    if (type != EnergyMeterType::ModbusMeter && type != EnergyMeterType::ModbusMeterAlternate)
        return;
    if (auto* unit = dynamic_cast<ModbusUnit*>(meter))
        unit->setDisabled(state);
}

MeasurementManager::ConfiguredMeters MeasurementManager::_configuredMeters()
{
    const SystemManager* system = SystemManager::global();
    if (!system)
        return {};
    return {system->requiredModbusMeters(),
            system->configurationManager()->requiredTCPModbusMeters()};
}

QStringList MeasurementManager::_paths(const ConfiguredMeters& meters)
{
    QStringList paths;
    for (const RequiredModbusMeter& meter : meters.rtu)
        paths.append(meter.first.toPathString());
    for (const QString& address : meters.tcp)
        paths.append(QStringLiteral("modbus/%1").arg(address));
    return paths;
}
