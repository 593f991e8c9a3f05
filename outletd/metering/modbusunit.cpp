#include "modbusunit.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Raised once a slow meter model shows up on any line; never lowered.
std::atomic<qint64> busDelay{4};
// Each line has a reader thread of its own, so the line's last exchange is the thread's.
thread_local std::chrono::steady_clock::time_point lastExchange;

} // namespace

qint64 ModbusUnit::interFrameDelay() const
{
    return std::max(m_ownDelay.load(), busDelay.load());
}

void ModbusUnit::setInterFrameDelay(qint64 ownDelay, qint64 busMinimum)
{
    m_ownDelay = ownDelay;
    qint64 current = busDelay.load();
    while (current < busMinimum && !busDelay.compare_exchange_weak(current, busMinimum)) {
    }
}

qint64 ModbusUnit::busInterFrameDelay()
{
    return busDelay.load();
}

int ModbusUnit::readRegisters(modbus_t* context, int firstRegister, int count,
                              quint16* destination) const
{
    waitInterFrameDelay();
    const int result = modbus_read_registers(context, firstRegister, count, destination);
    markExchangeDone();
    return result;
}

int ModbusUnit::writeRegister(modbus_t* context, int address, quint16 value) const
{
    waitInterFrameDelay();
    const int result = modbus_write_register(context, address, value);
    markExchangeDone();
    return result;
}

void ModbusUnit::waitInterFrameDelay() const
{
    // Only what is left of it: a unit whose turn comes after a rest need not wait again.
    const auto until = lastExchange + std::chrono::milliseconds(interFrameDelay());
    if (std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_until(until);
}

void ModbusUnit::markExchangeDone()
{
    lastExchange = std::chrono::steady_clock::now();
}
