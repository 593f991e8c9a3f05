#include "modbusem210.h"

#include "meterdecoding.h"
#include "modbusmeter.h"
#include "outletlogging.h"

#include <QDebug>

#include <chrono>
#include <cmath>
#include <thread>

using namespace MeterDecoding;

namespace {
constexpr auto PreparePause = std::chrono::milliseconds(3000);
}

bool ModbusEM210::readStatic(modbus_t* context)
{
    selectDevice(context);
    quint16 version = 0;
    quint16 revision = 0;
    quint16 code = 0;
    quint16 year = 0;
    if (!readDirect(context, 0x0302, 1, &version, true) ||
        !readDirect(context, 0x0303, 1, &revision, true) ||
        !readDirect(context, 0x000B, 1, &code, true) ||
        !readDirect(context, 0x5007, 1, &year, true))
        return false;
    if (!m_prepared) {
        if (!tryWriteHoldingRegister(context, 0x1104, 0))
            return false;
        std::this_thread::sleep_for(PreparePause);
        m_prepared = true;
    }
    quint16 phases = 0;
    if (!readDirect(context, 0x0032, 1, &phases))
        return false;
    quint16 serialWords[4] = {};
    if (!readDirect(context, 0x5000, 4, serialWords, true))
        return false;
    // All eight bytes, zero bytes kept.
    const QString serial = QString::fromLatin1(lowByteFirst(serialWords, 4));
    if (lcModbusMeter().isInfoEnabled()) {
        qCInfo(lcModbusMeter) << "readStatic"
                              << "Version: " << version << " Rev " << revision << " ID " << code
                              << " Year " << year << " Serial: " << serial;
    }
    meter()->updateStatic(ModbusMeter::codeToString(code), code, serial,
                          phaseSequenceOfZeroOrOther(phases));
    return true;
}

bool ModbusEM210::readRegisters(modbus_t* context)
{
    if (sharesContext())
        selectDevice(context);
    quint16 voltages[6] = {};
    quint16 currents[6] = {};
    quint16 power[2] = {};
    quint16 energy[2] = {};
    if (!readDirect(context, 0x0000, 6, voltages) || !readDirect(context, 0x000C, 6, currents) ||
        !readDirect(context, 0x0028, 2, power) || !readDirect(context, energyAddress(), 2, energy))
        return false;
    const float nan = std::nanf("");
    meter()->updateReadings(signed32(currents) / 1000.0f, signed32(currents + 2) / 1000.0f,
                            signed32(currents + 4) / 1000.0f, signed32(voltages) / 10.0f,
                            signed32(voltages + 2) / 10.0f, signed32(voltages + 4) / 10.0f, nan,
                            nan, nan, nan, signed32(power) / 10.0f, signed32(energy) / 10.0, 0.0,
                            0.0);
    return true;
}
