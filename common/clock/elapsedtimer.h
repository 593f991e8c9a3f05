#pragma once

#include "clock.h"

#include <limits>

// QElapsedTimer on the program's clock; invalid until started.
class ElapsedTimer {
public:
    void start() { m_startNs = Clock::steadyNs(); }
    // The milliseconds up to now, and starts again.
    qint64 restart()
    {
        const qint64 now = Clock::steadyNs();
        const qint64 ms = isValid() ? (now - m_startNs) / 1000000 : 0;
        m_startNs = now;
        return ms;
    }
    void invalidate() { m_startNs = Invalid; }
    bool isValid() const { return m_startNs != Invalid; }
    qint64 nsecsElapsed() const { return isValid() ? Clock::steadyNs() - m_startNs : 0; }
    qint64 elapsed() const { return nsecsElapsed() / 1000000; }
    bool hasExpired(qint64 ms) const { return ms >= 0 && isValid() && elapsed() > ms; }

private:
    static constexpr qint64 Invalid = std::numeric_limits<qint64>::min();
    qint64 m_startNs = Invalid;
};
