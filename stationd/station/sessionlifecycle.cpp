#include "sessionlifecycle.h"

#include "chargesession.h"
#include "costtracker.h"
#include "currentassigner.h"
#include "energymeter.h"
#include "energymetersession.h"
#include "meterreporter.h"
#include "outletcontext.h"
#include "outletsettings.h"
#include "outlettimings.h"
#include "reservationslot.h"
#include "stationservices.h"
#include "systemclock.h"
#include "timeutil.h"

#include <QLoggingCategory>

namespace {
// A session start waits this long for meter values, counted in steps of one retry.
constexpr qint64 StartWaitStepSeconds = 5;
constexpr qint64 StartWaitLimitSeconds = 30;
// A phase current below this is no charging: the counter stands still.
constexpr double NoFlowAmps = 0.5;
} // namespace

SessionLifecycle::SessionLifecycle(OutletContext& outlet, MeterReporter& meter,
                                   ReservationSlot& reservation, CostTracker& cost,
                                   CurrentAssigner& current, QObject* parent)
    : QObject(parent)
    , m_outlet(outlet)
    , m_meter(meter)
    , m_reservation(reservation)
    , m_cost(cost)
    , m_current(current)
{
    const OutletTimings& timings = OutletTimings::current();
    m_startRetryTimer.setInterval(timings.startSessionRetry);
    connect(&m_startRetryTimer, &QTimer::timeout, this, [this] { start(); });
    m_closeTimer.setInterval(timings.closeSessionRetry);
    connect(&m_closeTimer, &QTimer::timeout, this, [this] { stop(); });
    m_stopReadingTimer.setSingleShot(true);
    m_stopReadingTimer.setInterval(timings.stopReadingWaitLimit);
    connect(&m_stopReadingTimer, &QTimer::timeout, this, [this] {
        qCWarning(m_outlet.logCategory()) << "_stopSession"
                                          << "No reading after the current stopped in time!"
                                          << "Closing session with the last reading";
        m_stopReadingSettled = true;
        stop();
    });
}

bool SessionLifecycle::hasEnergyMeter()
{
    if (!m_hasEnergyMeter) {
        const Setting setting =
            m_outlet.port() == 1 ? Setting::Outlet1EnergyMeter : Setting::Outlet2EnergyMeter;
        m_hasEnergyMeter =
            m_outlet.settings().value(setting).toEnergyMeterType() != EnergyMeterType::NoMeter;
    }
    return *m_hasEnergyMeter;
}

bool SessionLifecycle::_isSignedMeterFaulty(const EnergyMeterSession& meterSession)
{
    return meterSession.meterState() == EnergyMeterSession::EnergyMeterState::Error ||
           m_outlet.hasAlarm(Alarms::AlarmType::EichrechtError);
}

void SessionLifecycle::_giveUpStart(EnergyMeterSession* meterSession)
{
    m_startRetryTimer.stop();
    m_resumeReading.reset();
    m_startWaitSeconds = 0;
    if (meterSession)
        meterSession->stop();
}

// A start that waits (for the signed meter or for meter values) keeps its record and comes back
// with the retry timer; the record is opened only once both are there.
void SessionLifecycle::start(std::optional<Energy> resumeReading)
{
    if (resumeReading)
        m_resumeReading = resumeReading;
    else if (!m_startRetryTimer.isActive())
        m_resumeReading.reset();
    const QLoggingCategory& category = m_outlet.logCategory();
    ChargeSession& session = m_outlet.chargeSession();
    if (session.isValid()) {
        qCCritical(category) << "_startSession"
                             << "Session was already running. Should have been closed. Closing.";
        stop(StopReason::Other);
        // A close that waits for signed data must not lose the record to the new one.
        if (session.isValid())
            _close(StopReason::Other);
    }

    const std::shared_ptr<EnergyMeterSession> meterSession = m_outlet.energyMeterSession();
    if (!m_startRetryTimer.isActive()) {
        session = ChargeSession();
        session.setConnectorId(m_outlet.port());
        m_outlet.applySessionTag();
        if (meterSession && !meterSession->start())
            qCWarning(category) << "_startSession"
                                << "Failed to start EnergyMeter session!";
    }

    if (meterSession) {
        if (_isSignedMeterFaulty(*meterSession)) {
            qCCritical(category) << "_startSession"
                                 << "Meter is Faulty Cannot start EnergyMeter session!";
            _giveUpStart(meterSession.get());
            return;
        }
        if (m_outlet.services().sessionLimitReached()) {
            qCCritical(category) << "_startSession"
                                 << "cannot add any more sessions!";
            m_outlet.setDaemonAlarm(Alarms::AlarmType::EichrechtError, true);
            _giveUpStart(meterSession.get());
            return;
        }
        if (meterSession->meterState() != EnergyMeterSession::EnergyMeterState::Started) {
            m_outlet.setLimit(SUSPENDED_ENERGY_METER_SESSION_START_PENDING, 0);
            if (!m_startRetryTimer.isActive())
                m_startRetryTimer.start();
            qCInfo(category) << "_startSession"
                             << "delaying until EnergyMeter session state is 'started'...";
            return;
        }
        qCDebug(category) << "_startSession"
                          << "EnergyMeter session state has 'started'";
        m_outlet.removeLimit(SUSPENDED_ENERGY_METER_SESSION_START_PENDING);
    }

    m_cost.clearFinalCost();

    using M = SampledValue::Measurand;
    const EnergyMeter& meter = m_outlet.meter();
    const auto fresh = [&meter](M measurand) {
        return meter.isValid(measurand, EnergyMeter::FreshSeconds);
    };
    // The import register where the meter has one, so that meterStart, the Transaction.Begin
    // value and meterStop are readings of one counter; else the daemon's session energy.
    const bool registerExpected = meter.hasReported(M::EnergyActiveImportRegister);
    const auto exportStart = [&]() -> Energy {
        if (fresh(M::EnergyActiveExportRegister))
            return meter.totalEnergyExportedWh();
        if (fresh(M::EnergyActiveExportInterval))
            return meter.sessionEnergyExported();
        return Energy();
    };
    m_meter.setSessionScale(false, false);
    if (!hasEnergyMeter()) {
        session.start(Energy(), Energy());
    } else if (fresh(M::EnergyActiveImportRegister)) {
        m_meter.setSessionScale(true, fresh(M::EnergyActiveExportRegister));
        const Energy now = meter.totalEnergyWh();
        const bool resumes = m_resumeReading && !(now < *m_resumeReading);
        session.start(resumes ? *m_resumeReading : now, exportStart());
        // What the vehicle drew while the station was down goes into the new row with it.
        if (resumes)
            session.setStopEnergy(now);
    } else if (fresh(M::EnergyActiveImportInterval) &&
               (!registerExpected || m_startWaitSeconds >= StartWaitLimitSeconds)) {
        session.start(meter.sessionEnergy(), exportStart());
    } else if (m_startWaitSeconds < StartWaitLimitSeconds) {
        if (!m_startRetryTimer.isActive())
            m_startRetryTimer.start();
        else
            m_startWaitSeconds += StartWaitStepSeconds;
        return;
    } else {
        qCDebug(category) << "_startSession"
                          << "No valid metervalues, StartEnergy will be set to NaN";
        session.start(Energy(), Energy());
    }
    // The station's clock, which a start with an invalid time is corrected against.
    session.setStartTime(m_outlet.clock().currentUtc());

    if (!TimeUtil::isSystemTimeValid())
        m_sessionElapsed.start();
    m_startRetryTimer.stop();
    m_startWaitSeconds = 0;
    m_resumeReading.reset();

    StationServices& services = m_outlet.services();
    services.setTransactionStart(m_outlet.port(), session.startTime());
    m_outlet.requestSchedule();
    m_reservation.consumeBy(session);
    services.registerSessionStart(session);
    // The new row holds the start reading.
    m_progressWritten.start();
    m_progressEnergy = session.stopEnergy();
    m_meter.sessionStarted();
    m_current.resetPhaseUsage();
}

// Runs again with the close timer while the signed meter data is awaited; without an open
// session it only cleans up, so the session manager never sees an empty record.
void SessionLifecycle::stop(std::optional<StopReason> pending)
{
    if (pending)
        m_pendingStopReason = pending;
    const QLoggingCategory& category = m_outlet.logCategory();
    ChargeSession& session = m_outlet.chargeSession();
    m_sessionElapsed.invalidate();
    const bool startWaiting = m_startRetryTimer.isActive();
    m_startRetryTimer.stop();
    const StopReason reason = m_pendingStopReason.value_or(StopReason::Other);
    const std::shared_ptr<EnergyMeterSession> meterSession = m_outlet.energyMeterSession();

    if (!session.isValid()) {
        if (startWaiting) {
            qCInfo(category) << "_stopSession"
                             << "No session was opened. Giving up its start";
            _giveUpStart(meterSession.get());
        }
        _finish();
        return;
    }

    // The first reason given stays, also over a close that waits.
    if (reason != StopReason::Other)
        session.setStopReason(reason);
    if (_awaitsStopReading())
        return;

    bool signedDataMissing = false;
    if (meterSession) {
        meterSession->stop();
        if (_isSignedMeterFaulty(*meterSession)) {
            qCCritical(category) << "_stopSession"
                                 << "Meter is Faulty! Closing session without OCMF data!";
            m_closeTimer.stop();
        } else if (meterSession->ocmfFile().isEmpty()) {
            if (!m_closeTimer.isActive()) {
                m_closeTimer.start();
                m_closeWaitElapsed.start();
            }
            if (m_closeWaitElapsed.elapsed() <
                OutletTimings::current().signedDataWaitLimit.count()) {
                qCInfo(category) << "_stopSession"
                                 << "Delaying session close until OCMF data is available...";
                return;
            }
            qCCritical(category) << "_stopSession"
                                 << "No OCMF data in time! Closing session without OCMF data!";
            signedDataMissing = true;
        } else {
            qCInfo(category) << "_stopSession"
                             << "OCMF data is available! Closing session with reason"
                             << stopReasonToString(session.hasStopReason() ? session.stopReason()
                                                                           : reason);
            session.setOpenChargeMeterRawData(meterSession->ocmfFile());
        }
    } else {
        qCInfo(category) << "_stopSession"
                         << "Closing session with reason"
                         << stopReasonToString(session.hasStopReason() ? session.stopReason()
                                                                       : reason);
    }

    _close(reason);
    // The meter failed to sign the session: like a faulty meter, no further session opens.
    if (signedDataMissing)
        m_outlet.setDaemonAlarm(Alarms::AlarmType::EichrechtError, true);
}

// Finished (or Disabled, at a reset) is reported as soon as the outlet daemon commands the
// contactor open, with a reading from before; a close the station decides while charging comes
// earlier still. The energy up to the opening belongs to the session. A vehicle that leaves opens
// the contactor itself, and its report carries a reading taken then.
bool SessionLifecycle::_awaitsStopReading()
{
    using EvseManagerTypes::ChargeState;
    const EnergyMeter& meter = m_outlet.meter();
    const ChargeState state = m_outlet.chargeState();
    const bool plugged = state != ChargeState::Available && state != ChargeState::VehicleMissing;
    const bool flowing = meter.maxPhaseCurrent() >= NoFlowAmps;
    if (m_stopReadingTimer.isActive()) {
        const bool newer = meter.readingCount() > m_stopReadingMark;
        if (plugged && (!newer || flowing))
            return true;
        m_stopReadingTimer.stop();
        m_stopReadingSettled = true;
        return false;
    }
    if (m_stopReadingSettled || !plugged || !flowing || !hasEnergyMeter()) {
        m_stopReadingSettled = true;
        return false;
    }
    m_stopReadingMark = meter.readingCount();
    m_stopReadingTimer.start();
    qCInfo(m_outlet.logCategory()) << "_stopSession"
                                   << "Delaying session close until the current has stopped...";
    return true;
}

void SessionLifecycle::handleReading()
{
    if (m_stopReadingTimer.isActive())
        stop();
    m_readingGapMs = m_lastReading.restart();
    const ChargeSession& session = m_outlet.chargeSession();
    if (!session.isValid() || !m_progressWritten.isValid())
        return;
    const OutletTimings& timings = OutletTimings::current();
    const qint64 since = m_progressWritten.elapsed();
    // Written now when the next report, as far apart as the last two, would come too late.
    if (since + m_readingGapMs <= timings.progressWrite.count() &&
        since < timings.progressWrite.count())
        return;
    m_meter.updateSessionEnergy();
    if (session.stopEnergy() == m_progressEnergy && since < timings.progressUnchangedWrite.count())
        return;
    _writeProgress();
}

void SessionLifecycle::storeProgress()
{
    if (!m_outlet.chargeSession().isValid())
        return;
    // A stop that waits for its reading closes with the reading at hand: left open, the row
    // would take the next start's recovery reason in place of its own.
    if (m_stopReadingTimer.isActive()) {
        qCInfo(m_outlet.logCategory()) << "storeProgress"
                                       << "Stopping now, closing the session with the reading "
                                          "at hand";
        m_stopReadingTimer.stop();
        m_stopReadingSettled = true;
        stop();
        if (!m_outlet.chargeSession().isValid())
            return;
    }
    m_meter.updateSessionEnergy();
    _writeProgress();
}

void SessionLifecycle::_writeProgress()
{
    const ChargeSession& session = m_outlet.chargeSession();
    m_progressWritten.start();
    m_progressEnergy = session.stopEnergy();
    // A session without a reading (no meter) has no progress to store.
    if (!session.stopTime().isValid() && session.stopEnergy().isValid())
        m_outlet.services().updateSessionProgress(session);
}

void SessionLifecycle::_close(StopReason reason)
{
    ChargeSession& session = m_outlet.chargeSession();
    m_closeTimer.stop();
    m_pendingStopReason.reset();
    session.stop(m_meter.stopEnergy(), reason);
    m_outlet.services().registerSessionStop(session);
    m_meter.sessionClosed();
    _finish();
}

// The record goes before the alarms are cleared: their handling must not find it open.
void SessionLifecycle::_finish()
{
    m_closeTimer.stop();
    m_stopReadingTimer.stop();
    m_stopReadingSettled = false;
    m_pendingStopReason.reset();
    m_progressWritten.invalidate();
    m_outlet.chargeSession() = ChargeSession();
    m_outlet.services().clearTxProfiles(m_outlet.port());
    m_outlet.removeLimit(SUSPENDED_ENERGY_METER_SESSION_START_PENDING);
    m_outlet.removeLimit(SUSPENDED_ENERGYLIMIT);
    m_outlet.clearAlarm(Alarms::AlarmType::SessionEnergyReached);
    m_outlet.clearAlarm(Alarms::AlarmType::MaxEnergyOnInvalidIdReached);
    m_outlet.sendStatusNotification();
    m_outlet.sessionFinished();
    m_outlet.requestSchedule();
}

void SessionLifecycle::updateProgress()
{
    ChargeSession& session = m_outlet.chargeSession();
    if (!session.isValid())
        return;
    const QLoggingCategory& category = m_outlet.logCategory();
    m_meter.updateSessionEnergy();
    StationServices& services = m_outlet.services();
    services.updateSession(session);

    // ChargeSession::energy reads a missing reading as 0 Wh; a limit needs both readings.
    const Energy start = session.startEnergy();
    const Energy stop = session.stopEnergy();
    const Energy energy = start.isValid() && stop.isValid() ? stop - start : Energy();
    if (!energy.isValid())
        return;

    if (session.tag()->status() == AuthorizationStatus::Invalid) {
        const Energy allowed(m_outlet.settings().value(Setting::MaxEnergyOnInvalidId).toInt());
        if (!(energy < allowed)) {
            qCWarning(category) << "updateOutletsSession"
                                << "Above MaxEnergyOnInvalidId";
            m_outlet.raiseAlarm(Alarms::AlarmType::MaxEnergyOnInvalidIdReached);
            m_outlet.setLimit(SUSPENDED_ENERGYLIMIT, 0);
        }
    }

    // A limit under 1 kWh is no limit.
    const std::optional<int> limit = services.sessionEnergyLimitWh(m_outlet.port());
    if (limit && *limit / 1000 != 0 && energy > Energy(*limit)) {
        qCWarning(category) << "updateOutletsSession"
                            << "Above session energy limit, stopping";
        m_outlet.raiseAlarm(Alarms::AlarmType::SessionEnergyReached);
        m_outlet.setLimit(SUSPENDED_ENERGYLIMIT, 0);
    }
}

void SessionLifecycle::correctStartTime()
{
    if (!TimeUtil::isSystemTimeValid() || !m_sessionElapsed.isValid())
        return;
    ChargeSession& session = m_outlet.chargeSession();
    const qint64 seconds = m_sessionElapsed.elapsed() / 1000;
    const QDateTime start = m_outlet.clock().currentUtc().addSecs(-seconds);
    qCInfo(m_outlet.logCategory())
        << "_handleUnreasonableStartTime"
        << "Session start:" << session.startTime().toString(Qt::ISODate)
        << "new start:" << start.toString(Qt::ISODate) << "timer:" << seconds << "s";
    m_meter.setTransactionBeginTimestamp(start);
    session.setStartTime(start);
    StationServices& services = m_outlet.services();
    services.updateSession(session);
    services.setTransactionStart(m_outlet.port(), start);
    m_sessionElapsed.invalidate();
}

void SessionLifecycle::updateTransactionId(int id)
{
    m_transactionId = id;
    ChargeSession& session = m_outlet.chargeSession();
    if (session.isValid())
        session.setOcppTransaction(id);
    else
        qCWarning(m_outlet.logCategory()) << "updateTransactionId"
                                          << "No session!";
}
