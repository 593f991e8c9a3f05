#pragma once

#include "manualclock.h"

#include <QDeadlineTimer>
#include <QTest>

#include <chrono>
#include <functional>

// For a test whose timers run on its ManualClock while a peer or a real-time timer answers: the
// clock steps from one due timer to the next, and between steps the event loop runs for a
// moment in real time, until done() holds or the clock has gone limit on (or a generous real
// deadline has passed). Whether it held.
inline bool stepUntil(ManualClock& clock, const std::function<bool()>& done,
                      std::chrono::milliseconds limit,
                      std::chrono::milliseconds realLimit = std::chrono::seconds(30))
{
    using namespace std::chrono;
    const nanoseconds end = clock.steady() + limit;
    QDeadlineTimer real(realLimit);
    while (!QTest::qWaitFor(done, 20)) {
        if (clock.steady() >= end || real.hasExpired())
            return done();
        const milliseconds next = clock.nextDue();
        const nanoseconds left = end - clock.steady();
        clock.advance(next < milliseconds(0) ? std::min<nanoseconds>(left, milliseconds(50))
                                             : std::min<nanoseconds>(left, next));
    }
    return true;
}
