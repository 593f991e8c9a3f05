#pragma once

#include <chrono>

// The station's fixed waits, in one place so that tests can shorten them. A station reads them
// when it arms a timer, so a change applies from the next arming on.
struct StationTimings {
    using ms = std::chrono::milliseconds;

    ms watchdog{5000};
    ms backendConnection{60000};
    ms dailyHeartbeat{86400000};
    // One minute of the "onlinetimeout" setting, and the retry after the first time-out.
    ms onlineTimeoutMinute{60000};
    ms onlineTimeoutRetry{10000};
    ms bootStatusDelay{500};
    ms triggerDelay{100};
    ms rebootRequest{5000};
    ms resetRequest{5000};
    ms restartGuard{15000};
    ms invalidTimeMonitor{10000};
    // One second of the "DelayedChargingRandomRange" setting.
    ms startDelaySecond{1000};
    ms outletsUpdate{180000};
    // Board temperatures of the first hardware model: an unchanged reading is taken again after
    // temperatureRefresh, a reading counts as recent for recentTemperature, the offsets adapt
    // every offsetsUpdate, and a lowered limit is held for limitRaiseHold.
    ms temperatureRefresh{300000};
    ms recentTemperature{600000};
    ms offsetsUpdate{300000};
    ms limitRaiseHold{300000};

    static StationTimings& current()
    {
        static StationTimings timings;
        return timings;
    }
    // Tests only; restores the defaults when given a default-constructed value.
    static void set(const StationTimings& timings) { current() = timings; }
};
