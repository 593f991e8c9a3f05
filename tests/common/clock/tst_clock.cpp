// The program clock: timers on the machine's clock, and a test's clock that fires them when
// stepped, each at its own moment and in order.
#include "clocktimer.h"
#include "elapsedtimer.h"
#include "manualclock.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <memory>

using namespace std::chrono_literals;

// Tests that step time build a ManualClock as a local variable, so it is installed only for the
// length of that test; machineClockRunsTimers relies on none being left over.
class TestClock : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void timersFireInDueOrderAtTheirMoment();
    void handlersChangeWhatIsStillToCome();
    void eventsOfOneTimerComeBeforeTheNext();
    void advanceUntilStopsAtTheTimerThatDidIt();
    void goneTimersAndContextsFireNothing();
    void clocksMoveTogether();
    void zeroIntervalWaitsForTheEventLoop();
    void machineClockRunsTimers();
    void installedWhileItLives();
};

void TestClock::timersFireInDueOrderAtTheirMoment()
{
    ManualClock clock;
    const qint64 startMs = Clock::steadyMs();
    QStringList fired;
    const auto record = [&](const char* name) {
        fired << QStringLiteral("%1@%2").arg(QLatin1String(name)).arg(Clock::steadyMs() - startMs);
    };
    ClockTimer once;
    once.setSingleShot(true);
    connect(&once, &ClockTimer::timeout, this, [&] { record("once"); });
    ClockTimer every;
    connect(&every, &ClockTimer::timeout, this, [&] { record("every"); });
    every.start(100);
    once.start(300);
    ClockTimer::singleShot(250, this, [&] { record("call"); });
    QCOMPARE(once.remainingTime(), 300);
    // nextDue is the gap from now to the nearest timer, not a point in time.
    QCOMPARE(clock.nextDue(), 100ms);

    clock.advance(99ms);
    QVERIFY(fired.isEmpty());
    // One step of 251 ms crosses every due moment from 100 to 300. The handlers read steadyMs
    // themselves, so the number after each @ shows that the clock stood at that timer's moment
    // when it fired and not at the end of the step.
    clock.advance(251ms);
    // At 300 two timers fall due together, and once is expected before the third round of every,
    // although every was started first.
    QCOMPARE(fired, (QStringList{"every@100", "every@200", "call@250", "once@300", "every@300"}));
    QVERIFY(!once.isActive());
    QVERIFY(every.isActive());
    // The last round was at 300 and the next is at 400, which leaves 50 ms at 350.
    QCOMPARE(every.remainingTime(), 50);
    QCOMPARE(Clock::steadyMs() - startMs, 350);
}

void TestClock::handlersChangeWhatIsStillToCome()
{
    ManualClock clock;
    QStringList fired;
    ClockTimer late;
    late.setSingleShot(true);
    connect(&late, &ClockTimer::timeout, this, [&] { fired << "late"; });
    ClockTimer soon;
    soon.setSingleShot(true);
    ClockTimer restarted;
    restarted.setSingleShot(true);
    connect(&restarted, &ClockTimer::timeout, this, [&] { fired << "restarted"; });
    // This runs at 100, in the middle of the step: late loses its moment at 200, restarted moves
    // from 1000 to 150, and soon itself is set to 600.
    connect(&soon, &ClockTimer::timeout, this, [&] {
        fired << "soon";
        late.stop();
        restarted.start(50);
        soon.start(500);
    });
    late.start(200);
    restarted.start(1000);
    soon.start(100);
    clock.advance(300ms);
    // Stopped before it was due; pulled forward within the same step; started again by itself.
    QCOMPARE(fired, (QStringList{"soon", "restarted"}));
    QCOMPARE(soon.remainingTime(), 300);
    // The step ends exactly at 600, so a timer due at the very end of a step must still fire.
    clock.advance(300ms);
    QCOMPARE(fired, (QStringList{"soon", "restarted", "soon"}));
}

void TestClock::eventsOfOneTimerComeBeforeTheNext()
{
    ManualClock clock;
    QStringList seen;
    ClockTimer first;
    first.setSingleShot(true);
    connect(&first, &ClockTimer::timeout, this, [&] {
        // This call is only posted at 10 ms. It has to be delivered before the clock moves on to
        // second at 20 ms, although both moments lie within the same step.
        QMetaObject::invokeMethod(
            this, [&] { seen << "queued"; }, Qt::QueuedConnection);
    });
    ClockTimer second;
    second.setSingleShot(true);
    connect(&second, &ClockTimer::timeout, this, [&] { seen << "second"; });
    first.start(10);
    second.start(20);
    clock.advance(1s);
    QCOMPARE(seen, (QStringList{"queued", "second"}));
}

void TestClock::advanceUntilStopsAtTheTimerThatDidIt()
{
    ManualClock clock;
    const qint64 startMs = Clock::steadyMs();
    int ticks = 0;
    ClockTimer every;
    connect(&every, &ClockTimer::timeout, this, [&] { ++ticks; });
    every.start(300);
    // The ticks come at 300, 600 and 900. The clock must stay at 900, where the condition first
    // held, instead of running on to the limit of 10 s.
    QVERIFY(clock.advanceUntil([&] { return ticks == 3; }, 10s));
    QCOMPARE(Clock::steadyMs() - startMs, 900);
    // Not within the limit: the clock stands at the limit.
    QVERIFY(!clock.advanceUntil([&] { return ticks == 10; }, 1s));
    // From 900 the limit lies at 1900, with ticks at 1200, 1500 and 1800: three more, short of the
    // ten asked for.
    QCOMPARE(ticks, 6);
    QCOMPARE(Clock::steadyMs() - startMs, 1900);
}

void TestClock::goneTimersAndContextsFireNothing()
{
    ManualClock clock;
    int calls = 0;
    auto context = std::make_unique<QObject>();
    ClockTimer::singleShot(100, context.get(), [&] { ++calls; });
    auto timer = std::make_unique<ClockTimer>();
    connect(timer.get(), &ClockTimer::timeout, this, [&] { ++calls; });
    timer->start(100);
    QCOMPARE(clock.waiting(), 2);
    context.reset();
    timer.reset();
    // A deleted timer leaves the count at once. The single shot whose context is gone is still
    // counted until its moment passes, and then runs nothing.
    QCOMPARE(clock.waiting(), 1);
    clock.advance(1s);
    QCOMPARE(calls, 0);
    QCOMPARE(clock.waiting(), 0);
}

void TestClock::clocksMoveTogether()
{
    // Steady time begins at 10 s and wall time at the given second since the epoch, so both can be
    // checked as absolute values after the step.
    ManualClock clock(10s, 1'700'000'000s);
    ElapsedTimer elapsed;
    QVERIFY(!elapsed.isValid());
    QCOMPARE(elapsed.elapsed(), 0);
    elapsed.start();
    clock.advance(1500ms);
    QCOMPARE(elapsed.elapsed(), 1500);
    QVERIFY(elapsed.hasExpired(1499));
    // The limit itself does not count as expired: after 1500 ms, 1499 has expired and 1500 has
    // not.
    QVERIFY(!elapsed.hasExpired(1500));
    QCOMPARE(Clock::steadyMs(), 11500);
    QCOMPARE(Clock::wallUtc(),
             QDateTime::fromSecsSinceEpoch(1'700'000'001, QTimeZone::utc()).addMSecs(500));
    // Someone sets the wall clock: ages and timers stay where they were.
    ClockTimer timer;
    timer.start(1000);
    clock.setWall(QDateTime(QDate(2030, 1, 1), QTime(0, 0), QTimeZone::utc()));
    QCOMPARE(Clock::wallUtc(), QDateTime(QDate(2030, 1, 1), QTime(0, 0), QTimeZone::utc()));
    // restart returns the age reached so far, which the jump of the wall clock must not have
    // changed.
    QCOMPARE(elapsed.restart(), 1500);
    QCOMPARE(timer.remainingTime(), 1000);
}

void TestClock::zeroIntervalWaitsForTheEventLoop()
{
    ManualClock clock;
    ClockTimer timer;
    timer.setSingleShot(true);
    QSignalSpy spy(&timer, &ClockTimer::timeout);
    timer.start(0);
    // A zero interval is not held by the manual clock. The timeout comes from the running event
    // loop without any advance.
    QCOMPARE(clock.waiting(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);
    QVERIFY(!timer.isActive());
}

void TestClock::machineClockRunsTimers()
{
    QVERIFY(!Clock::manual());
    ClockTimer timer;
    QSignalSpy spy(&timer, &ClockTimer::timeout);
    timer.start(10);
    QVERIFY(timer.isActive());
    QVERIFY(timer.remainingTime() >= 0 && timer.remainingTime() <= 10);
    // Two timeouts, because a single one would not show that the timer goes on by itself.
    QTRY_VERIFY_WITH_TIMEOUT(spy.size() >= 2, 5000);
    timer.stop();
    QVERIFY(!timer.isActive());
    // A stopped timer reports -1, which keeps it apart from one that is due now with 0.
    QCOMPARE(timer.remainingTime(), -1);

    bool called = false;
    ClockTimer::singleShot(10, this, [&] { called = true; });
    QTRY_VERIFY_WITH_TIMEOUT(called, 5000);
    ElapsedTimer elapsed;
    elapsed.start();
    QTRY_VERIFY_WITH_TIMEOUT(elapsed.elapsed() >= 20, 5000);
}

void TestClock::installedWhileItLives()
{
    // Built while no manual clock exists and started under the outer one: the clock in place at
    // the start is the one the timer ends with.
    ClockTimer timer;
    {
        ManualClock outer;
        {
            // The inner clock takes over while it lives, and its end puts the outer one back.
            ManualClock inner;
            QCOMPARE(Clock::manual(), &inner);
        }
        QCOMPARE(Clock::manual(), &outer);
        timer.start(100);
        QVERIFY(timer.isActive());
    }
    // It would never fire now: stopped with its clock.
    QVERIFY(!Clock::manual());
    QVERIFY(!timer.isActive());
    const qint64 before = Clock::steadyMs();
    QTRY_VERIFY_WITH_TIMEOUT(Clock::steadyMs() > before, 5000);
}

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
