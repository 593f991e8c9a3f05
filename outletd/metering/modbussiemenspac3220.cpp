#include "modbussiemenspac3220.h"

#include "meterdecoding.h"
#include "modbusmeter.h"

#include <cmath>

using namespace MeterDecoding;

bool ModbusSiemensPAC3220::readStatic(modbus_t* context)
{
    quint16 block[27] = {};
    if (!readDirect(context, 64001, 27, block))
        return false;
    const int code = block[0];
    // Addresses 64013 to 64020, high byte first, up to the first zero byte.
    QByteArray bytes = highByteFirst(block + 12, 8);
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        bytes.truncate(zero);
    meter()->updateStatic(ModbusMeter::codeToString(code), code,
                          QStringLiteral("LQ") + QString::fromLatin1(bytes), 0);
    return true;
}

bool ModbusSiemensPAC3220::readRegisters(modbus_t* context)
{
    quint16 voltages[6] = {};
    quint16 currents[6] = {};
    quint16 power[2] = {};
    quint16 frequency[2] = {};
    quint16 energyHigh[4] = {};
    quint16 energyLow[4] = {};
    if (!readDirect(context, 1, 6, voltages) || !readDirect(context, 13, 6, currents) ||
        !readDirect(context, 65, 2, power) || !readDirect(context, 55, 2, frequency) ||
        !readDirect(context, 809, 4, energyHigh) || !readDirect(context, 813, 4, energyLow))
        return false;
    const float nan = std::nanf("");
    meter()->updateReadings(floatHighWordFirst(currents), floatHighWordFirst(currents + 2),
                            floatHighWordFirst(currents + 4), floatHighWordFirst(voltages),
                            floatHighWordFirst(voltages + 2), floatHighWordFirst(voltages + 4), nan,
                            nan, nan, floatHighWordFirst(frequency), floatHighWordFirst(power),
                            doubleHighWordFirst(energyHigh) + doubleHighWordFirst(energyLow), 0.0,
                            0.0);
    return true;
}
