#include "modbusem540.h"

#include "meterdecoding.h"
#include "meterregistermaps.h"
#include "modbusmeter.h"
#include "outletlogging.h"

#include <QDebug>

using namespace MeterDecoding;

bool ModbusEM540::readStatic(modbus_t* context)
{
    const MeterRegisterMap& map = em540RegisterMap;
    try {
        selectDevice(context);
        std::vector<quint16> version(1);
        std::vector<quint16> code(1);
        std::vector<quint16> phases(1);
        std::vector<quint16> serialWords(8);
        readHoldingRegisters(context, map.at(19), version);
        readHoldingRegisters(context, map.at(0), code);
        writeHoldingRegister(context, map.at(16), 0);
        readHoldingRegisters(context, map.at(14), phases);
        int phaseSequence = 0;
        switch (signed16(phases[0])) {
        case 1:
            phaseSequence = 1;
            break;
        case -1:
            phaseSequence = 2;
            break;
        default:
            throw ModbusException("Unknown phase sequence value");
        }
        readHoldingRegisters(context, map.at(21), serialWords);
        // Seven registers, low byte first, up to the first zero byte.
        QByteArray bytes = lowByteFirst(serialWords.data(), 7);
        if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
            bytes.truncate(zero);
        const QString serial = QString::fromUtf8(bytes.left(13));
        if (lcModbusMeter().isInfoEnabled()) {
            qCInfo(lcModbusMeter) << "readStatic"
                                  << "Version: " << version[0] << " Rev " << 0 << " ID " << code[0]
                                  << " Serial: " << serial;
        }
        meter()->updateStatic(ModbusMeter::codeToString(code[0]), code[0], serial, phaseSequence);
        return true;
    } catch (const ModbusException& exception) {
        meter()->invalidateReadings(QString::fromUtf8(exception.what()));
        return false;
    }
}

bool ModbusEM540::readRegisters(modbus_t* context)
{
    const MeterRegisterMap& map = em540RegisterMap;
    RegisterBlock block;
    try {
        selectDevice(context);
        readRegisterBlock(context, 0x0000, 80, block);
    } catch (const ModbusException& exception) {
        meter()->invalidateReadings(QString::fromUtf8(exception.what()));
        return false;
    }
    const auto value = [&](int key, float scale) {
        return float(signedValue(block, map.at(key))) / scale;
    };
    meter()->updateReadings(value(4, 1000.0f), value(5, 1000.0f), value(6, 1000.0f),
                            value(1, 10.0f), value(2, 10.0f), value(3, 10.0f), value(11, 1000.0f),
                            value(12, 1000.0f), value(13, 1000.0f), value(15, 10.0f),
                            value(10, 10.0f), double(value(17, 10.0f)), double(value(18, 10.0f)),
                            0.0);
    return true;
}
