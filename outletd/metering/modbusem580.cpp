#include "modbusem580.h"

#include "configurationmanager.h"
#include "meterdecoding.h"
#include "meterregistermaps.h"
#include "modbusmeter.h"
#include "outletlogging.h"
#include "systemmanager.h"

#include <QDateTime>
#include <QDebug>

#include <cerrno>

using namespace MeterDecoding;

namespace {
enum Key {
    MeasurementBlock = 0,
    IdentificationCode = 1,
    MeasureModuleFirmware = 2,
    CommunicationModuleFirmware = 3,
    SerialNumber = 4,
    SessionEnergy = 13,
    DateTime = 30,
    InternalTemperature = 35,
    VoltageL1 = 36,
    CurrentL1 = 42,
    Power = 45,
    PowerFactorL1 = 46,
    PhaseSequence = 50,
    Frequency = 51,
    EnergyImported = 52,
    EnergyExported = 53,
    Backlight = 54,
};
constexpr qint64 TimeSyncPeriodS = 3600;
constexpr qint64 TemperatureLogPeriodS = 29;
constexpr float TemperatureStep = 5.0f;
constexpr int ClockRegisters = 5;

std::function<qint64()>& wallClock()
{
    static std::function<qint64()> now = [] {
        return QDateTime::currentSecsSinceEpoch();
    };
    return now;
}

int utcOffsetMinutes()
{
    const SystemManager* system = SystemManager::global();
    return system ? system->configurationManager()->valueInt(Setting::UtcOffset) : 0;
}
} // namespace

void ModbusEM580::setClock(std::function<qint64()> secondsSinceEpoch)
{
    wallClock() = std::move(secondsSinceEpoch);
}

void ModbusEM580::firmwareTexts(quint16 word, QString* version, QString* revision)
{
    const int major = word >> 12;
    const int minor = (word >> 8) & 0xf;
    const int patch = word & 0xff;
    const auto number = [](int value) {
        return value == 0 ? QString() : QString::number(value);
    };
    *version = number(major) + QLatin1Char('.') + number(minor);
    *revision = number(patch);
}

bool ModbusEM580::_readFirmwareVersion(modbus_t* context, int key, QString* version,
                                       QString* revision)
{
    quint16 word = 0;
    if (!readDirect(context, em580RegisterMap.at(key).address, 1, &word))
        return false;
    firmwareTexts(word, version, revision);
    return true;
}

qint64 ModbusEM580::_readInt64(modbus_t* context, int key)
{
    std::vector<quint16> words(4);
    readHoldingRegisters(context, em580RegisterMap.at(key), words);
    quint64 value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 16 | words[size_t(i)];
    return qint64(value);
}

bool ModbusEM580::readStatic(modbus_t* context)
{
    const MeterRegisterMap& map = em580RegisterMap;
    selectDevice(context);
    QString measureVersion, measureRevision, communicationVersion, communicationRevision;
    if (!_readFirmwareVersion(context, MeasureModuleFirmware, &measureVersion, &measureRevision)) {
        qCCritical(lcModbusMeter) << "readStatic"
                                  << "failed to read measure module firmware version";
        return false;
    }
    if (!_readFirmwareVersion(context, CommunicationModuleFirmware, &communicationVersion,
                              &communicationRevision)) {
        qCCritical(lcModbusMeter) << "readStatic"
                                  << "failed to read communication module firmware version";
        return false;
    }
    try {
        std::vector<quint16> code(1);
        std::vector<quint16> phases(1);
        std::vector<quint16> serialWords(map.at(SerialNumber).count);
        readHoldingRegisters(context, map.at(IdentificationCode), code);
        readHoldingRegisters(context, map.at(PhaseSequence), phases);
        int phaseSequence = 0;
        if (phases[0] == 1)
            phaseSequence = 1;
        else if (phases[0] == 0xffff)
            phaseSequence = 2;
        else
            throw ModbusException("Unknown phase sequence value");
        readHoldingRegisters(context, map.at(SerialNumber), serialWords);
        const QString serial = QString::fromLatin1(
            withoutZeros(highByteFirst(serialWords.data(), int(serialWords.size()))));
        qCInfo(lcModbusMeter) << "readStatic"
                              << "Version measure" << measureVersion << "Rev measurement"
                              << measureRevision << "- Version communication"
                              << communicationVersion << "Rev communication"
                              << communicationRevision << " ID " << code[0]
                              << " Serial: " << serial;
        meter()->updateStatic(ModbusMeter::codeToString(code[0]), code[0], serial, phaseSequence);
        meter()->setVersions({{0, measureVersion}, {1, communicationVersion}});
        meter()->setRevisions({{0, measureRevision}, {1, communicationRevision}});
        return true;
    } catch (const ModbusException& exception) {
        meter()->invalidateReadings(QString::fromUtf8(exception.what()));
        Q_EMIT meter()->raiseFault(Alarms::AlarmType::EichrechtError);
        return false;
    }
}

bool ModbusEM580::readRegisters(modbus_t* context)
{
    const qint64 now = wallClock()();
    if (now - m_lastTemperatureLog > TemperatureLogPeriodS || m_lastTemperatureLog > now)
        _logInternalTemperature(context);
    selectDevice(context);
    if (m_lastTimeSync == 0 || now - m_lastTimeSync >= TimeSyncPeriodS || m_lastTimeSync > now) {
        qCInfo(lcModbusMeter) << "readRegisters"
                              << "Performing hourly time synchronization";
        if (!_synchronizeTime(context)) {
            qCWarning(lcModbusMeter) << "readRegisters"
                                     << "Failed to execute hourly time sync!";
            return false;
        }
    }
    const MeterRegisterMap& map = em580RegisterMap;
    try {
        RegisterBlock block;
        readRegisterBlock(context, map.at(MeasurementBlock).address, map.at(MeasurementBlock).count,
                          block);
        // Two-register values signed, so that exported power reads negative.
        const auto value = [&](int key, float scale) {
            return float(signedValue(block, map.at(key))) / scale;
        };
        const double energy = double(_readInt64(context, EnergyImported)) / 1000.0;
        const double exported = double(_readInt64(context, EnergyExported)) / 1000.0;
        const double session = double(_readInt64(context, SessionEnergy)) / 1000.0;
        meter()->updateReadings(value(CurrentL1, 1000.0f), value(CurrentL1 + 1, 1000.0f),
                                value(CurrentL1 + 2, 1000.0f), value(VoltageL1, 10.0f),
                                value(VoltageL1 + 1, 10.0f), value(VoltageL1 + 2, 10.0f),
                                value(PowerFactorL1, 1000.0f), value(PowerFactorL1 + 1, 1000.0f),
                                value(PowerFactorL1 + 2, 1000.0f), value(Frequency, 10.0f),
                                value(Power, 10.0f), energy, exported, session);
        return true;
    } catch (const ModbusException& exception) {
        qCWarning(lcModbusMeter) << "readRegisters"
                                 << "Polling of measurement registers failed:" << exception.what();
        meter()->invalidateReadings(QString::fromUtf8(exception.what()));
        return false;
    }
}

bool ModbusEM580::_synchronizeTime(modbus_t* context)
{
    selectDevice(context);
    const qint64 seconds = wallClock()();
    const int offset = utcOffsetMinutes();
    qCInfo(lcModbusMeter) << "_synchronizeTime"
                          << "Synchronizing time with meter. Current UTC time:"
                          << QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
                                 .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                          << ", timestamp:" << seconds << ", offset:" << offset << " min";
    uint16_t registers[ClockRegisters] = {quint16(qint16(offset))};
    for (int i = 0; i < 4; ++i)
        registers[1 + i] = quint16(quint64(seconds) >> (16 * i));
    if (modbus_write_registers(context, em580RegisterMap.at(DateTime).address, ClockRegisters,
                               registers) != ClockRegisters) {
        qCCritical(lcModbusMeter) << "_synchronizeTime"
                                  << "Error writing time registers to meter:"
                                  << modbus_strerror(errno);
        return false;
    }
    m_lastTimeSync = seconds;
    return true;
}

void ModbusEM580::_logInternalTemperature(modbus_t* context)
{
    selectDevice(context);
    quint16 word = 0;
    if (!readDirect(context, em580RegisterMap.at(InternalTemperature).address, 1, &word))
        return;
    const float temperature = float(qint16(word)) / 10.0f;
    if (std::isnan(m_lastTemperature) ||
        std::abs(temperature - m_lastTemperature) >= TemperatureStep) {
        qCInfo(lcModbusMeter) << "_logInternalTemperature"
                              << "EM580 internal temperature:" << temperature << "°C";
        m_lastTemperature = temperature;
        m_lastTemperatureLog = wallClock()();
    }
}

bool ModbusEM580::updateBacklight(modbus_t* context, bool on)
{
    selectDevice(context);
    return tryWriteHoldingRegister(context, em580RegisterMap.at(Backlight), on ? 0 : 1);
}
