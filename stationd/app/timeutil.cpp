/*
 * Judges, sets and measures time for the daemon: wall-clock reads and changes go through
 * SystemClock, while intervals use the monotonic steady clock, which a change of the system time
 * does not move. setSystemTime() compares first, then sets, then calls syncHwClock(), and leaves
 * early when the difference is small or the clock refuses. Uptime is read from a file on each
 * call.
 */
#include "timeutil.h"

#include "logging.h"
#include "stationpaths.h"
#include "sysmanagercalls.h"
#include "systemclock.h"

#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <syslog.h>

namespace {
constexpr int LastInvalidYear = 2010;
// Smaller differences are clock jitter, not worth a jump of the system time.
constexpr qint64 SetTimeThresholdMs = 1000;
} // namespace

SteadyTimePoint steadyNow()
{
    return std::chrono::steady_clock::now();
}

std::int32_t secondsBetween(SteadyTimePoint a, SteadyTimePoint b)
{
    // The division cuts toward zero before the sign goes, so 2.9 s and -2.9 s both give 2.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(a - b).count();
    return static_cast<std::int32_t>(std::llabs(nanoseconds / 1000000000));
}

bool TimeUtil::isSystemTimeValid()
{
    return SystemClock::current().currentUtc().date().year() > LastInvalidYear;
}

bool TimeUtil::isValidTime(const QDateTime& dateTime)
{
    return dateTime.isValid() && dateTime.date().year() > LastInvalidYear;
}

qint64 TimeUtil::setSystemTime(const QDateTime& backendTime)
{
    SystemClock& clock = SystemClock::current();
    // An invalid backendTime gives a difference of 0 in Qt and so ends at the next check; 1000 ms
    // is also left alone, 1001 ms is applied.
    const qint64 difference = std::llabs(clock.currentUtc().msecsTo(backendTime));
    if (difference <= SetTimeThresholdMs)
        return 0;

    syslog(LOG_DAEMON | LOG_CRIT, "Time changed to match backend, adjustment: %lld ms",
           static_cast<long long>(difference));
    qCWarning(lcStation) << "static qint64 TimeUtil::setSystemTime(const QDateTime&)"
                         << "Time difference between backend and local system: " << difference
                         << " ms";
    qCWarning(lcStation) << "static qint64 TimeUtil::setSystemTime(const QDateTime&)"
                         << "Setting system time to: " << backendTime;

    // Set in whole seconds, so the milliseconds of backendTime are dropped.
    if (!clock.setSecondsSinceEpoch(backendTime.toSecsSinceEpoch())) {
        qErrnoWarning(errno, "System time could not be set:");
        return 0;
    }
    syncHwClock();
    return difference;
}

int TimeUtil::systemUptime()
{
    QFile file(StationPaths::uptime());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCCritical(lcStation) << "static int TimeUtil::systemUptime()"
                              << "Failed to open /proc/uptime";
        return 0;
    }
    const QString firstLine = QTextStream(&file).readLine().trimmed();
    bool ok = false;
    // Only the first field counts: "3605.42 7100.10" gives 3605.
    const double seconds = firstLine.split(QLatin1Char(' ')).value(0).toDouble(&ok);
    // Out of range is as unreadable as no number at all.
    if (!ok || seconds < 0 || seconds > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(seconds);
}
