#pragma once

#include "modbusregisterreader.h"

// EM210 (codes 210, 211): three phases read register by register. The EM26 and the EM24 read
// their live values the same way and derive from it.
class ModbusEM210 : public ModbusRegisterReader {
public:
    using ModbusRegisterReader::ModbusRegisterReader;

    bool readStatic(modbus_t* context) override;
    bool readRegisters(modbus_t* context) override;

protected:
    // Where the imported energy lies; whether the context is shared with other units.
    virtual int energyAddress() const { return 0x0034; }
    virtual bool sharesContext() const { return true; }

private:
    // The write to 0x1104 and its pause are done once per meter, not again on a retry.
    bool m_prepared = false;
};
