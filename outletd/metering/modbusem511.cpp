#include "modbusem511.h"

#include "meterdecoding.h"
#include "meterregistermaps.h"
#include "modbusmeter.h"
#include "outletlogging.h"

#include <QDebug>

#include <cmath>

using namespace MeterDecoding;

bool ModbusEM511::readStatic(modbus_t* context)
{
    const MeterRegisterMap& map = em511RegisterMap;
    try {
        selectDevice(context);
        std::vector<quint16> versionAndRevision(2);
        std::vector<quint16> code(1);
        std::vector<quint16> serialWords(8);
        readHoldingRegisters(context, map.at(8), versionAndRevision);
        readHoldingRegisters(context, map.at(0), code);
        readHoldingRegisters(context, map.at(10), serialWords);
        // Seven registers, high byte first, printable characters only.
        QByteArray bytes;
        for (const char byte : highByteFirst(serialWords.data(), 7)) {
            if (byte >= 0x20 && byte < 0x7f)
                bytes.append(byte);
        }
        const QString serial = QString::fromUtf8(bytes);
        if (lcModbusMeter().isInfoEnabled()) {
            qCInfo(lcModbusMeter) << "readStatic"
                                  << "Version: " << versionAndRevision[0] << " Rev "
                                  << versionAndRevision[1] << " ID " << code[0]
                                  << " Serial: " << serial;
        }
        meter()->updateStatic(ModbusMeter::codeToString(code[0]), code[0], serial, 0);
        return true;
    } catch (const ModbusException& exception) {
        meter()->invalidateReadings(QString::fromUtf8(exception.what()));
        return false;
    }
}

bool ModbusEM511::readRegisters(modbus_t* context)
{
    const MeterRegisterMap& map = em511RegisterMap;
    RegisterBlock block;
    RegisterBlock energies;
    try {
        selectDevice(context);
        readRegisterBlock(context, 0x0000, 40, block);
        // Imported and exported energy lie beyond the block; a failure here fails the reading.
        const quint16 first = map.at(6).address;
        readRegisterBlock(context, first, map.at(7).address + map.at(7).count - first, energies);
    } catch (const ModbusException& exception) {
        meter()->invalidateReadings(QString::fromUtf8(exception.what()));
        return false;
    }
    const auto value = [&](const RegisterBlock& from, int key, float scale) {
        return float(signedValue(from, map.at(key))) / scale;
    };
    const float nan = std::nanf("");
    meter()->updateReadings(value(block, 2, 1000.0f), nan, nan, value(block, 1, 10.0f), nan, nan,
                            value(block, 4, 1000.0f), nan, nan, value(block, 5, 10.0f),
                            value(block, 3, 10.0f), double(value(energies, 6, 10.0f)),
                            double(value(energies, 7, 10.0f)), 0.0);
    return true;
}
