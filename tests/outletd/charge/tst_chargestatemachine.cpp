/*
 * Drives a TestChargeController for outlet 1 through named steps and compares three traces: the
 * charge state after each step, the LED states the board recorded, and the contactor commands it
 * received. The rows of scenario_data() hold settings, steps and expected traces; scenario()
 * starts the fixture with the settings, builds the controller and hands the steps to apply(). The
 * machine acts from the event loop, so settle() has to run after a step before its effect is read.
 * The remaining cases cover session re-entry, the time of the first entry actions and a bad port
 * number.
 */
#include "chargefixture.h"
#include "loggedlines.h"
#include "testbus.h"

#include <QTest>

#include <functional>
#include <optional>

using ChargeState = EvseManagerTypes::ChargeState;

namespace {

// One step of a scenario: a signal of the controller, a command, or a change of what the
// test double reports.
void apply(TestChargeController& controller, const QString& step)
{
    // Built once, on the first call. A step is looked up here first, then tried as an alarm
    // change, and is otherwise taken as the name of a signal.
    static const QHash<QString, std::function<void(TestChargeController&)>> commands{
        {QStringLiteral("authorize"),
         [](auto& c) {
             c.authorizeSession();
         }},
        {QStringLiteral("deauthorize"),
         [](auto& c) {
             c.deAuthorizeSession();
         }},
        {QStringLiteral("start"),
         [](auto& c) {
             c.startSession();
         }},
        {QStringLiteral("suspend"),
         [](auto& c) {
             c.suspendCharging();
         }},
        {QStringLiteral("resume"),
         [](auto& c) {
             c.resumeCharging();
         }},
        {QStringLiteral("stop"),
         [](auto& c) {
             c.stopCharging();
         }},
        {QStringLiteral("enable"),
         [](auto& c) {
             c.enable();
         }},
        {QStringLiteral("disable"),
         [](auto& c) {
             c.disable();
         }},
        {QStringLiteral("invalidate"),
         [](auto& c) {
             c.invalidate();
         }},
        {QStringLiteral("vehicle seen"),
         [](auto& c) {
             // Changes just what the double reports and emits nothing, so the charge state stays
             // as it was until a signal arrives.
             c.evConnected = true;
         }},
        {QStringLiteral("session endings"),
         [](auto& c) {
             // The rows that expect Finished begin with this step.
             c.addSessionEndings();
         }},
    };
    if (const auto command = commands.constFind(step); command != commands.cend()) {
        (*command)(controller);
        return;
    }
    // "raise 4" / "clear 4": an alarm set over the bus.
    if (step.startsWith(u"raise ") || step.startsWith(u"clear ")) {
        // section() returns the text after the first space: "raise 4" gives "4", hence alarm type
        // 4 with true; "clear 4" gives the same type with false.
        const auto alarm = Alarms::AlarmType(step.section(u' ', 1).toInt());
        controller.setAlarmState(alarm, step.startsWith(u"raise"));
        return;
    }
    // Signals can be invoked by name, which emits them. invokeMethod() returns false for an
    // unknown name, so a misspelt step fails the test instead of passing as a step without effect.
    QVERIFY2(QMetaObject::invokeMethod(&controller, qPrintable(step)), qPrintable(step));
}

} // namespace

// The machine of the charge controller through the control-pilot states, driven from tables:
// the steps in, the charge state after each step, every LED state and contactor command out.
class TestChargeStateMachine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void scenario_data();
    void scenario();
    void vehicleBackReentersSession();
    void startsBeforeTheEventLoop();
    void badPort();

private:
    TestBus m_bus;
    std::optional<ChargeFixture> m_fixture;
};

void TestChargeStateMachine::initTestCase()
{
    // The LED links talk to the system bus.
    QVERIFY(m_bus.start());
}

void TestChargeStateMachine::init()
{
    m_fixture.emplace();
}

void TestChargeStateMachine::cleanup()
{
    // The controllers are locals of the test functions, so they are gone before the board they
    // work on.
    m_fixture.reset();
}

void TestChargeStateMachine::scenario_data()
{
    // Settings are "key=value" strings that go into the fixture before it starts.
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("steps");
    // The first entry is the state once the machine has started.
    QTest::addColumn<QStringList>("states");
    // An LED state is recorded on entry to a state. This list therefore shows states passed
    // through within one step, and a step that changes nothing adds no entry.
    QTest::addColumn<QList<int>>("leds");
    // Begins with false in each row: the controller opens the contactor while it is being
    // constructed.
    QTest::addColumn<QList<bool>>("contactor");

    const QStringList none;
    // With this set to 0 the session survives when the vehicle leaves.
    const QStringList vehicleMissing{QStringLiteral("ocpp/StopTransactionOnEVSideDisconnect=0")};
    // The common way to Charging. Five steps give six states: EvDetected leads to Connected (LED
    // 6), authorize changes nothing, start leads to Pause (2), EvChargeRequested to EvReady (3)
    // and EvseResume to Charging (1). That is why there are just five LED states, counting the 0
    // at the start.
    const QStringList charging{"EvDetected", "authorize", "start", "EvChargeRequested",
                               "EvseResume"};
    const QStringList chargingStates{"Available", "Connected", "Connected",
                                     "Pause",     "EvReady",   "Charging"};
    const QList<int> chargingLeds{0, 6, 2, 3, 1};

    // The contactor closes on entering Charging and opens on leaving it. Unplugging from EvseReady
    // afterwards sends no further command.
    QTest::newRow("plug, authorize, charge, complete, unplug")
        << none << charging + QStringList{"EvChargeCompleted", "EvDisappeared"}
        << chargingStates + QStringList{"EvseReady", "Available"} << chargingLeds + QList<int>{8, 0}
        << QList<bool>{false, true, false};
    // When the vehicle arrives the charge state becomes Connected, but the LED stays at 9; state 6
    // is not shown to an authorized user.
    QTest::newRow("authorized before the vehicle arrives")
        << none << QStringList{"authorize", "EvDetected", "start"}
        << QStringList{"Available", "Authorized", "Connected", "Pause"} << QList<int>{0, 9, 2}
        << QList<bool>{false};
    // The station controller may see the vehicle before this daemon does, and starts only once.
    QTest::newRow("started before the vehicle is seen, the session opens as it arrives")
        << none << QStringList{"authorize", "start", "EvDetected"}
        << QStringList{"Available", "Authorized", "Authorized", "Pause"} << QList<int>{0, 9, 2}
        << QList<bool>{false};
    // Withdrawing the authorization also drops the remembered start. After the second authorize,
    // EvDetected therefore stops at Connected, where the row above reaches Pause.
    QTest::newRow("a start waiting for the vehicle goes with the authorization")
        << none << QStringList{"authorize", "start", "deauthorize", "authorize", "EvDetected"}
        << QStringList{"Available", "Authorized", "Authorized",
                       "Available", "Authorized", "Connected"}
        << QList<int>{0, 9, 0, 9} << QList<bool>{false};
    // Both deauthorize and EvseStopSession lead from Authorized back to Available.
    QTest::newRow("authorization withdrawn")
        << none << QStringList{"authorize", "deauthorize", "authorize", "EvseStopSession"}
        << QStringList{"Available", "Authorized", "Available", "Authorized", "Available"}
        << QList<int>{0, 9, 0, 9, 0} << QList<bool>{false};
    QTest::newRow("started without authorization, vehicle leaves")
        << none << QStringList{"EvDetected", "start", "EvDisappeared"}
        << QStringList{"Available", "Connected", "Pause", "Available"} << QList<int>{0, 6, 2, 0}
        << QList<bool>{false};
    // Charging needs both sides, in either order. Here the station comes first, through EvseReady
    // (8); the common steps above let the vehicle ask first, through EvReady (3).
    QTest::newRow("the station resumes, then the vehicle asks")
        << none << QStringList{"EvDetected", "start", "EvseResume", "EvChargeRequested"}
        << QStringList{"Available", "Connected", "Pause", "EvseReady", "Charging"}
        << QList<int>{0, 6, 2, 8, 1} << QList<bool>{false, true};
    // suspend takes back the station's consent, so the vehicle's request gets no further than
    // EvReady and the contactor is never closed.
    QTest::newRow("suspended while ready, the vehicle asks again")
        << none
        << QStringList{"EvDetected",       "start", "EvseResume", "suspend", "EvChargeRequested",
                       "EvChargeCompleted"}
        << QStringList{"Available", "Connected", "Pause", "EvseReady", "Pause", "EvReady", "Pause"}
        << QList<int>{0, 6, 2, 8, 2, 3, 2} << QList<bool>{false};
    // The LED list ends at 2, which shows that the three late commands did not even leave and
    // re-enter Pause. The state names alone could not tell.
    QTest::newRow("a command without a transition is ignored")
        << none << QStringList{"EvDetected", "start", "authorize", "EvseStartSession", "suspend"}
        << QStringList{"Available", "Connected", "Pause", "Pause", "Pause", "Pause"}
        << QList<int>{0, 6, 2} << QList<bool>{false};
    QTest::newRow("suspend outside a session does nothing")
        << none << QStringList{"EvDetected", "suspend"}
        << QStringList{"Available", "Connected", "Connected"} << QList<int>{0, 6}
        << QList<bool>{false};

    // Outlet 1 is missing from the availability list, so the machine starts directly in Disabled
    // (LED 5) without showing 0 first.
    QTest::newRow("inoperative at start, then enabled")
        << QStringList{"availability=0.Operative, 2.Operative"} << QStringList{"enable"}
        << QStringList{"Disabled", "Available"} << QList<int>{5, 0} << QList<bool>{false};
    // The disabled setting is remembered through the fault: clearing alarm 4 leads back to
    // Disabled (5), and Available follows only after enable.
    QTest::newRow("disabled during charging stays disabled after a fault")
        << none << charging + QStringList{"disable", "raise 4", "clear 4", "enable"}
        << chargingStates + QStringList{"Disabled", "Faulty", "Disabled", "Available"}
        << chargingLeds + QList<int>{5, 4, 5, 0} << QList<bool>{false, true, false};

    // The returning vehicle goes back into the open session at Pause, not to Connected. Removing
    // the cable is what ends that session.
    QTest::newRow("vehicle leaves, session kept, cable removed")
        << vehicleMissing
        << charging + QStringList{"EvDisappeared", "EvDetected", "EvDisappeared", "CableRemoved"}
        << chargingStates + QStringList{"VehicleMissing", "Pause", "VehicleMissing", "Available"}
        << chargingLeds + QList<int>{11, 2, 11, 0} << QList<bool>{false, true, false};
    // EvDisappeared has no effect in Invalid with this setting. The next row is the mirror image:
    // there CableRemoved has no effect and EvDisappeared leads out.
    QTest::newRow("invalid left only on cable removal when the session survives the vehicle")
        << vehicleMissing
        << QStringList{"EvDetected", "invalidate", "EvDisappeared", "CableRemoved"}
        << QStringList{"Available", "Connected", "Invalid", "Invalid", "Available"}
        << QList<int>{0, 6, 10, 0} << QList<bool>{false};
    QTest::newRow("invalid left when the vehicle leaves")
        << none << QStringList{"EvDetected", "invalidate", "CableRemoved", "EvDisappeared"}
        << QStringList{"Available", "Connected", "Invalid", "Invalid", "Available"}
        << QList<int>{0, 6, 10, 0} << QList<bool>{false};
    // The double still reports a vehicle, so VehicleMissing is entered (LED 11) and left again for
    // Pause (2) within the same step. The state column reads Pause twice; the LED list alone shows
    // the detour.
    QTest::newRow("vehicle still seen on entering VehicleMissing")
        << vehicleMissing << QStringList{"vehicle seen", "EvDetected", "start", "EvDisappeared"}
        << QStringList{"Available", "Available", "Connected", "Pause", "Pause"}
        << QList<int>{0, 6, 2, 11, 2} << QList<bool>{false};
    // Authorizing again in Finished changes the reported charge state to Connected, yet the LED
    // stays at 12 until the vehicle leaves.
    QTest::newRow("session ended by a stop, finished until the vehicle leaves")
        << none << QStringList{"session endings", "EvDetected",   "start", "stop",
                               "authorize",       "EvDisappeared"}
        << QStringList{"Available", "Available", "Connected", "Pause",
                       "Finished",  "Connected", "Available"}
        << QList<int>{0, 6, 2, 12, 0} << QList<bool>{false};
    // As for Invalid above: when the session survives the vehicle, EvDisappeared does not lead out
    // of Finished and CableRemoved does.
    QTest::newRow("finished left only on cable removal when the session survives the vehicle")
        << vehicleMissing << QStringList{"session endings", "EvDetected",    "start",
                                         "deauthorize",     "EvDisappeared", "CableRemoved"}
        << QStringList{"Available", "Available", "Connected", "Pause",
                       "Finished",  "Finished",  "Available"}
        << QList<int>{0, 6, 2, 12, 0} << QList<bool>{false};

    QTest::newRow("fault with an alarm holds until it is cleared")
        << none << charging + QStringList{"raise 4", "clear 4"}
        << chargingStates + QStringList{"Faulty", "Available"} << chargingLeds + QList<int>{4, 0}
        << QList<bool>{false, true, false};
    // LED 4 followed by 0 shows that the fault state was entered and left again before settle()
    // returned.
    QTest::newRow("fault without an alarm returns at once")
        << none << QStringList{"EvseFaulted"} << QStringList{"Available", "Available"}
        << QList<int>{0, 4, 0} << QList<bool>{false};
    // Invalidated while faulted, the entry to Normal finds the alarm again.
    QTest::newRow("a fault outlasts an invalidation")
        << none << QStringList{"EvDetected", "invalidate", "raise 4", "invalidate", "clear 4"}
        << QStringList{"Available", "Connected", "Invalid", "Faulty", "Faulty", "Available"}
        << QList<int>{0, 6, 10, 4, 10, 4, 0} << QList<bool>{false};
    // EvseFaulted ends the error state through a brief fault (LED 4, then 0), as no alarm is set.
    // The final EvseErrorsCleared finds the machine in Available and does nothing.
    QTest::newRow("error and recovery during charging")
        << none << charging + QStringList{"EvseError", "EvseFaulted", "EvseErrorsCleared"}
        << chargingStates + QStringList{"Error", "Available", "Available"}
        << chargingLeds + QList<int>{16, 4, 0} << QList<bool>{false, true, false};
    QTest::newRow("error cleared") << none << QStringList{"EvseError", "EvseErrorsCleared"}
                                   << QStringList{"Available", "Error", "Available"}
                                   << QList<int>{0, 16, 0} << QList<bool>{false};
    // An update reports the charge state Disabled but shows LED 4, not the 5 of a disabled outlet.
    // EvseFaulted is ignored until the update has finished.
    QTest::newRow("firmware update during charging")
        << none << charging + QStringList{"EvseUpdating", "EvseFaulted", "EvseUpdateFinished"}
        << chargingStates + QStringList{"Disabled", "Disabled", "Available"}
        << chargingLeds + QList<int>{4, 0} << QList<bool>{false, true, false};

    // Penalty shares LED state 3 with EvReady, so the charge state is what tells them apart.
    QTest::newRow("overcurrent takes charging to penalty")
        << none << charging + QStringList{"EvOverCurrent"}
        << chargingStates + QStringList{"Penalty"} << chargingLeds + QList<int>{3}
        << QList<bool>{false, true, false};
    // With the setting on, the overcurrent signal leaves Charging alone and the contactor stays
    // closed.
    QTest::newRow("penalty mode disabled")
        << QStringList{"development/disable_penalty_mode=1"}
        << charging + QStringList{"EvOverCurrent"} << chargingStates + QStringList{"Charging"}
        << chargingLeds << QList<bool>{false, true};
}

void TestChargeStateMachine::scenario()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, states);
    QFETCH(QList<int>, leds);
    QFETCH(QList<bool>, contactor);

    // The settings have to be in place before the fixture starts, and the fixture has to run
    // before the controller is built on it.
    m_fixture->set(settings);
    m_fixture->start();
    TestChargeController controller(1);
    settle();

    // Read before the first step, so states has one entry more than steps.
    QStringList seen{stateName(controller.getChargeState())};
    for (const QString& step : steps) {
        apply(controller, step);
        settle();
        seen << stateName(controller.getChargeState());
    }
    QCOMPARE(seen, states);
    QCOMPARE(m_fixture->board.recordingLed(1).states, leds);
    QCOMPARE(m_fixture->board.contactorCommands, contactor);
}

void TestChargeStateMachine::vehicleBackReentersSession()
{
    // The session's exit and entry both run: the meter starts counting the session again.
    m_fixture->set({QStringLiteral("ocpp/StopTransactionOnEVSideDisconnect=0"),
                    QStringLiteral("outlet/1/energymeter=0")});
    FakeMeter meter;
    m_fixture->board.meter = &meter;
    m_fixture->start();
    TestChargeController controller(1);
    // A vehicle that is still reported makes the machine leave VehicleMissing at once, so the
    // single EvDisappeared below runs through a full exit and entry.
    controller.evConnected = true;
    settle();
    for (const char* step : {"EvDetected", "EvseStartSession"}) {
        QMetaObject::invokeMethod(&controller, step);
        settle();
    }
    QCOMPARE(meter.sessionStarts, 1);

    // Created after the set-up, so the order below holds nothing but the actions of EvDisappeared.
    LoggedLines log;
    Q_EMIT controller.EvDisappeared();
    settle();
    QCOMPARE(meter.sessionStarts, 2);
    QVERIFY(controller.getChargeState() == ChargeState::Pause);
    // Inner states exit before outer ones: Pause, then VehicleMissing in and out, then the session
    // itself. Entry runs the other way, session first and Pause inside it.
    const QStringList order{
        "<6>[outlet] exitStatePause 1",          "<6>[outlet] enterStateVehicleMissing 1",
        "<6>[outlet] exitStateVehicleMissing 1", "<6>[outlet] exitStateSession 1",
        "<6>[outlet] enterStateSession 1",       "<6>[outlet] enterStatePause 1"};
    QStringList actions;
    for (const QString& line : log.lines()) {
        // Keeps the lines about entering and leaving states and drops other log output.
        if (line.contains(u"State"))
            actions << line;
    }
    QCOMPARE(actions, order);
}

void TestChargeStateMachine::startsBeforeTheEventLoop()
{
    // Entry actions wait for the event loop, so a derived constructor finishes first.
    m_fixture->set({QStringLiteral("availability=1.Operative")});
    m_fixture->start();
    TestChargeController controller(1);
    // No settle() has run yet: the LED has been told nothing, while the contactor was already
    // opened from the constructor.
    QVERIFY(m_fixture->board.recordingLed(1).states.isEmpty());
    QCOMPARE(m_fixture->board.contactorCommands, QList<bool>{false});
    settle();
    QCOMPARE(m_fixture->board.recordingLed(1).states, QList<int>{0});
}

void TestChargeStateMachine::badPort()
{
    // Reported, and run with the settings of outlet 2.
    m_fixture->set({QStringLiteral("outlet/2/fuse=20"), QStringLiteral("outlet/1/fuse=32")});
    m_fixture->start();
    LoggedLines log;
    // The log capture is created first, because the message comes from the constructor.
    TestChargeController controller(3);
    QVERIFY(log.lines().contains(
        "<3>[outlet] ChargeController::ChargeController(int, QObject*) Bad port! Port: 3"));
    // The two fuses differ on purpose: 20 can come only from outlet 2, 32 would mean outlet 1.
    QCOMPARE(controller.assignedCurrent(), quint16(20));
}

QTEST_GUILESS_MAIN(TestChargeStateMachine)
#include "tst_chargestatemachine.moc"
