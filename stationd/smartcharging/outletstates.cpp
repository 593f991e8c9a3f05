/*
 * Supplies the entry and exit actions for each phase of an outlet's charge control. createState()
 * turns a state number into a small object without data of its own; the timer, flags, retry count
 * and pointers are reached through the OutletStateMachine passed in. Entry requests a CP mode and,
 * in most states, sets SLAC listening; states with a time limit also start the machine's one
 * shared timer, which their exit stops. The two running states register a scheduler with the power
 * controller on entry and remove it on exit, so a state's exit has to run before the next state's
 * entry.
 */
#include "outletstates.h"

#include "bcscheduler.h"
#include "commontypes.h"
#include "hlcscheduler.h"
#include "localpowercontroller.h"
#include "outletconnection.h"
#include "outletstatemachine.h"
#include "smartchargingtimings.h"

#include <QTimer>

using Mode = CommonTypes::CpStateMode;

namespace {
// Looked up at each use instead of being kept here, so a wait takes the timing that holds when its
// state is entered.
std::chrono::milliseconds slacWait()
{
    return SmartChargingTimings::current().slacWait;
}

std::chrono::milliseconds stateE()
{
    return SmartChargingTimings::current().stateE;
}

// QTimer::start() on a running timer begins again with the new interval, so a leftover wait cannot
// cut this one short. Without a timer nothing is armed and the state gets no timeout.
void startTimer(OutletStateMachine& machine, std::chrono::milliseconds interval)
{
    if (const std::shared_ptr<QTimer>& timer = machine.stateTimer())
        timer->start(interval);
}

// Keeps a timeout armed for one state from firing in the next. Stopping an idle QTimer does
// nothing, so an exit may call this whether or not the timer runs.
void stopTimer(OutletStateMachine& machine)
{
    if (const std::shared_ptr<QTimer>& timer = machine.stateTimer())
        timer->stop();
}

// The power controller drives the outlet through the scheduler from now on.
void handOver(OutletStateMachine& machine, bool highLevel)
{
    // The outlet id is also the scheduler's key at the controller and the port at the connection;
    // release() must use the same number.
    const unsigned port = machine.outletId();
    LocalPowerController* controller = machine.powerController();
    Outlet* outlet = machine.outlet();
    // Either pointer may be null. With both missing, the message names the power controller.
    if (!controller || !outlet) {
        qCCritical(machine.category())
            << "onEntry" << (controller ? "No outlet" : "No power controller") << "for port" << port
            << "- no scheduler started";
    } else {
        std::shared_ptr<IScheduler> scheduler;
        if (highLevel)
            scheduler = std::make_shared<HlcScheduler>(outlet, machine.seccConnection());
        else
            scheduler = std::make_shared<BcScheduler>(outlet);
        // Has to come before scheduleNow() below, which would otherwise run without the new
        // scheduler.
        controller->addScheduler(std::move(scheduler), int(port));
    }
    // A session taken up while running is started on the outlet already.
    OutletConnection* connection = machine.outletConnection();
    if (connection && !machine.isAdopting())
        connection->StartOutlet(uchar(port));
    // Among these states only NoVehicleState clears this flag, so it outlasts the HLC scheduler
    // itself.
    if (highLevel)
        machine.setHlcStarted(true);
    // Evaluates at once, so the outlet need not wait for the controller's next round.
    if (controller && outlet)
        controller->scheduleNow();
}

// Counterpart of handOver(). It also runs when handOver() registered nothing for lack of an
// outlet.
void release(OutletStateMachine& machine)
{
    if (LocalPowerController* controller = machine.powerController())
        controller->removeScheduler(int(machine.outletId()));
}

// Ties a class to its number at compile time; createState() must map that same number to the
// class.
template <OutletState Id> class Named : public State {
public:
    OutletState id() const override { return Id; }
};

// The only state here that sets the SLAC retry count back; passing through NoVehicleState leaves
// the count as it is.
class NoHlcState : public Named<OutletState::NoHlc> {
public:
    void onEntry(OutletStateMachine& m) override
    {
        m.setSlacListen(false);
        m.requestCpStateMode(Mode::MODE_NORMAL);
        m.resetSlacRetries();
    }
    void onExit(OutletStateMachine& m) override { stopTimer(m); }
    QString name() const override { return QStringLiteral("NoHlc"); }
};

// Clearing the HLC flag here makes the next vehicle start without the history of the last one.
class NoVehicleState : public Named<OutletState::NoVehicle> {
public:
    void onEntry(OutletStateMachine& m) override
    {
        m.requestCpStateMode(Mode::MODE_NORMAL);
        m.setSlacListen(false);
        m.setHlcStarted(false);
    }
    void onExit(OutletStateMachine&) override {}
    QString name() const override { return QStringLiteral("NoVehicle"); }
};

// A timed wait in HLC mode.
class WaitingForSlacState : public Named<OutletState::WaitingForSlac> {
public:
    void onEntry(OutletStateMachine& m) override
    {
        m.setSlacListen(true);
        m.requestCpStateMode(Mode::MODE_HLC);
        startTimer(m, slacWait());
    }
    void onExit(OutletStateMachine& m) override
    {
        // Counts every exit, whether the wait ran out or SLAC began. Three waits since the last
        // NoHlc entry give a count of 3.
        stopTimer(m);
        m.incrementSlacRetries();
    }
    QString name() const override { return QStringLiteral("WaitingForSlac"); }
};

// Listens for the same slacWait() time as WaitingForSlacState, but in normal mode and without
// adding to the retry count.
class WaitingForReSlacState : public Named<OutletState::WaitingForReSlac> {
public:
    void onEntry(OutletStateMachine& m) override
    {
        m.setSlacListen(true);
        m.requestCpStateMode(Mode::MODE_NORMAL);
        startTimer(m, slacWait());
    }
    void onExit(OutletStateMachine& m) override { stopTimer(m); }
    QString name() const override { return QStringLiteral("WaitingForReSlac"); }
};

// Holds mode E for stateE() with listening off, so no SLAC is taken up during the pause.
class SlacTimeOutState : public Named<OutletState::SlacTimeOut> {
public:
    void onEntry(OutletStateMachine& m) override
    {
        m.setSlacListen(false);
        m.requestCpStateMode(Mode::MODE_E);
        startTimer(m, stateE());
    }
    void onExit(OutletStateMachine& m) override { stopTimer(m); }
    QString name() const override { return QStringLiteral("SlacTimeOut"); }
};

// Starts no timer, so leaving this state depends on an event and not on a timeout set here.
class SlacCommunicationState : public Named<OutletState::SlacCommunication> {
public:
    void onEntry(OutletStateMachine& m) override
    {
        m.setSlacListen(true);
        m.requestCpStateMode(Mode::MODE_HLC);
    }
    void onExit(OutletStateMachine&) override {}
    QString name() const override { return QStringLiteral("SlacCommunication"); }
};

class RunningHlcSchedulerState : public Named<OutletState::RunningHlcScheduler> {
public:
    void onEntry(OutletStateMachine& m) override
    {
        // The mode is requested before handOver(), which may start the outlet.
        m.requestCpStateMode(Mode::MODE_HLC);
        qCDebug(m.category()) << "onEntry"
                              << "Mode set to HLC.";
        handOver(m, true);
    }
    void onExit(OutletStateMachine& m) override { release(m); }
    QString name() const override { return QStringLiteral("RunningHlcScheduler"); }
};

// Holds mode E as SlacTimeOutState does, but keeps listening for SLAC during the pause.
class TransitionToBcState : public Named<OutletState::TransitionToBc> {
public:
    void onEntry(OutletStateMachine& m) override
    {
        m.setSlacListen(true);
        startTimer(m, stateE());
        m.requestCpStateMode(Mode::MODE_E);
    }
    void onExit(OutletStateMachine& m) override { stopTimer(m); }
    QString name() const override { return QStringLiteral("TransitionToBc"); }
};

// Listening stays on while the basic scheduler runs, and the HLC flag is left untouched.
class RunningBcSchedulerState : public Named<OutletState::RunningBcScheduler> {
public:
    void onEntry(OutletStateMachine& m) override
    {
        m.setSlacListen(true);
        m.requestCpStateMode(Mode::MODE_NORMAL);
        handOver(m, false);
    }
    void onExit(OutletStateMachine& m) override { release(m); }
    QString name() const override { return QStringLiteral("RunningBcScheduler"); }
};

// Unlike NoVehicleState, this keeps the HLC flag, so the machine can still tell that HLC was
// started.
class SchedulerDoneState : public Named<OutletState::SchedulerDone> {
public:
    void onEntry(OutletStateMachine& m) override
    {
        m.requestCpStateMode(Mode::MODE_NORMAL);
        m.setSlacListen(false);
    }
    void onExit(OutletStateMachine&) override {}
    QString name() const override { return QStringLiteral("SchedulerDone"); }
};

// Same actions as SlacTimeOutState; the separate id lets the machine tell the two cases apart.
class SlacFailedState : public Named<OutletState::SlacFailed> {
public:
    void onEntry(OutletStateMachine& m) override
    {
        m.setSlacListen(false);
        m.requestCpStateMode(Mode::MODE_E);
        startTimer(m, stateE());
    }
    void onExit(OutletStateMachine& m) override { stopTimer(m); }
    QString name() const override { return QStringLiteral("SlacFailed"); }
};
} // namespace

// Each call makes a new object that the caller owns. A new enumerator needs its own case here, or
// it ends in the null return.
std::unique_ptr<State> createState(OutletState state)
{
    switch (state) {
    case OutletState::NoHlc:
        return std::make_unique<NoHlcState>();
    case OutletState::NoVehicle:
        return std::make_unique<NoVehicleState>();
    case OutletState::WaitingForSlac:
        return std::make_unique<WaitingForSlacState>();
    case OutletState::WaitingForReSlac:
        return std::make_unique<WaitingForReSlacState>();
    case OutletState::SlacTimeOut:
        return std::make_unique<SlacTimeOutState>();
    case OutletState::SlacCommunication:
        return std::make_unique<SlacCommunicationState>();
    case OutletState::RunningHlcScheduler:
        return std::make_unique<RunningHlcSchedulerState>();
    case OutletState::TransitionToBc:
        return std::make_unique<TransitionToBcState>();
    case OutletState::RunningBcScheduler:
        return std::make_unique<RunningBcSchedulerState>();
    case OutletState::SchedulerDone:
        return std::make_unique<SchedulerDoneState>();
    case OutletState::SlacFailed:
        return std::make_unique<SlacFailedState>();
    }
    // Reached for a number cast to the enum without a case, such as 6; the caller has to test for
    // null before calling onEntry().
    return nullptr;
}
