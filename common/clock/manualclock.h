#pragma once

#include "clock.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <utility>

class ClockTimer;

// A clock in a test's hand: installed while it lives, and still until the test steps it. A step
// fires the timers that fall due within it one by one, each at its own moment and in the order
// they are due, and lets the event loop deliver what each one set off before the next; so a test
// of "after 60 s" takes no minute and cannot be late. For the test's own thread only.
class ManualClock : public Clock {
public:
    // Both clocks start where the machine's stand.
    ManualClock();
    ManualClock(std::chrono::nanoseconds steady, std::chrono::nanoseconds wall);
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    std::chrono::nanoseconds steady() const override { return m_steady; }
    std::chrono::nanoseconds wall() const override { return m_wall; }

    // Moves both clocks on by step, firing what falls due on the way.
    void advance(std::chrono::nanoseconds step);
    // Time passes while this thread is busy, as in a call that blocks: nothing fires now, and
    // what fell due fires late, at the next advance.
    void pass(std::chrono::nanoseconds step)
    {
        m_steady += step;
        m_wall += step;
    }
    // Steps from one due timer to the next until done() holds, at most limit on; whether it
    // held. In place of a test's wait for something its timers set off.
    bool advanceUntil(const std::function<bool()>& done, std::chrono::nanoseconds limit);
    // Someone set the wall clock: the monotonic clock and the timers do not notice.
    void setWall(std::chrono::nanoseconds wall) { m_wall = wall; }
    void setWall(const QDateTime& wall);
    // How long until the next timer is due, or -1 ms when none waits.
    std::chrono::milliseconds nextDue() const;
    int waiting() const { return int(m_schedule.size()); }

private:
    friend class ClockTimer;

    // Ties in time go in the order they were started.
    using Key = std::pair<std::chrono::nanoseconds, quint64>;
    struct Entry {
        ClockTimer* timer = nullptr;
        // A single shot without a timer of its own: dropped with its context.
        QPointer<const QObject> context;
        std::function<void()> call;
    };

    ManualClock* _asManual() override { return this; }
    void _schedule(ClockTimer* timer, int ms);
    void _scheduleCall(int ms, const QObject* context, std::function<void()> call);
    void _cancel(const ClockTimer* timer);
    int _remainingMs(const ClockTimer* timer) const;
    Key _keyIn(int ms) { return {m_steady + std::chrono::milliseconds(ms), m_sequence++}; }

    std::chrono::nanoseconds m_steady;
    std::chrono::nanoseconds m_wall;
    quint64 m_sequence = 0;
    std::map<Key, Entry> m_schedule;
    std::map<const ClockTimer*, Key> m_timers;
    Clock* m_previous = nullptr;
};
