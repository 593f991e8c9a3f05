#pragma once

#include <QString>

#include <memory>

class OutletStateMachine;

// The states of an outlet's charge-control machine; 6 is not assigned.
enum class OutletState : int {
    NoHlc = 1,
    NoVehicle = 2,
    WaitingForSlac = 3,
    WaitingForReSlac = 4,
    SlacTimeOut = 5,
    SlacCommunication = 7,
    RunningHlcScheduler = 8,
    TransitionToBc = 9,
    RunningBcScheduler = 10,
    SchedulerDone = 11,
    SlacFailed = 12,
};

// One state: its entry and exit actions act on the machine that owns it.
class State {
public:
    virtual ~State() = default;
    virtual void onEntry(OutletStateMachine& machine) = 0;
    virtual void onExit(OutletStateMachine& machine) = 0;
    virtual OutletState id() const = 0;
    virtual QString name() const = 0;
};

// None for a number without a state class.
std::unique_ptr<State> createState(OutletState state);
