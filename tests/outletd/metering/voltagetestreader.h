#pragma once

#include "modbusmeter.h"
#include "modbusregisterreader.h"

#include <QString>

#include <cmath>

// A test model: its name and code as identity, the voltage of all three phases in tenths of
// a volt at register 0; the session energy it reports is fixed.
class VoltageTestReader : public ModbusRegisterReader {
public:
    VoltageTestReader(ModbusMeter* meter, quint8 address, const QString& name, int code,
                      double sessionEnergy = std::nan(""))
        : ModbusRegisterReader(meter, address)
        , m_name(name)
        , m_code(code)
        , m_sessionEnergy(sessionEnergy)
    {}

    bool readStatic(modbus_t*) override
    {
        meter()->updateStatic(m_name, m_code, m_name.left(1), 1);
        return true;
    }

    bool readRegisters(modbus_t* context) override
    {
        selectDevice(context);
        RegisterBlock block;
        readRegisterBlock(context, 0, 1, block);
        const float volts = float(block.value({0, 1})) / 10.0f;
        const float nan = std::nanf("");
        meter()->updateReadings(nan, nan, nan, volts, volts, volts, nan, nan, nan, 50.0f, nan, 1.0,
                                0.0, m_sessionEnergy);
        return true;
    }

private:
    const QString m_name;
    const int m_code;
    const double m_sessionEnergy;
};
