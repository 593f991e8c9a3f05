#pragma once

#include "modbusregisterreader.h"

// The WM3M6 (meter type 4): input registers with decimal exponents, read without asking the
// device what it is.
class ModbusWM3M6 : public ModbusRegisterReader {
public:
    using ModbusRegisterReader::ModbusRegisterReader;

    bool readStatic(modbus_t* context) override;
    bool readRegisters(modbus_t* context) override;

private:
    // Function 4 on the context itself: this model needs no pacing.
    bool _readInput(modbus_t* context, int address, int count, quint16* destination,
                    const char* operation, const char* what);
};
