/*
 * Reads the monotonic and the wall clock for the tree, and lets nested Freeze objects pin the
 * monotonic one. The outermost Freeze stores the moment, inner ones only raise the counter, and
 * time runs again when the last one ends. Wall time is not frozen.
 */
#include "knclock.h"

#include "systemclock.h"

namespace {
int freezes = 0;
KnClock::TimePoint frozen;
std::int64_t frozenSeconds = 0;

std::int64_t secondsOf(KnClock::TimePoint time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}
} // namespace

KnClock::TimePoint KnClock::steadyNow()
{
    if (freezes > 0)
        return frozen;
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::nanoseconds(Clock::steadyNs())));
}

std::int64_t KnClock::steadySeconds()
{
    return freezes > 0 ? frozenSeconds : secondsOf(steadyNow());
}

QDateTime KnClock::wallNow()
{
    return SystemClock::current().currentUtc();
}

std::chrono::system_clock::time_point KnClock::wallTimePoint()
{
    return std::chrono::system_clock::time_point(
        std::chrono::milliseconds(wallNow().toMSecsSinceEpoch()));
}

KnClock::Freeze::Freeze()
{
    if (freezes == 0) {
        // Read before the counter rises, so steadyNow() still asks the clock instead of returning
        // the previous frozen value.
        frozen = steadyNow();
        frozenSeconds = secondsOf(frozen);
    }
    ++freezes;
}

KnClock::Freeze::~Freeze()
{
    --freezes;
}
