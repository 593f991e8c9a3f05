/*
 * Turns the bus turns of one Modbus energy meter into readings, alarms and a signed-metering
 * session state. Until a driver exists, useContext spends its turns on detection; afterwards the
 * driver polls and reports back through the update, invalidate and mark methods on the polling
 * thread. Results cross to the main thread as queued calls, so readings and failures take effect
 * in the order they were posted. m_mutex guards the readings and error counts that both threads
 * touch, while one process-wide mutex guards the model table, the factories and the durations.
 * Session methods run on the main thread and hand commands to the driver, whose later report moves
 * the state.
 */
#include "modbusmeter.h"

#include "modbusregisterreader.h"
#include "outletlogging.h"
#include "sessionparameters.h"

#include <QDebug>
#include <QMutexLocker>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>

namespace {
// NaN stands for a value that is not known yet or was lost. It carries through subtraction and
// fails every equality test, and the code below relies on both.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr int IdentificationRegister = 11;
// What a slow bus needs between frames, for every unit on it.
constexpr qint64 SlowBusInterFrameDelayMs = 40;

// Guards the model table, the WM3M6 factory and the durations. It is not recursive, so code
// holding it must not call durations() or another function that locks it. Being local statics,
// these objects are built on first use and can be reached during static initialisation elsewhere.
std::mutex& tablesMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The models the meter knows by code; their drivers are plugged in by the driver libraries.
QList<ModbusMeter::Detection>& detections()
{
    // The code list is the key of a row, and the empty braces are a factory still to be plugged
    // in. The trailing flags are ocmfCapable and slowBus: the EM580 sets the first, the EM300
    // series the second.
    static QList<ModbusMeter::Detection> table{
        {{1843}, QStringLiteral("Carlo Gavazzi EM580 Modbus Meter detected. Code: "), {}, true},
        {{1794}, QStringLiteral("Carlo Gavazzi EM511 Modbus Meter detected. Code: "), {}},
        {{1762}, QStringLiteral("Carlo Gavazzi EM540 Modbus Meter detected. Code: "), {}},
        {{331, 332, 335, 336, 341, 345, 346},
         QStringLiteral("Carlo Gavazzi EM300 Series Modbus Meter detected. Code: "),
         {},
         false,
         true},
        {{210, 211},
         QStringLiteral("Carlo Gavazzi EM210 series Modbus meter detected. Code: "),
         {}},
        {{100, 101, 102, 103, 104, 110, 114, 120, 121},
         QStringLiteral("Carlo Gavazzi EM/ET110 Series Modbus Meter detected. Code: "),
         {}},
        {{78, 79}, QStringLiteral("Carlo Gavazzi EM26 series Modbus meter detected. Code: "), {}},
        {{64}, QStringLiteral("Velmar VX2D Modbus Meter detected"), {}},
        {{57, 58, 70},
         QStringLiteral("Carlo Gavazzi EM21 series Modbus meter detected. Code: "),
         {}},
    };
    return table;
}

// Kept apart from the table because this meter is chosen by its configured type, with no code to
// look up.
ModbusMeter::DriverFactory& wm3m6Factory()
{
    static ModbusMeter::DriverFactory factory;
    return factory;
}

ModbusMeter::Durations& currentDurations()
{
    static ModbusMeter::Durations durations;
    return durations;
}

// A timer that was never started counts as elapsed. The comparison is strict: with a limit of
// 1000, 1000 ms is not enough and 1001 ms is.
bool elapsedMoreThan(const QElapsedTimer& timer, qint64 milliseconds)
{
    return !timer.isValid() || timer.elapsed() > milliseconds;
}

// Gives the readable name of the reader's class for the log. The demangled buffer comes from
// malloc, so it is freed here once QString has copied it; on failure the mangled name is used and
// free(nullptr) does nothing.
QString className(const ModbusRegisterReader& reader)
{
    const char* mangled = typeid(reader).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    return name;
}
} // namespace

// Existing meters pick up new polling, stale, fault and connection limits at their next check. The
// error log and force-ready intervals are read in the constructor, so those two affect only meters
// created later.
void ModbusMeter::setDurations(const Durations& durations)
{
    std::lock_guard lock(tablesMutex());
    currentDurations() = durations;
}

ModbusMeter::Durations ModbusMeter::durations()
{
    std::lock_guard lock(tablesMutex());
    return currentDurations();
}

// The whole list must match, order included: {57, 58, 70} finds its row, while {58, 57, 70} or
// {57} changes nothing and gives no notice. A meter that already has its reader keeps it.
void ModbusMeter::setDriverFactory(const QList<int>& codes, DriverFactory factory)
{
    std::lock_guard lock(tablesMutex());
    for (Detection& detection : detections()) {
        if (detection.codes == codes)
            detection.factory = factory;
    }
}

// Rows are compared by their full code list, so a list that merely overlaps an existing one is
// appended and both rows stay in the table.
void ModbusMeter::registerDetection(const Detection& detection)
{
    std::lock_guard lock(tablesMutex());
    QList<Detection>& table = detections();
    for (Detection& existing : table) {
        if (existing.codes == detection.codes) {
            existing = detection;
            return;
        }
    }
    table.append(detection);
}

void ModbusMeter::setWm3m6Factory(DriverFactory factory)
{
    std::lock_guard lock(tablesMutex());
    wm3m6Factory() = factory;
}

// Starting the timers here gives a new meter its full grace time before it counts as stale or
// faulty. m_detectionTimer is left unstarted on purpose of timing: msecsUntilDue then returns 0
// and detection is due at once.
ModbusMeter::ModbusMeter(quint8 address, EnergyMeterType type)
    : EnergyMeter("modbus." + std::to_string(address))
    , m_address(address)
    , m_meterType(type)
{
    for (int phase = 0; phase < 3; ++phase) {
        m_currents[phase] = NaNf;
        m_voltages[phase] = NaNf;
        m_powerFactors[phase] = NaNf;
    }
    m_frequency = NaNf;
    m_power = NaNf;
    m_energy = NaN;
    m_energyExported = NaN;
    m_sessionStartEnergy = NaN;
    m_sessionStartEnergyExported = NaN;
    m_meterSessionEnergy = NaN;
    m_readingTimer.start();
    m_staleTimer.start();
    m_communicationTimer.start();
    m_meterErrorTimer.start();
    // If the clock is set back, elapsed() shrinks, and polls, stale checks and alarms come late.
    if (QElapsedTimer::clockType() != QElapsedTimer::MonotonicClock) {
        qCWarning(lc()) << "ModbusMeter"
                        << "Elapsed timers are not using monotonic clock! Issues can occur if "
                           "system time is changed backwards!";
    }
    qCDebug(lc()) << "ModbusMeter" << m_address << " has Modbus address: " << m_address;

    m_errorLogTimer.setInterval(durations().errorLogMs);
    connect(&m_errorLogTimer, &ClockTimer::timeout, this, &ModbusMeter::_outputErrorLog);
    m_errorLogTimer.start();
    // The readings cross from the polling thread in order.
    connect(this, &ModbusMeter::newReading, this, &ModbusMeter::_updateReadings,
            Qt::QueuedConnection);
    // The driver reports on the polling thread; the state and the text are kept here.
    connect(this, &ModbusMeter::sessionStateChanged, this, &ModbusMeter::_updateMeterState,
            Qt::QueuedConnection);
    connect(this, &ModbusMeter::newOcmfData, this, &ModbusMeter::_updateOcmfData,
            Qt::QueuedConnection);
    // The signal is emitted on the polling thread, but the slot stops a timer that belongs to the
    // main thread, so it has to be queued.
    connect(this, &ModbusMeter::connectionLost, this, &ModbusMeter::_handleConnectionLost,
            Qt::QueuedConnection);
    // Not started here: a connection must first be lost and then come back.
    m_forceReadyTimer.setSingleShot(true);
    m_forceReadyTimer.setInterval(durations().forceReadyMs);
    connect(&m_forceReadyTimer, &ClockTimer::timeout, this, &ModbusMeter::_forceReady);
}

ModbusMeter::~ModbusMeter()
{
    // The meter owns the driver its factory returned. The pointer is stored once, after detection,
    // so one delete is enough, and null is harmless. The channel must have stopped using this
    // meter by now, because it calls the driver without a lock.
    delete m_reader.load();
}

// This list is separate from the detection table. Code 42 has a name here but no built-in row
// there, and a model added through registerDetection reads as UNKNOWN unless it is listed here
// too.
QString ModbusMeter::codeToString(int idCode)
{
    qCDebug(lcModbusMeter) << "codeToString" << idCode;
    static const QMap<int, QString> Names{
        {42, QStringLiteral("PAC3220")},     {57, QStringLiteral("EM21_AV5")},
        {58, QStringLiteral("EM21_AV6")},    {64, QStringLiteral("EM33_DIN_AV3")},
        {70, QStringLiteral("EM21_72R")},    {78, QStringLiteral("EM26_96_AV5")},
        {79, QStringLiteral("EM26_96_AV6")}, {100, QStringLiteral("EM110_AV7")},
        {101, QStringLiteral("EM111_AV7")},  {102, QStringLiteral("EM112_AV1")},
        {103, QStringLiteral("EM111_AV8")},  {104, QStringLiteral("EM112_AV0")},
        {110, QStringLiteral("EM110_AV8")},  {114, QStringLiteral("EM111_AV5")},
        {120, QStringLiteral("ET112_AV0")},  {121, QStringLiteral("ET112_AV1")},
        {210, QStringLiteral("EM210")},      {211, QStringLiteral("EM210V")},
        {331, QStringLiteral("EM330_AV6")},  {332, QStringLiteral("EM330_AV5")},
        {335, QStringLiteral("ET330_AV5")},  {336, QStringLiteral("ET330_AV6")},
        {341, QStringLiteral("EM340")},      {345, QStringLiteral("ET340")},
        {346, QStringLiteral("EM341")},      {1762, QStringLiteral("EM540")},
        {1794, QStringLiteral("EM511")},     {1843, QStringLiteral("EM580")},
    };
    return Names.value(idCode, QStringLiteral("UNKNOWN"));
}

QString ModbusMeter::info() const
{
    // One lock covers both parts, so the id and the serial come from the same updateStatic call.
    // Before the first such call the result is just ":".
    QMutexLocker locker(&m_mutex);
    return m_id + QLatin1Char(':') + m_serial;
}

int ModbusMeter::phaseSequence() const
{
    QMutexLocker locker(&m_mutex);
    return m_phaseSequence;
}

QString ModbusMeter::id() const
{
    QMutexLocker locker(&m_mutex);
    return m_id;
}

QString ModbusMeter::serial() const
{
    QMutexLocker locker(&m_mutex);
    return m_serial;
}

int ModbusMeter::idCode() const
{
    QMutexLocker locker(&m_mutex);
    return m_idCode;
}

// Stores the present totals as the baseline that the session getters subtract: reset at 1200.0 and
// read at 1207.5, the session energy is 7.5. If a total is NaN at this moment, its session value
// stays NaN until the next reset.
void ModbusMeter::resetSessionEnergy()
{
    QMutexLocker locker(&m_mutex);
    m_sessionStartEnergy = m_energy;
    m_sessionStartEnergyExported = m_energyExported;
}

double ModbusMeter::current(int phase) const
{
    QMutexLocker locker(&m_mutex);
    // Phases count from 1 while the arrays count from 0, so phase 3 reads index 2; 0 or 4 gives
    // NaN instead of reading outside the array.
    return phase >= 1 && phase <= 3 ? double(m_currents[phase - 1]) : NaN;
}

double ModbusMeter::voltage(int phase) const
{
    QMutexLocker locker(&m_mutex);
    return phase >= 1 && phase <= 3 ? double(m_voltages[phase - 1]) : NaN;
}

double ModbusMeter::powerFactor(int phase) const
{
    QMutexLocker locker(&m_mutex);
    return phase >= 1 && phase <= 3 ? double(m_powerFactors[phase - 1]) : NaN;
}

double ModbusMeter::totalEnergy() const
{
    QMutexLocker locker(&m_mutex);
    return m_energy;
}

double ModbusMeter::totalEnergyExported() const
{
    QMutexLocker locker(&m_mutex);
    return m_energyExported;
}

double ModbusMeter::power() const
{
    QMutexLocker locker(&m_mutex);
    return double(m_power);
}

double ModbusMeter::frequency() const
{
    QMutexLocker locker(&m_mutex);
    return double(m_frequency);
}

double ModbusMeter::errorRate() const
{
    const ModbusRegisterReader* reader = m_reader.load();
    return reader ? reader->errorRate() : NaN;
}

double ModbusMeter::sessionEnergy() const
{
    QMutexLocker locker(&m_mutex);
    // These meters deliver the session value themselves as the last argument of updateReadings, so
    // resetSessionEnergy has no effect on what is returned here.
    if (m_ocmfCapable)
        return m_meterSessionEnergy;
    // NaN on either side gives NaN.
    return m_energy - m_sessionStartEnergy;
}

double ModbusMeter::sessionEnergyExported() const
{
    QMutexLocker locker(&m_mutex);
    return m_energyExported - m_sessionStartEnergyExported;
}

// Before detection there is no driver, and the request is dropped, not kept for later.
void ModbusMeter::updateBacklight(bool on)
{
    if (ModbusRegisterReader* reader = m_reader.load())
        reader->updateBacklightWrapper(on);
}

// Polling (channel thread)

void ModbusMeter::useContext(modbus_t* context)
{
    // One turn does one thing at most: a session step, a poll or a detection attempt. That keeps
    // the turn short for the other units on the bus.
    if (isDisabled())
        return;
    const Durations timing = durations();
    if (ModbusRegisterReader* reader = m_reader.load()) {
        // A session command waiting on the device takes its turns between the polls.
        if (reader->runDueStep(context))
            return;
        {
            QMutexLocker locker(&m_mutex);
            if (!elapsedMoreThan(m_readingTimer, timing.pollPeriodMs))
                return;
            // Restarted before the poll and whatever its outcome, so a failing device is still
            // asked only once per period. _updateReadings restarts the timer again when a reading
            // arrives.
            m_readingTimer.start();
        }
        // m_mutex must be free here, because the driver calls back into methods such as
        // markCommunicationOk that lock it, and the mutex is not recursive.
        reader->poll(context);
        return;
    }
    // Started before the attempt, so msecsUntilDue counts the retry period from the beginning of a
    // try, even one that spends long waiting for an answer.
    m_detectionTimer.start();
    ModbusRegisterReader* detected = _detectMeterType(context);
    if (detected) {
        // Published last: _detectMeterType has already set m_ocmfCapable, so a thread that sees
        // the reader also sees the right flag. Polling begins with a later turn.
        m_reader = detected;
        m_detectionFailureReported = false;
        qCInfo(lc()) << "useContext"
                     << "Meter detected: " << m_address;
        return;
    }
    // An absent meter is tried again and again, so only the first failure is logged.
    // _detectMeterType tests the same flag, which is why it is set after that call.
    if (!m_detectionFailureReported)
        qCCritical(lc()) << "useContext"
                         << "No meter detected:" << m_address;
    m_detectionFailureReported = true;
}

qint64 ModbusMeter::msecsUntilDue() const
{
    const qint64 period = durations().pollPeriodMs;
    if (!m_reader.load()) {
        // Detection is tried again at each turn, a turn at most once per period.
        return m_detectionTimer.isValid() ? std::max<qint64>(0, period - m_detectionTimer.elapsed())
                                          : 0;
    }
    // A negative answer means that no session step is waiting, and the poll alone then decides.
    const qint64 step = m_reader.load()->msecsUntilStep();
    QMutexLocker locker(&m_mutex);
    // The extra millisecond matches the strict comparison in useContext; without it the channel
    // would come at exactly 1000 ms and be turned away. With a period of 1000 and 400 ms elapsed
    // this gives 601; a step due in 250 makes the result 250.
    const qint64 poll = std::max<qint64>(0, period + 1 - m_readingTimer.elapsed());
    return step < 0 ? poll : std::min(poll, step);
}

// Returns a new driver that the caller takes over, or null for any failure, after which a later
// turn tries again.
ModbusRegisterReader* ModbusMeter::_detectMeterType(modbus_t* context)
{
    if (m_meterType == EnergyMeterType::ModbusMeterAlternate) {
        qCDebug(lc()) << "_detectMeterType"
                      << "Creating ISKRA meter!";
        // The factory is copied under the lock and called after it is released, so that building a
        // driver may itself read the durations.
        DriverFactory factory;
        {
            std::lock_guard lock(tablesMutex());
            factory = wm3m6Factory();
        }
        return factory ? factory(this, m_address) : nullptr;
    }

    // Drops bytes left over from an earlier exchange, which could otherwise be taken for the
    // answer to this request. The address is set anew because the units of a channel take turns on
    // the bus.
    modbus_flush(context);
    modbus_set_slave(context, m_address);
    quint16 code = 0;
    if (readRegisters(context, IdentificationRegister, 1, &code) != 1) {
        const QString text = QStringLiteral("Could not read meter ID on address: %1 Reason: %2")
                                 .arg(m_address)
                                 .arg(QString::fromLocal8Bit(modbus_strerror(errno)));
        // The text is also the key of the error count, so repeated failures with the same reason
        // add up in one entry.
        invalidateReadings(text);
        if (!m_detectionFailureReported)
            qCWarning(lc()) << "_detectMeterType" << qUtf8Printable(text);
        return nullptr;
    }
    qCDebug(lc()) << "_detectMeterType" << code;

    Detection found;
    {
        std::lock_guard lock(tablesMutex());
        // The loop runs to the end, so the last row holding the code wins. After registering {78}
        // on its own, code 78 takes the new row while 79 keeps the built-in {78, 79}. The row is
        // copied because the table may change once the lock is gone.
        for (const Detection& detection : std::as_const(detections())) {
            if (detection.codes.contains(int(code)))
                found = detection;
        }
    }
    // A default Detection has no codes, which here means that no row matched.
    if (found.codes.isEmpty()) {
        qCDebug(lc()) << "_detectMeterType"
                      << "ID Code does not match any known modbus meter: " << code;
        return nullptr;
    }
    if (found.text.endsWith(QLatin1String("Code: ")))
        qCDebug(lc()) << "_detectMeterType" << qUtf8Printable(found.text) << code;
    else
        qCDebug(lc()) << "_detectMeterType" << qUtf8Printable(found.text);
    if (code == 70)
        qCDebug(lc()) << "_detectMeterType"
                      << "EM21 Retrofit version";
    else if (code == 57 || code == 58)
        qCDebug(lc()) << "_detectMeterType"
                      << "EM21 regular version";
    // The table is searched afresh at each attempt, so a driver plugged in later is still picked
    // up.
    if (!found.factory) {
        qCDebug(lc()) << "_detectMeterType"
                      << "no driver for the code" << code;
        return nullptr;
    }
    ModbusRegisterReader* reader = nullptr;
    // An exception from the factory is turned into a counted read failure, so it does not leave
    // the polling thread's turn.
    try {
        reader = found.factory(this, m_address);
    } catch (const std::exception& exception) {
        invalidateReadings(QString::fromUtf8(exception.what()));
        return nullptr;
    }
    if (!reader)
        return nullptr;
    // Set only after the factory has returned, so a driver's constructor still sees ocmfCapable()
    // as false.
    m_ocmfCapable = found.ocmfCapable;
    if (found.slowBus)
        setInterFrameDelay(0, SlowBusInterFrameDelayMs);
    return reader;
}

bool ModbusMeter::isStale() const
{
    QMutexLocker locker(&m_mutex);
    // durations() takes the table mutex while m_mutex is held. Taking the two in the opposite
    // order anywhere could deadlock.
    return elapsedMoreThan(m_staleTimer, durations().staleMs);
}

bool ModbusMeter::isFaulty() const
{
    QMutexLocker locker(&m_mutex);
    // Both the start of a poll and an arriving reading restart this timer, so it reports that
    // cycles have ceased, not that reads fail. A meter that is never detected turns faulty too, as
    // nothing restarts the timer.
    return elapsedMoreThan(m_readingTimer, durations().faultyMs);
}

void ModbusMeter::setDisabled(bool disabled)
{
    if (disabled == isDisabled())
        return;
    qCInfo(lc()) << "setDisabled"
                 << (disabled ? "disabling modbus communication for meter at address"
                              : "enabling modbus communication for meter at address")
                 << m_address;
    ModbusUnit::setDisabled(disabled);
}

void ModbusMeter::resetStaleValues()
{
    // Takes the same path as a read failure, so the reset is counted in the error log and can
    // raise meterError or connectionLost.
    invalidateReadings(QStringLiteral("Stale value reset"));
}

// Driver calls (channel thread)

void ModbusMeter::updateStatic(const QString& id, int idCode, const QString& serial,
                               int phaseSequence)
{
    qCDebug(lc()) << "updateStatic"
                  << "meter idCode:" << id << "serial:" << serial;
    {
        QMutexLocker locker(&m_mutex);
        m_id = id;
        m_idCode = idCode;
        m_serial = serial;
        m_phaseSequence = phaseSequence;
    }
    // Emitted after the lock is released, so a directly connected slot can call id() or serial()
    // without deadlock.
    Q_EMIT meterDetected(idCode);
}

void ModbusMeter::updateReadings(float current1, float current2, float current3, float voltage1,
                                 float voltage2, float voltage3, float powerFactor1,
                                 float powerFactor2, float powerFactor3, float frequency,
                                 float power, double energy, double energyExport,
                                 double sessionEnergy)
{
    Q_EMIT newReading(current1, current2, current3, voltage1, voltage2, voltage3, powerFactor1,
                      powerFactor2, powerFactor3, frequency, power, energy, energyExport,
                      sessionEnergy);
}

// Counts the failure, decides under the lock which signals are due, and blanks the readings
// through a queued call. The signals go out after unlocking, since their slots may call the
// getters.
void ModbusMeter::invalidateReadings(const QString& reason)
{
    const Durations timing = durations();
    bool raiseMeterError = false;
    bool lost = false;
    {
        QMutexLocker locker(&m_mutex);
        ++m_errorCounts[reason];
        // Both times must have passed: the silence since the last good cycle and the pause since
        // the timer below was last started.
        if (elapsedMoreThan(m_communicationTimer, timing.meterErrorAfterMs) &&
            elapsedMoreThan(m_meterErrorTimer, timing.meterErrorRepeatMs)) {
            m_meterErrorTimer.start();
            raiseMeterError = true;
        }
        // True for each failure once the limit is passed: at 15000 ms not yet, from 15001 ms on.
        // connectionLost can therefore repeat until a good cycle, and its slot has to tolerate
        // that.
        lost = elapsedMoreThan(m_communicationTimer, timing.connectionLostAfterMs);
    }
    // After any reading still on its way, so that the failure is what stays.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // This runs later on the meter's own thread, when the lock above is long released, so
            // it takes its own. Qt drops the call if the meter is destroyed first.
            QMutexLocker locker(&m_mutex);
            for (int phase = 0; phase < 3; ++phase) {
                m_currents[phase] = NaNf;
                m_voltages[phase] = NaNf;
                m_powerFactors[phase] = NaNf;
            }
            m_frequency = NaNf;
            m_power = NaNf;
            m_energy = NaN;
        },
        Qt::QueuedConnection);
    if (raiseMeterError)
        Q_EMIT meterError(reason);
    if (lost)
        Q_EMIT connectionLost();
}

// Restarts the silence count that invalidateReadings checks. The exchange reads and clears the
// pending flag in one step, so of several good cycles after a loss only the first starts the
// force-ready countdown.
void ModbusMeter::markCommunicationOk()
{
    {
        QMutexLocker locker(&m_mutex);
        m_communicationTimer.start();
    }
    // The timer belongs to the main thread.
    if (m_forceReadyPending.exchange(false))
        QMetaObject::invokeMethod(&m_forceReadyTimer, qOverload<>(&ClockTimer::start),
                                  Qt::QueuedConnection);
}

void ModbusMeter::updateMeterState(EnergyMeterSessionTypes::EnergyMeterState state)
{
    Q_EMIT sessionStateChanged(state);
}

void ModbusMeter::updateOcmfData(const QString& ocmfData)
{
    Q_EMIT newOcmfData(ocmfData);
}

// The result has two entries whatever the map holds, with an empty string for a missing key. {0:
// "A", 1: "B"} gives "A" and "B" for an OCMF-capable meter, and "A" and "" for another.
QStringList ModbusMeter::_identityList(const std::map<int, QString>& entries) const
{
    const auto text = [&entries](int key) {
        const auto it = entries.find(key);
        return it == entries.end() ? QString() : it->second;
    };
    return {text(0), m_ocmfCapable ? text(1) : QString()};
}

void ModbusMeter::setVersions(const std::map<int, QString>& versions)
{
    setModuleVersions(_identityList(versions));
}

void ModbusMeter::setRevisions(const std::map<int, QString>& revisions)
{
    setModuleRevisions(_identityList(revisions));
}

QMap<QString, int> ModbusMeter::errorCounts() const
{
    QMutexLocker locker(&m_mutex);
    return m_errorCounts;
}

// Main thread

void ModbusMeter::_updateReadings(float current1, float current2, float current3, float voltage1,
                                  float voltage2, float voltage3, float powerFactor1,
                                  float powerFactor2, float powerFactor3, float frequency,
                                  float power, double energy, double energyExport,
                                  double sessionEnergy)
{
    {
        QMutexLocker locker(&m_mutex);
        m_readingTimer.start();
        // NaN equals nothing, so an unknown voltage always counts as a change.
        const float voltages[3] = {voltage1, voltage2, voltage3};
        for (int phase = 0; phase < 3; ++phase) {
            // Must come before the old voltages are overwritten below. One differing phase is
            // enough: 230.0, 231.0, 229.5 followed by 230.0, 231.2, 229.5 restarts the timer at
            // the second. Identical readings let it run on, so a frozen device turns stale
            // although it answers.
            if (!(voltages[phase] == m_voltages[phase])) {
                m_staleTimer.start();
                break;
            }
        }
        m_currents[0] = current1;
        m_currents[1] = current2;
        m_currents[2] = current3;
        m_voltages[0] = voltage1;
        m_voltages[1] = voltage2;
        m_voltages[2] = voltage3;
        m_powerFactors[0] = powerFactor1;
        m_powerFactors[1] = powerFactor2;
        m_powerFactors[2] = powerFactor3;
        m_frequency = frequency;
        m_power = power;
        m_energy = energy;
        m_energyExported = energyExport;
        m_meterSessionEnergy = sessionEnergy;
    }
    // Outside the lock, because slots of valuesUpdated will typically call getters that take it.
    markAlive();
    Q_EMIT valuesUpdated();
}

void ModbusMeter::_outputErrorLog()
{
    QMap<QString, int> counts;
    QString id;
    QString serial;
    {
        QMutexLocker locker(&m_mutex);
        // Swapping with an empty map takes the counts and resets them in one step; failures that
        // arrive while the log is written belong to the next interval.
        counts.swap(m_errorCounts);
        id = m_id;
        serial = m_serial;
    }
    // The counts are already cleared at this point, so with critical logging off they are dropped
    // and do not pile up.
    if (counts.isEmpty() || !static_cast<const QLoggingCategory&>(lc()).isCriticalEnabled())
        return;
    qCCritical(lc()) << "_outputErrorLog"
                     << qUtf8Printable(QStringLiteral("Errors for %1 (%2) during the last %3 "
                                                      "seconds:")
                                           .arg(id, serial)
                                           .arg(m_errorLogTimer.interval() / 1000));
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        qCCritical(lc()) << "_outputErrorLog" << qUtf8Printable(it.key()) << "occured" << it.value()
                         << "times";
}

// Signed metering (main thread)

void ModbusMeter::initSession(const QVariantMap&) {}

void ModbusMeter::startSession(const QVariantMap& parameters)
{
    using State = EnergyMeterSessionTypes::EnergyMeterState;
    // A wrong state raises a fault, while a missing driver or an unsuitable meter is only logged.
    // The state is not changed here; it follows when the driver reports through _updateMeterState.
    if (m_sessionState != State::Ready) {
        qCWarning(lcModbusMeter) << "startSession"
                                 << "Cannot start session: Meter not in Ready state. Current "
                                    "state: "
                                 << int(m_sessionState);
        Q_EMIT raiseFault(Alarms::AlarmType::EichrechtError);
        return;
    }
    ModbusRegisterReader* driver = reader();
    if (!driver) {
        qCCritical(lcModbusMeter) << "startSession"
                                  << "Cannot start session: No meter reader available";
        return;
    }
    if (!m_ocmfCapable) {
        qCCritical(lcModbusMeter) << "startSession"
                                  << "Cannot start session: Not using an EM580 meter. Please "
                                     "check your meter configuration.";
        return;
    }
    driver->startMeterSessionWrapper(*OcmfTypes::SessionParameters::fromVariantMap(parameters));
}

void ModbusMeter::stopSession()
{
    ModbusRegisterReader* driver = reader();
    // Outside Started the call is ignored without a log or a fault. A session still in Starting
    // can be ended through completeSession instead.
    if (m_sessionState == EnergyMeterSessionTypes::EnergyMeterState::Started && driver)
        driver->stopMeterSessionWrapper();
}

void ModbusMeter::completeSession()
{
    using State = EnergyMeterSessionTypes::EnergyMeterState;
    switch (m_sessionState) {
    // Both states only request the stop. Once the driver has reported Stopped, a further call
    // takes the branch below and returns the meter to Ready.
    case State::Starting:
    case State::Started: {
        qCInfo(lcModbusMeter) << "completeSession"
                              << "Ending charging session via DBus";
        ModbusRegisterReader* driver = reader();
        if (!driver) {
            qCCritical(lcModbusMeter) << "completeSession"
                                      << "Cannot end session: No meter reader available";
            // Without a driver no report can follow, so the state is set directly. startSession
            // then refuses until the state is Ready again.
            m_sessionState = State::Error;
            return;
        }
        qCInfo(lcModbusMeter) << "completeSession"
                              << "Reader type: " << qUtf8Printable(className(*driver));
        if (!m_ocmfCapable) {
            qCCritical(lcModbusMeter) << "completeSession"
                                      << "Cannot end session: Not using an EM580 meter. Please "
                                         "check your meter configuration.";
            m_sessionState = State::Error;
            return;
        }
        qCInfo(lcModbusMeter) << "completeSession"
                              << "Calling stopMeterSessionWrapper to end charging session";
        driver->stopMeterSessionWrapper();
        qCInfo(lcModbusMeter) << "completeSession"
                              << "Charging session end request enqueued";
        return;
    }
    case State::Stopped:
        qCInfo(lcModbusMeter) << "completeSession"
                              << "Session already stopped, setting meter state to Ready";
        m_sessionState = State::Ready;
        return;
    // Ready ends up here as well: after Stopped, the first call sets Ready and a second one raises
    // the fault.
    default:
        Q_EMIT raiseFault(Alarms::AlarmType::EichrechtError);
        qCWarning(lcModbusMeter) << "completeSession"
                                 << "Cannot complete session: Meter not in correct state. "
                                    "Current state: "
                                 << int(m_sessionState);
        return;
    }
}

void ModbusMeter::acknowledgeOpenChargeMeterFileReceived()
{
    if (ModbusRegisterReader* driver = reader())
        driver->acknowledgeOpenChargeMeterFileReceivedWrapper();
}

QString ModbusMeter::openChargeMeterFile() const
{
    // Read without a lock because the text is written on the main thread, so callers must be there
    // too. It stays until the next report replaces it.
    return m_ocmfData;
}

void ModbusMeter::forceReady()
{
    if (ModbusRegisterReader* driver = reader()) {
        driver->forceReadyWrapper();
        return;
    }
    qCWarning(lcModbusMeter) << "forceReady"
                             << "forceReady() ignored: No meter reader available";
}

void ModbusMeter::_updateMeterState(EnergyMeterSessionTypes::EnergyMeterState state)
{
    m_sessionState = state;
}

void ModbusMeter::_updateOcmfData(const QString& ocmfData)
{
    // Stored before the signal, so a slot of ocmfReady that calls openChargeMeterFile gets the new
    // text.
    m_ocmfData = ocmfData;
    Q_EMIT ocmfReady();
}

void ModbusMeter::_handleConnectionLost()
{
    // The flag makes the next good cycle start the countdown, and stopping the timer cancels one
    // still running from an earlier recovery. Repeated calls change nothing further.
    m_forceReadyPending = true;
    m_forceReadyTimer.stop();
}

void ModbusMeter::_forceReady()
{
    using State = EnergyMeterSessionTypes::EnergyMeterState;
    // Checked when the timer fires, since the state may have changed during the wait. A session
    // that is starting or running is left alone, while a meter in Stopped or Error is sent the
    // command.
    if (!m_ocmfCapable || isDisabled() || !reader() || m_sessionState == State::Starting ||
        m_sessionState == State::Started)
        return;
    forceReady();
}
