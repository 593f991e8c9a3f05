/*
 * Runs one outlet's charging state from a fixed table of transitions. Signals from the outlet, the
 * SECC and SLAC links and two timers arrive at small handlers, which update the authorization
 * where needed and hand an event to processEvent. That picks the first row matching state, event,
 * authorization and guard, and _transition then exits the old state and enters the new one.
 * Handlers that change the authorization do so before processing the event, because both the table
 * and the states read it.
 */
#include "outletstatemachine.h"

#include "busnames.h"
#include "configurationmanager.h"
#include "localpowercontroller.h"
#include "logpatterns.h"
#include "outletconnection.h"
#include "seccconnection.h"
#include "sessionmanager.h"
#include "slacconnection.h"
#include "smartchargingtimings.h"
#include "stationsetting.h"
#include "timerinterval.h"

#include <QTimer>

#include <array>

namespace {
using S = OutletState;
using E = OutletEvent;

// Compared with m_authorized in processEvent; Any skips that comparison, so the row fits both
// cases.
enum class Authorization { Unauthorized = 0, Authorized = 1, Any = 2 };
using A = Authorization;

// Extra conditions on a row, worked out by guardHolds from the machine's values at the moment the
// event is handled.
enum class Guard { None, RunsIso, HlcStarted, SlacRetriesLeft, SlacRetriesExhausted };
using G = Guard;

// One row of the table. The guard comes last and defaults to None, so a row of four values depends
// on state, event and authorization alone.
struct Transition {
    S from;
    E event;
    A authorization;
    S to;
    G guard = G::None;
};

// Bounds the returns from SlacTimeOut to WaitingForSlac: with a retry count of 0, 1 or 2 a state
// timeout goes back to waiting, with 3 or more it goes to TransitionToBc. Once HLC has started,
// the HlcStarted row comes first and the count plays no part.
constexpr int MaxSlacWaits = 3;

// Scanned in order for each event; rows of the same state and event are tie-broken by it.
constexpr std::array<Transition, 39> TransitionTable{{
    {S::NoVehicle, E::EvConnected, A::Authorized, S::RunningBcScheduler},
    {S::NoVehicle, E::EvConnected, A::Unauthorized, S::WaitingForSlac, G::RunsIso},
    {S::NoVehicle, E::EvConnected, A::Unauthorized, S::NoHlc},
    {S::NoHlc, E::EvDisconnected, A::Any, S::NoVehicle},
    {S::NoHlc, E::AuthorizeEv, A::Any, S::RunningBcScheduler},
    {S::RunningBcScheduler, E::EvDisconnected, A::Any, S::NoVehicle},
    {S::RunningBcScheduler, E::DeAuthorizeEv, A::Any, S::SchedulerDone},
    {S::RunningBcScheduler, E::IsoCommunicationReceived, A::Authorized, S::RunningHlcScheduler},
    {S::RunningHlcScheduler, E::CommunicationTerminated, A::Any, S::SlacFailed},
    {S::RunningHlcScheduler, E::SessionTerminated, A::Authorized, S::WaitingForReSlac},
    {S::RunningHlcScheduler, E::DeAuthorizeEv, A::Unauthorized, S::SchedulerDone},
    {S::RunningHlcScheduler, E::EvDisconnected, A::Any, S::NoVehicle},
    {S::RunningHlcScheduler, E::SlacNoLinkReceived, A::Any, S::SlacFailed},
    {S::SchedulerDone, E::EvDisconnected, A::Any, S::NoVehicle},
    {S::SchedulerDone, E::AuthorizeEv, A::Any, S::RunningBcScheduler},
    {S::SlacCommunication, E::AuthorizeEvReceived, A::Authorized, S::RunningHlcScheduler},
    {S::SlacCommunication, E::AuthorizeEv, A::Any, S::RunningHlcScheduler},
    {S::SlacCommunication, E::SlacNoLinkReceived, A::Any, S::SlacFailed},
    {S::SlacCommunication, E::CommunicationTerminated, A::Any, S::SlacFailed},
    {S::SlacCommunication, E::EvDisconnected, A::Any, S::NoVehicle},
    {S::SlacFailed, E::StateTimeout, A::Authorized, S::RunningBcScheduler},
    {S::SlacFailed, E::StateTimeout, A::Any, S::NoHlc},
    {S::SlacFailed, E::EvDisconnected, A::Any, S::NoVehicle},
    {S::SlacTimeOut, E::AuthorizeEv, A::Any, S::TransitionToBc},
    {S::SlacTimeOut, E::StateTimeout, A::Any, S::WaitingForReSlac, G::HlcStarted},
    {S::SlacTimeOut, E::StateTimeout, A::Any, S::WaitingForSlac, G::SlacRetriesLeft},
    {S::SlacTimeOut, E::StateTimeout, A::Any, S::TransitionToBc, G::SlacRetriesExhausted},
    {S::SlacTimeOut, E::EvDisconnected, A::Any, S::NoVehicle},
    {S::TransitionToBc, E::StateTimeout, A::Authorized, S::RunningBcScheduler},
    {S::TransitionToBc, E::StateTimeout, A::Any, S::NoHlc},
    {S::TransitionToBc, E::SlacParamRequestReceived, A::Any, S::SlacCommunication},
    {S::TransitionToBc, E::EvDisconnected, A::Any, S::NoVehicle},
    {S::WaitingForReSlac, E::AuthorizeEvReceived, A::Authorized, S::RunningHlcScheduler},
    {S::WaitingForReSlac, E::StateTimeout, A::Any, S::SlacTimeOut},
    {S::WaitingForReSlac, E::EvDisconnected, A::Any, S::NoVehicle},
    {S::WaitingForSlac, E::SlacParamRequestReceived, A::Any, S::SlacCommunication},
    {S::WaitingForSlac, E::StateTimeout, A::Unauthorized, S::SlacTimeOut},
    {S::WaitingForSlac, E::EvDisconnected, A::Any, S::NoVehicle},
    {S::WaitingForSlac, E::AuthorizeEv, A::Any, S::TransitionToBc},
}};

bool guardHolds(Guard guard, const OutletStateMachine& machine)
{
    switch (guard) {
    case G::None:
        return true;
    case G::RunsIso:
        return machine.runsIso();
    case G::HlcStarted:
        return machine.hlcStarted();
    case G::SlacRetriesLeft:
        return machine.slacRetries() < MaxSlacWaits;
    case G::SlacRetriesExhausted:
        // The exact complement of SlacRetriesLeft: 2 fails here and 3 holds. One of the two thus
        // holds for any count, and a timeout in SlacTimeOut cannot be left without a row.
        return machine.slacRetries() > MaxSlacWaits - 1;
    }
    // Reached only by a value outside the enumerators; its row then does not match.
    return false;
}

int ms(std::chrono::milliseconds duration)
{
    return TimerInterval::clamped(duration.count());
}
} // namespace

// Timers that are not passed in are created here. The name buffer is filled while m_category is
// being initialised, so m_categoryName has to stay declared before it.
OutletStateMachine::OutletStateMachine(unsigned outletId, OutletConnection* outletConnection,
                                       SessionManager* sessions,
                                       std::shared_ptr<SeccConnection> secc,
                                       std::shared_ptr<SlacConnection> slac,
                                       std::shared_ptr<QTimer> stateTimer,
                                       std::shared_ptr<QTimer> authTimer, QObject* parent)
    : QObject(parent)
    , m_outletId(outletId)
    , m_outletConnection(outletConnection)
    , m_sessions(sessions)
    , m_seccConnection(std::move(secc))
    , m_slacConnection(std::move(slac))
    , m_stateTimer(stateTimer ? std::move(stateTimer) : std::make_shared<QTimer>())
    , m_authTimer(authTimer ? std::move(authTimer) : std::make_shared<QTimer>())
    , m_categoryName{}
    , m_category(copyString(m_categoryName, sizeof(m_categoryName),
                            "outletStateMachine." + std::to_string(outletId)))
{
    // The first state is entered before the signals are connected and before setPowerControl can
    // be called, so during that entry outlet() and powerController() return null and the machine's
    // own signals reach no handler.
    _start();
    _configureTimers();
    // authorize(), vehicleConnected() and their counterparts merely emit signals; these
    // connections carry them to the handlers.
    connect(this, &OutletStateMachine::authorizeEv, this, &OutletStateMachine::handleAuthorizeEv);
    connect(this, &OutletStateMachine::deAuthorizeEv, this,
            &OutletStateMachine::handleDeAuthorizeEv);
    connect(m_authTimer.get(), &QTimer::timeout, this, &OutletStateMachine::handleAuthTimeout);
    connect(m_stateTimer.get(), &QTimer::timeout, this, &OutletStateMachine::handleStateTimeout);
    connect(this, &OutletStateMachine::evConnected, this, &OutletStateMachine::handleEvConnected);
    connect(this, &OutletStateMachine::evDisconnected, this,
            &OutletStateMachine::handleEvDisconnected);
    // Asked once for the links: a port that does not run ISO 15118 now gets no SECC or SLAC events
    // here, even if it has a modem. The RunsIso guard, in contrast, asks again at each event.
    if (!runsIso())
        return;
    if (m_seccConnection) {
        connect(m_seccConnection.get(), &SeccConnection::sessionTerminated, this,
                &OutletStateMachine::handleSessionTerminated);
        connect(m_seccConnection.get(), &SeccConnection::CommunicationTerminated, this,
                &OutletStateMachine::handleCommunicationTerminated);
        connect(m_seccConnection.get(), &SeccConnection::isoEstablished, this,
                &OutletStateMachine::handleIsoCommunicationReceived);
    }
    if (m_slacConnection) {
        connect(m_slacConnection.get(), &SlacConnection::authorizeEvReceived, this,
                &OutletStateMachine::handleAuthorizeEvReceived);
        connect(m_slacConnection.get(), &SlacConnection::slacParamRequestReceived, this,
                &OutletStateMachine::handleSlacParamRequestReceived);
        connect(m_slacConnection.get(), &SlacConnection::noLink, this,
                &OutletStateMachine::handleSlacNoLinkReceived);
    }
}

std::unique_ptr<OutletStateMachine> OutletStateMachine::create(const ChargeControl::Setup& setup,
                                                               SessionManager* sessions)
{
    std::shared_ptr<SlacConnection> slac;
    if (setup.hasPlc)
        slac = std::make_shared<SlacConnection>(setup.port);
    std::shared_ptr<SeccConnection> secc;
    if (setup.runsIso)
        secc = std::make_shared<SeccConnection>(SeccNames::service(setup.port),
                                                SeccNames::ObjectPath, setup.port);
    // slac is copied rather than moved, as it is still needed below to connect macUpdated.
    auto machine = std::make_unique<OutletStateMachine>(uint(setup.port), setup.connection,
                                                        sessions, std::move(secc), slac);
    // Independent of the constructor's links, so MAC updates are passed on even where the port
    // does not run ISO 15118. With the machine as context, the connection ends when the machine
    // goes.
    if (slac && setup.evMacUpdated)
        connect(slac.get(), &SlacConnection::macUpdated, machine.get(), setup.evMacUpdated);
    // The schedulers need the controllers of this area; another one drives no outlet.
    machine->setPowerControl({setup.outlet, [power = setup.powerControl]() {
                                  // Resolved on each call, so no controller pointer is kept that
                                  // could go stale. A missing controller and one of another kind
                                  // both give null.
                                  return power ? dynamic_cast<LocalPowerController*>(power())
                                               : nullptr;
                              }});
    return machine;
}

// The state goes without its exit action: the outlet is going too.
OutletStateMachine::~OutletStateMachine()
{
    // Reset in the body while all members still live. Left to member destruction, the state would
    // go after m_powerControl, which is declared later and so destroyed earlier.
    m_currentState.reset();
}

// Sets the first state directly instead of through _transition, as there is no earlier state to
// exit or log.
void OutletStateMachine::_start()
{
    m_currentState = createState(OutletState::NoVehicle);
    m_authorized = false;
    m_currentState->onEntry(*this);
    processEvent(std::nullopt);
}

// Both timers are single-shot, so each start yields at most one timeout. The state timer gets only
// a default interval here; states can reach it through stateTimer().
void OutletStateMachine::_configureTimers()
{
    const SmartChargingTimings& timings = SmartChargingTimings::current();
    m_stateTimer->setSingleShot(true);
    m_stateTimer->setInterval(ms(timings.stateDefault));
    m_authTimer->setSingleShot(true);
    // In 64 bits and clamped to what a timer holds.
    m_authTimer->setInterval(
        TimerInterval::fromUnits(stationSetting(Setting::ConnectionTimeOut).toInt(),
                                 timings.connectionTimeoutSecond.count()));
    qCDebug(m_category) << "_configureTimers"
                        << "Configured state and authorization timers.";
}

// Without a configuration manager the answer is no: an unauthorized vehicle then goes from
// NoVehicle to NoHlc instead of WaitingForSlac.
bool OutletStateMachine::runsIso() const
{
    ConfigurationManager* manager = ConfigurationManager::instance();
    return manager && manager->runsIso(m_outletId);
}

// Null until setPowerControl has supplied the function, and whenever that function finds none;
// callers have to check. The same holds for powerController().
Outlet* OutletStateMachine::outlet() const
{
    return m_powerControl.outlet ? m_powerControl.outlet() : nullptr;
}

LocalPowerController* OutletStateMachine::powerController() const
{
    return m_powerControl.controller ? m_powerControl.controller() : nullptr;
}

// During a transition this still names the old state in its onExit and already the new one in its
// onEntry. Without a state object it answers NoVehicle.
OutletState OutletStateMachine::currentState() const
{
    return m_currentState ? m_currentState->id() : OutletState::NoVehicle;
}

void OutletStateMachine::setConnectionTimeout(int seconds)
{
    // Zero and negative values are refused and the earlier interval stays in force.
    if (seconds < 1) {
        qCCritical(m_category) << "setConnectionTimeout"
                               << "Invalid timeout value provided.";
        return;
    }
    // If the authorization wait is already running, QTimer starts it afresh with the new interval.
    m_authTimer->setInterval(TimerInterval::fromUnits(
        seconds, SmartChargingTimings::current().connectionTimeoutSecond.count()));
    qCDebug(m_category).nospace() << "setConnectionTimeout Set connection timeout to " << seconds
                                  << " seconds.";
}

void OutletStateMachine::setSlacListen(bool on)
{
    if (m_slacConnection) {
        m_slacConnection->setSlacListen(on);
        return;
    }
    qCWarning(m_category) << "setSlacListen"
                          << "Tried to set SlacListen to" << (on ? "enable" : "disable")
                          << ", but no slac connection available!";
}

void OutletStateMachine::requestCpStateMode(CommonTypes::CpStateMode mode)
{
    // m_sessions is a QPointer, so a session manager that has been destroyed reads as null and the
    // request is dropped. The outlet id travels as a uchar and must therefore stay below 256.
    if (m_sessions)
        Q_EMIT m_sessions->SetCpStateMode(uchar(m_outletId), mode);
}

// Takes at most one transition per event. An empty event matches no row and, unlike one without a
// row, passes without a warning.
void OutletStateMachine::processEvent(std::optional<OutletEvent> event)
{
    const OutletState current = currentState();
    // Order decides between rows that both fit. For an unauthorized vehicle connecting in
    // NoVehicle, the row guarded by RunsIso stands before the unguarded one to NoHlc; swapped,
    // WaitingForSlac could not be reached from there.
    for (const Transition& row : TransitionTable) {
        if (row.from != current || !event || row.event != *event)
            continue;
        // With m_authorized false, an Authorized row gives true != false and is skipped, while an
        // Unauthorized row gives false != false and stays in the running.
        if (row.authorization != A::Any && (row.authorization == A::Authorized) != m_authorized)
            continue;
        if (!guardHolds(row.guard, *this))
            continue;
        // The new state is built before the old one is exited, so if none can be created the
        // machine simply stays where it is.
        std::unique_ptr<State> next = createState(row.to);
        if (!next) {
            qCCritical(m_category).nospace()
                << "processEvent Failed to create state for OutletState::" << int(row.to);
            return;
        }
        _transition(std::move(next));
        // The scan must end here: current and the row describe the state just left.
        return;
    }
    // An event without a row is dropped, not queued for a later state.
    if (event)
        qCWarning(m_category).nospace() << "processEvent No transition found for event "
                                        << int(*event) << " in state " << int(current);
}

void OutletStateMachine::adoptRunningSession()
{
    // In any other state the machine already follows a vehicle, and adopting would overwrite its
    // authorization.
    if (currentState() != OutletState::NoVehicle)
        return;
    qCInfo(m_category) << "adoptRunningSession"
                       << "Session running since before the start, basic charging resumes";
    // Set directly rather than through handleAuthorizeEv, so neither the authorization timer nor a
    // new AuthorizeOutlet call is triggered. It makes EvConnected take the row to
    // RunningBcScheduler; unauthorized it would lead to WaitingForSlac or NoHlc.
    m_authorized = true;
    // Raised only around the synchronous processEvent call, so a state entered by it can tell
    // adoption from a fresh start through isAdopting().
    m_adopting = true;
    processEvent(OutletEvent::EvConnected);
    m_adopting = false;
}

void OutletStateMachine::_transition(std::unique_ptr<State> newState)
{
    if (!newState) {
        qCCritical(m_category) << "_transition"
                               << "Cannot transition to a null state.";
        return;
    }
    // Copied now, because the old state object is destroyed before the log line is written.
    const QString oldName = m_currentState ? m_currentState->name() : QString();
    if (m_currentState)
        m_currentState->onExit(*this);
    // Destroys the old state after its exit action and before the new state's entry action.
    // Whatever the old state owns alone is released at this point.
    m_currentState = std::move(newState);
    // Taken before onEntry, so the log names this state even if the entry action changes
    // m_currentState.
    const QString newName = m_currentState->name();
    m_currentState->onEntry(*this);
    qCDebug(m_category) << "_transition"
                        << "[" << oldName << "]"
                        << " → "
                        << "[" << newName << "]";
}

// Leaves m_authorized alone; both callers clear it first. The session manager hears of the change
// before the outlet daemon, which is told to withdraw the authorization and then to stop.
void OutletStateMachine::_tellDeauthorized()
{
    if (m_sessions)
        m_sessions->notifyEvseDeauthorized(int(m_outletId));
    if (m_outletConnection) {
        m_outletConnection->DeAuthorizeOutlet(uchar(m_outletId));
        m_outletConnection->StopOutlet(uchar(m_outletId));
    }
}

void OutletStateMachine::handleAuthTimeout()
{
    qCDebug(m_category) << "handleAuthTimeout";
    m_authTimer->stop();
    m_authorized = false;
    // The rest is left to handleDeAuthorizeEv through the signal, so an expired authorization is
    // reported just like one withdrawn on request.
    Q_EMIT deAuthorizeEv();
}

// One timer serves all states, and the table gives the timeout its meaning: in SlacFailed it leads
// to RunningBcScheduler when authorized and to NoHlc otherwise, in WaitingForReSlac to
// SlacTimeOut.
void OutletStateMachine::handleStateTimeout()
{
    qCDebug(m_category) << "handleStateTimeout";
    processEvent(OutletEvent::StateTimeout);
}

void OutletStateMachine::handleAuthorizeEv()
{
    qCDebug(m_category) << "handleAuthorizeEv";
    // Only an authorization given ahead of the vehicle can expire. A repeated one restarts the
    // wait.
    if (currentState() == OutletState::NoVehicle) {
        qCDebug(m_category).nospace()
            << "handleAuthorizeEv EV not connected, starting authorization timeout: "
            << m_authTimer->interval();
        m_authTimer->start();
    } else {
        qCDebug(m_category) << "handleAuthorizeEv"
                            << "EV is connected, not starting authorization timeout";
    }
    // Set before the event is processed, so a state entered by it already finds isAuthorized()
    // true.
    m_authorized = true;
    if (m_sessions)
        m_sessions->notifyEvseAuthorized(int(m_outletId));
    if (m_outletConnection)
        m_outletConnection->AuthorizeOutlet(uchar(m_outletId));
    // Authorized again while the scheduler runs: the outlet daemon ended the session on its own
    // and the vehicle stayed, so nothing else would start it again.
    const bool running = currentState() == OutletState::RunningBcScheduler;
    // NoVehicle has no row for this event: the state stays, and the stored authorization takes
    // effect at EvConnected.
    processEvent(OutletEvent::AuthorizeEv);
    // Relies on the state read before the event. From NoHlc or SchedulerDone the same event enters
    // RunningBcScheduler, and a check made only now would mistake that fresh entry for a repeated
    // authorization.
    if (running && m_outletConnection) {
        qCInfo(m_category) << "handleAuthorizeEv"
                           << "Scheduler running, starting the outlet again";
        m_outletConnection->StartOutlet(uchar(m_outletId));
    }
}

void OutletStateMachine::handleDeAuthorizeEv()
{
    qCDebug(m_category) << "handleDeAuthorizeEv";
    // Must precede processEvent: the row from RunningHlcScheduler to SchedulerDone requires
    // Unauthorized and would not match while the flag is still set.
    m_authorized = false;
    _tellDeauthorized();
    if (m_authTimer->isActive())
        m_authTimer->stop();
    // Only the two running-scheduler states have a row for this; elsewhere, as in NoHlc, the
    // authorization is withdrawn and the state stays.
    processEvent(OutletEvent::DeAuthorizeEv);
}

void OutletStateMachine::handleEvConnected()
{
    qCDebug(m_category) << "handleEvConnected";
    // The vehicle arrived in time, so the authorization no longer expires. It is kept and sends
    // the vehicle straight to RunningBcScheduler, even on a port that runs ISO 15118.
    if (m_authorized)
        m_authTimer->stop();
    processEvent(OutletEvent::EvConnected);
}

void OutletStateMachine::handleEvDisconnected()
{
    qCDebug(m_category) << "handleEvDisconnected";
    // Authorization ends with the vehicle and does not pass to the next one. If none was held,
    // nobody is told, but the event is still processed.
    if (m_authorized) {
        m_authorized = false;
        _tellDeauthorized();
    }
    processEvent(OutletEvent::EvDisconnected);
}

// Does not grant authorization itself: the rows from SlacCommunication and WaitingForReSlac to
// RunningHlcScheduler need it given already, otherwise the event is dropped with a warning.
void OutletStateMachine::handleAuthorizeEvReceived()
{
    qCDebug(m_category) << "handleAuthorizeEvReceived";
    processEvent(OutletEvent::AuthorizeEvReceived);
}

// Moves an authorized outlet from basic charging to RunningHlcScheduler; no other state has a row
// for it.
void OutletStateMachine::handleIsoCommunicationReceived()
{
    qCDebug(m_category) << "handleIsoCommunicationReceived";
    processEvent(OutletEvent::IsoCommunicationReceived);
}

// Keeps the authorization, so from WaitingForReSlac the vehicle can return to RunningHlcScheduler
// without being authorized again.
void OutletStateMachine::handleSessionTerminated()
{
    qCDebug(m_category) << "handleSessionTerminated";
    processEvent(OutletEvent::SessionTerminated);
}

// Leads to SlacFailed from RunningHlcScheduler and SlacCommunication, authorized or not; the state
// timeout there then chooses between basic charging and NoHlc.
void OutletStateMachine::handleCommunicationTerminated()
{
    qCDebug(m_category) << "handleCommunicationTerminated";
    processEvent(OutletEvent::CommunicationTerminated);
}

// Accepted in TransitionToBc as well as in WaitingForSlac, so a late request can still turn the
// outlet to SLAC until the state timer fires.
void OutletStateMachine::handleSlacParamRequestReceived()
{
    qCDebug(m_category) << "handleSlacParamRequestReceived";
    processEvent(OutletEvent::SlacParamRequestReceived);
}

// Same outcome as a terminated communication and from the same two states, but reported by the
// SLAC link instead of the SECC.
void OutletStateMachine::handleSlacNoLinkReceived()
{
    qCDebug(m_category) << "handleSlacNoLinkReceived";
    processEvent(OutletEvent::SlacNoLinkReceived);
}
