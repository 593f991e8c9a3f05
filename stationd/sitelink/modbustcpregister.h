#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// One block of holding registers served by the station's Modbus TCP server. Addresses are
// absolute; unit is the request's unit id.
class ModbusTCPRegister {
public:
    static constexpr int IllegalAddress = 2;
    static constexpr int IllegalValue = 3;

    virtual ~ModbusTCPRegister() = default;
    // Sets *ok to whether this block answers for the address and unit; 0 when it does not.
    virtual int readValue(int address, int unit, bool* ok) = 0;
    // False when this block does not answer for the address and unit.
    virtual bool writeValue(int address, int unit, int value) = 0;
    // Whether writeValue would take the value, before anything of a request is written: 0, or
    // the exception to answer (2: not a writable register here, 3: a value out of its range).
    virtual int checkWrite(int address, int unit, int value)
    {
        Q_UNUSED(address)
        Q_UNUSED(unit)
        Q_UNUSED(value)
        return IllegalAddress;
    }
    virtual QString name() const = 0;
    virtual QList<quint16> addresses() const = 0;
};
