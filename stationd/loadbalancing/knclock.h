#pragma once

#include "clock.h"

#include <QDateTime>

#include <chrono>
#include <cstdint>

// The load-balancing tree's reading of the program clock (Clock): the monotonic clock for ages,
// time-outs and timers, and the station's wall clock (SystemClock) for stored times. Tests
// install a ManualClock they step, so no test waits for a time-out.
class KnClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static TimePoint steadyNow();
    // Whole seconds of the monotonic clock.
    static std::int64_t steadySeconds();
    static QDateTime wallNow();
    static std::chrono::system_clock::time_point wallTimePoint();

    // While one lives, the tree reads one moment: a scheduling round runs to its end before
    // any other event, and its many questions of "now" need not each ask the system.
    class Freeze {
    public:
        Freeze();
        ~Freeze();
        Freeze(const Freeze&) = delete;
        Freeze& operator=(const Freeze&) = delete;
    };
};

// Elapsed time on the tree's clock; invalid until started.
class KnElapsedTimer {
public:
    bool isValid() const { return m_valid; }
    void start()
    {
        m_start = KnClock::steadyNow();
        m_valid = true;
    }
    void invalidate() { m_valid = false; }
    std::int64_t elapsedMs() const
    {
        if (!m_valid)
            return 0;
        return std::chrono::duration_cast<std::chrono::milliseconds>(KnClock::steadyNow() - m_start)
            .count();
    }

private:
    KnClock::TimePoint m_start;
    bool m_valid = false;
};
