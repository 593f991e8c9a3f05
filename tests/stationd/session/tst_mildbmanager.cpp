// MilDBManager: the caps of both tables (lock-outs in force are never dropped), windows, counts
// and sums, the listings, times beyond 2038, and the signals that follow a change by 100 ms.

#include "databasemanager.h"
#include "mildbmanager.h"

#include "messagelog.h"
#include "sqlitetool.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <memory>

namespace {
using TimePoint = MilDBManager::TimePoint;

TimePoint at(qint64 seconds)
{
    return TimePoint(std::chrono::seconds(seconds));
}

const qint64 T0 = 1797545214;        // Thu Dec 17 22:06:54 2026 UTC
const qint64 After2038 = 2208988800; // Sun Jan 1 00:00:00 2040 UTC
} // namespace

class TestMilDBManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void breachTableKeepsForty();
    void lockOutTableKeepsForty_data();
    void lockOutTableKeepsForty();
    void windowsCountsAndSums();
    void listingsAndLatest();
    void signalsFollowTheirChange();
    void superLock();

private:
    QString file() const { return m_dir->filePath(QStringLiteral("vantrel.db")); }
    QByteArray sql(const QString& statement) { return SqliteTool::run(file(), statement); }
    void start();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseManager> m_database;
    std::unique_ptr<MilDBManager> m_mil;
};

void TestMilDBManager::initTestCase()
{
    QVERIFY2(!SqliteTool::path().isEmpty(), "the sqlite3 tool is missing (scripts/deps.sh)");
    // The listings print local time.
    qputenv("TZ", "UTC");
    tzset();
}

void TestMilDBManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestMilDBManager::cleanup()
{
    m_mil.reset();
    m_database.reset();
    m_dir.reset();
}

void TestMilDBManager::start()
{
    m_mil.reset();
    m_database = std::make_unique<DatabaseManager>(m_dir->path());
    m_mil = std::make_unique<MilDBManager>(m_database.get());
}

void TestMilDBManager::breachTableKeepsForty()
{
    start();
    // The same second replaces the stored breach and holds the later duration.
    QVERIFY(m_mil->addBreach(at(T0), 20));
    QVERIFY(m_mil->addBreach(at(T0) + std::chrono::milliseconds(900), 45));
    QCOMPARE(sql(QStringLiteral("SELECT endTime, duration FROM mil")),
             QByteArray::number(T0) + "|45");

    for (int i = 1; i < 40; ++i)
        QVERIFY(m_mil->addBreach(at(T0 + 60 * i), 20));
    {
        MessageLog log;
        QVERIFY(m_mil->addBreach(at(T0 + 60 * 40), 30));
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Dropping oldest breach")));
    }
    QCOMPARE(sql(QStringLiteral("SELECT count(*), min(endTime), max(endTime) FROM mil")),
             QByteArray::number(40) + '|' + QByteArray::number(T0 + 60) + '|' +
                 QByteArray::number(T0 + 2400));
}

void TestMilDBManager::lockOutTableKeepsForty_data()
{
    QTest::addColumn<QString>("statusOfOldest"); // row 0; later rows alternate as given
    QTest::addColumn<QString>("statusOfOthers");
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<qint64>("droppedTime");

    QTest::newRow("all resolved: the oldest goes") << "resolved"
                                                   << "resolved" << 40 << T0;
    QTest::newRow("oldest active: the oldest resolved goes") << "active"
                                                             << "resolved" << 40 << T0 + 1;
    QTest::newRow("oldest super-locked: the oldest resolved goes") << "superlocked"
                                                                   << "resolved" << 40 << T0 + 1;
    QTest::newRow("only lock-outs in force: none goes") << "active"
                                                        << "active" << 41 << qint64(0);
}

void TestMilDBManager::lockOutTableKeepsForty()
{
    QFETCH(QString, statusOfOldest);
    QFETCH(QString, statusOfOthers);
    QFETCH(int, rowsAfter);
    QFETCH(qint64, droppedTime);
    start();
    QVERIFY(!sql(QStringLiteral(
                     "INSERT INTO milStateThree (breachtime, status, cause) VALUES (%1, '%2', "
                     "'long'); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                     "WHERE i < 39) INSERT INTO milStateThree (breachtime, status, cause) SELECT "
                     "%1 + i, '%3', 'burst' FROM n;")
                     .arg(T0)
                     .arg(statusOfOldest, statusOfOthers))
                 .isNull());

    MessageLog log;
    QVERIFY(m_mil->addStateThreeBreach(at(T0 + 100), MilBreachCause::Short));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("state 3 breachLimits limit reached")));
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM milStateThree")),
             QByteArray::number(rowsAfter));
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM milStateThree WHERE breachtime = %1")
                     .arg(droppedTime)),
             QByteArray("0"));
    // A lock-out in force is still there.
    QCOMPARE(sql(QStringLiteral("SELECT status, cause FROM milStateThree WHERE breachtime = %1")
                     .arg(T0 + 100)),
             QByteArray("active|short"));
    if (statusOfOldest != QLatin1String("resolved"))
        QCOMPARE(
            sql(QStringLiteral("SELECT status FROM milStateThree WHERE breachtime = %1").arg(T0)),
            statusOfOldest.toUtf8());
}

void TestMilDBManager::windowsCountsAndSums()
{
    start();
    QCOMPARE(m_mil->sumBreachDurations(15, at(0)), std::optional<std::int64_t>(0));
    QVERIFY(m_mil->addBreach(at(T0), 10)); // shorter than the minimum
    QVERIFY(m_mil->addBreach(at(T0 + 100), 20));
    QVERIFY(m_mil->addBreach(at(T0 + 200), 300));
    QVERIFY(m_mil->addBreach(at(After2038), 5000000000)); // beyond 32 bits as well

    QCOMPARE(m_mil->countBreaches(0, at(0)), std::optional<int>(4));
    QCOMPARE(m_mil->countBreaches(15, at(0)), std::optional<int>(3));
    // The window starts after its time.
    QCOMPARE(m_mil->countBreaches(15, at(T0 + 100)), std::optional<int>(2));
    QCOMPARE(m_mil->sumBreachDurations(15, at(T0 - 1)), std::optional<std::int64_t>(5000000320LL));
    QCOMPARE(m_mil->sumBreachDurations(0, at(T0 + 100)), std::optional<std::int64_t>(5000000300LL));
    QCOMPARE(m_mil->sumBreachDurations(15, at(After2038)), std::optional<std::int64_t>(0));

    QVERIFY(m_mil->addStateThreeBreach(at(T0), MilBreachCause::Long));
    QVERIFY(m_mil->resolveActiveStateThreeBreaches(at(T0 + 50)));
    QVERIFY(m_mil->addStateThreeBreach(at(T0 + 100), MilBreachCause::Burst));
    QVERIFY(m_mil->setSuperLocked(at(After2038)));
    const auto count = [&](qint64 since, MilBreachStatus status) {
        return m_mil->countStateThreeBreaches(at(since), status);
    };
    QCOMPARE(count(0, MilBreachStatus::Unknown), std::optional<int>(3));
    QCOMPARE(count(0, MilBreachStatus::Active), std::optional<int>(1));
    QCOMPARE(count(0, MilBreachStatus::Resolved), std::optional<int>(1));
    QCOMPARE(count(T0, MilBreachStatus::Unknown), std::optional<int>(2));
    QCOMPARE(count(T0 + 100, MilBreachStatus::SuperLocked), std::optional<int>(1));
    QCOMPARE(m_mil->activeStateThreeBreachCount(), std::optional<int>(1));
    QCOMPARE(m_mil->superLockCount(), std::optional<int>(1));

    QVERIFY(m_mil->removeBreachesBefore(at(T0 + 200)));
    QCOMPARE(m_mil->countBreaches(0, at(0)), std::optional<int>(2));
    QVERIFY(m_mil->removeStateThreeBreachesBefore(at(T0 + 100)));
    QCOMPARE(count(0, MilBreachStatus::Unknown), std::optional<int>(2));
}

void TestMilDBManager::listingsAndLatest()
{
    start();
    QCOMPARE(m_mil->latestStateThreeBreach(), TimePoint{});
    QVERIFY(m_mil->getAllBreaches().isEmpty());

    QVERIFY(m_mil->addBreach(at(After2038), 30));
    QVERIFY(m_mil->addBreach(at(T0), 20));
    QVERIFY(!sql(QStringLiteral("INSERT INTO mil VALUES (NULL, 5)")).isNull());
    QCOMPARE(m_mil->getAllBreaches(),
             (QList<QVariantMap>{
                 {{"endTime", QStringLiteral("Sun Jan  1 00:00:00 2040")}, {"duration", 30}},
                 {{"endTime", QStringLiteral("Thu Dec 17 22:06:54 2026")}, {"duration", 20}},
                 {{"endTime", QStringLiteral("")}, {"duration", 5}},
             }));

    QVERIFY(m_mil->addStateThreeBreach(at(T0), MilBreachCause::Long));
    QCOMPARE(m_mil->latestStateThreeBreach(), at(T0));
    QVERIFY(m_mil->addStateThreeBreach(at(After2038), MilBreachCause::Total));
    QCOMPARE(m_mil->latestStateThreeBreach(), at(After2038));
    QVERIFY(m_mil->resolveStateThreeBreaches(at(After2038 + 1), MilBreachStatus::Active));
    QVERIFY(m_mil->addStateThreeBreach(at(T0 + 1), MilBreachCause::Burst));
    QCOMPARE(m_mil->getAllStateThreeBreaches(),
             (QList<QVariantMap>{
                 {{"breachtime", QStringLiteral("Thu Dec 17 22:06:54 2026")},
                  {"resolvetime", QStringLiteral("Sun Jan  1 00:00:01 2040")},
                  {"status", QStringLiteral("resolved")},
                  {"cause", QStringLiteral("long")}},
                 {{"breachtime", QStringLiteral("Sun Jan  1 00:00:00 2040")},
                  {"resolvetime", QStringLiteral("Sun Jan  1 00:00:01 2040")},
                  {"status", QStringLiteral("resolved")},
                  {"cause", QStringLiteral("total")}},
                 {{"breachtime", QStringLiteral("Thu Dec 17 22:06:55 2026")},
                  {"resolvetime", QStringLiteral("")},
                  {"status", QStringLiteral("active")},
                  {"cause", QStringLiteral("burst")}},
             }));
    QCOMPARE(sql(QStringLiteral("SELECT quote(resolvetime) FROM milStateThree WHERE status = "
                                "'active'")),
             QByteArray("NULL"));
}

void TestMilDBManager::signalsFollowTheirChange()
{
    start();
    QSignalSpy added(m_mil.get(), &MilDBManager::activeBreachAdded);
    QSignalSpy cleared(m_mil.get(), &MilDBManager::activeBreachesCleared);
    QSignalSpy superCleared(m_mil.get(), &MilDBManager::superLocksCleared);

    QVERIFY(m_mil->addStateThreeBreach(at(T0), MilBreachCause::Long));
    QCOMPARE(added.size(), 0);
    QTest::qWait(50);
    QCOMPARE(added.size(), 0);
    QVERIFY(added.wait(1000));
    QCOMPARE(added.size(), 1);

    // Resolving with nothing active still announces the cleared state.
    QVERIFY(m_mil->resolveActiveStateThreeBreaches(at(T0 + 10)));
    QVERIFY(m_mil->resolveActiveStateThreeBreaches(at(T0 + 20)));
    QCOMPARE(cleared.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(cleared.size(), 2, 5000);
    QCOMPARE(sql(QStringLiteral("SELECT resolvetime FROM milStateThree")),
             QByteArray::number(T0 + 10));

    // A store that is gone emits nothing.
    QVERIFY(m_mil->addStateThreeBreach(at(T0 + 30), MilBreachCause::Long));
    m_mil.reset();
    QTest::qWait(200);
    QCOMPARE(added.size(), 1);
    QCOMPARE(superCleared.size(), 0);
}

void TestMilDBManager::superLock()
{
    start();
    QSignalSpy added(m_mil.get(), &MilDBManager::superLockAdded);
    QSignalSpy activeCleared(m_mil.get(), &MilDBManager::activeBreachesCleared);
    QSignalSpy superCleared(m_mil.get(), &MilDBManager::superLocksCleared);

    QVERIFY(m_mil->addStateThreeBreach(at(T0), MilBreachCause::Long));
    QVERIFY(m_mil->addStateThreeBreach(at(T0 + 5), MilBreachCause::Burst));
    // In the same second as a lock-out, the super-lock takes its row.
    QVERIFY(m_mil->setSuperLocked(at(T0 + 5)));
    QCOMPARE(sql(QStringLiteral("SELECT breachtime, status, cause FROM milStateThree ORDER BY "
                                "rowid")),
             QByteArray::number(T0) + "|active|long\n" + QByteArray::number(T0 + 5) +
                 "|superlocked|total");
    {
        MessageLog log;
        QVERIFY(m_mil->setSuperLocked(at(T0 + 60)));
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Already super-locked")));
    }
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM milStateThree")), QByteArray("2"));
    QTRY_COMPARE_WITH_TIMEOUT(added.size(), 1, 5000);
    QTest::qWait(150);
    QCOMPARE(added.size(), 1);

    QVERIFY(m_mil->resolveSuperLock(at(T0 + 100)));
    QCOMPARE(sql(QStringLiteral("SELECT group_concat(status || ':' || resolvetime) FROM "
                                "milStateThree")),
             "resolved:" + QByteArray::number(T0 + 100) +
                 ",resolved:" + QByteArray::number(T0 + 100));
    QTRY_COMPARE_WITH_TIMEOUT(superCleared.size(), 1, 5000);
    QTest::qWait(150);
    QCOMPARE(activeCleared.size(), 0);
}

QTEST_GUILESS_MAIN(TestMilDBManager)
#include "tst_mildbmanager.moc"
