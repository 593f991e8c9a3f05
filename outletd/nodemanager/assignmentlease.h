#pragma once

#include "clocktimer.h"

#include <QList>
#include <QObject>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

class ChargeController;

// The station controller's assignments held as a lease. On a station of a load-balanced site
// the controller renews it for each outlet within the site's communication time-out; when the
// renewals stop (the controller hangs) or its bus name goes, every leased outlet is lowered to
// the fallback the controller gave with the lease, and raises are capped there until the
// controller renews again. An outlet that was never leased is not touched. A lease that lapsed
// on its time-out while the same controller stayed on the bus (its renewal was late, or this
// daemon was) gets back that controller's last assignment with the renewal: the controller sends
// an assignment only when it changes, so it would never send it again.
class AssignmentLease : public QObject {
    Q_OBJECT
public:
    enum class State { None, Held, Lapsed };

    explicit AssignmentLease(const QList<ChargeController*>& controllers,
                             QObject* parent = nullptr);
    ~AssignmentLease() override;

    // False for a port without controller or a value out of range; nothing changes then.
    bool renew(int port, std::chrono::milliseconds timeout, int fallbackCurrent,
               int fallbackOutput);
    // The giver is gone: every held lease lapses now.
    void lapseAll();
    // A new controller took over: its assignments apply as they come, until it leases.
    void releaseAll();

    State state(int port) const;
    // What an assignment of amperes may be now: capped at the fallback while lapsed.
    double admitted(int port, double amperes) const;
    // The controller asked for amperes on a leased port; a renewal after a lapse restores it.
    void noteRequest(int port, double amperes);
    // Another controller gives the leases now: what the last one asked for is no one's.
    void forgetRequests();
    // Phase output stays at the fallback's while lapsed.
    bool admitsPhaseOutput(int port) const { return state(port) != State::Lapsed; }

    static constexpr int MaxFallbackOutput = 4;

private:
    struct Lease {
        State state = State::None;
        int fallbackCurrent = 0;
        int fallbackOutput = 1;
        // The last assignment asked for, before any cap; none once its giver has gone.
        std::optional<double> requested;
        std::unique_ptr<ClockTimer> timer;
    };

    void _lapse(int port, Lease& lease);
    void _updateAlarm();
    ChargeController* _controller(int port) const;

    QList<ChargeController*> m_controllers;
    std::map<int, Lease> m_leases;
    bool m_alarmRaised = false;
};
