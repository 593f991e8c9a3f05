#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QtMeasurementManagerIf;

// The outlet daemon's meters and Modbus line; addresses and values go as their low 16 bits.
class MeasurementManagerIf {
public:
    MeasurementManagerIf(const QString& service, const QString& path,
                         const QDBusConnection& connection);
    ~MeasurementManagerIf();
    MeasurementManagerIf(const MeasurementManagerIf&) = delete;
    MeasurementManagerIf& operator=(const MeasurementManagerIf&) = delete;

    std::vector<std::string> meterList();
    ushort readModbusRegister(int address, int registerAddress);
    bool setModbusRegister(int deviceAddress, int registerAddress, int value);
    double totalEnergy(const std::string& path);
    double power(const std::string& path);
    double voltage(const std::string& path, int phase);
    double current(const std::string& path, int phase);
    std::string info(const std::string& path);

private:
    std::unique_ptr<QtMeasurementManagerIf> m_proxy;
};
