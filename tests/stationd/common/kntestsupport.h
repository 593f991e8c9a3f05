#pragma once

#include "knclock.h"
#include "knconnectionhandler.h"
#include "knoutlet.h"
#include "messagelog.h"
#include "systemclock.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <chrono>

// The tree's monotonic clock and the station's wall clock, both moved only by the test.
class TestClocks {
public:
    class Wall : public SystemClock {
    public:
        QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());
        QDateTime currentUtc() const override { return now; }
    };

    TestClocks()
    {
        KnClock::install(&steady);
        SystemClock::install(&wall);
    }
    ~TestClocks()
    {
        KnClock::install(nullptr);
        SystemClock::install(nullptr);
    }
    TestClocks(const TestClocks&) = delete;
    TestClocks& operator=(const TestClocks&) = delete;

    // Both clocks move together, as they do on a station.
    void advance(std::chrono::milliseconds step)
    {
        steady.advance(step);
        wall.now = wall.now.addMSecs(step.count());
    }

    KnManualClock steady;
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
