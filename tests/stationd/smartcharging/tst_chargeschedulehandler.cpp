// The charge schedule handler on a shortened clock: what the vehicle's selection runs, when the
// entry in force changes, and what a resume after a pause proposes.

#include "chargeschedulehandler.h"
#include "smartchargingtimings.h"

#include "messagelog.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using Schedule = SeccTypes::PowerSchedules_t;
using Handler = ChargeScheduleHandler;

namespace {
// Leaving out the duration gives an entry with no Duration key at all, which is not equal to one
// with Duration 0: entry(600, 0.0) has two keys, entry(0, 0.0, 0) has three.
QVariantMap entry(uint start, double watts, std::optional<uint> duration = std::nullopt)
{
    return Handler::makeEntry(start, watts, duration.value_or(0), duration.has_value());
}

// Sets how long one schedule second lasts in real time and the longest single timer arming. The
// whole shared timings object is replaced, so values not named here fall back to their defaults;
// call it before the handler starts a schedule.
void useSecondOf(std::chrono::microseconds second,
                 std::chrono::milliseconds longestArming = std::chrono::hours(24))
{
    SmartChargingTimings timings;
    timings.scheduleSecond = second;
    timings.longestArming = longestArming;
    SmartChargingTimings::set(timings);
}
} // namespace

class TestChargeScheduleHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function and each data row, so a shortened clock does not
    // leak into tests that rely on the default one.
    void cleanup() { SmartChargingTimings::set({}); }
    void makeEntryKeys();
    void selectionRunsTheSchedule_data();
    void selectionRunsTheSchedule();
    void entriesChangeAtTheirStarts();
    void unknownIdKeepsTheRunningSchedule();
    void endingWhilePaused();
    void reductionProposesWhatIsLeft_data();
    void reductionProposesWhatIsLeft();
    void timeoutAfterReductionDoesNothing();
    void longEntryReArmsInSteps();
    void departureWeeksAheadDoesNotWrap();
};

void TestChargeScheduleHandler::makeEntryKeys()
{
    // The last argument decides whether the Duration key is written. With false, the 9 passed as
    // duration is dropped.
    QCOMPARE(Handler::makeEntry(5, 7.5, 9, true),
             (QVariantMap{{"Start", 5u}, {"MaxChargePower", 7.5}, {"Duration", 9u}}));
    QCOMPARE(Handler::makeEntry(5, 7.5, 9, false),
             (QVariantMap{{"Start", 5u}, {"MaxChargePower", 7.5}}));
}

void TestChargeScheduleHandler::selectionRunsTheSchedule_data()
{
    QTest::addColumn<Schedule>("evProfile");
    QTest::addColumn<Schedule>("running");
    QTest::addColumn<int>("firstLimit");
    QTest::addColumn<QString>("logged");

    // Limits are in amperes at 230 V: 7360 / 230 = 32. With no vehicle profile the proposal runs
    // unchanged.
    QTest::newRow("empty profile") << Schedule{} << Schedule{entry(0, 7360.0, 86400)} << 32
                                   << "final schedule will run for 86400 sec";
    // A vehicle start of 600 puts a zero-power entry with Duration 0 in front and moves the
    // proposed entry to 600, still with its full 86400 s. The limit is therefore 0 for the first
    // 600 s, which last 6 ms on this clock.
    QTest::newRow("vehicle start 600")
        << Schedule{entry(600, 0.0)} << Schedule{entry(0, 0.0, 0), entry(600, 7360.0, 86400)} << 0
        << "New schedule will run for 600 sec";
}

void TestChargeScheduleHandler::selectionRunsTheSchedule()
{
    QFETCH(Schedule, evProfile);
    QFETCH(Schedule, running);
    QFETCH(int, firstLimit);
    QFETCH(QString, logged);
    useSecondOf(std::chrono::microseconds(10)); // 86400 s in 0.864 s

    Handler handler;
    handler.setProposedSchedule(1, {entry(0, 7360.0, 86400)});
    QSignalSpy ended(&handler, &Handler::SchedulesEnded);
    MessageLog log;
    handler.runProposedSchedule(1, evProfile);
    // The selection takes effect inside the call: the limit, the state and the emptied proposals
    // are checked before the event loop runs again.
    QCOMPARE(handler.runningSchedule(), running);
    QCOMPARE(handler.currentLimit(), firstLimit);
    QCOMPARE(handler.state(), int(Handler::SelectionHandled));
    QVERIFY(handler.proposedSchedules().isEmpty());
    QVERIFY(log.contains(QtInfoMsg, logged));

    // Already true in the first row; in the second it waits for the entry at 600 to come into
    // force.
    QTRY_COMPARE(handler.currentLimit(), 32);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
    QCOMPARE(handler.state(), int(Handler::Ended));
    QCOMPARE(handler.currentLimit(), 0);
}

void TestChargeScheduleHandler::entriesChangeAtTheirStarts()
{
    useSecondOf(std::chrono::microseconds(100)); // 900 s in 90 ms
    Handler handler;
    // The three powers give 10, 20 and 30 A. Only the last entry has a duration, so the first two
    // last until the next start and the schedule ends at 1800 + 900 = 2700 s, or 270 ms.
    handler.setProposedSchedule(3,
                                {entry(0, 2300.0), entry(900, 4600.0), entry(1800, 6900.0, 900)});
    QSignalSpy updated(&handler, &Handler::ScheduleUpdated);
    QSignalSpy ended(&handler, &Handler::SchedulesEnded);
    QList<qint64> at;
    QElapsedTimer clock;
    connect(&handler, &Handler::ScheduleUpdated, this, [&] { at << clock.elapsed(); });
    clock.start();
    handler.runProposedSchedule(3, {});
    QCOMPARE(handler.currentLimit(), 10);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
    QCOMPARE(updated.size(), 3); // the selection, then 900 s and 1800 s
    // The changes are due at 90 and 180 ms and the end at 270 ms; each bound is 5 ms lower. There
    // are no tight upper bounds, so a slow machine does not fail the test.
    QVERIFY2(at.at(1) >= 85 && at.at(2) >= 175, qPrintable(QString::number(at.at(1))));
    QVERIFY(clock.elapsed() >= 265);
}

void TestChargeScheduleHandler::unknownIdKeepsTheRunningSchedule()
{
    // No shortened clock here: the first schedule must still be running when the checks are made.
    Handler handler;
    handler.setProposedSchedule(1, {entry(0, 7360.0, 86400)});
    handler.runProposedSchedule(1, {});
    handler.setProposedSchedule(2, {entry(0, 2300.0, 60)});
    QSignalSpy updated(&handler, &Handler::ScheduleUpdated);
    MessageLog log;
    // Id 7 matches no proposal. The handler logs it and drops the proposals, yet the selection
    // counts as handled and the schedule from id 1 keeps its timer and its 32 A, with no update
    // signalled.
    handler.runProposedSchedule(7, {});
    QVERIFY(log.contains(QtCriticalMsg, "No schedule was accepted"));
    QCOMPARE(handler.currentLimit(), 32);
    QVERIFY(handler.proposedSchedules().isEmpty());
    QCOMPARE(handler.state(), int(Handler::SelectionHandled));
    QVERIFY(handler.isTiming());
    QCOMPARE(updated.size(), 0);
}

void TestChargeScheduleHandler::endingWhilePaused()
{
    useSecondOf(std::chrono::microseconds(100));
    Handler handler;
    handler.setProposedSchedule(1, {entry(0, 7360.0, 100)});
    handler.runProposedSchedule(1, {});
    // Pausing does not stop the timer: the 100 s still run out after 10 ms, and the pause only
    // changes which end state is reached.
    handler.setState(Handler::Paused);
    QSignalSpy ended(&handler, &Handler::SchedulesEnded);
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(handler.state(), int(Handler::EndedWhilePaused));
}

void TestChargeScheduleHandler::reductionProposesWhatIsLeft_data()
{
    QTest::addColumn<Schedule>("proposal");
    QTest::addColumn<int>("waitedUpdates");
    QTest::addColumn<Schedule>("expected");

    // One schedule second is 100 ms; the reduction comes right after the entry in force began,
    // so at most a few seconds of it have passed, even on a loaded machine.
    QTest::newRow("last entry keeps what is left")
        << Schedule{entry(0, 7360.0, 300)} << 0 << Schedule{entry(0, 7360.0, 300)};
    // After one further update the entry at 3 is in force. The finished first entry disappears,
    // the current one starts at 0 and the later one moves from 303 to 300; its own duration of 90
    // stays.
    QTest::newRow("later starts move back")
        << Schedule{entry(0, 2300.0), entry(3, 4600.0), entry(303, 6900.0, 90)} << 1
        << Schedule{entry(0, 4600.0), entry(300, 6900.0, 90)};
}

void TestChargeScheduleHandler::reductionProposesWhatIsLeft()
{
    QFETCH(Schedule, proposal);
    QFETCH(int, waitedUpdates);
    QFETCH(Schedule, expected);
    useSecondOf(std::chrono::microseconds(100000));

    Handler handler;
    handler.setProposedSchedule(4, proposal);
    QSignalSpy updated(&handler, &Handler::ScheduleUpdated);
    handler.runProposedSchedule(4, {});
    // The selection itself counts as one update, hence the 1.
    QTRY_COMPARE(updated.size(), 1 + waitedUpdates);
    handler.reduceAndProposeSchedule();

    QVERIFY(handler.runningSchedule().isEmpty());
    QVERIFY(!handler.isTiming());
    const Schedule reduced = handler.proposedSchedules().value(4);
    QCOMPARE(reduced.size(), expected.size());
    for (qsizetype i = 0; i < reduced.size(); ++i) {
        QCOMPARE(reduced[i].keys(), expected[i].keys());
        QCOMPARE(reduced[i]["MaxChargePower"], expected[i]["MaxChargePower"]);
        // Seconds that passed before the reduction make the values smaller, never larger; 40 of
        // them are 4 s of real time. The signed 64-bit type matters, because want - 40 would wrap
        // around in unsigned arithmetic when want is 0. An absent Duration reads as 0 on both
        // sides, which is why the keys are compared first.
        for (const char* key : {"Start", "Duration"}) {
            const qint64 got = reduced[i].value(key).toLongLong();
            const qint64 want = expected[i].value(key).toLongLong();
            QVERIFY2(got <= want && got >= want - 40,
                     qPrintable(QStringLiteral("%1 %2: %3").arg(i).arg(key).arg(got)));
        }
    }
    // The tolerance above would also accept a wrong start, but the first entry has to begin at
    // exactly 0.
    QCOMPARE(reduced.first()["Start"].toUInt(), 0u);

    // The vehicle's next selection runs what was left.
    handler.runProposedSchedule(4, {});
    QCOMPARE(handler.currentLimit(), int(expected.first()["MaxChargePower"].toDouble()) / 230);
    QVERIFY(handler.isTiming());
}

void TestChargeScheduleHandler::timeoutAfterReductionDoesNothing()
{
    useSecondOf(std::chrono::microseconds(100));
    Handler handler;
    handler.setProposedSchedule(1, {entry(0, 7360.0, 200)});
    handler.runProposedSchedule(1, {});
    handler.setState(Handler::Paused);
    handler.reduceAndProposeSchedule();
    QSignalSpy ended(&handler, &Handler::SchedulesEnded);
    QSignalSpy updated(&handler, &Handler::ScheduleUpdated);
    // The schedule would have ended after 20 ms, so 60 ms is enough to notice a timer that the
    // reduction left running.
    QTest::qWait(60);
    QCOMPARE(ended.size(), 0);
    QCOMPARE(updated.size(), 0);
    QCOMPARE(handler.state(), int(Handler::Paused));
    // A second reduction before the vehicle selected keeps the proposal.
    handler.reduceAndProposeSchedule();
    // With no running schedule left to reduce, the handler must not overwrite the waiting proposal
    // with an empty one.
    QCOMPARE(handler.proposedSchedules().value(1).size(), 1);
}

void TestChargeScheduleHandler::longEntryReArmsInSteps()
{
    // 60000 s in 60 ms, armed 10 ms at a time.
    useSecondOf(std::chrono::microseconds(1), std::chrono::milliseconds(10));
    Handler handler;
    handler.setProposedSchedule(1, {entry(0, 7360.0, 60000)});
    QSignalSpy ended(&handler, &Handler::SchedulesEnded);
    QElapsedTimer clock;
    clock.start();
    handler.runProposedSchedule(1, {});
    QTRY_COMPARE(ended.size(), 1);
    // The end has to come after about six armings, not after the first 10 ms step; 1 ms is allowed
    // for rounding.
    QVERIFY2(clock.elapsed() >= 59, qPrintable(QString::number(clock.elapsed())));
}

void TestChargeScheduleHandler::departureWeeksAheadDoesNotWrap()
{
    Handler handler;
    // 4000000000 fits an unsigned 32-bit integer but not a signed one, and in milliseconds it
    // exceeds both. A wrapped value could end the schedule at once, which the short wait below
    // would show.
    handler.setProposedSchedule(1, {entry(0, 7360.0, 4000000000u)});
    QSignalSpy ended(&handler, &Handler::SchedulesEnded);
    MessageLog log;
    handler.runProposedSchedule(1, {});
    QVERIFY(log.contains(QtInfoMsg, "final schedule will run for 4000000000 sec"));
    QTest::qWait(30);
    QCOMPARE(ended.size(), 0);
    QVERIFY(handler.isTiming());
    QCOMPARE(handler.currentLimit(), 32);
}

QTEST_GUILESS_MAIN(TestChargeScheduleHandler)
#include "tst_chargeschedulehandler.moc"
