// Large data against the real programs: a local list of 100,000 tags, read through the web,
// holds no other bus call of the station controller up and leaves the controller's size where
// it was.

#include "busnames.h"
#include "kestrandrun.h"
#include "residentsize.h"
#include "stationrun.h"
#include "webapptestsupport.h"
#include "webtestsupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>

namespace {
// Fills the tag table of a prepared station before its programs start, then brings up the web
// server and logs in with curl, which keeps the session in a cookie file. The download runs as a
// separate curl process, leaving the test's own thread free to send one blocking bus call after
// another beside it. The slowest reply and the growth in resident size across both downloads
// decide the result.
constexpr int TagCount = 100000;
// Far above the 100 ms bound, so a slow reply is still received and measured instead of ending as
// a time-out error.
constexpr int StepTimeoutMs = 15000;
// Any bus call may wait this long for the station controller, whatever it is doing.
constexpr qint64 BusAnswerBoundMs = 100;
// What the list may leave behind in the controller's resident size.
constexpr qint64 KeptBoundKiB = 8 * 1024;

// The tags straight into the file, as many as a store of years may hold, in one statement.
bool seedTags(const QString& file)
{
    // Declared outside the block because db and query must be destroyed before removeDatabase(),
    // or Qt finds the connection still in use.
    bool seeded = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "seed");
        db.setDatabaseName(file);
        QSqlQuery query(db);
        // The chain stops at the first failure. The recursion counts from 1 up to TagCount, so the
        // ids run from 00000001 to 000186A0 and the ports cycle through 1, 2, 0. arg() replaces
        // just %1 and leaves %08X to SQLite's printf.
        seeded =
            db.open() &&
            query.exec(QStringLiteral("CREATE TABLE tokens (id TEXT, parent TEXT, status INTEGER, "
                                      "port INTEGER, expiryDate TEXT, "
                                      "UNIQUE(id) ON CONFLICT REPLACE)")) &&
            query.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                      "FROM n WHERE i < %1) INSERT INTO tokens SELECT "
                                      "printf('%08X', i), '', 0, i % 3, '' FROM n")
                           .arg(TagCount));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("seed"));
    return seeded;
}
} // namespace

class TestLargeLists : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void webTagListHoldsNoBusCall();

private:
    QString _url(const QString& path) const
    {
        return QStringLiteral("https://127.0.0.1:%1/api/%2").arg(m_kestrand.httpsPort()).arg(path);
    }

    StationRun m_station;
    KestrandRun m_kestrand;
    QString m_jar;
};

// Seeding needs the path that prepare() sets up and must come before startPrograms(), so that
// Vantrel starts with the full table. A failure here makes Qt Test skip the test itself.
void TestLargeLists::initTestCase()
{
    StationRun::Options options;
    options.controlUnits = false;
    options.rfidReader = false;
    options.programs = {QStringLiteral("Vantrel")};
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    QVERIFY(seedTags(m_station.dbPath() + QStringLiteral("/vantrel.db")));
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    QVERIFY(writeUsersFile(m_station.etc() + QStringLiteral("/zadevivezava.auth"),
                           {{"admin", "vantrel-web"}}));
    QVERIFY2(m_kestrand.start(m_station.root(), QStringLiteral("127.0.0.1"), &error),
             qPrintable(error));
    m_jar = m_station.root() + QStringLiteral("/cookies");
    const CurlAnswer login =
        curl({"-b", m_jar, "-c", m_jar, "--data-binary",
              R"({"username":"admin","password":"vantrel-web"})", _url("status/login")});
    QCOMPARE(login.status, 200);
}

void TestLargeLists::cleanupTestCase()
{
    m_station.stopPrograms();
}

void TestLargeLists::webTagListHoldsNoBusCall()
{
    const qint64 pid = m_station.vantrel().pid();
    const auto probe = [] {
        QDBusMessage call = QDBusMessage::createMethodCall(
            BusNames::StationCore, StationCorePaths::ConfigurationManager,
            StationCoreInterfaces::ConfigurationManager, QStringLiteral("valueString"));
        call << QStringLiteral("HostName");
        return QDBusConnection::systemBus().call(call, QDBus::Block, StepTimeoutMs);
    };
    // The baseline is taken from a controller that already answers on the bus.
    QCOMPARE(probe().type(), QDBusMessage::ReplyMessage);
    const qint64 before = residentKiB(pid);
    QVERIFY(before > 0);

    // The size is compared once, after both rounds, so memory kept for each list would count
    // twice.
    for (int round = 0; round < 2; ++round) {
        QProcess list;
        // The body goes to the file, so standard output holds the status code alone. --max-time
        // also ends the probe loop if the answer never completes.
        list.start(QStringLiteral("curl"),
                   {"-sk", "-o", m_station.root() + QStringLiteral("/list.json"), "-w",
                    "%{http_code}", "--max-time", "60", "-b", m_jar, _url("tags/getlist")});
        QVERIFY(list.waitForStarted());
        qint64 slowest = 0;
        int probes = 0;
        QElapsedTimer listed;
        listed.start();
        while (list.state() != QProcess::NotRunning) {
            QElapsedTimer answer;
            answer.start();
            const QDBusMessage reply = probe();
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            slowest = std::max(slowest, answer.elapsed());
            ++probes;
            // Without an event loop, this wait is what lets QProcess notice that curl has ended;
            // it also spaces the probes.
            list.waitForFinished(10);
        }
        QCOMPARE(list.readAllStandardOutput(), QByteArray("200"));
        const QJsonArray tags =
            QJsonDocument::fromJson(readBytes(m_station.root() + QStringLiteral("/list.json")))
                .object()
                .value("tags")
                .toArray();
        // Truncated or invalid JSON yields an empty array and fails here, before first() is called
        // on it.
        QCOMPARE(tags.size(), TagCount);
        QCOMPARE(tags.first().toObject().value("uid").toString(), QStringLiteral("0x00000001"));
        qInfo("round %d: list in %lld ms, %d bus calls beside it, the slowest %lld ms", round,
              listed.elapsed(), probes, slowest);
        QVERIFY2(slowest <= BusAnswerBoundMs, qPrintable(QString::number(slowest)));
    }

    // The answer's pages go back once the answer is sent.
    const qint64 after = residentKiB(pid);
    qInfo("Vantrel resident: %lld KiB before the lists, %lld KiB after", before, after);
    // With 40000 KiB before, 48192 KiB after still passes; a smaller size passes too.
    QVERIFY2(after - before <= KeptBoundKiB,
             qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(after)));
}

QTEST_GUILESS_MAIN(TestLargeLists)
#include "tst_largelists.moc"
