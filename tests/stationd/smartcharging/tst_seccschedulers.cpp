// The SECC connection and the EV schedulers against the ISO 15118 controller's stand-in, over
// an outlet that only keeps its limits.

#include "bcscheduler.h"
#include "busnames.h"
#include "chargeschedulehandler.h"
#include "hlcscheduler.h"
#include "seccconnection.h"
#include "shareddbustypes.h"

#include "fakeoutlet.h"
#include "messagelog.h"
#include "standin.h"
#include "testbus.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// Kept with its trailing dot, because sent() appends the method name directly and _calls() uses
// the same text as a filter.
const QString Controller = QStringLiteral("com.orvex.secc.controller.");

QString sent(const QString& call)
{
    return Controller + call;
}
} // namespace

class TestSeccSchedulers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void chargeParametersComeFirstAsIsoEstablished();
    void powerDeliveryStop_data();
    void powerDeliveryStop();
    void communicationState_data();
    void communicationState();
    void powerDeliveryStartIsRelayed();
    void basicSchedulerPassesTheCurrent();
    void proposalFromTheVehiclesLimits_data();
    void proposalFromTheVehiclesLimits();
    void currentCappedByTheRunningEntry_data();
    void currentCappedByTheRunningEntry();
    void pauseThenResumeSendsTheReducedSchedule();

private:
    void _emit(const char* name, const QVariantList& arguments);
    QStringList _calls();
    void _chargeParameters(const QVariantMap& parameters);

    TestBus m_bus;
    // Only constructed here; initTestCase() starts it once the bus is running.
    std::unique_ptr<StandIn> m_secc =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-secc"), SeccNames::service(1));
    std::shared_ptr<SeccConnection> m_connection;
};

void TestSeccSchedulers::initTestCase()
{
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
    QVERIFY2(m_secc->start(), qPrintable(m_secc->errorOutput()));
}

void TestSeccSchedulers::init()
{
    // A new connection keeps charge parameters stored by one test from reaching the next. The
    // recorded calls are cleared after it is built, so a test's list starts empty.
    m_connection =
        std::make_shared<SeccConnection>(SeccNames::service(1), SeccNames::ObjectPath, 1);
    QVERIFY(succeeded(m_secc->control().ClearCalls()));
}

// Returns without waiting for the signal to reach m_connection, so callers have to wait for an
// effect of it. A failed QVERIFY leaves only this helper; the calling test carries on.
void TestSeccSchedulers::_emit(const char* name, const QVariantList& arguments)
{
    QVERIFY(succeeded(m_secc->control().EmitSignal(SeccNames::ObjectPath,
                                                   SeccNames::ControllerInterface,
                                                   QString::fromLatin1(name), arguments)));
}

// Fetches the record anew each time, which lets QTRY_COMPARE poll it until an expected call
// arrives. Calls outside the controller interface are dropped, and a failed request yields an
// empty list.
QStringList TestSeccSchedulers::_calls()
{
    QDBusPendingReply<QStringList> reply = m_secc->control().Calls();
    reply.waitForFinished();
    QStringList calls;
    for (const QString& call : reply.value()) {
        if (call.startsWith(Controller))
            calls << call;
    }
    return calls;
}

void TestSeccSchedulers::_chargeParameters(const QVariantMap& parameters)
{
    QSignalSpy received(m_connection.get(), &SeccConnection::evChargeParametersChangedReceived);
    _emit("EvChargeParametersChanged", {parameters, 1u});
    QTRY_COMPARE(received.size(), 1);
}

void TestSeccSchedulers::chargeParametersComeFirstAsIsoEstablished()
{
    QStringList order;
    connect(m_connection.get(), &SeccConnection::isoEstablished, this, [&] { order << "iso"; });
    connect(m_connection.get(), &SeccConnection::evChargeParametersChangedReceived, this,
            [&] { order << "parameters"; });
    // The second round shows that isoEstablished is emitted for every set of parameters, even an
    // unchanged one, and not just for the first.
    for (int i = 0; i < 2; ++i)
        _chargeParameters({{"MaxCurrent", 32}, {"DepartureTime", 7200}});
    QCOMPARE(order, (QStringList{"iso", "parameters", "iso", "parameters"}));
    QCOMPARE(m_connection->evChargeParameter("MaxCurrent").toInt(), 32);
    QVERIFY(!m_connection->evChargeParameter("EAmount").isValid());
}

void TestSeccSchedulers::powerDeliveryStop_data()
{
    QTest::addColumn<uint>("progress");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("terminated");
    QTest::addColumn<bool>("keepsParameters");
    // Only a terminating stop discards the vehicle's parameters. A pause keeps them, and an
    // unknown value emits neither signal, keeps them and logs a critical message.
    QTest::newRow("Terminate") << 0u << false << true << false;
    QTest::newRow("Pause") << 1u << true << false << true;
    QTest::newRow("unexpected 2") << 2u << false << false << true;
}

void TestSeccSchedulers::powerDeliveryStop()
{
    QFETCH(uint, progress);
    QFETCH(bool, paused);
    QFETCH(bool, terminated);
    QFETCH(bool, keepsParameters);
    // Gives the connection a stored value, so that keeping and discarding it can be told apart
    // below.
    _chargeParameters({{"MaxCurrent", 32}});
    QSignalSpy pausedSpy(m_connection.get(), &SeccConnection::sessionPaused);
    QSignalSpy terminatedSpy(m_connection.get(), &SeccConnection::sessionTerminated);
    QSignalSpy setup(m_connection.get(), &SeccConnection::sessionSetupCompleted);
    MessageLog log;
    _emit("PowerDeliveryStop", {progress});
    // A marker signal after it shows the stop was handled.
    _emit("V2GCommunicationStateUpdated", {0u});
    QTRY_COMPARE(setup.size(), 1);
    QCOMPARE(pausedSpy.size(), paused ? 1 : 0);
    QCOMPARE(terminatedSpy.size(), terminated ? 1 : 0);
    // A discarded parameter comes back as an invalid QVariant, which toInt() turns into 0.
    QCOMPARE(m_connection->evChargeParameter("MaxCurrent").toInt(), keepsParameters ? 32 : 0);
    QCOMPARE(log.contains(QtCriticalMsg, "unexpected argument for powerdelivery stop"),
             !paused && !terminated);
}

void TestSeccSchedulers::communicationState_data()
{
    QTest::addColumn<uint>("state");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<bool>("terminated");
    QTest::newRow("SetupFinished") << 0u << true << false;
    QTest::newRow("Terminated") << 1u << false << true;
    QTest::newRow("unexpected 5") << 5u << false << false;
}

void TestSeccSchedulers::communicationState()
{
    QFETCH(uint, state);
    QFETCH(bool, completed);
    QFETCH(bool, terminated);
    _chargeParameters({{"MaxCurrent", 16}});
    QSignalSpy completedSpy(m_connection.get(), &SeccConnection::sessionSetupCompleted);
    // This is a different signal from sessionTerminated, which powerDeliveryStop() checks.
    QSignalSpy terminatedSpy(m_connection.get(), &SeccConnection::CommunicationTerminated);
    MessageLog log;
    _emit("V2GCommunicationStateUpdated", {state});
    _chargeParameters({{"MaxCurrent", 16}}); // marker: the update before it was handled
    QCOMPARE(completedSpy.size(), completed ? 1 : 0);
    QCOMPARE(terminatedSpy.size(), terminated ? 1 : 0);
    QCOMPARE(log.contains(QtCriticalMsg, "unexpected argument for communication state update"),
             !completed && !terminated);
}

void TestSeccSchedulers::powerDeliveryStartIsRelayed()
{
    QSignalSpy started(m_connection.get(), &SeccConnection::powerDeliveryStart);
    const SeccTypes::PowerSchedules_t profile{{{"Start", 600u}, {"MaxChargePower", 11000.0}}};
    // The explicit uchar makes the first argument travel as a D-Bus byte; a plain 2 would be sent
    // as an int.
    _emit("PowerDeliveryStart", {QVariant::fromValue(uchar(2)), QVariant::fromValue(profile)});
    QTRY_COMPARE(started.size(), 1);
    QCOMPARE(started[0][0].value<uchar>(), uchar(2));
    QCOMPARE(started[0][1].value<SeccTypes::PowerSchedules_t>(), profile);
}

void TestSeccSchedulers::basicSchedulerPassesTheCurrent()
{
    FakeOutlet outlet;
    {
        BcScheduler scheduler(&outlet);
        scheduler.setCurrentOut(16);
        QCOMPARE(outlet.assignedCurrent(), 16);
        QVERIFY(!outlet.hasLimitation(SUSPENDED));
    }
    QVERIFY(outlet.hasLimitation(SUSPENDED));
    QVERIFY(!outlet.hasLimitation(LIMIT_ASSIGNMENT));
}

void TestSeccSchedulers::proposalFromTheVehiclesLimits_data()
{
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QString>("schedules");
    // The test sets a fuse limit of 16, so a vehicle asking for 32 gets 16 A * 230 V = 3680 W. A
    // departure time of 0 gives a schedule of 86400 s, a full day, while 5400 is used as it is.
    // Without MaxCurrent the power is 0, yet a schedule is still sent.
    QTest::newRow("no departure") << QVariantMap{{"MaxCurrent", 32}, {"DepartureTime", 0}}
                                  << "SetSaSchedules({1: [{\"Duration\": 86400, "
                                     "\"MaxChargePower\": 3680, \"Start\": 0}]}, {})";
    QTest::newRow("departure") << QVariantMap{{"MaxCurrent", 32}, {"DepartureTime", 5400}}
                               << "SetSaSchedules({1: [{\"Duration\": 5400, \"MaxChargePower\": "
                                  "3680, \"Start\": 0}]}, {})";
    QTest::newRow("no MaxCurrent")
        << QVariantMap{}
        << "SetSaSchedules({1: [{\"Duration\": 86400, \"MaxChargePower\": 0, \"Start\": 0}]}, {})";
}

void TestSeccSchedulers::proposalFromTheVehiclesLimits()
{
    QFETCH(QVariantMap, parameters);
    QFETCH(QString, schedules);
    FakeOutlet outlet;
    outlet.setAssignmentLimitation(LIMIT_FUSE, 16);
    // Has to exist before the parameters arrive: the test never calls it directly, and the
    // proposal is its reaction to the connection's signal.
    HlcScheduler scheduler(&outlet, m_connection);
    _chargeParameters(parameters);
    QTRY_COMPARE(_calls(), QStringList{sent(schedules)});
    QCOMPARE(scheduler.scheduleHandler()->state(), int(ChargeScheduleHandler::Proposed));
}

void TestSeccSchedulers::currentCappedByTheRunningEntry_data()
{
    QTest::addColumn<double>("watts");
    QTest::addColumn<int>("expected");
    // At 230 V, 2300 W allows 10 A, which caps the requested 16. 4600 W would allow 20 A, so the
    // request passes unchanged. The negative value stands for no running schedule, where the
    // result is 0.
    QTest::newRow("2300 W") << 2300.0 << 10;
    QTest::newRow("4600 W") << 4600.0 << 16;
    QTest::newRow("no entry") << -1.0 << 0;
}

void TestSeccSchedulers::currentCappedByTheRunningEntry()
{
    QFETCH(double, watts);
    QFETCH(int, expected);
    FakeOutlet outlet;
    HlcScheduler scheduler(&outlet, m_connection);
    if (watts >= 0) {
        // A schedule has to be proposed under an id before that id can be run; here the test does
        // directly what the vehicle's signals bring about in the pause test.
        scheduler.scheduleHandler()->setProposedSchedule(
            1, {ChargeScheduleHandler::makeEntry(0, watts, 86400, true)});
        scheduler.scheduleHandler()->runProposedSchedule(1, {});
    }
    scheduler.setCurrentOut(16);
    const QString call =
        sent(QStringLiteral("SetAssignedCurrent({\"MaxChargeCurrent\": %1})").arg(expected));
    QTRY_COMPARE(_calls(), QStringList{call});
    QCOMPARE(outlet.assignedCurrent(), expected);
    // Holds for the 0 A row as well: a current of zero is an assignment limit here, not a
    // suspension.
    QVERIFY(outlet.hasLimitation(LIMIT_ASSIGNMENT));
    QVERIFY(!outlet.hasLimitation(SUSPENDED));
}

void TestSeccSchedulers::pauseThenResumeSendsTheReducedSchedule()
{
    FakeOutlet outlet;
    HlcScheduler scheduler(&outlet, m_connection);
    _chargeParameters({{"MaxCurrent", 16}, {"DepartureTime", 3600}});
    // The byte 1 picks the schedule proposed under key 1. The limit of 16 then shows that it is
    // running, which the pause below relies on.
    _emit("PowerDeliveryStart",
          {QVariant::fromValue(uchar(1)), QVariant::fromValue(SeccTypes::PowerSchedules_t{})});
    QTRY_COMPARE(scheduler.scheduleHandler()->currentLimit(), 16);
    scheduler.setCurrentOut(16);

    // Drops the calls of the first half, so that the comparison below sees only what the pause
    // sends.
    QVERIFY(succeeded(m_secc->control().ClearCalls()));
    QSignalSpy paused(m_connection.get(), &SeccConnection::sessionPaused);
    _emit("PowerDeliveryStop", {1u});
    QTRY_COMPARE(paused.size(), 1);
    QVERIFY(outlet.hasLimitation(SUSPENDED));
    QTRY_COMPARE(_calls(), QStringList{sent("SetAssignedCurrent({\"MaxChargeCurrent\": 0})")});
    QCOMPARE(scheduler.scheduleHandler()->state(), int(ChargeScheduleHandler::Paused));

    QVERIFY(succeeded(m_secc->control().ClearCalls()));
    // Started only now, so the messages of the first proposal cannot satisfy or break the checks
    // below.
    MessageLog log;
    _chargeParameters({{"MaxCurrent", 16}, {"DepartureTime", 3600}});
    QTRY_COMPARE(_calls().size(), 1);
    QVERIFY(log.contains(QtInfoMsg, "Providing schedule reduced by elapsed time"));
    QVERIFY(!log.contains(QtInfoMsg, "Providing new schedule"));
    // What is left of the hour, not a new hour.
    const QString call = _calls().first();
    const QString left = QStringLiteral(
        "SetSaSchedules({1: [{\"Duration\": %1, \"MaxChargePower\": 3680, \"Start\": 0}]}, {})");
    // Time spent since the start is taken off the 3600 s, so the result is 3600 within the first
    // second and 3599 after it. Both are accepted, and a mismatch prints the actual call.
    QVERIFY2(call == sent(left.arg(3599)) || call == sent(left.arg(3600)), qPrintable(call));
}

// Runs with a QCoreApplication: the event loop that signals and D-Bus need, but no display.
QTEST_GUILESS_MAIN(TestSeccSchedulers)
#include "tst_seccschedulers.moc"
