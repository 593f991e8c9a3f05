#include "dbustimings.h"

#include <QStringList>

#include <cstdlib>
#include <iterator>
#include <mutex>

namespace {
std::mutex timingsMutex;

DBusTimings fromEnvironment()
{
    DBusTimings timings;
    const char* text = std::getenv("VT_WEB_DBUS_TIMEOUTS");
    if (!text)
        return timings;
    const QStringList parts = QString::fromUtf8(text).split(QLatin1Char(','));
    int* fields[] = {&timings.defaultCallMs, &timings.wifiConnectMs,   &timings.diagnosticsMs,
                     &timings.softResetMs,   &timings.softResetPollMs, &timings.fwUpdateMs,
                     &timings.fwUpdatePollMs};
    for (int i = 0; i < parts.size() && i < int(std::size(fields)); ++i) {
        bool ok = false;
        const int value = parts[i].trimmed().toInt(&ok);
        // A bad value keeps its default rather than making a wait unbounded.
        if (ok && value > 0)
            *fields[i] = value;
    }
    return timings;
}

DBusTimings& inForce()
{
    static DBusTimings timings = fromEnvironment();
    return timings;
}
} // namespace

DBusTimings DBusTimings::current()
{
    std::lock_guard lock(timingsMutex);
    return inForce();
}

void DBusTimings::set(const DBusTimings& timings)
{
    std::lock_guard lock(timingsMutex);
    inForce() = timings;
}
