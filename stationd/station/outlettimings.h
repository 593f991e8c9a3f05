#pragma once

#include <chrono>

// An outlet's fixed waits, in one place so that tests can shorten them. An outlet reads them when
// it is built and whenever it arms a timer, so a change applies to outlets built afterwards.
struct OutletTimings {
    using ms = std::chrono::milliseconds;

    // The least spacing between two changes of the assigned current.
    ms assignmentDelay{5000};
    // Between the attempts to open a session while the meter is not ready for it.
    ms startSessionRetry{5000};
    // Between the attempts to close a session that waits for its signed meter data.
    ms closeSessionRetry{2000};
    // The longest wait for the signed meter data; the session closes without it then.
    ms signedDataWaitLimit{60000};
    // The longest wait of a close the station decided for a reading that shows the current
    // stopped; the session closes with the last reading then.
    ms stopReadingWaitLimit{5000};
    // How long the vehicle charges in one state before its phase currents are judged.
    ms phaseDrawSettle{30000};
    // Between the attempts to send the held Transaction.Begin meter values.
    ms transactionBeginRetry{1000};
    // Between two reports of the running cost.
    ms runningCostReport{60000};
    // The least spacing between two stores of a running session's progress (its stop reading and
    // time) from new readings, so that a restart loses at most this much; one small write per
    // interval and charging outlet keeps the flash medium from wearing.
    ms progressWrite{5000};
    // A reading that has not moved is stored again only after this long.
    ms progressUnchangedWrite{60000};

    static OutletTimings& current()
    {
        static OutletTimings timings;
        return timings;
    }
    // Tests only; restores the defaults when given a default-constructed value.
    static void set(const OutletTimings& timings) { current() = timings; }
};
