/*
 * Runs the charging station as a whole: builds its outlets, follows the central system link,
 * shares out current and handles reboots, alarms and time problems. The constructor creates
 * timers, a two-state machine (unregistered, running) and the outlets, then leaves the power
 * controller to a deferred call. Backend signals move the state machine, whose entry and exit
 * handlers start and stop the heartbeat and connection timers. Charging is held at 0 A until
 * _setupScheduleUpdates applies the schedule limits, after a random delay or at once when a
 * vehicle is already charging. Outlet state changes feed back into home automation, the shared
 * RFID reader logic and the carried-over charge check.
 */
#include "embeddedstation.h"

#include "authorizationhandler.h"
#include "availabilitysetting.h"
#include "backend.h"
#include "chargecontrol.h"
#include "chargestate.h"
#include "clocktimer.h"
#include "dbusmanager.h"
#include "embeddedoutlet.h"
#include "logging.h"
#include "metervalues.h"
#include "powercontrol.h"
#include "rootinstalled.h"
#include "statemachine.h"
#include "stationerror.h"
#include "stationpaths.h"
#include "stationports.h"
#include "stationservices.h"
#include "stationsetting.h"
#include "stationtemperaturederating.h"
#include "stationtimings.h"
#include "sysmanagercalls.h"
#include "systemclock.h"
#include "systemdnotify.h"
#include "temporarydisablereason.h"
#include "timerinterval.h"
#include "timeutil.h"

#include "comorvexsysteminterface.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <limits>

namespace {
using EvseManagerTypes::ChargeState;

// In seconds. It is the interval set at construction and the one setHeartbeatInterval falls back
// to when given a value below 1.
constexpr int DefaultHeartbeatSeconds = 30;
// Upper bound for the outlets built from the OutletSize setting, and the number of ports whose
// brightness setLightIntensity sets.
constexpr int MaxOutlets = 2;
constexpr int RegistrationIndication = 4;
// From this request on the system is reset at once as well.
constexpr int ImmediateRebootRequest = 4;
// Used only for the time announced in the log line of reboot(); the wait itself comes from
// StationTimings.
constexpr qint64 RebootNoticeMs = 5000;
const QString StartReasonFileName = QStringLiteral("vt-start-reason");
// Looked for inside each line of the start reason file, so the line may hold other text around it.
const QByteArray WebReset = QByteArrayLiteral("webreset");

// Key=value entries that go out with the published mDNS services. Both settings are read anew on
// each call.
QStringList firmwareAndSerial()
{
    return {QStringLiteral("fw=") + stationSetting(Setting::FirmwareVersion).toString(),
            QStringLiteral("serialno=") + stationSetting(Setting::SerialNo).toString()};
}

// The timer comes back stopped and belongs to parent. An interval of zero or less is not set at
// all, for timers such as m_onlineTimer that get theirs when they are started.
ClockTimer* makeTimer(QObject* parent, std::chrono::milliseconds interval)
{
    auto* timer = new ClockTimer(parent);
    if (interval.count() > 0)
        timer->setInterval(TimerInterval::clamped(interval.count()));
    return timer;
}

// Answers false while no ConfigurationManager is installed, so the wiring that depends on this
// model is then left out.
bool isFirstHardwareModel()
{
    ConfigurationManager* manager = ConfigurationManager::instance();
    return manager && manager->getModelVersion() == ModelVersion::ArcV2;
}

// An empty list is what makes the station count as permanently offline, in enterStateUnregistered
// and in _handleBackendConnection.
QList<BackendProtocol> configuredProtocols()
{
    return stationSetting(Setting::Protocol).toProtocols();
}

// Goes through TimerInterval::clamped instead of a bare cast, because the 64-bit count of a chrono
// duration need not fit the int that singleShot and setInterval are given here.
int ms(std::chrono::milliseconds duration)
{
    return TimerInterval::clamped(duration.count());
}
} // namespace

// The order matters. The timers exist before the state machine whose handlers start and stop them,
// home automation exists before _initOutlets hands it the outlets, and the outlets exist before
// anything that loops over or counts them. The settings that switch Modbus, MQTT and QR handling
// on are read here once, so a later change to them does not create or remove these parts.
EmbeddedStation::EmbeddedStation(QObject* parent)
    : QObject(parent)
{
    qCDebug(lcStation) << "EmbeddedStation";
    const StationTimings& timings = StationTimings::current();
    StationServices& services = StationServices::instance();
    services.attachSchedules(*this);

    // The keep-alive is sent from a timer on the event loop, so a blocked loop also stops the
    // keep-alive. The interval has to stay below the watchdog time configured for the systemd
    // service.
    m_watchdogTimer = makeTimer(this, timings.watchdog);
    connect(m_watchdogTimer, &ClockTimer::timeout, this, &EmbeddedStation::_notifyWatchdog);
    m_watchdogTimer->start();

    // The central-system link drives these; they stay stopped until it does.
    m_backendConnectionTimer = makeTimer(this, timings.backendConnection);
    connect(m_backendConnectionTimer, &ClockTimer::timeout, this,
            &EmbeddedStation::_handleBackendConnection);
    m_heartbeatTimer = makeTimer(this, std::chrono::seconds(DefaultHeartbeatSeconds));
    connect(m_heartbeatTimer, &ClockTimer::timeout, this, &EmbeddedStation::_heartbeat);
    m_dailyHeartbeatTimer = makeTimer(this, timings.dailyHeartbeat);
    connect(m_dailyHeartbeatTimer, &ClockTimer::timeout, this, &EmbeddedStation::_dailyHeartbeat);
    m_onlineTimer = makeTimer(this, std::chrono::milliseconds(0));
    connect(m_onlineTimer, &ClockTimer::timeout, this, &EmbeddedStation::_handleOnlineTimeout);

    m_stateMachine = new StateMachine(this);
    m_stateUnregistered = new MachineState(m_stateMachine);
    m_stateRunning = new MachineState(m_stateMachine);
    // Both transitions hang on the station's own signals, CSRegistered and CSConnectionLost. Code
    // that wants to change the state emits one of them and does not touch the machine itself.
    m_stateUnregistered->addTransition(this, &EmbeddedStation::CSRegistered, m_stateRunning);
    m_stateRunning->addTransition(this, &EmbeddedStation::CSConnectionLost, m_stateUnregistered);
    connect(m_stateUnregistered, &MachineState::entered, this,
            &EmbeddedStation::enterStateUnregistered);
    connect(m_stateUnregistered, &MachineState::exited, this,
            &EmbeddedStation::exitStateUnregistered);
    connect(m_stateRunning, &MachineState::entered, this, &EmbeddedStation::enterStateRunning);
    connect(m_stateRunning, &MachineState::exited, this, &EmbeddedStation::exitStateRunning);
    m_stateMachine->setInitialState(m_stateUnregistered);
    m_stateMachine->start();

    // A fresh random UUID on each construction, in force until setStationIdentity replaces it.
    // WithBraces keeps the surrounding curly braces in the text.
    m_stationIdentity = QUuid::createUuid().toString(QUuid::WithBraces);

    // The outlets and the power controller are handed over as functions, not values: at this point
    // the list is still empty and the controller is not built, so each has to be looked up at the
    // time of use.
    m_temperatureDerating = new StationTemperatureDerating(
        [this] { return m_outlets; }, [this] { return m_powerController.get(); }, this);

    if (stationSetting(Setting::AutomationModbusTCPEnable).toBool()) {
        registerModbusTcpServerRegisters(services.createAutomationRegisters(*this));
        services.publishMdnsService(
            StationServices::ModbusTcpService,
            stationSetting(Setting::ChargeBoxIdentity).toString(), StationPorts::modbusTcp(),
            QStringList{QStringLiteral("service=modbus")} + firmwareAndSerial());
    }

    // Has to come before _initOutlets, which registers an outlet with home automation only if
    // m_homeAutomation is already set.
    if (stationSetting(Setting::AutomationMqttEnabled).toBool()) {
        m_homeAutomation = services.createHomeAutomation();
        qCInfo(lcStation) << "EmbeddedStation"
                          << "Starting MQTT broker for Home Automation";
        services.startMqttBroker(1);
    }

    _initOutlets();

    // Runs from the event loop once the constructor is done. An outlet that reports active
    // charging before then is only noted in m_chargeCarriedOver, which _setupPowerController
    // reads.
    ClockTimer::singleShot(DeferredSetupDelayMs, this, &EmbeddedStation::_setupPowerController);

    // Before the deferred set-up, so no outlet starts charging on a clock that is wrong.
    if (stationSetting(Setting::UnavailableOnInvalidTime).toBool() &&
        !TimeUtil::isSystemTimeValid())
        ClockTimer::singleShot(0, this, &EmbeddedStation::_disableForInvalidTime);

    // The outlet's revision signal leads to the offsets of the station's temperature derating.
    // addOutlet applies the same model check to the temperature signal.
    if (isFirstHardwareModel()) {
        for (Outlet* each : std::as_const(m_outlets)) {
            if (auto* outlet = dynamic_cast<EmbeddedOutlet*>(each))
                connect(outlet, &EmbeddedOutlet::gotOcuRevision, this,
                        &EmbeddedStation::_setupQLBTemperatureOffsets);
        }
    }

    if (stationSetting(Setting::AdhocWebPaymentsEnabled).toBool()) {
        qCInfo(lcStation) << "EmbeddedStation"
                          << "Starting Qr code handling";
        // Takes the number of outlets actually built, not the OutletSize setting, which may be
        // larger than MaxOutlets.
        m_qrHandler = services.createQrHandler(int(m_outlets.size()));
    }
    services.loadChargingProfiles();
}

// The outlets are children and go with the QObject; the power controller holds their addresses,
// so it goes first.
EmbeddedStation::~EmbeddedStation()
{
    m_powerController.reset();
    // Home automation was given the outlets' addresses too, so it is destroyed while they still
    // exist.
    m_homeAutomation.reset();
}

EmbeddedStation* EmbeddedStation::instance()
{
    return RootInstalled<EmbeddedStation>::installed();
}

void EmbeddedStation::setInstance(EmbeddedStation* station)
{
    RootInstalled<EmbeddedStation>::install(station);
}

// Builds ports 1 to OutletSize, at most MaxOutlets. With a setting of 3, ports 1 and 2 are built
// and the unsupported size is logged; with 0 or less there are no outlets and no update timer.
// Ports are added in ascending order because outlet() finds a port by its position in the list.
void EmbeddedStation::_initOutlets()
{
    const int size = stationSetting(Setting::OutletSize).toInt();
    if (size < 1)
        return;

    const int count = std::min(size, MaxOutlets);
    for (int port = 1; port <= count; ++port) {
        auto* created = new EmbeddedOutlet(this, port);
        addOutlet(created);
        connect(created, &EmbeddedOutlet::outletStateChanged, this,
                &EmbeddedStation::_handleOutletsStateChange);
        connect(
            created, &EmbeddedOutlet::outletStateChanged, this,
            [this](int, EvseManagerTypes::ChargeState state) { _noteCarriedOverCharge(state); });
        if (m_homeAutomation) {
            m_homeAutomation->addOutlet(created);
            // Each outlet's change is reported at once; the report covers that outlet.
            connect(created, &EmbeddedOutlet::outletStateChanged, this,
                    [this](int changedPort, EvseManagerTypes::ChargeState state) {
                        // Checked again at the time of the signal, because the destructor resets
                        // m_homeAutomation while the outlets are still alive.
                        if (m_homeAutomation)
                            m_homeAutomation->reportEVSEs(changedPort, state);
                    });
        }
        // One timer serves all outlets, so it is created with the first one only; its handler
        // loops over the whole list.
        if (port == 1) {
            m_outletsUpdateTimer = makeTimer(this, StationTimings::current().outletsUpdate);
            connect(m_outletsUpdateTimer, &ClockTimer::timeout, this,
                    &EmbeddedStation::_updateOutletsTimeout);
            m_outletsUpdateTimer->start();
        }
    }

    if (size > MaxOutlets)
        qCCritical(lcStation) << "_initOutlets"
                              << "Unsupported amount of outlets detected:" << size;
}

// Creates the controller for the configured balancing mode, holds it at 0 A and then arranges the
// start of charging. An unknown mode falls into the default branch and gets local balancing. Full
// balancing also announces the station over mDNS, and home balancing passes the controller on to
// home automation if that is running.
void EmbeddedStation::_setupPowerController()
{
    const KirnetType mode = stationSetting(Setting::LocalController).toKirnetType();
    const int fuse = stationSetting(Setting::Fuse).toInt();
    StationServices& services = StationServices::instance();

    switch (mode) {
    case KirnetType::FullBalancing:
        qCInfo(lcStation) << "Using full Kirnet Balancing";
        m_powerController = services.createPowerController(mode, fuse, outlets(), this);
        services.publishMdnsService(StationServices::ChargeStationService,
                                    stationSetting(Setting::ChargeBoxIdentity).toString(), 0,
                                    firmwareAndSerial());
        break;
    case KirnetType::HomeBalancing:
        qCInfo(lcStation) << "Using home Kirnet Balancing";
        m_powerController = services.createPowerController(mode, fuse, outlets(), this);
        if (m_homeAutomation)
            m_homeAutomation->setPowerController(powerController());
        break;
    case KirnetType::LocalBalancing:
    default:
        qCInfo(lcStation) << "Using Local Balancing";
        // Passes LocalBalancing rather than mode, because the default label also brings unknown
        // modes here.
        m_powerController =
            services.createPowerController(KirnetType::LocalBalancing, fuse, outlets(), this);
        break;
    }

    // Nothing may charge until the delayed start of charging sets the real limit.
    if (m_powerController)
        m_powerController->setCurrentMaxProfile(0);

    // At once where a vehicle charges on: not even one pass at the delayed start's 0 A.
    const int delayMs = _startDelayMs();
    // The flag may have been set by an outlet that reported active charging before the controller
    // existed; _noteCarriedOverCharge could not go on then and left the start to this place.
    if (m_chargeCarriedOver)
        _setupScheduleUpdates();
    else
        ClockTimer::singleShot(delayMs, this, &EmbeddedStation::_setupScheduleUpdates);
    // Comes last because a session found running at start can only be taken up once the power
    // controller is in place.
    for (Outlet* each : std::as_const(m_outlets)) {
        if (auto* outlet = dynamic_cast<EmbeddedOutlet*>(each))
            outlet->takeUpPendingSession();
    }
}

// Cancels the random start delay when an outlet reports active charging before charging is
// enabled. The flag makes this happen once. If the controller is not there yet, only the flag is
// set and _setupPowerController acts on it; otherwise the limits are applied right here, and the
// delayed call that still fires later returns early because m_chargingEnabled is set.
void EmbeddedStation::_noteCarriedOverCharge(EvseManagerTypes::ChargeState state)
{
    if (m_chargingEnabled || m_chargeCarriedOver ||
        state != EvseManagerTypes::ChargeState::ActiveCharging)
        return;
    qCInfo(lcStation) << "_noteCarriedOverCharge"
                      << "A vehicle charges on from before the start: no delayed start";
    m_chargeCarriedOver = true;
    if (m_powerController)
        _setupScheduleUpdates();
}

// --- Availability ---

void EmbeddedStation::enable()
{
    // The station's own entry is set and announced first, then each outlet is enabled.
    // setInoperative has no such loop: it changes the station entry and leaves the outlets' own
    // availability alone.
    qCInfo(lcStation) << "enable";
    setOperative();
    for (Outlet* each : std::as_const(m_outlets))
        each->enable();
}

// Reads the stored list, changes entry 0, which stands for the station itself, and writes the
// whole list back, so the entries of the outlets are kept.
void EmbeddedStation::_setStationAvailability(bool operative)
{
    QStringList entries = AvailabilitySetting::entries();
    AvailabilitySetting::set(entries, 0, operative);
    AvailabilitySetting::store(entries);
}

// Does nothing without a backend. The status is not queued here; after a registration
// _sendBootStatus reports the state as it is then. Connector 0 is the charge point as a whole in
// OCPP.
void EmbeddedStation::_sendStationAvailability(Ocpp::ChargePointStatus status)
{
    if (!m_backend)
        return;
    Ocpp::StatusNotification notification;
    notification.connectorId = 0;
    notification.status = status;
    notification.timestamp = SystemClock::current().currentUtc();
    m_backend->sendStatusNotification(notification);
}

void EmbeddedStation::setInoperative()
{
    _setStationAvailability(false);
    _sendStationAvailability(Ocpp::ChargePointStatus::Unavailable);
}

void EmbeddedStation::setOperative()
{
    _setStationAvailability(true);
    _sendStationAvailability(Ocpp::ChargePointStatus::Available);
}

bool EmbeddedStation::isOperative()
{
    return AvailabilitySetting::entries().contains(AvailabilitySetting::entry(0, true));
}

// A station without outlets answers true. With outlets, one operative outlet is enough; the
// station's own entry is not looked at.
bool EmbeddedStation::hasOperativeOutlet()
{
    if (m_outlets.isEmpty())
        return true;
    for (Outlet* each : std::as_const(m_outlets)) {
        if (each->isOperative())
            return true;
    }
    return false;
}

// --- Identity, outlets, firmware ---

QString EmbeddedStation::stationIdentity()
{
    return m_stationIdentity;
}

void EmbeddedStation::setStationIdentity(const QString& identity)
{
    m_stationIdentity = identity;
}

// The software cache and the core dumps are cleared before the upgrade is started with the URL.
void EmbeddedStation::upgradeFirmware(const QString& url)
{
    StationServices& services = StationServices::instance();
    services.clearSoftwareCache();
    clearCoreDumps();
    services.upgradeFirmware(url);
}

QList<Outlet*> EmbeddedStation::outlets()
{
    return m_outlets;
}

// Ports count from 1 and the list from 0, so port 2 is at index 1. Port 0, negative ports and
// ports beyond the list give null, which callers have to check. This works only as long as outlets
// are added in port order.
Outlet* EmbeddedStation::outlet(int port)
{
    if (port < 1 || port > m_outlets.size())
        return nullptr;
    return m_outlets.at(port - 1);
}

// Keeps the pointer without taking ownership; the outlets made in _initOutlets are owned through
// their QObject parent. Null is ignored, so loops over m_outlets need no null check.
void EmbeddedStation::addOutlet(Outlet* outlet)
{
    if (!outlet)
        return;
    if (auto* embedded = dynamic_cast<EmbeddedOutlet*>(outlet); embedded && isFirstHardwareModel())
        connect(embedded, &EmbeddedOutlet::temperatureUpdated, this, &EmbeddedStation::_tempUpdate);
    m_outlets.append(outlet);
}

// Tests isOccupied, whereas hasChargingOutlet tests isCharging. The two answer different questions
// and cannot stand in for each other; the registration time-out uses the second.
bool EmbeddedStation::isChargeInProgress()
{
    for (Outlet* each : std::as_const(m_outlets)) {
        if (isOccupied(each->chargeState()))
            return true;
    }
    return false;
}

bool EmbeddedStation::hasChargingOutlet()
{
    for (Outlet* each : std::as_const(m_outlets)) {
        if (isCharging(each->chargeState()))
            return true;
    }
    return false;
}

// --- Central-system link ---

Backend* EmbeddedStation::backend()
{
    if (!m_backend)
        qCCritical(lcStation) << "No Backend";
    return m_backend.data();
}

// False without a backend, and for each registration status other than OnlineAccepted.
bool EmbeddedStation::_isRegistrationAccepted() const
{
    return m_backend && m_backend->registrationStatus() == Backend::OnlineAccepted;
}

// The backend belongs to its factory, which deletes a replaced one; the station only lets go of
// its signals, so an old backend that lingers cannot move the station any more.
void EmbeddedStation::setBackend(Backend* backend)
{
    if (m_backend && m_backend != backend)
        _disconnectBackend(m_backend);
    m_backend = backend;
    qCDebug(lcStation) << "setBackend";
    AuthorizationHandler::instance().setBackend(backend);
    if (!backend)
        return;
    qCDebug(lcStation) << "setBackend"
                       << "Heartbeat interval: " << m_heartbeatTimer->interval();
    _connectBackend(backend);
}

void EmbeddedStation::_connectBackend(Backend* backend)
{
    // The same backend handed over twice must not act twice on each signal.
    connect(backend, &Backend::restartHeartbeatTimer, this, &EmbeddedStation::restartHeartbeatTimer,
            Qt::UniqueConnection);
    connect(backend, &Backend::startNewHeartbeat, this, &EmbeddedStation::setHeartbeatInterval,
            Qt::UniqueConnection);
    connect(backend, &Backend::backendRegistrationNotification, this,
            &EmbeddedStation::_handleBackendStatusChange,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));

    // The outlets learn the registration as it is now and every change after the backend's own
    // handling of it.
    const bool online = _isRegistrationAccepted();
    for (Outlet* each : std::as_const(m_outlets)) {
        auto* outlet = dynamic_cast<EmbeddedOutlet*>(each);
        if (!outlet)
            continue;
        // The signal reports only changes, so the present registration is handed over directly; an
        // outlet would otherwise not learn of a backend that was accepted before it was connected
        // here.
        outlet->handleBackendStatusChanged(online);
        connect(backend, &Backend::backendRegistrationNotification, outlet,
                &EmbeddedOutlet::handleBackendStatusChanged,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    }

    connect(backend, &Backend::backendConnectionLost, this, &EmbeddedStation::CSConnectionLost,
            Qt::UniqueConnection);
    connect(backend, &Backend::timeChanged, this, &EmbeddedStation::handleTimeChanged,
            Qt::UniqueConnection);
}

// The first call drops each connection whose receiver is the station. The outlets are receivers of
// their own, so their connection has to be taken off one by one.
void EmbeddedStation::_disconnectBackend(Backend* backend)
{
    backend->disconnect(this);
    for (Outlet* each : std::as_const(m_outlets)) {
        if (auto* outlet = dynamic_cast<EmbeddedOutlet*>(each))
            disconnect(backend, &Backend::backendRegistrationNotification, outlet,
                       &EmbeddedOutlet::handleBackendStatusChanged);
    }
}

bool EmbeddedStation::isRunning() const
{
    return m_stateRunning->active();
}

// Entered at start and after each lost connection. It starts the polling of the link and, if
// OnlineTimeout is above 0, the timer that ends in a reboot when no registration comes; 0 or less
// switches that reboot off.
void EmbeddedStation::enterStateUnregistered()
{
    qCDebug(lcStation) << "enterStateUnregistered";
    // Only a station without any central system configured counts as offline; one whose
    // backend is still being built waits for its registration.
    if (configuredProtocols().isEmpty()) {
        qCWarning(lcStation) << "Offline station";
        Q_EMIT CSRegistered();
    }
    _handleBackendConnection();

    const int minutes = stationSetting(Setting::OnlineTimeout).toInt();
    // The setting counts minutes and StationTimings supplies the length of a minute in
    // milliseconds; with 60000 ms, a setting of 5 gives 300000 ms.
    if (minutes > 0)
        m_onlineTimer->start(TimerInterval::fromUnits(
            minutes, StationTimings::current().onlineTimeoutMinute.count()));
}

// Stopping m_onlineTimer here is what keeps a registered station from being rebooted by the
// registration time-out.
void EmbeddedStation::exitStateUnregistered()
{
    qCDebug(lcStation) << "exitStateUnregistered";
    m_backendConnectionTimer->stop();
    m_onlineTimer->stop();
}

// The heartbeat interval may have been changed while the station was unregistered; the timer
// starts with whatever is set now.
void EmbeddedStation::enterStateRunning()
{
    qCDebug(lcStation) << "enterStateRunning"
                       << "Start clock. Interval: " << m_heartbeatTimer->interval();
    m_hasBeenRegistered = true;
    m_heartbeatTimer->start();
    m_dailyHeartbeatTimer->start();
}

void EmbeddedStation::exitStateRunning()
{
    qCDebug(lcStation) << "exitStateRunning";
    m_heartbeatTimer->stop();
    m_dailyHeartbeatTimer->stop();
}

// Called on entering the unregistered state and then by its own timer. An accepted registration
// only stops the polling here; the move to running comes from _handleBackendStatusChange. A
// station without any protocol has no backend to wait for and emits CSRegistered itself.
void EmbeddedStation::_handleBackendConnection()
{
    const bool noProtocol = configuredProtocols().isEmpty();
    if (!m_backendConnectionTimer->isActive())
        m_backendConnectionTimer->start();

    if (noProtocol) {
        qCDebug(lcStation) << "Permanently Offline Station";
        Q_EMIT CSRegistered();
    } else if (_isRegistrationAccepted()) {
        m_backendConnectionTimer->stop();
    } else {
        qCDebug(lcStation) << "_handleBackendConnection"
                           << "Backend still not connected.";
    }
}

// Receives each registration result through a queued connection. A success moves the state machine
// and, after a short delay, reports the status of station and outlets. A failure is only logged
// and leaves the state as it is.
void EmbeddedStation::_handleBackendStatusChange(bool success)
{
    // The first result of either kind is shown, and the first success after failures; nothing
    // after a success.
    if (!m_registrationAccepted && (success || !m_registrationIndicated)) {
        // For the results failure, failure, success, failure, the first and the third are
        // indicated. The second is held back by m_registrationIndicated and the fourth by
        // m_registrationAccepted.
        m_registrationIndicated = true;
        m_registrationAccepted = success;
        m_connection.Indicate(0, IndicationType(RegistrationIndication));
    }

    // With debugAlwaysFail on, a success is still indicated above, but the station does not go to
    // running and sends no boot status.
    if (success && !m_debugAlwaysFail) {
        qCInfo(lcStation) << "_handleBackendStatusChange"
                          << "Registration Success";
        Q_EMIT CSRegistered();
        ClockTimer::singleShot(ms(StationTimings::current().bootStatusDelay), this,
                               &EmbeddedStation::_sendBootStatus);
        return;
    }
    qCCritical(lcStation) << "_handleBackendStatusChange"
                          << "Registration Failure. No contact with backend";
}

void EmbeddedStation::debugAlwaysFail(bool value)
{
    qCDebug(lcStation) << "debugAlwaysFail" << value;
    m_debugAlwaysFail = value;
}

// Emits the same signal as a lost link, so the state machine leaves the running state while the
// backend itself is not touched.
void EmbeddedStation::forceConnectionLost()
{
    Q_EMIT CSConnectionLost();
}

// Builds the full status of connector 0: availability from the stored entry, error fields from the
// alarms now raised. It goes through sendStatusNotificationForce, unlike the plain availability
// change in _sendStationAvailability.
void EmbeddedStation::_sendStationStatusNotification(const QString& info)
{
    if (!m_backend)
        return;
    const bool operative = AvailabilitySetting::entries().contains(
        AvailabilitySetting::entry(0, true), Qt::CaseInsensitive);
    const StationError error = StationError::fromAlarms(m_alarmStatus.alarms());

    Ocpp::StatusNotification notification;
    notification.connectorId = 0;
    notification.status =
        operative ? Ocpp::ChargePointStatus::Available : Ocpp::ChargePointStatus::Unavailable;
    notification.errorCode = error.errorCode;
    notification.vendorId = error.vendorId;
    notification.vendorErrorCode = error.vendorErrorCode;
    notification.info = info;
    notification.timestamp = SystemClock::current().currentUtc();
    m_backend->sendStatusNotificationForce(notification);
}

// Station first, then each outlet. It runs some time after the registration, so the backend is
// checked again.
void EmbeddedStation::_sendBootStatus()
{
    if (!m_backend)
        return;
    _sendStationStatusNotification();
    for (Outlet* each : std::as_const(m_outlets))
        m_backend->sendStatusNotificationForce(each->statusNotification());
}

// An event that comes while there is no backend is dropped here.
void EmbeddedStation::logMessage(QDateTime timestamp, QString ocpp, QString message)
{
    if (m_backend)
        m_backend->sendSecurityEvent(timestamp, ocpp, message);
}

// Checks the request now and sends later: true means the request was taken, not that the message
// went out. Without a backend, for an unknown message or for a connector that does not exist the
// answer is false. The senders that use m_backend directly test it again, because the link can be
// gone by the time they run.
bool EmbeddedStation::triggerMessage(RequestedMessage message, int connectorId)
{
    if (!m_backend)
        return false;

    const int outletCount = int(m_outlets.size());
    std::function<void()> sender;
    switch (message) {
    case RequestedMessage::BootNotification:
        // A station that is already accepted refuses to send another boot notification.
        if (_isRegistrationAccepted()) {
            qCDebug(lcStation) << "triggerMessage"
                               << "Rejecting BootNotification";
            return false;
        }
        sender = [this] {
            if (m_backend)
                m_backend->sendBootNotification();
        };
        break;
    case RequestedMessage::DiagnosticsStatusNotification:
        sender = [this] {
            if (m_backend)
                m_backend->notifyDiagnosticsStatus(StationServices::instance().diagnosticsState());
        };
        break;
    case RequestedMessage::FirmwareStatusNotification:
        sender = [this] {
            if (m_backend)
                m_backend->notifyFirmwareStatus(StationServices::instance().firmwareState());
        };
        break;
    case RequestedMessage::Heartbeat:
        sender = [this] {
            if (m_backend)
                m_backend->sendHeartbeat();
        };
        break;
    case RequestedMessage::MeterValues:
        // -1 asks for all outlets. With two outlets, 1 and 2 pick one of them, while 0 and 3 are
        // refused; connector 0 has no meter values here.
        if (connectorId != -1 && (connectorId < 1 || connectorId > outletCount))
            return false;
        sender = [this, connectorId] {
            if (!m_backend)
                return;
            for (Outlet* each : outlets()) {
                if (connectorId == -1 || each->port() == connectorId)
                    m_backend->sendMeterValues(each->sampleMeterValues(ReadingContext::Trigger));
            }
        };
        break;
    case RequestedMessage::StatusNotification:
        // Here 0 is allowed and means the station alone, a negative id means station and outlets,
        // and a positive id means one outlet. With two outlets, 3 is refused.
        if (connectorId > outletCount)
            return false;
        if (connectorId == 0) {
            sender = [this] {
                _sendStationStatusNotification();
            };
        } else if (connectorId < 0) {
            sender = [this] {
                _sendBootStatus();
            };
        } else {
            sender = [this, connectorId] {
                if (Outlet* target = outlet(connectorId); target && m_backend)
                    m_backend->sendStatusNotificationForce(target->statusNotification());
            };
        }
        break;
    default:
        return false;
    }

    // The answer to the trigger goes out first.
    ClockTimer::singleShot(ms(StationTimings::current().triggerDelay), this, sender);
    return true;
}

// --- Heartbeat and registration time-out ---

int EmbeddedStation::heartbeatInterval() const
{
    return m_heartbeatTimer->interval() / 1000;
}

// Takes seconds. A value below 1 sets the default instead of leaving the old interval in place.
void EmbeddedStation::setHeartbeatInterval(int heartbeatInterval)
{
    if (heartbeatInterval < 1) {
        qCInfo(lcStation) << "setHeartbeatInterval"
                          << "New heartbeat interval is too low (<1). Using default:"
                          << DefaultHeartbeatSeconds;
        m_heartbeatTimer->setInterval(std::chrono::seconds(DefaultHeartbeatSeconds));
        return;
    }
    qCDebug(lcStation) << "setHeartbeatInterval"
                       << "New heartbeat interval: " << heartbeatInterval;
    m_heartbeatTimer->setInterval(TimerInterval::fromUnits(heartbeatInterval, 1000));
}

// Each call pushes the next heartbeat back by a full interval, so frequent calls could hold it off
// without end. Once the daily timer has set m_dailyHeartbeatDue, calls are ignored until a
// heartbeat has been sent. A stopped timer is not started, since that is up to the running state.
void EmbeddedStation::restartHeartbeatTimer()
{
    if (m_dailyHeartbeatDue)
        return;
    if (m_heartbeatTimer->isActive())
        m_heartbeatTimer->start();
}

void EmbeddedStation::_heartbeat()
{
    qCDebug(lcStation) << "_heartbeat" << m_heartbeatTimer->interval();
    if (m_backend) {
        m_backend->sendHeartbeat();
        // Cleared only when there was a backend to send through; otherwise the daily heartbeat
        // stays due and restarts remain blocked. The hardware clock is synchronised in either
        // case.
        m_dailyHeartbeatDue = false;
    }
    syncHwClock();
}

void EmbeddedStation::_dailyHeartbeat()
{
    m_dailyHeartbeatDue = true;
}

// The station has been unregistered for the configured time. The interval is switched to the retry
// interval before the charging check, so the return below leads to a later attempt instead of
// another full wait. Without a charging outlet the station reboots.
void EmbeddedStation::_handleOnlineTimeout()
{
    qCWarning(lcStation) << "_handleOnlineTimeout";
    m_onlineTimer->setInterval(ms(StationTimings::current().onlineTimeoutRetry));
    if (hasChargingOutlet()) {
        qCWarning(lcStation) << "_handleOnlineTimeout"
                             << "Charge is in progress. Delaying reboot by 10 seconds";
        return;
    }
    qCWarning(lcStation) << "_handleOnlineTimeout"
                         << "System reboot triggered due to timeout of registration.";
    reboot();
}

// --- Reboot and reset ---

void EmbeddedStation::_temporaryDisable(StopReason stopReason, int reason)
{
    qCInfo(lcStation) << "_temporaryDisable";
    for (Outlet* each : std::as_const(m_outlets))
        each->temporaryDisable(stopReason, reason, true);
    _sendStationAvailability(Ocpp::ChargePointStatus::Unavailable);
}

// Disables the outlets, stopping their sessions, and leaves the reset itself to a timer, which
// gives the stop some time. The answer is true on each call.
bool EmbeddedStation::reboot()
{
    ++m_rebootRequests;
    // The counter is raised before this test, so requests 1 to 3 only wait for their timers and
    // the fourth also resets at once. The code below still runs then, in case the system does not
    // go down immediately.
    if (m_rebootRequests >= ImmediateRebootRequest) {
        qCWarning(lcStation) << "Three reboot requests received. Immediate reboot";
        resetSystem(QStringLiteral(
            "vantrel (EmbeddedStation): Three reboot requests received. Immediate reboot"));
    }

    // Each request keeps asking until the system goes down.
    auto* timer = makeTimer(this, StationTimings::current().rebootRequest);
    connect(timer, &ClockTimer::timeout, this, &EmbeddedStation::_rebootRequestTimedOut);
    timer->start();

    qCWarning(lcStation) << "Reboot will commence: "
                         << SystemClock::current().currentUtc().addMSecs(RebootNoticeMs);
    _temporaryDisable(StopReason::HardReset, TemporaryDisableReason::HardReset);
    return true;
}

void EmbeddedStation::_rebootRequestTimedOut()
{
    qCInfo(lcStation) << "Reboot request timeout reached. Reboot now";
    resetSystem(
        QStringLiteral("vantrel (EmbeddedStation): Reboot request timeout reached. Reboot now"));
}

// Same pattern as reboot(), with the soft reset reasons and a single-shot timer. Requests are not
// counted here.
bool EmbeddedStation::softReset()
{
    _temporaryDisable(StopReason::SoftReset, TemporaryDisableReason::SoftReset);
    ClockTimer::singleShot(ms(StationTimings::current().resetRequest), this,
                           &EmbeddedStation::_resetRequestTimedOut);
    return true;
}

void EmbeddedStation::_resetRequestTimedOut()
{
    softResetSystem(QStringLiteral("vantrel (EmbeddedStation): Reset request timed out"));
    // A soft reset restarts the daemon; one still running by now would run on unnoticed.
    ClockTimer::singleShot(ms(StationTimings::current().restartGuard), this, [] {
        // QMessageLogger's fatal ends the process after logging. The category name is passed by
        // hand so that the line appears under the station's category.
        QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC,
                       lcStation().categoryName())
            .fatal("Restart timed out.");
    });
}

// Only outlets in the Available state are blocked for new sessions, and without stopping anything;
// outlets in other states go on until the vehicle leaves. The alarm is raised on each outlet,
// blocked or not.
void EmbeddedStation::prepareForReboot()
{
    for (Outlet* each : std::as_const(m_outlets)) {
        if (each->chargeState() == ChargeState::Available)
            each->temporaryDisable(StopReason::Other, TemporaryDisableReason::RebootPending, false);
        each->raiseAlarm(Alarms::AlarmType::FwUpdateRebootAwaitingEvDisconnect);
    }
}

void EmbeddedStation::_notifyWatchdog()
{
    SystemdNotify::watchdog();
}

// --- Invalid time ---

void EmbeddedStation::_disableForInvalidTime()
{
    qCWarning(lcStation) << "operator()"
                         << "Invalid time, disable outlets";
    for (Outlet* each : std::as_const(m_outlets))
        each->temporaryDisable(StopReason::InvalidTime, TemporaryDisableReason::InvalidTime, true);
    m_invalidTimeMonitor = makeTimer(this, StationTimings::current().invalidTimeMonitor);
    connect(m_invalidTimeMonitor, &ClockTimer::timeout, this,
            &EmbeddedStation::_invalidTimeMonitorTimeout);
    m_invalidTimeMonitor->start();
}

void EmbeddedStation::_invalidTimeMonitorTimeout()
{
    // The pointer is null when the outlets were not disabled for the time or were already enabled
    // again; handleTimeChanged calls this in those cases too.
    if (!m_invalidTimeMonitor || !TimeUtil::isSystemTimeValid())
        return;
    qCInfo(lcStation) << "_invalidTimeMonitorTimeout"
                      << "Valid time, enable outlets";
    m_invalidTimeMonitor->stop();
    // It may be the sender of the signal being handled.
    m_invalidTimeMonitor->deleteLater();
    m_invalidTimeMonitor = nullptr;
    // Lifts the same reason that _disableForInvalidTime set, so the two calls must keep using one
    // TemporaryDisableReason.
    for (Outlet* each : std::as_const(m_outlets))
        each->temporaryEnable(TemporaryDisableReason::InvalidTime);
}

void EmbeddedStation::handleTimeChanged()
{
    // A session started while the clock was invalid gets its start time corrected.
    for (Outlet* each : std::as_const(m_outlets))
        each->_handleUnreasonableStartTime();
    // Called directly so that the outlets need not wait for the next check of the monitor. It
    // comes after the correction of start times in sessions that already exist.
    _invalidTimeMonitorTimeout();
}

// --- Delayed start of charging ---

int EmbeddedStation::_startDelayMs()
{
    const int range = stationSetting(Setting::DelayedChargingRandomRange).toInt();
    if (range <= 0)
        return 0;
    // bounded() excludes its upper limit: a range of 600 gives 0 to 599 seconds.
    const qint64 seconds = QRandomGenerator::global()->bounded(range);
    int delay =
        TimerInterval::fromUnits(seconds, StationTimings::current().startDelaySecond.count());

    // After a reset from the web interface the user waits at the station.
    QFile reason(StationPaths::startReasonFile());
    if (reason.open(QIODevice::ReadOnly)) {
        while (!reason.atEnd()) {
            if (reason.readLine().contains(WebReset)) {
                // One millisecond in place of the random delay, so charging starts practically at
                // once.
                delay = 1;
                break;
            }
        }
        reason.close();
        // Removed whenever it could be opened, with or without the marker, so that one web reset
        // does not shorten the delay of later starts.
        DBusManager::instance().system().RemoveTemporaryFile(StartReasonFileName);
    }
    return delay;
}

// Enables charging: from here on schedule changes reach the power controller and the 0 A hold is
// replaced by the real limit. It can be called by the delayed start and by a carried-over charge,
// and only the first call has an effect.
void EmbeddedStation::_setupScheduleUpdates()
{
    // Needed for the lambda connection below: Qt::UniqueConnection does not work with lambdas, so
    // a second pass would make each rescheduleNeeded act twice.
    if (m_chargingEnabled)
        return;
    m_chargingEnabled = true;
    qCInfo(lcStation) << "_setupScheduleUpdates"
                      << "Enabling charging after reset";
    for (Outlet* each : std::as_const(m_outlets)) {
        if (auto* outlet = dynamic_cast<EmbeddedOutlet*>(each))
            connect(outlet, &EmbeddedOutlet::scheduleStart, this,
                    &EmbeddedStation::applyScheduleLimits, Qt::UniqueConnection);
    }
    connect(this, &EmbeddedStation::rescheduleNeeded, this, [this] {
        if (m_powerController)
            m_powerController->scheduleNow();
    });
    applyScheduleLimits();
}

// Sets the profile limit of each port and then the limit of the station, which is kept under port
// 0. The signal comes last so that the controller shares out current with the new limits already
// in place.
void EmbeddedStation::applyScheduleLimits()
{
    StationServices& services = StationServices::instance();
    for (Outlet* each : std::as_const(m_outlets))
        each->setProfileLimit(services.scheduleLimit(each->port()));
    if (m_powerController)
        m_powerController->setCurrentMaxProfile(services.scheduleLimit(0));
    Q_EMIT rescheduleNeeded();
}

// --- One RFID reader for two outlets ---

void EmbeddedStation::_handleOutletsStateChange(int port, EvseManagerTypes::ChargeState state)
{
    ConfigurationManager* manager = ConfigurationManager::instance();
    if (!manager || !manager->isRfidReaderShared())
        return;
    if (isAuthorizable(state))
        _disableAuthOnAllOtherEVSEWithAuthorizableState(port);
    else
        _enableAuthOnAllOtherEVSEWithAuthorizableState(port);
    qCDebug(lcStation) << "_handleOutletsStateChange"
                       << "State update from outlet" << port << toChargeStateString(state);
}

// The argument of setLedDimmed is true for an outlet that takes authorizations at full brightness
// and false for a dimmed one. Other outlets that are not in an available state keep the flag they
// have.
void EmbeddedStation::_disableAuthOnAllOtherEVSEWithAuthorizableState(int port)
{
    for (Outlet* each : std::as_const(m_outlets)) {
        if (each->port() == port) {
            each->setLedDimmed(true);
        } else if (isAvailable(each->chargeState())) {
            qCDebug(lcStation) << "_disableAuthOnAllOtherEVSEWithAuthorizableState"
                               << "Disabling Authorization on outlet" << each->port()
                               << "state is:" << toChargeStateString(each->chargeState());
            each->setLedDimmed(false);
        }
    }
}

// Leaves the reporting outlet's own flag alone and skips outlets that already take authorizations,
// so only those switched off before are changed.
void EmbeddedStation::_enableAuthOnAllOtherEVSEWithAuthorizableState(int port)
{
    for (Outlet* each : std::as_const(m_outlets)) {
        if (each->port() == port || each->ledBrightnessFlag())
            continue;
        qCDebug(lcStation) << "_enableAuthOnAllOtherEVSEWithAuthorizableState"
                           << "Activating Authorization on outlet" << each->port()
                           << "state is:" << toChargeStateString(each->chargeState());
        each->setLedDimmed(true);
    }
}

void EmbeddedStation::storeSessionProgress()
{
    for (Outlet* each : std::as_const(m_outlets)) {
        if (auto* outlet = dynamic_cast<EmbeddedOutlet*>(each))
            outlet->storeSessionProgress();
    }
}

// The station holds a connection of its own besides those of the outlets, so it is released here
// as well.
void EmbeddedStation::releaseOutlets()
{
    m_connection.release();
    for (Outlet* each : std::as_const(m_outlets)) {
        if (auto* outlet = dynamic_cast<EmbeddedOutlet*>(each))
            outlet->release();
    }
}

void EmbeddedStation::_updateOutletsTimeout()
{
    for (Outlet* each : std::as_const(m_outlets))
        each->updateOutletsSession();
}

// --- Board temperatures and station alarms ---

void EmbeddedStation::_setupQLBTemperatureOffsets(int revision)
{
    m_temperatureDerating->setupOffsets(revision);
}

// Connected in addOutlet on the first hardware model only. The location is passed on as an int,
// the same form recentTemperature takes.
void EmbeddedStation::_tempUpdate(float temp, HwMon::Location location)
{
    m_temperatureDerating->update(temp, int(location));
}

std::optional<float> EmbeddedStation::recentTemperature(int location) const
{
    return m_temperatureDerating->recentTemperature(location);
}

void EmbeddedStation::raiseAlarm(Alarms::AlarmType type)
{
    raiseAlarm(type, QString());
}

// A status goes out only when AlarmStatus answers true to the raise. The info text is sent once
// with that status and not kept here, so later notifications do not carry it.
void EmbeddedStation::raiseAlarm(Alarms::AlarmType type, const QString& info)
{
    if (m_alarmStatus.raise(type))
        _sendStationStatusNotification(info);
}

void EmbeddedStation::clearAlarm(Alarms::AlarmType type)
{
    if (m_alarmStatus.clear(type))
        _sendStationStatusNotification();
}

// --- Forwarding ---

void EmbeddedStation::setUnlockConnectorOnEVSideDisconnect(bool value)
{
    m_connection.UnlockConnectorOnEVSideDisconnect(value);
}

// Sets each port up to MaxOutlets, whether or not an outlet was built for it, and the RFID reader
// with the same value.
void EmbeddedStation::setLightIntensity(int intensity)
{
    StationServices& services = StationServices::instance();
    for (int port = 1; port <= MaxOutlets; ++port)
        services.setOutletBrightness(port, intensity);
    AuthorizationHandler::instance().setRfidBrightness(intensity);
}

void EmbeddedStation::setConnectionTimeOut(unsigned seconds)
{
    qCDebug(lcStation) << "setConnectionTimeOut" << seconds;
    // Keeps a large value from turning negative in the conversion: 3000000000 becomes 2147483647
    // with a 32-bit int.
    const int clamped = int(std::min<unsigned>(seconds, unsigned(std::numeric_limits<int>::max())));
    for (Outlet* each : std::as_const(m_outlets)) {
        if (ChargeControl* control = each->chargeControl())
            control->setConnectionTimeout(clamped);
    }
}

void EmbeddedStation::indicate(IndicationType indication)
{
    m_connection.Indicate(0, indication);
}

void EmbeddedStation::indicate(uchar port, IndicationType indication)
{
    m_connection.Indicate(port, indication);
}

// The flag turns true with the first block that is accepted. From then on a refused block is
// logged as critical; before that, the result only sets the flag.
void EmbeddedStation::registerModbusTcpServerRegisters(ModbusTCPRegister* block)
{
    StationServices& services = StationServices::instance();
    if (!m_modbusTcpServerStarted) {
        m_modbusTcpServerStarted = services.addModbusTcpRegisters(block);
        return;
    }
    if (!services.addModbusTcpRegisters(block))
        qCCritical(lcStation) << "registerModbusTcpServerRegisters"
                              << "Failed to add registers!";
}

// The handler exists only if web payments were enabled when the station was built; otherwise there
// is nothing to reload.
void EmbeddedStation::reloadQrCodeParameters()
{
    if (!m_qrHandler)
        return;
    qCInfo(lcStation) << "reloadQrCodeParameters"
                      << "reloading Qr codes";
    m_qrHandler->reload();
}
