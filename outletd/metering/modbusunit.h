#pragma once

#include <QtGlobal>

#include <atomic>

#include <modbus/modbus.h>

// A device that a Modbus channel polls: an energy meter or an outlet control unit. The
// channel's reader thread calls every operation here except setDisabled; an implementation
// keeps what it shares with the main thread guarded.
class ModbusUnit {
public:
    enum Type : int {
        Meter = 0,
        ControlUnit = 1,
    };

    virtual ~ModbusUnit() = default;

    // One polling step: select the own slave address on the context, exchange registers
    // through readRegisters() and writeRegister(), return.
    virtual void useContext(modbus_t* context) = 0;
    // The unit answers but its values are frozen.
    virtual bool isStale() const = 0;
    // The unit is out of service.
    virtual bool isFaulty() const = 0;
    virtual int unitType() const = 0;
    // Takes the unit out of polling or back in; called on the main thread.
    virtual void setDisabled(bool disabled) { m_disabled = disabled; }
    virtual bool isDisabled() const { return m_disabled; }
    // How long until the unit has work again; the channel sleeps while no unit has any. A unit
    // that does not say is polled back to back.
    virtual qint64 msecsUntilDue() const { return 0; }
    // A stale unit's readings become unknown.
    virtual void resetStaleValues() {}
    // The daemon stops: the unit leaves its device safe in its next turns (main thread), and
    // tells when it has (or cannot).
    virtual void prepareStop() {}
    virtual bool readyToStop() const { return true; }

    // Waited before every request of this unit: the larger of its own delay and the delay of
    // the whole bus.
    qint64 interFrameDelay() const;
    // The own delay becomes ownDelay; the bus delay is raised to busMinimum if it is lower,
    // for every unit of both lines and the Modbus TCP drivers alike.
    void setInterFrameDelay(qint64 ownDelay, qint64 busMinimum);
    static qint64 busInterFrameDelay();

    // The inter-frame delay, then the libmodbus request; its result is passed back unchanged
    // (-1 with errno set on failure).
    int readRegisters(modbus_t* context, int firstRegister, int count, quint16* destination) const;
    int writeRegister(modbus_t* context, int address, quint16 value) const;

    // Sleeps what is left of the inter-frame delay since the line's last exchange, which a
    // raw exchange marks as done itself.
    void waitInterFrameDelay() const;
    static void markExchangeDone();

private:
    std::atomic<qint64> m_ownDelay{0};
    std::atomic<bool> m_disabled{false};
};
