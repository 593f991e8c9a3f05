#include "flariontiming.h"

#include <QString>

#include <algorithm>

namespace {

// VT_WATCHDOG_INTERVAL_MS sets the feed, VT_FLARION_TIME_SCALE scales the bus-input and status
// LED durations (tests and the development run); the 50 ms tick stays, the effects rely on it.
FlarionTiming fromEnvironment()
{
    FlarionTiming timing;
    bool ok = false;
    const int watchdog = qEnvironmentVariableIntValue("VT_WATCHDOG_INTERVAL_MS", &ok);
    if (ok && watchdog > 0)
        timing.watchdog = watchdog;
    const double scale = qEnvironmentVariable("VT_FLARION_TIME_SCALE").toDouble(&ok);
    if (ok && scale > 0) {
        auto scaled = [scale](int ms) {
            return std::max(1, static_cast<int>(ms * scale));
        };
        timing.firstRead = scaled(timing.firstRead);
        timing.readAfterAppear = scaled(timing.readAfterAppear);
        timing.readRetry = scaled(timing.readRetry);
        timing.factoryResetOn = scaled(timing.factoryResetOn);
    }
    return timing;
}

FlarionTiming& stored()
{
    static FlarionTiming timing = fromEnvironment();
    return timing;
}

} // namespace

const FlarionTiming& FlarionTiming::current()
{
    return stored();
}

void FlarionTiming::set(const FlarionTiming& timing)
{
    stored() = timing;
}
