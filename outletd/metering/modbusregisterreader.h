#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <modbus/modbus.h>

class ClockTimer;
class ModbusMeter;

namespace OcmfTypes {
class SessionParameters;
}

// One quantity of a meter's register map: its first holding register and how many it spans.
// The drivers' tables hold it as one 32-bit value, the count in the high half.
struct ModbusRegister {
    quint16 address = 0;
    quint16 count = 0;

    constexpr ModbusRegister() = default;
    constexpr ModbusRegister(quint16 registerAddress, quint16 registerCount)
        : address(registerAddress)
        , count(registerCount)
    {}
    static constexpr ModbusRegister fromPacked(quint32 packed)
    {
        return {quint16(packed & 0xffff), quint16(packed >> 16)};
    }
};

// A failed transaction (the libmodbus text) or a value the driver cannot accept.
class ModbusException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A register asked of a block that does not hold it.
class IndexException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Holding registers read in one transaction.
struct RegisterBlock {
    quint16 startAddress = 0;
    std::vector<quint16> values;

    // One register as 0 to 65535; two as a signed 32-bit number, low word first; further
    // registers must lie in the block but add nothing. Throws IndexException.
    qint64 value(ModbusRegister reg) const;
};

// Base of the per-model register drivers of a Modbus meter: the poll cycle with its attempts
// and error rate, the commands that must run on the thread owning the context (one per cycle),
// and register operations that throw on failure. Lives on the main thread's side of the meter;
// everything but the command wrappers and errorRate runs on the polling thread.
class ModbusRegisterReader : public QObject {
    Q_OBJECT
public:
    using Command = std::function<bool(modbus_t*)>;

    // A Modbus TCP meter's reader.
    explicit ModbusRegisterReader(ModbusMeter* meter);
    ModbusRegisterReader(ModbusMeter* meter, quint8 address);
    ~ModbusRegisterReader() override;

    // The identity; true once done. Drivers catch their own exceptions.
    virtual bool readStatic(modbus_t* context) = 0;
    // The live values; false for a failed attempt. Drivers catch their own exceptions.
    virtual bool readRegisters(modbus_t* context) = 0;
    virtual bool startChargingSession(modbus_t* context,
                                      const OcmfTypes::SessionParameters& parameters);
    virtual bool endChargingSession(modbus_t* context);
    virtual bool acknowledgeOpenChargeMeterFileReceived(modbus_t* context);
    virtual bool forceReady(modbus_t* context);
    virtual bool updateBacklight(modbus_t* context, bool on);

    // One read cycle.
    void poll(modbus_t* context);

    // Commands for the polling thread; safe from any thread.
    void enqueue(Command command);
    template <typename Function, typename... Arguments>
    void enqueue(Function function, Arguments... arguments)
    {
        enqueue(Command([this, function, arguments...](modbus_t* context) {
            return (this->*function)(context, arguments...);
        }));
    }
    void startMeterSessionWrapper(const OcmfTypes::SessionParameters& parameters);
    void stopMeterSessionWrapper();
    void acknowledgeOpenChargeMeterFileReceivedWrapper();
    void forceReadyWrapper();
    void updateBacklightWrapper(bool on);
    size_t queuedCommands() const;

    // A command that must wait on the device leaves the rest of its work as a step due after
    // delayMs, instead of blocking the line; further commands wait until the last step is done.
    // Polling thread only.
    void continueWith(Command step, int delayMs);
    bool commandInProgress() const { return bool(m_step); }
    // Milliseconds until the pending step is due, 0 when it is, -1 without one.
    qint64 msecsUntilStep() const;
    // Runs the pending step when it is due; false when nothing ran.
    bool runDueStep(modbus_t* context);

    // Failed cycles per attempt in percent; NaN before the first attempt.
    double errorRate() const;
    quint8 address() const { return m_address; }
    ModbusMeter* meter() const { return m_meter; }

    void setTCPContext(modbus_t* context);

public Q_SLOTS:
    void startReadTimer();
    void _readNow();

protected:
    // Select the own address and flush: other units share the context.
    void selectDevice(modbus_t* context) const;
    int writeHoldingRegister(modbus_t* context, const ModbusRegister& reg, quint16 value);
    int readHoldingRegisters(modbus_t* context, const ModbusRegister& reg,
                             std::vector<quint16>& destination);
    int readRegisterBlock(modbus_t* context, quint16 startAddress, unsigned count,
                          RegisterBlock& block);
    bool tryWriteHoldingRegister(modbus_t* context, int address, quint16 value);
    bool tryWriteHoldingRegister(modbus_t* context, const ModbusRegister& reg, quint16 value);
    bool tryReadHoldingRegisters(modbus_t* context, const ModbusRegister& reg,
                                 std::vector<quint16>& destination);
    // The text of the last failure, for the meter's error count.
    void setFailureReason(const QString& reason);
    // One read through the meter's unit, without an exception: false on failure, which is
    // reported to the meter with the library's text when report is set.
    bool readDirect(modbus_t* context, int address, int count, quint16* destination,
                    bool report = false);
    // The meter's readings become unknown, with the library's text of the current error.
    void reportFailure();

private:
    void _handleCommandQueue(modbus_t* context);
    void _runCommand(Command& command, modbus_t* context);

    ModbusMeter* m_meter;
    quint8 m_address = 0;
    std::atomic<quint32> m_attempts{0};
    std::atomic<quint32> m_failures{0};
    bool m_staticRead = false;
    ClockTimer* m_readTimer = nullptr;
    modbus_t* m_tcpContext = nullptr;
    mutable std::mutex m_queueMutex;
    std::deque<Command> m_commandQueue;
    Command m_step;
    QElapsedTimer m_stepTimer;
    qint64 m_stepDelayMs = 0;
    QString m_failureReason;
};
