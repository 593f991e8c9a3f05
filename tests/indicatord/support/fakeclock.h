#pragma once

#include "manualclock.h"

// Both clocks in the test's hand while it lives; the wall clock starts far from the steady one,
// as on a station, so a resync moves segment time.
class FakeClock : public ManualClock {
public:
    // Both on whole minutes, so every period's phase starts with the clock.
    explicit FakeClock(qint64 steadyMs = 1200000, qint64 wallMs = 1680001200000)
        : ManualClock(std::chrono::milliseconds(steadyMs), std::chrono::milliseconds(wallMs))
    {}

    qint64 steadyMs() const { return Clock::steadyMs(); }
    void advance(qint64 ms) { ManualClock::advance(std::chrono::milliseconds(ms)); }
    // Someone set the wall clock.
    void setWallForward(qint64 ms) { setWall(wall() + std::chrono::milliseconds(ms)); }
};
