/*
 * Checks how an import limiter counts seconds over its rating, records runs as breaches and locks
 * the site when breaches get too long or too frequent. MilSite feeds the meter once per simulated
 * second, updates the limits and then runs the draw check, with the breach history kept in a real
 * SQLite database. A lock shows as a held limit that brings the outlet to 0 A. Tests compare this
 * live state with the stored rows, and provoke failures by blocking writes or renaming tables.
 */
#include "databasemanager.h"
#include "fakemeter.h"
#include "kncontrollertestsupport.h"
#include "knmil.h"
#include "knoutlet.h"
#include "kntestsupport.h"
#include "messagelog.h"
#include "mildbmanager.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {
// An import limiter of 40 A over a real history in a temporary folder, one second at a time.
struct MilSite {
    explicit MilSite(int longBreachMinutes = 1)
        : database(dir.path())
        , history(&database)
        , mil(40, longBreachMinutes, std::nan(""), &meter)
        , outlet(32)
        , services(&history)
    {
        // The limiter is given no history in its constructor and reaches it through this global
        // instance, so one MilSite may exist at a time. The destructor clears the pointer before
        // services is destroyed.
        KnControllerServices::setInstance(&services);
        mil.addChild(&outlet);
        outlet.setCommunicationTimeout(30);
    }
    ~MilSite() { KnControllerServices::setInstance(nullptr); }

    // The order matters: a fresh reading, the limit update, then the check, which works on what
    // the update read. updateLastSeen() keeps the outlet in contact. L2 gets half the current, so
    // L1 decides whether the site is over its limit.
    void second(double amps)
    {
        clocks.advance(1s);
        outlet.updateLastSeen();
        meter.read(amps, amps / 2, 0);
        mil.updateLimit();
        mil.checkCurrentDraw();
    }
    void seconds(int count, double amps)
    {
        for (int i = 0; i < count; ++i)
            second(amps);
    }
    // Looks for the lock's own reason, so a limit of 0 with another cause, such as a bad time,
    // does not count as locked.
    bool locked() const
    {
        return mil.heldLimit(Phase::L1, KnLimitReason::SUSPENDED_MIL_STATE_THREE).has_value();
    }
    MilDBManager::TimePoint ago(qint64 seconds) const
    {
        return KnClock::wallTimePoint() - std::chrono::seconds(seconds);
    }
    QList<int> durations()
    {
        QList<int> result;
        for (const QVariantMap& row : history.getAllBreaches())
            result.append(row.value(QStringLiteral("duration")).toInt());
        return result;
    }
    // Gives each lock as cause and status, such as burst/active.
    QStringList locks()
    {
        QStringList result;
        for (const QVariantMap& row : history.getAllStateThreeBreaches())
            result.append(row.value(QStringLiteral("cause")).toString() + QLatin1Char('/') +
                          row.value(QStringLiteral("status")).toString());
        return result;
    }
    // QVERIFY returns from this helper on failure, which marks the test as failed while the caller
    // goes on.
    void sql(const QString& statement) { QVERIFY(database.executeQuery(statement)); }

    // Members are built in this order, whatever the constructor's list says: the clocks before
    // what reads the time, the folder before the database, and the history and meter before their
    // users.
    TestClocks clocks;
    QTemporaryDir dir;
    DatabaseManager database;
    MilDBManager history;
    FakeMeter meter;
    KnMil mil;
    KnOutlet outlet;
    HistoryServices services;
};
} // namespace

class TestKnMil : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runs_data();
    void runs();
    void escalation_data();
    void escalation();
    void lockedSiteCountsNothing();
    void badTime();
    void failedLockWriteHeldUntilStored();
    void failedReads();
    void checkFollowsTheLimitUpdate();
};

// A run needs 15 s above the rating to become a breach, so 14 s leave no row. Exactly 40 A is not
// over the limit, however long it lasts.
void TestKnMil::runs_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<double>("current");
    QTest::addColumn<QList<int>>("breaches");
    QTest::newRow("14 over") << 14 << 41.0 << QList<int>{};
    QTest::newRow("15 over") << 15 << 41.0 << QList<int>{15};
    QTest::newRow("20 over") << 20 << 40.5 << QList<int>{20};
    QTest::newRow("at the rating") << 30 << 40.0 << QList<int>{};
}

void TestKnMil::runs()
{
    QFETCH(int, seconds);
    QFETCH(double, current);
    QFETCH(QList<int>, breaches);
    MilSite site;
    site.seconds(seconds, current);
    QCOMPARE(site.durations(), QList<int>{}); // written when the run ends
    // The second at 30 A ends the run and is not part of its length: 15 s over are stored as 15.
    site.second(30);
    QCOMPARE(site.durations(), breaches);
    QCOMPARE(site.mil.secondsOverLimit(), 0);
    QVERIFY(!site.locked());
}

void TestKnMil::escalation_data()
{
    QTest::addColumn<int>("longMinutes");
    QTest::addColumn<QStringList>("earlier"); // breaches: "seconds ago:duration"
    QTest::addColumn<int>("lockAgo");         // a resolved lock so long ago, -1 for none
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("lockedAt"); // the over-limit second of the lock, 0 for none
    QTest::newRow("long, 1 min") << 1 << QStringList{} << -1 << "long" << 60;
    QTest::newRow("long, 3 min") << 3 << QStringList{} << -1 << "long" << 180;
    // With a breach 300 s back, the running one locks as a burst as soon as it reaches the 15 s
    // that make it a breach.
    QTest::newRow("burst") << 1 << QStringList{"300:20"} << -1 << "burst" << 15;
    QTest::newRow("short after three")
        << 1 << QStringList{"1000:20", "2000:20", "3000:20"} << -1 << "short" << 15;
    QTest::newRow("two short ones") << 1 << QStringList{"1000:20", "2000:20"} << -1 << "" << 0;
    // 200 + 250 = 450 s are on record. At 30 s the sum is 480, which is still allowed; at 31 s it
    // is 481 and locks.
    QTest::newRow("total at 31, not 30")
        << 1 << QStringList{"1000:200", "2000:250"} << -1 << "total" << 31;
    // The three breaches are older than the lock of 200 s ago and no longer count. Otherwise the
    // one at 300 s would lock the site at 15 s.
    QTest::newRow("before the last lock")
        << 1 << QStringList{"300:20", "1000:200", "2000:250"} << 200 << "" << 0;
    // A day has 86400 s, so both breaches are out of the window. If they counted, their 450 s
    // would lock the site at 31 s.
    QTest::newRow("older than a day")
        << 1 << QStringList{"90000:200", "91000:250"} << -1 << "" << 0;
}

void TestKnMil::escalation()
{
    QFETCH(int, longMinutes);
    QFETCH(QStringList, earlier);
    QFETCH(int, lockAgo);
    QFETCH(QString, cause);
    QFETCH(int, lockedAt);
    MilSite site(longMinutes);
    // The farthest breach is set 91000 s back, so it still falls after the start of the simulated
    // clocks.
    site.clocks.advance(100000s);
    for (const QString& breach : earlier)
        QVERIFY(site.history.addBreach(site.ago(breach.section(':', 0, 0).toInt()),
                                       breach.section(':', 1).toInt()));
    if (lockAgo >= 0) {
        QVERIFY(site.history.addStateThreeBreach(site.ago(lockAgo), MilBreachCause::Long));
        // Resolved 10 s after it was set, the lock is in the history but no longer active.
        QVERIFY(site.history.resolveActiveStateThreeBreaches(site.ago(lockAgo - 10)));
    }
    const QStringList before = site.locks();
    // Without a lock the run stops before the long-breach rule would fire.
    const int limit = lockedAt > 0 ? lockedAt : 59;
    int second = 0;
    // Stops at the first locked second, so a lock that comes early shows in the count, and one
    // that comes late leaves locked() false.
    while (second < limit && !site.locked()) {
        ++second;
        site.second(45);
    }
    if (lockedAt == 0) {
        QVERIFY(!site.locked());
        QCOMPARE(site.locks(), before);
        return;
    }
    QCOMPARE(second, lockedAt);
    QVERIFY(site.locked());
    QCOMPARE(site.locks(), before + QStringList{cause + QStringLiteral("/active")});
    // The run that locked is in the history with the seconds it reached.
    QCOMPARE(site.durations().last(), lockedAt);
    // L2 carried 22.5 A and was not over the limit itself, yet the lock covers it too.
    QCOMPARE(site.outlet.limit(Phase::L2), 0);
}

void TestKnMil::lockedSiteCountsNothing()
{
    MilSite site;
    // With this breach on record the run locks as a burst at 15 s, well before the 60 s of the
    // long rule.
    QVERIFY(site.history.addBreach(site.ago(100), 20));
    site.seconds(15, 45);
    QVERIFY(site.locked());
    const int rows = int(site.durations().size());
    site.seconds(100, 45);
    QCOMPARE(site.mil.secondsOverLimit(), 0);
    QCOMPARE(site.durations().size(), rows);
    for (Phase phase : allPhases())
        QCOMPARE(site.outlet.limit(phase), 0);
    QCOMPARE(site.outlet.assignCurrent(Phase::L1, 16), 0);

    // A history that cannot be read keeps the lock in force.
    site.sql(QStringLiteral("ALTER TABLE milStateThree RENAME TO away"));
    site.second(10);
    QVERIFY(site.locked());
    site.sql(QStringLiteral("ALTER TABLE away RENAME TO milStateThree"));
    // Resolving changes the history; the site is released when the next second() reads it.
    QVERIFY(site.history.resolveActiveStateThreeBreaches(KnClock::wallTimePoint()));
    site.second(10);
    QVERIFY(!site.locked());
    // Superlocked is a lock too.
    QVERIFY(site.history.setSuperLocked(KnClock::wallTimePoint()));
    site.second(10);
    QVERIFY(site.locked());
}

void TestKnMil::badTime()
{
    MilSite site;
    site.clocks.wall.now = QDateTime(QDate(2010, 12, 31), QTime(23, 0), QTimeZone::utc());
    // While the wall clock is implausible the outlet is held at 0 A, and these 20 s at 45 A are
    // not counted.
    site.seconds(20, 45);
    QVERIFY(site.mil.heldLimit(Phase::L3, KnLimitReason::SUSPENDED_BAD_TIME));
    QCOMPARE(site.outlet.limit(Phase::L3), 0);
    QCOMPARE(site.mil.secondsOverLimit(), 0);
    site.clocks.wall.now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());
    site.second(45);
    QVERIFY(!site.mil.heldLimit(Phase::L3, KnLimitReason::SUSPENDED_BAD_TIME));
    // The count begins with the first second of good time, so nothing was saved up from before.
    QCOMPARE(site.mil.secondsOverLimit(), 1);
    QCOMPARE(site.outlet.limit(Phase::L3), 32);
}

void TestKnMil::failedLockWriteHeldUntilStored()
{
    MilSite site;
    QVERIFY(site.history.addBreach(site.ago(100), 20));
    // With query_only SQLite refuses writes but still reads. The history then reports no lock, and
    // the limiter has to hold it in memory.
    site.sql(QStringLiteral("PRAGMA query_only = ON"));
    {
        MessageLog log;
        site.seconds(15, 45);
        QVERIFY(log.contains(QtCriticalMsg,
                             QStringLiteral("_handleStateThree failed to write to database")));
    }
    QVERIFY(site.locked());
    QVERIFY(site.mil.hasUnsavedLock());
    // Neither a low current nor further updates release the unsaved lock. If it followed the
    // history alone, it would be gone here.
    site.seconds(5, 10);
    QVERIFY(site.locked());
    QCOMPARE(site.outlet.limit(Phase::L1), 0);
    QCOMPARE(site.locks(), QStringList{});

    site.sql(QStringLiteral("PRAGMA query_only = OFF"));
    // The first second after writes work again stores both the lock and the run of 15 s that
    // caused it.
    site.second(10);
    QVERIFY(!site.mil.hasUnsavedLock());
    QCOMPARE(site.locks(), QStringList{"burst/active"});
    QCOMPARE(site.durations(), (QList<int>{20, 15}));
    site.second(10);
    QVERIFY(site.locked());
}

void TestKnMil::failedReads()
{
    MilSite site;
    // The earlier breaches are needed when the run reaches 15 s, so the table is taken away after
    // 14.
    site.seconds(14, 45);
    site.sql(QStringLiteral("ALTER TABLE mil RENAME TO away"));
    MessageLog log;
    site.second(45);
    QVERIFY(log.contains(QtCriticalMsg,
                         QStringLiteral("failed to read from database, shutting down site as a "
                                        "precaution")));
    QVERIFY(site.locked());
    QCOMPARE(site.outlet.limit(Phase::L1), 0);
    site.sql(QStringLiteral("ALTER TABLE away RENAME TO mil"));
    site.second(45);
    QVERIFY(!site.locked());
    // 14 s before, one during the failure and one now make 16: the failed read did not interrupt
    // the run, and its lock was not stored as a breach of state three.
    QCOMPARE(site.mil.secondsOverLimit(), 16);
    QCOMPARE(site.locks(), QStringList{});
}

void TestKnMil::checkFollowsTheLimitUpdate()
{
    MilSite site;
    // The simulated clock stands still in this test, so the reading stays fresh while the real
    // timer is awaited.
    site.meter.read(45, 45, 45);
    site.mil.startLimitUpdates();
    // Both run in the one tick; the first tick counts a second over the limit only if the
    // readings were refreshed before the check.
    QTRY_VERIFY_WITH_TIMEOUT(site.meter.currentReads > 0, 3000);
    QCOMPARE(site.mil.secondsOverLimit(), 1);
}

// The macro creates a QCoreApplication, whose event loop fires the timer awaited in
// checkFollowsTheLimitUpdate().
QTEST_GUILESS_MAIN(TestKnMil)
#include "tst_knmil.moc"
