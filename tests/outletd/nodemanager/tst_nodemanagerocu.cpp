/*
 * Builds the node manager inside the test process and checks it through a D-Bus client against
 * simulated control units. Values set in the simulator are picked up by the Modbus polling, kept
 * in the unit objects and then read back over the bus, so tests often wait for the unit object
 * before they ask. All slots share one platform with outlets 1 and 2; outlet 3 stands for one that
 * does not exist. Set-up and tear-down follow a fixed order, because the polling, the platform and
 * the bus object refer to each other.
 */
#include "busnames.h"
#include "capturedlog.h"
#include "chargestartup.h"
#include "dbusnodemanager.h"
#include "modbusmanager.h"
#include "nodemanagerclient.h"
#include "nodemanagerstartup.h"
#include "ocudriver.h"
#include "ocusimfixture.h"
#include "platformocubased.h"
#include "shareddbustypes.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTest>

#include <memory>

// The node manager as start-up builds it on the control-unit platform, against the
// control-unit simulator: the units' temperature probes and revisions, their contactor cycle
// counts and the RCD self-test with its result or its time-out.
class TestNodeManagerOcu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void revisionsRelayed();
    void temperatures();
    void controlUnitMeter();
    void contactorCycleCounts();
    void rcdSelfTest_data();
    void rcdSelfTest();
    // Last: the simulated unit stays busy with the test it never finishes.
    void rcdSelfTestTimesOut();

private:
    // Usable only between initTestCase and cleanupTestCase, as the platform pointer is null
    // outside them.
    ModbusOcu* ocu(int port) const { return m_platform->ocu(port); }

    // Declared first and so destroyed last, after the members that use the bus.
    TestBus m_bus;
    StandIn m_ledManager{QStringLiteral("vt-sim-ledmanager"), BusNames::LedManager};
    std::unique_ptr<OcuSimFixture> m_sim;
    // Owns the platform and the controllers.
    std::unique_ptr<ChargeStartup> m_charge;
    // Borrowed from m_charge, like the pointers in m_controllers; both are cleared before m_charge
    // is reset.
    PlatformOcuBased* m_platform = nullptr;
    QList<ChargeController*> m_controllers;
    QObject m_parent;
    NodeManagerStartup m_startup;
    DbusNodeManager* m_nodeManager = nullptr;
    std::unique_ptr<NodeManagerClient> m_client;
};

void TestNodeManagerOcu::initTestCase()
{
    // The bus has to run before anything asks for QDBusConnection::systemBus(), which connects on
    // first use and then keeps that connection.
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
    QVERIFY2(m_ledManager.start(), qPrintable(m_ledManager.errorOutput()));
    m_sim = std::make_unique<OcuSimFixture>();
    QVERIFY2(m_sim->start(), qPrintable(m_sim->errorOutput()));
    OcuSimFixture::shortenDriverTimings();
    // Set before polling starts, so the first readings already hold these values. The two counters
    // differ, 12 and 34, so that a mix-up of them would show.
    QVERIFY(m_sim->set(1, "RelayCounterSoft", 12));
    QVERIFY(m_sim->set(1, "RelayCounterHard", 34));
    QVERIFY(m_sim->set(2, "HardwareRevision", 2));
    QVERIFY(m_sim->set(1, "TemperatureNTC", 47));

    // Start-up's order: platform, controllers, node manager; then the channels poll.
    m_sim->useSettings({QStringLiteral("outlet/size=2"), QStringLiteral("outlet/1/energymeter=3")});
    m_charge = std::make_unique<ChargeStartup>();
    // The return value is the number of outlets, here the 2 from outlet/size.
    QCOMPARE(m_charge->setupPlatform(false), 2);
    // The global driver exists once the platform is set up. The cast gives null for any other kind
    // of platform, and the check below then ends the set-up.
    m_platform = qobject_cast<PlatformOcuBased*>(PlatformDriver::global());
    QVERIFY(m_platform);
    for (int port = 1; port <= 2; ++port)
        m_controllers << m_charge->createOutlet(port);
    QDBusConnection bus = QDBusConnection::systemBus();
    QVERIFY(bus.registerService(BusNames::SlaveController));
    m_nodeManager = qobject_cast<DbusNodeManager*>(
        m_startup.registerNodeManager(bus, m_controllers, &m_parent));
    QVERIFY(m_nodeManager);
    m_client = std::make_unique<NodeManagerClient>(m_bus.address(), BusNames::SlaveController);
    // Subscribed before the channels start, so that the revision signals caused by the first polls
    // are not missed.
    QVERIFY(m_client->subscribe());
    ModbusManager::instance()->start();
    // The tests rely on readings from running units, so both must have reached the Application
    // state first.
    QTRY_VERIFY_WITH_TIMEOUT(ocu(1)->state() == OcuState::Application &&
                                 ocu(2)->state() == OcuState::Application,
                             10000);
}

void TestNodeManagerOcu::cleanupTestCase()
{
    m_client.reset();
    // Taken off the bus before the controllers go, so that no call can come in for an outlet that
    // is being torn down.
    QDBusConnection::systemBus().unregisterObject(SlaveControllerPaths::NodeManager);
    m_controllers.clear();
    m_platform = nullptr;
    // The reader thread is joined before the platform its units report to goes.
    ModbusManager::instance()->stopChannels();
    m_charge.reset();
    delete ModbusManager::instance();
    m_sim.reset();
}

void TestNodeManagerOcu::revisionsRelayed()
{
    // Expects exactly one signal per outlet, with outlet 1 first; a repeated one would make the
    // list longer and fail. Revision 2 was set for unit 2, while 3 is what the simulator reports
    // for unit 1 unasked.
    QTRY_COMPARE(m_client->signalsReceived().filter(QStringLiteral("OcuRevisionUpdated")),
                 QStringList({QStringLiteral("OcuRevisionUpdated(1, 3)"),
                              QStringLiteral("OcuRevisionUpdated(2, 2)")}));
}

void TestNodeManagerOcu::temperatures()
{
    // Waits until the simulated 47 has been polled into the unit object, as the D-Bus call after
    // it is made just once.
    QTRY_COMPARE(ocu(1)->temperature(), 47.0);
    const QVariantMap probes = qdbus_cast<QVariantMap>(
        m_client->call(QStringLiteral("GetTemperature"), {port(1)}).arguments().value(0));
    QCOMPARE(probes.keys(), QStringList({QStringLiteral("energymeter"), QStringLiteral("fuse"),
                                         QStringLiteral("ocu")}));
    QCOMPARE(probes.value(QStringLiteral("ocu")), QVariant(47.0));
    // The estimators start from 28 °C.
    QCOMPARE(probes.value(QStringLiteral("fuse")), QVariant(28.0));
    // An outlet that does not exist gives an empty map, not an error.
    QCOMPARE(m_client->reply(QStringLiteral("GetTemperature"), {port(3)}), QStringLiteral("{}"));
}

void TestNodeManagerOcu::controlUnitMeter()
{
    // This meter reports no identity of its own: the versions stay empty, and id and serial hold
    // "N/A" texts. The whole reply is compared as the text that reply() makes of it.
    QCOMPARE(m_client->reply(QStringLiteral("GetMeterHwInfo"), {port(1)}),
             QStringLiteral("{\"communication_revision\": \"\", \"communication_version\": \"\", "
                            "\"id\": \"ID:N/A\", \"measure_revision\": \"\", \"measure_version\": "
                            "\"\", \"serial\": \"SERIAL:N/A\"}"));
    const QVariantMap status = qdbus_cast<QVariantMap>(
        m_client->call(QStringLiteral("GetEvseStatus"), {port(1)}).arguments().value(0));
    // The polled status gives this entry as the text "A", not as a number.
    QCOMPARE(status.value(QStringLiteral("cp_state")), QVariant(QStringLiteral("A")));
    QCOMPARE(status.value(QStringLiteral("voltage1")), QVariant(230.0));
}

void TestNodeManagerOcu::contactorCycleCounts()
{
    // Waits for the polled counter 34 first. Over the bus, the second argument then selects the
    // counter: 0 gives the soft count 12, 1 the hard count 34. An unknown outlet gives 0.
    QTRY_COMPARE(ocu(1)->contactorCycleCount(1), quint16(34));
    QCOMPARE(m_client->reply(QStringLiteral("GetContactorCycleCount"), {port(1), port(0)}),
             QStringLiteral("12"));
    QCOMPARE(m_client->reply(QStringLiteral("GetContactorCycleCount"), {port(1), port(1)}),
             QStringLiteral("34"));
    QCOMPARE(m_client->reply(QStringLiteral("GetContactorCycleCount"), {port(3), port(1)}),
             QStringLiteral("0"));
}

// Pairs the unit's result code with the method's answer: 0 becomes 0, 9 becomes 1, 10 becomes 2,
// and another failing code such as 5 becomes 4. Answer 3 is missing here because it is the
// time-out's, tested separately.
void TestNodeManagerOcu::rcdSelfTest_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("result");

    QTest::newRow("passed") << 0 << "0";
    QTest::newRow("6 mA failed to trigger") << 9 << "1";
    QTest::newRow("30 mA failed to trigger") << 10 << "2";
    QTest::newRow("other failure") << 5 << "4";
}

void TestNodeManagerOcu::rcdSelfTest()
{
    QFETCH(int, status);
    QFETCH(QString, result);
    QVERIFY(m_sim->set(1, "SelfTestResult", status));
    QVERIFY(m_sim->set(1, "SelfTestDurationMs", 300));
    QElapsedTimer clock;
    clock.start();
    // The reply comes only when the unit has finished, so the measured time covers the whole
    // self-test. The lower limit of 250 ms leaves some slack under the unit's 300 ms.
    QCOMPARE(m_client->reply(QStringLiteral("TriggerRCDSelfTest"), {port(1)}), result);
    // The unit takes its 300 ms; the answer follows within a few polling turns.
    QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 3000,
             qPrintable(QString::number(clock.elapsed())));
    // The pending mark has to be gone once the answer is out, as the next call starts a new test
    // on the same unit.
    QVERIFY(!ocu(1)->rcdSelfTestPending());

    // A caller in the process gets the same answer.
    QCOMPARE(QString::number(m_nodeManager->TriggerRCDSelfTest(1)), result);
}

void TestNodeManagerOcu::rcdSelfTestTimesOut()
{
    // Ten minutes, far beyond the life of this test, so only the node manager's own limit can end
    // the wait.
    QVERIFY(m_sim->set(1, "SelfTestDurationMs", 600000));
    CapturedLog log;
    // Built by hand so that it can be sent asynchronously, leaving the test free to make another
    // call meanwhile.
    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::SlaveController, SlaveControllerPaths::NodeManager,
        SlaveControllerInterfaces::NodeManager, QStringLiteral("TriggerRCDSelfTest"));
    call << port(1);
    QElapsedTimer clock;
    clock.start();
    // The 20 s of the caller are well above the node manager's limit; a shorter value could end
    // the call with a D-Bus error before the answer 3 arrives.
    QDBusPendingCall pending = m_client->connection().asyncCall(call, 20000);

    // The daemon keeps serving while the unit is busy.
    QTest::qWait(500);
    // A second method is answered while the first call is still open. The time check and the
    // unfinished pending call together show that it did not have to wait for the self-test.
    QCOMPARE(m_client->reply(QStringLiteral("GetCableRating"), {port(1)}), QStringLiteral("0"));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!pending.isFinished());

    QTRY_VERIFY_WITH_TIMEOUT(pending.isFinished(), 8000);
    // Measured from the moment of the call, the answer has to fall between 5 and 6.5 s, so a
    // change of the node manager's limit needs a change here too.
    QVERIFY2(clock.elapsed() > 5000 && clock.elapsed() < 6500,
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(CallFormat::value(pending.reply().arguments().value(0)), QStringLiteral("3"));
    QCOMPARE(
        log.matching(QStringLiteral("self test response timed out")),
        QStringList{QStringLiteral("<4>[default] int DbusNodeManager::TriggerRCDSelfTest(uchar) "
                                   "OCU RCD self test response timed out!")});
    // Giving up has to clear both the pending mark and the queued command, or the unit could still
    // be told to run a test nobody waits for.
    QVERIFY(!ocu(1)->rcdSelfTestPending());
    QVERIFY(!ocu(1)->queuedCommands().contains(OcuCommand::RunRcdSelfTest));
}

QTEST_GUILESS_MAIN(TestNodeManagerOcu)
#include "tst_nodemanagerocu.moc"
