#include "modbusem26.h"

#include "meterdecoding.h"
#include "modbusmeter.h"
#include "outletlogging.h"

#include <QDebug>

using namespace MeterDecoding;

bool ModbusEM26::readStatic(modbus_t* context)
{
    selectDevice(context);
    quint16 versionAndRevision[2] = {};
    quint16 code = 0;
    if (!readDirect(context, 0x0302, 2, versionAndRevision, true) ||
        !readDirect(context, 0x000B, 1, &code, true))
        return false;
    quint16 phases = 0;
    if (!readDirect(context, 0x0036, 1, &phases))
        return false;
    quint16 serialWords[7] = {};
    if (!readDirect(context, 0x1300, 7, serialWords, true))
        return false;
    const QString serial = QString::fromLatin1(lowByteFirst(serialWords, 7));
    if (lcModbusMeter().isInfoEnabled()) {
        qCInfo(lcModbusMeter) << "readStatic"
                              << "Version: " << versionAndRevision[0] << " Rev "
                              << versionAndRevision[1] << " ID " << code << " Year " << 0
                              << " Serial: " << serial;
    }
    meter()->updateStatic(ModbusMeter::codeToString(code), code, serial,
                          phaseSequenceOfZeroOrOther(phases));
    return true;
}
