#pragma once

#include "clockwait.h"
#include "knclock.h"
#include "knconnectionhandler.h"
#include "knoutlet.h"
#include "manualclock.h"
#include "messagelog.h"
#include "systemclock.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <chrono>
#include <functional>

// The tree's monotonic clock and the station's wall clock, both moved only by the test.
class TestClocks {
public:
    class Wall : public SystemClock {
    public:
        QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());
        QDateTime currentUtc() const override { return now; }
    };

    TestClocks() { SystemClock::install(&wall); }
    ~TestClocks() { SystemClock::install(nullptr); }
    TestClocks(const TestClocks&) = delete;
    TestClocks& operator=(const TestClocks&) = delete;

    // Both clocks move together, as they do on a station. The time passes within the test's
    // step: the controller's timers fire late, when the clocks next run.
    void advance(std::chrono::milliseconds step)
    {
        steady.pass(step);
        wall.now = wall.now.addMSecs(step.count());
    }
    // The time passes with the event loop turning: each timer fires at its moment.
    void run(std::chrono::milliseconds step)
    {
        const qint64 before = Clock::steadyMs();
        steady.advance(step);
        wall.now = wall.now.addMSecs(Clock::steadyMs() - before);
    }
    // Runs from timer to timer, letting the bus and the real-time timers run between them,
    // until done() holds, at most limit on; whether it held.
    bool advanceUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        const qint64 before = Clock::steadyMs();
        const bool held = stepUntil(steady, done, limit);
        wall.now = wall.now.addMSecs(Clock::steadyMs() - before);
        return held;
    }

    // Where the tree's monotonic clock stood in the tests written against it.
    ManualClock steady{std::chrono::hours(1000), std::chrono::hours(0)};
    Wall wall;
};

// The site link as the outlets see it: records what they publish.
class RecordingHandler : public KnConnectionHandler {
public:
    int state = Connected;
    QStringList calls;

    int clientState() const override { return state; }
    void sendAssignment(KnOutlet* outlet) override
    {
        if (outlet->phaseSwitching())
            calls.append(QStringLiteral("PhaseOutput %1").arg(int(outlet->phaseAssignment())));
        calls.append(QStringLiteral("AssignedCurrent %1").arg(outlet->usableCurrent()));
    }
    void sendFallback(KnOutlet* outlet) override
    {
        calls.append(QStringLiteral("FallbackCurrent %1").arg(outlet->fallbackCurrent()));
        if (outlet->phaseSwitching())
            calls.append(QStringLiteral("FallbackOutput %1").arg(int(outlet->fallbackOutput())));
    }
    void sendCommunicationTimeout(KnOutlet* outlet) override
    {
        calls.append(QStringLiteral("CommunicationTimeout %1").arg(outlet->communicationTimeout()));
    }
};

// How many lines logged so far contain the text.
inline int countLines(const MessageLog& log, const QString& part)
{
    int count = 0;
    for (const MessageLog::Entry& entry : log.entries())
        count += entry.text.contains(part) ? 1 : 0;
    return count;
}
