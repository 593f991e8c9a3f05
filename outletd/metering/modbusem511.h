#pragma once

#include "modbusregisterreader.h"

// EM511 (code 1794): one phase in one block and its energies in a second, through its map.
class ModbusEM511 : public ModbusRegisterReader {
public:
    using ModbusRegisterReader::ModbusRegisterReader;

    bool readStatic(modbus_t* context) override;
    bool readRegisters(modbus_t* context) override;
};
