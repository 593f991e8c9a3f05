#include "modbusem111.h"

#include "meterdecoding.h"
#include "modbusmeter.h"
#include "outletlogging.h"

#include <QDebug>

#include <cmath>

using namespace MeterDecoding;

bool ModbusEM111::readStatic(modbus_t* context)
{
    selectDevice(context);
    quint16 versionAndRevision[2] = {};
    quint16 code = 0;
    quint16 serialWords[7] = {};
    if (!readDirect(context, 0x0302, 2, versionAndRevision, true) ||
        !readDirect(context, 0x000B, 1, &code, true) ||
        !readDirect(context, 0x5000, 7, serialWords, true))
        return false;
    // The first 13 bytes, zero bytes skipped.
    const QString serial = QString::fromLatin1(withoutZeros(lowByteFirst(serialWords, 7).left(13)));
    if (lcModbusMeter().isInfoEnabled()) {
        qCInfo(lcModbusMeter) << "readStatic"
                              << "Version: " << versionAndRevision[0] << " Rev "
                              << versionAndRevision[1] << " ID " << code << " Year " << 0
                              << " Serial: " << serial;
    }
    meter()->updateStatic(ModbusMeter::codeToString(code), code, serial, 0);
    return true;
}

bool ModbusEM111::readRegisters(modbus_t* context)
{
    selectDevice(context);
    quint16 values[6] = {};
    quint16 energy[2] = {};
    if (!readDirect(context, 0x0000, 6, values) || !readDirect(context, 0x0014, 2, energy))
        return false;
    const float nan = std::nanf("");
    meter()->updateReadings(signed32(values + 2) / 1000.0f, nan, nan, signed32(values) / 10.0f, nan,
                            nan, nan, nan, nan, nan, signed32(values + 4) / 10.0f,
                            signed32(energy) / 10.0, 0.0, 0.0);
    return true;
}
