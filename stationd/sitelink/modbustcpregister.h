#pragma once

#include <QList>
#include <QString>

// One block of holding registers served by the station's Modbus TCP server. Addresses are
// absolute; unit is the request's unit id.
class ModbusTCPRegister {
public:
    virtual ~ModbusTCPRegister() = default;
    // Sets *ok to whether this block answers for the address and unit; 0 when it does not.
    virtual int readValue(int address, int unit, bool* ok) = 0;
    // False when this block does not answer for the address and unit.
    virtual bool writeValue(int address, int unit, int value) = 0;
    virtual QString name() const = 0;
    virtual QList<quint16> addresses() const = 0;
};
