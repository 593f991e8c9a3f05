// One charging profile: validity, running, period lookups, the limit in A or W, precedence,
// the open end of validity and the JSON form.
#include "messagelog.h"
#include "schedule.h"
#include "scheduletestdata.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace ScheduleTest;

// All times are relative to Now, and the clock behind Schedule is replaced by one that stands
// still. That makes checks on the exact second possible, such as 3600 against 3601.
class TestSchedule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The lambda captures nothing, as m_now is static; it is read at each call and not copied
        // here.
        ScheduleClock::set([] { return m_now; });
    }
    // Runs after each test function and data row, a failed one included, so the lambda does not
    // stay installed.
    void cleanup() { ScheduleClock::set(nullptr); }
    void defaults();
    void validity_data();
    void validity();
    void periods_data();
    void periods();
    void watts_data();
    void watts();
    void precedence_data();
    void precedence();
    void openEnd_data();
    void openEnd();
    void json();

private:
    static inline QDateTime m_now = Now;
};

// A default-constructed Schedule has neither a start nor periods of its own. It answers with limit
// 0 and a critical message, and its current period is an empty one on three phases.
void TestSchedule::defaults()
{
    MessageLog log;
    const Schedule schedule;
    QCOMPARE(schedule.purpose(), Schedule::TxProfile);
    QCOMPARE(schedule.kind(), Schedule::Relative);
    QCOMPARE(schedule.chargingRateUnit(), Schedule::A);
    QVERIFY(!schedule.isRunning());
    QCOMPARE(schedule.currentLimit(), 0);
    QCOMPARE(schedule.currentPeriod(), SchedulePeriod(0, 0, 3));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Schedule is not valid!")));
}

// Tells three answers apart that are easily confused: whether the profile is valid, whether it is
// running, and what limit it gives. The rows sit on the boundaries, which belong to the allowed
// side.
void TestSchedule::validity_data()
{
    QTest::addColumn<QDateTime>("validFrom");
    QTest::addColumn<QDateTime>("validTo");
    QTest::addColumn<int>("startAgo");
    QTest::addColumn<int>("duration");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("limit");

    // An invalid QDateTime stands for a bound that is not set.
    const QDateTime open;
    QTest::newRow("open bounds") << open << open << 60 << 0 << true << true << 16;
    QTest::newRow("validTo is now") << open << Now << 60 << 0 << true << true << 16;
    QTest::newRow("validFrom is now") << Now << open << 60 << 0 << true << true << 16;
    // The limit is still 16 here: currentLimit() follows start, duration and periods and does not
    // look at the validity. A caller has to ask for that separately.
    QTest::newRow("validTo a second ago")
        << open << Now.addSecs(-1) << 60 << 0 << false << false << 16;
    QTest::newRow("validFrom in a second")
        << Now.addSecs(1) << open << 60 << 0 << false << false << 16;
    // The last second counts: 3600 s after the start a duration of 3600 still runs, and at 3601 it
    // has ended and the limit is 0. The profile stays valid in both cases. A duration of 0, as in
    // the other rows, sets no end.
    QTest::newRow("duration 3600 at 3600 s") << open << open << 3600 << 3600 << true << true << 16;
    QTest::newRow("duration 3600 at 3601 s") << open << open << 3601 << 3600 << true << false << 0;
    // A negative startAgo puts the start 60 s after Now. The profile is valid but not running, and
    // the look-up is made with an offset of -60.
    QTest::newRow("start in the future") << open << open << -60 << 0 << true << false << 0;
}

void TestSchedule::validity()
{
    QFETCH(QDateTime, validFrom);
    QFETCH(QDateTime, validTo);
    QFETCH(int, startAgo);
    QFETCH(int, duration);
    Schedule schedule =
        profile(1, Schedule::TxProfile, 1, 0, 16, Schedule::Absolute, Now.addSecs(-startAgo));
    schedule.setValidFrom(validFrom);
    schedule.setValidTo(validTo);
    schedule.setDuration(duration);

    MessageLog log;
    // isValidAt() gets its time as an argument, while isRunning() and currentLimit() take it from
    // the replaced clock. Both are Now, so the answers belong together.
    QTEST(schedule.isValidAt(Now), "valid");
    QTEST(schedule.isRunning(), "running");
    QTEST(schedule.currentLimit(), "limit");
    if (startAgo < 0)
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("No period in range! -60")));
}

// Each change of period is tested one second before and on the second itself: 599 still gives 6,
// 600 gives 10. The last period has no end of its own and holds for a day and longer.
void TestSchedule::periods_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("limit");
    QTest::newRow("0 s") << 0 << 6;
    QTest::newRow("599 s") << 599 << 6;
    QTest::newRow("600 s") << 600 << 10;
    QTest::newRow("1199 s") << 1199 << 10;
    QTest::newRow("1200 s") << 1200 << 16;
    QTest::newRow("a day") << 86400 << 16;
}

void TestSchedule::periods()
{
    QFETCH(int, seconds);
    QFETCH(int, limit);
    // The clock stands still, so the start is moved back instead; with seconds at 600 the profile
    // began 600 s before Now.
    Schedule schedule =
        profile(1, Schedule::TxProfile, 1, 0, 6, Schedule::Absolute, Now.addSecs(-seconds));
    // The single phase of the last period must not change its 16: for a limit in amperes the
    // phases play no part.
    schedule.setPeriods(
        {SchedulePeriod(0, 6, 3), SchedulePeriod(600, 10, 3), SchedulePeriod(1200, 16, 1)});
    // The explicit offset and the clock must lead to the same period.
    QCOMPARE(schedule.period(seconds).limit(), limit);
    QCOMPARE(schedule.currentPeriod().limit(), limit);
    QCOMPARE(schedule.currentLimit(), limit);
}

// Amperes are watts divided by 230 V and the phases. 6900 / (3 * 230) is 10 and 6900 / 230 is 30.
// 6899 / 690 is 9.99 and becomes 9, so rounding never allows more than the profile does.
void TestSchedule::watts_data()
{
    QTest::addColumn<int>("watts");
    QTest::addColumn<int>("phases");
    QTest::addColumn<int>("amperes");
    QTest::newRow("6900 W, 3 phases") << 6900 << 3 << 10;
    QTest::newRow("6900 W, 1 phase") << 6900 << 1 << 30;
    // Two phases are divided as three, which gives 10 and not 15.
    QTest::newRow("6900 W, 2 phases count as 3") << 6900 << 2 << 10;
    QTest::newRow("6899 W truncates") << 6899 << 3 << 9;
}

void TestSchedule::watts()
{
    QFETCH(int, watts);
    QFETCH(int, phases);
    Schedule schedule = profile(1, Schedule::TxProfile, 1, 0, 0);
    schedule.setChargingRateUnit(Schedule::W);
    schedule.setPeriods({SchedulePeriod(0, watts, phases)});
    QTEST(schedule.currentLimit(), "amperes");
}

// One row per rule, with the other properties often set against it, so that the right answer
// cannot come from the wrong rule.
void TestSchedule::precedence_data()
{
    QTest::addColumn<Schedule>("a");
    QTest::addColumn<Schedule>("b");
    QTest::addColumn<bool>("aFirst");
    QTest::addColumn<bool>("bFirst");

    // Takes its profile by value, so the shared ones below stay as they are for the other rows.
    const auto expired = [](Schedule s) {
        s.setValidTo(Now.addDays(-1));
        return s;
    };
    const auto notStarted = [](Schedule s) {
        s.setStartSchedule(Now.addSecs(60));
        return s;
    };
    const Schedule def1 = profile(1, Schedule::TxDefaultProfile, 0, 1, 10);
    const Schedule def2 = profile(2, Schedule::TxDefaultProfile, 0, 2, 12);
    const Schedule tx = profile(3, Schedule::TxProfile, 1, 0, 10);
    const Schedule max6 = profile(4, Schedule::ChargePointMaxProfile, 0, 0, 6);
    const Schedule max16 = profile(5, Schedule::ChargePointMaxProfile, 0, 0, 16);
    // Worth 10 A, but its raw number is 6900. Compared without conversion it would lose to the
    // maximum of 16.
    Schedule def10Watts = profile(6, Schedule::TxDefaultProfile, 0, 9, 0);
    def10Watts.setChargingRateUnit(Schedule::W);
    def10Watts.setPeriods({SchedulePeriod(0, 6900, 3)});

    // The higher level wins although its limit, 12, is above the other's 10.
    QTest::newRow("higher stack level") << def2 << def1 << true << false;
    // At equal levels neither goes first, not even the one with the lower limit.
    QTest::newRow("equal stack levels")
        << def1 << profile(7, Schedule::TxDefaultProfile, 0, 1, 5) << false << false;
    // The purpose outranks the stack level: 0 beats 2 here.
    QTest::newRow("TxProfile over TxDefault") << tx << def2 << true << false;
    // Between a ChargePointMaxProfile and another purpose the lower limit decides, in this row for
    // the maximum and in the next one against it.
    QTest::newRow("ChargePointMax 6 over TxProfile 10") << max6 << tx << true << false;
    QTest::newRow("TxDefault 10 over ChargePointMax 16") << def1 << max16 << true << false;
    QTest::newRow("6900 W (10 A) over 16 A, as amperes") << def10Watts << max16 << true << false;
    // def2 would win by its level, so this shows that validity is looked at first.
    QTest::newRow("valid over invalid") << def1 << expired(def2) << true << false;
    QTest::newRow("two invalid") << expired(def1) << expired(def2) << false << false;
    QTest::newRow("running over not started") << def1 << notStarted(def2) << true << false;
}

// Each pair is asked in both directions. Two profiles may both answer no, but no row lets both
// answer yes.
void TestSchedule::precedence()
{
    QFETCH(Schedule, a);
    QFETCH(Schedule, b);
    QTEST(a.takesPrecedenceOver(b), "aFirst");
    QTEST(b.takesPrecedenceOver(a), "bFirst");
}

// A validTo from 2999-12-23 on is read as no end at all. The rows for the 22nd and 23rd hold that
// limit from both sides.
void TestSchedule::openEnd_data()
{
    QTest::addColumn<QDateTime>("validTo");
    QTest::addColumn<bool>("kept");
    QTest::newRow("2999-12-22 kept")
        << QDateTime::fromString("2999-12-22 00:00:00", Qt::ISODate) << true;
    QTest::newRow("2999-12-23 open")
        << QDateTime::fromString("2999-12-23 00:00:00", Qt::ISODate) << false;
    QTest::newRow("2999-12-31 open")
        << QDateTime::fromString("2999-12-31 00:00:00", Qt::ISODate) << false;
    QTest::newRow("3500 open") << QDateTime(QDate(3500, 1, 1), QTime(0, 0)) << false;
}

void TestSchedule::openEnd()
{
    QFETCH(QDateTime, validTo);
    QFETCH(bool, kept);
    Schedule schedule;
    schedule.setValidTo(validTo);
    // An open end is kept as an invalid date, and toJson() then leaves the key out instead of
    // writing a far date.
    QCOMPARE(schedule.storedValidTo().isValid(), kept);
    QJsonObject json;
    schedule.toJson(json);
    QCOMPARE(json.contains(QStringLiteral("validTo")), kept);
}

void TestSchedule::json()
{
    Schedule relative = profile(7, Schedule::TxProfile, 1, 2, 16, Schedule::Relative);
    relative.setStartSchedule(Now);
    QJsonObject object;
    relative.toJson(object);
    // QJsonObject returns its keys sorted, so this compares the whole set. Validity bounds,
    // transaction id and recurrency kind are absent because they were not set.
    QCOMPARE(object.keys(),
             (QStringList{"chargingProfileId", "chargingProfileKind", "chargingProfilePurpose",
                          "chargingSchedule", "connectorId", "stackLevel"}));
    const QJsonObject schedule = object.value("chargingSchedule").toObject();
    // A Relative profile does not write its startSchedule, although one was set above, and a
    // duration of 0 is left out too.
    QCOMPARE(schedule.keys(), (QStringList{"chargingRateUnit", "chargingSchedulePeriod"}));
    QCOMPARE(schedule.value("chargingSchedulePeriod").toArray().first().toObject(),
             (QJsonObject{{"startPeriod", 0}, {"limit", 16}, {"numberPhases", 3}}));

    Schedule recurring = profile(8, Schedule::TxDefaultProfile, 0, 1, 10, Schedule::Recurring);
    recurring.setRecurrencyKind(Schedule::Weekly);
    recurring.setTransactionId(42);
    recurring.setDuration(3600);
    recurring.setValidFrom(Now);
    recurring.setValidTo(Now.addDays(1));
    // toJson() fills the object it is given. Emptied first, it cannot pass a check below with a
    // key from the first profile.
    object = {};
    recurring.toJson(object);
    QCOMPARE(object.value("transactionId").toInt(), 42);
    QCOMPARE(object.value("chargingProfileKind").toString(), QStringLiteral("Recurring"));
    QCOMPARE(object.value("recurrencyKind").toString(), QStringLiteral("Weekly"));
    QCOMPARE(object.value("validFrom").toString(), QStringLiteral("2026-06-10T10:00:00Z"));
    QCOMPARE(object.value("validTo").toString(), QStringLiteral("2026-06-11T10:00:00Z"));
    const QJsonObject timed = object.value("chargingSchedule").toObject();
    // The profile helper starts a profile one minute before Now, hence 09:59 against the 10:00 of
    // validFrom. Times are written in UTC with a Z.
    QCOMPARE(timed.value("startSchedule").toString(), QStringLiteral("2026-06-10T09:59:00Z"));
    QCOMPARE(timed.value("duration").toInt(), 3600);
    QCOMPARE(timed.value("chargingRateUnit").toString(), QStringLiteral("A"));
    QVERIFY(!timed.contains("minChargingRate"));
}

QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
