#include "clock.h"

#include "manualclock.h"

#include <QTimeZone>

Clock::~Clock() = default;

std::chrono::nanoseconds Clock::steady() const
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

std::chrono::nanoseconds Clock::wall() const
{
    return std::chrono::system_clock::now().time_since_epoch();
}

QDateTime Clock::wallUtc()
{
    if (!s_installed)
        return QDateTime::currentDateTimeUtc();
    return QDateTime::fromMSecsSinceEpoch(wallMs(), QTimeZone::utc());
}

const Clock& Clock::current()
{
    static const Clock machine;
    return s_installed ? *s_installed : machine;
}

void Clock::install(Clock* clock)
{
    s_installed = clock;
    s_manual = clock ? clock->_asManual() : nullptr;
}
