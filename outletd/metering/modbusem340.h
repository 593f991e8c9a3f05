#pragma once

#include "modbusregisterreader.h"

// EM330, ET330, EM340, ET340, EM341 (codes 331 to 346): three phases in two blocks.
class ModbusEM340 : public ModbusRegisterReader {
public:
    using ModbusRegisterReader::ModbusRegisterReader;

    bool readStatic(modbus_t* context) override;
    bool readRegisters(modbus_t* context) override;

private:
    // The write to 0x1104 and its pause are done once per meter, not again on a retry.
    bool m_prepared = false;
};
