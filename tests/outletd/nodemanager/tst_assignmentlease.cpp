#include "assignmentlease.h"
#include "busnames.h"
#include "chargefixture.h"
#include "dbusnodemanager.h"
#include "manualclock.h"
#include "nodemanagerclient.h"
#include "nodemanagerdbusadaptor.h"
#include "shareddbustypes.h"
#include "testbus.h"

#include <QDBusVariant>
#include <QTest>

#include <memory>
#include <optional>

using namespace std::chrono_literals;
using Alarm = Alarms::AlarmType;

// The station controller's assignments held as a lease by /nodemanager: a controller that stops
// renewing or leaves the bus leaves its outlets at their fallback, raises wait for a renewal,
// and a station that never leases keeps its assignments as before. The lease runs on a clock
// the test steps; the controller is a client on its own bus connection.
class TestAssignmentLease : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fallsBack_data();
    void fallsBack();
    void raisesWaitForRenewal();
    void newControllerTakesOver();
    void lateRenewalRestores();
    void refusedLease_data();
    void refusedLease();

private:
    TestChargeController& controller(int port) { return *m_controllers[port - 1]; }
    int offered(int port) { return int(controller(port).availableCurrent().value_or(0)); }
    QString renew(NodeManagerClient& giver, int port, int timeoutMs, int fallback, int output)
    {
        return giver.reply(QStringLiteral("RenewAssignmentLease"),
                           {::port(port), timeoutMs, fallback, output});
    }
    QString assign(NodeManagerClient& giver, int port, int amps)
    {
        return giver.reply(QStringLiteral("AssignCurrent"), {::port(port), amps});
    }
    bool lostAlarm() { return controller(1).alarmStatus().contains(Alarm::KnClientLostConnection); }

    TestBus m_bus;
    std::optional<ChargeFixture> m_fixture;
    std::optional<ManualClock> m_clock;
    std::array<std::unique_ptr<TestChargeController>, 2> m_controllers;
    std::unique_ptr<DbusNodeManager> m_nodeManager;
    std::unique_ptr<NodeManagerClient> m_giver;
};

void TestAssignmentLease::initTestCase()
{
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
    QVERIFY(QDBusConnection::systemBus().registerService(BusNames::SlaveController));
}

void TestAssignmentLease::init()
{
    m_fixture.emplace(100.0);
    m_fixture->set({QStringLiteral("outlet/size=2"), QStringLiteral("outlet/1/fuse=32"),
                    QStringLiteral("outlet/2/fuse=32")});
    m_fixture->start();
    m_clock.emplace();
    for (int port = 1; port <= 2; ++port)
        m_controllers[port - 1] = std::make_unique<TestChargeController>(port);
    settle();
    m_nodeManager = std::make_unique<DbusNodeManager>(
        QList<ChargeController*>{m_controllers[0].get(), m_controllers[1].get()},
        DbusNodeManager::TemperatureProbes{});
    m_nodeManager->setOcuLookup([](int) { return nullptr; });
    new NodeManagerDbusAdaptor(m_nodeManager.get());
    QVERIFY(QDBusConnection::systemBus().registerObject(
        SlaveControllerPaths::NodeManager, m_nodeManager.get(), QDBusConnection::ExportAdaptors));
    m_giver = std::make_unique<NodeManagerClient>(m_bus.address(), BusNames::SlaveController);
}

void TestAssignmentLease::cleanup()
{
    m_giver.reset();
    QDBusConnection::systemBus().unregisterObject(SlaveControllerPaths::NodeManager);
    m_nodeManager.reset();
    for (auto& each : m_controllers)
        each.reset();
    m_clock.reset();
    m_fixture.reset();
}

void TestAssignmentLease::fallsBack_data()
{
    QTest::addColumn<bool>("leased");
    QTest::addColumn<int>("assigned");
    // Steps after the assignment: renewal at 20 s, then silence; or the controller leaves.
    QTest::addColumn<bool>("renewedOnce");
    QTest::addColumn<bool>("leaves");
    QTest::addColumn<int>("expected");

    QTest::newRow("silent controller") << true << 20 << false << false << 6;
    QTest::newRow("renewed once, then silent") << true << 20 << true << false << 6;
    QTest::newRow("controller leaves the bus") << true << 20 << false << true << 6;
    QTest::newRow("below the fallback stays") << true << 4 << false << false << 4;
    QTest::newRow("station without lease") << false << 20 << false << false << 20;
    QTest::newRow("station without lease, controller leaves") << false << 20 << false << true << 20;
}

void TestAssignmentLease::fallsBack()
{
    QFETCH(bool, leased);
    QFETCH(int, assigned);
    QFETCH(bool, renewedOnce);
    QFETCH(bool, leaves);
    QFETCH(int, expected);

    if (leased) {
        QCOMPARE(renew(*m_giver, 1, 30000, 6, 2), QString());
        QCOMPARE(renew(*m_giver, 2, 30000, 10, 1), QString());
    }
    QCOMPARE(assign(*m_giver, 1, assigned), QString());
    QCOMPARE(assign(*m_giver, 2, 16), QString());
    m_fixture->board.phaseOutputs.clear();

    if (leaves) {
        m_giver.reset();
        QTRY_COMPARE(offered(1), expected);
    } else {
        m_clock->advance(20s);
        QCOMPARE(offered(1), assigned);
        if (renewedOnce)
            QCOMPARE(renew(*m_giver, 1, 30000, 6, 2), QString());
        // Within the lease nothing changes; just past it the fallback holds.
        m_clock->advance(renewedOnce ? 29s : 9s);
        QCOMPARE(offered(1), assigned);
        m_clock->advance(2s);
        QCOMPARE(offered(1), expected);
    }
    if (leased) {
        QVERIFY(lostAlarm());
        QVERIFY(m_fixture->board.phaseOutputs.contains(2));
        // Port 2 not renewed at 20 s lapses on its own lease.
        m_clock->advance(30s);
        QCOMPARE(offered(2), 10);
    } else {
        m_clock->advance(120s);
        QCOMPARE(offered(1), expected);
        QCOMPARE(offered(2), 16);
        QVERIFY(!lostAlarm());
        QVERIFY(m_fixture->board.phaseOutputs.isEmpty());
    }
}

void TestAssignmentLease::raisesWaitForRenewal()
{
    QCOMPARE(renew(*m_giver, 1, 30000, 6, 1), QString());
    QCOMPARE(assign(*m_giver, 1, 20), QString());
    m_clock->advance(31s);
    QCOMPARE(offered(1), 6);

    // A controller that was hung comes back with what it sent before: not above the fallback.
    QCOMPARE(assign(*m_giver, 1, 20), QString());
    QCOMPARE(offered(1), 6);
    m_fixture->board.phaseOutputs.clear();
    QCOMPARE(m_giver->reply(QStringLiteral("SetProperty"), {port(1), QStringLiteral("phaseoutput"),
                                                            QVariant::fromValue(QDBusVariant(3))}),
             QString());
    QVERIFY(m_fixture->board.phaseOutputs.isEmpty());
    QCOMPARE(
        m_giver->reply(QStringLiteral("SetProperty"), {port(1), QStringLiteral("availablecurrent"),
                                                       QVariant::fromValue(QDBusVariant(18.0))}),
        QString());
    QCOMPARE(offered(1), 6);
    // A lowering applies at once.
    QCOMPARE(assign(*m_giver, 1, 5), QString());
    QCOMPARE(offered(1), 5);
    QVERIFY(lostAlarm());

    // Renewed, the lease holds again; the renewal itself raises nothing.
    QCOMPARE(renew(*m_giver, 1, 30000, 6, 1), QString());
    QVERIFY(!lostAlarm());
    QCOMPARE(offered(1), 5);
    QCOMPARE(assign(*m_giver, 1, 20), QString());
    QCOMPARE(offered(1), 20);
}

void TestAssignmentLease::newControllerTakesOver()
{
    QCOMPARE(renew(*m_giver, 1, 30000, 6, 1), QString());
    QCOMPARE(assign(*m_giver, 1, 20), QString());
    m_giver.reset();
    QTRY_COMPARE(offered(1), 6);

    // A controller started anew has nothing stale: its assignments apply as they come.
    NodeManagerClient restarted(m_bus.address(), BusNames::SlaveController);
    QCOMPARE(assign(restarted, 1, 16), QString());
    QCOMPARE(offered(1), 16);
    QVERIFY(!lostAlarm());
    m_clock->advance(120s);
    QCOMPARE(offered(1), 16);
}

// A renewal that comes after the lease ran out, from the controller that is still on the bus,
// gives the port back what that controller last asked for: it sends an assignment only when the
// value changes, so it would not send it again. One that left the bus is owed nothing.
void TestAssignmentLease::lateRenewalRestores()
{
    QCOMPARE(renew(*m_giver, 1, 3000, 6, 1), QString());
    QCOMPARE(renew(*m_giver, 2, 3000, 6, 1), QString());
    QCOMPARE(assign(*m_giver, 1, 20), QString());
    QCOMPARE(assign(*m_giver, 2, 0), QString());
    m_clock->advance(3500ms);
    QCOMPARE(offered(1), 6);
    QCOMPARE(renew(*m_giver, 1, 3000, 6, 1), QString());
    QCOMPARE(renew(*m_giver, 2, 3000, 6, 1), QString());
    QCOMPARE(offered(1), 20);
    QCOMPARE(offered(2), 0);
    QVERIFY(!lostAlarm());

    // Lapsed on its time-out before the controller left the bus: the new one still gets
    // nothing of the old one's.
    m_clock->advance(3500ms);
    QCOMPARE(offered(1), 6);
    m_giver.reset();
    NodeManagerClient restarted(m_bus.address(), BusNames::SlaveController);
    QCOMPARE(renew(restarted, 1, 3000, 6, 1), QString());
    QCOMPARE(offered(1), 6);
    QCOMPARE(assign(restarted, 1, 16), QString());
    QCOMPARE(offered(1), 16);
}

void TestAssignmentLease::refusedLease_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("fallback");
    QTest::addColumn<int>("output");

    QTest::newRow("no time") << 0 << 6 << 1;
    QTest::newRow("negative time") << -1000 << 6 << 1;
    QTest::newRow("negative fallback") << 30000 << -1 << 1;
    QTest::newRow("fallback beyond a word") << 30000 << 70000 << 1;
    QTest::newRow("unknown output") << 30000 << 6 << 5;
}

void TestAssignmentLease::refusedLease()
{
    QFETCH(int, timeoutMs);
    QFETCH(int, fallback);
    QFETCH(int, output);

    QCOMPARE(renew(*m_giver, 1, timeoutMs, fallback, output),
             QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    QCOMPARE(assign(*m_giver, 1, 20), QString());
    m_clock->advance(120s);
    QCOMPARE(offered(1), 20);
    QCOMPARE(m_nodeManager->lease().state(1), AssignmentLease::State::None);
}

QTEST_GUILESS_MAIN(TestAssignmentLease)
#include "tst_assignmentlease.moc"
