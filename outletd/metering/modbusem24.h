#pragma once

#include "modbusem210.h"

// EM24 (codes 1648 to 1653) over Modbus TCP: the EM210's live values on a context of its own.
class ModbusEM24 : public ModbusEM210 {
public:
    using ModbusEM210::ModbusEM210;

    bool readStatic(modbus_t* context) override;

protected:
    bool sharesContext() const override { return false; }
};
