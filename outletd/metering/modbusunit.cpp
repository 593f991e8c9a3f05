#include "modbusunit.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Raised once a slow meter model shows up on any line; never lowered.
std::atomic<qint64> busDelay{4};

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
    _waitInterFrameDelay();
    return modbus_read_registers(context, firstRegister, count, destination);
}

int ModbusUnit::writeRegister(modbus_t* context, int address, quint16 value) const
{
    _waitInterFrameDelay();
    return modbus_write_register(context, address, value);
}

void ModbusUnit::_waitInterFrameDelay() const
{
    std::this_thread::sleep_for(std::chrono::milliseconds(quint32(interFrameDelay())));
}
