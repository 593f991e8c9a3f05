#include "systemclock.h"

#include "clock.h"
#include "rootinstalled.h"

#include <ctime>

#include <sys/prctl.h>

SystemClock::~SystemClock() = default;

QDateTime SystemClock::currentUtc() const
{
    return Clock::wallUtc();
}

bool SystemClock::setSecondsSinceEpoch(qint64 seconds)
{
    const timespec time{static_cast<time_t>(seconds), 0};
    return clock_settime(CLOCK_REALTIME, &time) == 0;
}

void SystemClock::keepClockRightToSelf()
{
    // Permitted and effective sets stay as they are; nothing to do without a capability.
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
}

SystemClock& SystemClock::current()
{
    return RootInstalled<SystemClock>::installedOrMade([] { return new SystemClock; });
}

void SystemClock::install(SystemClock* clock)
{
    RootInstalled<SystemClock>::install(clock);
}
