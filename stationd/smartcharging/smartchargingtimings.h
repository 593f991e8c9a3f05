#pragma once

#include "kntimings.h"

#include <chrono>

// The fixed waits of smart charging, in one place so that tests can shorten them. They are read
// when a timer is armed, so a change applies from the next arming on.
struct SmartChargingTimings {
    using ms = std::chrono::milliseconds;

    // One second of an ISO 15118 schedule; tests make it far shorter than a millisecond.
    std::chrono::microseconds scheduleSecond{1000000};
    // The longest single arming of a timer; a longer wait re-arms in steps of it.
    ms longestArming{std::chrono::hours(24)};
    // The schedule manager's evaluation of the connectors.
    ms scheduleEvaluation{1000};
    // The simple power controller's periodic pass.
    ms powerPass{60000};
    // The home controller's pass over the main meter.
    ms homePass{1000};
    // The node controller: silence before fallback (the shortest time-out a site allows, until
    // the site controller sends its own), its reports, and one second of that time-out.
    ms nodeFallback{15000};
    ms nodeNotify{KnTimings::NodeReportSpacing};
    ms nodeReport{30000};
    ms nodeTimeoutSecond{1000};
    // The outlet state machine's waits.
    ms stateDefault{10000};
    ms slacWait{20000};
    ms stateE{4000};
    // One second of the "ConnectionTimeOut" setting.
    ms connectionTimeoutSecond{1000};

    static SmartChargingTimings& current()
    {
        static SmartChargingTimings timings;
        return timings;
    }
    // Tests only; restores the defaults when given a default-constructed value.
    static void set(const SmartChargingTimings& timings) { current() = timings; }
};
