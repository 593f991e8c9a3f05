/*
 * Reads a three-phase meter whose values lie in several separate register blocks. readStatic()
 * also stores the identification code in m_code, and readRegisters() picks the current scale from
 * it, so a static read has to succeed as far as the code before code 70 is scaled correctly. A
 * failed read in either method returns false without an update of the meter.
 */
#include "modbusvx2t.h"

#include "meterdecoding.h"
#include "modbusmeter.h"
#include "outletlogging.h"

#include <QDebug>

#include <cmath>

using namespace MeterDecoding;

namespace {
constexpr int RetrofitCode = 70;
}

bool ModbusVX2T::readStatic(modbus_t* context)
{
    selectDevice(context);
    quint16 version = 0;
    quint16 revision = 0;
    quint16 code = 0;
    if (!readDirect(context, 770, 1, &version, true) ||
        !readDirect(context, 771, 1, &revision, true) || !readDirect(context, 11, 1, &code, true))
        return false;
    // At once: the current scaling depends on it.
    m_code = code;
    quint16 phases = 0;
    quint16 serialWords[7] = {};
    if (!readDirect(context, 50, 1, &phases, true) ||
        !readDirect(context, 0x5000, 7, serialWords, true))
        return false;
    QByteArray bytes = highByteFirst(serialWords, 7);
    // Seven registers give 14 bytes. A shorter serial number ends at its first zero byte; one that
    // fills the field has none and stays whole.
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        bytes.truncate(zero);
    const QString serial = QString::fromLatin1(bytes);
    qCInfo(lcModbusMeter) << "readStatic"
                          << "Version: " << version << " Rev " << revision << " ID " << code
                          << " Serial: " << serial;
    meter()->updateStatic(ModbusMeter::codeToString(code), code, serial, phases != 0 ? 2 : 1);
    return true;
}

bool ModbusVX2T::readRegisters(modbus_t* context)
{
    selectDevice(context);
    quint16 voltages[6] = {};
    quint16 currents[6] = {};
    quint16 power[2] = {};
    quint16 energy[2] = {};
    if (!readDirect(context, 0, 6, voltages) || !readDirect(context, 12, 6, currents) ||
        !readDirect(context, 40, 2, power) || !readDirect(context, 52, 2, energy))
        return false;
    // m_code is 0 until the code has been read, which selects 1000. A raw 1600 is 16 A with code
    // 70, a raw 16000 is 16 A otherwise.
    const float currentScale = m_code == RetrofitCode ? 100.0f : 1000.0f;
    const float nan = std::nanf("");
    meter()->updateReadings(
        signed32(currents) / currentScale, signed32(currents + 2) / currentScale,
        signed32(currents + 4) / currentScale, signed32(voltages) / 10.0f,
        signed32(voltages + 2) / 10.0f, signed32(voltages + 4) / 10.0f, nan, nan, nan, nan,
        signed32(power) / 10.0f, signed32(energy) / 10.0, 0.0, 0.0);
    return true;
}
