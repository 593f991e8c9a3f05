/*
 * Checks when a locked site may be reset, by dating breach rows back from the test's clock in a
 * fresh database and asking KnUtil for the verdict. init() gives each data row its own clocks,
 * database and history; a test then builds a controller from a kirnet.ini it writes and seeds the
 * rows. KnUtil's functions take neither controller nor history as an argument, so both are
 * installed as process-wide instances first and cleared again in cleanup(). One slot goes on to
 * the outlets and checks that current is shared out again after the reset.
 */
#include "busnames.h"
#include "configfixture.h"
#include "databasemanager.h"
#include "kncontroller.h"
#include "kncontrollertestsupport.h"
#include "knenergymeter.h"
#include "knmil.h"
#include "kntestsupport.h"
#include "knutil.h"
#include "mildbmanager.h"
#include "standin.h"
#include "testbus.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// The expected column of status_data() holds this enum, and Qt Test stores column values by their
// meta type.
Q_DECLARE_METATYPE(MilResetStatus)

// The reset rules of a locked site on a seeded history, on the test's wall clock.
class TestKnMilReset : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void status_data();
    void status();
    void resetOfOneLock();
    void escalationToSuperLock();
    void waitingRegime();
    void notRunning();
    void lockedSiteBackAfterReset();

private:
    // A controller whose root is the import limiter of the rating ("fuse" for none).
    void _site(int rating, bool mil = true);
    // Rows, oldest first: "resolved@-10d", "active@-2h", "superlocked@-1h" (d, h or s ago).
    void _seed(const QStringList& rows);

    TestBus m_bus;
    QTemporaryDir m_root;
    std::unique_ptr<TestClocks> m_clocks;
    std::unique_ptr<QTemporaryDir> m_dbDir;
    // From here on each member is built on an earlier one, so the reverse order of destruction
    // takes down the user before what it uses.
    std::unique_ptr<DatabaseManager> m_database;
    std::unique_ptr<MilDBManager> m_history;
    std::unique_ptr<HistoryServices> m_services;
    std::unique_ptr<KnController> m_controller;
};

void TestKnMilReset::initTestCase()
{
    // The meter of the limiter asks the outlet daemon, which is absent on this bus.
    QVERIFY(m_bus.start());
    // Set before the first controller is built, because the kirnet.ini the tests write lies under
    // this root.
    qputenv("VT_ROOT", m_root.path().toUtf8());
    QVERIFY(QDir().mkpath(m_root.path() + "/mnt/data/etc"));
}

void TestKnMilReset::init()
{
    // Made first and dropped last in cleanup(), so that history and controller live wholly within
    // the test's time.
    m_clocks = std::make_unique<TestClocks>();
    // Qt Test runs init() for each data row too, so a new directory keeps the rows of one case
    // from counting in the next.
    m_dbDir = std::make_unique<QTemporaryDir>();
    m_database = std::make_unique<DatabaseManager>(m_dbDir->path());
    m_history = std::make_unique<MilDBManager>(m_database.get());
    m_services = std::make_unique<HistoryServices>(m_history.get());
    KnControllerServices::setInstance(m_services.get());
}

void TestKnMilReset::cleanup()
{
    // The instance pointer is cleared before the controller goes, so nothing can reach a destroyed
    // controller through it. Qt Test runs cleanup() after a failed check as well.
    KnController::setInstance(nullptr);
    m_controller.reset();
    KnControllerServices::setInstance(nullptr);
    m_services.reset();
    m_history.reset();
    m_database.reset();
    m_clocks.reset();
}

// Takes two charging outlets through lock and reset: they stand at 0 A while the seeded row is
// active, and get current again from the first tick after the reset.
void TestKnMilReset::lockedSiteBackAfterReset()
{
    // The limiter's meter reads on the outlet daemon's stand-in, as of the test's clock.
    StandIn outletd(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
    QVERIFY2(outletd.start(), qPrintable(outletd.errorOutput()));
    const QJsonObject values{
        {QStringLiteral("current1"), 5.0},
        {QStringLiteral("current2"), 5.0},
        {QStringLiteral("current3"), 5.0},
        {QStringLiteral("power"), 3000.0},
        {QStringLiteral("last_update"), double(m_clocks->wall.now.toSecsSinceEpoch())}};
    // The key has to equal the meter= value in the configuration below, or the limiter's meter
    // finds no reading.
    const QJsonObject meters{
        {QStringLiteral("modbus/1/7"), QJsonObject{{QStringLiteral("info"), QStringLiteral("EM:1")},
                                                   {QStringLiteral("values"), values}}}};
    QVERIFY(succeeded(outletd.control().SetProperty(
        SlaveControllerPaths::MeasurementManager, QStringLiteral("org.vantrel.sim.Meter"),
        QStringLiteral("PathMeters"),
        QDBusVariant(QString::fromUtf8(QJsonDocument(meters).toJson(QJsonDocument::Compact))))));

    // Both service objects share m_history, so the rows from _seed() are also what this
    // controller's services offer.
    RecordingServices services;
    services.history = m_history.get();
    KnControllerServices::setInstance(&services);
    // The line outlet\size=2 is the QSettings form of an array length and gives the station its
    // two outlets.
    ConfigFixture::write(m_root.path() + "/mnt/data/etc/kirnet.ini",
                         "[grid]\ntype=mil\nrating=40\nparent=grid\nmeter=modbus/1/7\n"
                         "[st1]\ntype=station\nparent=grid\nrating=32\nPhaseRotation=RST\n"
                         "outlet\\size=2\n");
    _seed({"active@-1h"});
    m_controller = std::make_unique<KnController>();
    KnController::setInstance(m_controller.get());
    auto* mil = dynamic_cast<KnMil*>(m_controller->root());
    QVERIFY(mil);
    // The reading arrives over the bus, so the event loop must run until it is in; the 17 A
    // expected at the end depend on its 5 A per phase.
    QVERIFY(QTest::qWaitFor([&] { return mil->meter()->power() == 3000.0; }, 3000));
    // One controller pass by hand. The outlets are marked as seen so that they count as online,
    // and the limit is brought up to date before updateNow() shares it out.
    const auto tick = [&] {
        for (KnOutlet* outlet : mil->outlets())
            outlet->updateLastSeen();
        mil->updateLimit();
        mil->checkCurrentDraw();
        m_controller->updateNow();
    };
    for (KnOutlet* outlet : mil->outlets())
        charge(outlet, 32);
    tick();
    for (KnOutlet* outlet : mil->outlets())
        QCOMPARE(outlet->usableCurrent(), 0);

    QCOMPARE(KnUtil::resetStateThreeLock(), MilResetStatus::Possible);
    // 40 A less the metered 5 A leaves 35 A on a phase, which two outlets share as 17 A each in
    // whole amperes.
    tick();
    // The limiter's 40 A less what its meter sees beside the outlets, shared by the two.
    for (KnOutlet* outlet : mil->outlets())
        QCOMPARE(outlet->usableCurrent(), 17);
    // The recording services are a local of this test, so the fixture's own go back in before it
    // ends and cleanup() destroys the controller.
    KnControllerServices::setInstance(m_services.get());
}

// Without mil the root is a plain fuse, which is the site that has no import limiter. A failed
// QVERIFY returns from this helper only; the test is marked as failed but its body goes on.
void TestKnMilReset::_site(int rating, bool mil)
{
    const QByteArray root = mil ? QByteArray("[grid]\ntype=mil\nmeter=modbus/1/7\n")
                                : QByteArray("[grid]\ntype=fuse\n");
    ConfigFixture::write(m_root.path() + "/mnt/data/etc/kirnet.ini",
                         root + "parent=grid\nrating=" + QByteArray::number(rating) + "\n");
    m_controller = std::make_unique<KnController>();
    QVERIFY(m_controller->root());
    KnController::setInstance(m_controller.get());
}

// Traced for "resolved@-10d": the status is "resolved", mid(1) drops the minus sign, chopped(1)
// leaves 10, and the unit d makes it 864000 s before the clock's present time. The resolve call
// names a time and no row, so a row meant to stay active has to come after the resolved ones.
void TestKnMilReset::_seed(const QStringList& rows)
{
    for (const QString& row : rows) {
        const QString status = row.section(QLatin1Char('@'), 0, 0);
        const QString ago = row.section(QLatin1Char('@'), 1).mid(1);
        const qint64 amount = ago.chopped(1).toLongLong();
        const QChar unit = ago.back();
        const std::chrono::seconds offset(amount * (unit == QLatin1Char('d')   ? 86400
                                                    : unit == QLatin1Char('h') ? 3600
                                                                               : 1));
        const MilDBManager::TimePoint at = KnClock::wallTimePoint() - offset;
        // A super-lock is stored on its own, without a breach row.
        if (status == QLatin1String("superlocked")) {
            QVERIFY(m_history->setSuperLocked(at));
            continue;
        }
        QVERIFY(m_history->addStateThreeBreach(at, MilBreachCause::Long));
        if (status == QLatin1String("resolved"))
            QVERIFY(m_history->resolveActiveStateThreeBreaches(at + 1s));
    }
}

void TestKnMilReset::status_data()
{
    QTest::addColumn<int>("rating");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<MilResetStatus>("expected");

    QTest::newRow("count site, one active lock")
        << 40 << QStringList{"active@-1h"} << MilResetStatus::Possible;
    QTest::newRow("three resets in 30 days")
        << 40 << QStringList{"resolved@-10d", "resolved@-5d", "resolved@-1d", "active@-1h"}
        << MilResetStatus::MaxResetsReached;
    // 30 days are 2592000 s. The breach lies 1 s beyond that and _seed() resolves it one second
    // later, exactly 30 days ago. It no longer counts, which leaves two resets.
    QTest::newRow("oldest reset 30 days and 1 s ago")
        << 40 << QStringList{"resolved@-2592001s", "resolved@-5d", "resolved@-1d", "active@-1h"}
        << MilResetStatus::Possible;
    QTest::newRow("99 A counts") << 99
                                 << QStringList{"resolved@-10d", "resolved@-5d", "resolved@-1d",
                                                "active@-1h"}
                                 << MilResetStatus::MaxResetsReached;
    // From 100 A on the three earlier resets do not matter, only the age of the lock: 5 h is past
    // the 4 h that waitingRegime() counts down.
    QTest::newRow("100 A waits") << 100
                                 << QStringList{"resolved@-10d", "resolved@-5d", "resolved@-1d",
                                                "active@-5h"}
                                 << MilResetStatus::Possible;
    QTest::newRow("wait site locked 2 h ago")
        << 100 << QStringList{"active@-2h"} << MilResetStatus::TooSoon;
    QTest::newRow("not locked") << 40 << QStringList{"resolved@-1d"} << MilResetStatus::NotLocked;
    QTest::newRow("super-lock without an active row")
        << 40 << QStringList{"resolved@-1d", "superlocked@-1h"} << MilResetStatus::SuperLocked;
    QTest::newRow("no import limiter")
        << -1 << QStringList{"active@-1h"} << MilResetStatus::NotUsed;
}

void TestKnMilReset::status()
{
    QFETCH(int, rating);
    QFETCH(QStringList, rows);
    QFETCH(MilResetStatus, expected);

    // A rating of -1 stands for no import limiter; the 32 A just give the fuse a valid rating.
    _site(rating < 0 ? 32 : rating, rating >= 0);
    _seed(rows);
    QCOMPARE(KnUtil::resetStatus(), expected);
    QCOMPARE(KnUtil::canReset(), expected == MilResetStatus::Possible);
    QCOMPARE(KnUtil::milRegime(), rating < 0      ? MilRegime::NotUsed
                                  : rating >= 100 ? MilRegime::ResetWait
                                                  : MilRegime::ResetCount);
}

// resetStateThreeLock() returns the status it found: Possible means the lock has been lifted, and
// a second call finds NotLocked.
void TestKnMilReset::resetOfOneLock()
{
    _site(40);
    _seed({"active@-1h"});
    QVERIFY(KnUtil::milIsLocked());
    QCOMPARE(KnUtil::resetStateThreeLock(), MilResetStatus::Possible);
    QVERIFY(!KnUtil::milIsLocked());
    QCOMPARE(KnUtil::resetStatus(), MilResetStatus::NotLocked);
    QCOMPARE(KnUtil::resetStateThreeLock(), MilResetStatus::NotLocked);
    QCOMPARE(KnUtil::timeUntilReset(), 0);
}

// The refused reset is itself what sets the super-lock: the first call answers MaxResetsReached,
// and from then on the status is SuperLocked until resetStateSuperLocked() lifts both locks.
void TestKnMilReset::escalationToSuperLock()
{
    _site(40);
    _seed({"resolved@-10d", "resolved@-5d", "resolved@-1d", "active@-1h"});
    QCOMPARE(KnUtil::resetStateThreeLock(), MilResetStatus::MaxResetsReached);
    QVERIFY(KnUtil::milIsPermanentLocked());
    QVERIFY(KnUtil::milIsLocked());
    QCOMPARE(KnUtil::resetStateThreeLock(), MilResetStatus::SuperLocked);
    QCOMPARE(KnUtil::resetStatus(), MilResetStatus::SuperLocked);
    QVERIFY(KnUtil::resetStateSuperLocked());
    QVERIFY(!KnUtil::milIsPermanentLocked());
    QVERIFY(!KnUtil::milIsLocked());
    QCOMPARE(KnUtil::resetStatus(), MilResetStatus::NotLocked);
}

// The wait is 4 h from the breach: 14400 s less the 7200 s already gone leaves 7200.
void TestKnMilReset::waitingRegime()
{
    _site(100);
    _seed({"active@-2h"});
    QCOMPARE(KnUtil::timeUntilReset(), 7200);
    m_clocks->advance(10s);
    QCOMPARE(KnUtil::timeUntilReset(), 7190);
    QCOMPARE(KnUtil::resetStatus(), MilResetStatus::TooSoon);
    // Now 7200 + 10 + 7200 = 14410 s have passed; the remainder of -10 s is reported as 0.
    m_clocks->advance(2h);
    QCOMPARE(KnUtil::timeUntilReset(), 0);
    QCOMPARE(KnUtil::resetStatus(), MilResetStatus::Possible);
    QCOMPARE(KnUtil::resetStateThreeLock(), MilResetStatus::Possible);
    QCOMPARE(KnUtil::timeUntilReset(), 0);
}

void TestKnMilReset::notRunning()
{
    // No controller is built in this slot, and the remembered answer is dropped so that one from
    // an earlier slot cannot stand in.
    KnUtil::forgetKirnetEnabled();
    QCOMPARE(KnUtil::milRegime(), MilRegime::NotRunning);
    QCOMPARE(KnUtil::resetStatus(), MilResetStatus::NotRunning);
    QCOMPARE(KnUtil::resetStateThreeLock(), MilResetStatus::NotRunning);
    QCOMPARE(KnUtil::timeUntilReset(), 0);
}

QTEST_GUILESS_MAIN(TestKnMilReset)
#include "tst_knmilreset.moc"
