#include "busnames.h"
#include "chargefixture.h"
#include "commontypes.h"
#include "nodemanagerclient.h"
#include "shareddbustypes.h"
#include "stationrun.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QTest>

#include <csignal>

namespace {

QString led(int port, int state)
{
    return QStringLiteral("com.halvern.ledmanager.setOutletState(%1, %2)").arg(port).arg(state);
}

} // namespace

// Portvane as a process builds its outlets on the platform its settings choose: the control
// units of the simulator, or the demonstration board without any device.
class TestOcuChargeControllerDaemon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void controlUnitPlatform();
    void demonstrationPlatform();
    void terminated_data();
    void terminated();
    void terminatedWhileCharging_data();
    void terminatedWhileCharging();
    void killedWhileCharging_data();
    void killedWhileCharging();

private:
    void startPortvane(const QStringList& settings);
    // Changes a property of the simulated unit of the port; true once the simulator has it.
    bool setUnit(int port, const char* name, const QVariant& value)
    {
        return succeeded(m_run.ocu().control().SetProperty(
            OcuSimNames::unitPath(port), OcuSimNames::UnitInterface, QString::fromLatin1(name),
            QDBusVariant(value)));
    }
    // The frames of the line so far.
    QStringList lineCalls() { return m_run.ocu().control().Calls().value(); }
    bool clearLineCalls() { return succeeded(m_run.ocu().control().ClearCalls()); }

    // The charge state the daemon reports for the port; -1 when it does not answer.
    int chargeState(int port)
    {
        NodeManagerClient nodeManager(m_run.bus().address(), BusNames::SlaveController);
        const QDBusMessage status =
            nodeManager.call(QStringLiteral("GetEvseStatus"), {QVariant::fromValue(uchar(port))});
        if (status.type() != QDBusMessage::ReplyMessage || status.arguments().isEmpty())
            return -1;
        const QVariantMap map = qdbus_cast<QVariantMap>(status.arguments().constFirst());
        return map.value(QStringLiteral("charge_state"), -1).toInt();
    }
    // Authorized, started, assigned 16 A and charging with the contactor closed.
    void charge();

    StationRun m_run;
};

void TestOcuChargeControllerDaemon::initTestCase()
{
    // Portvane alone on the control units, started by each case on settings of its own.
    StationRun::Options options = StationRun::vantrelAlone();
    options.controlUnits = true;
    options.ledManager = true;
    options.programs = {QStringLiteral("Portvane")};
    QString error;
    QVERIFY2(m_run.prepare(options, &error), qPrintable(error));
    registerSharedDBusTypes();
}

void TestOcuChargeControllerDaemon::init()
{
    QVERIFY(succeeded(m_run.leds().control().ClearCalls()));
    QVERIFY(setUnit(1, "CpState", 0));
}

void TestOcuChargeControllerDaemon::cleanup()
{
    m_run.stopPrograms();
}

void TestOcuChargeControllerDaemon::startPortvane(const QStringList& settings)
{
    for (const char* file : {"/mnt/data/etc/vantrel.ini", "/mnt/data/etc/platform.ini"})
        QVERIFY(m_run.writeFile(QLatin1String(file), "[General]\n"));
    QVERIFY(m_run.writeFile(QStringLiteral("/var/tmp/platform.conf"), "hw_rev=A\n"));
    writeSettings(m_run.root(), settings);
    QString error;
    QVERIFY2(m_run.startProgram(QStringLiteral("Portvane"), &error), qPrintable(error));
}

void TestOcuChargeControllerDaemon::controlUnitPlatform()
{
    startPortvane({QStringLiteral("outlet/size=2"),
                   QStringLiteral("outlet/1/charge_mode_priority=iso15118")});
    QTRY_VERIFY(m_run.leds().control().Calls().value().contains(led(2, 0)));
    QVERIFY(setUnit(1, "CpState", 1));
    QTRY_VERIFY_WITH_TIMEOUT(m_run.leds().control().Calls().value().contains(led(1, 6)), 5000);
    const QStringList lines = m_run.portvane().errorLines();
    QVERIFY(
        lines.contains(QStringLiteral("<6>[outlet] createOutlet using OCU Controller for port 1")));
    QVERIFY(
        lines.contains(QStringLiteral("<6>[outlet] createOutlet using OCU Controller for port 2")));

    // The station controller's CP mode reaches the unit of the port set up for ISO 15118.
    QVERIFY(clearLineCalls());
    QDBusConnection station =
        QDBusConnection::connectToBus(m_run.bus().address(), QStringLiteral("station"));
    QVERIFY(station.registerService(BusNames::StationCore));
    QDBusMessage signal = QDBusMessage::createSignal(StationCorePaths::SessionManager,
                                                     StationCoreInterfaces::SessionManager,
                                                     QStringLiteral("SetCpStateMode"));
    signal << QVariant::fromValue(uchar(1))
           << QVariant::fromValue(CommonTypes::CpStateMode::MODE_HLC);
    QVERIFY(station.send(signal));
    QTRY_VERIFY_WITH_TIMEOUT(
        lineCalls().contains(QStringLiteral("modbus.WriteSingleRegister(81, 773, 1)")), 5000);
    QVERIFY(lineCalls().filter(QStringLiteral("(82, 773,")).isEmpty());
    QVERIFY(station.unregisterService(BusNames::StationCore));
    QDBusConnection::disconnectFromBus(QStringLiteral("station"));
}

void TestOcuChargeControllerDaemon::demonstrationPlatform()
{
    startPortvane({QStringLiteral("demo=true")});
    QTRY_VERIFY(m_run.leds().control().Calls().value().contains(led(1, 0)) &&
                m_run.leds().control().Calls().value().contains(led(2, 0)));
    const QStringList lines = m_run.portvane().errorLines();
    QVERIFY(lines.contains(
        QStringLiteral("<4>[outlet] createOutlet using Demo Controller for port 1")));
    QVERIFY(
        lines.contains(QStringLiteral("<6>[outlet.demo] DemoChargeController init for port 2")));
    // No device is touched: no control unit is built, the simulated line stays silent.
    QVERIFY(lines.filter(QStringLiteral("[meter.ocu.")).isEmpty());
    QVERIFY(clearLineCalls());
    QTest::qWait(300);
    QVERIFY(lineCalls().isEmpty());
}

void TestOcuChargeControllerDaemon::terminated_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::newRow("control units") << QStringList{QStringLiteral("outlet/size=2")};
    QTest::newRow("demonstration board") << QStringList{QStringLiteral("demo=true")};
    // Every poll of the meter waits for its time-out on the line.
    QTest::newRow("Modbus meter that never answers")
        << QStringList{QStringLiteral("outlet/size=1"), QStringLiteral("outlet/1/energymeter=2")};
    QTest::newRow("ISO 15118 link")
        << QStringList{QStringLiteral("outlet/size=1"), QStringLiteral("outlet/1/plc_capable=1"),
                       QStringLiteral("outlet/1/plc_modem=lumisil"),
                       QStringLiteral("outlet/1/charge_mode_priority=iso15118")};
}

// A stop request on an idle station takes everything the daemon built down and exits 0 soon.
void TestOcuChargeControllerDaemon::terminated()
{
    QFETCH(QStringList, settings);
    startPortvane(settings);
    QTRY_VERIFY_WITH_TIMEOUT(m_run.leds().control().Calls().value().contains(led(1, 0)), 5000);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(m_run.portvane().pid()), SIGTERM), 0);
    QVERIFY(m_run.portvane().process().waitForFinished(10000));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_run.portvane().process().exitStatus(), QProcess::NormalExit);
    QVERIFY2(m_run.portvane().process().exitCode() == 0,
             qPrintable(m_run.portvane().errorOutput()));
}

void TestOcuChargeControllerDaemon::terminatedWhileCharging_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// A stop request while the unit charges ends the event loop, has the units offer no current,
// stops and joins the reader thread and exits 0 well within systemd's patience.
void TestOcuChargeControllerDaemon::charge()
{
    NodeManagerClient nodeManager(m_run.bus().address(), BusNames::SlaveController);
    const QVariant port = QVariant::fromValue(uchar(1));
    QVERIFY(setUnit(1, "CpState", 1));
    QTRY_VERIFY_WITH_TIMEOUT(m_run.leds().control().Calls().value().contains(led(1, 6)), 5000);
    for (const char* method : {"AuthorizeOutlet", "StartOutlet"})
        QCOMPARE(nodeManager.reply(QString::fromLatin1(method), {port}), QString());
    QVERIFY(setUnit(1, "CpState", 2));
    QCOMPARE(nodeManager.reply(QStringLiteral("AssignCurrent"), {port, 16}), QString());
    QTest::qWait(300);
    QCOMPARE(nodeManager.reply(QStringLiteral("ResumeOutlet"), {port}), QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_run.portvane().errorOutput().contains(
                                 QStringLiteral("contactor output state changed to true")),
                             10000);
    QTRY_VERIFY(lineCalls().contains(QStringLiteral("modbus.WriteSingleRegister(81, 256, 64)")));
}

void TestOcuChargeControllerDaemon::terminatedWhileCharging()
{
    QFETCH(int, signal);
    startPortvane({QStringLiteral("outlet/size=2")});
    charge();
    if (QTest::currentTestFailed())
        return;

    QVERIFY(clearLineCalls());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(m_run.portvane().pid()), signal), 0);
    QVERIFY(m_run.portvane().process().waitForFinished(10000));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_run.portvane().process().exitStatus(), QProcess::NormalExit);
    QVERIFY2(m_run.portvane().process().exitCode() == 0,
             qPrintable(m_run.portvane().errorOutput()));
    // The unit was told to offer nothing before the daemon went, and confirmed it.
    const QStringList atStop = lineCalls();
    const qsizetype zero = atStop.indexOf(QStringLiteral("modbus.WriteSingleRegister(81, 256, 0)"));
    QVERIFY2(zero >= 0, qPrintable(atStop.join(u'\n')));
    QVERIFY(m_run.portvane().errorOutput().contains(
        QStringLiteral("[meter.ocu.81] prepareStop offering no current before the daemon stops")));
    // The line is quiet once the reader thread has gone.
    QVERIFY(clearLineCalls());
    QTest::qWait(200);
    QVERIFY(lineCalls().filter(QStringLiteral("modbus.")).isEmpty());
}

void TestOcuChargeControllerDaemon::killedWhileCharging_data()
{
    QTest::addColumn<int>("cpWhileAway");
    QTest::addColumn<bool>("carriesOn");
    QTest::addColumn<int>("stateAfter");
    // The unit went on charging: the new daemon keeps its offer and its session.
    QTest::newRow("still charging") << 2 << true << 1;  // ActiveCharging
    QTest::newRow("vehicle left") << 0 << false << 0;   // Available
    QTest::newRow("vehicle paused") << 1 << false << 6; // Connected
}

// The daemon killed while charging and started again, as its supervisor does; the unit kept
// its state meanwhile.
void TestOcuChargeControllerDaemon::killedWhileCharging()
{
    QFETCH(int, cpWhileAway);
    QFETCH(bool, carriesOn);
    QFETCH(int, stateAfter);
    const QStringList settings{QStringLiteral("outlet/size=2")};
    startPortvane(settings);
    charge();
    if (QTest::currentTestFailed())
        return;
    m_run.portvane().process().kill();
    QVERIFY(m_run.portvane().process().waitForFinished(5000));
    QVERIFY(setUnit(1, "CpState", cpWhileAway));
    QVERIFY(clearLineCalls());
    QString error;
    QVERIFY2(m_run.startProgram(QStringLiteral("Portvane"), &error), qPrintable(error));

    QTRY_COMPARE_WITH_TIMEOUT(chargeState(1), stateAfter, 10000);
    QTest::qWait(500);
    QCOMPARE(chargeState(1), stateAfter);
    const QStringList calls = lineCalls();
    QCOMPARE(calls.contains(QStringLiteral("modbus.WriteSingleRegister(81, 256, 0)")), !carriesOn);
    QCOMPARE(calls.filter(QStringLiteral("ocu.Contactor(81, open")).isEmpty(), carriesOn);
    QCOMPARE(m_run.portvane().errorOutput().contains(QStringLiteral("unit kept charging at 16 A")),
             carriesOn);
}

QTEST_GUILESS_MAIN(TestOcuChargeControllerDaemon)
#include "tst_ocuchargecontrollerdaemon.moc"
