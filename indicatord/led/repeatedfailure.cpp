/*
 * Lets a repeating failure through once a minute by the steady clock and counts the reports held
 * back in between.
 */
#include "repeatedfailure.h"

#include "flarionclock.h"

namespace {
constexpr qint64 LogEveryNs = 60LL * 1000 * 1000 * 1000;
} // namespace

bool RepeatedFailure::report()
{
    const qint64 now = FlarionClock::steadyNs();
    if (m_active && now - m_lastLog < LogEveryNs) {
        ++m_skipped;
        return false;
    }
    m_reported = m_active ? m_skipped : 0;
    m_active = true;
    m_lastLog = now;
    m_skipped = 0;
    return true;
}
