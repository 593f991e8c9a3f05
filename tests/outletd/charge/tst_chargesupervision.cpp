/*
 * Drives a charge controller into the faults and limits that hold or end a session, and checks its
 * state, alarms, signals and log lines around the moment a verdict falls. Most tests call make(),
 * which builds the fixture, a fake meter and a controller for port 1, then walk the state machine
 * to a starting point with emitSignals(). Trouble is injected through the fixture's board or the
 * meter, and the manual clock is stepped up to the deadline and onto it. A new clock before each
 * data row and a full teardown after it keep timers and alarms from passing between rows.
 */
#include "chargefixture.h"
#include "loggedlines.h"
#include "manualclock.h"
#include "testbus.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <functional>
#include <optional>

using namespace std::chrono_literals;
using ChargeState = EvseManagerTypes::ChargeState;
using Alarm = Alarms::AlarmType;

Q_DECLARE_METATYPE(Alarms::AlarmType)

namespace {

// A lower-case word calls the matching command of the controller; any other name is invoked
// through the meta-object. So "suspend" and "EvseSuspend" are different inputs: the first asks
// suspendCharging(), which may refuse, the second hands the machine its signal. A name that cannot
// be invoked fails the test, but QVERIFY2 returns from this helper alone, so the caller still runs
// on to its own checks.
void emitSignals(TestChargeController& controller, const QStringList& names)
{
    for (const QString& name : names) {
        if (name == u"stop")
            controller.stopCharging();
        else if (name == u"deauthorize")
            controller.deAuthorizeSession();
        else if (name == u"disable")
            controller.disable();
        else if (name == u"invalidate")
            controller.invalidate();
        else if (name == u"suspend")
            controller.suspendCharging();
        else if (name == u"fault")
            controller.setAlarmState(Alarm::Contactor, true);
        else
            QVERIFY2(QMetaObject::invokeMethod(&controller, qPrintable(name)), qPrintable(name));
        // Each input relies on the state the previous one led to, so pending events are run after
        // every name and not once at the end.
        settle();
    }
}

// In this order the names take a fresh controller from Available to ActiveCharging, which
// stateName() spells "Charging". Tests append further names, such as EvOverCurrent, so that they
// arrive while charging.
const QStringList Charging{"EvDetected", "EvseAuthorized", "EvseStartSession", "EvChargeRequested",
                           "EvseResume"};

bool inState(ChargeController& controller, ChargeState state)
{
    return controller.getChargeState() == state;
}

// The duration table is added up as plain numbers and converted here, so in a sum such as
// overcurrentBlanking + 5 the 5 is milliseconds.
std::chrono::milliseconds ms(qint64 milliseconds)
{
    return std::chrono::milliseconds(milliseconds);
}

} // namespace

// The verdicts that stop or hold charging: overcurrent and its penalty, contactor, fuse,
// control-unit time-out, meter faults, proximity-pilot changes and the charge-break loop. The
// durations are the real ones, on a clock the test steps.
class TestChargeSupervision : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void overcurrentVerdict_data();
    void overcurrentVerdict();
    void overcurrentAfterBlanking();
    void readingsFeedTheVerdict();
    void overcurrentFallsBack();
    void penalty_data();
    void penalty();
    void eleventhPenaltyInvalidates();
    void contactor_data();
    void contactor();
    void fuse_data();
    void fuse();
    void fuseTrippedAtStart_data();
    void fuseTrippedAtStart();
    void contactorReport_data();
    void contactorReport();
    void controlUnitTimeout();
    void meterFault();
    void frequentPpChanges_data();
    void frequentPpChanges();
    void chargeBreakLoop_data();
    void chargeBreakLoop();

private:
    // A controller for port 1 with these settings, its machine started.
    TestChargeController& make(const QStringList& settings);
    // Steps the clock until done holds, at most limit on.
    bool stepUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        return m_clock->advanceUntil(done, limit);
    }

    TestBus m_bus;
    std::optional<ChargeFixture> m_fixture;
    std::unique_ptr<TestChargeController> m_controller;
    std::unique_ptr<FakeMeter> m_meter;
    std::optional<ManualClock> m_clock;
};

void TestChargeSupervision::initTestCase()
{
    // Registering the type by name at run time lets signal arguments of this type be queued and
    // recorded by spies.
    qRegisterMetaType<Alarms::AlarmType>("Alarms::AlarmType");
    // The bus has to be up before any controller is built. A failure in this function makes Qt
    // Test skip all the test functions.
    QVERIFY(m_bus.start());
}

void TestChargeSupervision::init()
{
    // Set up before the test body, because the controllers built there run their timers on this
    // clock.
    m_clock.emplace();
}

void TestChargeSupervision::cleanup()
{
    // The controller goes first, as it uses the meter and the board, and the clock goes last.
    // Member destruction would run in reverse order of declaration and take the clock first. This
    // also runs after a failed row, and resetting a member the test never filled does nothing.
    m_controller.reset();
    m_meter.reset();
    m_fixture.reset();
    m_clock.reset();
}

// Call this once per test: a second call would replace the fixture while the earlier controller
// still stands on it. The reference stays valid until cleanup(). Meter and settings are in place
// before the fixture starts, and the fixture has started before the controller is constructed, so
// the controller finds its final configuration from the first moment.
TestChargeController& TestChargeSupervision::make(const QStringList& settings)
{
    m_fixture.emplace();
    m_meter = std::make_unique<FakeMeter>();
    // The board gets a plain pointer; m_meter keeps ownership and has to outlive the controller.
    m_fixture->board.meter = m_meter.get();
    m_fixture->set(settings);
    m_fixture->start();
    m_controller = std::make_unique<TestChargeController>(1);
    m_controller->addSessionEndings();
    settle();
    return *m_controller;
}

// The expected limits follow from the assigned current. Normally the margin is five percent but at
// least 1 A: for 16 A five percent is 0.8 A, so 17 A is the limit, while for 32 A it is 1.6 A,
// giving 33.6 A. With zeready it is ten percent (17.6 A and 35.2 A), and a critical level appears
// at a quarter over, 20 A and 40 A. A reading equal to a limit already counts as over it.
void TestChargeSupervision::overcurrentVerdict_data()
{
    QTest::addColumn<bool>("zeready");
    QTest::addColumn<int>("meterType");
    QTest::addColumn<int>("assigned");
    QTest::addColumn<float>("reading");
    // "none", "high", "critical" or "fail-safe".
    QTest::addColumn<QString>("verdict");

    QTest::newRow("16 A: one ampere over is the limit") << false << -1 << 16 << 17.0f << "high";
    QTest::newRow("16 A: just under") << false << -1 << 16 << 16.99f << "none";
    QTest::newRow("32 A: five percent over is the limit") << false << -1 << 32 << 33.6f << "high";
    QTest::newRow("32 A: just under") << false << -1 << 32 << 33.5f << "none";
    QTest::newRow("zeready 16 A: ten percent") << true << -1 << 16 << 17.6f << "high";
    QTest::newRow("zeready 16 A: just under") << true << -1 << 16 << 17.5f << "none";
    QTest::newRow("zeready 32 A: ten percent") << true << -1 << 32 << 35.2f << "high";
    QTest::newRow("zeready 16 A: critical") << true << -1 << 16 << 20.0f << "critical";
    QTest::newRow("zeready 32 A: critical") << true << -1 << 32 << 40.0f << "critical";
    QTest::newRow("zeready 32 A: below critical") << true << -1 << 32 << 39.9f << "high";
    // A meter type of 0 or 1 selects a platform meter, and only these rows expect the immediate
    // shutoff. The same 40 A at 16 A assigned gives just "high" with type -1.
    QTest::newRow("platform meter: fail-safe") << false << 0 << 32 << 35.0f << "fail-safe";
    QTest::newRow("other platform meter: fail-safe") << false << 1 << 16 << 40.0f << "fail-safe";
    QTest::newRow("no platform meter: no fail-safe") << false << -1 << 16 << 40.0f << "high";
    // Once assigned, 0 A is judged as 0 A, not as the fuse rating.
    QTest::newRow("0 A assigned") << false << -1 << 0 << 1.0f << "high";
    QTest::newRow("0 A assigned, zeready") << true << -1 << 0 << 0.6f << "critical";
}

void TestChargeSupervision::overcurrentVerdict()
{
    QFETCH(bool, zeready);
    QFETCH(int, meterType);
    QFETCH(int, assigned);
    QFETCH(float, reading);
    QFETCH(QString, verdict);

    ChargeFixture fixture;
    // A fuse rating of 63 A is far from every assigned current in the table. If 0 A assigned were
    // mistaken for the fuse rating, the 1 A reading would be nowhere near the limit and the row
    // would end in "none".
    fixture.set({QStringLiteral("zeready=%1").arg(int(zeready)), QStringLiteral("outlet/1/fuse=63"),
                 QStringLiteral("outlet/1/energymeter=%1").arg(meterType)});
    fixture.start();
    TestChargeController controller(1);
    controller.setAvailableCurrent(quint16(assigned));
    // Without this step the reading would fall into the blanking time after start and every row
    // would give "none".
    m_clock->advance(ms(ChargeDurations::current().overcurrentBlanking + 5));

    QSignalSpy overcurrent(&controller, &ChargeController::EvOverCurrent);
    LoggedLines log;
    controller.handleEVOverDrawCurrent(reading);
    // The verdict is read from the log, since a started time-out changes no state yet. The chain
    // below tests the most severe message first, so a reading that logs several counts as its
    // worst.
    const bool high = !log.matching(QStringLiteral("High overcurrent timeout started")).isEmpty();
    const bool critical =
        !log.matching(QStringLiteral("Critical overcurrent timeout started")).isEmpty();
    const bool failSafe = !log.matching(QStringLiteral("Fail-Safe Shutoff")).isEmpty();
    QString seen = QStringLiteral("none");
    if (failSafe)
        seen = QStringLiteral("fail-safe");
    else if (critical)
        seen = QStringLiteral("critical");
    else if (high)
        seen = QStringLiteral("high");
    QCOMPARE(seen, verdict);
    // The fail-safe shutoff signals at once. High and critical just start their time-outs, and the
    // clock does not move again here, so they must not have signalled.
    QCOMPARE(overcurrent.size(), failSafe ? 1 : 0);
}

void TestChargeSupervision::overcurrentAfterBlanking()
{
    // Nothing is judged in the first moments after start, then the same reading counts.
    ChargeFixture fixture;
    fixture.start();
    TestChargeController controller(1);
    LoggedLines log;
    // The same 30 A is given three times: at the start, one millisecond before the blanking ends,
    // and exactly at its end. The first two must leave no trace in the log. No current is assigned
    // in this test, and the expected message shows 16 A as the value then used.
    controller.handleEVOverDrawCurrent(30.0f);
    m_clock->advance(ms(ChargeDurations::current().overcurrentBlanking) - 1ms);
    controller.handleEVOverDrawCurrent(30.0f);
    QVERIFY(log.matching(QStringLiteral("overcurrent")).isEmpty());
    m_clock->advance(1ms);
    controller.handleEVOverDrawCurrent(30.0f);
    QVERIFY(log.lines().contains("<4>[outlet] handleEVOverDrawCurrent 1 got overcurrent! "
                                 "measured 30 vs assigned 16"));
}

// Takes the path from the meter's signal to the penalty, where overcurrentVerdict() calls the
// judging method directly.
void TestChargeSupervision::readingsFeedTheVerdict()
{
    // The largest phase, by magnitude, is judged; unknown phases are passed over.
    TestChargeController& controller = make({QStringLiteral("outlet/1/energymeter=0")});
    emitSignals(controller, Charging);
    m_clock->advance(ms(ChargeDurations::current().overcurrentBlanking + 5));

    LoggedLines log;
    // 16 A equals the assigned current and is within the 1 A margin, so not one log line may
    // appear. NaN marks a phase without a value; it must neither win the comparison nor hide the
    // phase that has one.
    m_meter->currents = {FakeMeter::NaN, 16.0, FakeMeter::NaN};
    Q_EMIT m_meter->valuesUpdated();
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(u'\n')));

    // By magnitude the second phase wins with 17 A, which is 16 + 1 and so on the limit. A signed
    // maximum would pick 2 A and miss it.
    m_meter->currents = {2.0, -17.0, FakeMeter::NaN};
    Q_EMIT m_meter->valuesUpdated();
    QCOMPARE(log.matching(QStringLiteral("High overcurrent timeout started")).size(), 1);
    // The high time-out takes the charging outlet to its penalty.
    m_clock->advance(ms(ChargeDurations::current().highOvercurrent) - 1ms);
    // Still charging one millisecond before the time-out; the next step shows that the deadline
    // itself belongs to the penalty.
    QVERIFY(inState(controller, ChargeState::ActiveCharging));
    m_clock->advance(1ms);
    QVERIFY(inState(controller, ChargeState::Penalty));
}

void TestChargeSupervision::overcurrentFallsBack()
{
    // Back under the limit before the time-out: the timers stop and no penalty follows.
    TestChargeController& controller = make({QStringLiteral("outlet/1/energymeter=0")});
    emitSignals(controller, Charging);
    m_clock->advance(ms(ChargeDurations::current().overcurrentBlanking + 10));
    // The spy is in place before the 20 A reading, so it would catch a signal from either reading
    // or from a timer that was left running.
    QSignalSpy overcurrent(&controller, &ChargeController::EvOverCurrent);

    m_meter->currents = {20.0, 0.0, 0.0};
    Q_EMIT m_meter->valuesUpdated();
    LoggedLines log;
    m_meter->currents = {16.0, 0.0, 0.0};
    Q_EMIT m_meter->valuesUpdated();
    QVERIFY(log.lines().contains("<7>[outlet] handleNewReading 1 No overcurrent"));
    // Twice the time-out leaves room for a timer that was restarted and not stopped.
    m_clock->advance(ms(ChargeDurations::current().highOvercurrent * 2));
    QCOMPARE(overcurrent.size(), 0);
    QVERIFY(inState(controller, ChargeState::ActiveCharging));
}

// Each row gives the inputs sent during the penalty and those sent after its time is up, with the
// state expected after each set. The end of the time alone does not leave Penalty: the machine
// stays there until an input moves it. That is why the refused pause command still ends in
// "Penalty", while the EvseSuspend signal reaches "Pause" once the time is over.
void TestChargeSupervision::penalty_data()
{
    QTest::addColumn<QStringList>("during");
    QTest::addColumn<QString>("stateDuring");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("stateAfter");

    // Resuming and charging wait for the penalty to end ...
    QTest::newRow("resume waits") << QStringList{"EvseResume"} << "Penalty"
                                  << QStringList{"EvseResume"} << "Charging";
    QTest::newRow("charge complete waits") << QStringList{"EvChargeCompleted"} << "Penalty"
                                           << QStringList{"EvChargeCompleted"} << "EvseReady";
    QTest::newRow("suspend waits")
        << QStringList{"EvseSuspend"} << "Penalty" << QStringList{"EvseSuspend"} << "Pause";
    QTest::newRow("pause command refused in penalty")
        << QStringList{"suspend"} << "Penalty" << QStringList{"suspend"} << "Penalty";
    // ... everything else is handled at once.
    QTest::newRow("stop") << QStringList{"stop"} << "Finished" << QStringList{} << "Finished";
    QTest::newRow("deauthorize") << QStringList{"deauthorize"} << "Finished" << QStringList{}
                                 << "Finished";
    QTest::newRow("disable") << QStringList{"disable"} << "Disabled" << QStringList{} << "Disabled";
    QTest::newRow("invalidate") << QStringList{"invalidate"} << "Invalid" << QStringList{}
                                << "Invalid";
    QTest::newRow("fault") << QStringList{"fault"} << "Faulty" << QStringList{} << "Faulty";
    QTest::newRow("vehicle leaves")
        << QStringList{"EvDisappeared"} << "Available" << QStringList{} << "Available";
}

void TestChargeSupervision::penalty()
{
    QFETCH(QStringList, during);
    QFETCH(QString, stateDuring);
    QFETCH(QStringList, after);
    QFETCH(QString, stateAfter);

    TestChargeController& controller = make({});
    // An assigned 10 A differs from the 16 A used when nothing is assigned, so the offer checked
    // below can only match if the assigned value was kept through the penalty.
    controller.setAvailableCurrent(10);
    emitSignals(controller, Charging + QStringList{"EvOverCurrent"});
    QVERIFY(inState(controller, ChargeState::Penalty));
    QVERIFY(controller.penaltyActive());
    QVERIFY(controller.alarmStatus().contains(Alarm::EvOvercurrent));
    QCOMPARE(m_fixture->board.recordingLed(1).states.last(), 3);
    QCOMPARE(m_fixture->board.contactorCommands.last(), false);
    // Offers made on the way to charging are dropped, so the list compared later holds just what
    // the penalty's end adds.
    controller.offers.clear();
    QSignalSpy updates(&controller, &ChargeController::OutletUpdate);

    emitSignals(controller, during);
    QCOMPARE(stateName(controller.getChargeState()), stateDuring);
    // The expected state picks the branch. Rows that stay in Penalty check both sides of its last
    // millisecond; rows that left it must have ended the penalty at once, with no time passing.
    if (stateDuring == u"Penalty") {
        // At its end the assigned current is offered again.
        m_clock->advance(ms(ChargeDurations::current().penalty) - 1ms);
        QVERIFY(controller.penaltyActive());
        QVERIFY(controller.offers.isEmpty());
        m_clock->advance(1ms);
        QVERIFY(!controller.penaltyActive());
        QCOMPARE(controller.offers, QList<int>{10});
        // The status kept going out meanwhile.
        QVERIFY(!updates.isEmpty());
        QCOMPARE(updates.last().at(1).toMap().value(QStringLiteral("charge_state")).toInt(),
                 int(ChargeState::Penalty));
    } else {
        QVERIFY(!controller.penaltyActive());
    }
    emitSignals(controller, after);
    QCOMPARE(stateName(controller.getChargeState()), stateAfter);
    // Leaving the penalty ends the alarm, unless it was the last tolerated one.
    QCOMPARE(controller.alarmStatus().contains(Alarm::EvOvercurrent), stateAfter == u"Penalty");
}

// Ten penalties are tolerated in one plug-in cycle. Each round waits the penalty out and resumes,
// so the eleventh overcurrent meets a normally charging outlet and it is the count alone that
// makes it Invalid.
void TestChargeSupervision::eleventhPenaltyInvalidates()
{
    TestChargeController& controller = make({});
    emitSignals(controller, Charging);
    for (int penalty = 1; penalty <= 10; ++penalty) {
        emitSignals(controller, {"EvOverCurrent"});
        QVERIFY(inState(controller, ChargeState::Penalty));
        QVERIFY(stepUntil([&] { return !controller.penaltyActive(); },
                          ms(ChargeDurations::current().penalty)));
        emitSignals(controller, {"EvseResume"});
        QVERIFY(inState(controller, ChargeState::ActiveCharging));
    }
    emitSignals(controller, {"EvOverCurrent"});
    QVERIFY(inState(controller, ChargeState::Invalid));
    QVERIFY(controller.alarmStatus().contains(Alarm::EvOvercurrent));

    // The next plug-in cycle starts with a clean slate.
    emitSignals(controller, {"EvDisappeared"});
    QVERIFY(inState(controller, ChargeState::Available));
    QVERIFY(!controller.alarmStatus().hasAlarms());
    // One more overcurrent would be the twelfth if the count had survived the unplugging, and
    // would end in Invalid again. Penalty shows that it restarted.
    emitSignals(controller, Charging + QStringList{"EvOverCurrent"});
    QVERIFY(inState(controller, ChargeState::Penalty));
}

// The two mismatches end differently: voltage behind an open contactor is a fault with an alarm, a
// contactor that stays open while charging makes the session Invalid without one.
void TestChargeSupervision::contactor_data()
{
    QTest::addColumn<bool>("check");
    QTest::addColumn<bool>("charging");
    // What the contactor's feedback shows, whatever it was told.
    QTest::addColumn<bool>("voltage");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("alarm");

    QTest::newRow("welded: voltage behind an open contactor")
        << true << false << true << "Faulty" << true;
    QTest::newRow("does not close while charging") << true << true << false << "Invalid" << false;
    QTest::newRow("follows its command") << true << true << true << "Charging" << false;
    QTest::newRow("check off") << false << false << true << "Available" << false;
}

void TestChargeSupervision::contactor()
{
    QFETCH(bool, check);
    QFETCH(bool, charging);
    QFETCH(bool, voltage);
    QFETCH(QString, state);
    QFETCH(bool, alarm);

    TestChargeController& controller =
        make({QStringLiteral("outlet/1/contactor_check=%1").arg(int(check))});
    if (charging)
        emitSignals(controller, Charging);
    // The feedback is detached from the command after the charging sequence, so that the outlet
    // gets there with a contactor that behaves.
    m_fixture->board.feedbackFollowsDemand = false;
    m_fixture->board.feedback = voltage;

    const ChargeDurations& durations = ChargeDurations::current();
    const QString before = stateName(controller.getChargeState());
    // The next tick sees the mismatch, the fault timer gives the verdict.
    const auto verdict = ms(durations.keepAlive + durations.contactorFault);
    // When no change is expected there is nothing to wait for, so the clock runs twice the verdict
    // time to give a wrong verdict the chance to appear. Otherwise the new state has to come
    // within one tick plus the fault time.
    if (state == before)
        m_clock->advance(verdict * 2);
    else
        QVERIFY(
            stepUntil([&] { return stateName(controller.getChargeState()) == state; }, verdict));
    QCOMPARE(stateName(controller.getChargeState()), state);
    QCOMPARE(controller.alarmStatus().contains(Alarm::Contactor), alarm);

    if (alarm) {
        // Recovered once it has followed its command for a while.
        m_fixture->board.feedbackFollowsDemand = true;
        QVERIFY(stepUntil([&] { return inState(controller, ChargeState::Available); },
                          ms(durations.keepAlive + durations.contactorRecovery)));
        QVERIFY(!controller.alarmStatus().hasAlarms());
    }
}

void TestChargeSupervision::fuse_data()
{
    QTest::addColumn<bool>("check");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("state");

    QTest::newRow("tripped") << true << 1 << "Faulty";
    QTest::newRow("tripped, check off") << false << 1 << "Available";
    QTest::newRow("another port's fuse") << true << 2 << "Available";
}

// Sends the trip for the port of the row to a controller that is on port 1. The board's stored
// answer is changed before the signal goes out, so whatever reads it while handling the signal
// sees the new state.
void TestChargeSupervision::fuse()
{
    QFETCH(bool, check);
    QFETCH(int, port);
    QFETCH(QString, state);

    TestChargeController& controller =
        make({QStringLiteral("outlet/1/fuse_check=%1").arg(int(check))});
    LoggedLines log;
    m_fixture->board.fuseOk = false;
    Q_EMIT m_fixture->board.gotFuseStateChanged(port, false);
    settle();
    QCOMPARE(stateName(controller.getChargeState()), state);
    QCOMPARE(controller.alarmStatus().contains(Alarm::Fuse), state == u"Faulty");
    // This is the controller's view, not the board's: with the check off, or for another port's
    // fuse, it stays true although the board reports a trip.
    QCOMPARE(controller.fuseOk(), state != u"Faulty");
    // The warning depends on the port alone. The row with the check off still expects it once,
    // although state and alarm do not change.
    QCOMPARE(log.count("<4>[outlet] handleFuseStateChanged 1 Fuse has tripped"), port == 1 ? 1 : 0);

    // Restored: the fault ends with the alarm.
    m_fixture->board.fuseOk = true;
    Q_EMIT m_fixture->board.gotFuseStateChanged(port, true);
    settle();
    QVERIFY(inState(controller, ChargeState::Available));
    QVERIFY(controller.fuseOk());
}

void TestChargeSupervision::fuseTrippedAtStart_data()
{
    QTest::addColumn<bool>("check");
    QTest::newRow("checked") << true;
    QTest::newRow("not checked") << false;
}

// No signal is sent here: the fuse has tripped before the controller exists, so it must ask the
// board at start. make() cannot be used, as it builds fixture and controller in one go. The local
// controller is gone before cleanup() drops the fixture.
void TestChargeSupervision::fuseTrippedAtStart()
{
    QFETCH(bool, check);
    m_fixture.emplace();
    m_fixture->board.fuseOk = false;
    m_fixture->set({QStringLiteral("outlet/1/fuse_check=%1").arg(int(check))});
    m_fixture->start();
    TestChargeController controller(1);
    settle();
    QCOMPARE(controller.alarmStatus().contains(Alarm::Fuse), check);
    QCOMPARE(stateName(controller.getChargeState()), check ? "Faulty" : "Available");
}

void TestChargeSupervision::contactorReport_data()
{
    QTest::addColumn<bool>("persists");
    QTest::addColumn<QString>("state");
    // The board's own report is judged even with the periodic check off ...
    QTest::newRow("welded, reported by the board") << true << "Faulty";
    // ... but not once the contactor follows its command again.
    QTest::newRow("mismatch gone before the verdict") << false << "Available";
}

void TestChargeSupervision::contactorReport()
{
    QFETCH(bool, persists);
    QFETCH(QString, state);

    TestChargeController& controller = make({});
    m_fixture->board.feedbackFollowsDemand = false;
    m_fixture->board.feedback = true;
    Q_EMIT m_fixture->board.gotContactorFeedbackChanged(1, true);
    // Another port's report starts nothing.
    Q_EMIT m_fixture->board.gotContactorFeedbackChanged(2, true);
    settle();
    LoggedLines log;
    const auto fault = ms(ChargeDurations::current().contactorFault);
    if (persists) {
        // The limit is the fault time without a tick on top, unlike in contactor(), because the
        // board's report starts the timer itself.
        QVERIFY(stepUntil([&] { return stateName(controller.getChargeState()) == state; }, fault));
    } else {
        // The contactor recovers after the report but before the timer ends. The verdict must look
        // at the feedback again then and not rely on what the report said.
        m_fixture->board.feedbackFollowsDemand = true;
        m_clock->advance(fault * 2);
        QVERIFY(log.lines().contains(
            "<7>[outlet] _handleContactorFailure 1 Contactor follows its command again"));
    }
    QCOMPARE(stateName(controller.getChargeState()), state);
    QCOMPARE(controller.alarmStatus().contains(Alarm::Contactor), persists);
    QCOMPARE(log.count("<3>[outlet] _handleContactorFailure Contactor fault.  0V  (expected) vs  "
                       "230V  (actual)"),
             persists ? 1 : 0);
}

void TestChargeSupervision::controlUnitTimeout()
{
    // The report has no port: every outlet takes the alarm from the board.
    m_fixture.emplace();
    m_fixture->start();
    TestChargeController first(1);
    TestChargeController second(2);
    settle();

    // The board's state is set before the report, because the report just tells the outlets to
    // look. The second half sends the same signal with the state cleared, and the alarm does not
    // last.
    m_fixture->board.mcuTimedOut = true;
    Q_EMIT m_fixture->board.gotMcuTimeOutError();
    settle();
    for (TestChargeController* controller : {&first, &second}) {
        QVERIFY(inState(*controller, ChargeState::Faulty));
        QVERIFY(controller->alarmStatus().contains(Alarm::McuTimeout));
    }

    // A report while the board answers again faults only for a moment.
    m_fixture->board.mcuTimedOut = false;
    // The alarm is cleared by hand on the first outlet alone; the second plays no part in the
    // checks that follow.
    first.setAlarmState(Alarm::McuTimeout, false);
    settle();
    QVERIFY(inState(first, ChargeState::Available));
    Q_EMIT m_fixture->board.gotMcuTimeOutError();
    settle();
    QVERIFY(inState(first, ChargeState::Available));
    QVERIFY(!first.alarmStatus().hasAlarms());
}

// What the meter signals has to reach the controller: a fault becomes an alarm of the same type,
// and meterDetected is passed on with the port in front, so the meter's 7 arrives as 1 and 7.
void TestChargeSupervision::meterFault()
{
    TestChargeController& controller = make({QStringLiteral("outlet/1/energymeter=0")});
    QSignalSpy detected(&controller, &ChargeController::meterDetected);
    Q_EMIT m_meter->raiseFault(Alarm::EichrechtError);
    Q_EMIT m_meter->meterDetected(7);
    settle();
    QVERIFY(inState(controller, ChargeState::Faulty));
    QVERIFY(controller.alarmStatus().contains(Alarm::EichrechtError));
    QCOMPARE(detected.size(), 1);
    QCOMPARE(detected.first().at(0).value<uchar>(), uchar(1));
    QCOMPARE(detected.first().at(1).toInt(), 7);
}

void TestChargeSupervision::frequentPpChanges_data()
{
    QTest::addColumn<int>("changes");
    QTest::addColumn<bool>("alarm");
    QTest::newRow("seven in a window") << 7 << false;
    QTest::newRow("eight in a window") << 8 << true;
}

// The changes are counted without moving the clock, so all of them fall into one window. Stepping
// over its full length brings the verdict: seven are tolerated, eight raise the alarm.
void TestChargeSupervision::frequentPpChanges()
{
    QFETCH(int, changes);
    QFETCH(bool, alarm);

    TestChargeController& controller = make({});
    emitSignals(controller, {"EvDetected"});
    QSignalSpy faults(&controller, &ChargeController::EvseFaulted);
    for (int change = 0; change < changes; ++change)
        controller.countPpChange();
    const ChargeDurations& durations = ChargeDurations::current();
    m_clock->advance(ms(durations.ppChangeWindow));
    QCOMPARE(controller.alarmStatus().contains(Alarm::FrequentPpChanges), alarm);
    // Raised without a fault.
    QVERIFY(inState(controller, ChargeState::Connected));
    QCOMPARE(faults.size(), 0);
    if (alarm) {
        // Held for the cool-down after the window.
        m_clock->advance(ms(durations.ppCooldown) - 1ms);
        QVERIFY(controller.alarmStatus().contains(Alarm::FrequentPpChanges));
        m_clock->advance(1ms);
        QVERIFY(!controller.alarmStatus().contains(Alarm::FrequentPpChanges));
    }
}

void TestChargeSupervision::chargeBreakLoop_data()
{
    QTest::addColumn<bool>("check");
    QTest::addColumn<int>("events");
    QTest::addColumn<bool>("slow");
    // The wall clock is set a day on after the first event.
    QTest::addColumn<bool>("wallSet");
    QTest::addColumn<bool>("alarm");

    QTest::newRow("twelve") << true << 12 << false << false << false;
    QTest::newRow("thirteen") << true << 13 << false << false << true;
    QTest::newRow("thirteen, check off") << false << 13 << false << false << false;
    QTest::newRow("thirteen over a longer time") << true << 13 << true << false << false;
    QTest::newRow("thirteen, wall clock set meanwhile") << true << 13 << false << true << true;
}

// Thirteen events inside the window raise the alarm, twelve do not. In the slow row a whole window
// passes after the first event, so the other twelve count alone. In the wall-clock row the date
// jumps by 24 hours at the same place; a window measured by the wall clock would lose the first
// event too, and the expected alarm shows that it is not.
void TestChargeSupervision::chargeBreakLoop()
{
    QFETCH(bool, check);
    QFETCH(int, events);
    QFETCH(bool, slow);
    QFETCH(bool, wallSet);
    QFETCH(bool, alarm);

    TestChargeController& controller =
        make({QStringLiteral("features/CbcLoopCheck=%1").arg(int(check))});
    emitSignals(controller, {"EvDetected"});
    for (int event = 1; event <= events; ++event) {
        controller.countCbcEvent();
        // Checked after every event, as the alarm should come from the event that completes the
        // count.
        controller._checkCBCLoop();
        if (slow && event == 1)
            m_clock->advance(ms(ChargeDurations::current().cbcLoopWindow));
        if (wallSet && event == 1)
            m_clock->setWall(m_clock->wall() + 24h);
    }
    settle();
    QCOMPARE(controller.alarmStatus().contains(Alarm::CbcLoop), alarm);
    QCOMPARE(stateName(controller.getChargeState()), alarm ? "Invalid" : "Connected");
    // Unplugging ends the alarm, as it does after the eleventh penalty.
    if (alarm) {
        emitSignals(controller, {"EvDisappeared"});
        QVERIFY(!controller.alarmStatus().hasAlarms());
    }
}

// The test needs an event loop but no display, so the main function creates a QCoreApplication.
// The class with Q_OBJECT stands in this source file, which is why its generated moc code is
// included below; without it the program would not link.
QTEST_GUILESS_MAIN(TestChargeSupervision)
#include "tst_chargesupervision.moc"
