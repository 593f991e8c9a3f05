#pragma once

#include "modbusregisterreader.h"

// EM110, EM111, EM112, ET112 (codes 100 to 104, 110, 114, 120, 121): one phase.
class ModbusEM111 : public ModbusRegisterReader {
public:
    using ModbusRegisterReader::ModbusRegisterReader;

    bool readStatic(modbus_t* context) override;
    bool readRegisters(modbus_t* context) override;
};
