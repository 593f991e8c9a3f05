#pragma once

#include "flarionclock.h"

// Both clocks in the test's hand while it lives; the wall clock starts far from the steady one,
// as on a station, so a resync moves segment time.
class FakeClock : public FlarionClock {
public:
    // Both on whole minutes, so every period's phase starts with the clock.
    explicit FakeClock(qint64 steadyMs = 1200000, qint64 wallMs = 1680001200000)
        : m_steadyMs(steadyMs)
        , m_wallMs(wallMs)
    {
        FlarionClock::install(this);
    }
    ~FakeClock() override { FlarionClock::install(nullptr); }

    qint64 steadyNs() const override { return m_steadyMs * 1000000; }
    qint64 wallNs() const override { return m_wallMs * 1000000; }

    qint64 steadyMs() const { return m_steadyMs; }
    void advance(qint64 ms)
    {
        m_steadyMs += ms;
        m_wallMs += ms;
    }
    // Someone set the wall clock.
    void setWallForward(qint64 ms) { m_wallMs += ms; }

private:
    qint64 m_steadyMs;
    qint64 m_wallMs;
};
