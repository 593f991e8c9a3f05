#pragma once

#include <QtGlobal>

// The monotonic and the wall clock, in nanoseconds: the one seam through which the LED effects
// read time, so that tests can step a fake clock instead.
class FlarionClock {
public:
    virtual ~FlarionClock();

    virtual qint64 steadyNs() const;
    virtual qint64 wallNs() const;

    static const FlarionClock& current();
    // Not owned; nullptr restores the machine's clocks.
    static void install(const FlarionClock* clock);
};
