/*
 * Reads a three-phase meter over Modbus and hands the scaled values to meter(). readStatic()
 * fetches version, code, year and serial number, readRegisters() one block of 16 registers. Each
 * collects all its registers before it passes anything on, so a failed read returns false without
 * an update.
 */
#include "modbusvx2d.h"

#include "meterdecoding.h"
#include "modbusmeter.h"
#include "outletlogging.h"

#include <QDebug>

#include <cmath>

using namespace MeterDecoding;

bool ModbusVX2D::readStatic(modbus_t* context)
{
    selectDevice(context);
    quint16 versionAndRevision[2] = {};
    quint16 code = 0;
    quint16 phases = 0;
    quint16 year = 0;
    quint16 serialWords[2] = {};
    if (!readDirect(context, 770, 2, versionAndRevision, true) ||
        !readDirect(context, 11, 1, &code, true) || !readDirect(context, 16, 1, &phases, true) ||
        !readDirect(context, 4355, 1, &year, true) ||
        !readDirect(context, 4356, 2, serialWords, true))
        return false;
    const QString serial = QString::number(signed32(serialWords));
    qCInfo(lcModbusMeter) << "readStatic"
                          << "Version: " << versionAndRevision[0] << " Rev "
                          << versionAndRevision[1] << " ID " << code << " Year " << year
                          << " Serial: " << serial << " 2 " << serialWords[1];
    meter()->updateStatic(ModbusMeter::codeToString(code), code, serial, phases != 0 ? 2 : 1);
    return true;
}

bool ModbusVX2D::readRegisters(modbus_t* context)
{
    selectDevice(context);
    quint16 words[16] = {};
    if (!readDirect(context, 0, 16, words))
        return false;
    const float nan = std::nanf("");
    // Voltages count tenths and currents thousandths: a raw 2301 becomes 230.1 and 16000 becomes
    // 16.0. The four NaNs take the places where ModbusWM3M6 passes three power factors and the
    // frequency.
    meter()->updateReadings(words[6] / 1000.0f, words[8] / 1000.0f, words[10] / 1000.0f,
                            words[0] / 10.0f, words[2] / 10.0f, words[4] / 10.0f, nan, nan, nan,
                            nan, signed32(words + 12) / 10.0f, signed32(words + 14) / 10.0, 0.0,
                            0.0);
    return true;
}
