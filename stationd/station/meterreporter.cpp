/*
 * Two timers drive an outlet's meter values: a repeating one samples during a session, a
 * single-shot one is armed again for each clock-aligned boundary. Both lead to send, which samples
 * the configured measurands and passes them on with the session or, outside a transaction,
 * straight to the backend. Begin values are held and retried until the import register, the
 * backend and the transaction id are there. The session's energy follows the scale given by
 * setSessionScale, which therefore has to be set before the first periodic value. Apart from this,
 * a small state machine watches the age of the last meter update and raises or clears the
 * communication alarm.
 */
#include "meterreporter.h"

#include "alarmtypes.h"
#include "backend.h"
#include "chargesession.h"
#include "energymeter.h"
#include "outletcontext.h"
#include "outletsettings.h"
#include "outlettimings.h"
#include "stationservices.h"
#include "systemclock.h"
#include "timerinterval.h"

#include <QLoggingCategory>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
using M = SampledValue::Measurand;

// A value the meter ever reported, whatever its age.
constexpr int AnyAgeSeconds = std::numeric_limits<int>::max();
// A meter reading older than this means the outlet daemon lost the meter.
constexpr qint64 MeterStaleSeconds = 20;
// A clock-aligned timeout this close before its boundary only waits for it.
constexpr qint64 AlignedEarlyMs = 1000;
} // namespace

// The timers get no parent, so the destructor has to dispose of them. The sampled timer receives
// just its interval and waits for a session, while the aligned timer is armed right here unless
// its interval is 0. The outlet's settings and clock must therefore be usable already.
MeterReporter::MeterReporter(OutletContext& outlet, QObject* parent)
    : QObject(parent)
    , m_outlet(outlet)
    , m_sampledTimer(new QTimer())
    , m_alignedTimer(new QTimer())
{
    m_sampleInterval = m_outlet.settings().value(Setting::MeterValueSampleInterval).toInt();
    m_sampledTimer->setInterval(TimerInterval::fromUnits(m_sampleInterval, 1000));
    connect(m_sampledTimer, &QTimer::timeout, this, &MeterReporter::sendSampled);
    m_alignedTimer->setSingleShot(true);
    connect(m_alignedTimer, &QTimer::timeout, this, &MeterReporter::sendAligned);
    setClockAlignedDataInterval(
        m_outlet.settings().value(Setting::ClockAlignedDataInterval).toInt());
}

MeterReporter::~MeterReporter()
{
    // Each timer outlives the reporter until its deferred deletion, so it is disconnected and
    // stopped first and cannot call into a destroyed object.
    for (QTimer* timer : {m_sampledTimer, m_alignedTimer}) {
        timer->disconnect(this);
        timer->stop();
        timer->deleteLater();
    }
}

// At 10:07 (36420000 ms) with a 15 minute interval (900000 ms) the remainder is 420000, which
// leaves 480000 ms until 10:15. Exactly on a boundary the answer is the whole interval, not 0, so
// a timer armed there does not fire twice for it.
qint64 MeterReporter::clockAlignedDelayMs(qint64 intervalMs, qint64 msSinceMidnight)
{
    if (intervalMs <= 0)
        return 0;
    // A negative time means that the clock gave none. The remainder would be negative too and
    // stretch the wait beyond one interval.
    if (msSinceMidnight < 0)
        return intervalMs;
    return intervalMs - (msSinceMidnight % intervalMs);
}

// Clock-aligned values have a measurand setting of their own; the other contexts share the sampled
// one. A context outside the known range gets the connector and transaction but no readings.
// Measurands without a usable reading are left out, so callers must expect an empty result.
MeterValues MeterReporter::sample(ReadingContext context)
{
    MeterValues values;
    values.setConnectorId(m_outlet.port());
    values.setTransactionId(m_outlet.chargeSession().ocppTransaction());
    const Setting setting = context == ReadingContext::SampleClock
                                ? Setting::MeterValuesAlignedData
                                : Setting::MeterValuesSampledData;
    const bool known =
        context >= ReadingContext::InterruptionBegin && context <= ReadingContext::Other;
    if (!known)
        return values;
    // Sorted by enumeration value, so that the order of the readings does not depend on how the
    // setting hands them out.
    QList<M> measurands = m_outlet.settings().value(setting).toMeasurands().values();
    std::sort(measurands.begin(), measurands.end());
    for (M measurand : std::as_const(measurands)) {
        SampledValue value = _sampleValue(measurand, context);
        if (value.measurand() == M::NoMeasurand)
            continue;
        value.setContext(context);
        values.addSampledValue(value);
    }
    return values;
}

// Answers NoMeasurand for a reading to be left out. Temperature and offered current come from the
// outlet and need no fresh meter. The order of the checks matters: the session's reading has to be
// tried before the meter's own register.
SampledValue MeterReporter::_sampleValue(M measurand, ReadingContext context)
{
    const SampledValue dropped(M::NoMeasurand, 0);
    if (measurand == M::Temperature) {
        const std::optional<float> temperature = m_outlet.sampledTemperature();
        return temperature ? SampledValue(measurand, *temperature) : dropped;
    }
    if (measurand == M::CurrentOffered)
        return SampledValue(measurand, m_outlet.appliedCurrent());
    // Without a session reading this falls through to the meter's register, which has to pass the
    // freshness test below.
    if (measurand == M::EnergyActiveImportRegister) {
        if (const std::optional<Energy> reading = _sessionReading(context))
            return SampledValue(measurand, reading->wattHours());
    }
    const EnergyMeter& meter = m_outlet.meter();
    // The meter gives one signed power, exported power below zero: each side of it is a
    // measurand of its own, never negative.
    if (measurand == M::PowerActiveImport || measurand == M::PowerActiveExport) {
        // A power of -1500 gives 0 for import and 1500 for export. NaN has to be caught first,
        // because std::max(NaN, 0.0) would return the NaN.
        const double power = meter.value(M::PowerActiveImport);
        if (std::isnan(power))
            return dropped;
        const double side = measurand == M::PowerActiveImport ? power : -power;
        return SampledValue(measurand, std::max(side, 0.0));
    }
    if (!meter.isValid(measurand, EnergyMeter::FreshSeconds))
        return dropped;
    switch (measurand) {
    case M::EnergyActiveExportRegister:
    case M::EnergyActiveImportRegister:
        // Scaled to the watt-hours that the session readings use: a register of 12.345 is reported
        // as 12345.
        return SampledValue(measurand, meter.value(measurand) * 1000);
    case M::EnergyActiveImportInterval:
    case M::EnergyActiveExportInterval: {
        // Only against a fresh baseline: a missing one would report the whole register.
        const std::optional<double> interval = meter.intervalEnergyWh(measurand);
        return interval ? SampledValue(measurand, *interval) : dropped;
    }
    default:
        return SampledValue(measurand, meter.value(measurand));
    }
}

// The values of a transaction carry the session's own readings: the Transaction.Begin value is
// meterStart, the last one sent is never above meterStop.
std::optional<Energy> MeterReporter::_sessionReading(ReadingContext context)
{
    // An empty answer sends the caller to the meter's own register. Clock-aligned values always
    // take that way, even while a session is open.
    const bool ofTransaction = context == ReadingContext::TransactionBegin ||
                               context == ReadingContext::SamplePeriodic ||
                               context == ReadingContext::TransactionEnd;
    ChargeSession& session = m_outlet.chargeSession();
    if (!ofTransaction || !session.isValid() || !m_outlet.hasEnergyMeter())
        return std::nullopt;
    if (context == ReadingContext::TransactionBegin) {
        // A session counted from nothing starts at 0 Wh.
        const Energy start = session.startEnergy();
        return start.isValid() ? start : Energy(0);
    }
    // A periodic value needs a fresh register, as any other sampled value does.
    if (context == ReadingContext::SamplePeriodic && m_onImportRegister &&
        !m_outlet.meter().isValid(M::EnergyActiveImportRegister, EnergyMeter::FreshSeconds))
        return std::nullopt;
    // After the stop time the stored stop energy is left as it stands, so the end values match the
    // closed session even if the meter has counted on.
    if (!session.stopTime().isValid())
        updateSessionEnergy();
    const Energy stop = session.stopEnergy();
    if (stop.isValid())
        return stop;
    // With no stop energy yet, the register scale has nothing to report, whereas a session counted
    // from nothing stands at 0 Wh.
    return m_onImportRegister ? std::nullopt : std::optional<Energy>(Energy(0));
}

// Samples first and marks the start of the next interval last; the other way round, interval
// energy would be measured against the baseline just set. Values of a transaction go through the
// station services with their session, the others directly to the backend.
void MeterReporter::send(ReadingContext context)
{
    MeterValues values = sample(context);
    Backend* backend = m_outlet.backend();
    EnergyMeter& meter = m_outlet.meter();
    ChargeSession& session = m_outlet.chargeSession();
    if (context == ReadingContext::TransactionBegin) {
        // Also held without a backend: a session resumed at start may open before it is built.
        if (!backend || !_hasImportRegister(values) || values.transactionId() == 0) {
            // The held values keep the time of this sample, so a late transaction id does not
            // shift the begin reading. They are sampled anew only if the import register was
            // missing.
            m_beginValues = values;
            m_beginPending = true;
            // The first interval of the transaction counts from its begin values.
            meter.markIntervalStart();
            _retryTransactionBegin();
            return;
        }
    }
    if (!backend)
        return;
    const bool ofTransaction =
        context == ReadingContext::SamplePeriodic || context == ReadingContext::TransactionEnd;
    // A transaction's values go with its session, also before the central system gave its id.
    if (ofTransaction && !session.isValid())
        return;
    // The sample carries the id of any open transaction; values taken outside its own contexts
    // must not be booked to it.
    if (!ofTransaction && context != ReadingContext::TransactionBegin)
        values.setTransactionId(0);
    // Also when nothing goes out (an interval without a baseline is all there is), so that the
    // next values have one.
    if (values.sampledValueCount() == 0) {
        meter.markIntervalStart();
        return;
    }
    // Stored before it goes out: a restart closes the session at no less than was sent.
    StationServices& services = m_outlet.services();
    if (context == ReadingContext::SamplePeriodic && !session.stopTime().isValid())
        services.updateSessionProgress(session);
    if (!ofTransaction && context != ReadingContext::TransactionBegin) {
        backend->sendMeterValues(values);
    } else {
        // Begin values still waiting for the id go first, so that all arrive in their order.
        if (m_beginPending && m_beginValues.sampledValueCount() != 0) {
            services.sendTransactionMeterValues(*backend, session, m_beginValues);
            // This also ends the retries: a shot still under way finds nothing pending and
            // returns.
            _clearTransactionBegin();
        }
        services.sendTransactionMeterValues(*backend, session, values);
    }
    // Begin values without a single reading were passed over above and are dropped here, together
    // with their retry.
    if (context == ReadingContext::TransactionEnd)
        _clearTransactionBegin();
    meter.markIntervalStart();
}

// True as well when the sampled setting does not ask for the register, since waiting for it would
// then hold the begin values back for nothing.
bool MeterReporter::_hasImportRegister(const MeterValues& values) const
{
    if (!m_outlet.settings()
             .value(Setting::MeterValuesSampledData)
             .toMeasurands()
             .contains(M::EnergyActiveImportRegister))
        return true;
    const QList<SampledValue>& sampled = values.sampledValues();
    return std::any_of(sampled.begin(), sampled.end(), [](const SampledValue& value) {
        return value.measurand() == M::EnergyActiveImportRegister;
    });
}

void MeterReporter::_clearTransactionBegin()
{
    m_beginPending = false;
    m_beginValues = MeterValues();
}

// The shot is bound to this object, so Qt discards it when the reporter is destroyed. An attempt
// that cannot finish arms the next one.
void MeterReporter::_retryTransactionBegin()
{
    QTimer::singleShot(OutletTimings::current().transactionBeginRetry, this,
                       &MeterReporter::sendTransactionBegin);
}

// One attempt to send the held begin values. The register is checked before the id, because a
// missing register calls for a new sample while a missing id only takes more waiting.
void MeterReporter::sendTransactionBegin()
{
    if (!m_beginPending)
        return;
    ChargeSession& session = m_outlet.chargeSession();
    // The id comes through the session: once it is closed, the held values can never get one.
    if (!session.isValid()) {
        _clearTransactionBegin();
        return;
    }
    if (!_hasImportRegister(m_beginValues)) {
        // The begin reading moves to the moment of this sample, and the interval baseline moves
        // with it so that both describe the same instant. The next attempt checks whether the
        // register has come.
        m_beginValues = sample(ReadingContext::TransactionBegin);
        m_outlet.meter().markIntervalStart();
        _retryTransactionBegin();
        return;
    }
    Backend* backend = m_outlet.backend();
    const int transaction = session.ocppTransaction();
    if (!backend || transaction == 0) {
        _retryTransactionBegin();
        return;
    }
    // The values may have been sampled while the id was still 0.
    m_beginValues.setTransactionId(transaction);
    m_outlet.services().sendTransactionMeterValues(*backend, session, m_beginValues);
    _clearTransactionBegin();
}

void MeterReporter::sendSampled()
{
    send(ReadingContext::SamplePeriodic);
}

// A timeout 400 ms before its boundary sends nothing and waits out the 400 ms. One that comes 20
// ms late with a 900 s interval sees 899980 ms left, so it sends and waits for the next boundary.
// Since each wait is computed from the clock, lateness does not add up.
void MeterReporter::sendAligned()
{
    if (m_alignedInterval == 0)
        return;
    const qint64 delayMs = _clockAlignedDelayMs();
    if (delayMs > AlignedEarlyMs)
        send(ReadingContext::SampleClock);
    m_alignedTimer->start(TimerInterval::clamped(delayMs));
}

// Midnight is that of the station's local time zone. An invalid time is passed on as -1 and
// results in a wait of one whole interval.
qint64 MeterReporter::_clockAlignedDelayMs() const
{
    const QTime now = m_outlet.clock().currentUtc().toLocalTime().time();
    return clockAlignedDelayMs(TimerInterval::fromUnits(m_alignedInterval, 1000),
                               now.isValid() ? now.msecsSinceStartOfDay() : -1);
}

// 0 turns the aligned values off. Any other value replaces a wait already under way.
void MeterReporter::setClockAlignedDataInterval(int seconds)
{
    m_alignedInterval = seconds;
    if (seconds == 0) {
        m_alignedTimer->stop();
        return;
    }
    m_alignedTimer->start(TimerInterval::clamped(_clockAlignedDelayMs()));
}

void MeterReporter::setMeterValueSampleInterval(int seconds)
{
    m_sampleInterval = seconds;
    m_sampledTimer->setInterval(TimerInterval::fromUnits(seconds, 1000));
    // Starting also covers a change from 0 during a session, when the timer was not running.
    // Without a session it stays idle until sessionStarted.
    if (seconds == 0)
        m_sampledTimer->stop();
    else if (m_outlet.chargeSession().isValid())
        m_sampledTimer->start();
}

void MeterReporter::setSessionScale(bool onImportRegister, bool onExportRegister)
{
    m_onImportRegister = onImportRegister;
    m_onExportRegister = onExportRegister;
}

// Import and export are decided separately. A fresh register sets the stop reading; otherwise the
// daemon's session energy is taken at whatever age, provided it was ever reported. With neither,
// the session keeps the readings it has.
void MeterReporter::updateSessionEnergy()
{
    const EnergyMeter& meter = m_outlet.meter();
    ChargeSession& session = m_outlet.chargeSession();
    if (m_onImportRegister &&
        meter.isValid(M::EnergyActiveImportRegister, EnergyMeter::FreshSeconds))
        session.setStopEnergy(meter.totalEnergyWh());
    else if (meter.isValid(M::EnergyActiveImportInterval, AnyAgeSeconds))
        session.setSessionEnergy(meter.sessionEnergy());
    if (m_onExportRegister &&
        meter.isValid(M::EnergyActiveExportRegister, EnergyMeter::FreshSeconds))
        session.setStopEnergyExport(meter.totalEnergyExportedWh());
    else if (meter.isValid(M::EnergyActiveExportInterval, AnyAgeSeconds))
        session.setSessionEnergyExport(meter.sessionEnergyExported());
}

// Accepts a register of any age, unlike updateSessionEnergy, so a meter that has gone silent still
// gives its last reading. Energy() stands for unknown.
Energy MeterReporter::stopEnergy() const
{
    // The session energy has brought the reading up to date already.
    if (!m_onImportRegister)
        return Energy();
    const EnergyMeter& meter = m_outlet.meter();
    if (!meter.isValid(M::EnergyActiveImportRegister, AnyAgeSeconds))
        return Energy();
    return meter.lastTotalEnergyWh();
}

// The session must be open already, since the begin values read its start energy. Values held from
// an earlier session are dropped first, because the retry would otherwise send them under the new
// one. A sample interval of 0 turns off begin and end values along with the periodic ones.
void MeterReporter::sessionStarted()
{
    _clearTransactionBegin();
    if (m_sampleInterval != 0) {
        send(ReadingContext::TransactionBegin);
        m_sampledTimer->start();
    }
}

// Has to run while the session is still valid, because send discards end values without one.
void MeterReporter::sessionClosed()
{
    if (m_sampleInterval != 0) {
        send(ReadingContext::TransactionEnd);
        m_sampledTimer->stop();
    }
}

// Affects begin values that are still held, not those already sent.
void MeterReporter::setTransactionBeginTimestamp(const QDateTime& at)
{
    m_beginValues.setTimestamp(at);
}

// Stale with a session open leads from 0 to 2, stale without one to 1, and a fresh update back to
// 0. An age of exactly 20 seconds still counts as fresh, 21 is stale. The state keeps repeated
// calls from raising the same alarm again.
void MeterReporter::updateMeterStatus(qint64 lastUpdate)
{
    using Alarms::AlarmType;
    const QLoggingCategory& category = m_outlet.logCategory();
    const qint64 now = m_outlet.clock().currentUtc().toSecsSinceEpoch();
    const bool stale = now - lastUpdate > MeterStaleSeconds;
    if (stale && m_outlet.chargeSession().isValid()) {
        // A loss seen before the session keeps its alarm until a fresh reading comes.
        if (m_communicationState != 0)
            return;
        m_outlet.raiseAlarm(AlarmType::EnergyMeterCommunication);
        m_outlet.sendStatusNotification();
        qCWarning(category) << "_updateEnergyMeterStatus"
                            << "lost communication with energy meter";
        m_communicationState = 2;
        return;
    }
    if (stale) {
        if (m_communicationState == 1)
            return;
        // State 2 arrives here once its session has ended. Its alarm is already raised, so without
        // the pause setting only the state changes; with it, the daemon alarm is added.
        if (m_outlet.settings().value(Setting::PauseOnFaultyEnergyMeter).toBool()) {
            m_outlet.setDaemonAlarm(AlarmType::EnergyMeterCommunication, true);
            qCCritical(category) << "_updateEnergyMeterStatus"
                                 << "lost communication with energy meter, faulting outlet";
        } else if (m_communicationState == 0) {
            m_outlet.raiseAlarm(AlarmType::EnergyMeterCommunication);
            m_outlet.sendStatusNotification();
            qCWarning(category) << "_updateEnergyMeterStatus"
                                << "lost communication with energy meter";
        }
        m_communicationState = 1;
        return;
    }
    if (m_communicationState == 0)
        return;
    // The state does not tell which of the two alarms was set, so both are cleared.
    m_outlet.clearAlarm(AlarmType::EnergyMeterCommunication);
    m_outlet.setDaemonAlarm(AlarmType::EnergyMeterCommunication, false);
    m_outlet.sendStatusNotification();
    qCInfo(category) << "_updateEnergyMeterStatus"
                     << "energy meter communication restored";
    m_communicationState = 0;
}
