#pragma once

#include "modbusem210.h"

// EM26 (codes 78, 79): the EM210's live values with the energy at 0x003E.
class ModbusEM26 : public ModbusEM210 {
public:
    using ModbusEM210::ModbusEM210;

    bool readStatic(modbus_t* context) override;

protected:
    int energyAddress() const override { return 0x003E; }
};
