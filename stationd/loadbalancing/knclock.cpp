#include "knclock.h"

#include "systemclock.h"

namespace {
KnClock* installed = nullptr;
int freezes = 0;
KnClock::TimePoint frozen;
std::int64_t frozenSeconds = 0;

std::int64_t secondsOf(KnClock::TimePoint time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}
} // namespace

KnClock::~KnClock() = default;

KnClock::TimePoint KnClock::steady() const
{
    return std::chrono::steady_clock::now();
}

KnClock::TimePoint KnClock::steadyNow()
{
    static const KnClock machine;
    if (freezes > 0)
        return frozen;
    return installed ? installed->steady() : machine.steady();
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

void KnClock::install(KnClock* clock)
{
    installed = clock;
}

KnClock::Freeze::Freeze()
{
    if (freezes == 0) {
        frozen = steadyNow();
        frozenSeconds = secondsOf(frozen);
    }
    ++freezes;
}

KnClock::Freeze::~Freeze()
{
    --freezes;
}
