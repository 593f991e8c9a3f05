#include "busnames.h"
#include "commontypes.h"
#include "nodemanagerclient.h"
#include "notifylistener.h"
#include "ocusimfixture.h"
#include "programrunner.h"
#include "shareddbustypes.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTest>

#include <csignal>
#include <memory>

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
    void terminatedWhileCharging_data();
    void terminatedWhileCharging();

private:
    void startPortvane(const QStringList& settings);

    TestBus m_bus;
    NotifyListener m_notify;
    StandIn m_ledManager{QStringLiteral("vt-sim-ledmanager"), BusNames::LedManager};
    OcuSimFixture m_sim;
    std::unique_ptr<ProgramRunner> m_portvane;
};

void TestOcuChargeControllerDaemon::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY(m_notify.isValid());
    registerSharedDBusTypes();
    QVERIFY2(m_ledManager.start(), qPrintable(m_ledManager.errorOutput()));
    QVERIFY2(m_sim.start(), qPrintable(m_sim.errorOutput()));
}

void TestOcuChargeControllerDaemon::init()
{
    QVERIFY(succeeded(m_ledManager.control().ClearCalls()));
    QVERIFY(m_sim.set(1, "CpState", 0));
}

void TestOcuChargeControllerDaemon::cleanup()
{
    m_portvane.reset();
}

void TestOcuChargeControllerDaemon::startPortvane(const QStringList& settings)
{
    m_sim.useSettings(settings);
    // The simulator's folder: the control-unit line lies there.
    m_portvane =
        std::make_unique<ProgramRunner>(QStringLiteral("Portvane"), m_sim.root(), &m_notify);
    m_portvane->start();
    QVERIFY2(m_portvane->waitForReady(), qPrintable(m_portvane->errorOutput()));
}

void TestOcuChargeControllerDaemon::controlUnitPlatform()
{
    startPortvane({QStringLiteral("outlet/size=2"),
                   QStringLiteral("outlet/1/charge_mode_priority=iso15118")});
    QTRY_VERIFY(m_ledManager.control().Calls().value().contains(led(2, 0)));
    QVERIFY(m_sim.set(1, "CpState", 1));
    QTRY_VERIFY_WITH_TIMEOUT(m_ledManager.control().Calls().value().contains(led(1, 6)), 5000);
    const QStringList lines = m_portvane->errorLines();
    QVERIFY(
        lines.contains(QStringLiteral("<6>[outlet] createOutlet using OCU Controller for port 1")));
    QVERIFY(
        lines.contains(QStringLiteral("<6>[outlet] createOutlet using OCU Controller for port 2")));

    // The station controller's CP mode reaches the unit of the port set up for ISO 15118.
    QVERIFY(m_sim.clearCalls());
    QDBusConnection station =
        QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("station"));
    QVERIFY(station.registerService(BusNames::StationCore));
    QDBusMessage signal = QDBusMessage::createSignal(StationCorePaths::SessionManager,
                                                     StationCoreInterfaces::SessionManager,
                                                     QStringLiteral("SetCpStateMode"));
    signal << QVariant::fromValue(uchar(1))
           << QVariant::fromValue(CommonTypes::CpStateMode::MODE_HLC);
    QVERIFY(station.send(signal));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_sim.calls().contains(QStringLiteral("modbus.WriteSingleRegister(81, 773, 1)")), 5000);
    QVERIFY(m_sim.calls().filter(QStringLiteral("(82, 773,")).isEmpty());
    QVERIFY(station.unregisterService(BusNames::StationCore));
    QDBusConnection::disconnectFromBus(QStringLiteral("station"));
}

void TestOcuChargeControllerDaemon::demonstrationPlatform()
{
    startPortvane({QStringLiteral("demo=true")});
    QTRY_VERIFY(m_ledManager.control().Calls().value().contains(led(1, 0)) &&
                m_ledManager.control().Calls().value().contains(led(2, 0)));
    const QStringList lines = m_portvane->errorLines();
    QVERIFY(lines.contains(
        QStringLiteral("<4>[outlet] createOutlet using Demo Controller for port 1")));
    QVERIFY(
        lines.contains(QStringLiteral("<6>[outlet.demo] DemoChargeController init for port 2")));
    // No device is touched: no control unit is built, the simulated line stays silent.
    QVERIFY(lines.filter(QStringLiteral("[meter.ocu.")).isEmpty());
    QVERIFY(m_sim.clearCalls());
    QTest::qWait(300);
    QVERIFY(m_sim.calls().isEmpty());
}

void TestOcuChargeControllerDaemon::terminatedWhileCharging_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// A stop request while the unit charges ends the event loop, has the units offer no current,
// stops and joins the reader thread and exits 0 well within systemd's patience.
void TestOcuChargeControllerDaemon::terminatedWhileCharging()
{
    QFETCH(int, signal);
    startPortvane({QStringLiteral("outlet/size=2")});
    NodeManagerClient nodeManager(m_bus.address(), BusNames::SlaveController);
    const QVariant port = QVariant::fromValue(uchar(1));
    QVERIFY(m_sim.set(1, "CpState", 1));
    QTRY_VERIFY_WITH_TIMEOUT(m_ledManager.control().Calls().value().contains(led(1, 6)), 5000);
    for (const char* method : {"AuthorizeOutlet", "StartOutlet"})
        QCOMPARE(nodeManager.reply(QString::fromLatin1(method), {port}), QString());
    QVERIFY(m_sim.set(1, "CpState", 2));
    QCOMPARE(nodeManager.reply(QStringLiteral("AssignCurrent"), {port, 16}), QString());
    QTest::qWait(300);
    QCOMPARE(nodeManager.reply(QStringLiteral("ResumeOutlet"), {port}), QString());
    QTRY_VERIFY_WITH_TIMEOUT(m_portvane->errorOutput().contains(
                                 QStringLiteral("contactor output state changed to true")),
                             10000);

    QTRY_VERIFY(m_sim.calls().contains(QStringLiteral("modbus.WriteSingleRegister(81, 256, 64)")));

    QVERIFY(m_sim.clearCalls());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(m_portvane->pid()), signal), 0);
    QVERIFY(m_portvane->process().waitForFinished(10000));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_portvane->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_portvane->process().exitCode(), 0);
    // The unit was told to offer nothing before the daemon went, and confirmed it.
    const QStringList atStop = m_sim.calls();
    const qsizetype zero = atStop.indexOf(QStringLiteral("modbus.WriteSingleRegister(81, 256, 0)"));
    QVERIFY2(zero >= 0, qPrintable(atStop.join(u'\n')));
    QVERIFY(m_portvane->errorOutput().contains(
        QStringLiteral("[meter.ocu.81] prepareStop offering no current before the daemon stops")));
    // The line is quiet once the reader thread has gone.
    QVERIFY(m_sim.clearCalls());
    QTest::qWait(200);
    QVERIFY(m_sim.calls().filter(QStringLiteral("modbus.")).isEmpty());
}

QTEST_GUILESS_MAIN(TestOcuChargeControllerDaemon)
#include "tst_ocuchargecontrollerdaemon.moc"
