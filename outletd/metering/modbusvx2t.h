#pragma once

#include "modbusregisterreader.h"

#include <atomic>

// A meter of identification codes 57, 58 and 70: three phases register by register; the
// retrofit version (70) counts its currents in hundredths of an ampere.
class ModbusVX2T : public ModbusRegisterReader {
public:
    using ModbusRegisterReader::ModbusRegisterReader;

    bool readStatic(modbus_t* context) override;
    bool readRegisters(modbus_t* context) override;

private:
    std::atomic<int> m_code{0};
};
