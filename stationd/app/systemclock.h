#pragma once

#include <QDateTime>

// The machine's real-time clock: the one seam through which the station reads and sets the
// system time, so that tests can put a recorder in its place.
class SystemClock {
public:
    virtual ~SystemClock();

    virtual QDateTime currentUtc() const;
    // Sets the clock to whole seconds since the epoch; false with errno set on failure.
    virtual bool setSecondsSinceEpoch(qint64 seconds);

    // The clock in use: the machine's, or the one installed.
    static SystemClock& current();
    // Not owned; nullptr restores the machine's clock.
    static void install(SystemClock* clock);
};
