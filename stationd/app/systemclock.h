#pragma once

#include <QDateTime>

// The machine's real-time clock as the station reads and sets it: reading goes through the
// program clock (Clock), so a test's ManualClock moves it; setting is a seam of its own, so that
// tests can put a recorder in its place.
class SystemClock {
public:
    virtual ~SystemClock();

    virtual QDateTime currentUtc() const;
    // Sets the clock to whole seconds since the epoch; false with errno set on failure.
    virtual bool setSecondsSinceEpoch(qint64 seconds);

    // The unit hands the right to set the clock over as an ambient capability, which every
    // program started from here would inherit: this keeps it to this process. Called first
    // in main, before any thread exists (capabilities are per thread).
    static void keepClockRightToSelf();

    // The clock in use: the one the root (or a test) installed, else the machine's.
    static SystemClock& current();
    // Not owned; nullptr restores the machine's clock.
    static void install(SystemClock* clock);
};
