#pragma once

#include <QtGlobal>

// A failure that repeats tick after tick is logged the first time and then at most once a
// minute, with the number of times it happened in between.
class RepeatedFailure {
public:
    // True when the failure is to be logged now; skipped() then says how often it was not.
    bool report();
    int skipped() const { return m_reported; }
    // The failure ended: the next one is logged at once.
    void clear() { m_active = false; }

private:
    bool m_active = false;
    qint64 m_lastLog = 0;
    int m_skipped = 0;
    int m_reported = 0;
};
