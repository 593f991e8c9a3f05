// The production tests over HTTPS: the RS485 loop through the real Portvane in production-test
// mode on joined pseudo-terminals, the RFID reader stand-in's tags, and the LED stand-in's calls.

#include "busnames.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "httprouter.h"
#include "logger.h"
#include "ptmcontroller.h"
#include "rs485loopback.h"
#include "stationrun.h"
#include "webdbustestsupport.h"
#include "webdbustypes.h"
#include "webtestsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <future>

namespace {

constexpr int ListenMs = 4000;

// Waits for the request while this thread delivers the reader's signals; status 0 when no
// answer came.
CurlAnswer await(std::future<CurlAnswer>& request)
{
    if (!QTest::qWaitFor(
            [&] {
                return request.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
            },
            30000))
        return {};
    return request.get();
}

} // namespace

// Reads the controller's log lines, to tell when a request has the reader.
class LogWatch {
public:
    LogWatch()
        : m_path(m_dir.filePath(QStringLiteral("web.log")))
    {
        m_file = std::fopen(QFile::encodeName(m_path).constData(), "w");
        if (m_file)
            std::setvbuf(m_file, nullptr, _IOLBF, 0);
        m_logger = std::make_shared<Logger>(m_file ? m_file : stdout);
        Logger::install(m_logger);
    }
    ~LogWatch()
    {
        Logger::install({});
        m_logger.reset();
        if (m_file)
            std::fclose(m_file);
    }

    // Waits until the line has been logged so many times.
    bool waitFor(const QByteArray& line, int times)
    {
        return QTest::qWaitFor(
            [&] {
                QFile file(m_path);
                return file.open(QIODevice::ReadOnly) && file.readAll().count(line) >= times;
            },
            30000);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    std::FILE* m_file = nullptr;
    std::shared_ptr<Logger> m_logger;
};

// A listener of the reader's tags on the test's own bus connection: a tag it has seen has
// reached every proxy on that connection.
class TagSpy : public QObject {
    Q_OBJECT
public:
    TagSpy()
    {
        QDBusConnection::systemBus().connect(BusNames::Rfidd, RfiddPaths::Rfid,
                                             RfiddInterfaces::Rfid, QStringLiteral("TagsReceived"),
                                             this, SLOT(_received(int, QString, int)));
    }
    QStringList tags;

private Q_SLOTS:
    void _received(int, const QString& tag, int) { tags << tag; }
};

class TestPtmController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void rs485_data();
    void rs485();
    void rfidTagAtTheThirdPoll();
    void rfidWithoutTag();
    void rfidTestsOneAfterTheOther();
    void rfidQueuedTestEndsWithinItsListenTime();
    void buzzerLed();

private:
    std::future<CurlAnswer> request(const QString& path)
    {
        const QString url = m_server->url(path);
        return std::async(std::launch::async, [url] { return curl({url}); });
    }
    bool emitTag(const QString& tag)
    {
        return succeeded(m_run.rfidd().control().EmitSignal(
            RfiddPaths::Rfid, RfiddInterfaces::Rfid, QStringLiteral("TagsReceived"), {1, tag, 0}));
    }

    // Portvane runs on a line of each case's own, without the control-unit simulator.
    StationRun m_run;
    std::shared_ptr<DBusInterfaces> m_interfaces;
    std::unique_ptr<TestServer> m_server;
};

void TestPtmController::initTestCase()
{
    StationRun::Options options;
    options.controlUnits = false;
    options.exampleSettings = false;
    QString error;
    QVERIFY2(m_run.prepare(options, &error), qPrintable(error));
    registerWebBackendDBusTypes();
    DBusTimings::set({5000, 5000, 5000});
    m_interfaces = std::make_shared<DBusInterfaces>();
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<PtmController>(
        m_interfaces,
        PtmController::Timings{std::chrono::milliseconds(ListenMs), std::chrono::milliseconds(1000),
                               std::chrono::milliseconds(300)}));
    m_server = std::make_unique<TestServer>(router);
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestPtmController::cleanupTestCase()
{
    m_server.reset();
    m_interfaces.reset();
    m_run.stopPrograms();
}

void TestPtmController::rs485_data()
{
    QTest::addColumn<bool>("productionMode");
    QTest::addColumn<bool>("joined");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("loop joined") << true << true << 200 << QByteArray("OK");
    QTest::newRow("loop broken") << true << false << 424 << QByteArray("Modbus test failed");
    QTest::newRow("normal operation") << false << true << 500 << QByteArray("DBus error");
}

void TestPtmController::rs485()
{
    QFETCH(bool, productionMode);
    QFETCH(bool, joined);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QVERIFY(m_run.clearSettings());
    QVERIFY(m_run.writeFile("/mnt/data/etc/platform.ini", "[outlet]\nsize=2\n"));
    QVERIFY(m_run.writeFile("/var/tmp/platform.conf", "hw_rev=A\n"));
    // With its station settings readable the daemon runs normally, without the test object.
    if (!productionMode)
        QVERIFY(m_run.writeFile("/mnt/data/etc/vantrel.ini", "[General]\n"));
    Rs485Loopback loop(m_run.root());
    QVERIFY2(loop.failure().isEmpty(), qPrintable(loop.failure()));
    loop.setConnected(joined);
    m_run.notify().clear();
    QString error;
    QVERIFY2(m_run.startProgram(QStringLiteral("Portvane"), &error), qPrintable(error));
    ProgramRunner& portvane = m_run.portvane();
    // The wrapper follows the daemon's name.
    QTRY_VERIFY(
        QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::SlaveController));

    auto pending = request("/api/ptm/test/rs485");
    const CurlAnswer reply = await(pending);
    QCOMPARE(reply.status, status);
    if (status == 500)
        QVERIFY2(reply.body.contains(answer), reply.body.constData());
    else
        QCOMPARE(reply.body, answer);
    portvane.stop();
}

void TestPtmController::rfidTagAtTheThirdPoll()
{
    // Presented before the request: not reported.
    TagSpy spy;
    QVERIFY(emitTag(QStringLiteral("OLD-TAG")));
    QTRY_COMPARE(spy.tags, QStringList{QStringLiteral("OLD-TAG")});
    QElapsedTimer clock;
    clock.start();
    auto pending = request("/api/ptm/test/rfid");
    QTest::qWait(2500);
    QVERIFY(emitTag(QStringLiteral("04A1B2C3")));
    const CurlAnswer reply = await(pending);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("OK, tag: 04A1B2C3"));
    // Found at the third poll, within the listen time.
    QVERIFY2(clock.elapsed() >= 2900, qPrintable(QString::number(clock.elapsed())));
    // Listening ended with the test.
    QVERIFY(!m_interfaces->getRfidIf()->lastTag());
}

void TestPtmController::rfidWithoutTag()
{
    QElapsedTimer clock;
    clock.start();
    auto pending = request("/api/ptm/test/rfid");
    const CurlAnswer reply = await(pending);
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.body, QByteArray("Rfid test failed"));
    QVERIFY2(clock.elapsed() >= ListenMs, qPrintable(QString::number(clock.elapsed())));
}

void TestPtmController::rfidTestsOneAfterTheOther()
{
    LogWatch log;
    auto first = request("/api/ptm/test/rfid");
    QVERIFY(log.waitFor("Testing RFID, scanning for tags", 1));
    auto second = request("/api/ptm/test/rfid");
    QVERIFY(emitTag(QStringLiteral("FIRST")));
    QCOMPARE(await(first).body, QByteArray("OK, tag: FIRST"));
    // The second starts listening only now; its tag comes while the first no longer listens.
    QVERIFY(log.waitFor("Testing RFID, scanning for tags", 2));
    QVERIFY(emitTag(QStringLiteral("SECOND")));
    const CurlAnswer reply = await(second);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("OK, tag: SECOND"));
}

void TestPtmController::rfidQueuedTestEndsWithinItsListenTime()
{
    LogWatch log;
    auto first = request("/api/ptm/test/rfid");
    QVERIFY(log.waitFor("Testing RFID, scanning for tags", 1));
    QElapsedTimer clock;
    clock.start();
    auto second = request("/api/ptm/test/rfid");
    // No tag: the first holds the reader for its whole listen time, the second gets what is left
    // of its own, not a listen time of its own after the first (which would end after twice
    // the listen time).
    const CurlAnswer reply = await(second);
    QCOMPARE(reply.status, 500);
    QCOMPARE(reply.body, QByteArray("Rfid test failed"));
    QVERIFY2(clock.elapsed() < ListenMs + 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(await(first).body, QByteArray("Rfid test failed"));
}

void TestPtmController::buzzerLed()
{
    QVERIFY(succeeded(m_run.leds().control().ClearCalls()));
    auto pending = request("/api/ptm/test/buzzerled");
    const CurlAnswer reply = await(pending);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("OK"));
    QDBusPendingReply<QStringList> calls = m_run.leds().control().Calls();
    calls.waitForFinished();
    QCOMPARE(calls.value(), (QStringList{"com.halvern.ledmanager.setRfidBrightness(100)",
                                         "com.halvern.ledmanager.indicateRfid(2)",
                                         "com.halvern.ledmanager.setRfidBrightness(0)"}));
}

QTEST_GUILESS_MAIN(TestPtmController)
#include "tst_ptmcontroller.moc"
