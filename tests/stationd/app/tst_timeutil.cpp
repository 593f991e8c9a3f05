#include "busnames.h"
#include "standin.h"
#include "systemclock.h"
#include "testbus.h"
#include "timeutil.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

namespace {
// Stands in for the machine's clock: a fixed time, and every attempt to set it.
class RecordingClock : public SystemClock {
public:
    QDateTime currentUtc() const override { return now; }
    bool setSecondsSinceEpoch(qint64 seconds) override
    {
        // Recorded before the refusal is looked at, so a refused attempt still counts as one.
        settings << seconds;
        // The failure is reported as a system call would report it, through errno, for the code
        // under test to pick up.
        if (refuse)
            errno = EPERM;
        return !refuse;
    }

    QDateTime now;
    QList<qint64> settings;
    bool refuse = false;
};

// The 700 ms make dropping a fraction differ from rounding it: 1001 ms later is 12:00:01.701,
// which must be set as 12:00:01 and not 12:00:02.
const QDateTime Noon = QDateTime(QDate(2024, 5, 17), QTime(12, 0, 0, 700), Qt::UTC);
} // namespace

class TestTimeUtil : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void setSystemTimeThreshold_data();
    void setSystemTimeThreshold();
    void clockThatCannotBeSet();
    void systemTimeValidity_data();
    void systemTimeValidity();
    void isValidTime_data();
    void isValidTime();
    void systemUptime_data();
    void systemUptime();
    void secondsBetweenTruncates_data();
    void secondsBetweenTruncates();

private:
    // Declared before m_standIn and so destroyed after it: the bus outlasts the service that is
    // connected to it.
    TestBus m_bus;
    QTemporaryDir m_root;
    StandIn m_standIn{QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager};
    RecordingClock m_clock;
};

void TestTimeUtil::initTestCase()
{
    // Setting the time asks the system manager to copy it to the hardware clock.
    QVERIFY(m_bus.start());
    QVERIFY2(m_standIn.start(), qPrintable(m_standIn.errorOutput()));
    qputenv("VT_ROOT", m_root.path().toUtf8());
    qputenv("VT_PROC_ROOT", m_root.filePath(QStringLiteral("proc")).toUtf8());
}

void TestTimeUtil::init()
{
    // A new object also resets refuse and settings, which an earlier test may have changed.
    m_clock = RecordingClock();
    m_clock.now = Noon;
    SystemClock::install(&m_clock);
    QVERIFY(succeeded(m_standIn.control().ClearCalls()));
}

void TestTimeUtil::cleanup()
{
    // Runs after a failed row too, so the installed pointer to m_clock does not stay behind
    // between tests.
    SystemClock::install(nullptr);
}

void TestTimeUtil::setSystemTimeThreshold_data()
{
    QTest::addColumn<qint64>("offsetMs");
    // The expected return value in milliseconds, without sign. Zero also means that neither the
    // clock nor the system manager may be touched.
    QTest::addColumn<qint64>("adjustment");

    QTest::newRow("same time") << qint64(0) << qint64(0);
    QTest::newRow("1000 ms ahead") << qint64(1000) << qint64(0);
    QTest::newRow("1000 ms behind") << qint64(-1000) << qint64(0);
    // The limit itself is still tolerated: 1000 ms gives no adjustment, 1001 ms is the first
    // difference that does, in either direction.
    QTest::newRow("1001 ms ahead") << qint64(1001) << qint64(1001);
    QTest::newRow("1001 ms behind") << qint64(-1001) << qint64(1001);
    QTest::newRow("an hour ahead") << qint64(3600000) << qint64(3600000);
}

void TestTimeUtil::setSystemTimeThreshold()
{
    QFETCH(qint64, offsetMs);
    QFETCH(qint64, adjustment);
    const QDateTime backendTime = Noon.addMSecs(offsetMs);
    if (adjustment) {
        // Expected messages have to be announced before the call. QTest fails the row if one of
        // them does not appear, so these lines also check that the change is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Time difference between backend"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Setting system time to"));
    }
    QCOMPARE(TimeUtil::setSystemTime(backendTime), adjustment);

    const QStringList calls = m_standIn.control().Calls().value();
    if (adjustment) {
        // Whole seconds: the part below a second is dropped.
        QCOMPARE(m_clock.settings, QList<qint64>{backendTime.toSecsSinceEpoch()});
        QCOMPARE(calls, QStringList{QStringLiteral("com.orvex.Time.SyncHwClock()")});
    } else {
        // A tolerated difference must leave no trace: no attempt on the clock and no request to
        // copy it.
        QVERIFY(m_clock.settings.isEmpty());
        QVERIFY(calls.isEmpty());
    }
}

void TestTimeUtil::clockThatCannotBeSet()
{
    m_clock.refuse = true;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Time difference"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Setting system time"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^System time could not be set:"));
    // A minute is well past the limit, so the clock is tried once. As it refuses, the result is 0,
    // as if no adjustment had been needed, and the hardware clock must not be synchronised.
    QCOMPARE(TimeUtil::setSystemTime(Noon.addSecs(60)), qint64(0));
    QCOMPARE(m_clock.settings.size(), 1);
    QVERIFY(m_standIn.control().Calls().value().isEmpty());
}

void TestTimeUtil::systemTimeValidity_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("valid");
    QTest::newRow("clock lost at power-off") << QDateTime::fromSecsSinceEpoch(0, Qt::UTC) << false;
    // This row and the next are one second apart and pin the boundary: the year 2011 is the first
    // one accepted.
    QTest::newRow("last second of 2010")
        << QDateTime(QDate(2010, 12, 31), QTime(23, 59, 59), Qt::UTC) << false;
    QTest::newRow("first second of 2011")
        << QDateTime(QDate(2011, 1, 1), QTime(0, 0), Qt::UTC) << true;
}

void TestTimeUtil::systemTimeValidity()
{
    QFETCH(QDateTime, now);
    QFETCH(bool, valid);
    m_clock.now = now;
    QCOMPARE(TimeUtil::isSystemTimeValid(), valid);
}

void TestTimeUtil::isValidTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<bool>("valid");
    // A default-constructed QDateTime is null, so it has no year to compare and must be turned
    // down as well.
    QTest::newRow("invalid") << QDateTime() << false;
    QTest::newRow("2010") << QDateTime(QDate(2010, 6, 1), QTime(12, 0), Qt::UTC) << false;
    QTest::newRow("2011") << QDateTime(QDate(2011, 1, 1), QTime(0, 0), Qt::UTC) << true;
}

void TestTimeUtil::isValidTime()
{
    QFETCH(QDateTime, time);
    QFETCH(bool, valid);
    QCOMPARE(TimeUtil::isValidTime(time), valid);
}

void TestTimeUtil::systemUptime_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("uptime");
    // Only the first number counts, and its fraction is dropped: 12345.67 becomes 12345.
    QTest::newRow("two numbers") << QByteArray("12345.67 23456.78\n") << 12345;
    QTest::newRow("leading blanks") << QByteArray("   42.99 1.00\n") << 42;
    QTest::newRow("below a second") << QByteArray("0.99 0.50\n") << 0;
    QTest::newRow("single number") << QByteArray("7") << 7;
    QTest::newRow("double blank") << QByteArray("8  9\n") << 8;
    QTest::newRow("not a number") << QByteArray("abc 1.0\n") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    // 1e20 is a proper number but does not fit an int, so it is answered with 0 like unreadable
    // text.
    QTest::newRow("out of range") << QByteArray("1e20 1\n") << 0;
}

void TestTimeUtil::systemUptime()
{
    QFETCH(QByteArray, content);
    QFETCH(int, uptime);
    QDir().mkpath(m_root.filePath(QStringLiteral("proc")));
    QFile file(m_root.filePath(QStringLiteral("proc/uptime")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    // Closing flushes the buffered content, which systemUptime() would otherwise not find when it
    // opens the file itself.
    file.close();
    QCOMPARE(TimeUtil::systemUptime(), uptime);

    // With the file gone the answer must be 0 plus a critical message, which also shows that the
    // earlier value is not remembered. The message names /proc/uptime although the file lies in
    // the temporary folder.
    QVERIFY(file.remove());
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Failed to open /proc/uptime"));
    QCOMPARE(TimeUtil::systemUptime(), 0);
}

void TestTimeUtil::secondsBetweenTruncates_data()
{
    QTest::addColumn<qint64>("nanoseconds");
    QTest::addColumn<int>("seconds");
    QTest::newRow("0.999 s") << qint64(999999999) << 0;
    QTest::newRow("1.9 s") << qint64(1900000000) << 1;
    QTest::newRow("2 s") << qint64(2000000000) << 2;
    // The cast makes the product 64 bits wide; 86400 * 1000000000 does not fit an int.
    QTest::newRow("one day") << qint64(86400) * 1000000000 << 86400;
}

void TestTimeUtil::secondsBetweenTruncates()
{
    QFETCH(qint64, nanoseconds);
    QFETCH(int, seconds);
    const SteadyTimePoint a = steadyNow();
    const SteadyTimePoint b = a + std::chrono::nanoseconds(nanoseconds);
    QCOMPARE(secondsBetween(a, b), seconds);
    // Swapping the arguments gives the same positive count, so callers need not know which point
    // is earlier.
    QCOMPARE(secondsBetween(b, a), seconds);
}

QTEST_GUILESS_MAIN(TestTimeUtil)
#include "tst_timeutil.moc"
