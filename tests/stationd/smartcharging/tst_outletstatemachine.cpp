// The outlet state machine's transition table, its guards and timers, over a recorded
// node-manager connection and a power controller with a fake outlet.

#include "machinefixture.h"

#include "messagelog.h"
#include "testbus.h"

#include <QTest>

using S = OutletState;
using E = OutletEvent;
// Row targets travel as int, so a miss needs a value that no state has. The ids that factory()
// finds valid lie between 1 and 12, so -1 cannot be mistaken for one.
constexpr int NoTransition = -1;

// Test slots that need a machine build their own MachineFixture and RecordingOutletConnection, so
// states, timers and recorded calls do not leak from one to the next. What they share is the bus,
// started once before them.
class TestOutletStateMachine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs no test function when initTestCase fails, so a bus that does not start shows up
    // as one failure here and not as dozens later.
    void initTestCase() { QVERIFY(m_bus.start()); }
    void transitions_data();
    void transitions();
    void newMachine();
    void authorizationWaitsForTheVehicle();
    void authorizedVehicleChargesAndLeaves();
    void authorizedAgainWithTheVehicleThere();
    void runningSessionTakenUp();
    void connectionTimeout();
    void factory();
    void schedulerStatesNeedAPowerController();

private:
    TestBus m_bus;
};

// States and events go into int columns and are cast back in transitions(). QFETCH needs exactly
// the type given to addColumn, so a column's type can change only together with its fetch.
void TestOutletStateMachine::transitions_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("event");
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<bool>("iso");
    QTest::addColumn<int>("retries");
    QTest::addColumn<bool>("hlcStarted");
    QTest::addColumn<int>("to");

    // The target stands before the three defaulted members, so a row can stop after it. Row 3, for
    // example, ends at S::NoHlc and runs with iso false, no retries and hlc false.
    struct Row {
        const char* name;
        S from;
        E event;
        bool authorized;
        S to;
        bool iso = false;
        int retries = 0;
        bool hlc = false;
    };
    // Several pairs differ in a guard alone: rows 1 and 2 in the authorization, as do 21 and 22,
    // and 29 and 30. For a time-out in SlacTimeOut, 2 retries lead back to WaitingForSlac (row 26)
    // and 3 to TransitionToBc (row 27), while hlc true leads to WaitingForReSlac even with 5 (row
    // 25).
    const Row rows[] = {
        {"1 NoVehicle EvConnected authorized", S::NoVehicle, E::EvConnected, true,
         S::RunningBcScheduler, true},
        {"2 NoVehicle EvConnected iso", S::NoVehicle, E::EvConnected, false, S::WaitingForSlac,
         true},
        {"3 NoVehicle EvConnected basic", S::NoVehicle, E::EvConnected, false, S::NoHlc},
        {"4 NoHlc EvDisconnected", S::NoHlc, E::EvDisconnected, true, S::NoVehicle},
        {"5 NoHlc AuthorizeEv", S::NoHlc, E::AuthorizeEv, false, S::RunningBcScheduler},
        {"6 RunningBc EvDisconnected", S::RunningBcScheduler, E::EvDisconnected, true,
         S::NoVehicle},
        {"7 RunningBc DeAuthorizeEv", S::RunningBcScheduler, E::DeAuthorizeEv, true,
         S::SchedulerDone},
        {"8 RunningBc IsoCommunication", S::RunningBcScheduler, E::IsoCommunicationReceived, true,
         S::RunningHlcScheduler},
        {"9 RunningHlc CommunicationTerminated", S::RunningHlcScheduler, E::CommunicationTerminated,
         false, S::SlacFailed},
        {"10 RunningHlc SessionTerminated", S::RunningHlcScheduler, E::SessionTerminated, true,
         S::WaitingForReSlac},
        {"11 RunningHlc DeAuthorizeEv", S::RunningHlcScheduler, E::DeAuthorizeEv, false,
         S::SchedulerDone},
        {"12 RunningHlc EvDisconnected", S::RunningHlcScheduler, E::EvDisconnected, true,
         S::NoVehicle},
        {"13 RunningHlc SlacNoLink", S::RunningHlcScheduler, E::SlacNoLinkReceived, true,
         S::SlacFailed},
        {"14 SchedulerDone EvDisconnected", S::SchedulerDone, E::EvDisconnected, false,
         S::NoVehicle},
        {"15 SchedulerDone AuthorizeEv", S::SchedulerDone, E::AuthorizeEv, false,
         S::RunningBcScheduler},
        {"16 SlacCommunication AuthorizeEvReceived", S::SlacCommunication, E::AuthorizeEvReceived,
         true, S::RunningHlcScheduler},
        {"17 SlacCommunication AuthorizeEv", S::SlacCommunication, E::AuthorizeEv, false,
         S::RunningHlcScheduler},
        {"18 SlacCommunication SlacNoLink", S::SlacCommunication, E::SlacNoLinkReceived, false,
         S::SlacFailed},
        {"19 SlacCommunication CommunicationTerminated", S::SlacCommunication,
         E::CommunicationTerminated, true, S::SlacFailed},
        {"20 SlacCommunication EvDisconnected", S::SlacCommunication, E::EvDisconnected, false,
         S::NoVehicle},
        {"21 SlacFailed StateTimeout authorized", S::SlacFailed, E::StateTimeout, true,
         S::RunningBcScheduler},
        {"22 SlacFailed StateTimeout", S::SlacFailed, E::StateTimeout, false, S::NoHlc},
        {"23 SlacFailed EvDisconnected", S::SlacFailed, E::EvDisconnected, true, S::NoVehicle},
        {"24 SlacTimeOut AuthorizeEv", S::SlacTimeOut, E::AuthorizeEv, false, S::TransitionToBc},
        {"25 SlacTimeOut StateTimeout hlcStarted", S::SlacTimeOut, E::StateTimeout, false,
         S::WaitingForReSlac, false, 5, true},
        {"26 SlacTimeOut StateTimeout retries left", S::SlacTimeOut, E::StateTimeout, false,
         S::WaitingForSlac, false, 2},
        {"27 SlacTimeOut StateTimeout retries exhausted", S::SlacTimeOut, E::StateTimeout, true,
         S::TransitionToBc, false, 3},
        {"28 SlacTimeOut EvDisconnected", S::SlacTimeOut, E::EvDisconnected, false, S::NoVehicle},
        {"29 TransitionToBc StateTimeout authorized", S::TransitionToBc, E::StateTimeout, true,
         S::RunningBcScheduler},
        {"30 TransitionToBc StateTimeout", S::TransitionToBc, E::StateTimeout, false, S::NoHlc},
        {"31 TransitionToBc SlacParamRequest", S::TransitionToBc, E::SlacParamRequestReceived,
         false, S::SlacCommunication},
        {"32 TransitionToBc EvDisconnected", S::TransitionToBc, E::EvDisconnected, true,
         S::NoVehicle},
        {"33 WaitingForReSlac AuthorizeEvReceived", S::WaitingForReSlac, E::AuthorizeEvReceived,
         true, S::RunningHlcScheduler},
        {"34 WaitingForReSlac StateTimeout", S::WaitingForReSlac, E::StateTimeout, true,
         S::SlacTimeOut},
        {"35 WaitingForReSlac EvDisconnected", S::WaitingForReSlac, E::EvDisconnected, false,
         S::NoVehicle},
        {"36 WaitingForSlac SlacParamRequest", S::WaitingForSlac, E::SlacParamRequestReceived,
         false, S::SlacCommunication},
        {"37 WaitingForSlac StateTimeout", S::WaitingForSlac, E::StateTimeout, false,
         S::SlacTimeOut},
        {"38 WaitingForSlac EvDisconnected", S::WaitingForSlac, E::EvDisconnected, false,
         S::NoVehicle},
        {"39 WaitingForSlac AuthorizeEv", S::WaitingForSlac, E::AuthorizeEv, false,
         S::TransitionToBc},
    };
    // The values are streamed in the order of the addColumn calls above: from, event, authorized,
    // iso, retries, hlcStarted, to. A swap of two ints would compile and test the wrong thing.
    for (const Row& row : rows)
        QTest::newRow(row.name) << int(row.from) << int(row.event) << row.authorized << row.iso
                                << row.retries << row.hlc << int(row.to);

    // What the table leaves unanswered.
    struct Miss {
        const char* name;
        S from;
        E event;
        bool authorized;
        int retries = 0;
    };
    // Five of these take a state and event that the table does answer and turn the authorization
    // round: rows 37, 10, 8, 16 and 11, in the order they appear here. They prove the guards. The
    // other three use pairs that have no row at all.
    const Miss misses[] = {
        {"AuthorizeEv in NoVehicle", S::NoVehicle, E::AuthorizeEv, false},
        {"DeAuthorizeEv in NoVehicle", S::NoVehicle, E::DeAuthorizeEv, false},
        {"StateTimeout in WaitingForSlac, authorized", S::WaitingForSlac, E::StateTimeout, true},
        {"SessionTerminated in RunningHlc, unauthorized", S::RunningHlcScheduler,
         E::SessionTerminated, false},
        {"IsoCommunication in RunningBc, unauthorized", S::RunningBcScheduler,
         E::IsoCommunicationReceived, false},
        {"AuthorizeEvReceived in SlacCommunication, unauthorized", S::SlacCommunication,
         E::AuthorizeEvReceived, false},
        {"DeAuthorizeEv in RunningHlc, authorized", S::RunningHlcScheduler, E::DeAuthorizeEv, true},
        {"EvConnected in NoHlc", S::NoHlc, E::EvConnected, false},
    };
    for (const Miss& miss : misses)
        QTest::newRow(miss.name) << int(miss.from) << int(miss.event) << miss.authorized << true
                                 << miss.retries << false << NoTransition;
}

// Brings the machine straight into the row's start state, feeds it one event and looks at the
// state and the log. No row has to walk there through other transitions, so a broken transition
// fails its own row and not its neighbours.
void TestOutletStateMachine::transitions()
{
    QFETCH(int, from);
    QFETCH(int, event);
    QFETCH(bool, authorized);
    QFETCH(bool, iso);
    QFETCH(int, retries);
    QFETCH(bool, hlcStarted);
    QFETCH(int, to);

    MachineFixture fixture(iso);
    RecordingOutletConnection connection;
    OutletStateMachine& machine = fixture.build(&connection);
    // The authorization has to come before the jump to the start state. Emitted afterwards it
    // would itself be an event in that state: in NoHlc it would move the machine to
    // RunningBcScheduler, as row 5 shows, before the event under test.
    if (authorized)
        Q_EMIT machine.authorizeEv(); // in NoVehicle: authorized, no transition
    // Sets the state past the table and its guards. Retries and the hlc flag are set after it, so
    // that entering the state cannot change what the row asks for.
    machine._transition(createState(S(from)));
    machine.resetSlacRetries();
    // The count starts from zero after the reset, so row 27 makes exactly three increments.
    for (int i = 0; i < retries; ++i)
        machine.incrementSlacRetries();
    machine.setHlcStarted(hlcStarted);
    // Confirms the starting condition: a guard tested with the wrong authorization could pass for
    // the wrong reason.
    QCOMPARE(machine.isAuthorized(), authorized);

    // The log begins after the set-up on purpose. Authorizing in NoVehicle already warns that no
    // transition was found, and that warning would make the check for a silent transition fail in
    // each authorized row.
    MessageLog log;
    machine.processEvent(E(event));
    if (to == NoTransition) {
        // A miss must show both ways: the state stays and the warning names the event and state by
        // number. The state alone would not tell an ignored event from one that led back to the
        // same state.
        QCOMPARE(int(machine.currentState()), from);
        QVERIFY(log.contains(
            QtWarningMsg,
            QStringLiteral("No transition found for event %1 in state %2").arg(event).arg(from)));
    } else {
        QCOMPARE(int(machine.currentState()), to);
        QVERIFY(!log.contains(QtWarningMsg, "No transition found"));
    }
}

// What a machine has done and set by the time build() returns, before any event reaches it.
void TestOutletStateMachine::newMachine()
{
    MachineFixture fixture(false);
    RecordingOutletConnection connection;
    MessageLog log;
    OutletStateMachine& machine = fixture.build(&connection);
    QCOMPARE(machine.currentState(), S::NoVehicle);
    QVERIFY(!machine.isAuthorized());
    // Building the machine sets one mode, 0, and sets it once.
    QCOMPARE(fixture.takeModes(), QList<int>{0});
    QVERIFY(log.contains(QtWarningMsg,
                         "Tried to set SlacListen to disable , but no slac connection available!"));
    // The first state is in place without a logged transition, and nothing has been put to the
    // table yet. A machine that entered NoVehicle by way of an event would fail here.
    QVERIFY(!log.contains(QtDebugMsg, "_transition"));
    QVERIFY(!log.contains(QtWarningMsg, "No transition found"));
    QCOMPARE(machine.category().categoryName(), "outletStateMachine.1");
    QCOMPARE(machine.stateTimer()->interval(), 1000);
    // 50 ms is what one second of connection time-out comes to in this fixture:
    // connectionTimeout() sets 3 seconds and reads 150.
    QCOMPARE(machine.authTimer()->interval(), 50);
    QVERIFY(connection.calls.isEmpty());
}

// An authorization with no vehicle is held for the time of authTimer and then withdrawn. The state
// does not change throughout; the authorization is kept beside it.
void TestOutletStateMachine::authorizationWaitsForTheVehicle()
{
    MachineFixture fixture(false);
    RecordingOutletConnection connection;
    OutletStateMachine& machine = fixture.build(&connection);
    MessageLog log;
    Q_EMIT machine.authorizeEv();
    // Event 4 is AuthorizeEv and state 2 is NoVehicle. The table has no answer for the pair, yet
    // the checks below show that the authorization takes effect all the same.
    QVERIFY(log.contains(QtWarningMsg, "No transition found for event 4 in state 2"));
    QVERIFY(machine.isAuthorized());
    QVERIFY(machine.authTimer()->isActive());
    QCOMPARE(fixture.authorized->size(), 1);
    // The outlet is authorized but not started: StartOutlet waits for the vehicle.
    QCOMPARE(connection.calls, QStringList{"AuthorizeOutlet 1"});

    // Nobody came: the authorization is withdrawn and the machine stays.
    QTRY_VERIFY(!machine.isAuthorized());
    // The list has grown since the check above, as it was not cleared. Withdrawal takes back the
    // authorization first and then stops the outlet, although it was never started.
    QCOMPARE(connection.calls,
             (QStringList{"AuthorizeOutlet 1", "DeAuthorizeOutlet 1", "StopOutlet 1"}));
    QCOMPARE(fixture.deauthorized->size(), 1);
    QCOMPARE(machine.currentState(), S::NoVehicle);
    // The withdrawal is put to the table as well, as event 5, and finds no transition from
    // NoVehicle.
    QVERIFY(log.contains(QtWarningMsg, "No transition found for event 5 in state 2"));
}

// The plain course of a session: authorization, vehicle, current, departure. Each end of it is
// checked in the state, the power controller and the calls to the outlet connection.
void TestOutletStateMachine::authorizedVehicleChargesAndLeaves()
{
    MachineFixture fixture(false);
    RecordingOutletConnection connection;
    OutletStateMachine& machine = fixture.build(&connection);
    Q_EMIT machine.authorizeEv();
    Q_EMIT machine.evConnected();
    // The arrival must stop the timer; otherwise it would fire during the charging and withdraw
    // the authorization.
    QVERIFY(!machine.authTimer()->isActive());
    QCOMPARE(machine.currentState(), S::RunningBcScheduler);
    QVERIFY(fixture.controller->scheduler(1));
    // With the scheduler in place the outlet gets its assignment, 16 here. The same outlet reads
    // -1 once the scheduler is gone.
    QCOMPARE(fixture.outlets.at(1).outcome(), 16);
    QCOMPARE(connection.calls, (QStringList{"AuthorizeOutlet 1", "StartOutlet 1"}));
    // 80 ms is well past the 50 ms of the timer, so a time-out that was still pending would have
    // struck by now.
    QTest::qWait(80); // the authorization time-out does not strike once the vehicle is there
    QVERIFY(machine.isAuthorized());

    // Cleared so that the next comparison sees the calls of the departure alone.
    connection.calls.clear();
    Q_EMIT machine.evDisconnected();
    QCOMPARE(machine.currentState(), S::NoVehicle);
    // The authorization ends with the vehicle's departure, so the next vehicle cannot charge on
    // it.
    QVERIFY(!machine.isAuthorized());
    QCOMPARE(connection.calls, (QStringList{"DeAuthorizeOutlet 1", "StopOutlet 1"}));
    QCOMPARE(fixture.deauthorized->size(), 1);
    // The scheduler went, and with it the current.
    QVERIFY(!fixture.controller->scheduler(1));
    QCOMPARE(fixture.outlets.at(1).outcome(), -1);
}

// The outlet daemon may end a session by itself (Finished) while the vehicle stays and the
// scheduler runs: a new tag must start the outlet again, and exactly once from SchedulerDone.
void TestOutletStateMachine::authorizedAgainWithTheVehicleThere()
{
    // The first part reaches RunningBcScheduler in the usual way; the two cases that follow both
    // start from a connected vehicle.
    MachineFixture fixture(false);
    RecordingOutletConnection connection;
    OutletStateMachine& machine = fixture.build(&connection);
    Q_EMIT machine.authorizeEv();
    Q_EMIT machine.evConnected();
    QCOMPARE(machine.currentState(), S::RunningBcScheduler);

    connection.calls.clear();
    // The table has no move for this event while the scheduler runs, so state and scheduler stay.
    // The outlet still gets both calls, because it may have ended the session by itself.
    Q_EMIT machine.authorizeEv();
    QCOMPARE(machine.currentState(), S::RunningBcScheduler);
    QVERIFY(fixture.controller->scheduler(1));
    QCOMPARE(connection.calls, (QStringList{"AuthorizeOutlet 1", "StartOutlet 1"}));

    // Withdrawing the authorization while the vehicle stays leads to SchedulerDone, not to
    // NoVehicle. From there a new authorization can start the scheduler without a new EvConnected.
    Q_EMIT machine.deAuthorizeEv();
    QCOMPARE(machine.currentState(), S::SchedulerDone);
    connection.calls.clear();
    Q_EMIT machine.authorizeEv();
    QCOMPARE(machine.currentState(), S::RunningBcScheduler);
    // The comparison is with the whole list, so a second StartOutlet, one from the authorization
    // and one from entering the state, would fail.
    QCOMPARE(connection.calls, (QStringList{"AuthorizeOutlet 1", "StartOutlet 1"}));
}

// A session the daemon finds running at its start gets its scheduler back, so the power
// controller's assignments reach the outlet; the outlet is not started a second time.
void TestOutletStateMachine::runningSessionTakenUp()
{
    // Neither authorizeEv nor evConnected is emitted here: the machine has to get from NoVehicle
    // to a running session by the one call.
    MachineFixture fixture(false);
    RecordingOutletConnection connection;
    OutletStateMachine& machine = fixture.build(&connection);
    QVERIFY(!fixture.controller->scheduler(1));
    machine.adoptRunningSession();
    QCOMPARE(machine.currentState(), S::RunningBcScheduler);
    // The adopted session counts as authorized, although no AuthorizeOutlet was sent.
    QVERIFY(machine.isAuthorized());
    QVERIFY(fixture.controller->scheduler(1));
    QCOMPARE(fixture.outlets.at(1).outcome(), 16);
    QVERIFY(connection.calls.isEmpty());
    // Once running, it is known: a second call changes nothing.
    machine.adoptRunningSession();
    QCOMPARE(machine.currentState(), S::RunningBcScheduler);

    // From here an adopted session ends like any other: the departure removes the scheduler and
    // the outlet falls back to -1.
    Q_EMIT machine.evDisconnected();
    QCOMPARE(machine.currentState(), S::NoVehicle);
    QVERIFY(!fixture.controller->scheduler(1));
    QCOMPARE(fixture.outlets.at(1).outcome(), -1);
}

// The time-out is given in seconds and kept as the timer's interval in milliseconds. In the
// fixture a second is shortened to 50 ms, so 3 becomes 150.
void TestOutletStateMachine::connectionTimeout()
{
    MachineFixture fixture(false);
    RecordingOutletConnection connection;
    OutletStateMachine& machine = fixture.build(&connection);
    MessageLog log;
    // Zero is refused with a critical message and the former interval stays, so a bad setting
    // cannot make authorizations lapse at once.
    machine.setConnectionTimeout(0);
    QVERIFY(log.contains(QtCriticalMsg, "Invalid timeout value provided."));
    QCOMPARE(machine.authTimer()->interval(), 50);
    machine.setConnectionTimeout(3);
    QCOMPARE(machine.authTimer()->interval(), 150);
    QVERIFY(log.contains(QtDebugMsg, "Set connection timeout to 3 seconds."));
    // In 64 bits and clamped, never wrapped.
    SmartChargingTimings::set({});
    // The product no longer fits an int: even at the fixture's 50 ms a second it would be
    // 107374182350. Wrapped it could turn negative or very short; clamped it is 2147483647.
    machine.setConnectionTimeout(std::numeric_limits<int>::max());
    QCOMPARE(machine.authTimer()->interval(), std::numeric_limits<int>::max());
}

// createState must give each number its own state, as transitions() casts plain ints to states and
// trusts the result.
void TestOutletStateMachine::factory()
{
    // 6 is left out because no state has that id.
    for (int value : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12}) {
        const std::unique_ptr<State> state = createState(S(value));
        QVERIFY(state);
        QCOMPARE(int(state->id()), value);
    }
    // The gap at 6 and the first number past the end both give a null pointer, so a caller with a
    // number from outside has to check the result.
    QVERIFY(!createState(S(6)));
    QVERIFY(!createState(S(13)));
    QCOMPARE(createState(S::RunningHlcScheduler)->name(), QStringLiteral("RunningHlcScheduler"));
}

// Without a power controller the machine must still follow its table. It reports the lack and goes
// on without a scheduler.
void TestOutletStateMachine::schedulerStatesNeedAPowerController()
{
    MachineFixture fixture(false);
    RecordingOutletConnection connection;
    OutletStateMachine& machine = fixture.build(&connection);
    // Takes the controller from the machine alone. The fixture keeps its own, which is how the
    // test can ask it below whether a scheduler was created after all.
    machine.setPowerControl({});
    MessageLog log;
    Q_EMIT machine.authorizeEv();
    Q_EMIT machine.evConnected();
    QCOMPARE(machine.currentState(), S::RunningBcScheduler);
    QVERIFY(log.contains(QtCriticalMsg, "No power controller"));
    QVERIFY(!fixture.controller->scheduler(1));
    // Leaving the state must also work when entering it created no scheduler.
    Q_EMIT machine.deAuthorizeEv();
    QCOMPARE(machine.currentState(), S::SchedulerDone);
}

// Runs on QCoreApplication, so no display is needed, while the event loop for timers and the bus
// is there. The moc file is included below because the Q_OBJECT class is declared in this source
// file.
QTEST_GUILESS_MAIN(TestOutletStateMachine)
#include "tst_outletstatemachine.moc"
