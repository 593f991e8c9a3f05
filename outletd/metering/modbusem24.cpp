#include "modbusem24.h"

#include "meterdecoding.h"
#include "modbusmeter.h"
#include "outletlogging.h"

#include <QDebug>

using namespace MeterDecoding;

bool ModbusEM24::readStatic(modbus_t* context)
{
    quint16 measureVersion = 0;
    quint16 communicationVersion = 0;
    quint16 code = 0;
    quint16 serialWords[7] = {};
    if (!readDirect(context, 0x0302, 1, &measureVersion, true) ||
        !readDirect(context, 0x0304, 1, &communicationVersion, true) ||
        !readDirect(context, 0x000B, 1, &code, true) ||
        !readDirect(context, 0x5000, 7, serialWords, true))
        return false;
    const QString serial = QString::fromUtf8(withoutZeros(highByteFirst(serialWords, 7)));
    if (lcModbusReader().isInfoEnabled()) {
        qCInfo(lcModbusReader) << "readStatic"
                               << "id:" << code
                               << "comm ver:" << formatModuleVersion(communicationVersion)
                               << "measure ver:" << formatModuleVersion(measureVersion)
                               << "serial:" << serial;
    }
    meter()->setVersions(
        {{0, formatModuleVersion(measureVersion)}, {1, formatModuleVersion(communicationVersion)}});
    meter()->updateStatic(em24CodeToString(code), code, serial, 0);
    return true;
}
