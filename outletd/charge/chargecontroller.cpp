/*
 * Runs one outlet as a nested state machine. Commands, platform reports and meter readings mostly
 * end in one of the controller's own signals; the transition table turns these into state changes,
 * and the state actions switch contactor and LED, keep the counters and publish the status.
 * Overcurrent and contactor deviations pass through timers first, so that short ones are
 * tolerated. Alarms and states are tied together: a fault records its alarm before it emits
 * EvseFaulted, because entering Faulty evaluates the alarm set again.
 */
#include "chargecontroller.h"

#include "chargedurations.h"
#include "configurationmanager.h"
#include "energymeter.h"
#include "led.h"
#include "outletlogging.h"
#include "platformdriver.h"
#include "statemachine.h"
#include "systemmanager.h"

#include <QMetaMethod>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace {

using ChargeState = EvseManagerTypes::ChargeState;
using Alarm = Alarms::AlarmType;

constexpr char ConstructorSignature[] = "ChargeController::ChargeController(int, QObject*)";
// Used as the limit when the settings give no fuse rating.
constexpr quint16 AssumedFuse = 16;
// Ten penalties are tolerated; the eleventh invalidates the session.
constexpr int MaxPenalties = 10;
// Seven changes within one window pass; the eighth raises the alarm.
constexpr int MaxPpChanges = 7;
// Twelve events pass; the thirteenth makes _checkCBCLoop() look at the time they took.
constexpr int MaxCbcEvents = 12;
// With 0 A assigned, a reading of 0.4 A is still no overcurrent.
constexpr float MinimumOvercurrent = 0.5f;
constexpr float FailSafeCurrent = 35.0f;
constexpr float OvercurrentChangeWorthLogging = 0.5f;
// A last overcurrent below this counts as none; the field goes back to 0 when an overcurrent ends.
constexpr float NoPreviousOvercurrent = 1.0f;
// An energy maximum up to this value, 0 included, switches the energy check off.
constexpr double NoEnergyLimit = 0.0001;

const char* voltageText(bool present)
{
    return present ? "230V" : "0V";
}

QString chargeStateName(ChargeState state)
{
    return EvseManagerTypes::toString(state);
}

} // namespace

// The order of the steps matters. The settings decide on timer intervals and initial states, the
// transitions need the states, and the machine starts last because its entry actions use the
// timers, the meter and the LED.
ChargeController::ChargeController(int port, QObject* parent)
    : QObject(parent)
    , m_port(port)
{
    m_cbcLoopCheckEnabled = setting(Setting::FeaturesCbcLoopCheck).toBool();
    if (port <= 0 || port > 2)
        qCCritical(lcOutlet) << ConstructorSignature << "Bad port! Port:" << port;
    _readSettings();

    if (PlatformDriver* driver = platform()) {
        // Queued, so that the handlers run from the event loop of the controller's thread
        // whichever thread the driver emits in.
        connect(driver, &PlatformDriver::gotContactorFeedbackChanged, this,
                &ChargeController::handleContactorFeedbackStateChanged, Qt::QueuedConnection);
        connect(driver, &PlatformDriver::gotFuseStateChanged, this,
                &ChargeController::handleFuseStateChanged, Qt::QueuedConnection);
        connect(driver, &PlatformDriver::gotMcuTimeOutError, this,
                &ChargeController::handleMcuTimeOutError, Qt::QueuedConnection);
    } else {
        qCCritical(lcOutlet) << "ChargeController" << m_port << "No platform driver";
    }

    const ChargeDurations& durations = ChargeDurations::current();
    // Single-shot timers whose timeout goes to a member of this class. None runs yet; whoever sees
    // the matching condition starts it, and has to start it again for the next case.
    auto makeTimer = [this](int interval, void (ChargeController::*slot)()) {
        auto* timer = new ClockTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(interval);
        connect(timer, &ClockTimer::timeout, this, slot);
        return timer;
    };
    m_penaltyTimer = makeTimer(durations.penalty, &ChargeController::_penaltyTimeout);
    int highTimeout = durations.highOvercurrent;
    // The connector type goes before ZeReady: a Schuko outlet on a ZeReady station still gets the
    // Schuko time-out.
    if (m_connectorType == EvseManagerTypes::ConnectorType::Schuko)
        highTimeout = durations.highOvercurrentSchuko;
    else if (zeReady())
        highTimeout = durations.highOvercurrentZeReady;
    // Both overcurrent timers are wired straight to the signal. An expiry emits EvOverCurrent
    // without measuring again, so the timers have to be stopped as soon as the current has
    // dropped.
    m_highOvercurrentTimer = makeTimer(highTimeout, &ChargeController::EvOverCurrent);
    m_criticalOvercurrentTimer =
        makeTimer(durations.criticalOvercurrent, &ChargeController::EvOverCurrent);
    m_contactorFaultTimer =
        makeTimer(durations.contactorFault, &ChargeController::_handleContactorFailure);
    m_contactorRecoveryTimer =
        makeTimer(durations.contactorRecovery, &ChargeController::_handleContactorRecovery);
    m_ppChangeWindowTimer =
        makeTimer(durations.ppChangeWindow, &ChargeController::_checkFrequentPPChanges);
    m_ppCooldownTimer = makeTimer(durations.ppCooldown, &ChargeController::_frequentPPCooldown);

    _buildStates();
    // These two keep m_evDisappeared up to date independently of the state the machine is in;
    // connectorUnlockAllowed() reads it.
    connect(this, &ChargeController::EvDisappeared, this, &ChargeController::_handleEvDisappeared);
    connect(this, &ChargeController::EvDetected, this, &ChargeController::_handleEvDetected);

    const bool penaltyMode = !setting(Setting::DevelopmentDisablePenaltyMode).toBool();
    if (!penaltyMode)
        qCWarning(lcOutlet) << "ChargeController" << m_port << "penalty mode disabled!";
    _addTransitions(penaltyMode);

    m_energyMeter = EnergyMeter::getMeterForOutlet(m_port, m_energyMeterType);
    _connectMeter();

    if (PlatformDriver* driver = platform()) {
        m_led = driver->led(m_port);
        // The contactor is commanded open before the machine runs; ActiveCharging closes it on
        // entry.
        driver->setContactor(m_port, false);
    }

    // The blanking time in handleEVOverDrawCurrent() counts from here.
    m_uptime.start();
    ClockTimer::singleShot(durations.keepAlive, this, &ChargeController::keepAlive);
    qCDebug(lcOutlet) << "ChargeController: port " << m_port;
    m_stateMachine->start();
}

ChargeController::~ChargeController()
{
    // Before the alarm set goes: the machine must not run an action on a half-destroyed
    // controller.
    delete m_stateMachine;
}

// Runs once, from the constructor, so later changes to these settings do not reach the fields.
// enable(), disable() and setUnlockConnectorOnEvSideDisconnect() are the ways to alter two of them
// afterwards.
void ChargeController::_readSettings()
{
    m_connectorType =
        outletSetting(Setting::Outlet1Connector, Setting::Outlet2Connector).toConnectorType();
    // A negative rating is as good as none.
    m_fuseRating =
        quint16(std::clamp(outletSetting(Setting::Outlet1Fuse, Setting::Outlet2Fuse).toInt(), 0,
                           int(std::numeric_limits<quint16>::max())));
    m_fuseCheckEnabled =
        outletSetting(Setting::Outlet1FuseCheck, Setting::Outlet2FuseCheck).toBool();
    m_contactorCheckEnabled =
        outletSetting(Setting::Outlet1ContactorCheck, Setting::Outlet2ContactorCheck).toBool();
    m_energyMeterType =
        outletSetting(Setting::Outlet1EnergyMeter, Setting::Outlet2EnergyMeter).toEnergyMeterType();
    m_unlockOnEvSideDisconnect = setting(Setting::UnlockConnectorOnEVSideDisconnect).toBool();

    // The list arrives split by the INI reader or, as its default, as one text.
    QStringList availability;
    const QStringList entries = setting(Setting::Availability).toStringList();
    for (const QString& entry : entries) {
        // Splitting every entry again makes both shapes equal: one text "1.Operative,2.Operative"
        // and two separate entries give the same list.
        for (const QString& part : entry.split(u','))
            availability << part.trimmed();
    }
    // The whole entry has to match. Port 1 is operative only if "1.Operative" is listed; a missing
    // entry leaves the outlet disabled.
    m_operative = availability.contains(QString::number(m_port) + QStringLiteral(".Operative"));
    if (!m_operative) {
        qCDebug(lcOutlet) << "ChargeController"
                          << "port" << m_port
                          << "Availability is set as inoperative (port will be disabled)";
    }

    qCDebug(lcOutlet) << "ChargeController " << m_port << " Init";
    qCDebug(lcOutlet) << "Outlet Type " << int(m_connectorType);
    qCDebug(lcOutlet) << "FuseRating " << m_fuseRating;
    qCDebug(lcOutlet) << "Energy Meter Type " << int(m_energyMeterType);
    qCDebug(lcOutlet) << "HasContactorCheck " << m_contactorCheckEnabled;
    qCDebug(lcOutlet) << "HasFuseCheck " << m_fuseCheckEnabled;
}

// Normal, Faulty, Error and Updating form the top level. Normal holds Disabled and Enabled,
// Enabled holds the plug-in and authorization states and Session, and Session holds the phases of
// charging. A transition on a parent covers its children: EvseFaulted on Normal also leaves
// ActiveCharging, whose exit action opens the contactor.
void ChargeController::_buildStates()
{
    m_stateMachine = new StateMachine(this);
    m_normal = new MachineState(m_stateMachine);
    m_faulty = new MachineState(m_stateMachine);
    m_error = new MachineState(m_stateMachine);
    m_updating = new MachineState(m_stateMachine);
    m_disabled = new MachineState(m_normal);
    m_enabled = new MachineState(m_normal);
    m_available = new MachineState(m_enabled);
    m_connected = new MachineState(m_enabled);
    m_authenticated = new MachineState(m_enabled);
    m_connectedAuthorized = new MachineState(m_enabled);
    m_invalid = new MachineState(m_enabled);
    m_finished = new MachineState(m_enabled);
    m_session = new MachineState(m_enabled);
    m_pause = new MachineState(m_session);
    m_activeCharging = new MachineState(m_session);
    m_vehicleReady = new MachineState(m_session);
    m_penalty = new MachineState(m_session);
    m_chargeReady = new MachineState(m_session);
    // The pointer stays null when the transaction is to stop on a vehicle-side disconnect. That
    // null is what the transitions, the actions and getChargeState() go by later.
    if (!setting(Setting::StopTransactionOnEVSideDisconnect).toBool())
        m_vehicleMissing = new MachineState(m_session);

    m_stateMachine->setInitialState(m_normal);
    // enable() and disable() point this elsewhere later, so a return to Normal lands where the
    // latest command wants it.
    m_normal->setInitialState(m_operative ? m_enabled : m_disabled);
    m_enabled->setInitialState(m_available);
    m_session->setInitialState(m_pause);

    // Through the virtual actions, so that a derived controller's versions run.
    auto actions = [this](MachineState* state, void (ChargeController::*entry)(),
                          void (ChargeController::*exit)()) {
        connect(state, &MachineState::entered, this, entry);
        connect(state, &MachineState::exited, this, exit);
    };
    using C = ChargeController;
    actions(m_normal, &C::enterStateNormal, &C::exitStateNormal);
    actions(m_faulty, &C::enterStateFaulty, &C::exitStateFaulty);
    actions(m_error, &C::enterStateError, &C::exitStateError);
    actions(m_updating, &C::enterStateUpdating, &C::exitStateUpdating);
    actions(m_enabled, &C::enterStateEnabled, &C::exitStateEnabled);
    actions(m_disabled, &C::enterStateDisabled, &C::exitStateDisabled);
    actions(m_available, &C::enterStateAvailable, &C::exitStateAvailable);
    actions(m_session, &C::enterStateSession, &C::exitStateSession);
    actions(m_connected, &C::enterStateConnected, &C::exitStateConnected);
    actions(m_authenticated, &C::enterStateAuthenticated, &C::exitStateAuthenticated);
    actions(m_invalid, &C::enterStateInvalid, &C::exitStateInvalid);
    actions(m_finished, &C::enterStateFinished, &C::exitStateFinished);
    if (m_vehicleMissing)
        actions(m_vehicleMissing, &C::enterStateVehicleMissing, &C::exitStateVehicleMissing);
    actions(m_activeCharging, &C::enterStateActiveCharging, &C::exitStateActiveCharging);
    actions(m_pause, &C::enterStatePause, &C::exitStatePause);
    actions(m_vehicleReady, &C::enterStateVehicleReady, &C::exitStateVehicleReady);
    actions(m_penalty, &C::enterStatePenalty, &C::exitStatePenalty);
    actions(m_chargeReady, &C::enterStateChargeReady, &C::exitStateChargeReady);
    // Emitted from the entry, the start is taken once the step has ended.
    connect(m_connectedAuthorized, &MachineState::entered, this, [this] {
        // The flag is cleared before the signal goes out, so one early startSession() leads to one
        // start.
        if (std::exchange(m_startAwaitsVehicle, false))
            Q_EMIT EvseStartSession();
    });
}

void ChargeController::_addTransitions(bool penaltyMode)
{
    using C = ChargeController;
    using Signal = void (C::*)();
    // Every transition listens to a signal of this controller, which is why the other methods
    // drive the machine by emitting. A signal that has no entry for the active states changes
    // nothing.
    auto add = [this](MachineState* source, Signal signal, MachineState* target) {
        source->addTransition(this, signal, target);
    };
    // During a penalty the session neither resumes nor charges; every other event is handled.
    auto afterPenalty = [this](MachineState* source, Signal signal, MachineState* target) {
        // The condition reads the penalty timer, which runs from the entry of Penalty until it
        // expires or the state is left.
        source->addTransition(this, signal, target, [this] { return !penaltyActive(); });
    };
    // With VehicleMissing, the vehicle leaving keeps the session and only the cable going
    // ends it.
    const Signal cableGone = m_vehicleMissing ? &C::CableRemoved : &C::EvDisappeared;
    // Where a vanished vehicle leads from within a session: to VehicleMissing, which keeps the
    // session, or else to Available, which ends it.
    MachineState* vehicleGone = m_vehicleMissing ? m_vehicleMissing : m_available;

    add(m_normal, &C::EvseFaulted, m_faulty);
    add(m_normal, &C::EvseError, m_error);
    add(m_error, &C::EvseFaulted, m_faulty);
    add(m_error, &C::EvseErrorsCleared, m_normal);
    // Recovery goes through Normal's initial state, so the outlet starts over in Available or
    // Disabled; a session cut off by the fault is not resumed.
    add(m_faulty, &C::EvseFaultsCleared, m_normal);
    // The target lies inside Normal and Enabled, so their entry actions run too. Normal's checks
    // the alarms again, and one that is still active leads back to Faulty.
    add(m_faulty, &C::EvseInvalidated, m_invalid);
    add(m_normal, &C::EvseUpdating, m_updating);
    add(m_updating, &C::EvseUpdateFinished, m_normal);
    add(m_enabled, &C::EvseDisabled, m_disabled);
    add(m_disabled, &C::EvseEnabled, m_enabled);
    add(m_available, &C::EvDetected, m_connected);
    add(m_available, &C::EvseAuthorized, m_authenticated);
    add(m_available, &C::EvseInvalidated, m_invalid);
    add(m_connected, &C::EvDisappeared, m_available);
    add(m_connected, &C::EvseAuthorized, m_connectedAuthorized);
    add(m_connected, &C::EvseInvalidated, m_invalid);
    // A start is accepted from Connected as well, without an authorization having been signalled.
    add(m_connected, &C::EvseStartSession, m_session);
    // Plugging in and authorizing may happen in either order; both ways meet in
    // ConnectedAuthorized.
    add(m_authenticated, &C::EvDetected, m_connectedAuthorized);
    add(m_authenticated, &C::EvseStopSession, m_available);
    add(m_authenticated, &C::EvseDeauthorized, m_available);
    add(m_invalid, cableGone, m_available);
    add(m_invalid, &C::EvseFaulted, m_faulty);
    add(m_finished, cableGone, m_available);
    add(m_finished, &C::EvseAuthorized, m_connectedAuthorized);
    add(m_connectedAuthorized, &C::EvDisappeared, m_available);
    add(m_connectedAuthorized, &C::EvseInvalidated, m_invalid);
    add(m_connectedAuthorized, &C::EvseStartSession, m_session);
    add(m_session, cableGone, m_available);
    add(m_session, &C::EvseInvalidated, m_invalid);
    // Leaves and re-enters Session, which starts again in Pause.
    if (m_vehicleMissing)
        add(m_vehicleMissing, &C::EvDetected, m_session);
    add(m_pause, &C::EvDisappeared, vehicleGone);
    // Charging begins once two sides agree, in either order: the station with EvseResume and the
    // vehicle with EvChargeRequested. Pause has neither, ChargeReady has the station's,
    // VehicleReady has the vehicle's, and the second one leads on to ActiveCharging.
    add(m_pause, &C::EvseResume, m_chargeReady);
    add(m_pause, &C::EvChargeRequested, m_vehicleReady);
    add(m_vehicleReady, &C::EvDisappeared, vehicleGone);
    add(m_vehicleReady, &C::EvseResume, m_activeCharging);
    add(m_vehicleReady, &C::EvChargeCompleted, m_pause);
    add(m_penalty, &C::EvDisappeared, vehicleGone);
    // The end of the penalty time moves nothing by itself. Penalty is left by the next suspend,
    // resume or completion that arrives after the timer has run out.
    afterPenalty(m_penalty, &C::EvseSuspend, m_pause);
    afterPenalty(m_penalty, &C::EvseResume, m_activeCharging);
    afterPenalty(m_penalty, &C::EvChargeCompleted, m_chargeReady);
    add(m_activeCharging, &C::EvDisappeared, vehicleGone);
    add(m_activeCharging, &C::EvChargeCompleted, m_chargeReady);
    // Without penalty mode no transition takes EvOverCurrent, so an overcurrent is still timed and
    // logged but the state stays ActiveCharging.
    if (penaltyMode)
        add(m_activeCharging, &C::EvOverCurrent, m_penalty);
    add(m_chargeReady, &C::EvDisappeared, vehicleGone);
    add(m_chargeReady, &C::EvseSuspend, m_pause);
    add(m_chargeReady, &C::EvChargeRequested, m_activeCharging);
}

// valuesUpdated() serves as the test for an announcing meter: if the meter lacks that signal, none
// of the others is looked up.
void ChargeController::_connectMeter()
{
    // Only the meters that announce their readings (the Modbus meters) feed the supervision
    // and report detection, errors and signed-metering sessions; the others are only read.
    if (!_connectMeterSignal("valuesUpdated()", "handleNewReading()", Qt::AutoConnection))
        return;
    // Automatic, so a meter living in another thread has its fault queued; the handler changes the
    // alarm set and drives the machine, which belongs in the controller's thread.
    _connectMeterSignal("raiseFault(Alarms::AlarmType)", "_handleMeterFault(Alarms::AlarmType)",
                        Qt::AutoConnection);
    // Relayed on the meter's own thread; the receivers' connections decide where they land.
    _connectMeterSignal("meterDetected(int)", "_relayMeterDetected(int)", Qt::DirectConnection);
    _connectMeterSignal("meterError(QString)", "_relayMeterError(QString)", Qt::DirectConnection);
    _connectMeterSignal("sessionStateChanged(EnergyMeterSessionTypes::EnergyMeterState)",
                        "_relayMeterSessionState(EnergyMeterSessionTypes::EnergyMeterState)",
                        Qt::DirectConnection);
    _connectMeterSignal("ocmfReady()", "_relayOcmfReady()", Qt::DirectConnection);
}

// Finds both ends by signature text, because the concrete meter, and with it the set of signals it
// offers, is known only at run time. False means that the meter has no such signal or that the
// connection failed.
bool ChargeController::_connectMeterSignal(const char* signal, const char* slot,
                                           Qt::ConnectionType type)
{
    const QMetaObject* meter = m_energyMeter->metaObject();
    const int signalIndex = meter->indexOfSignal(signal);
    if (signalIndex < 0)
        return false;
    // The text has to equal the declared signature, parameter types included. A differing one
    // gives index -1, and connect() then fails.
    const int slotIndex = metaObject()->indexOfSlot(slot);
    return connect(m_energyMeter, meter->method(signalIndex), this, metaObject()->method(slotIndex),
                   type);
}

SettingValue ChargeController::setting(Setting key)
{
    SystemManager* system = SystemManager::global();
    // Without a published system manager or configuration the built-in default answers, so a
    // controller can also be built on its own.
    if (!system || !system->configurationManager())
        return SettingValue(key.defaultValue());
    return system->configurationManager()->value(key);
}

SettingValue ChargeController::outletSetting(Setting port1, Setting port2) const
{
    // Each port other than 1 reads the second outlet's setting.
    return setting(m_port == 1 ? port1 : port2);
}

bool ChargeController::zeReady() const
{
    SystemManager* system = SystemManager::global();
    return system ? system->zeReady() : setting(Setting::ZeReady).toBool();
}

PlatformDriver* ChargeController::platform() const
{
    return PlatformDriver::global();
}

void ChargeController::_setLed(ChargeState state)
{
    // Without a platform driver the pointer is never filled, and the LED calls then do nothing.
    if (m_led)
        m_led->setState(int(state));
}

void ChargeController::_setContactor(bool closed)
{
    if (PlatformDriver* driver = platform())
        driver->setContactor(m_port, closed);
}

// --- State actions ---------------------------------------------------------------------------

void ChargeController::enterStateNormal()
{
    qCInfo(lcOutlet) << "enterStateNormal" << m_port;
    // Catches alarms whose signal had no transition when it came. Updating, for example, does not
    // react to EvseFaulted; the alarm then takes effect here, after the update.
    _checkForAlarms();
}

void ChargeController::exitStateNormal()
{
    qCInfo(lcOutlet) << "exitStateNormal" << m_port;
}

void ChargeController::enterStateFaulty()
{
    qCInfo(lcOutlet) << "enterStateFaulty" << m_port;
    _setLed(ChargeState::Faulty);
    publishStatus();
    // If no alarm is left, this emits EvseFaultsCleared and the outlet returns to Normal. An MCU
    // time-out is also recorded here, since its handler only sends the signal.
    _checkForAlarms();
}

void ChargeController::exitStateFaulty()
{
    qCInfo(lcOutlet) << "exitStateFaulty" << m_port;
}

void ChargeController::enterStateError()
{
    qCInfo(lcOutlet) << "enterStateError" << m_port;
    _setLed(ChargeState::Error);
    publishStatus();
    // An active alarm outranks the error and leads on to Faulty. The opposite signal has no
    // transition from Error, so the outlet stays here until EvseErrorsCleared.
    _checkForAlarms();
}

void ChargeController::exitStateError()
{
    qCInfo(lcOutlet) << "exitStateError" << m_port;
}

void ChargeController::enterStateUpdating()
{
    qCInfo(lcOutlet) << "enterStateUpdating" << m_port;
    // The LED shows Faulty during an update, whereas the published charge state is Disabled.
    _setLed(ChargeState::Faulty);
    publishStatus();
}

void ChargeController::exitStateUpdating()
{
    qCInfo(lcOutlet) << "exitStateUpdating" << m_port;
}

void ChargeController::enterStateEnabled()
{
    qCInfo(lcOutlet) << "enterStateEnabled" << m_port;
    // Normal's initial state is not the only way in: Faulty can lead to Invalid, which enters
    // Enabled directly. If disable() was called in the meantime, this sends the outlet on to
    // Disabled.
    if (!m_operative)
        Q_EMIT EvseDisabled();
}

void ChargeController::exitStateEnabled()
{
    qCInfo(lcOutlet) << "exitStateEnabled" << m_port;
}

void ChargeController::enterStateDisabled()
{
    qCInfo(lcOutlet) << "enterStateDisabled" << m_port;
    publishStatus();
    _setLed(ChargeState::Disabled);
    m_cbcCount = 0;
    // The counterpart of the check in Enabled, so that the flag and the state do not stay apart.
    if (m_operative)
        Q_EMIT EvseEnabled();
}

void ChargeController::exitStateDisabled()
{
    qCInfo(lcOutlet) << "exitStateDisabled" << m_port;
}

void ChargeController::enterStateAvailable()
{
    qCInfo(lcOutlet) << "enterStateAvailable" << m_port;
    _setLed(ChargeState::Available);
    publishStatus();
    // The end of a session leaves this count alone. A second session on the same plug-in, by way
    // of Finished, therefore goes on with it, and passing through Available gives the full
    // allowance back.
    m_penaltyCount = 0;
    m_cbcCount = 0;
    // Every way out of Authorized but the vehicle's arrival ends here: the start goes with it.
    m_startAwaitsVehicle = false;
    // What a plug-in cycle raised ends with it.
    for (Alarm alarm : {Alarm::CbcLoop, Alarm::EvOvercurrent, Alarm::NoPp,
                        Alarm::VentilationNotSupported, Alarm::EichrechtError}) {
        if (m_alarms.contains(alarm))
            clearAlarm(alarm);
    }
    if (m_alarms.contains(Alarm::FrequentPpChanges)) {
        clearAlarm(Alarm::FrequentPpChanges);
        // The cooldown has nothing left to clear. Left running, it could end an alarm that the
        // next vehicle has raised.
        m_ppCooldownTimer->stop();
        m_ppChangeCount = 0;
    }
    Q_EMIT DisconnectSignal();
}

void ChargeController::exitStateAvailable()
{
    qCInfo(lcOutlet) << "exitStateAvailable" << m_port;
}

void ChargeController::enterStateSession()
{
    qCInfo(lcOutlet) << "enterStateSession" << m_port;
    // The energy limit applies to one session: _energyCheck() compares m_maxEnergy with the count
    // that is reset here.
    if (m_energyMeter)
        m_energyMeter->resetSessionEnergy();
    m_sessionActive = true;
    _updateCurrentLimit();
}

void ChargeController::exitStateSession()
{
    qCInfo(lcOutlet) << "exitStateSession" << m_port;
    // From here on suspendCharging() sends nothing.
    m_sessionActive = false;
    m_cbcCount = 0;
    m_penaltyTimer->stop();
}

void ChargeController::enterStateConnected()
{
    qCInfo(lcOutlet) << "enterStateConnected" << m_port;
    publishStatus();
    _setLed(ChargeState::Connected);
}

void ChargeController::exitStateConnected()
{
    qCInfo(lcOutlet) << "exitStateConnected" << m_port;
}

void ChargeController::enterStateAuthenticated()
{
    qCInfo(lcOutlet) << "enterStateAuthenticated" << m_port;
    publishStatus();
    _setLed(ChargeState::Authorized);
}

void ChargeController::exitStateAuthenticated()
{
    qCInfo(lcOutlet) << "exitStateAuthenticated" << m_port;
}

void ChargeController::enterStateInvalid()
{
    qCInfo(lcOutlet) << "enterStateInvalid" << m_port;
    publishStatus();
    _setLed(ChargeState::Invalid);
}

void ChargeController::exitStateInvalid()
{
    qCInfo(lcOutlet) << "exitStateInvalid" << m_port;
}

void ChargeController::enterStateFinished()
{
    qCInfo(lcOutlet) << "enterStateFinished" << m_port;
    publishStatus();
    _setLed(ChargeState::Finished);
}

void ChargeController::exitStateFinished()
{
    qCInfo(lcOutlet) << "exitStateFinished" << m_port;
}

void ChargeController::enterStateVehicleMissing()
{
    qCInfo(lcOutlet) << "enterStateVehicleMissing" << m_port;
    publishStatus();
    _setLed(ChargeState::VehicleMissing);
    // The vehicle may be back before this state is entered, and its EvDetected would then have
    // found no transition. Repeating the signal takes the outlet back into Session.
    if (isEvConnected())
        Q_EMIT EvDetected();
}

void ChargeController::exitStateVehicleMissing()
{
    qCInfo(lcOutlet) << "exitStateVehicleMissing" << m_port;
}

void ChargeController::enterStateActiveCharging()
{
    qCInfo(lcOutlet) << "enterStateActiveCharging" << m_port;
    publishStatus();
    _setLed(ChargeState::ActiveCharging);
    // The contactor follows this state: closed on entry and opened on exit. Each transition away,
    // by fault, disabling or a vanished vehicle, thus cuts the supply without a step of its own.
    _setContactor(true);
}

void ChargeController::exitStateActiveCharging()
{
    qCInfo(lcOutlet) << "exitStateActiveCharging" << m_port;
    _setContactor(false);
}

void ChargeController::enterStatePause()
{
    qCInfo(lcOutlet) << "enterStatePause" << m_port;
    _setLed(ChargeState::Pause);
    publishStatus();
    // The CBC count covers events without a pause in between; passing through here starts it over.
    m_cbcCount = 0;
}

void ChargeController::exitStatePause()
{
    qCInfo(lcOutlet) << "exitStatePause" << m_port;
}

void ChargeController::enterStateVehicleReady()
{
    qCInfo(lcOutlet) << "enterStateVehicleReady" << m_port;
    _setLed(ChargeState::EvReady);
    publishStatus();
    m_cbcCount = 0;
}

void ChargeController::exitStateVehicleReady()
{
    qCInfo(lcOutlet) << "exitStateVehicleReady" << m_port;
}

// The exit action of ActiveCharging has already opened the contactor. What is left is to start the
// waiting time, count, and decide whether the vehicle gets another chance or the session becomes
// invalid.
void ChargeController::enterStatePenalty()
{
    ++m_penaltyCount;
    qCInfo(lcOutlet) << "enterStatePenalty" << m_port << "counter:" << m_penaltyCount;
    if (!m_penaltyTimer->isActive()) {
        // Read again for each penalty, so the duration in force now applies and not the one from
        // construction.
        m_penaltyTimer->setInterval(ChargeDurations::current().penalty);
        m_penaltyTimer->start();
    } else {
        qCCritical(lcOutlet) << "enterStatePenalty" << m_port
                             << "Penalty state entered with active penalty timer!";
    }
    // A timer left running could expire after charging has resumed and bring a second penalty for
    // the same overcurrent.
    m_highOvercurrentTimer->stop();
    m_criticalOvercurrentTimer->stop();
    if (m_penaltyCount <= MaxPenalties) {
        publishStatus();
        // The LED shows EvReady, while the published charge state is Penalty.
        _setLed(ChargeState::EvReady);
    } else {
        Q_EMIT EvseInvalidated();
    }
    // Recorded without EvseFaulted, so the alarm is visible but does not itself move the outlet to
    // Faulty.
    m_alarms.raise(Alarm::EvOvercurrent);
    m_cbcCount = 0;
}

void ChargeController::exitStatePenalty()
{
    qCInfo(lcOutlet) << "exitStatePenalty" << m_port;
    m_penaltyTimer->stop();
    // After the last tolerated penalty the alarm stays until the outlet is Available again.
    if (m_penaltyCount <= MaxPenalties)
        clearAlarm(Alarm::EvOvercurrent);
}

void ChargeController::enterStateChargeReady()
{
    qCInfo(lcOutlet) << "enterStateChargeReady" << m_port;
    _setLed(ChargeState::EvseReady);
    publishStatus();
}

void ChargeController::exitStateChargeReady()
{
    qCInfo(lcOutlet) << "exitStateChargeReady" << m_port;
}

// A periodic tick that arms itself again at the end, with the interval read anew. It also finds a
// contactor that never moved after a command, for which no feedback change would be reported.
void ChargeController::keepAlive()
{
    _contactorCheck();
    _energyCheck();
    publishStatus();
    ClockTimer::singleShot(ChargeDurations::current().keepAlive, this,
                           &ChargeController::keepAlive);
}

// Runs once per keepAlive() tick, so the energy drawn until the next tick can come on top of the
// limit.
void ChargeController::_energyCheck()
{
    if (m_maxEnergy <= NoEnergyLimit || !m_energyMeter)
        return;
    const double energy = m_energyMeter->sessionEnergy();
    if (energy >= m_maxEnergy) {
        qCCritical(lcOutlet) << m_port << "MaxEnergy exceeded. " << m_maxEnergy << " vs " << energy;
        stopCharging();
    }
}

void ChargeController::_handleEvDisappeared()
{
    m_evDisappeared = true;
}

void ChargeController::_handleEvDetected()
{
    m_evDisappeared = false;
}

// --- Status ----------------------------------------------------------------------------------

EvseManagerTypes::ChargeState ChargeController::getChargeState()
{
    // The set holds the active state together with its parents. The tests therefore go from the
    // top level downwards, and the first match is the answer.
    const QSet<MachineState*> active = m_stateMachine->configuration();
    auto in = [&active](MachineState* state) {
        // m_vehicleMissing can be null, which counts as not active.
        return state && active.contains(state);
    };
    const QString fallback = chargeStateName(ChargeState::Available);

    if (in(m_faulty))
        return ChargeState::Faulty;
    if (in(m_error))
        return ChargeState::Error;
    if (in(m_updating))
        return ChargeState::Disabled;
    // Before the machine has started no state is active and this branch answers. Available is only
    // the value returned; the machine itself is left as it is.
    if (!in(m_normal)) {
        qCCritical(lcOutlet) << "getChargeState" << m_port
                             << "No valid top state, setting state-machine to"
                             << qUtf8Printable(fallback);
        return ChargeState::Available;
    }
    if (in(m_disabled))
        return ChargeState::Disabled;
    if (!in(m_enabled)) {
        qCCritical(lcOutlet) << "getChargeState" << m_port
                             << "No valid sub-state of normal, setting state-machine to"
                             << qUtf8Printable(fallback);
        return ChargeState::Available;
    }
    if (in(m_available))
        return ChargeState::Available;
    // The reported state does not tell whether a connected vehicle is authorized.
    if (in(m_connected) || in(m_connectedAuthorized))
        return ChargeState::Connected;
    if (in(m_authenticated))
        return ChargeState::Authorized;
    if (in(m_invalid))
        return ChargeState::Invalid;
    if (in(m_finished))
        return ChargeState::Finished;
    if (!in(m_session)) {
        qCCritical(lcOutlet) << "getChargeState" << m_port
                             << "No valid sub-state of enabled, setting state-machine to"
                             << qUtf8Printable(fallback);
        return ChargeState::Available;
    }
    if (in(m_vehicleMissing))
        return ChargeState::VehicleMissing;
    if (in(m_activeCharging))
        return ChargeState::ActiveCharging;
    if (in(m_pause))
        return ChargeState::Pause;
    if (in(m_vehicleReady))
        return ChargeState::EvReady;
    if (in(m_chargeReady))
        return ChargeState::EvseReady;
    if (in(m_penalty))
        return ChargeState::Penalty;
    return ChargeState::Available;
}

void ChargeController::publishStatus()
{
    // The meter's values form the base and the outlet's own keys are added after them, so on an
    // equal key the outlet's value wins.
    QVariantMap status = m_energyMeter ? m_energyMeter->meterValues() : QVariantMap();
    status.insert(QStringLiteral("fuse_ok"), fuseOk());
    status.insert(QStringLiteral("connector_type"), int(m_connectorType));
    status.insert(QStringLiteral("charge_state"), int(getChargeState()));
    // Wrapped explicitly, so that the variant keeps the type uchar and does not turn into an int.
    status.insert(QStringLiteral("cp_state"),
                  QVariant::fromValue(uchar(cpStateLetter(int(cpState())))));
    status.insert(QStringLiteral("ev_current_assignment"), int(assignedCurrent()));
    Q_EMIT OutletUpdate(uchar(m_port), status);
}

quint16 ChargeController::_fuseLimit()
{
    // A negative rating in the settings was clamped to 0 and ends here as well.
    if (m_fuseRating == 0) {
        qCCritical(lcOutlet) << "assignedCurrent" << m_port << "No fuse set. Assuming 16 A";
        return AssumedFuse;
    }
    return m_fuseRating;
}

quint16 ChargeController::assignedCurrent()
{
    const quint16 fuse = _fuseLimit();
    // Until a current has been set, the whole fuse rating counts as assigned. Afterwards the
    // smaller value holds: 20 A available behind a 16 A fuse gives 16.
    if (!m_availableCurrent)
        return fuse;
    return std::min(*m_availableCurrent, fuse);
}

quint16 ChargeController::offeredCurrent()
{
    // The difference from assignedCurrent(): before a current has been set nothing is offered,
    // although the supervision already measures against the fuse rating.
    if (!m_availableCurrent)
        return 0;
    return std::min(*m_availableCurrent, _fuseLimit());
}

bool ChargeController::fuseOk() const
{
    return !m_alarms.contains(Alarm::Fuse);
}

CpState ChargeController::cpState() const
{
    PlatformDriver* driver = platform();
    return driver ? driver->cpState(m_port) : CpState::X;
}

EnergyMeter* ChargeController::energyMeter() const
{
    if (!m_energyMeter) {
        qCCritical(lcOutlet) << "energyMeter"
                             << "Energy meter requested for port" << m_port
                             << "but we don't have one!";
    }
    return m_energyMeter;
}

void ChargeController::setConnections(quint8 first, quint8 second, quint8 third)
{
    m_connections = {first, second, third};
}

// --- Commands --------------------------------------------------------------------------------

void ChargeController::enable()
{
    qCDebug(lcOutlet) << "enable" << m_port;
    // Set before the signal, because the entry action of Enabled reads it and would send the
    // outlet back to Disabled.
    m_operative = true;
    Q_EMIT EvseEnabled();
    // In Faulty, Error or Updating the signal above has no transition; this makes the later return
    // to Normal end in Enabled.
    m_normal->setInitialState(m_enabled);
}

// The transition sits on Enabled, so a running session ends too, and its exit actions open the
// contactor.
void ChargeController::disable()
{
    qCDebug(lcOutlet) << "disable" << m_port;
    m_operative = false;
    Q_EMIT EvseDisabled();
    m_normal->setInitialState(m_disabled);
}

void ChargeController::authorizeSession()
{
    qCDebug(lcOutlet) << "authorizeSession" << m_port;
    Q_EMIT EvseAuthorized();
}

// Has an effect in Authenticated only. No other state has a transition for this signal, so a
// session already running goes on.
void ChargeController::deAuthorizeSession()
{
    qCDebug(lcOutlet) << "deAuthorizeSession" << m_port;
    Q_EMIT EvseDeauthorized();
}

void ChargeController::startSession()
{
    qCDebug(lcOutlet) << "startSession" << m_port;
    // Authenticated has no transition for EvseStartSession. The request is kept and sent when the
    // vehicle's arrival leads to ConnectedAuthorized; a return to Available drops it.
    if (m_authenticated->active()) {
        qCInfo(lcOutlet) << "startSession" << m_port << "vehicle not seen yet, starting on arrival";
        m_startAwaitsVehicle = true;
    }
    Q_EMIT EvseStartSession();
}

void ChargeController::invalidate()
{
    Q_EMIT EvseInvalidated();
}

void ChargeController::suspendCharging()
{
    qCDebug(lcOutlet) << "suspendCharging" << m_port;
    // In Penalty the contactor is already open, so there is nothing to suspend.
    if (m_sessionActive && getChargeState() != ChargeState::Penalty)
        Q_EMIT EvseSuspend();
}

void ChargeController::handleUnlockConnectorCommand()
{
    qCDebug(lcOutlet) << "handleUnlockConnectorCommand";
}

// Sends a pulse: the line goes to false here and _handleReset() puts it back to true after
// resetPulse. The call returns without waiting for that.
void ChargeController::reset()
{
    qCDebug(lcOutlet) << "reset" << m_port;
    if (PlatformDriver* driver = platform())
        driver->setResetLine(m_port, false);
    ClockTimer::singleShot(ChargeDurations::current().resetPulse, this,
                           &ChargeController::_handleReset);
}

void ChargeController::_handleReset()
{
    qCDebug(lcOutlet) << "_handleReset" << m_port;
    if (PlatformDriver* driver = platform())
        driver->setResetLine(m_port, true);
}

void ChargeController::setAvailableCurrent(quint16 current)
{
    qCDebug(lcOutlet) << "setAvailableCurrent" << m_port << "=" << current;
    // Stored without a cap; assignedCurrent() and offeredCurrent() apply the fuse when they are
    // read.
    m_availableCurrent = current;
    _updateCurrentLimit();
}

bool ChargeController::assignCurrent(double amperes)
{
    // Written as a negation so that NaN is refused too, since any comparison with it is false.
    if (!(amperes >= 0)) {
        qCWarning(lcOutlet) << "assignCurrent" << m_port << "refusing current" << amperes;
        return false;
    }
    const quint16 fuse = _fuseLimit();
    // Rounded down, so that no more than requested is assigned: 15.9 gives 15. Capping happens
    // while the value is still a double, which keeps the later cast in range: 70000 behind a 16 A
    // fuse becomes 16.
    double whole = std::floor(amperes);
    if (whole > fuse) {
        qCInfo(lcOutlet) << "assignCurrent" << m_port << "capping" << whole << "to the fuse rating"
                         << fuse;
        whole = fuse;
    }
    setAvailableCurrent(quint16(whole));
    return true;
}

// Only the high overcurrent time-out starts afresh; a critical one that is running keeps its
// deadline.
void ChargeController::_updateCurrentLimit()
{
    qCDebug(lcOutlet) << "_updateCurrentLimit" << m_port << "=" << assignedCurrent();
    // The vehicle gets the full time-out to follow the new limit.
    if (m_highOvercurrentTimer->isActive())
        m_highOvercurrentTimer->start();
}

void ChargeController::setPhaseOutput(int phases)
{
    qCDebug(lcOutlet) << "setPhaseOutput" << m_port << "=" << phases;
    if (PlatformDriver* driver = platform())
        driver->setPhaseOutput(m_port, phases);
}

void ChargeController::setUnlockConnectorOnEvSideDisconnect(bool unlock)
{
    m_unlockOnEvSideDisconnect = unlock;
}

// While the vehicle has not vanished, unlocking is allowed. Afterwards it depends on the settings:
// if the transaction outlives the disconnect, the connector stays locked, otherwise
// m_unlockOnEvSideDisconnect decides.
bool ChargeController::connectorUnlockAllowed() const
{
    if (!m_evDisappeared)
        return true;
    if (setting(Setting::StopTransactionOnEVSideDisconnect).toBool())
        return m_unlockOnEvSideDisconnect;
    return false;
}

// Maps the caller's codes to the LED's own, for example 4 to 2 and 6 to 12. Codes that are not
// listed, such as 1 and 2, leave the LED as it is.
void ChargeController::indicate(int indication)
{
    int ledIndication = -1;
    switch (indication) {
    case 0:
        ledIndication = 0;
        break;
    case 3:
        ledIndication = 3;
        break;
    case 4:
        ledIndication = 2;
        break;
    case 5:
        ledIndication = 4;
        break;
    case 6:
        ledIndication = 12;
        break;
    case 7:
        ledIndication = 13;
        break;
    default:
        return;
    }
    if (m_led)
        m_led->indicate(ledIndication);
}

void ChargeController::setLedIntensity(int intensity)
{
    if (m_led)
        m_led->setBrightness(intensity);
}

void ChargeController::initEnergyMeterSession(const QVariantMap& parameters)
{
    if (m_energyMeter)
        m_energyMeter->initSession(parameters);
}

void ChargeController::startEnergyMeterSession(const QVariantMap& parameters)
{
    if (m_energyMeter)
        m_energyMeter->startSession(parameters);
}

void ChargeController::stopEnergyMeterSession()
{
    if (m_energyMeter)
        m_energyMeter->stopSession();
}

void ChargeController::acknowledgeOpenChargeMeterFileReceived()
{
    if (m_energyMeter)
        m_energyMeter->acknowledgeOpenChargeMeterFileReceived();
}

// Like the other relays, this can run on the meter's thread through a direct connection. It should
// do no more than emit, and not touch state that the controller's thread changes.
void ChargeController::_relayMeterDetected(int idCode)
{
    Q_EMIT meterDetected(uchar(m_port), idCode);
}

void ChargeController::_relayMeterError(const QString& alarm)
{
    Q_EMIT meterError(m_port, alarm);
}

void ChargeController::_relayMeterSessionState(EnergyMeterSessionTypes::EnergyMeterState state)
{
    Q_EMIT EnergyMeterSessionStateChanged(m_port, state);
}

void ChargeController::_relayOcmfReady()
{
    Q_EMIT OpenChargeMeterFileReady(uchar(m_port));
}

// --- Alarms ----------------------------------------------------------------------------------

void ChargeController::raiseAlarm(Alarms::AlarmType alarm)
{
    // Records the alarm without emitting EvseFaulted, unlike setAlarmState(), so the outlet's
    // state stays as it is.
    m_alarms.raise(alarm);
}

void ChargeController::clearAlarm(Alarms::AlarmType alarm)
{
    m_alarms.clear(alarm);
    // Faulty is left only with the last alarm: if Fuse and Contactor are active, clearing Fuse
    // keeps the outlet there.
    if (getChargeState() == ChargeState::Faulty && !m_alarms.hasAlarms())
        Q_EMIT EvseFaultsCleared();
}

void ChargeController::setAlarmState(Alarms::AlarmType alarm, bool active)
{
    if (active) {
        // The alarm has to be in the set before the signal goes out. Entering Faulty runs
        // _checkForAlarms(), which with an empty set would send the outlet straight back to
        // Normal.
        m_alarms.raise(alarm);
        Q_EMIT EvseFaulted();
    } else {
        clearAlarm(alarm);
    }
}

void ChargeController::_handleMeterFault(Alarms::AlarmType alarm)
{
    m_alarms.raise(alarm);
    Q_EMIT EvseFaulted();
}

// --- Supervision -----------------------------------------------------------------------------

bool ChargeController::penaltyActive() const
{
    return m_penaltyTimer->isActive();
}

void ChargeController::_penaltyTimeout()
{
    qCDebug(lcOutlet) << "_penaltyTimeout" << m_port;
    // The sanction was an offer of nothing; what is assigned now holds again.
    _updateCurrentLimit();
}

void ChargeController::handleNewReading()
{
    // NaN stands for a missing meter. It fails both comparisons below, so the case is handled as
    // no overcurrent.
    const double largest =
        m_energyMeter ? m_energyMeter->maxPhaseCurrent() : std::numeric_limits<double>::quiet_NaN();
    if (largest > assignedCurrent() && largest > MinimumOvercurrent) {
        handleEVOverDrawCurrent(float(largest));
        return;
    }
    // The current is back within the assignment, so both time-outs are called off. Resetting
    // m_lastOvercurrent makes the next overcurrent be logged as a new one.
    if (m_criticalOvercurrentTimer->isActive() || m_highOvercurrentTimer->isActive()) {
        qCDebug(lcOutlet) << "handleNewReading" << m_port << "No overcurrent";
        m_criticalOvercurrentTimer->stop();
        m_highOvercurrentTimer->stop();
        m_lastOvercurrent = 0;
    }
}

void ChargeController::handleEVOverDrawCurrent(float current)
{
    // Readings shortly after construction neither start a time-out nor stop the charge.
    if (m_uptime.elapsed() < ChargeDurations::current().overcurrentBlanking)
        return;

    const quint16 assigned = assignedCurrent();
    // With 16 A assigned the high limit is 17 A, the larger of 16.8 and 17; with 32 A it is 33.6
    // A, as 5 percent then exceeds 1 A. A ZeReady station uses 17.6 A for 16 A assigned, and 20 A
    // as its critical limit.
    const bool zeready = zeReady();
    // In float, so that a reading of exactly the limit counts as reaching it.
    const float highLimit = zeready ? float(assigned) * 1.1f
                                    : std::max(float(assigned) * 1.05f, float(assigned) + 1.0f);

    if (current >= highLimit) {
        // Logs the first overcurrent and after that only changes of more than 0.5 A: after 18.0 A
        // a reading of 18.4 A is silent and 18.6 A is logged.
        if (m_lastOvercurrent < NoPreviousOvercurrent) {
            qCWarning(lcOutlet) << "handleEVOverDrawCurrent" << m_port
                                << "got overcurrent! measured" << current << "vs assigned"
                                << assigned;
            m_lastOvercurrent = current;
        } else if (std::fabs(current - m_lastOvercurrent) > OvercurrentChangeWorthLogging) {
            qCWarning(lcOutlet) << "handleEVOverDrawCurrent" << m_port
                                << "overcurrent changed! measured" << current << "vs assigned"
                                << assigned;
            m_lastOvercurrent = current;
        }
    }

    const bool platformMeter = m_energyMeterType == EnergyMeterType::PlatformMeter ||
                               m_energyMeterType == EnergyMeterType::PlatformMeterAlternate;
    // For the platform's own meters one reading of 35 A or more is enough; no time-out is waited
    // for.
    if (platformMeter && current >= FailSafeCurrent) {
        qCCritical(lcOutlet) << "handleEVOverDrawCurrent" << m_port << "Fail-Safe Shutoff";
        Q_EMIT EvOverCurrent();
        return;
    }

    // The reading that starts the critical time-out returns before the high one is considered. The
    // next reading at or above the high limit starts that as well, and both then run side by side.
    if (zeready && !m_criticalOvercurrentTimer->isActive()) {
        const float criticalLimit = float(assigned) * 1.25f;
        if (current >= criticalLimit) {
            qCWarning(lcOutlet) << "handleEVOverDrawCurrent" << m_port
                                << "Critical overcurrent timeout started";
            qCWarning(lcOutlet) << "handleEVOverDrawCurrent" << m_port << current
                                << "A vs critical limit" << criticalLimit << " A";
            m_criticalOvercurrentTimer->start();
            return;
        }
    }

    // A running timer is not started again. Otherwise each new reading would push the deadline
    // back and a lasting overcurrent would never reach it.
    if (!m_highOvercurrentTimer->isActive() && current >= highLimit) {
        qCWarning(lcOutlet) << "handleEVOverDrawCurrent" << m_port
                            << "High overcurrent timeout started";
        qCWarning(lcOutlet) << "handleEVOverDrawCurrent" << m_port << current << "A vs high limit"
                            << highLimit << " A";
        m_highOvercurrentTimer->start();
        return;
    }

    // Falling below the critical limit is not enough to stop the critical time-out. On a ZeReady
    // station with 16 A assigned, 19 A keeps it running, and only a reading under 17.6 A stops
    // both.
    if (current < highLimit) {
        if (m_highOvercurrentTimer->isActive()) {
            m_highOvercurrentTimer->stop();
            qCDebug(lcOutlet) << "handleEVOverDrawCurrent" << m_port << "Stopping high timeout";
        }
        if (m_criticalOvercurrentTimer->isActive()) {
            m_criticalOvercurrentTimer->stop();
            qCDebug(lcOutlet) << "handleEVOverDrawCurrent" << m_port << "Stopping critical timeout";
        }
    }
}

bool ChargeController::_contactorMismatch()
{
    PlatformDriver* driver = platform();
    // Without a driver there is no mismatch, so after a true answer platform() is known to be
    // non-null.
    return driver && driver->contactorDemand(m_port) != driver->contactorFeedback(m_port);
}

void ChargeController::handleContactorFeedbackStateChanged(int port, bool voltagePresent)
{
    if (port != m_port)
        return;
    qCWarning(lcOutlet) << "handleContactorFeedbackStateChanged" << m_port << "=" << voltagePresent;
    // The feedback follows a command with some delay, so a mismatch only starts the time-out;
    // _handleContactorFailure() compares again when it expires.
    if (_contactorMismatch())
        m_contactorFaultTimer->start();
}

// Debounces both directions from the periodic tick. A mismatch has to last for contactorFault
// before it counts, and agreement has to last for contactorRecovery before the alarm goes; the
// opposite finding stops the timer that is running.
void ChargeController::_contactorCheck()
{
    if (!m_contactorCheckEnabled)
        return;
    if (!_contactorMismatch()) {
        if (m_contactorFaultTimer->isActive()) {
            m_contactorFaultTimer->stop();
            qCWarning(lcOutlet) << "_contactorCheck"
                                << "Contactor faulty timer stopped";
        }
        // A timer already running is left alone, because starting it again on each tick would keep
        // moving the recovery further away.
        if (m_alarms.contains(Alarm::Contactor) && !m_contactorRecoveryTimer->isActive()) {
            m_contactorRecoveryTimer->start();
            qCWarning(lcOutlet) << "_contactorCheck"
                                << "Contactor correct timer started";
        }
        return;
    }
    if (m_contactorRecoveryTimer->isActive()) {
        m_contactorRecoveryTimer->stop();
        qCWarning(lcOutlet) << "_contactorCheck"
                            << "Contactor correct timer stopped";
    }
    if (!m_alarms.contains(Alarm::Contactor) && !m_contactorFaultTimer->isActive()) {
        m_contactorFaultTimer->start();
        qCWarning(lcOutlet) << "_contactorCheck"
                            << "Contactor fault timer started";
    }
}

void ChargeController::_handleContactorFailure()
{
    // The timer may have been started by a report whose mismatch has gone since; a contactor
    // that follows its command is no fault.
    if (!_contactorMismatch()) {
        qCDebug(lcOutlet) << "_handleContactorFailure" << m_port
                          << "Contactor follows its command again";
        return;
    }
    // Needs no null check, since a mismatch is found only with a driver present.
    PlatformDriver* driver = platform();
    const bool demand = driver->contactorDemand(m_port);
    const bool feedback = driver->contactorFeedback(m_port);
    qCCritical(lcOutlet) << "_handleContactorFailure"
                         << "Contactor fault. " << voltageText(demand) << " (expected) vs "
                         << voltageText(feedback) << " (actual)";
    if (!demand) {
        // Voltage behind an open contactor: welded.
        m_alarms.raise(Alarm::Contactor);
        Q_EMIT EvseFaulted();
    } else {
        // The contactor was told to close but there is no voltage. No alarm is recorded; the
        // session becomes invalid, and leaving ActiveCharging withdraws the command.
        Q_EMIT EvseInvalidated();
    }
}

void ChargeController::_handleContactorRecovery()
{
    qCDebug(lcOutlet) << "_handleContactorRecovery"
                      << "Contactor recovery";
    clearAlarm(Alarm::Contactor);
}

void ChargeController::handleFuseStateChanged(int port, bool isOk)
{
    if (port != m_port)
        return;
    qCWarning(lcOutlet) << "handleFuseStateChanged" << m_port << "Fuse"
                        << (isOk ? "is ok" : "has tripped");
    // With the fuse check switched off the change is still logged, but it has no effect on alarms
    // or state.
    if (!m_fuseCheckEnabled)
        return;
    if (!isOk) {
        m_alarms.raise(Alarm::Fuse);
        Q_EMIT EvseFaulted();
    } else {
        clearAlarm(Alarm::Fuse);
    }
}

// Takes the fuse and MCU alarms from the driver's present state, then reports the whole set with
// one signal. It calls m_alarms.clear() and not clearAlarm(), which in Faulty could announce the
// faults as cleared before the remaining checks have run.
void ChargeController::_checkForAlarms()
{
    qCDebug(lcOutlet) << "_checkForAlarms" << m_port;
    if (PlatformDriver* driver = platform()) {
        if (m_fuseCheckEnabled) {
            if (driver->isFuseOk(m_port))
                m_alarms.clear(Alarm::Fuse);
            else
                m_alarms.raise(Alarm::Fuse);
        }
        if (driver->isMcuTimedOut())
            m_alarms.raise(Alarm::McuTimeout);
        else
            m_alarms.clear(Alarm::McuTimeout);
    }
    // Either signal may find no transition: EvseFaultsCleared matters only in Faulty, so sending
    // it from Normal is harmless.
    if (m_alarms.hasAlarms())
        Q_EMIT EvseFaulted();
    else
        Q_EMIT EvseFaultsCleared();
}

void ChargeController::handleMcuTimeOutError()
{
    // The alarm itself is taken from the platform on entry to Faulty.
    Q_EMIT EvseFaulted();
}

void ChargeController::countPpChange()
{
    // The first change opens the window and later ones only add to the count, so the window has a
    // fixed length and is not extended.
    ++m_ppChangeCount;
    if (!m_ppChangeWindowTimer->isActive())
        m_ppChangeWindowTimer->start();
}

void ChargeController::_checkFrequentPPChanges()
{
    if (m_ppChangeCount > MaxPpChanges) {
        qCDebug(lcOutlet) << "_checkFrequentPPChanges" << m_port << "PP changed too frequently";
        // Recorded without EvseFaulted; the cooldown started next takes the alarm back.
        m_alarms.raise(Alarm::FrequentPpChanges);
        m_ppCooldownTimer->start();
    }
    // The next window starts from nothing, whether or not the alarm was raised.
    m_ppChangeCount = 0;
}

void ChargeController::_frequentPPCooldown()
{
    // Goes through clearAlarm(), so an outlet that is Faulty with this as its last alarm recovers.
    clearAlarm(Alarm::FrequentPpChanges);
}

void ChargeController::countCbcEvent()
{
    // With the check switched off the count stays at 0, and _checkCBCLoop() returns early.
    if (m_cbcLoopCheckEnabled)
        ++m_cbcCount;
}

void ChargeController::_checkCBCLoop()
{
    // Measured on the monotonic clock: setting the wall clock must neither open nor close the
    // window.
    if (m_cbcCount == 1)
        m_cbcFirstEvent.start();
    // At the thirteenth event the elapsed time decides. Within cbcLoopWindow of the first one it
    // is a loop, which raises the alarm and invalidates the outlet; later than that the count
    // returns to 0 and the next event opens a new window.
    if (m_cbcCount <= MaxCbcEvents)
        return;
    // If the check did not run at count 1, the clock may never have started; that case is treated
    // like an expired window.
    if (m_cbcFirstEvent.isValid() &&
        m_cbcFirstEvent.elapsed() < ChargeDurations::current().cbcLoopWindow) {
        qCWarning(lcOutlet) << "_checkCBCLoop"
                            << "CBC Error port" << m_port << "disabling.";
        m_alarms.raise(Alarm::CbcLoop);
        Q_EMIT EvseInvalidated();
    } else {
        m_cbcCount = 0;
    }
}
