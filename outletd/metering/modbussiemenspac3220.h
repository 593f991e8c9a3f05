#pragma once

#include "modbusregisterreader.h"

// The PAC3220 over Modbus TCP: floating-point registers, on a context of its own.
class ModbusSiemensPAC3220 : public ModbusRegisterReader {
public:
    using ModbusRegisterReader::ModbusRegisterReader;

    bool readStatic(modbus_t* context) override;
    bool readRegisters(modbus_t* context) override;
};
