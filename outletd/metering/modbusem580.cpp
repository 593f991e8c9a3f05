/*
 * Drives an EM580 meter over Modbus: it reads identity and public key, polls the measurements,
 * keeps the meter's clock set and runs signed OCMF sessions. A session writes its identification
 * and texts, sends 'B', later 'E', then fetches the signed record, which stays on the meter until
 * it is acknowledged. Session waits are cut into steps handed to continueWith, so the line is free
 * between polls. After a good poll with no command in progress, the meter's charging and OCMF
 * states are compared with m_sessionState, which picks up late records and ends foreign sessions.
 * m_beginSent marks a session begun here, m_recordHandedOn a record already delivered.
 */
#include "modbusem580.h"

#include "configurationmanager.h"
#include "meterdecoding.h"
#include "meterregistermaps.h"
#include "modbusmeter.h"
#include "outletlogging.h"
#include "sessionparameters.h"
#include "systemmanager.h"

#include <QDateTime>
#include <QDebug>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

using namespace MeterDecoding;

namespace {
// Keys into em580RegisterMap, not register addresses. Some keys are reached by arithmetic, such as
// CurrentL1 + 1 and CurrentL1 + 2 for 43 and 44, so the values must keep matching the map and the
// unnamed numbers in between are not free for other use.
enum Key {
    MeasurementBlock = 0,
    IdentificationCode = 1,
    MeasureModuleFirmware = 2,
    CommunicationModuleFirmware = 3,
    SerialNumber = 4,
    OcmfTariffText = 5,
    TariffTextUpdate = 6,
    CustomLongString = 7,
    CustomLongStringUpdate = 8,
    CustomString1 = 9,
    CustomString2 = 10,
    CustomString3 = 11,
    ChargingStatus = 12,
    SessionEnergy = 13,
    IdentificationStatus = 14,
    IdentificationLevel = 15,
    IdentificationFlag1 = 16,
    IdentificationFlag2 = 17,
    IdentificationFlag3 = 18,
    IdentificationFlag4 = 19,
    IdentificationType = 20,
    OcmfIdentificationData = 21,
    ChargerIdType = 22,
    ChargerId = 23,
    ChargingDirection = 24,
    OcmfCommand = 25,
    OcmfStateRegister = 26,
    OcmfDataLength = 27,
    OcmfData = 28,
    DateTime = 30,
    PublicKeyType = 31,
    PublicKeyType0 = 32,
    PublicKeyType1 = 33,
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
// Compared with the last logged value, not the last one read: after 25.3 was logged, 29.9 stays
// silent and 30.4 is logged.
constexpr float TemperatureStep = 5.0f;
// One word for the UTC offset and four for the 64-bit time in seconds, sent as one block by
// _synchronizeTime.
constexpr int ClockRegisters = 5;
// Counted in registers of two bytes, so the longest record accepted is 4064 bytes.
constexpr int MaxOcmfRegisters = 2032;
// The most holding registers one Modbus read request may ask for; a longer record has to be
// fetched in pieces.
constexpr int OcmfChunkRegisters = 125;
// Of each request of the session's; one late or lost answer must not end a start.
constexpr int SessionAttempts = 3;

std::mutex& timingMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Shared by all instances. Take timingMutex() before touching the reference; setSessionTiming and
// sessionTiming do so and are the way to reach it.
ModbusEM580::SessionTiming& currentTiming()
{
    static ModbusEM580::SessionTiming timing;
    return timing;
}

QString hex(int address)
{
    return QString::number(address, 16);
}

// The one source of time for the sync period, the temperature log and the time written to the
// meter. setClock replaces the function, and the change holds for every instance.
std::function<qint64()>& wallClock()
{
    static std::function<qint64()> now = [] {
        return QDateTime::currentSecsSinceEpoch();
    };
    return now;
}

// The exchange, sent again while its answer is lost or garbled; an exception answer is the
// meter's refusal and final. An answer still on its way would pass for the next request's, so
// the line gets an answer time-out to go quiet and is flushed first.
template <typename Exchange> bool retried(modbus_t* context, Exchange exchange)
{
    for (int attempt = 1;; ++attempt) {
        if (exchange())
            return true;
        // Saved at once, as the logging and the flush below may change errno. On the path that
        // gives up nothing runs after the exchange, so callers can still turn errno into a
        // message.
        const int error = errno;
        if (attempt == SessionAttempts || (error >= EMBXILFUN && error <= EMBXGTAR))
            return false;
        qCWarning(lcModbusMeter) << "retried"
                                 << "No valid answer, sending the request again:"
                                 << modbus_strerror(error);
        // The wait is taken from the context's own response time-out: 0 s and 500000 µs give half
        // a second. With three attempts it is slept at most twice, and the calling thread is held
        // meanwhile.
        uint32_t seconds = 0;
        uint32_t microseconds = 0;
        modbus_get_response_timeout(context, &seconds, &microseconds);
        std::this_thread::sleep_for(std::chrono::seconds(seconds) +
                                    std::chrono::microseconds(microseconds));
        modbus_flush(context);
        // Puts back the error of the failed attempt, so that a following exchange which fails
        // without setting errno is not judged by a leftover from the flush.
        errno = error;
    }
}

// Falls back to 0 minutes, that is plain UTC, when there is no global SystemManager.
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

// Splits one word into four bits major, four bits minor and eight bits patch: 0x1203 gives version
// "1.2" and revision "3". A part that is zero becomes empty text, not "0".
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

// The key selects which module's firmware word is read. On failure it returns false and leaves
// both texts untouched.
bool ModbusEM580::_readFirmwareVersion(modbus_t* context, int key, QString* version,
                                       QString* revision)
{
    quint16 word = 0;
    if (!readDirect(context, em580RegisterMap.at(key).address, 1, &word))
        return false;
    firmwareTexts(word, version, revision);
    return true;
}

// The meter sends the least significant word first, so the loop starts at the last word and shifts
// it up: words 0x0001, 0x0002, 0, 0 give 0x00020001, which is 131073. The final cast lets a value
// with its top bit set come out negative. A failed read leaves by ModbusException.
qint64 ModbusEM580::_readInt64(modbus_t* context, int key)
{
    std::vector<quint16> words(4);
    readHoldingRegisters(context, em580RegisterMap.at(key), words);
    quint64 value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 16 | words[size_t(i)];
    return qint64(value);
}

// Reads what does not change while the meter runs, then settles whatever session state it was left
// in. A failed firmware read only returns false; a failure in the later block also marks the
// readings invalid and raises the Eichrecht fault. Recovery comes after the key and versions, so
// these are set on the meter object before a leftover record is handed on.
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
        // The register holds 1 or 0xffff, which is -1 as a signed word; they are passed on as 1
        // and 2. Any other value, 0 included, throws and makes the whole static read fail.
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
        _readPublicKey(context);
        meter()->setVersions({{0, measureVersion}, {1, communicationVersion}});
        meter()->setRevisions({{0, measureRevision}, {1, communicationRevision}});
        _recoverSession(context);
    } catch (const ModbusException& exception) {
        meter()->invalidateReadings(QString::fromUtf8(exception.what()));
        Q_EMIT meter()->raiseFault(Alarms::AlarmType::EichrechtError);
        return false;
    }
    _reconcileSessionState(context);
    return true;
}

// One poll: temperature log, clock, measurements, then the session state. The values are published
// together after the last read succeeded, so a failure half-way gives no mix of old and new
// readings; it marks them invalid and skips the session check as well.
bool ModbusEM580::readRegisters(modbus_t* context)
{
    const qint64 now = wallClock()();
    // A stored time later than now means the system clock was set back. Without the second test
    // the log would stay silent until the clock had caught up.
    if (now - m_lastTemperatureLog > TemperatureLogPeriodS || m_lastTemperatureLog > now)
        _logInternalTemperature(context);
    selectDevice(context);
    // Due on the first poll, after an hour, or when the system clock was set back. A sync done by
    // startChargingSession counts too, as it sets the same m_lastTimeSync.
    if (m_lastTimeSync == 0 || now - m_lastTimeSync >= TimeSyncPeriodS || m_lastTimeSync > now) {
        qCInfo(lcModbusMeter) << "readRegisters"
                              << "Performing hourly time synchronization";
        // m_lastTimeSync moves only after a good write, so the next poll tries again. Until a sync
        // succeeds no measurements are read.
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
            // The register holds an integer in a finer unit: a raw voltage of 2301 with scale 10
            // becomes 230.1, a raw current of 16000 with scale 1000 becomes 16.0.
            return float(signedValue(block, map.at(key))) / scale;
        };
        // The three energies are 64-bit counters read by requests of their own, outside the block.
        // They are kept as double, because a float has about seven digits and would lose small
        // steps of a large counter.
        const double energy = double(_readInt64(context, EnergyImported)) / 1000.0;
        const double exported = double(_readInt64(context, EnergyExported)) / 1000.0;
        const double session = double(_readInt64(context, SessionEnergy)) / 1000.0;
        meter()->updateReadings(value(CurrentL1, 1000.0f), value(CurrentL1 + 1, 1000.0f),
                                value(CurrentL1 + 2, 1000.0f), value(VoltageL1, 10.0f),
                                value(VoltageL1 + 1, 10.0f), value(VoltageL1 + 2, 10.0f),
                                value(PowerFactorL1, 1000.0f), value(PowerFactorL1 + 1, 1000.0f),
                                value(PowerFactorL1 + 2, 1000.0f), value(Frequency, 10.0f),
                                value(Power, 10.0f), energy, exported, session);
    } catch (const ModbusException& exception) {
        qCWarning(lcModbusMeter) << "readRegisters"
                                 << "Polling of measurement registers failed:" << exception.what();
        meter()->invalidateReadings(QString::fromUtf8(exception.what()));
        return false;
    }
    // A session command in its waits owns the session state until it is done.
    if (!commandInProgress())
        _reconcileSessionState(context);
    return true;
}

// Writes the UTC offset and the time to the meter. Called by the poll and, before each begin, by
// startChargingSession. On failure m_lastTimeSync stays as it was.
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
    // The offset comes first, as a signed word: 60 minutes is 0x003c, -60 is 0xffc4. The seconds
    // follow with the least significant word first: 1700000000 is 0x6553f100 and goes out as
    // 0xf100, 0x6553, 0, 0.
    uint16_t registers[ClockRegisters] = {quint16(qint16(offset))};
    for (int i = 0; i < 4; ++i)
        registers[1 + i] = quint16(quint64(seconds) >> (16 * i));
    // All five registers go in one request, so the meter does not get a new offset with an old
    // time. The call returns the number of registers written, and anything but five counts as
    // failed.
    const bool written = retried(context, [&] {
        return modbus_write_registers(context, em580RegisterMap.at(DateTime).address,
                                      ClockRegisters, registers) == ClockRegisters;
    });
    if (!written) {
        qCCritical(lcModbusMeter) << "_synchronizeTime"
                                  << "Error writing time registers to meter:"
                                  << modbus_strerror(errno);
        return false;
    }
    m_lastTimeSync = seconds;
    return true;
}

// For diagnosis only: a failed read is dropped without a message and does not fail the poll.
void ModbusEM580::_logInternalTemperature(modbus_t* context)
{
    selectDevice(context);
    quint16 word = 0;
    if (!readDirect(context, em580RegisterMap.at(InternalTemperature).address, 1, &word))
        return;
    // The word is signed and in tenths: 253 is 25.3, and 0xffce is -50 and so -5.0. Without the
    // cast to qint16 the second would read as 6548.6.
    const float temperature = float(qint16(word)) / 10.0f;
    // NaN stands for nothing logged so far. It needs its own test, since any comparison with NaN
    // is false and the step test alone would never let a first value through.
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
    // The register works the other way round: 0 switches the backlight on, 1 switches it off.
    return tryWriteHoldingRegister(context, em580RegisterMap.at(Backlight), on ? 0 : 1);
}

// Signed-metering session

struct ModbusEM580::Wait {
    // Started just before the first step and never restarted, so timeoutMs covers the whole wait
    // and not a single poll.
    QElapsedTimer clock;
    int timeoutMs = 0;
    int pollMs = 0;
    // True once the device is where it should be.
    std::function<bool(modbus_t*, qint64 elapsed)> reached;
    // Only reports the time-out; what follows from it is decided in then, which is called next
    // with false.
    std::function<void()> timedOut;
    // Runs once, with true when the target was reached and false on time-out. Its result becomes
    // the result of that last step.
    Then then;
};

void ModbusEM580::setSessionTiming(const SessionTiming& timing)
{
    std::lock_guard lock(timingMutex());
    currentTiming() = timing;
}

// Returns a copy taken under the lock. A command that holds on to its copy keeps the same times to
// its end, even if setSessionTiming is called meanwhile.
ModbusEM580::SessionTiming ModbusEM580::sessionTiming()
{
    std::lock_guard lock(timingMutex());
    return currentTiming();
}

// The timer measures how long the present state has lasted, and _reconcileSessionState compares it
// with its limits. Setting the same state again must therefore not restart it, or a limit would
// never be reached. Only a real change is passed on to the meter object.
void ModbusEM580::_setSessionState(State state)
{
    if (!m_stateTimer.isValid())
        m_stateTimer.start();
    if (state == m_sessionState)
        return;
    meter()->updateMeterState(state);
    m_sessionState = state;
    m_stateTimer.start();
}

// A single attempt that throws on failure. Callers that poll catch this and simply ask again at
// their next step.
quint16 ModbusEM580::_readRegister(modbus_t* context, int key)
{
    std::vector<quint16> word(1);
    readHoldingRegisters(context, em580RegisterMap.at(key), word);
    return word[0];
}

// Used before a begin, hence with retries: one lost answer must not end the start. Only status 1
// counts as charging; an unanswered request throws, so that it is not taken for "not charging".
bool ModbusEM580::_isChargingActive(modbus_t* context)
{
    quint16 status = 0;
    if (!retried(context, [&] {
            return readDirect(context, em580RegisterMap.at(ChargingStatus).address, 1, &status);
        }))
        throw ModbusException(modbus_strerror(errno));
    return status == 1;
}

bool ModbusEM580::_write(modbus_t* context, int address, quint16 value)
{
    return retried(context, [&] { return tryWriteHoldingRegister(context, address, value); });
}

// For writes without which a start must not go on. errno still holds the error of the last
// attempt, because retried does nothing after it.
void ModbusEM580::_writeOrThrow(modbus_t* context, int key, quint16 value)
{
    if (!_write(context, em580RegisterMap.at(key).address, value))
        throw ModbusException(modbus_strerror(errno));
}

int ModbusEM580::_readOcmfState(modbus_t* context)
{
    const quint16 state = _readRegister(context, OcmfStateRegister);
    // SaveFileCorrupted is taken as the highest known state. Anything above it is thrown here, so
    // the default branches of the switches in _recoverSession and forceReady stand for a corrupted
    // file alone.
    if (state > SaveFileCorrupted)
        throw ModbusException("Reading OCMF state returned with unexpected value or unknown state");
    return state;
}

// Writing 0 acknowledges the record on the meter. This is the one place where m_recordHandedOn is
// lowered, and only after the write went through, so a failed acknowledgement does not cause the
// same record to be delivered again.
void ModbusEM580::_clearOcmfState(modbus_t* context)
{
    writeHoldingRegister(context, em580RegisterMap.at(OcmfStateRegister), 0);
    m_recordHandedOn = false;
}

// The command is the character's ASCII code in the low byte of the register: 'B' is 0x0042 and 'E'
// is 0x0045.
bool ModbusEM580::_sendOcmfCommand(modbus_t* context, char command)
{
    return _write(context, em580RegisterMap.at(OcmfCommand).address, quint16(command));
}

// One step of a wait: it ends the wait or arranges the next step. True while the wait goes on
// means only that the step is done; the outcome is known when then runs. The shared Wait lives as
// long as a step still refers to it.
bool ModbusEM580::_waitUntil(modbus_t* context, std::shared_ptr<Wait> wait)
{
    // Checked before the device is asked, so a state reached after the last poll but seen only
    // past the limit counts as a time-out. A time-out of 0 gives up without one request.
    if (wait->clock.elapsed() >= wait->timeoutMs) {
        wait->timedOut();
        return wait->then(context, false);
    }
    // Other units had the line since the last step.
    selectDevice(context);
    if (wait->reached(context, wait->clock.elapsed()))
        return wait->then(context, true);
    continueWith([this, wait](modbus_t* next) { return _waitUntil(next, wait); }, wait->pollMs);
    return true;
}

// Polls the charging status until it is one of the accepted values. A failed read counts as "not
// there yet", so a disturbed line can delay the wait but only the time-out ends it.
bool ModbusEM580::_waitForChargingStatus(modbus_t* context, QList<int> accepted, int timeoutMs,
                                         int pollMs, Then then)
{
    auto wait = std::make_shared<Wait>();
    wait->timeoutMs = timeoutMs;
    wait->pollMs = pollMs;
    wait->reached = [this, accepted](modbus_t* ctx, qint64 elapsed) {
        int status = 0;
        try {
            status = _readRegister(ctx, ChargingStatus);
        } catch (const ModbusException& exception) {
            qCWarning(lcModbusMeter)
                << "_waitForChargingStatus"
                << "Error checking charging status:" << exception.what() << ". Retrying...";
            return false;
        }
        if (accepted.contains(status)) {
            qCDebug(lcModbusMeter)
                << "_waitForChargingStatus"
                << "Charging status reached target:" << status << " after" << elapsed << "ms";
            return true;
        }
        qCDebug(lcModbusMeter) << "_waitForChargingStatus"
                               << "Charging status:" << status
                               << ", waiting for target status (elapsed:" << elapsed << "ms)";
        return false;
    };
    wait->timedOut = [timeoutMs] {
        qCWarning(lcModbusMeter) << "_waitForChargingStatus"
                                 << "Timeout waiting for charging status after" << timeoutMs
                                 << "ms";
    };
    // The continuation is moved in, so it must not be used here afterwards. The clock starts last,
    // right before the first poll, which is made at once without waiting for pollMs.
    wait->then = std::move(then);
    wait->clock.start();
    return _waitUntil(context, wait);
}

// Waits for the signed record after the end of charging. Only Ready ends the wait early; NotReady,
// Running, a corrupted file and failed reads all lead to another poll until the time-out.
bool ModbusEM580::_waitForOcmfDataAvailable(modbus_t* context, int timeoutMs, int pollMs, Then then)
{
    auto wait = std::make_shared<Wait>();
    wait->timeoutMs = timeoutMs;
    wait->pollMs = pollMs;
    wait->reached = [this](modbus_t* ctx, qint64 elapsed) {
        try {
            switch (_readOcmfState(ctx)) {
            case Ready:
                qCDebug(lcModbusMeter) << "_waitForOcmfDataAvailable"
                                       << "OCMF data is available after" << elapsed << "ms";
                return true;
            case SaveFileCorrupted:
                // The meter learns of it; the driver's own state stays until the wait ends.
                meter()->updateMeterState(State::Error);
                qCCritical(lcModbusMeter) << "_waitForOcmfDataAvailable"
                                          << "Error: OcmfState: Save file corrupted";
                return false;
            default:
                qCDebug(lcModbusMeter)
                    << "_waitForOcmfDataAvailable"
                    << ", waiting for state 2 (Ready) (elapsed: " << elapsed << "ms)";
                return false;
            }
        } catch (const ModbusException& exception) {
            qCWarning(lcModbusMeter)
                << "_waitForOcmfDataAvailable"
                << "Error checking OCMF state:" << exception.what() << ". Retrying...";
            return false;
        }
    };
    wait->timedOut = [timeoutMs] {
        qCWarning(lcModbusMeter) << "_waitForOcmfDataAvailable"
                                 << "OCMF data not available after timeout of" << timeoutMs << "ms";
    };
    wait->then = std::move(then);
    wait->clock.start();
    return _waitUntil(context, wait);
}

// Fetches the whole record as text. An empty result means an unusable length, already reported as
// a fault, or a record without content; a failed read throws instead. Callers have to handle both.
// It neither clears the record nor marks it as handed on.
QString ModbusEM580::_readOcmfData(modbus_t* context)
{
    const int length = _readRegister(context, OcmfDataLength);
    if (length == 0 || length > MaxOcmfRegisters) {
        qCCritical(lcModbusMeter) << "_readOcmfData"
                                  << "Invalid OCMF data length:" << length;
        Q_EMIT meter()->raiseFault(Alarms::AlarmType::EichrechtError);
        return {};
    }
    qCDebug(lcModbusMeter) << "_readOcmfData"
                           << "OCMF data length:" << length << " registers";
    const quint16 first = em580RegisterMap.at(OcmfData).address;
    std::vector<quint16> words;
    words.reserve(size_t(length));
    // A length of 300 registers is read as 125, 125 and 50, at offsets 0, 125 and 250. If one
    // piece fails, the exception drops the pieces read so far, so a partial record is not passed
    // on.
    for (int offset = 0; offset < length; offset += OcmfChunkRegisters) {
        const quint16 count = quint16(std::min(OcmfChunkRegisters, length - offset));
        std::vector<quint16> chunk(count);
        readHoldingRegisters(context, {quint16(first + offset), count}, chunk);
        words.insert(words.end(), chunk.begin(), chunk.end());
    }
    QByteArray bytes = highByteFirst(words.data(), int(words.size()));
    // Cut as D-Bus would carry it: a string there ends at its first zero byte.
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    const QString text = QString::fromLatin1(bytes);
    qCDebug(lcModbusMeter) << "_readOcmfData"
                           << "Successfully read OCMF data:" << text;
    return text;
}

// Delivers a record and remembers it. Callers make sure that the text is not empty, since the flag
// stops _handOnWaitingRecord from reading the record again until it is cleared.
void ModbusEM580::_handOn(const QString& text)
{
    m_recordHandedOn = true;
    meter()->updateOcmfData(text);
}

// Safe to call at each poll while a record waits: once it has been delivered nothing is read. An
// empty text leaves the flag down, so the next call tries again.
void ModbusEM580::_handOnWaitingRecord(modbus_t* context)
{
    if (m_recordHandedOn)
        return;
    const QString text = _readOcmfData(context);
    if (!text.isEmpty())
        _handOn(text);
}

// Called by readStatic. An unknown key type raises the fault but does not throw, so the static
// read goes on without a key; a failed register read throws and ends it.
void ModbusEM580::_readPublicKey(modbus_t* context)
{
    const quint16 type = _readRegister(context, PublicKeyType);
    if (type > 1) {
        qCCritical(lcModbusMeter) << "_readPublicKey"
                                  << "no or an invalid signature read" << type;
        Q_EMIT meter()->raiseFault(Alarms::AlarmType::EichrechtError);
        return;
    }
    // The type selects one of two fields, and the length of the key comes from that field's
    // register count in the map.
    const ModbusRegister field = em580RegisterMap.at(type == 0 ? PublicKeyType0 : PublicKeyType1);
    std::vector<quint16> words(field.count);
    readHoldingRegisters(context, field, words);
    QString key;
    key.reserve(int(words.size()) * 4);
    // Each word gives exactly four upper-case hex digits. The padding matters: 0x04ab must become
    // "04AB", as a dropped zero would shift the rest of the key.
    for (const quint16 word : words)
        key += QStringLiteral("%1").arg(word, 4, 16, QLatin1Char('0')).toUpper();
    qCDebug(lcModbusMeter) << "_readPublicKey"
                           << "publicKey" << key;
    meter()->setPublicKey(key);
}

// Brings the driver in line with what the meter was doing before this start. A session still
// running is stopped, not resumed, since this process did not begin it. A record left over is
// handed on and then waits for its acknowledgement.
void ModbusEM580::_recoverSession(modbus_t* context)
{
    switch (_readOcmfState(context)) {
    case NotReady:
        qCDebug(lcModbusMeter) << "readStatic"
                               << "Startup OCMF state is NOT_READY";
        _setSessionState(State::Ready);
        break;
    case Running:
        qCDebug(lcModbusMeter) << "readStatic"
                               << "Startup OCMF state is RUNNING, stopping charge";
        _setSessionState(State::OcmfDataPending);
        stopMeterSessionWrapper();
        break;
    case Ready: {
        qCWarning(lcModbusMeter) << "readStatic"
                                 << "Startup OCMF state is READY; Possibly Power Outage, OCMF file "
                                    "needs to be read!";
        _setSessionState(State::OcmfDataPending);
        const QString text = _readOcmfData(context);
        if (!text.isEmpty())
            _handOn(text);
        break;
    }
    default:
        qCCritical(lcModbusMeter) << "readStatic"
                                  << "Startup OCMF state is SAVE_FILE_CORRUPTED!";
        Q_EMIT meter()->raiseFault(Alarms::AlarmType::EichrechtError);
        _setSessionState(State::Error);
        break;
    }
}

// Decides the session state from what the meter reports. The order matters: a corrupted file wins
// over everything, a waiting record over the charging status, and only then do running and idle
// count. While a record waits, the state is therefore OcmfDataPending and cannot return to Ready
// before the acknowledgement.
void ModbusEM580::_reconcileSessionState(modbus_t* context)
{
    if (!m_stateTimer.isValid())
        m_stateTimer.start();
    quint16 status = 0;
    // Without the charging status nothing can be concluded, so the state stays as it is until the
    // next poll.
    if (!readDirect(context, em580RegisterMap.at(ChargingStatus).address, 1, &status))
        return;
    int ocmf = NotReady;
    try {
        ocmf = _readOcmfState(context);
    } catch (const ModbusException&) {
        // An OCMF state that cannot be read, or is unknown, counts as NotReady; the charging
        // status then decides alone.
        ocmf = NotReady;
    }
    const SessionTiming timing = sessionTiming();
    const qint64 elapsed = m_stateTimer.elapsed();
    if (ocmf == SaveFileCorrupted) {
        _setSessionState(State::Error);
        return;
    }
    if (ocmf == Ready) {
        // A record that appeared after the end's wait is handed on before anyone clears it.
        try {
            _handOnWaitingRecord(context);
        } catch (const ModbusException& exception) {
            qCWarning(lcModbusMeter)
                << "_reconcileSessionState"
                << "Reading the waiting OCMF record failed:" << exception.what();
        }
        _setSessionState(State::OcmfDataPending);
        return;
    }
    if (status == 1) {
        // Only a session begun here with this session's parameters is counted as started; one
        // found running (left over, or begun by someone else) would sign another session's
        // energy under this one's identification, so it is ended.
        const bool ours =
            m_beginSent && (m_sessionState == State::Starting || m_sessionState == State::Started);
        if (ours) {
            // Reached when the begin was sent but its wait gave up before the meter reported
            // charging. Once the state has lasted longer than startedMs, the session is accepted
            // as started after all.
            if (elapsed > timing.startedMs)
                _setSessionState(State::Started);
        } else if (elapsed > timing.mismatchMs) {
            // The delay lets a change that is still under way settle first. The same path repeats
            // an end that failed: endChargingSession lowers m_beginSent, so a meter still charging
            // is no longer taken for ours.
            qCWarning(lcModbusMeter) << "_reconcileSessionState"
                                     << "Mismatch detected: Meter=Charging while controller state="
                                     << int(m_sessionState) << ". Forcing end of session.";
            endChargingSession(context);
            // If the state already was Stopping, _setSessionState did not restart the timer.
            // Without this line 'E' would go out again at every following poll, not once per
            // mismatchMs.
            m_stateTimer.start();
        }
        return;
    }
    // The way back to Ready from whatever state the driver is in, also from Error or a start that
    // failed before 'B'. Status 0 needs idleMs to pass, other values the separate idleLongMs. With
    // OCMF still Running nothing changes.
    if (ocmf == NotReady && elapsed > (status == 0 ? timing.idleMs : timing.idleLongMs))
        _setSessionState(State::Ready);
}

// Raises the fault and logs, with the detail only if one was given. It returns false so that
// callers can return it directly. The session state is left as it is, normally Starting, and the
// reconciliation takes it from there.
bool ModbusEM580::_failStart(const char* message, const QString& detail)
{
    Q_EMIT meter()->raiseFault(Alarms::AlarmType::EichrechtError);
    if (detail.isNull())
        qCCritical(lcModbusMeter) << "startChargingSession" << message;
    else
        qCCritical(lcModbusMeter) << "startChargingSession" << message << qUtf8Printable(detail);
    return false;
}

// Begins a session: check that none is running, set the clock, write identification, tariff,
// charger id and direction, then send 'B' and wait for status 1. Everything up to 'B' must
// succeed, or the session is not begun. True from this call can also mean that the wait is still
// going on; the state becomes Started only in the continuation.
bool ModbusEM580::startChargingSession(modbus_t* context,
                                       const OcmfTypes::SessionParameters& parameters)
{
    using Field = OcmfTypes::SessionParameters;
    _setSessionState(State::Starting);
    // Lowered until 'B' has been accepted. If the start fails earlier while the meter is charging,
    // the reconciliation sees a session that is not ours and ends it.
    m_beginSent = false;
    selectDevice(context);
    m_chargerId = parameters.text(Field::CpIdentificationData).toUtf8();
    qCDebug(lcModbusMeter) << "startChargingSession"
                           << "Starting charging session with Charger ID:" << m_chargerId;
    try {
        if (_isChargingActive(context)) {
            qCWarning(lcModbusMeter) << "startChargingSession"
                                     << "A charging session is already active. End it first.";
            Q_EMIT meter()->raiseFault(Alarms::AlarmType::EichrechtError);
            // Stays Starting: the reconciliation ends the session this process did not begin.
            return false;
        }
    } catch (const ModbusException& exception) {
        _failStart("Error checking charging status:", QString::fromUtf8(exception.what()));
        _setSessionState(State::Error);
        return false;
    }
    if (!_synchronizeTime(context)) {
        Q_EMIT meter()->raiseFault(Alarms::AlarmType::EichrechtError);
        _setSessionState(State::Error);
        qCCritical(lcModbusMeter) << "startChargingSession"
                                  << "Error synchronizing time with meter";
        return false;
    }
    try {
        _setOcmfIdentificationParameters(context, parameters);
    } catch (const ModbusException& exception) {
        return _failStart("Error setting OCMF parameters:", QString::fromUtf8(exception.what()));
    }
    // An empty tariff text is allowed and skipped here; _writeStringTariff itself would report it
    // as a failure.
    const QByteArray tariff = parameters.text(Field::TariffText).toUtf8();
    if (!tariff.isEmpty() && !_writeStringTariff(context, tariff))
        return _failStart("Error writing Tariff Text!");
    if (!_writeStringChargerId(context, m_chargerId))
        return _failStart("Error writing charger ID");
    try {
        _writeOrThrow(context, ChargingDirection, 0);
        qCDebug(lcModbusMeter) << "startChargingSession"
                               << "Set charging direction to ChargingVehicle";
    } catch (const ModbusException& exception) {
        return _failStart("Error setting charging direction:", QString::fromUtf8(exception.what()));
    }
    qCDebug(lcModbusMeter) << "startChargingSession"
                           << "Sending OCMF command: 'B' (Begin)";
    if (!_sendOcmfCommand(context, 'B')) {
        qCCritical(lcModbusMeter) << "startChargingSession"
                                  << "Failed to send OCMF command 'B'!";
        Q_EMIT meter()->raiseFault(Alarms::AlarmType::EichrechtError);
        return false;
    }
    // Set as soon as the command is accepted, before the wait. If the wait times out but the meter
    // starts later, the reconciliation still knows the session as ours.
    m_beginSent = true;
    // Copied out now, because parameters is only a reference and the continuation may run after
    // this method has returned.
    QList<QPair<int, QByteArray>> customs;
    for (const Field::TextField field :
         {Field::CustomTextLong, Field::CustomText1, Field::CustomText2, Field::CustomText3})
        customs.append({int(field), parameters.text(field).toUtf8()});
    const SessionTiming timing = sessionTiming();
    return _waitForChargingStatus(
        context, {1}, timing.startWaitMs, timing.startPollMs,
        [this, customs](modbus_t* ctx, bool reached) {
            // The state stays Starting and m_beginSent stays set, so a meter that begins late is
            // still picked up by a later poll, and one that does not begin falls back to Ready.
            if (!reached) {
                qCWarning(lcModbusMeter) << "startChargingSession"
                                         << "Could not verify that charging session started";
                Q_EMIT meter()->raiseFault(Alarms::AlarmType::EichrechtError);
                return false;
            }
            // The custom texts are written only once the meter reports charging. Their result is
            // not checked: a text that fails is logged by _writeStringCustom, and the running
            // session still counts as started.
            for (const auto& [field, text] : customs) {
                if (!text.isEmpty())
                    _writeStringCustom(ctx, field, text);
            }
            _setSessionState(State::Started);
            qCDebug(lcModbusMeter) << "startChargingSession"
                                   << "Charging session started with charger ID: " << m_chargerId;
            return true;
        });
}

// Ends a session in two waits, first for the charging status and then for the signed record. Also
// called by the reconciliation for a session this process did not begin, so it must not rely on a
// start having gone before.
bool ModbusEM580::endChargingSession(modbus_t* context)
{
    selectDevice(context);
    _setSessionState(State::Stopping);
    // From here on a meter still charging is not ours. If 'E' fails or its effect is not seen, the
    // state stays Stopping and the reconciliation sends the end again after mismatchMs.
    m_beginSent = false;
    qCDebug(lcModbusMeter) << "endChargingSession"
                           << "Ending charging session with Charger ID: " << m_chargerId;
    qCDebug(lcModbusMeter) << "endChargingSession"
                           << "Sending OCMF command: 'E' (End)";
    if (!_sendOcmfCommand(context, 'E')) {
        qCCritical(lcModbusMeter) << "endChargingSession"
                                  << "Failed to send OCMF command 'E'!";
        Q_EMIT meter()->raiseFault(Alarms::AlarmType::EichrechtError);
        return false;
    }
    const SessionTiming timing = sessionTiming();
    // Both 0 and 2 count as ended. The timing is captured by value, as the second wait begins only
    // in a later step.
    return _waitForChargingStatus(
        context, {0, 2}, timing.endWaitMs, timing.endPollMs,
        [this, timing](modbus_t* ctx, bool ended) {
            if (!ended) {
                qCWarning(lcModbusMeter) << "endChargingSession"
                                         << "Could not verify that charging session ended";
                Q_EMIT meter()->raiseFault(Alarms::AlarmType::EichrechtError);
                return false;
            }
            return _waitForOcmfDataAvailable(
                ctx, timing.ocmfWaitMs, timing.ocmfPollMs, [this](modbus_t* c, bool available) {
                    // Still a success, because charging itself has ended. A later poll that finds
                    // the OCMF state Ready hands the record on and moves the state to
                    // OcmfDataPending.
                    if (!available) {
                        qCWarning(lcModbusMeter)
                            << "endChargingSession"
                            << "OCMF data is not available after waiting; proceeding to finish "
                               "session and rely on periodic detection";
                        _setSessionState(State::Stopped);
                        qCDebug(lcModbusMeter) << "endChargingSession"
                                               << "Charging session ended (OCMF pending to appear "
                                                  "later)";
                        return true;
                    }
                    try {
                        const QString text = _readOcmfData(c);
                        if (text.isEmpty()) {
                            qCWarning(lcModbusMeter)
                                << "endChargingSession"
                                << "Warning: No OCMF data was received from the meter (empty). "
                                   "Finishing session and waiting for periodic OCMF readiness.";
                            _setSessionState(State::Stopped);
                        } else {
                            // The record is delivered but not cleared on the meter. The next poll
                            // still finds it waiting and sets OcmfDataPending, until
                            // acknowledgeOpenChargeMeterFileReceived clears it.
                            _handOn(text);
                            _setSessionState(State::Stopped);
                            qCDebug(lcModbusMeter) << "endChargingSession"
                                                   << "Charging session ended successfully";
                        }
                    } catch (const ModbusException& exception) {
                        qCWarning(lcModbusMeter)
                            << "endChargingSession"
                            << "Transient error ending charging session: " << exception.what()
                            << ". Marking session stopped; OCMF may be handled later.";
                        _setSessionState(State::Stopped);
                    }
                    return true;
                });
        });
}

// Called when the record has been taken over: it clears the meter's state register and makes the
// driver Ready for the next session.
bool ModbusEM580::acknowledgeOpenChargeMeterFileReceived(modbus_t* context)
{
    selectDevice(context);
    try {
        // A record nobody has seen yet is read before it is cleared; a failed read keeps it.
        if (_readOcmfState(context) == Ready)
            _handOnWaitingRecord(context);
        _clearOcmfState(context);
        _setSessionState(State::Ready);
        return true;
    } catch (const ModbusException& exception) {
        qCWarning(lcModbusMeter) << "acknowledgeOpenChargeMeterFileReceived"
                                 << "Failed to ACK OCMF ready on meter:" << exception.what();
        meter()->invalidateReadings(QString::fromUtf8(exception.what()));
        // The register could not be read or cleared, so the record may still be on the meter. The
        // state says so, and the acknowledgement can be repeated.
        _setSessionState(State::OcmfDataPending);
        return false;
    }
}

// Brings the meter to Ready on request, but only where no session can be lost: charging status 0
// and an OCMF state of NotReady or Ready. Unlike the plain acknowledgement it looks at the
// charging status first. A refusal leaves the session state unchanged.
bool ModbusEM580::forceReady(modbus_t* context)
{
    selectDevice(context);
    try {
        const quint16 status = _readRegister(context, ChargingStatus);
        // Refuses everything but 0, so status 2, which endChargingSession accepts as ended, is not
        // enough here.
        if (status != 0) {
            qCWarning(lcModbusMeter)
                << "forceReady"
                << "forceReady aborted: charging status != NoCharging (" << status << ")";
            return false;
        }
        switch (_readOcmfState(context)) {
        case NotReady:
            _setSessionState(State::Ready);
            qCDebug(lcModbusMeter) << "forceReady"
                                   << "forceReady: meter set to Ready (OCMF NOT_READY)";
            return true;
        case Running:
            qCWarning(lcModbusMeter) << "forceReady"
                                     << "forceReady refused: OCMF state RUNNING";
            return false;
        case Ready:
            // The order must stay: the record is delivered first and cleared afterwards. A failed
            // read throws past the clearing, so the record stays on the meter.
            _handOnWaitingRecord(context);
            _clearOcmfState(context);
            _setSessionState(State::Ready);
            qCDebug(lcModbusMeter) << "forceReady"
                                   << "forceReady: ACKed OCMF READY and set meter to Ready";
            return true;
        default:
            Q_EMIT meter()->raiseFault(Alarms::AlarmType::EichrechtError);
            qCWarning(lcModbusMeter) << "forceReady"
                                     << "forceReady refused: OCMF SAVE_FILE_CORRUPTED";
            return false;
        }
    } catch (const ModbusException& exception) {
        qCWarning(lcModbusMeter) << "forceReady"
                                 << "forceReady failed due to Modbus error: " << exception.what();
        return false;
    }
}

// Writes who is charging and how that was established, before 'B' is sent. The first numeric field
// that cannot be written throws; the fields before it keep their new values, and the start ends
// without a begin.
void ModbusEM580::_setOcmfIdentificationParameters(modbus_t* context,
                                                   const OcmfTypes::SessionParameters& parameters)
{
    const MeterRegisterMap& map = em580RegisterMap;
    _writeOrThrow(context, IdentificationStatus, 0);
    _writeOrThrow(context, IdentificationLevel, quint16(parameters.identificationLevel));
    _writeOrThrow(context, IdentificationFlag1, quint16(parameters.rfidAssignment));
    _writeOrThrow(context, IdentificationFlag2, quint16(parameters.ocppAssignment));
    _writeOrThrow(context, IdentificationFlag3, quint16(parameters.iso15118Assignment));
    _writeOrThrow(context, IdentificationFlag4, quint16(parameters.plmnAssignment));
    _writeOrThrow(context, IdentificationType, quint16(parameters.identificationType));
    _writeStringIdentificationData(
        context, parameters.text(OcmfTypes::SessionParameters::IdentificationData).toUtf8());
    qCDebug(lcModbusMeter) << "_setOcmfIdentificationParameters"
                           << "Wrote OCMF session parameters";
}

// Packs two bytes into each register, the first one high: "ABC" with a limit of 40 gives 0x4142,
// 0x4300 and 18 zero registers. The zeros overwrite the rest of a longer earlier text. The result
// covers maxLength, not just the text, so maxLength also sets how many registers get written.
std::vector<quint16> ModbusEM580::packText(const QByteArray& text, int fieldRegisters,
                                           int maxLength)
{
    // The sizes are bytes of UTF-8, not characters, so a text with umlauts reaches the limit
    // sooner. An empty vector means "does not fit"; an empty text is valid and gives all zeros.
    if (text.size() > 2 * fieldRegisters || text.size() > maxLength)
        return {};
    // maxLength has to be even, like the 18, 40, 66 and 250 used here. With an odd limit the last
    // byte of a full text would have no register.
    std::vector<quint16> registers(size_t(maxLength / 2), 0);
    for (qsizetype k = 0; k < text.size(); ++k) {
        const quint16 byte = quint8(text.at(k));
        // Reading the byte as unsigned keeps values above 0x7f from spreading sign bits into the
        // other half of the register.
        registers[size_t(k / 2)] |= k % 2 == 0 ? quint16(byte << 8) : byte;
    }
    return registers;
}

bool ModbusEM580::_writeString(modbus_t* context, int key, const QByteArray& text, int maxLength)
{
    const ModbusRegister field = em580RegisterMap.at(key);
    qCDebug(lcModbusMeter) << "_writeString"
                           << "writing" << text << "to starting address"
                           << qUtf8Printable(hex(field.address));
    const std::vector<quint16> registers = packText(text, field.count, maxLength);
    if (registers.empty()) {
        qCCritical(lcModbusMeter) << "_writeString"
                                  << "string is too large, will not fit in registers! max size:"
                                  << 2 * field.count;
        return false;
    }
    // One request per register, each with its own retries; 40 bytes take 20 requests. A failure
    // leaves the earlier registers already changed, which is why a start gives up on a tariff or
    // charger id that was not written completely.
    for (size_t i = 0; i < registers.size(); ++i) {
        const int address = field.address + int(i);
        if (!_write(context, address, registers[i])) {
            // The text may be a token id: it goes to debug lines only.
            qCCritical(lcModbusMeter) << "_writeString"
                                      << "failed to write index" << i << "of string"
                                      << "to address" << qUtf8Printable(hex(address));
            return false;
        }
    }
    return true;
}

// Sets the id type to 0 first, then writes the id, up to 40 bytes. An empty id is accepted and
// fills the field with zeros.
bool ModbusEM580::_writeStringChargerId(modbus_t* context, const QByteArray& id)
{
    if (!_write(context, em580RegisterMap.at(ChargerIdType).address, 0)) {
        qCCritical(lcModbusMeter) << "_writeStringChargerId"
                                  << "Failed to write charger ID type!";
        return false;
    }
    if (!_writeString(context, ChargerId, id, 40))
        return false;
    qCDebug(lcModbusMeter) << "_writeStringChargerId"
                           << "Successfully wrote charger ID:" << id;
    return true;
}

bool ModbusEM580::_writeStringTariff(modbus_t* context, const QByteArray& tariff)
{
    if (tariff.isEmpty()) {
        qCWarning(lcModbusMeter) << "_writeStringTariff"
                                 << "OCMF 'TT Field' (Tariff Text) not set; skipping write!";
        return false;
    }
    if (!_writeString(context, OcmfTariffText, tariff, 250)) {
        qCCritical(lcModbusMeter) << "_writeStringTariff"
                                  << "Failed to write 'TT Field' (Tariff Text):" << tariff;
        return false;
    }
    // Written last, after the whole text is in its registers; if the text failed, the update is
    // not sent at all.
    if (!_write(context, em580RegisterMap.at(TariffTextUpdate).address, 1)) {
        qCCritical(lcModbusMeter) << "_writeStringTariff"
                                  << "Failed to send update command for 'TT Field' (Tariff Text)!";
        return false;
    }
    qCDebug(lcModbusMeter) << "_writeStringTariff"
                           << "Successfully wrote 'TT Field' (Tariff Text)" << tariff;
    return true;
}

bool ModbusEM580::_writeStringIdentificationData(modbus_t* context, const QByteArray& data)
{
    if (data.isEmpty()) {
        qCWarning(lcModbusMeter) << "_writeStringIdentificationData"
                                 << "OCMF 'Identification Data' is not set!";
        return false;
    }
    if (!_writeString(context, OcmfIdentificationData, data, 40)) {
        qCCritical(lcModbusMeter) << "_writeStringIdentificationData"
                                  << "Failed to write 'OCMF Identification Data'";
        return false;
    }
    qCDebug(lcModbusMeter) << "_writeStringIdentificationData"
                           << "Successfully wrote 'OCMF Identification Data':" << data;
    return true;
}

// The field is a SessionParameters::TextField value, not a register key; the table translates it.
// An empty text is nothing to do and counts as success, so the text already on the meter stays.
bool ModbusEM580::_writeStringCustom(modbus_t* context, int field, const QByteArray& text)
{
    if (text.isEmpty())
        return true;
    struct Custom {
        int key;
        int maxLength;
        // Key of the register that takes the update command after the text, or -1 for a field that
        // has none. In the table only the long text has one.
        int updateKey;
        const char* name;
    };
    static const std::map<int, Custom> Customs{
        {OcmfTypes::SessionParameters::CustomTextLong,
         {CustomLongString, 66, CustomLongStringUpdate, "'Custom Long String'"}},
        {OcmfTypes::SessionParameters::CustomText1, {CustomString1, 18, -1, "'Custom String 1'"}},
        {OcmfTypes::SessionParameters::CustomText2, {CustomString2, 18, -1, "'Custom String 2'"}},
        {OcmfTypes::SessionParameters::CustomText3, {CustomString3, 18, -1, "'Custom String 3'"}},
    };
    const auto found = Customs.find(field);
    if (found == Customs.end()) {
        qCCritical(lcModbusMeter) << "_writeStringCustom"
                                  << "Unknown custom string type:" << field;
        return false;
    }
    const Custom& custom = found->second;
    // The order of the tests matters: the update command goes out only if the whole text was
    // written, and a negative key ends the check before it could be looked up in the map.
    const bool written =
        _writeString(context, custom.key, text, custom.maxLength) &&
        (custom.updateKey < 0 || _write(context, em580RegisterMap.at(custom.updateKey).address, 1));
    if (!written) {
        qCCritical(lcModbusMeter) << "_writeStringCustom"
                                  << qUtf8Printable(QStringLiteral("Failed to write ") +
                                                    QLatin1String(custom.name))
                                  << text;
        return false;
    }
    qCDebug(lcModbusMeter) << "_writeStringCustom"
                           << qUtf8Printable(QStringLiteral("Successfully wrote ") +
                                             QLatin1String(custom.name))
                           << text;
    return true;
}
