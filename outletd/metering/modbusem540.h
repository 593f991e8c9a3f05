#pragma once

#include "modbusregisterreader.h"

// EM540 (code 1762): three phases in one block, read through its register map.
class ModbusEM540 : public ModbusRegisterReader {
public:
    using ModbusRegisterReader::ModbusRegisterReader;

    bool readStatic(modbus_t* context) override;
    bool readRegisters(modbus_t* context) override;
};
