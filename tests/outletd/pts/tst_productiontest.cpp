/*
 * Runs the daemon as a child process, calls its RS-485 test over D-Bus and checks the reply
 * against the daemon's log and the bytes counted on the simulated lines. The bus and the notify
 * listener serve the whole run, while settings, lines and daemon are made anew for each test. A
 * test sets up the lines first and then calls startDaemon(), because the daemon connects to them
 * while starting. Log lines and notify messages reach the test apart from the D-Bus reply, so they
 * are polled for.
 */
#include "busnames.h"
#include "interfacexml.h"
#include "notifylistener.h"
#include "programrunner.h"
#include "rs485loopback.h"
#include "settingsfixture.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

namespace {
const QString Service = QStringLiteral("com.orvex.slavecontroller");
// Whole log lines including the priority prefix, 3 for an error and 6 for information. count() on
// the list matches complete lines only.
const QString Read = QStringLiteral("<3>[Pts] _ping Error in modbus read");
const QString Passed = QStringLiteral("<6>[Pts] _ping Ping Pong successful");
} // namespace

// The outlet daemon in production-test mode (its settings unreadable) against the fixture
// that joins its two RS-485 lines: the loop test over D-Bus, missing lines, a slave side that
// failed, the watchdog, and a clean end on SIGTERM.
class TestProductionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void passesOverJoinedLines();
    void servesItsDescription();
    void failsUntilLinesAreJoined();
    void lineMissing_data();
    void lineMissing();
    void slaveFailureIsFinal();
    void endsCleanlyOnSigterm();
    void noTestWithReadableSettings();

private:
    void startDaemon(bool settingsReadable = false);
    // Keeps two outcomes apart: false is a test that ran and failed, an empty optional is a call
    // without a valid reply.
    std::optional<bool> testRs485();

    TestBus m_bus;
    NotifyListener m_notify;
    // Members are destroyed in reverse order, so the daemon goes before the lines and the lines
    // before the settings directory.
    std::optional<SettingsFixture> m_files;
    std::unique_ptr<Rs485Loopback> m_loop;
    std::unique_ptr<ProgramRunner> m_portvane;
};

void TestProductionTest::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY(m_notify.isValid());
}

void TestProductionTest::init()
{
    m_files.emplace();
    // Drops messages from the previous test's daemon, which would otherwise count towards this
    // test's watchdog messages.
    m_notify.clear();
}

void TestProductionTest::cleanup()
{
    // The daemon is stopped first, while the lines and files under the fixture's root that it was
    // started with still exist.
    m_portvane.reset();
    m_loop.reset();
    m_files.reset();
}

// A failing QVERIFY in here leaves only this helper; the test is marked as failed but its body
// goes on.
void TestProductionTest::startDaemon(bool settingsReadable)
{
    // platform.ini alone: vantrel.ini cannot be read.
    QVERIFY(m_files->writePlatformIni("[outlet]\nsize=2\n"));
    QVERIFY(m_files->writePlatformConf("hw_rev=A\n"));
    // The presence of vantrel.ini decides the mode. Without it the daemon offers the RS-485 test,
    // with it the call gets no valid reply.
    if (settingsReadable)
        QVERIFY(m_files->writeVantrelIni("[General]\n"));
    m_portvane =
        std::make_unique<ProgramRunner>(QStringLiteral("Portvane"), m_files->root(), &m_notify);
    // Set before start(), since a process takes its environment when it is launched. The short
    // interval lets two watchdog messages arrive within a QTRY timeout.
    m_portvane->setEnvironmentValue(QStringLiteral("VT_WATCHDOG_INTERVAL_MS"),
                                    QStringLiteral("150"));
    m_portvane->start();
    QVERIFY(m_portvane->waitForReady());
}

std::optional<bool> TestProductionTest::testRs485()
{
    QDBusInterface pts(Service, QStringLiteral("/pts"), QStringLiteral("com.orvex.portvane.pts"),
                       QDBusConnection::systemBus());
    const QDBusReply<bool> reply = pts.call(QStringLiteral("TestRS485"));
    // Also invalid when the reply is not a bool. The reason goes to the test log, as callers see
    // only the empty optional.
    if (!reply.isValid()) {
        qWarning() << reply.error().message();
        return std::nullopt;
    }
    return reply.value();
}

void TestProductionTest::passesOverJoinedLines()
{
    m_loop = std::make_unique<Rs485Loopback>(m_files->root());
    QVERIFY2(m_loop->failure().isEmpty(), qPrintable(m_loop->failure()));
    startDaemon();
    // Repeated to show that the slave side is ready again after a success.
    for (int run = 0; run < 3; ++run) {
        QVERIFY2(testRs485() == std::optional<bool>(true),
                 qPrintable(m_portvane->errorLines().filter(QStringLiteral("[Pts]")).join(u'\n')));
    }
    QTRY_COMPARE(m_portvane->errorLines().count(Passed), 3);
    // Three lines in total for three runs, so nothing but the success messages was logged.
    QCOMPARE(m_portvane->errorLines().filter(QStringLiteral("[Pts]")).size(), 3);
    QTRY_VERIFY(m_notify.messages().count("WATCHDOG=1\n") >= 2);
}

void TestProductionTest::servesItsDescription()
{
    m_loop = std::make_unique<Rs485Loopback>(m_files->root());
    QVERIFY2(m_loop->failure().isEmpty(), qPrintable(m_loop->failure()));
    startDaemon();
    const QString xml =
        InterfaceXml::served(QDBusConnection::systemBus(), Service, SlaveControllerPaths::Pts);
    QVERIFY(!xml.isEmpty());
    // An empty text means that the served description and the file agree.
    const QString difference = InterfaceXml::compareWithFile(xml, SlaveControllerInterfaces::Pts);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestProductionTest::failsUntilLinesAreJoined()
{
    m_loop = std::make_unique<Rs485Loopback>(m_files->root());
    QVERIFY(m_loop->failure().isEmpty());
    // Both lines exist and can be opened, but no bytes pass between them, so the request is sent
    // and its answer never comes.
    m_loop->setConnected(false);
    startDaemon();
    QCOMPARE(testRs485(), std::optional<bool>(false));
    QTRY_COMPARE(m_portvane->errorLines().count(Read), 1);
    m_loop->setConnected(true);
    // The slave still waiting from the first test answers this one.
    QCOMPARE(testRs485(), std::optional<bool>(true));
    // The second success needs a slave that was started anew, not the one left from the failed
    // test.
    QCOMPARE(testRs485(), std::optional<bool>(true));
    QTRY_COMPARE(m_portvane->errorLines().count(Passed), 2);
}

void TestProductionTest::lineMissing_data()
{
    // first and second tell which of the two lines exists; logged is the complete list of [Pts]
    // lines expected.
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("second");
    QTest::addColumn<QStringList>("logged");

    QTest::newRow("second line missing")
        << true << false
        << QStringList{QStringLiteral("<3>[Pts] setupSlave Failed to connect slave context")};
    // The slave side is then not even tried.
    QTest::newRow("first line missing")
        << false << true
        << QStringList{QStringLiteral("<3>[Pts] setupMaster Failed to connect master context")};
}

void TestProductionTest::lineMissing()
{
    QFETCH(bool, first);
    QFETCH(bool, second);
    QFETCH(QStringList, logged);
    m_loop = std::make_unique<Rs485Loopback>(m_files->root(), first, second);
    QVERIFY(m_loop->failure().isEmpty());
    startDaemon();
    // Checked before any call over D-Bus: the error already comes from the daemon's start.
    QTRY_COMPARE(m_portvane->errorLines().filter(QStringLiteral("[Pts]")), logged);

    // Answered without a request on the first line.
    QCOMPARE(testRs485(), std::optional<bool>(false));
    QCOMPARE(testRs485(), std::optional<bool>(false));
    // Gives late bytes or log lines time to appear before the checks that there are none.
    QTest::qWait(100);
    QCOMPARE(m_loop->bytesFromFirst(), 0);
    QCOMPARE(m_portvane->errorLines().filter(QStringLiteral("[Pts]")), logged);
    // Still serving the bus and the watchdog.
    QTRY_VERIFY(m_notify.messages().count("WATCHDOG=1\n") >= 2);
}

void TestProductionTest::slaveFailureIsFinal()
{
    m_loop = std::make_unique<Rs485Loopback>(m_files->root());
    QVERIFY(m_loop->failure().isEmpty());
    m_loop->setConnected(false);
    startDaemon();
    // The slave now waits for a request; a damaged one breaks its receive.
    QCOMPARE(testRs485(), std::optional<bool>(false));
    // A read request whose last two bytes, ffff, are not its CRC.
    QVERIFY(m_loop->sendToSecond(QByteArray::fromHex("010300000001ffff")));
    // Waits until the slave has given up. Joining the lines earlier could let it answer the next
    // test.
    QTRY_COMPARE(m_portvane->errorLines().count(
                     QStringLiteral("<3>[Pts] _pong Error in modbus pong receive")),
                 1);

    m_loop->setConnected(true);
    // The first test did send its request, so the later count is compared with this one and not
    // with 0.
    const qint64 sent = m_loop->bytesFromFirst();
    QCOMPARE(testRs485(), std::optional<bool>(false));
    QCOMPARE(testRs485(), std::optional<bool>(false));
    QTest::qWait(100);
    QCOMPARE(m_loop->bytesFromFirst(), sent);
    // Still the one read error from the first test: the later calls failed without trying to read.
    QCOMPARE(m_portvane->errorLines().count(Read), 1);
}

void TestProductionTest::endsCleanlyOnSigterm()
{
    m_loop = std::make_unique<Rs485Loopback>(m_files->root());
    QVERIFY(m_loop->failure().isEmpty());
    m_loop->setConnected(false);
    startDaemon();
    // The slave thread is left waiting in its receive.
    QCOMPARE(testRs485(), std::optional<bool>(false));

    QProcess& process = m_portvane->process();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(::kill(pid_t(m_portvane->pid()), SIGTERM), 0);
    // Waits longer than the 3 seconds allowed below, so a slow end is reported with its measured
    // time.
    QVERIFY(process.waitForFinished(10000));
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    // A process killed by the signal itself would give CrashExit, so this shows that the daemon
    // handled SIGTERM and left on its own.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, qPrintable(m_portvane->errorOutput()));
}

void TestProductionTest::noTestWithReadableSettings()
{
    m_loop = std::make_unique<Rs485Loopback>(m_files->root());
    QVERIFY(m_loop->failure().isEmpty());
    startDaemon(true);
    // No valid reply at all, which is different from a failed test.
    QCOMPARE(testRs485(), std::nullopt);
    QVERIFY(m_portvane->errorLines().filter(QStringLiteral("[Pts]")).isEmpty());
}

QTEST_GUILESS_MAIN(TestProductionTest)
#include "tst_productiontest.moc"
