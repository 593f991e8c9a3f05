/*
 * Reads the steady and the wall clock in nanoseconds and lets another clock take their place for
 * all users of current(). Steady time suits durations, as wall time can jump when the system clock
 * is set.
 */
#include "flarionclock.h"

#include <chrono>

namespace {
const FlarionClock* installedClock = nullptr;
} // namespace

FlarionClock::~FlarionClock() = default;

qint64 FlarionClock::steadyNs() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 FlarionClock::wallNs() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const FlarionClock& FlarionClock::current()
{
    static const FlarionClock machine;
    return installedClock ? *installedClock : machine;
}

void FlarionClock::install(const FlarionClock* clock)
{
    // Not owned: the clock must outlive its use, and null brings the machine's clock back.
    installedClock = clock;
}
