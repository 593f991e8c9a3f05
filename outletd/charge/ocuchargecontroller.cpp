/*
 * Drives one outlet's charging state machine from what its Modbus control unit reports. CP
 * changes, cable events, unit states and error codes arrive as signals; the handlers turn them
 * into alarms and into events such as EvDetected or EvseFaulted, and the state entry and exit
 * actions then lock the cable and set the offered current. The handlers and the entry actions
 * share m_lastCpState, so it has to be updated before an event is emitted. Commands to the unit go
 * through small helpers that do nothing when no unit or platform is there.
 */
#include "ocuchargecontroller.h"

#include "chargedurations.h"
#include "led.h"
#include "machinestate.h"
#include "ocudriver.h"
#include "outletlogging.h"
#include "platformocubased.h"

#include <QDebug>

#include <utility>

namespace {

using ChargeState = EvseManagerTypes::ChargeState;
using Alarm = Alarms::AlarmType;

// Contactor engagements per phase within the window that disable charging.
constexpr int MaxContactorToggles = 9;

// What the unit's error codes raise, in the order the set is cleared.
constexpr Alarm OcuErrorAlarms[] = {
    Alarm::OcuRcmAc,
    Alarm::OcuRcmDc,
    Alarm::Contactor,
    Alarm::OcuRelayCountReached,
    Alarm::OcuTemperature1,
    Alarm::OcuTemperature2,
    Alarm::ConnectorLockFailure,
    Alarm::Fuse,
    Alarm::OcuNegativeCp,
    Alarm::OcuEnergyMeter,
    Alarm::OcuGpioExpander,
    Alarm::OcuSelftestFailed,
    Alarm::OcuRcmCalibrationFailed,
    Alarm::OcuRelayWelded,
};

// The error codes that fault the outlet, with their alarms.
constexpr std::pair<OcuErrorCode, Alarm> FaultingErrors[] = {
    {OcuErrorCode::VacTriggeredDC, Alarm::OcuRcmDc},
    {OcuErrorCode::VacTriggeredAC, Alarm::OcuRcmAc},
    {OcuErrorCode::Temperature1, Alarm::OcuTemperature1},
    {OcuErrorCode::Temperature2, Alarm::OcuTemperature2},
    {OcuErrorCode::EvDiode, Alarm::OcuNegativeCp},
    {OcuErrorCode::RelayWelded, Alarm::OcuRelayWelded},
    {OcuErrorCode::LockError, Alarm::ConnectorLockFailure},
    {OcuErrorCode::FuseError, Alarm::Fuse},
    {OcuErrorCode::Contactor, Alarm::Contactor},
    {OcuErrorCode::EnergyMeter, Alarm::OcuEnergyMeter},
    {OcuErrorCode::GPIOExpander, Alarm::OcuGpioExpander},
    {OcuErrorCode::SelfTestFailed, Alarm::OcuSelftestFailed},
    {OcuErrorCode::VacCalibrationFailed, Alarm::OcuRcmCalibrationFailed},
};

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

const char* phaseText(Phase phase)
{
    switch (phase) {
    case Phase::NC:
        return "NC";
    case Phase::L1:
        return "L1";
    case Phase::L2:
        return "L2";
    case Phase::L3:
        return "L3";
    }
    return "N/A";
}

// B, C and D are the states a connected vehicle produces. A means none is plugged, while E, F and
// X tell nothing about a vehicle and so count as absent.
bool vehiclePresent(CpState state)
{
    return state == CpState::B || state == CpState::C || state == CpState::D;
}

} // namespace

OcuChargeController::OcuChargeController(int port, QObject* parent)
    : ChargeController(port, parent)
{
    // All three phases start at zero. An engagement reported for Phase::NC would get a map entry
    // of its own, but the limit check and the reset go through L1 to L3 alone.
    m_contactorToggles = {{Phase::L1, 0}, {Phase::L2, 0}, {Phase::L3, 0}};
    m_excessiveToggleCheck = setting(Setting::FeaturesExcessiveContactorToggleCheck).toBool();

    // A null result is logged and tolerated: m_ocu stays null for the controller's whole life,
    // which is why each later use tests it first.
    m_ocu = ModbusOcu::getOcuForPort(port);
    if (!m_ocu) {
        qCCritical(lcOutletOcu) << "OcuChargeController"
                                << "could not init ModbusOcu object for port" << port << "!";
    }
    // Qt can queue a signal to another thread only if its argument types are registered, so this
    // comes before the unit's signals are connected.
    ModbusOcu::registerMetaTypes();

    // Only a control unit can end a session by itself or hold the vehicle back.
    m_session->addTransition(this, &ChargeController::EvseStopSession, m_finished);
    m_session->addTransition(this, &ChargeController::EvseDeauthorized, m_finished);
    m_activeCharging->addTransition(this, &ChargeController::EvseSuspend, m_vehicleReady);
    m_available->addTransition(this, &OcuChargeController::EvChargeAdopted, m_activeCharging);

    // On another kind of board no CP report reaches this controller: m_lastCpState then stays X
    // and isEvConnected() stays false.
    if (auto* board = qobject_cast<PlatformOcuBased*>(platform())) {
        connect(board, &PlatformDriver::gotCpStateChanged, this,
                &OcuChargeController::_handleCpStateChanged);
    }
    _connectOcu();

    m_allowChargingOnLockError = outletSetting(Setting::Outlet1AllowChargingOnLockError,
                                               Setting::Outlet2AllowChargingOnLockError)
                                     .toBool();
    m_keepCableLocked =
        outletSetting(Setting::Outlet1KeepCableLocked, Setting::Outlet2KeepCableLocked).toBool();

    const ChargeDurations& durations = ChargeDurations::current();
    m_eichrechtGraceTimer.setSingleShot(true);
    m_eichrechtGraceTimer.setInterval(durations.eichrechtGrace);
    connect(&m_eichrechtGraceTimer, &ClockTimer::timeout, this,
            &OcuChargeController::_autoClearEichrecht);
    // Not single-shot, unlike the other two: each tick tests the contactor again until
    // _unlockIfContactorDisengaged() or the next session stops it.
    m_unlockPollTimer.setInterval(durations.unlockPoll);
    connect(&m_unlockPollTimer, &ClockTimer::timeout, this,
            &OcuChargeController::_unlockIfContactorDisengaged);
    m_toggleWindowTimer.setSingleShot(true);
    m_toggleWindowTimer.setInterval(durations.contactorToggleWindow);
    connect(&m_toggleWindowTimer, &ClockTimer::timeout, this,
            &OcuChargeController::_resetContactorToggleCount);

    // Until the unit is up and read its cable rating says nothing: deciding now would unlock a
    // cable that is to be kept locked.
    if (m_ocu && m_ocu->state() == OcuState::Application)
        _applyStartupLock();
    else
        m_startupLockPending = m_ocu != nullptr;
}

OcuChargeController::~OcuChargeController()
{
    // The unit outlives the controller; the meter may not.
    if (m_ocu && energyMeter() != m_ocu)
        m_ocu->setCurrentFeedMeter(nullptr);
}

// Called once from the constructor. The base class's energy meter decides the last step: a meter
// that is the unit itself needs no feeding, since its readings already come from there.
void OcuChargeController::_connectOcu()
{
    if (!m_ocu)
        return;
    using C = OcuChargeController;
    connect(m_ocu, &ModbusOcu::stateChanged, this, &C::_handleOcuStateChange);
    // Cable events matter where the cable can be unplugged at the outlet. For other connector
    // types neither handler runs, so CableConnected can come only from enterStateAvailable().
    if (m_connectorType == EvseManagerTypes::ConnectorType::MennekesOutlet) {
        connect(m_ocu, &ModbusOcu::cableConnected, this, &C::_handleCableConnected);
        connect(m_ocu, &ModbusOcu::cableRemoved, this, &C::_handleCableRemoved);
    }
    connect(m_ocu, &ModbusOcu::gotError, this, &C::_handleOcuError);
    connect(m_ocu, &ModbusOcu::fuseFeedbackChanged, this, &C::_handleFuseFeedbackChanged);
    connect(m_ocu, &ModbusOcu::lockFeedbackChanged, this, &C::_handleLockFeedbackChanged);
    connect(m_ocu, &ModbusOcu::contactorFeedbackChanged, this, &C::_handleContactorFeedbackChanged);
    connect(m_ocu, &ModbusOcu::firmwareUpdateFailed, this, &C::_handleFirmwareUpdateFailed);
    connect(m_ocu, &ModbusOcu::newReading, this, &ChargeController::handleNewReading);
    // An outlet measured elsewhere feeds that meter's currents to its unit.
    if (EnergyMeter* meter = energyMeter(); meter && meter != m_ocu)
        m_ocu->setCurrentFeedMeter(meter);
}

void OcuChargeController::_applyStartupLock()
{
    // Cleared first, so the decision is made once per run. If it stayed set, a unit restarting in
    // mid-session would report Application again and could have its cable unlocked.
    m_startupLockPending = false;
    if (m_keepCableLocked && cableRating() != 0) {
        qCInfo(lcOutletOcu) << "OcuChargeController" << m_port << "keeping cable locked";
        _lock();
    } else {
        _unlock();
    }
}

void OcuChargeController::_lock()
{
    if (m_ocu)
        m_ocu->lock();
}

void OcuChargeController::_unlock()
{
    if (m_ocu)
        m_ocu->unlock();
}

// The way by which this class sets the vehicle's current; it goes through the platform driver, not
// through m_ocu. Zero is what the stop, suspend, penalty and session exit paths send.
void OcuChargeController::_offerCurrent(float amperes)
{
    if (PlatformDriver* driver = platform())
        driver->setChargeCurrent(m_port, amperes);
}

bool OcuChargeController::_anyContactorEngaged() const
{
    return m_ocu && m_ocu->anyContactorClosed();
}

// The station controller still holds the session and its authorization; it ends the session
// if it has none. Only an idle outlet takes the charge over; else the unit offers nothing.
bool OcuChargeController::_adoptKeptCharge()
{
    // Empty means that no charge was kept, or that there is no unit. The caller then treats the CP
    // change like any other.
    const std::optional<float> kept = m_ocu ? m_ocu->takeKeptCharge() : std::nullopt;
    if (!kept)
        return false;
    // Returning false here still lets the caller handle the change to C in the normal way, after
    // the kept current has been withdrawn.
    if (getChargeState() != ChargeState::Available) {
        qCWarning(lcOutletOcu) << "_adoptKeptCharge" << m_port
                               << "unit kept charging, but the outlet is not available: stopping";
        _offerCurrent(0.0f);
        return false;
    }
    qCInfo(lcOutletOcu) << "_adoptKeptCharge" << m_port << "unit kept charging at" << *kept
                        << "A, carrying on with the session";
    // Set before the signal, so that the charging state entered through it already finds the kept
    // current. The conversion drops the fraction: 13.7 A is carried on as 13 A, never rounded up
    // above what the unit was offering.
    m_availableCurrent = quint16(*kept);
    Q_EMIT EvChargeAdopted();
    return true;
}

// --- Commands --------------------------------------------------------------------------------

void OcuChargeController::stopCharging()
{
    // The current is withdrawn before the session event, so the vehicle is already being offered
    // nothing when exitStateSession() decides about the cable lock.
    _offerCurrent(0.0f);
    _resetContactorToggleCount();
    Q_EMIT EvseStopSession();
}

void OcuChargeController::suspendCharging()
{
    _offerCurrent(0.0f);
    _resetContactorToggleCount();
    ChargeController::suspendCharging();
}

void OcuChargeController::resumeCharging()
{
    // Ignored without an error when there is no session, during a penalty or with the vehicle
    // missing. _updateCurrentLimit() offers zero under the same three conditions, so both must
    // change together.
    if (!m_sessionActive || penaltyActive() || getChargeState() == ChargeState::VehicleMissing) {
        return;
    }
    _offerCurrent(float(offeredCurrent()));
    Q_EMIT EvseResume();
}

quint16 OcuChargeController::cableRating()
{
    // Zero stands for no cable as well as for no unit. A socket outlet refuses a session on zero,
    // and the startup lock decision unlocks on it.
    return m_ocu ? m_ocu->cableRating() : 0;
}

void OcuChargeController::wake(int) {}

bool OcuChargeController::isEvConnected()
{
    // Answers from the last CP state handled here, so it agrees with the events already emitted
    // even if the driver has since seen a newer state.
    return vehiclePresent(m_lastCpState);
}

void OcuChargeController::handleUnlockConnectorCommand()
{
    qCDebug(lcOutletOcu) << "handleUnlockConnectorCommand";
    if (!m_keepCableLocked)
        _unlock();
    if (m_sessionActive)
        stopCharging();
}

void OcuChargeController::keepAlive()
{
    // The unit supervises contactor and energy itself; only the status is published.
    publishStatus();
    // Each run arms the next one, reading the interval anew. This replaces the base class's
    // version without calling it, so its checks do not run here.
    ClockTimer::singleShot(ChargeDurations::current().keepAlive, this,
                           &OcuChargeController::keepAlive);
}

// --- Current ---------------------------------------------------------------------------------

void OcuChargeController::_updateCurrentLimit()
{
    const quint16 current = offeredCurrent();
    // m_appliedCurrent holds the limit of the previous call. Going from 16 to 10 A restarts the
    // grace for the vehicle, while a repeated 16 leaves the clock and the overcurrent timer
    // running.
    const bool changed = current != m_appliedCurrent;
    if (changed) {
        // The vehicle gets time to follow the new limit before overcurrent is judged.
        m_uptime.restart();
        m_appliedCurrent = current;
        // Time already spent above the old limit must not count against the new one, so a running
        // timer begins again; an idle one is left idle.
        if (m_highOvercurrentTimer->isActive())
            m_highOvercurrentTimer->start();
    }
    // The offer below goes out on every call, changed or not, because the session or the penalty
    // may have moved while the limit stayed the same.
    const ChargeState state = getChargeState();
    // During a penalty the vehicle is offered nothing; its end offers the current again.
    if (m_sessionActive && !penaltyActive() && state != ChargeState::VehicleMissing)
        _offerCurrent(float(current));
    else
        _offerCurrent(0.0f);
    if (changed && state == ChargeState::ActiveCharging)
        resetCbcCount();
}

void OcuChargeController::_penaltyTimeout()
{
    // The base class finishes the penalty first; the event chosen below then decides how the
    // session goes on.
    ChargeController::_penaltyTimeout();
    // The state this controller has acted on: the driver may already hold a newer one whose
    // signal is still on its way.
    switch (m_lastCpState) {
    // In B the vehicle no longer asks for power, so the charge counts as completed. C and D still
    // ask and resume. A, E, F and X leave nothing to carry on, and the session ends.
    case CpState::B:
        Q_EMIT EvChargeCompleted();
        break;
    case CpState::C:
    case CpState::D:
        Q_EMIT EvseResume();
        break;
    default:
        qCCritical(lcOutletOcu) << "_penaltyTimeout"
                                << "Unexpected state! Ending session";
        Q_EMIT EvseStopSession();
        break;
    }
}

// --- State actions ---------------------------------------------------------------------------

void OcuChargeController::enterStateSession()
{
    if (m_connectorType == EvseManagerTypes::ConnectorType::MennekesOutlet) {
        // Without a rating there is no known limit for the cable, so the session is refused before
        // the lock is driven, and the base class's entry action is skipped.
        if (cableRating() == 0) {
            qCCritical(lcOutletOcu) << "enterStateSession"
                                    << "No cable rating detected for port" << m_port << "!";
            Q_EMIT EvseInvalidated();
            raiseAlarm(Alarm::NoPp);
            return;
        }
        _lock();
        // A poll left from the previous session would otherwise find the contactor still open and
        // release the cable that was just locked for this one.
        m_unlockPollTimer.stop();
    }
    ChargeController::enterStateSession();
}

void OcuChargeController::exitStateSession()
{
    // The lock opens here only for a socket outlet that is not set to keep its cable and whose
    // unlocking the base class allows. If the contactor check is on and a contactor is still
    // closed, the poll timer takes over and unlocks later.
    if (m_connectorType == EvseManagerTypes::ConnectorType::MennekesOutlet && !m_keepCableLocked &&
        connectorUnlockAllowed()) {
        // Unlocking under load would break the current at the plug.
        if (m_contactorCheckEnabled && _anyContactorEngaged())
            m_unlockPollTimer.start();
        else
            _unlock();
    }
    ChargeController::exitStateSession();
    // However the session ended, the unit must not go on offering a current to the vehicle.
    _offerCurrent(0.0f);
}

void OcuChargeController::_unlockIfContactorDisengaged()
{
    // Nothing happens on a tick while a contactor is closed; the repeating timer asks again.
    // Without a unit no contactor counts as closed, so the poll ends at once.
    if (_anyContactorEngaged())
        return;
    m_unlockPollTimer.stop();
    _unlock();
}

void OcuChargeController::enterStateAvailable()
{
    ChargeController::enterStateAvailable();
    // The cable signal comes on a change and may have passed while the outlet was in another
    // state. It is repeated from the present rating, or a cable already plugged would go
    // unnoticed; the vehicle below is treated likewise, after the cable.
    if (cableRating() != 0) {
        qCDebug(lcOutletOcu) << "enterStateAvailable" << m_port
                             << "Cable was already connected when entering state";
        Q_EMIT CableConnected();
    }
    if (vehiclePresent(cpState()))
        Q_EMIT EvDetected();
    // Any alarm starts the grace timer, not just the one it can clear; _autoClearEichrecht() looks
    // for EichrechtError when the time is up.
    if (m_alarms.hasAlarms())
        m_eichrechtGraceTimer.start();
    else
        m_eichrechtGraceTimer.stop();
}

// The last CP state handled, not the driver's newest: a change the reader thread has seen but
// not yet delivered would otherwise be acted on twice, and its late delivery end the session.
void OcuChargeController::enterStatePause()
{
    // A vehicle that went straight from A to C caused only EvDetected. It sends no further change
    // while it stays in C, so its request is made here, once the session has reached this state.
    if (m_lastCpState == CpState::C)
        Q_EMIT EvChargeRequested();
    ChargeController::enterStatePause();
}

void OcuChargeController::enterStateChargeReady()
{
    // Same situation as in enterStatePause(): a vehicle already waiting in C would give no new CP
    // change to start the charge.
    if (m_lastCpState == CpState::C)
        Q_EMIT EvseResume();
    ChargeController::enterStateChargeReady();
}

void OcuChargeController::enterStatePenalty()
{
    // The vehicle must see no current for the whole penalty. _updateCurrentLimit() keeps the offer
    // at zero until then, and _penaltyTimeout() picks the event that follows.
    _offerCurrent(0.0f);
    _resetContactorToggleCount();
    ChargeController::enterStatePenalty();
}

void OcuChargeController::enterStateFaulty()
{
    qCCritical(lcOutletOcu) << "enterStateFaulty" << m_port;
    if (m_led)
        m_led->setState(int(ChargeState::Faulty));
    // With no vehicle plugged nobody is there to acknowledge the error, so the outlet may shed it
    // by itself. With a vehicle present the timer is not started here.
    if (m_alarms.contains(Alarm::EichrechtError) && cpState() == CpState::A)
        m_eichrechtGraceTimer.start();
}

void OcuChargeController::enterStateError()
{
    qCCritical(lcOutletOcu) << "enterStateError" << m_port;
    if (m_led)
        m_led->setState(int(ChargeState::Error));
}

// --- Alarms ----------------------------------------------------------------------------------

void OcuChargeController::_checkForAlarms()
{
    if (m_alarms.hasAlarms()) {
        Q_EMIT EvseFaulted();
        if (getChargeState() == ChargeState::Available && m_alarms.contains(Alarm::EichrechtError))
            m_eichrechtGraceTimer.start();
    } else {
        Q_EMIT EvseFaultsCleared();
        m_eichrechtGraceTimer.stop();
    }
}

void OcuChargeController::_autoClearEichrecht()
{
    // A vehicle plugged meanwhile keeps the error for the session's owner to see.
    if (getChargeState() != ChargeState::Available && cpState() != CpState::A)
        return;
    // The timer may have been started for another alarm, or the error may have been cleared
    // meanwhile; then there is nothing to do.
    if (!m_alarms.contains(Alarm::EichrechtError))
        return;
    qCWarning(lcOutletOcu) << "_autoClearEichrecht" << m_port
                           << "Auto-clearing EichrechtError after grace period (idle)";
    clearAlarm(Alarm::EichrechtError);
    Q_EMIT EvseFaultsCleared();
}

void OcuChargeController::_clearOcuErrorAlarms()
{
    // Works on the alarm set directly and emits no event itself. The caller asks hasAlarms() once,
    // after the whole group is gone, and only then reports the outlet as fault-free.
    for (Alarm alarm : OcuErrorAlarms)
        m_alarms.clear(alarm);
}

// --- Control unit ----------------------------------------------------------------------------

void OcuChargeController::_handleOcuStateChange(int port, OcuState state)
{
    // Every state but Offline shows that the unit can be reached, so those cases break out to the
    // common clearAlarm() at the end.
    switch (state) {
    case OcuState::Application:
        qCInfo(lcOutletOcu) << "_handleOcuStateChange"
                            << "OCU port" << port << "entered application";
        // Only now does the unit tell whether a cable is plugged.
        if (m_startupLockPending)
            _applyStartupLock();
        break;
    case OcuState::Updating:
        qCInfo(lcOutletOcu) << "_handleOcuStateChange"
                            << "OCU port" << port << "is updating";
        Q_EMIT EvseUpdating();
        break;
    case OcuState::Updated:
        qCInfo(lcOutletOcu) << "_handleOcuStateChange"
                            << "OCU port" << port << "is updated";
        Q_EMIT EvseUpdateFinished();
        break;
    case OcuState::Bootloader:
        qCInfo(lcOutletOcu) << "_handleOcuStateChange"
                            << "OCU port" << port << "entered bootloader";
        break;
    case OcuState::Offline:
        qCCritical(lcOutletOcu) << "_handleOcuStateChange"
                                << "OCU port" << port << "is in an offline state";
        setAlarmState(Alarm::OcuErrorModbusCommunication, true);
        // Returns instead of breaking, since the common end of the switch would clear the alarm
        // that was just set.
        return;
    case OcuState::Unknown:
        qCInfo(lcOutletOcu) << "_handleOcuStateChange"
                            << "OCU port" << port << "is in an unknown state";
        break;
    case OcuState::Restarting:
        qCInfo(lcOutletOcu) << "_handleOcuStateChange"
                            << "OCU port" << port << "is restarting";
        break;
    }
    clearAlarm(Alarm::OcuErrorModbusCommunication);
}

void OcuChargeController::_handleOcuError(int port, OcuErrorCode errorCode)
{
    if (port != m_port)
        return;
    switch (errorCode) {
    case OcuErrorCode::RelayCounterReached:
        // Worn, not broken: reported, but charging goes on.
        raiseAlarm(Alarm::OcuRelayCountReached);
        return;
    case OcuErrorCode::MasterHeartbeatMissing:
        qCCritical(lcOutletOcu) << "_handleOcuError"
                                << "OCU port" << port
                                << "indicated that it lost connection with the ZEV!";
        return;
    default:
        break;
    }
    // No alarm for codes outside the table, nor for several codes at once.
    for (const auto& [code, alarm] : FaultingErrors) {
        // Compared for equality, so one report raises at most one alarm: EvDiode, for example,
        // raises OcuNegativeCp. Alarms raised here also have to be listed in OcuErrorAlarms, or
        // leaving CP state F would not clear them.
        if (code == errorCode)
            setAlarmState(alarm, true);
    }
}

void OcuChargeController::_handleFuseFeedbackChanged(int port, bool state)
{
    qCDebug(lcOutletOcu) << "_handleFuseFeedbackChanged"
                         << "fuse feedback changed on port " << port << "to" << boolText(state);
}

void OcuChargeController::_handleLockFeedbackChanged(int port, bool state)
{
    qCDebug(lcOutletOcu) << "_handleLockFeedbackChanged"
                         << "lock feedback changed on port " << port << "to" << boolText(state);
    // Log output only: this handler changes neither the alarms nor the charging state.
    if (!state && m_allowChargingOnLockError && getChargeState() == ChargeState::ActiveCharging) {
        qCWarning(lcOutletOcu) << "_handleLockFeedbackChanged"
                               << "lock error during charging, but charging is allowed";
    }
}

void OcuChargeController::_handleContactorFeedbackChanged(int port, Phase phase, bool state)
{
    if (port != m_port)
        return;
    qCDebug(lcOutletOcu) << "_handleContactorFeedbackChanged"
                         << "contactor feedback on" << phaseText(phase) << "changed on port" << port
                         << "to" << boolText(state);
    // One switching cycle gives two reports, closed and open. Counting only the closing makes one
    // cycle count as one.
    if (!state)
        return;
    // With the check disabled the counts stay at zero. The window timer still runs, but the limit
    // below can then never be exceeded.
    if (m_excessiveToggleCheck)
        ++m_contactorToggles[phase];
    // The first engagement opens the window.
    if (!m_toggleWindowTimer.isActive()) {
        // This engagement is already counted, so the one that opens the window is number one.
        m_toggleWindowTimer.start();
        return;
    }
    for (const Phase counted : {Phase::L1, Phase::L2, Phase::L3}) {
        // Each phase is judged alone and the limit itself is still allowed: nine engagements on L1
        // pass, the tenth within the window raises the alarm, while five on L1 and five on L2 do
        // not.
        if (m_contactorToggles.value(counted) > MaxContactorToggles) {
            m_toggleWindowTimer.stop();
            qCWarning(lcOutletOcu)
                << "_handleContactorFeedbackChanged"
                << "contactor has engaged excessively on port" << m_port << "disabling charging!";
            setAlarmState(Alarm::ExcessiveContactorToggleCycles, true);
            return;
        }
    }
}

void OcuChargeController::_resetContactorToggleCount()
{
    // Clears the counts but leaves a running window open, so engagements after a stop, suspension
    // or penalty are counted from zero within what remains of it.
    for (const Phase phase : {Phase::L1, Phase::L2, Phase::L3})
        m_contactorToggles[phase] = 0;
}

void OcuChargeController::_handleFirmwareUpdateFailed(int port)
{
    // Further failure reports are dropped while the alarm stands, so it is set and logged once.
    if (m_alarms.contains(Alarm::OcuFirmwareUpdateError))
        return;
    qCWarning(lcOutletOcu) << "_handleFirmwareUpdateFailed"
                           << "disabling port" << port;
    setAlarmState(Alarm::OcuFirmwareUpdateError, true);
}

// --- Vehicle ---------------------------------------------------------------------------------

void OcuChargeController::_handleCableConnected(int port)
{
    if (port != m_port)
        return;
    qCDebug(lcOutletOcu) << "_handleCableConnected" << port << "Cable connected, rating"
                         << cableRating();
    // A cable that is to stay locked is locked as soon as it is plugged. Otherwise locking waits
    // for enterStateSession().
    if (m_keepCableLocked) {
        qCInfo(lcOutletOcu) << "_handleCableConnected" << port << "keeping cable locked";
        _lock();
    }
    countPpChange();
    Q_EMIT CableConnected();
}

void OcuChargeController::_handleCableRemoved(int port)
{
    if (port != m_port)
        return;
    qCDebug(lcOutletOcu) << "_handleCableRemoved" << port << "Cable removed";
    // Plugging and unplugging each count as one change, so a full cycle counts as two.
    countPpChange();
    Q_EMIT CableRemoved();
}

void OcuChargeController::_handleCpStateChanged(int port, CpState newCpState, float measuredVoltage)
{
    if (port != m_port)
        return;
    // The old state is saved and the new one stored before anything is emitted: entry actions such
    // as enterStatePause() read m_lastCpState and would otherwise act on the previous state.
    const CpState previous = m_lastCpState;
    const CpState now = newCpState;
    m_lastCpState = now;
    // X is the starting value, so X to C can be the first report of this run. When a kept charge
    // is adopted the handler ends here, because EvDetected and the steps after it belong to a
    // session that has yet to begin.
    if (previous == CpState::X && now == CpState::C && _adoptKeptCharge())
        return;
    qCInfo(lcOutletOcu) << "_handleCpStateChanged" << port << ": "
                        << "CP State changed from" << qUtf8Printable(cpStateText(previous)) << "to"
                        << qUtf8Printable(cpStateText(now)) << ", voltage:" << measuredVoltage
                        << "V";
    publishStatus();
    // Taken before any event below is emitted. The branches compare against this snapshot, and the
    // one place that needs the state after those events asks getChargeState() again.
    const ChargeState state = getChargeState();

    // A vehicle asking for ventilation is refused: the session is invalidated, and none of the
    // later branches sees state D.
    if (now == CpState::D) {
        qCCritical(lcOutletOcu) << "_handleCpStateChanged" << port
                                << "Ventilation was requested, but not supported!";
        Q_EMIT EvseInvalidated();
        raiseAlarm(Alarm::VentilationNotSupported);
        return;
    }

    if (now == CpState::A)
        clearAlarm(Alarm::EichrechtError);
    if (state == ChargeState::Error && now != CpState::E) {
        clearAlarm(Alarm::OcuCpShorted);
        qCDebug(lcOutletOcu) << "_handleCpStateChanged" << port << "CP no longer shorted";
        Q_EMIT EvseErrorsCleared();
    }
    if (state == ChargeState::Faulty && now != CpState::F) {
        // Leaving F ends the faults reported by the unit, but not others. With OcuRcmDc and
        // OcuFirmwareUpdateError active, the first goes and the second keeps the outlet faulted.
        _clearOcuErrorAlarms();
        if (!m_alarms.hasAlarms()) {
            Q_EMIT EvseFaultsCleared();
            qCDebug(lcOutletOcu) << "_handleCpStateChanged" << port
                                 << "OCU no longer faulted, clearing errors";
        } else {
            qCDebug(lcOutletOcu) << "_handleCpStateChanged" << port
                                 << "OCU no longer faulted, but other errors are still active";
            m_alarms.printActiveAlarms();
        }
    }

    const bool vehicleSignals = now == CpState::B || now == CpState::C;
    const bool readyToCharge = state == ChargeState::Pause || state == ChargeState::EvseReady;
    const bool heldReady = state == ChargeState::EvseReady && now != CpState::A &&
                           now != CpState::E && now != CpState::F;
    // The first matching branch wins, so the order counts. A vehicle going from A directly to C is
    // only announced here; its charge request follows from enterStatePause().
    if ((previous == CpState::A || previous == CpState::X) && vehicleSignals) {
        Q_EMIT EvDetected();
    } else if (readyToCharge && now == CpState::C) {
        Q_EMIT EvChargeRequested();
    } else if (previous == CpState::E && vehicleSignals) {
        // Back from a pilot held in E: the vehicle's own state follows.
    } else if (!heldReady && now == CpState::B) {
        qCDebug(lcOutletOcu) << "_handleCpStateChanged" << port << "Charge complete";
        if (getChargeState() != ChargeState::Penalty)
            Q_EMIT EvChargeCompleted();
        // B reached from C is one event of the loop count, even during a penalty, where no
        // completion is reported. It is counted before the check so that the check includes it.
        countCbcEvent();
        _checkCBCLoop();
    } else if (now == CpState::E) {
        // The unit can hold the pilot in E on purpose. While that is pending, E is no short
        // circuit and must raise neither alarm nor error.
        if (m_ocu && m_ocu->modeEPending())
            return;
        qCCritical(lcOutletOcu) << "_handleCpStateChanged" << port
                                << "There is a short between CP and PE (ground).";
        raiseAlarm(Alarm::OcuCpShorted);
        Q_EMIT EvseError();
    } else if (now == CpState::F) {
        Q_EMIT EvseFaulted();
    } else if (now == CpState::A) {
        // Unplugging ends the contactor watch for this vehicle: the counts go back to zero and the
        // alarm for excessive engagements is lifted, before the departure is announced.
        _resetContactorToggleCount();
        if (m_alarms.contains(Alarm::ExcessiveContactorToggleCycles))
            clearAlarm(Alarm::ExcessiveContactorToggleCycles);
        Q_EMIT EvDisappeared();
    } else {
        // C outside Pause and ChargeReady, B in ChargeReady, X or an undefined state.
        qCCritical(lcOutletOcu) << "_handleCpStateChanged" << port << "Unknown transition!";
        // A vehicle asking again during a penalty keeps its session: the penalty's end decides
        // by the CP state then.
        if (!penaltyActive())
            Q_EMIT EvseStopSession();
    }
}
