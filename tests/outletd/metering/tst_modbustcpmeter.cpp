/*
 * Each test sets up register images in a separate peer process through text commands, lets a TCP
 * meter detect and read that peer, and checks the outcome through the meter's getters, the
 * captured log and the peer's record of requests. Some tests use the daemon's own meter, which
 * initTestCase starts once on m_line and m_port; the others build a meter and a peer on a fresh
 * port. The log is shared by the whole run, so daemonDetectsEm24, which expects exact counts of
 * log lines, must stay ahead of the tests that add meters on the same address. Qt Test runs the
 * slots in the order they are declared.
 */
#include "capturedlog.h"
#include "clockwait.h"
#include "freeport.h"
#include "meterline.h"
#include "modbusdeviceidentification.h"
#include "modbusem24.h"
#include "modbusmeter.h"
#include "modbussiemenspac3220.h"
#include "modbustcpmeter.h"
#include "testbus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// These two values are both given to the meters in initTestCase and used in the expected counts
// and times, so changing one moves the behaviour and the expectation together.
constexpr int RetryMs = 500;
constexpr int ReconnectMs = 500;
const QString Loopback = QStringLiteral("127.0.0.1");

// Reads the process's own entry in the proc file system, so it works on Linux only. The absolute
// number means little; serverRestarts compares two counts taken in the same state.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

// Builds the full log line: level "6" and text "_reconnect done" give "<6>[modbus.meter.tcp]
// _reconnect done". Both arguments go in with one arg() call, so a percent sign inside the text is
// not taken for a placeholder.
QString tcpLine(const QString& level, const QString& text)
{
    return QStringLiteral("<%1>[modbus.meter.tcp] %2").arg(level, text);
}

} // namespace

// The Modbus TCP meter against modbus-serial's TCP server on loopback: its detection by device
// identification and register 11, its polls and readings, its reconnects after the server
// goes, and the daemon's TCP meter as the settings make it.
class TestModbusTcpMeter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void daemonDetectsEm24();
    void disablingChangesNothing();
    void identification_data();
    void identification();
    void nothingListeningThenFound();
    void linkBrokenBeforeDetection();
    void serverRestarts();

private:
    TestBus m_bus;
    MeterLine m_line;
    // Kept because serverRestarts has to bring the peer back on the port the daemon's meter
    // already uses.
    quint16 m_port = 0;
    QElapsedTimer m_sinceStart;
    std::unique_ptr<CapturedLog> m_log;
};

void TestModbusTcpMeter::initTestCase()
{
    QVERIFY(m_bus.start());
    // The capture begins before the line starts, because daemonDetectsEm24 looks for lines written
    // during the first detection.
    m_log = std::make_unique<CapturedLog>();
    ModbusMeter::Durations shortened;
    shortened.connectionLostAfterMs = 300;
    shortened.tcpRetryMs = RetryMs;
    shortened.tcpReconnectMs = ReconnectMs;
    ModbusMeter::setDurations(shortened);
    m_port = freeServerPort();
    QVERIFY(m_line.setUpTcp(m_port));
    // The unit and its code in register 11 must be in place before m_line.start(), or the daemon's
    // first detection would meet a peer without them.
    QVERIFY(m_line.peer().command(QStringLiteral("unit 255 em24")));
    QVERIFY(m_line.peer().command(QStringLiteral("set 255 11 1652")));
    // Started ahead of the line, so the time checked in daemonDetectsEm24 covers the whole
    // detection.
    m_sinceStart.start();
    QVERIFY(m_line.start());
}

void TestModbusTcpMeter::cleanupTestCase()
{
    // The line stops before the log is printed and released, so whatever is logged while stopping
    // is still captured.
    m_line.stop();
    if (qEnvironmentVariableIsSet("VT_DUMP_LOG")) {
        for (const QString& line : m_log->lines())
            std::fprintf(stderr, "%s\n", qPrintable(line));
    }
    m_log.reset();
}

void TestModbusTcpMeter::daemonDetectsEm24()
{
    auto* meter = qobject_cast<ModbusTCPMeter*>(ModbusManager::instance()->tcpMeter(Loopback));
    QVERIFY(meter);
    QCOMPARE(meter->port(), int(m_port));
    QTRY_VERIFY_WITH_TIMEOUT(meter->tcpReader(), 5000);
    // The first attempt only asks the identification; the EM24 check comes a retry later.
    QVERIFY(m_sinceStart.elapsed() >= RetryMs);
    QVERIFY(meter->identification());
    QVERIFY(dynamic_cast<ModbusEM24*>(meter->tcpReader()));
    // Exactly one such line, although detection asks at intervals: once a model is found the
    // search ends. The reader thread line below names only the address, so a meter built earlier
    // by another test would spoil its count.
    QCOMPARE(m_log->count(tcpLine(QStringLiteral("7"),
                                  QStringLiteral("_detectMeterType Carlo Gavazzi EM24 series "
                                                 "ModbusTCP Meter detected! Code 1652"))),
             1);
    QCOMPARE(m_log->count(tcpLine(QStringLiteral("6"),
                                  QStringLiteral("_startReaderThread starting reader thread for "
                                                 "\"127.0.0.1\""))),
             1);
    QTRY_COMPARE_WITH_TIMEOUT(MeterLine::meterValues(QStringLiteral("modbus/127.0.0.1"))
                                  .value(QStringLiteral("voltage1"))
                                  .toDouble(),
                              230.0, 5000);
    QTRY_COMPARE(meter->id(), QStringLiteral("EM24DINAV53XE1PFA"));
    QCOMPARE(meter->meterType(), EnergyMeterType::ModbusTcpMeter);
    QCOMPARE(meter->current(1), 16.0);
    QCOMPARE(meter->totalEnergy(), 123.4);
    // The driver is not the channel reader: no error rate, no sessions.
    QVERIFY(std::isnan(meter->errorRate()));
    QVERIFY(!meter->reader());
    meter->forceReady();
    QVERIFY(m_log->waitFor(QStringLiteral("forceReady forceReady() ignored: No meter reader "
                                          "available")));
}

// The D-Bus call is answered with a normal reply, not an error, yet the meter stays enabled. A
// changed register then proves that polling goes on: the raw value counts tenths of a volt, so
// 2310 must arrive as 231.0.
void TestModbusTcpMeter::disablingChangesNothing()
{
    auto* meter = qobject_cast<ModbusTCPMeter*>(ModbusManager::instance()->tcpMeter(Loopback));
    QVERIFY(meter);
    QDBusMessage message = QDBusMessage::createMethodCall(
        BusNames::SlaveController, SlaveControllerPaths::MeasurementManager,
        SlaveControllerInterfaces::MeasurementManager, QStringLiteral("setDisabled"));
    message << QStringLiteral("modbus/127.0.0.1") << true;
    QCOMPARE(QDBusConnection::systemBus().call(message).type(), QDBusMessage::ReplyMessage);
    QVERIFY(!meter->isDisabled());
    QVERIFY(m_line.peer().command(QStringLiteral("set 255 0 2310")));
    QTRY_COMPARE_WITH_TIMEOUT(meter->voltage(1), 231.0, 5000);
    // Puts the shared peer back to 230.0 V, the value serverRestarts waits for first.
    QVERIFY(m_line.peer().command(QStringLiteral("set 255 0 2300")));
}

void TestModbusTcpMeter::identification_data()
{
    QTest::addColumn<QString>("productCode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("driver");
    // Code 1650 would also pass as an EM24, so this row shows that the product code is decided on
    // first. In the other rows register 11 decides: 1648 and 1653 are accepted, while their outer
    // neighbours 1647 and 1654 are not.
    QTest::newRow("PAC3220") << "PAC3220" << 1650 << "pac3220";
    QTest::newRow("lower case is not a PAC3220") << "pac3220" << 1653 << "em24";
    QTest::newRow("no product code") << "" << 1648 << "em24";
    QTest::newRow("neither") << "PAC2200" << 1647 << "";
    QTest::newRow("above the EM24 codes") << "PAC2200" << 1654 << "";
}

void TestModbusTcpMeter::identification()
{
    QFETCH(QString, productCode);
    QFETCH(int, code);
    QFETCH(QString, driver);
    const quint16 port = freeServerPort();
    MeterPeer peer;
    QVERIFY2(peer.startTcp(port), qPrintable(peer.errors()));
    QVERIFY(
        peer.command(QStringLiteral("unit 255 %1").arg(driver == u"pac3220" ? "pac3220" : "em24")));
    QVERIFY(peer.command(QStringLiteral("set 255 11 %1").arg(code)));
    QVERIFY(peer.command(QStringLiteral("ident 255 0 Vendor")));
    // For the row with no product code the object is left unset in the peer, instead of being set
    // to an empty text.
    if (!productCode.isEmpty())
        QVERIFY(peer.command(QStringLiteral("ident 255 1 %1").arg(productCode)));
    ModbusTCPMeter meter(Loopback, port);
    // Present as soon as the constructor returns, because the peer is already listening. In
    // nothingListeningThenFound it is still null after several failed attempts.
    QVERIFY(meter.identification());
    QTRY_COMPARE_WITH_TIMEOUT(meter.identification()->retrievalState(),
                              int(ModbusDeviceIdentification::Received), 3000);
    if (driver.isEmpty()) {
        // Asked again at each retry, never found.
        QTRY_VERIFY_WITH_TIMEOUT(peer.requests(255, 11).size() >= 2, 5000);
        QVERIFY(!meter.tcpReader());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(meter.tcpReader(), 5000);
    if (driver == u"pac3220") {
        QVERIFY(dynamic_cast<ModbusSiemensPAC3220*>(meter.tcpReader()));
        // Register 11 is not asked of a PAC3220.
        QVERIFY(peer.requests(255, 11).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(meter.info(), QStringLiteral("PAC3220:LQ1234567890ABCDEF"), 5000);
        // Floats high word first, from the driver's thread.
        QTRY_COMPARE(meter.voltage(1), 230.0);
        QCOMPARE(meter.current(2), 16.0);
        QCOMPARE(meter.power(), -1234.5);
    } else {
        QVERIFY(dynamic_cast<ModbusEM24*>(meter.tcpReader()));
        QTRY_COMPARE_WITH_TIMEOUT(meter.idCode(), code, 5000);
    }
}

void TestModbusTcpMeter::nothingListeningThenFound()
{
    const quint16 port = freeServerPort();
    const QString failed =
        tcpLine(QStringLiteral("3"), QStringLiteral("_connect failed to connect to meter at "
                                                    "\"127.0.0.1\""));
    // Earlier tests may have logged the same failure, so only the increase over this count is
    // compared.
    const qsizetype before = m_log->count(failed);
    // The retries wait on a clock the test steps; the peer and the reader thread keep real time.
    ManualClock clock;
    const std::chrono::milliseconds retry(RetryMs);
    // Declared after the clock and therefore destroyed before it, so the meter never outlives the
    // clock its retries wait on.
    auto meter = std::make_unique<ModbusTCPMeter>(Loopback, port);
    // The first connection attempt is made inside the constructor: its failure is logged before
    // the clock has moved at all.
    QCOMPARE(m_log->count(failed) - before, 1);
    // Once at each retry, with nothing else.
    clock.advance(retry * 3 - std::chrono::milliseconds(1));
    // At 1499 ms the retries of 500 and 1000 ms have run, which makes three failures with the
    // constructor's own. The next millisecond reaches 1500 ms and brings the fourth.
    QCOMPARE(m_log->count(failed) - before, 3);
    clock.advance(std::chrono::milliseconds(1));
    QCOMPARE(m_log->count(failed) - before, 4);
    QVERIFY(!meter->identification());
    QCOMPARE(meter->meterType(), EnergyMeterType::ModbusTcpMeter);
    // NaN stands for "no reading yet", so a caller can tell it from a measured zero.
    for (int phase = 1; phase <= 3; ++phase)
        QVERIFY(std::isnan(meter->voltage(phase)) && std::isnan(meter->current(phase)));
    QVERIFY(std::isnan(meter->totalEnergy()) && std::isnan(meter->power()));
    QVERIFY(std::isnan(meter->errorRate()));

    // A meter that boots after the station.
    MeterPeer peer;
    QVERIFY2(peer.startTcp(port), qPrintable(peer.errors()));
    QVERIFY(peer.command(QStringLiteral("unit 255 em24")));
    // However many retries the identification's socket takes in real time.
    const auto found = [&] {
        return meter->tcpReader() != nullptr;
    };
    QVERIFY(stepUntil(clock, found, std::chrono::minutes(1)));
    QTRY_COMPARE_WITH_TIMEOUT(meter->voltage(1), 230.0, 5000);
    const qsizetype connectFailures = m_log->count(failed);
    // Four more retry intervals pass without a new failure, so the retries do not go on once the
    // meter is found.
    clock.advance(retry * 4);
    QCOMPARE(m_log->count(failed), connectFailures);
}

void TestModbusTcpMeter::linkBrokenBeforeDetection()
{
    const quint16 port = freeServerPort();
    auto peer = std::make_unique<MeterPeer>();
    QVERIFY(peer->startTcp(port));
    QVERIFY(peer->command(QStringLiteral("unit 255 em24")));
    // 1647 is not a known code, so detection cannot finish and the meter is still searching when
    // the peer is killed.
    QVERIFY(peer->command(QStringLiteral("set 255 11 1647")));
    ModbusTCPMeter meter(Loopback, port);
    QTRY_VERIFY_WITH_TIMEOUT(!peer->requests(255, 11).isEmpty(), 5000);
    // The meter restarts as an EM24 while the station still looks for a known model.
    peer->kill();
    QVERIFY(peer->startTcp(port));
    // Register 11 is not set this time, so the code of the peer's own EM24 image applies and
    // detection can succeed.
    QVERIFY(peer->command(QStringLiteral("unit 255 em24")));
    QTRY_VERIFY_WITH_TIMEOUT(meter.tcpReader(), 5000);
    QVERIFY(m_log->count(tcpLine(QStringLiteral("6"), QStringLiteral("_reconnect reconnected to "
                                                                     "meter at \"127.0.0.1\""))) >=
            1);
    QTRY_COMPARE_WITH_TIMEOUT(meter.voltage(1), 230.0, 5000);
}

void TestModbusTcpMeter::serverRestarts()
{
    auto* meter = qobject_cast<ModbusTCPMeter*>(ModbusManager::instance()->tcpMeter(Loopback));
    QVERIFY(meter);
    QTRY_COMPARE_WITH_TIMEOUT(meter->voltage(1), 230.0, 5000);
    MeterPeer& peer = m_line.peer();
    // Counted while the link is up and readings arrive, the same state in which the last check
    // counts again.
    const int descriptors = openDescriptors();
    const QString attempt = QStringLiteral("] _reconnect ");
    QList<qint64> attempts;
    QElapsedTimer clock;
    clock.start();
    // Starts at the present number of lines, so attempts logged by earlier tests are not counted.
    qsizetype seen = m_log->matching(attempt).size();
    // Waits for the condition, noting when each reconnect attempt is logged.
    const auto waitNoting = [&](const std::function<bool()>& condition, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            // The log is looked at before the condition, so an attempt already logged when the
            // condition becomes true is still noted.
            const qsizetype now = m_log->matching(attempt).size();
            for (; seen < now; ++seen)
                attempts << clock.elapsed();
            if (condition())
                return true;
            // Waiting this way keeps the event loop running, which the meter needs to receive
            // readings from its reader's thread.
            QTest::qWait(10);
        }
        return false;
    };
    for (int round = 0; round < 20; ++round) {
        peer.kill();
        // The reading must be seen to vanish first. Otherwise the 230.0 left from before the kill
        // would satisfy the second wait at once and the round would prove nothing.
        QVERIFY2(waitNoting([&] { return std::isnan(meter->voltage(1)); }, 5000),
                 qPrintable(QString::number(round)));
        QVERIFY2(peer.startTcp(m_port), qPrintable(peer.errors()));
        QVERIFY(peer.command(QStringLiteral("unit 255 em24")));
        QVERIFY2(waitNoting([&] { return meter->voltage(1) == 230.0; }, 10000),
                 qPrintable(QString::number(round)));
    }
    // At least one attempt for each of the 20 rounds. The upper limit below grows with the run:
    // after 12000 ms it is 12000 / 500 + 1 = 25.
    QVERIFY(attempts.size() >= 20);
    // At most one attempt per interval, over the whole run. Single gaps tell nothing: a line
    // is written when its attempt is done on the driver's thread and seen when this loop
    // looks, and under load either may be held back, so two lines can be seen at once.
    QVERIFY2(attempts.size() <= clock.elapsed() / ReconnectMs + 1,
             qPrintable(
                 QStringLiteral("%1 attempts in %2 ms").arg(attempts.size()).arg(clock.elapsed())));
    // An equal count after 20 broken links shows that no reconnect leaves its old socket open.
    QCOMPARE(openDescriptors(), descriptors);
    QVERIFY(m_log->count(tcpLine(QStringLiteral("6"), QStringLiteral("_reconnect reconnected to "
                                                                     "meter at \"127.0.0.1\""))) >=
            20);
}

QTEST_GUILESS_MAIN(TestModbusTcpMeter)
#include "tst_modbustcpmeter.moc"
