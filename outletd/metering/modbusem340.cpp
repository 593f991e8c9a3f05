#include "modbusem340.h"

#include "meterdecoding.h"
#include "modbusmeter.h"
#include "outletlogging.h"

#include <QDebug>

#include <cerrno>
#include <chrono>
#include <thread>

using namespace MeterDecoding;

namespace {
constexpr auto PreparePause = std::chrono::milliseconds(3000);
constexpr int IllegalDataAddress = MODBUS_ENOBASE + MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
} // namespace

bool ModbusEM340::readStatic(modbus_t* context)
{
    selectDevice(context);
    quint16 versionAndRevision[2] = {};
    quint16 code = 0;
    if (!readDirect(context, 0x0302, 2, versionAndRevision, true) ||
        !readDirect(context, 0x000B, 1, &code, true))
        return false;
    quint16 year = 0;
    if (!readDirect(context, 0x5010, 1, &year)) {
        if (errno != IllegalDataAddress) {
            reportFailure();
            return false;
        }
        qCInfo(lcModbusMeter) << "readStatic"
                              << "Unable to get production year.";
        year = 0;
    }
    if (!m_prepared) {
        if (!tryWriteHoldingRegister(context, 0x1104, 0))
            return false;
        std::this_thread::sleep_for(PreparePause);
        m_prepared = true;
    }
    quint16 phases = 0;
    if (!readDirect(context, 0x0032, 1, &phases))
        return false;
    quint16 serialWords[7] = {};
    if (!readDirect(context, 0x5000, 7, serialWords, true))
        return false;
    // The low byte of each register only.
    QByteArray bytes;
    for (const quint16 word : serialWords)
        bytes.append(char(word & 0xff));
    const QString serial = QString::fromLatin1(bytes);
    if (lcModbusMeter().isInfoEnabled()) {
        qCInfo(lcModbusMeter) << "readStatic"
                              << "Version:" << versionAndRevision[0]
                              << " Rev:" << versionAndRevision[1] << " ID:" << code
                              << " Year:" << year << " Serial:" << serial;
    }
    meter()->updateStatic(ModbusMeter::codeToString(code), code, serial,
                          phaseSequenceOfZeroOrOther(phases));
    return true;
}

bool ModbusEM340::readRegisters(modbus_t* context)
{
    selectDevice(context);
    quint16 first[18] = {};
    quint16 second[40] = {};
    if (!readDirect(context, 0x0000, 18, first) || !readDirect(context, 0x0028, 40, second))
        return false;
    const auto at = [&second](int address) {
        return second + (address - 0x0028);
    };
    meter()->updateReadings(signed32(first + 0x0C) / 1000.0f, signed32(first + 0x0E) / 1000.0f,
                            signed32(first + 0x10) / 1000.0f, signed32(first) / 10.0f,
                            signed32(first + 2) / 10.0f, signed32(first + 4) / 10.0f,
                            signed16(*at(0x002E)) / 1000.0f, signed16(*at(0x002F)) / 1000.0f,
                            signed16(*at(0x0030)) / 1000.0f, signed16(*at(0x0033)) / 10.0f,
                            signed32(at(0x0028)) / 10.0f, double(signed32(at(0x0034)) / 10.0f),
                            double(signed32(at(0x004E)) / 10.0f), 0.0);
    return true;
}
