// The schedule manager: which profile is in force on connectors 0-2 on a fake clock, the add and
// clear rules, transaction starts, and the stored profiles file.
#include "chargingprofile.h"
#include "constants.h"
#include "messagelog.h"
#include "schedulemanager.h"
#include "scheduletestdata.h"
#include "smartchargingtimings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ScheduleTest;

namespace {
// What scheduleLimit() returns for a connector on which no profile is in force. It is not 0, which
// would be a real limit.
constexpr int None = Constants::NoLimitCurrent;

// The position in the list is the connector number: first the station as a whole, then its two
// outlets.
QList<int> limitsOf(const ScheduleManager& manager)
{
    return {manager.scheduleLimit(0), manager.scheduleLimit(1), manager.scheduleLimit(2)};
}

// Keeps the manager's order, so comparisons with it also fix that a replacing profile goes to the
// end of the list.
QList<int> idsOf(const ScheduleManager& manager)
{
    QList<int> ids;
    for (const Schedule& each : manager.schedules())
        ids << each.chargingProfileId();
    return ids;
}

Schedule withValidTo(Schedule schedule, const QDateTime& validTo)
{
    schedule.setValidTo(validTo);
    return schedule;
}

Schedule withDuration(Schedule schedule, int seconds)
{
    schedule.setDuration(seconds);
    return schedule;
}

// Each occurrence lasts one hour: a profile with a start at 20:00 is in force until 21:00 and then
// waits for the next day or week.
Schedule recurring(Schedule::RecurrencyKind kind, const QDateTime& start)
{
    Schedule schedule =
        profile(1, Schedule::TxDefaultProfile, 0, 0, 10, Schedule::Recurring, start);
    schedule.setRecurrencyKind(kind);
    schedule.setDuration(3600);
    return schedule;
}

// One element as the profiles file holds it, built by hand so that the loader is tested without
// the manager's own writer. Its period has no numberPhases. Passing W as the unit gives an element
// that the loader refuses.
QJsonObject storedElement(int id, const QString& purpose, const QString& unit = "A")
{
    return QJsonObject{{"connectorId", 0},
                       {"chargingProfileId", id},
                       {"stackLevel", 1},
                       {"chargingProfilePurpose", purpose},
                       {"chargingProfileKind", "Absolute"},
                       {"chargingSchedule",
                        QJsonObject{{"chargingRateUnit", unit},
                                    {"startSchedule", "2026-06-10T09:00:00Z"},
                                    {"chargingSchedulePeriod",
                                     QJsonArray{QJsonObject{{"startPeriod", 0}, {"limit", 12}}}}}}};
}
} // namespace

// The test functions share a temporary root folder and the fake clock. init() resets the clock and
// removes the profiles file before each function and data row, so none depends on what an earlier
// one stored.
class TestScheduleManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void evaluation_data();
    void evaluation();
    void relativeTxProfileStartsWithTransaction();
    void removedProfileStopsCounting();
    void addRules_data();
    void addRules();
    void clearRules();
    void unwritableFileKeepsProfiles();
    void profilesSurviveRestart();
    void badFilesInstallNothing_data();
    void badFilesInstallNothing();
    void groupAndModeKept();
    void composite_data();
    void composite();

private:
    // The manager looks for its file below VT_ROOT, which initTestCase() points at the temporary
    // folder. The path has to match the one the manager uses.
    QString _file() const { return m_root.filePath("mnt/data/etc/profiles.json"); }
    void _writeFile(const QByteArray& content);

    QTemporaryDir m_root;
    static inline QDateTime m_now;
};

void TestScheduleManager::initTestCase()
{
    // Set before the first manager exists, so that none of them touches the profiles of the
    // machine the test runs on.
    qputenv("VT_ROOT", QFile::encodeName(m_root.path()));
    // Creates the folder alone; the file itself is left for the manager or _writeFile().
    QVERIFY(QDir(m_root.path()).mkpath("mnt/data/etc"));
    // The manager does not know the JSON form of a profile; the function that reads one element is
    // handed to it. The tests that load a file depend on this.
    ScheduleManager::setProfileReader(&Ocpp::readStoredSchedule);
    ScheduleClock::set([] { return m_now; });
}

void TestScheduleManager::init()
{
    m_now = Now;
    // Without this a file from the row before would still be there, and a test that expects the
    // manager to write could pass on old content.
    QFile::remove(_file());
    SmartChargingTimings timings;
    // The manager's own evaluation comes after 20 ms, so the QTRY checks that wait for it take
    // little time. It has to be set before a test creates its manager.
    timings.scheduleEvaluation = std::chrono::milliseconds(20);
    SmartChargingTimings::set(timings);
}

void TestScheduleManager::cleanup()
{
    SmartChargingTimings::set(SmartChargingTimings());
}

// The file is closed, and its content flushed, when the QFile goes out of scope, so a manager may
// read it as soon as this returns.
void TestScheduleManager::_writeFile(const QByteArray& content)
{
    QFile file(_file());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// The limits are listed for connectors 0, 1 and 2. The profile helper starts its profiles 60 s
// before Now unless a row gives a start, and several rows count on that.
void TestScheduleManager::evaluation_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QList<Schedule>>("profiles");
    QTest::addColumn<QList<QDateTime>>("transactionStarts");
    QTest::addColumn<QList<int>>("limits");
    QTest::addColumn<QDateTime>("movedStart");

    using S = Schedule;
    const QList<QDateTime> noStarts;
    // An invalid date tells evaluation() to skip the check of the moved start.
    const QDateTime unchecked;
    QTest::newRow("no profile") << Now << QList<S>{} << noStarts << QList<int>{None, None, None}
                                << unchecked;
    // The lower of maximum and default holds, on the station as well as on both outlets.
    QTest::newRow("ChargePointMax 16 with TxDefault 10")
        << Now
        << QList<S>{profile(1, S::ChargePointMaxProfile, 0, 0, 16),
                    profile(2, S::TxDefaultProfile, 0, 0, 10)}
        << noStarts << QList<int>{10, 10, 10} << unchecked;
    // The transaction profile affects its own outlet; the station and the other outlet stay on the
    // default.
    QTest::newRow("TxProfile 6 on 1 beside TxDefault 10")
        << Now
        << QList<S>{profile(1, S::TxDefaultProfile, 0, 0, 10), profile(2, S::TxProfile, 1, 0, 6)}
        << noStarts << QList<int>{10, 6, 10} << unchecked;
    // Level 3 wins with the higher limit of 13. Both profiles are for connector 1, so the others
    // have no limit.
    QTest::newRow("stack levels 1 and 3") << Now
                                          << QList<S>{profile(1, S::TxDefaultProfile, 1, 1, 8),
                                                      profile(3, S::TxDefaultProfile, 1, 3, 13)}
                                          << noStarts << QList<int>{None, 13, None} << unchecked;
    // Max 20 beats max 16 by level, 16 beats 18 and 18 beats 20 by limit: the pass ends on the
    // TxDefault, within the higher-level maximum.
    QTest::newRow("ring of ChargePointMax levels and a TxDefault")
        << Now
        << QList<S>{profile(1, S::ChargePointMaxProfile, 0, 1, 16),
                    profile(2, S::ChargePointMaxProfile, 0, 2, 20),
                    profile(3, S::TxDefaultProfile, 0, 0, 18)}
        << noStarts << QList<int>{18, 18, 18} << unchecked;
    // A Relative profile counts from the start of a transaction. Connectors 1 and 2 have one,
    // begun 60 and 30 s ago; connector 0 has none and so gets no limit from a profile that is
    // stored for it.
    QTest::newRow("Relative TxDefault on 0")
        << Now << QList<S>{profile(1, S::TxDefaultProfile, 0, 0, 10, S::Relative)}
        << QList<QDateTime>{Now.addSecs(-60), Now.addSecs(-30)} << QList<int>{None, 10, 10}
        << unchecked;
    QTest::newRow("Absolute TxDefault on 0")
        << Now << QList<S>{profile(1, S::TxDefaultProfile, 0, 0, 10)} << noStarts
        << QList<int>{10, 10, 10} << unchecked;
    QTest::newRow("validity ended")
        << Now << QList<S>{withValidTo(profile(1, S::TxDefaultProfile, 0, 0, 10), Now.addSecs(-1))}
        << noStarts << QList<int>{None, None, None} << unchecked;
    // Started 60 s ago with a duration of 59 s, it ended one second before Now.
    QTest::newRow("duration ran out")
        << Now << QList<S>{withDuration(profile(1, S::TxDefaultProfile, 0, 0, 10), 59)} << noStarts
        << QList<int>{None, None, None} << unchecked;
    // The expired profile has level 5 and the lower limit. It must drop out before the levels are
    // compared, or it would hide the one that runs.
    QTest::newRow("expired one behind a running one")
        << Now
        << QList<S>{withValidTo(profile(1, S::TxDefaultProfile, 0, 5, 6), Now.addSecs(-1)),
                    profile(2, S::TxDefaultProfile, 0, 1, 11)}
        << noStarts << QList<int>{11, 11, 11} << unchecked;

    // At 10:00 the latest 20:00 that has passed is yesterday's. That occurrence ended at 21:00, so
    // there is no limit, but the start has still moved on by two days.
    const QDateTime threeDaysAgoAt20(Now.date().addDays(-3), QTime(20, 0), Qt::UTC);
    QTest::newRow("Daily at 10:00 starts yesterday 20:00")
        << Now << QList<S>{recurring(S::Daily, threeDaysAgoAt20)} << noStarts
        << QList<int>{None, None, None} << QDateTime(Now.date().addDays(-1), QTime(20, 0), Qt::UTC);
    // Exactly 3600 s after today's start of 20:00. The last second belongs to the occurrence, so
    // the limit of 10 still holds.
    const QDateTime at2100(Now.date(), QTime(21, 0), Qt::UTC);
    QTest::newRow("Daily at 21:00 starts today 20:00")
        << at2100 << QList<S>{recurring(S::Daily, threeDaysAgoAt20)} << noStarts
        << QList<int>{10, 10, 10} << QDateTime(Now.date(), QTime(20, 0), Qt::UTC);

    const QDate monday(2026, 6, 8);
    // The weekly profile starts on a Monday at 08:00 and runs until 09:00. On Tuesday the latest
    // start is the day before and its hour is over.
    const QDateTime twoWeeksBack(monday.addDays(-14), QTime(8, 0), Qt::UTC);
    QTest::newRow("Weekly on Tuesday starts this Monday")
        << QDateTime(monday.addDays(1), QTime(8, 30), Qt::UTC)
        << QList<S>{recurring(S::Weekly, twoWeeksBack)} << noStarts << QList<int>{None, None, None}
        << QDateTime(monday, QTime(8, 0), Qt::UTC);
    // One hour before this week's start, so the profile still stands on last Monday's. Taking the
    // weekday alone would give a start in the future.
    QTest::newRow("Weekly on Monday 07:00 starts last Monday")
        << QDateTime(monday, QTime(7, 0), Qt::UTC) << QList<S>{recurring(S::Weekly, twoWeeksBack)}
        << noStarts << QList<int>{None, None, None}
        << QDateTime(monday.addDays(-7), QTime(8, 0), Qt::UTC);
    QTest::newRow("Weekly on Monday 08:30 runs")
        << QDateTime(monday, QTime(8, 30), Qt::UTC) << QList<S>{recurring(S::Weekly, twoWeeksBack)}
        << noStarts << QList<int>{10, 10, 10} << QDateTime(monday, QTime(8, 0), Qt::UTC);
}

// Adds the row's profiles and transaction starts to a new manager, runs one pass by hand and
// compares. The pass is called directly, so the result does not depend on the timer.
void TestScheduleManager::evaluation()
{
    QFETCH(QDateTime, now);
    QFETCH(QList<Schedule>, profiles);
    QFETCH(QList<QDateTime>, transactionStarts);
    QFETCH(QList<int>, limits);
    QFETCH(QDateTime, movedStart);
    // The clock must be right before the first profile is added, since the manager reads it from
    // then on.
    m_now = now;

    ScheduleManager manager;
    for (const Schedule& each : std::as_const(profiles))
        manager.addSchedule(each);
    // The list index is one below the connector: the first start belongs to connector 1.
    for (int i = 0; i < transactionStarts.size(); ++i)
        manager.setTransactionStart(i + 1, transactionStarts.at(i));
    // Created after the transaction starts, because setting one evaluates at once and may already
    // emit.
    QSignalSpy updates(&manager, &ScheduleManager::updatedSchedules);
    manager.scheduleNow();
    QCOMPARE(limitsOf(manager), limits);
    // The limits were None before the pass and still are, so nothing has changed and nothing may
    // be announced.
    if (limits == QList<int>{None, None, None} && transactionStarts.isEmpty())
        QCOMPARE(updates.count(), 0);
    // The manager writes the start of the current occurrence back into its own copy of the
    // profile.
    if (movedStart.isValid())
        QCOMPARE(manager.schedules().first().startSchedule(), movedStart);
    // A second pass with nothing changed emits nothing.
    updates.clear();
    manager.scheduleNow();
    QCOMPARE(updates.count(), 0);
}

// A Relative profile is stored before its transaction exists. It must wait without a limit, then
// count from the transaction's start and not from when it was added.
void TestScheduleManager::relativeTxProfileStartsWithTransaction()
{
    ScheduleManager manager;
    Schedule tx = profile(1, Schedule::TxProfile, 1, 0, 6, Schedule::Relative);
    tx.setPeriods({SchedulePeriod(0, 6, 3), SchedulePeriod(600, 9, 3)});
    manager.addSchedule(tx);
    QSignalSpy updates(&manager, &ScheduleManager::updatedSchedules);
    // Without a transaction the profile gives nothing, and the pass has no change to report.
    manager.scheduleNow();
    QCOMPARE(manager.scheduleLimit(1), None);
    QCOMPARE(updates.count(), 0);

    // 600 s into the transaction is the first second of the second period, so the limit is 9 and
    // not 6.
    manager.setTransactionStart(1, Now.addSecs(-600));
    // No pass was called for: setting the start evaluates at once, with a single signal.
    QCOMPARE(updates.count(), 1);
    QCOMPARE(manager.scheduleLimit(1), 9);
    QCOMPARE(manager.scheduleLimit(2), None);

    // The transaction's end drops its profile and, on the next pass, its limit.
    manager.clearTxProfiles(1);
    QVERIFY(manager.schedules().isEmpty());
    // The profile is gone at once, but the limit follows with the timed pass, hence the waiting
    // check.
    QTRY_COMPARE(manager.scheduleLimit(1), None);
}

// When the profile in force is removed, the next one by level takes over.
void TestScheduleManager::removedProfileStopsCounting()
{
    ScheduleManager manager;
    manager.addSchedule(profile(1, Schedule::TxDefaultProfile, 1, 1, 8));
    manager.addSchedule(profile(3, Schedule::TxDefaultProfile, 1, 3, 13));
    // Waits for the timed pass, as adding a profile does not change the limits by itself.
    QTRY_COMPARE(manager.scheduleLimit(1), 13);
    QSignalSpy updates(&manager, &ScheduleManager::updatedSchedules);
    QCOMPARE(manager.clearScheduleById(3), ScheduleManager::Change::Done);
    // Clearing an id that is gone is told apart from a successful clear, so a caller can answer
    // the two differently.
    QCOMPARE(manager.clearScheduleById(3), ScheduleManager::Change::NothingMatched);
    QTRY_COMPARE(manager.scheduleLimit(1), 8);
    // The step from 13 to 8 must come as one signal, with no passing None in between.
    QCOMPARE(updates.count(), 1);
}

// Which earlier profiles a new one replaces. The ids that remain are given in the order in which
// the manager keeps them.
void TestScheduleManager::addRules_data()
{
    QTest::addColumn<QList<Schedule>>("profiles");
    QTest::addColumn<QList<int>>("ids");
    using S = Schedule;
    // The id alone is enough: purpose, connector and level all differ, and the first profile still
    // goes.
    QTest::newRow("same id, all else different")
        << QList<S>{profile(5, S::TxDefaultProfile, 1, 1, 8),
                    profile(5, S::ChargePointMaxProfile, 0, 4, 16)}
        << QList<int>{5};
    // A default for the station takes the place of those with the same level on the outlets, here
    // ids 1 and 2. Id 3 has level 1 and stays.
    QTest::newRow("TxDefault on 0 replaces its level on 1 and 2")
        << QList<S>{profile(1, S::TxDefaultProfile, 1, 2, 8),
                    profile(2, S::TxDefaultProfile, 2, 2, 8),
                    profile(3, S::TxDefaultProfile, 2, 1, 8),
                    profile(4, S::TxDefaultProfile, 0, 2, 10)}
        << QList<int>{3, 4};
    // The rule does not work the other way: a default for one outlet leaves the station's in
    // place.
    QTest::newRow("TxDefault on 1 keeps that of 0")
        << QList<S>{profile(1, S::TxDefaultProfile, 0, 2, 8),
                    profile(2, S::TxDefaultProfile, 1, 2, 8)}
        << QList<int>{1, 2};
    // Id 2 replaces id 1 because purpose, level and connector agree. Id 3 is for the other outlet
    // and stays beside it.
    QTest::newRow("same purpose, level and connector")
        << QList<S>{profile(1, S::TxProfile, 1, 0, 8), profile(2, S::TxProfile, 1, 0, 9),
                    profile(3, S::TxProfile, 2, 0, 9)}
        << QList<int>{2, 3};
}

void TestScheduleManager::addRules()
{
    QFETCH(QList<Schedule>, profiles);
    ScheduleManager manager;
    for (const Schedule& each : std::as_const(profiles))
        manager.addSchedule(each);
    QTEST(idsOf(manager), "ids");
}

// The three filters are connector, purpose and stack level; one left empty matches everything.
void TestScheduleManager::clearRules()
{
    ScheduleManager manager;
    manager.addSchedule(profile(1, Schedule::TxDefaultProfile, 0, 1, 8));
    manager.addSchedule(profile(2, Schedule::TxProfile, 1, 0, 9));
    manager.addSchedule(profile(3, Schedule::ChargePointMaxProfile, 0, 0, 16));

    using Change = ScheduleManager::Change;
    // Purpose fits id 1, but no profile has level 7. Filters must all match, so nothing is
    // cleared.
    QCOMPARE(manager.clearSchedule(std::nullopt, Schedule::TxDefaultProfile, 7),
             Change::NothingMatched);
    QCOMPARE(idsOf(manager), (QList<int>{1, 2, 3}));
    // Zero is a real filter here, the station itself, and not the same as no filter: ids 1 and 3
    // go and the transaction profile on connector 1 stays.
    QCOMPARE(manager.clearSchedule(0, std::nullopt, std::nullopt), Change::Done);
    QCOMPARE(idsOf(manager), (QList<int>{2}));
    QFile file(_file());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The clear has written the file itself. What remains is a transaction profile, which the file
    // does not hold, so the array is empty.
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).array(), QJsonArray());
    manager.addSchedule(profile(4, Schedule::TxDefaultProfile, 2, 1, 8));
    QCOMPARE(manager.clearSchedule(std::nullopt, std::nullopt, std::nullopt), Change::Done);
    QVERIFY(manager.schedules().isEmpty());
    QCOMPARE(manager.clearSchedule(std::nullopt, std::nullopt, std::nullopt),
             Change::NothingMatched);
}

// A change to what the file keeps holds only once the file is written; one that cannot be
// leaves the profiles in force as the file still has them. Transaction profiles need no file.
void TestScheduleManager::unwritableFileKeepsProfiles()
{
    using Change = ScheduleManager::Change;
    ScheduleManager manager;
    QCOMPARE(manager.storeSchedule(profile(1, Schedule::TxDefaultProfile, 0, 1, 8)), Change::Done);
    QCOMPARE(manager.storeSchedule(profile(2, Schedule::TxProfile, 1, 0, 9)), Change::Done);
    // Read in a lambda so that the QFile is closed again before the file is moved away below.
    const QByteArray stored = [&] {
        QFile file(_file());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // Two profiles were stored, but the file has just the default.
    QCOMPARE(QJsonDocument::fromJson(stored).array().size(), 1);

    // Nothing can be renamed over a folder.
    QVERIFY(QFile::rename(_file(), _file() + ".kept"));
    // A folder now stands where the file should be. Unlike removed write permission, this stops a
    // test that runs as root too.
    QVERIFY(QDir().mkpath(_file()));
    // Runs on an early return from a failed check as well. The folder has to go first, or the
    // rename back would meet the same obstacle.
    const auto restore = qScopeGuard([&] {
        QDir(_file()).removeRecursively();
        QFile::rename(_file() + ".kept", _file());
    });
    MessageLog log;
    QCOMPARE(manager.storeSchedule(profile(3, Schedule::ChargePointMaxProfile, 0, 0, 16)),
             Change::NotStored);
    // The same id replaces the stored default.
    QCOMPARE(manager.storeSchedule(profile(1, Schedule::TxProfile, 1, 0, 6)), Change::NotStored);
    QCOMPARE(manager.clearScheduleById(1), Change::NotStored);
    // The clear would also take id 2, which needs no file. As it takes id 1 too and that cannot be
    // written, neither goes: a change is made whole or not at all.
    QCOMPARE(manager.clearSchedule(std::nullopt, std::nullopt, std::nullopt), Change::NotStored);
    QVERIFY(log.contains(QtCriticalMsg, "Failed to write"));
    QCOMPARE(idsOf(manager), (QList<int>{1, 2}));
    manager.scheduleNow();
    // The default of 8 holds on the station and outlet 2, and the transaction profile of 9 on
    // outlet 1. The refused maximum of 16 and the refused 6 have left no trace.
    QCOMPARE(limitsOf(manager), (QList<int>{8, 9, 8}));
    // Nor does what the file never held need it.
    QCOMPARE(manager.storeSchedule(profile(5, Schedule::TxProfile, 2, 0, 7)), Change::Done);
    manager.clearTxProfiles(2);
    QCOMPARE(idsOf(manager), (QList<int>{1, 2}));
}

// Saves with one manager and loads with another, as after a restart of the daemon. Transaction
// profiles are not carried over.
void TestScheduleManager::profilesSurviveRestart()
{
    {
        ScheduleManager manager;
        manager.addSchedule(profile(1, Schedule::TxProfile, 1, 0, 9));
        // With nothing to keep, saving still succeeds and writes an empty array, not an empty or
        // missing file.
        QVERIFY(manager.saveTxDefaultAndChargePointMaxProfiles());
        QFile file(_file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(file.readAll()).array(), QJsonArray());

        manager.addSchedule(profile(2, Schedule::TxDefaultProfile, 1, 1, 8));
        manager.addSchedule(profile(3, Schedule::ChargePointMaxProfile, 0, 0, 16));
        QVERIFY(manager.saveTxDefaultAndChargePointMaxProfiles());
    }
    // The first manager is destroyed by now, so what this one knows comes from the file.
    ScheduleManager restarted;
    QVERIFY(restarted.loadTxDefaultAndChargePointMaxProfiles());
    QCOMPARE(idsOf(restarted), (QList<int>{2, 3}));
    const Schedule def = restarted.schedules().first();
    QCOMPARE(def.connectorId(), 1);
    // The start time must come back as the same moment, or the periods would be counted from the
    // wrong second.
    QCOMPARE(def.startSchedule(), Now.addSecs(-60));
    restarted.scheduleNow();
    // Outlet 1 gets the lower of its default 8 and the maximum 16; the station and outlet 2 have
    // the maximum alone.
    QCOMPARE(limitsOf(restarted), (QList<int>{16, 8, 16}));

    MessageLog log;
    // A missing file makes reloading fail, but the profiles in force stay. Emptying the list first
    // would lift the limits of a running station.
    QFile::remove(_file());
    QVERIFY(!restarted.reloadProfiles());
    QVERIFY(log.contains(QtWarningMsg, "file does not exist."));
    QCOMPARE(idsOf(restarted), (QList<int>{2, 3}));
}

// Each row has one defect and the text expected in the error. def and max are in order by
// themselves, so a refusal comes from the defect.
void TestScheduleManager::badFilesInstallNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    const QJsonObject def = storedElement(1, "TxDefaultProfile");
    const QJsonObject max = storedElement(2, "ChargePointMaxProfile");
    const QByteArray good = QJsonDocument(QJsonArray{def, max}).toJson();
    QJsonObject noConnector = def;
    noConnector.remove("connectorId");
    // The third element alone is wrong, and the two good ones before it must not be installed
    // either.
    QTest::newRow("one W element")
        << QJsonDocument(QJsonArray{def, max, storedElement(3, "TxDefaultProfile", "W")}).toJson()
        << "W is not supported";
    // Half of the text ends in the middle of the JSON, as after an interrupted write.
    QTest::newRow("truncated") << good.left(good.size() / 2) << "Failed to parse";
    QTest::newRow("not an array") << QJsonDocument(def).toJson() << "not an array";
    QTest::newRow("no connectorId") << QJsonDocument(QJsonArray{def, noConnector}).toJson()
                                    << "Required field 'connectorId' is missing";
    // The number 1 is not an object, so the loader finds no connectorId in it and reports that.
    QTest::newRow("element not an object") << QByteArray("[1]") << "connectorId";
}

// Loading is all or nothing: false is returned, the list stays empty and the file is not touched.
void TestScheduleManager::badFilesInstallNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    _writeFile(content);
    ScheduleManager manager;
    MessageLog log;
    QVERIFY(!manager.loadTxDefaultAndChargePointMaxProfiles());
    QVERIFY(manager.schedules().isEmpty());
    QVERIFY(log.contains(QtCriticalMsg, error));
    // One defect gives one critical message, so the error is not reported again on each level it
    // passes.
    int critical = 0;
    for (const auto& entry : log.entries())
        critical += entry.type == QtCriticalMsg;
    QCOMPARE(critical, 1);
    // The file stays as it was for a later fix.
    QFile file(_file());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

// Saving puts a new file in the place of the old one, and a new file would have the process's own
// group and default mode. The manager has to carry both over for other readers of the file.
void TestScheduleManager::groupAndModeKept()
{
    ScheduleManager manager;
    manager.addSchedule(profile(2, Schedule::TxDefaultProfile, 1, 1, 8));
    QVERIFY(manager.saveTxDefaultAndChargePointMaxProfiles());
    const QByteArray path = QFile::encodeName(_file());
    // A group other than the process's own, where the test may set one.
    gid_t group = ::getgid();
    // Giving a file to a foreign group takes root. Otherwise the process's own group is used, and
    // the check of the mode is the one that tells.
    if (struct group* other = ::getgrnam("nogroup"); other && ::getuid() == 0)
        group = other->gr_gid;
    // A uid of -1 tells chown to leave the owner as it is.
    QCOMPARE(::chown(path.constData(), static_cast<uid_t>(-1), group), 0);
    QCOMPARE(::chmod(path.constData(), 0640), 0);

    manager.addSchedule(profile(3, Schedule::ChargePointMaxProfile, 0, 0, 16));
    QVERIFY(manager.saveTxDefaultAndChargePointMaxProfiles());
    struct stat status;
    QCOMPARE(::stat(path.constData(), &status), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(status.st_gid, group);
    QFile file(_file());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Shows that the second save did write; an untouched old file would have kept its group and
    // mode as well.
    QCOMPARE(QJsonDocument::fromJson(file.readAll()).array().size(), 2);
    // No temporary file is left beside it.
    QCOMPARE(QDir(m_root.filePath("mnt/data/etc")).entryList(QDir::Files | QDir::Hidden),
             QStringList{"profiles.json"});
}

// GetCompositeSchedule's answer: the limit over the window, from the profiles as OCPP 1.6
// stacks them, as "startPeriod:limit" pairs; "none" where no profile applies.
void TestScheduleManager::composite_data()
{
    QTest::addColumn<QList<Schedule>>("profiles");
    QTest::addColumn<int>("connector");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("periods");

    // Replaces the helper's single period, which is why several rows give it a limit of 0. A
    // duration of 0 means that the profile has no end.
    const auto withPeriods = [](Schedule schedule, const QList<SchedulePeriod>& periods,
                                int duration = 0) {
        schedule.setPeriods(periods);
        schedule.setDuration(duration);
        return schedule;
    };
    using S = Schedule;
    QTest::newRow("no profile") << QList<Schedule>() << 1 << int(S::A) << "none";
    QTest::newRow("station default")
        << QList<Schedule>{profile(1, S::TxDefaultProfile, 0, 1, 12)} << 1 << int(S::A) << "0:12";
    // The outlet's own default wins although its level is 1 against 5: levels are not compared
    // between the station and an outlet.
    QTest::newRow("outlet default over the station's")
        << QList<Schedule>{profile(1, S::TxDefaultProfile, 0, 5, 12),
                           profile(2, S::TxDefaultProfile, 1, 1, 14)}
        << 1 << int(S::A) << "0:14";
    QTest::newRow("higher stack level")
        << QList<Schedule>{profile(1, S::TxDefaultProfile, 1, 1, 8),
                           profile(2, S::TxDefaultProfile, 1, 3, 13)}
        << 1 << int(S::A) << "0:13";
    // The transaction profile takes the place of the default of 6, and the maximum of 10 caps it:
    // 16 becomes 10, and the later 8 stays.
    QTest::newRow("tx profile under the station maximum")
        << QList<Schedule>{profile(1, S::ChargePointMaxProfile, 0, 0, 10),
                           profile(2, S::TxDefaultProfile, 0, 0, 6),
                           withPeriods(profile(3, S::TxProfile, 1, 0, 0),
                                       {SchedulePeriod(0, 16, 3), SchedulePeriod(360, 8, 3)})}
        << 1 << int(S::A) << "0:10 300:8";
    // Amperes times 230 V times phases: 16 * 230 * 3 is 11040, and 8 * 230 * 1 is 1840. The phases
    // come from each period.
    QTest::newRow("in watts") << QList<Schedule>{withPeriods(
                                     profile(3, S::TxProfile, 1, 0, 0),
                                     {SchedulePeriod(0, 16, 3), SchedulePeriod(360, 8, 1)})}
                              << 1 << int(S::W) << "0:11040 300:1840";
    // 300 s of duration less the 60 s already gone leave 240. After that no profile applies, and
    // the 32 passed in by composite() takes over.
    QTest::newRow("ends inside the window: the outlet's maximum")
        << QList<Schedule>{withPeriods(profile(1, S::TxDefaultProfile, 1, 0, 0),
                                       {SchedulePeriod(0, 6, 3)}, 300)}
        << 1 << int(S::A) << "0:6 240:32";
    // Connector 0 answers for the station. The default of an outlet does not limit it, although 6
    // is lower.
    QTest::newRow("station: its own profiles only")
        << QList<Schedule>{profile(1, S::ChargePointMaxProfile, 0, 0, 20),
                           profile(2, S::TxDefaultProfile, 1, 0, 6)}
        << 0 << int(S::A) << "0:20";
    // Begun three days and one minute ago, it has its present occurrence from 09:59. Of the 600 s,
    // 540 are left at Now.
    Schedule daily = withPeriods(
        profile(1, S::TxDefaultProfile, 1, 0, 0, S::Recurring, Now.addDays(-3).addSecs(-60)),
        {SchedulePeriod(0, 7, 3)}, 600);
    QTest::newRow("daily, again the next day")
        << QList<Schedule>{daily} << 1 << int(S::A) << "0:7 540:32";
}

// Asks for 600 s with an outlet maximum of 32 and compares the periods as one string, so that a
// superfluous or missing period fails as well as a wrong limit.
void TestScheduleManager::composite()
{
    QFETCH(QList<Schedule>, profiles);
    QFETCH(int, connector);
    QFETCH(int, unit);
    QFETCH(QString, periods);
    ScheduleManager manager;
    for (const Schedule& schedule : std::as_const(profiles))
        manager.addSchedule(schedule);
    const std::optional<Schedule> composite =
        manager.compositeSchedule(connector, 600, Schedule::RateUnit(unit), 32);
    // Where no profile applies there is no schedule at all, not one filled with the maximum.
    if (periods == QLatin1String("none")) {
        QVERIFY(!composite);
        return;
    }
    QVERIFY(composite);
    // The answer starts at Now and not at the start of a profile, and its period offsets count
    // from there.
    QCOMPARE(composite->startSchedule(), Now);
    QCOMPARE(composite->duration(), 600);
    QStringList found;
    for (const SchedulePeriod& period : composite->periods())
        found << QStringLiteral("%1:%2").arg(period.startPeriod()).arg(period.limit());
    QCOMPARE(found.join(u' '), periods);
}

QTEST_GUILESS_MAIN(TestScheduleManager)
#include "tst_schedulemanager.moc"
