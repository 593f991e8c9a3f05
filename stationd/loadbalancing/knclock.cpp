#include "knclock.h"

#include "systemclock.h"

namespace {
KnClock* installed = nullptr;
} // namespace

KnClock::~KnClock() = default;

KnClock::TimePoint KnClock::steady() const
{
    return std::chrono::steady_clock::now();
}

KnClock::TimePoint KnClock::steadyNow()
{
    static const KnClock machine;
    return installed ? installed->steady() : machine.steady();
}

std::int64_t KnClock::steadySeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(steadyNow().time_since_epoch()).count();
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
