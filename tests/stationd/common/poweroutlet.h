/*
 * Gives power controller tests outlets whose state is plain data: the test writes the fields, the
 * controller reads them through the overridden getters, and what it asks for lands in events or in
 * the limits kept by the base class. PowerOutlets builds a row of them on ports from 1 up and
 * registers each with a controller under a scheduler of its own. After a run, outcomes() reduces
 * each outlet's limits to one number, in port order.
 */
#pragma once

#include "bcscheduler.h"
#include "fakeoutlet.h"
#include "localpowercontroller.h"

#include <QSet>
#include <QStringList>

#include <cmath>
#include <memory>

// An outlet as a power controller sees it: the test sets its state, phases, minimum and
// readings; it records alarms and phase outputs.
class PowerOutlet : public FakeOutlet {
public:
    explicit PowerOutlet(int port)
        : FakeOutlet(std::to_string(port))
        , portNumber(port)
    {}

    int portNumber;
    EvseManagerTypes::ChargeState state = EvseManagerTypes::ChargeState::ActiveCharging;
    int minimum = 6;
    QSet<int> used{1, 2, 3};
    QSet<int> connected{1, 2, 3};
    // Not a number until the test sets a reading; current() gives this one value for whichever
    // phase is asked.
    double drawn = std::nan("");
    std::optional<double> import;
    qint64 secondsInChargeState = 0;
    bool fromEvseReady = false;
    bool known = true;
    QStringList events;

    int port() const override { return portNumber; }
    EvseManagerTypes::ChargeState chargeState() const override { return state; }
    bool stateKnown() const override { return known; }
    int minimumCurrent() override { return minimum; }
    bool usesPhase(int phase) override { return used.contains(phase); }
    bool canUsePhase(int phase) override { return connected.contains(phase); }
    double current(int) override { return drawn; }
    std::optional<double> currentImport() override { return import; }
    qint64 secondsSinceCurrentChange() override { return secondsInChargeState; }
    bool lastTransitionEvseReadyToCharging() override { return fromEvseReady; }
    int appliedCurrentLimit() override { return currentLimit(); }
    bool setPhaseOutput(PhaseOutput output) override
    {
        // Only recorded: used and connected stay as they are, so a test that wants the switch to
        // show changes them itself.
        events << QStringLiteral("phaseOutput %1").arg(int(output));
        return true;
    }
    void raiseAlarm(Alarms::AlarmType alarm) override
    {
        events << QStringLiteral("raise %1").arg(int(alarm));
    }
    void clearAlarm(Alarms::AlarmType alarm) override
    {
        events << QStringLiteral("clear %1").arg(int(alarm));
    }

    // -1 while suspended, -2 while nothing was assigned, else the assigned amperes.
    int outcome() const
    {
        // Suspension is looked at first: an outlet that is suspended and also has 10 A assigned
        // gives -1, not 10.
        if (hasLimitation(SUSPENDED))
            return -1;
        return hasLimitation(LIMIT_ASSIGNMENT) ? assignedCurrent() : -2;
    }
};

// Outlets with a basic scheduler each, as the state machine leaves them while charging.
struct PowerOutlets {
    explicit PowerOutlets(int count, int ownLimit = 32)
    {
        for (int port = 1; port <= count; ++port) {
            outlets.push_back(std::make_unique<PowerOutlet>(port));
            outlets.back()->setAssignmentLimitation(LIMIT_FUSE, ownLimit);
            list << outlets.back().get();
        }
    }
    void registerWith(LocalPowerController& controller)
    {
        for (const auto& outlet : outlets)
            controller.addScheduler(std::make_shared<BcScheduler>(outlet.get()), outlet->port());
    }
    PowerOutlet& at(int port) { return *outlets.at(size_t(port - 1)); }
    QList<int> outcomes() const
    {
        QList<int> result;
        for (const auto& outlet : outlets)
            result << outlet->outcome();
        return result;
    }

    // Owns the outlets; list and the schedulers get bare pointers to them.
    std::vector<std::unique_ptr<PowerOutlet>> outlets;
    QList<Outlet*> list;
};
