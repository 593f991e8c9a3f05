#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <chrono>

class ManualClock;

// The program's one source of time: the monotonic clock for ages, waits and timers (ClockTimer,
// ElapsedTimer), and the wall clock for times that are stored or shown. The machine's clock runs
// unless a test installs one of its own (ManualClock), which moves only when the test steps it.
class Clock {
public:
    virtual ~Clock();

    // Monotonic time since an arbitrary start.
    virtual std::chrono::nanoseconds steady() const;
    // Wall time since the epoch.
    virtual std::chrono::nanoseconds wall() const;

    static qint64 steadyNs()
    {
        return (s_installed ? s_installed->steady()
                            : std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static qint64 steadyMs() { return steadyNs() / 1000000; }
    static qint64 wallNs()
    {
        return (s_installed ? s_installed->wall()
                            : std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    static qint64 wallMs() { return wallNs() / 1000000; }
    static QDateTime wallUtc();

    static const Clock& current();
    // Not owned; nullptr restores the machine's clock.
    static void install(Clock* clock);
    // The installed clock when it is one a test steps, else nullptr: timers started meanwhile
    // wait on it instead of on the event loop's timers.
    static ManualClock* manual() { return s_manual; }

protected:
    static Clock* installed() { return s_installed; }

private:
    virtual ManualClock* _asManual() { return nullptr; }

    static constinit inline Clock* s_installed = nullptr;
    static constinit inline ManualClock* s_manual = nullptr;
};
