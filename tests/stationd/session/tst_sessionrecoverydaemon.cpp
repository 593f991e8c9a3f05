// The station controller killed with SIGKILL while sessions are open, and started again: rows
// left open are closed once as power losses (after the waits for signed data when the station
// meters signed), saved hard-reset tags become restart sessions once, and sessions recorded on
// an unset clock are shifted when the clock is set.

#include "busnames.h"
#include "sqlitetool.h"
#include "stationrun.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

namespace {
const QString FakeTimeLibrary =
    QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");

const QString Columns = QStringLiteral(
    "id, connectorId, startTimestamp, stopTimestamp, startMeter, stopMeter, idTag, exported, "
    "reservationId, stopReason, ocppTransaction, stationIdentity, lastUpdateTimestamp, "
    "openChargeMeterRawData, existedAtStartup");

QString uuidText(int n)
{
    return QStringLiteral("{00000000-0000-0000-0000-%1}").arg(n, 12, 10, QLatin1Char('0'));
}

// A row as an outlet stores it; an empty stop leaves it open.
QString insertRow(int n, const QString& start, const QString& stop, int transaction,
                  const QString& lastUpdate)
{
    return QStringLiteral("INSERT INTO accounting (%1) VALUES ('%2', 1, '%3', '%4', 1000, 1500, "
                          "'04A2B3C4', 0, 0, 4, %5, '', '%6', '', 0);")
        .arg(Columns, uuidText(n), start, stop)
        .arg(transaction)
        .arg(lastUpdate);
}

int countLines(const QStringList& lines, const QString& part)
{
    return int(lines.filter(part).size());
}
} // namespace

class TestSessionRecoveryDaemon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void openSessionSurvivesKills();
    void hardResetTagsBecomeRestartSessions();
    void sessionOnUnsetClockShifted();

private:
    ProgramRunner& startStation(const StationRun::Environment& environment = {});
    void kill(ProgramRunner& station);
    bool stationNameOwned();
    void writePlatform(bool signedMetering);
    QByteArray sql(const QString& statement) { return SqliteTool::run(m_dbFile, statement); }
    QByteArray row(int n)
    {
        return sql(
            QStringLiteral("SELECT %1 FROM accounting WHERE id = '%2'").arg(Columns, uuidText(n)));
    }
    // Whether the daemon ran its session recovery; a missing log line is a failure.
    bool recovers(ProgramRunner& station);

    StationRun m_run;
    QString m_dbFile;
};

void TestSessionRecoveryDaemon::initTestCase()
{
    QVERIFY2(!SqliteTool::path().isEmpty(), "the sqlite3 tool is missing (scripts/deps.sh)");
    StationRun::Options options = StationRun::vantrelAlone();
    options.outletDaemonStandIn = true;
    options.dbPathArgument = true;
    QString error;
    QVERIFY2(m_run.prepare(options, &error), qPrintable(error));
    QVERIFY(m_run.writeFile("/mnt/data/etc/vantrel.ini", "[General]\nchargeboxidentity=TEST-1\n"));
    writePlatform(false);
    m_dbFile = m_run.dbPath() + QStringLiteral("/vantrel.db");

    // The daemon lays out its own tables.
    ProgramRunner& station = startStation();
    QVERIFY(station.waitForReady());
    station.stop();
    m_run.stopPrograms();
    QTRY_VERIFY(!stationNameOwned());
    QVERIFY(!sql(QStringLiteral("SELECT count(*) FROM accounting")).isNull());
}

void TestSessionRecoveryDaemon::init()
{
    writePlatform(false);
    QVERIFY(!sql(QStringLiteral("DELETE FROM accounting; DELETE FROM persistedtags;")).isNull());
}

void TestSessionRecoveryDaemon::cleanup()
{
    m_run.stopPrograms();
    m_run.notify().clear();
    QTRY_VERIFY(!stationNameOwned());
}

void TestSessionRecoveryDaemon::writePlatform(bool signedMetering)
{
    QFile file(m_run.etc() + QStringLiteral("/platform.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[outlet]\nsize=1\n");
    if (signedMetering)
        file.write("[signedMeterData]\nSignedMeterCapable=true\n");
}

// The caller checks its readiness.
ProgramRunner& TestSessionRecoveryDaemon::startStation(const StationRun::Environment& environment)
{
    QString ignored;
    m_run.startProgram(QStringLiteral("Vantrel"), &ignored, environment);
    return m_run.vantrel();
}

void TestSessionRecoveryDaemon::kill(ProgramRunner& station)
{
    station.process().kill();
    station.process().waitForFinished(5000);
    QTRY_VERIFY(!stationNameOwned());
}

bool TestSessionRecoveryDaemon::stationNameOwned()
{
    return QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::StationCore);
}

bool TestSessionRecoveryDaemon::recovers(ProgramRunner& station)
{
    // The session manager reads the saved tags first thing in its set-up, before READY; the log
    // may reach the test a little later.
    return QTest::qWaitFor(
        [&] { return station.errorOutput().contains(QStringLiteral("getPersistedTags")); }, 5000);
}

void TestSessionRecoveryDaemon::openSessionSurvivesKills()
{
    QVERIFY(!sql(insertRow(1, QStringLiteral("2024-05-01T10:00:00Z"), QString(), 17,
                           QStringLiteral("2024-05-01T10:45:00Z")))
                 .isNull());
    const QByteArray open = row(1);

    // Killed while it waits for the signed data: the row stays open, only marked as older.
    writePlatform(true);
    ProgramRunner& first = startStation();
    QVERIFY(first.waitForReady());
    QVERIFY2(recovers(first), "the daemon did not run its session recovery");
    kill(first);
    QCOMPARE(row(1), QByteArray(open).replace(open.size() - 1, 1, "1"));

    // Killed after the first failed attempt, which comes after the wait; a loaded machine may
    // starve the daemon for seconds, so the bound is generous and only the lower one is tight.
    ProgramRunner& second = startStation();
    QVERIFY(second.waitForReady());
    QElapsedTimer sinceReady;
    sinceReady.start();
    QTRY_VERIFY_WITH_TIMEOUT(second.errorOutput().contains(QStringLiteral(
                                 "Failed to close all abandoned sessions! Remaining: 1 will retry "
                                 "in 4 seconds")),
                             30000);
    QVERIFY2(sinceReady.elapsed() > 3000, qPrintable(QString::number(sinceReady.elapsed())));
    QCOMPARE(countLines(second.errorLines(),
                        QStringLiteral("Can not set OCMF data for unclosed session")),
             1);
    kill(second);
    QVERIFY(row(1).contains("|2024-05-01T10:00:00Z||"));

    // Without signed metering it is closed at once: a power loss at its last update.
    writePlatform(false);
    ProgramRunner& third = startStation();
    QVERIFY(third.waitForReady());
    QTRY_COMPARE(countLines(third.errorLines(), QStringLiteral("Closed abandoned session:")), 1);
    kill(third);
    const QByteArray closed = row(1);
    QCOMPARE(closed, QByteArray("{00000000-0000-0000-0000-000000000001}|1|2024-05-01T10:00:00Z|"
                                "2024-05-01T10:45:00Z|1000|1500|04A2B3C4|0|0|5|17||"
                                "2024-05-01T10:45:00Z||1"));

    // Closed once: the next start leaves it for the export of its stop.
    ProgramRunner& fourth = startStation();
    QVERIFY(fourth.waitForReady());
    QTRY_VERIFY(fourth.errorOutput().contains(
        QStringLiteral("No active sessions were present at startup")));
    QCOMPARE(countLines(fourth.errorLines(), QStringLiteral("Closed abandoned session")), 0);
    fourth.stop();
    QCOMPARE(row(1), closed);
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM accounting")), QByteArray("1"));
}

void TestSessionRecoveryDaemon::hardResetTagsBecomeRestartSessions()
{
    QVERIFY(!sql(QStringLiteral("INSERT INTO persistedtags (tagId, port, tagType) VALUES "
                                "('04A2B3C4', 1, 'ISO15693');"))
                 .isNull());
    ProgramRunner& first = startStation();
    QVERIFY(first.waitForReady());
    QVERIFY2(recovers(first), "the daemon did not run its session recovery");
    QTRY_VERIFY(first.errorOutput().contains(QStringLiteral(
        "_checkPersistedTags Added: \"0x04A2B3C4\" on port 1 to m_restartSessions")));
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM persistedtags")), QByteArray("0"));
    kill(first);

    // Used once.
    ProgramRunner& second = startStation();
    QVERIFY(second.waitForReady());
    QVERIFY2(recovers(second), "the daemon did not run its session recovery");
    QVERIFY(!second.errorOutput().contains(QStringLiteral("_checkPersistedTags Added:")));
}

void TestSessionRecoveryDaemon::sessionOnUnsetClockShifted()
{
    if (!QFile::exists(FakeTimeLibrary))
        QSKIP("libfaketime is missing (scripts/deps.sh)");
    // From before this run: it keeps its times.
    QVERIFY(!sql(insertRow(1, QStringLiteral("1970-01-01T00:00:01Z"),
                           QStringLiteral("1970-01-01T00:00:05Z"), 0,
                           QStringLiteral("1970-01-01T00:00:05Z")))
                 .isNull());

    // The daemon starts on a clock that has lost its time.
    const QString clockFile = m_run.root() + QStringLiteral("/faketime.rc");
    auto setClock = [&clockFile](const QByteArray& spec) {
        QFile file(clockFile);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(spec) > 0;
    };
    QVERIFY(setClock("1970-01-01 00:00:30"));
    ProgramRunner& station =
        startStation({{QStringLiteral("LD_PRELOAD"), FakeTimeLibrary},
                      {QStringLiteral("FAKETIME_TIMESTAMP_FILE"), clockFile},
                      {QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1")},
                      {QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1")}});
    QVERIFY(station.waitForReady());
    QVERIFY2(recovers(station), "the daemon did not run its session recovery");

    // A session of this run, as its outlet stores it, started and stopped before the clock is set.
    QVERIFY(!sql(insertRow(2, QStringLiteral("1970-01-01T00:00:10Z"),
                           QStringLiteral("1970-01-01T00:00:25Z"), 0,
                           QStringLiteral("1970-01-01T00:00:25Z")))
                 .isNull());
    QVERIFY(setClock("+0"));
    const QDateTime set = QDateTime::currentDateTimeUtc();
    QTRY_VERIFY_WITH_TIMEOUT(station.errorOutput().contains(
                                 QStringLiteral("Updating time of session \"00000000-0000-0000-"
                                                "0000-000000000002\"")),
                             25000);
    const QString times =
        QStringLiteral("SELECT startTimestamp, stopTimestamp FROM accounting WHERE id = '%1'")
            .arg(uuidText(2));
    // Read while the daemon may be writing: a busy read gives an empty answer.
    auto moved = [&] {
        const QByteArray stored = sql(times);
        return !stored.isEmpty() && !stored.startsWith("1970");
    };
    QTRY_VERIFY(moved());
    kill(station);

    const QList<QByteArray> shifted = sql(times).split('|');
    QCOMPARE(shifted.size(), 2);
    const QDateTime start = QDateTime::fromString(QString::fromLatin1(shifted[0]), Qt::ISODate);
    const QDateTime stop = QDateTime::fromString(QString::fromLatin1(shifted[1]), Qt::ISODate);
    // Moved by the jump of the clock: 20 s before the check that saw it, and no later than now.
    QVERIFY2(start >= set.addSecs(-21) && start <= QDateTime::currentDateTimeUtc(),
             shifted[0].constData());
    QCOMPARE(start.secsTo(stop), 15);
    QVERIFY(row(1).contains("|1970-01-01T00:00:01Z|1970-01-01T00:00:05Z|"));

    // After the restart on a valid clock nothing moves again.
    const QByteArray kept = sql(times);
    ProgramRunner& again = startStation();
    QVERIFY(again.waitForReady());
    QTest::qWait(300);
    again.stop();
    QCOMPARE(sql(times), kept);
}

QTEST_GUILESS_MAIN(TestSessionRecoveryDaemon)
#include "tst_sessionrecoverydaemon.moc"
