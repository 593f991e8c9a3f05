#include "measurementmanagerif.h"

#include "dbuscall.h"
#include "dbustimings.h"
#include "qtmeasurementmanagerif.h"

using DBusText::fromUtf8;
using DBusText::toUtf8;

namespace {
ushort word(int value)
{
    return static_cast<ushort>(value & 0xffff);
}
} // namespace

MeasurementManagerIf::MeasurementManagerIf(const QString& service, const QString& path,
                                           const QDBusConnection& connection)
    : m_proxy(std::make_unique<QtMeasurementManagerIf>(service, path, connection))
{
    m_proxy->setTimeout(DBusTimings::current().defaultCallMs);
}

MeasurementManagerIf::~MeasurementManagerIf() = default;

std::vector<std::string> MeasurementManagerIf::meterList()
{
    std::vector<std::string> meters;
    for (const QString& meter : handleDbusError<QStringList>(*m_proxy, m_proxy->meterList()))
        meters.push_back(toUtf8(meter));
    return meters;
}

ushort MeasurementManagerIf::readModbusRegister(int address, int registerAddress)
{
    return handleDbusError<ushort>(
        *m_proxy, m_proxy->readModbusRegister(word(address), word(registerAddress)));
}

bool MeasurementManagerIf::setModbusRegister(int deviceAddress, int registerAddress, int value)
{
    return handleDbusError<bool>(
        *m_proxy,
        m_proxy->setModbusRegister(word(deviceAddress), word(registerAddress), word(value)));
}

double MeasurementManagerIf::totalEnergy(const std::string& path)
{
    return handleDbusError<double>(*m_proxy, m_proxy->totalEnergy(fromUtf8(path)));
}

double MeasurementManagerIf::power(const std::string& path)
{
    return handleDbusError<double>(*m_proxy, m_proxy->power(fromUtf8(path)));
}

double MeasurementManagerIf::voltage(const std::string& path, int phase)
{
    return handleDbusError<double>(*m_proxy, m_proxy->voltage(fromUtf8(path), phase));
}

double MeasurementManagerIf::current(const std::string& path, int phase)
{
    return handleDbusError<double>(*m_proxy, m_proxy->current(fromUtf8(path), phase));
}

std::string MeasurementManagerIf::info(const std::string& path)
{
    return toUtf8(handleDbusError<QString>(*m_proxy, m_proxy->info(fromUtf8(path))));
}
