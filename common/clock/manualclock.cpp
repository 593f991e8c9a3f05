/*
 * Steps a hand-driven clock and fires what waits on it. Entries sit in a map ordered by due time
 * and then start number, so the first is always next; a second map finds a ClockTimer's entry by
 * its pointer, and the two must change together. advance() does the firing, and advanceUntil() is
 * built on it.
 */
#include "manualclock.h"

#include "clocktimer.h"

#include <QCoreApplication>

ManualClock::ManualClock()
    : ManualClock(std::chrono::steady_clock::now().time_since_epoch(),
                  std::chrono::system_clock::now().time_since_epoch())
{}

ManualClock::ManualClock(std::chrono::nanoseconds steady, std::chrono::nanoseconds wall)
    : m_steady(steady)
    , m_wall(wall)
    , m_previous(Clock::installed())
{
    // m_previous was read before this line, so nested clocks restore each other when destroyed in
    // reverse order.
    Clock::install(this);
}

ManualClock::~ManualClock()
{
    // Timers still waiting would never fire: they stop.
    for (const auto& [key, entry] : m_schedule) {
        if (entry.timer)
            entry.timer->m_manual = nullptr;
    }
    Clock::install(m_previous);
}

void ManualClock::setWall(const QDateTime& wall)
{
    m_wall = std::chrono::milliseconds(wall.toMSecsSinceEpoch());
}

void ManualClock::advance(std::chrono::nanoseconds step)
{
    // A negative step counts as zero, which still fires whatever is already due.
    const std::chrono::nanoseconds target = m_steady + std::max(step, std::chrono::nanoseconds(0));
    while (!m_schedule.empty() && m_schedule.begin()->first.first <= target) {
        auto first = m_schedule.begin();
        const std::chrono::nanoseconds due = first->first.first;
        // Taken out of the map before it runs, because the callback may start or stop timers and
        // so change the schedule.
        Entry entry = std::move(first->second);
        m_schedule.erase(first);
        // From 0 with timers due at 10 and 25 ms, advance(30 ms) stops at 10 and 25, and the last
        // 5 ms are added after the loop. An entry overdue after pass() fires without turning the
        // clock back.
        if (due > m_steady) {
            m_wall += due - m_steady;
            m_steady = due;
        }
        if (entry.timer) {
            m_timers.erase(entry.timer);
            entry.timer->_fired();
        } else if (entry.context) {
            entry.call();
        }
        QCoreApplication::processEvents();
    }
    m_wall += target - m_steady;
    m_steady = target;
    QCoreApplication::processEvents();
}

bool ManualClock::advanceUntil(const std::function<bool()>& done, std::chrono::nanoseconds limit)
{
    const std::chrono::nanoseconds end = m_steady + limit;
    QCoreApplication::processEvents();
    while (!done()) {
        if (m_schedule.empty() || m_schedule.begin()->first.first > end) {
            advance(end - m_steady);
            return done();
        }
        // For an overdue entry this is negative and advance() takes it as zero. Timers due at the
        // same moment all fire before done() is asked again.
        advance(m_schedule.begin()->first.first - m_steady);
    }
    return true;
}

std::chrono::milliseconds ManualClock::nextDue() const
{
    if (m_schedule.empty())
        return std::chrono::milliseconds(-1);
    // Rounded up, so that advancing by the result reaches the timer: 1.2 ms left gives 2.
    return std::chrono::ceil<std::chrono::milliseconds>(m_schedule.begin()->first.first - m_steady);
}

void ManualClock::_schedule(ClockTimer* timer, int ms)
{
    // A restart replaces the old entry, so a timer waits at most once.
    _cancel(timer);
    const Key key = _keyIn(ms);
    m_schedule.emplace(key, Entry{timer, {}, {}});
    m_timers.emplace(timer, key);
}

void ManualClock::_scheduleCall(int ms, const QObject* context, std::function<void()> call)
{
    m_schedule.emplace(_keyIn(ms), Entry{nullptr, context, std::move(call)});
}

void ManualClock::_cancel(const ClockTimer* timer)
{
    const auto found = m_timers.find(timer);
    if (found == m_timers.end())
        return;
    m_schedule.erase(found->second);
    m_timers.erase(found);
}

int ManualClock::_remainingMs(const ClockTimer* timer) const
{
    const auto found = m_timers.find(timer);
    if (found == m_timers.end())
        return -1;
    return int(
        std::chrono::ceil<std::chrono::milliseconds>(found->second.first - m_steady).count());
}
