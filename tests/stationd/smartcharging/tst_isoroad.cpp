// The outlet state machine with its SLAC and SECC connections against the stand-ins of the SLAC
// manager, the ISO 15118 controller and the outlet daemon, on a shortened clock.

#include "authorizationhandler.h"
#include "busnames.h"
#include "seccconnection.h"
#include "shareddbustypes.h"
#include "slacconnection.h"

#include "machinefixture.h"
#include "messagelog.h"
#include "standin.h"
#include "testbus.h"

#include <QElapsedTimer>
#include <QTest>

using S = OutletState;

namespace {
// A controller of another area: the machine's schedulers cannot run on it.
class OtherPowerControl : public PowerControl {
public:
    void scheduleNow() override {}
    void setCurrentMaxProfile(int) override {}
    int tempLimit() const override { return 0; }
    void setTempLimit(int) override {}
};

// Keeps the calls that begin with the prefix, in order, and cuts the prefix off. A recorded
// "com.orvex.slacmanager.SlacListen(true)" becomes "(true)", so tests compare just the arguments,
// or name and arguments when the prefix stops at the interface.
QStringList only(const QStringList& calls, const QString& prefix)
{
    QStringList matching;
    for (const QString& call : calls) {
        if (call.startsWith(prefix))
            matching << call.mid(prefix.size());
    }
    return matching;
}
} // namespace

class TestIsoRoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void slacWaitsThenBasicCharging();
    void upgradeToHlcAndReSlac();
    void macAddressIsOfferedAsAToken();
    void absentSlacManager();
    void hungSlacManagerStallsNothing();
    void factoryLinksThePort_data();
    void factoryLinksThePort();

private:
    QStringList _calls(StandIn& standIn, const QString& prefix);
    void _emit(StandIn& standIn, const QString& path, const QString& interface, const char* name,
               const QVariantList& arguments);
    OutletStateMachine& _build(MachineFixture& fixture);

    TestBus m_bus;
    std::unique_ptr<StandIn> m_slac =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-slacmanager"), SlacNames::service(1));
    std::unique_ptr<StandIn> m_secc =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-secc"), SeccNames::service(1));
    std::unique_ptr<StandIn> m_outletd =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
    std::unique_ptr<OutletConnection> m_connection;
};

void TestIsoRoad::initTestCase()
{
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
    QString error;
    QVERIFY2(startStandIns({{&m_slac, "vt-sim-slacmanager", SlacNames::service(1)},
                            {&m_secc, "vt-sim-secc", SeccNames::service(1)},
                            {&m_outletd, "vt-sim-outletd", BusNames::SlaveController}},
                           &error),
             qPrintable(error));
    m_connection = std::make_unique<OutletConnection>();
}

void TestIsoRoad::init()
{
    for (StandIn* standIn : {m_slac.get(), m_secc.get(), m_outletd.get()})
        QVERIFY(succeeded(standIn->control().ClearCalls()));
}

QStringList TestIsoRoad::_calls(StandIn& standIn, const QString& prefix)
{
    QDBusPendingReply<QStringList> reply = standIn.control().Calls();
    reply.waitForFinished();
    return only(reply.value(), prefix);
}

void TestIsoRoad::_emit(StandIn& standIn, const QString& path, const QString& interface,
                        const char* name, const QVariantList& arguments)
{
    // The variants carry their C++ types onto the bus, so callers write 1u or 0u where the signal
    // has an unsigned argument. A failed check leaves this helper only, and the calling test runs
    // on although it is marked as failed.
    QVERIFY(succeeded(
        standIn.control().EmitSignal(path, interface, QString::fromLatin1(name), arguments)));
}

OutletStateMachine& TestIsoRoad::_build(MachineFixture& fixture)
{
    // Long enough to see each state of the control pilot in state E, also on a busy machine.
    SmartChargingTimings::current().stateE = 500ms;
    // The state E time has to be changed between the fixture's constructor, which sets all
    // timings, and the build of the machine. The fixture's destructor undoes it.
    auto secc = std::make_shared<SeccConnection>(SeccNames::service(1), SeccNames::ObjectPath, 1);
    auto slac = std::make_shared<SlacConnection>(1);
    return fixture.build(m_connection.get(), secc, slac);
}

void TestIsoRoad::slacWaitsThenBasicCharging()
{
    MachineFixture fixture(true);
    OutletStateMachine& machine = _build(fixture);
    const QString listen = QStringLiteral("com.orvex.slacmanager.SlacListen");
    // Building the machine already switches listening off and requests mode 0, before any vehicle
    // is connected. The call crosses the bus, so it is awaited, while the mode is recorded in this
    // process and can be read directly.
    QTRY_COMPARE(_calls(*m_slac, listen), QStringList{"(false)"});
    QCOMPARE(fixture.takeModes(), QList<int>{0});

    Q_EMIT machine.evConnected();
    QCOMPARE(machine.currentState(), S::WaitingForSlac);
    // Three waits of 20 s with 4 s of state E between them, then 4 s of state E for the change.
    QTRY_COMPARE(machine.currentState(), S::TransitionToBc);
    // Each of the three waits requests mode 1 and, once it has timed out, mode 2. The seventh
    // request, another 2, belongs to the change to basic charging.
    QCOMPARE(fixture.takeModes(), (QList<int>{1, 2, 1, 2, 1, 2, 2}));
    QCOMPARE(machine.slacRetries(), 3);

    Q_EMIT machine.authorizeEv(); // no row of its own; the change ends in basic charging
    QCOMPARE(machine.currentState(), S::TransitionToBc);
    QTRY_COMPARE(machine.currentState(), S::RunningBcScheduler);
    QCOMPARE(fixture.takeModes(), QList<int>{0});
    // 16 A is the limit the fixture gave its SimplePowerController, so the scheduler has really
    // run on the outlet.
    QCOMPARE(fixture.outlets.at(1).outcome(), 16);
    // The first "(false)" dates from the build, the three "(true)", "(false)" pairs match the
    // three waits, and the two closing "(true)" calls come with the change to basic charging,
    // which leaves the SLAC manager listening.
    QTRY_COMPARE(_calls(*m_slac, listen),
                 (QStringList{"(false)", "(true)", "(false)", "(true)", "(false)", "(true)",
                              "(false)", "(true)", "(true)"}));
    const QString nodeManager = QStringLiteral("com.orvex.slavecontroller.nodemanager.");
    QTRY_COMPARE(_calls(*m_outletd, nodeManager),
                 (QStringList{"AuthorizeOutlet(1)", "StartOutlet(1)"}));
}

void TestIsoRoad::upgradeToHlcAndReSlac()
{
    MachineFixture fixture(true);
    OutletStateMachine& machine = _build(fixture);
    // Authorized before it is connected, the vehicle goes straight to basic charging without
    // waiting for SLAC, even though the outlet runs ISO 15118.
    Q_EMIT machine.authorizeEv();
    Q_EMIT machine.evConnected();
    QCOMPARE(machine.currentState(), S::RunningBcScheduler);
    // Drops the modes requested so far, so that the next check sees just those of the upgrade.
    fixture.takeModes();

    // The vehicle speaks ISO 15118: the high-level scheduler takes the same update.
    _emit(*m_secc, SeccNames::ObjectPath, SeccNames::ControllerInterface,
          "EvChargeParametersChanged", {QVariantMap{{"MaxCurrent", 16}}, 1u});
    QTRY_COMPARE(machine.currentState(), S::RunningHlcScheduler);
    QCOMPARE(fixture.takeModes(), QList<int>{1});
    QVERIFY(machine.hlcStarted());
    QTRY_COMPARE(_calls(*m_secc, "com.orvex.secc.controller.SetSaSchedules").size(), 1);
    const QString listen = QStringLiteral("com.orvex.slacmanager.SlacListen");
    // Taken as a baseline, so the check after the power delivery stop counts one new call whatever
    // came before.
    const qsizetype listenCalls = _calls(*m_slac, listen).size();

    // Power delivery ends: a new SLAC is awaited, and the vehicle's next SLAC resumes HLC.
    _emit(*m_secc, SeccNames::ObjectPath, SeccNames::ControllerInterface, "PowerDeliveryStop",
          {0u});
    QTRY_COMPARE(machine.currentState(), S::WaitingForReSlac);
    QCOMPARE(fixture.takeModes(), QList<int>{0});
    QTRY_COMPARE(_calls(*m_slac, listen).size(), listenCalls + 1);
    _emit(*m_slac, SlacNames::ObjectPath, SlacNames::Interface, "AuthorizeEv",
          {QStringLiteral("")});
    QTRY_COMPARE(machine.currentState(), S::RunningHlcScheduler);

    // Only the exact word means the link is gone.
    _emit(*m_slac, SlacNames::ObjectPath, SlacNames::Interface, "DlinkReadyIND",
          {QStringLiteral("no_link")});
    _emit(*m_slac, SlacNames::ObjectPath, SlacNames::Interface, "DlinkReadyIND",
          {QStringLiteral("NO_LINK")});
    QTRY_COMPARE(machine.currentState(), S::SlacFailed);
    // Covers the time since the power delivery stop: mode 1 from the resumed high-level scheduler,
    // then mode 2 from the lost link. The vehicle is still authorized, so the machine falls back
    // to basic charging.
    QCOMPARE(fixture.takeModes(), (QList<int>{1, 2}));
    QTRY_COMPARE(machine.currentState(), S::RunningBcScheduler);
}

void TestIsoRoad::macAddressIsOfferedAsAToken()
{
    MachineFixture fixture(true);
    OutletStateMachine& machine = _build(fixture);
    // A second connection on the same port hears the same signals as the machine's own, which
    // _build() does not hand out. The parent deletes it if a failed check returns before the
    // delete below.
    auto* slac = new SlacConnection(1, this);
    QSignalSpy offered(&AuthorizationHandler::instance(),
                       &AuthorizationHandler::gotMacAddressToken);
    QSignalSpy mac(slac, &SlacConnection::macUpdated);
    Q_EMIT machine.evConnected();
    _emit(*m_slac, SlacNames::ObjectPath, SlacNames::Interface, "SLacParamRequestReceived", {});
    QTRY_COMPARE(machine.currentState(), S::SlacCommunication);
    _emit(*m_slac, SlacNames::ObjectPath, SlacNames::Interface, "AuthorizeEv",
          {QStringLiteral("00:01:87:0A:0B:0C")});
    QTRY_COMPARE(mac.size(), 1);
    QCOMPARE(mac[0][0].toString(), QStringLiteral("00:01:87:0A:0B:0C"));
    // The machine's connection and the extra one both receive the signal, so the token can be
    // offered more than once.
    QVERIFY(offered.size() >= 1);
    QCOMPARE(offered[0][0].toInt(), 1);
    QCOMPARE(offered[0][1].toString(), QStringLiteral("00:01:87:0A:0B:0C"));
    // Unauthorized until the handler accepts the token; its authorization then starts HLC.
    QCOMPARE(machine.currentState(), S::SlacCommunication);
    Q_EMIT machine.authorizeEv();
    QCOMPARE(machine.currentState(), S::RunningHlcScheduler);
    delete slac;
}

void TestIsoRoad::absentSlacManager()
{
    SlacConnection nobody(9);
    MessageLog log;
    nobody.setSlacListen(true);
    QTRY_VERIFY(log.contains(QtWarningMsg, "Failed to send SlacListen message:"));
}

void TestIsoRoad::hungSlacManagerStallsNothing()
{
    // A call that waited for the hung manager would wait for the bus's 25 s.
    MachineFixture fixture(true);
    OutletStateMachine& machine = _build(fixture);
    // Hung only after the build, so the test concerns a manager that stops answering while the
    // machine is in use.
    QVERIFY(succeeded(m_slac->control().SetHung(true)));
    QElapsedTimer clock;
    clock.start();
    Q_EMIT machine.evConnected();
    Q_EMIT machine.evDisconnected();
    Q_EMIT machine.evConnected();
    // The three signals are handled directly in this thread, so one blocking call would already
    // exceed the 3 s.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    // The machine's own timer moves it on to the timeout although none of its requests has been
    // answered.
    QTRY_COMPARE(machine.currentState(), S::SlacTimeOut);
    QVERIFY(succeeded(m_slac->control().SetHung(false)));
    // The requests waited, and arrive in their order.
    QTRY_COMPARE(_calls(*m_slac, "com.orvex.slacmanager.SlacListen").mid(0, 5),
                 (QStringList{"(false)", "(true)", "(false)", "(true)", "(false)"}));
}

void TestIsoRoad::factoryLinksThePort_data()
{
    QTest::addColumn<bool>("iso");
    QTest::addColumn<bool>("plc");
    QTest::newRow("basic charging only") << false << false;
    QTest::newRow("power line without ISO 15118") << false << true;
    QTest::newRow("ISO 15118 over power line") << true << true;
}

// The outlet's machine gets the SECC link where the port runs ISO 15118 and the SLAC link, which
// tells the outlet the vehicle's MAC address, where it has a modem; its schedulers run only on a
// controller of this area.
void TestIsoRoad::factoryLinksThePort()
{
    QFETCH(bool, iso);
    QFETCH(bool, plc);
    MachineFixture fixture(iso);
    SimplePowerController local(16, fixture.outlets.list);
    OtherPowerControl other;
    // The callback below captures this pointer by reference; assigning it later swaps the
    // controller under the finished machine.
    PowerControl* power = &local;
    QStringList macs;
    ChargeControl::Setup setup;
    setup.port = 1;
    setup.connection = m_connection.get();
    setup.runsIso = iso;
    setup.hasPlc = plc;
    setup.outlet = [&fixture] {
        return static_cast<Outlet*>(&fixture.outlets.at(1));
    };
    setup.powerControl = [&power] {
        return power;
    };
    setup.evMacUpdated = [&macs](const QString& mac) {
        macs << mac;
    };
    // Declared after the fixture, the controllers and the list of addresses, so it is destroyed
    // before the objects its callbacks refer to.
    const std::unique_ptr<OutletStateMachine> machine =
        OutletStateMachine::create(setup, fixture.sessions.manager.get());

    QCOMPARE(machine->seccConnection() != nullptr, iso);
    QCOMPARE(machine->outlet(), &fixture.outlets.at(1));
    QCOMPARE(machine->powerController(), &local);
    // The machine asks the callback again on each lookup and yields null for a controller of
    // another kind, instead of keeping the one it saw first.
    power = &other;
    QVERIFY(!machine->powerController());

    // Proves that the signal has been delivered on the bus. Without it, the empty list expected
    // for a port with no modem could just mean that the signal had not arrived yet.
    SlacConnection observer(1);
    QSignalSpy heard(&observer, &SlacConnection::macUpdated);
    const QString mac = QStringLiteral("00:01:87:0A:0B:0C");
    _emit(*m_slac, SlacNames::ObjectPath, SlacNames::Interface, "AuthorizeEv", {mac});
    QTRY_COMPARE(heard.size(), 1);
    // The observer may hear the signal before the machine's link does, so the address is awaited
    // here.
    if (plc)
        QTRY_COMPARE(macs, QStringList{mac});
    else
        QCOMPARE(macs, QStringList());
}

QTEST_GUILESS_MAIN(TestIsoRoad)
#include "tst_isoroad.moc"
