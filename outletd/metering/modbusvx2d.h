#pragma once

#include "modbusregisterreader.h"

// A meter with identification code 64: three phases in one block of 16 registers.
class ModbusVX2D : public ModbusRegisterReader {
public:
    using ModbusRegisterReader::ModbusRegisterReader;

    bool readStatic(modbus_t* context) override;
    bool readRegisters(modbus_t* context) override;
};
