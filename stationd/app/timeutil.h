#pragma once

#include <QDateTime>

#include <chrono>
#include <cstdint>

using SteadyTimePoint = std::chrono::steady_clock::time_point;

SteadyTimePoint steadyNow();
// Whole seconds between two time points, truncated, whichever comes first.
std::int32_t secondsBetween(SteadyTimePoint a, SteadyTimePoint b);

// System time and uptime. The system time is read and set through SystemClock.
class TimeUtil {
public:
    // A clock that reads 2010 or earlier has lost its time (e.g. at power-off).
    static bool isSystemTimeValid();
    static bool isValidTime(const QDateTime& dateTime);
    // Follows the central system's time when it is more than a second away; returns the
    // adjustment in ms (absolute), 0 when nothing was changed.
    static qint64 setSystemTime(const QDateTime& backendTime);
    // Seconds since boot from /proc/uptime; 0 when it cannot be read.
    static int systemUptime();
};
