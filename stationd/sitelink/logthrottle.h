#pragma once

#include <QDebug>

#include <chrono>

// At most one line of a kind a second: lines in between are counted, and the next line that
// is let through says how many there were.
class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // True when a line may be written now; *untold is then the number held back before it.
    bool admit(int* untold, Clock::time_point now = Clock::now())
    {
        if (m_started && now - m_last < std::chrono::seconds(1)) {
            ++m_untold;
            return false;
        }
        m_started = true;
        m_last = now;
        *untold = m_untold;
        m_untold = 0;
        return true;
    }

private:
    Clock::time_point m_last;
    bool m_started = false;
    int m_untold = 0;
};

// The count a line carries: nothing when none was held back.
struct Untold {
    int count = 0;
};

inline QDebug operator<<(QDebug debug, Untold untold)
{
    if (untold.count > 0) {
        const QDebugStateSaver saver(debug);
        debug.nospace() << "(" << untold.count << " more untold)";
    }
    return debug;
}
