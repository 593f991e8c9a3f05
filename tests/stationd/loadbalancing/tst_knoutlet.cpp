/*
 * Follows one outlet through what the controller does with it: going offline and coming back,
 * charge states, assigned and usable currents, fallback, phase switching and publishing to its
 * station. Site wires the outlet under a fuse with test clocks and a recording handler, so time
 * moves only when a test advances it and publishing leaves a list of calls. The tests set a state
 * and an assignment, then read the outcome from the outlet, the fuse, those calls or the log.
 */
#include "knfuse.h"
#include "knoutlet.h"
#include "kntestsupport.h"
#include "kntimings.h"
#include "messagelog.h"

#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <memory>

using namespace std::chrono_literals;
using State = EvseManagerTypes::ChargeState;

namespace {
// An outlet under a fuse, heard from now on, served by a recording link.
struct Site {
    explicit Site(int fuseRating = 63, int outletRating = 32)
        : fuse(fuseRating)
        , outlet(outletRating)
    {
        fuse.setName(QStringLiteral("fuse"));
        outlet.setName(QStringLiteral("station-a"));
        outlet.setEvseId(1);
        fuse.addChild(&outlet);
        outlet.setCommunicationTimeout(30);
        // Seen once here, so that the outlet starts online; without it a new outlet is offline, as
        // freshOutlet() shows.
        outlet.updateLastSeen();
        outlet.setConnectionHandler(&handler);
    }
    // Each current passes through the caps of assignCurrent() and the returned values are dropped,
    // so what is really held may be less than asked for. Read it back with assigned().
    void assign(int l1, int l2, int l3)
    {
        outlet.assignCurrent(Phase::L1, l1);
        outlet.assignCurrent(Phase::L2, l2);
        outlet.assignCurrent(Phase::L3, l3);
    }
    QList<int> assigned() const
    {
        return {outlet.assignedCurrent(Phase::L1), outlet.assignedCurrent(Phase::L2),
                outlet.assignedCurrent(Phase::L3)};
    }

    // The clocks come first so that the fuse and outlet are built on the test's time. The outlet
    // comes last and is destroyed first, before the handler and the fuse it is tied to.
    TestClocks clocks;
    RecordingHandler handler;
    KnFuse fuse;
    KnOutlet outlet;
};

} // namespace

class TestKnOutlet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshOutlet();
    void offlineAfterTheTimeout();
    void offerAfterEvseReady();
    void consumedByState_data();
    void consumedByState();
    void usableCurrent_data();
    void usableCurrent();
    void assignmentCaps();
    void fallbackOncePerOfflineSpell();
    void phaseSwitching();
    void badInputChangesNothing();
    void syncFallbackOncePerOnlineSpell();
    void remoteSetCurrent();
    void isDecrease();
    void priorityFirmwareAndType();
    void json();
};

void TestKnOutlet::freshOutlet()
{
    TestClocks clocks;
    KnOutlet outlet(16);
    QVERIFY(outlet.isOffline());
    QVERIFY(outlet.chargeState() == State::Disabled);
    QCOMPARE(outlet.phaseAssignment(), PhaseOutput::All);
    for (Phase phase : allPhases()) {
        QCOMPARE(outlet.assignedCurrent(phase), 0);
        QVERIFY(outlet.hasPhase(phase));
        QCOMPARE(outlet.limit(phase), 16);
    }
    // The limit is the lower of the allowed assignment and the rating, here 10 against 16.
    outlet.setMaxAllowedAssignment(10);
    QCOMPARE(outlet.limit(Phase::L1), 10);
    QCOMPARE(outlet.outlets(), QList<KnOutlet*>{&outlet});
    // With the controller's time-out it stays offline until its station reports, but it is
    // lost only once the time-out has run out.
    outlet.setCommunicationTimeout(30);
    QVERIFY(outlet.isOffline());
    QVERIFY(!outlet.isLost());
    outlet.updateLastSeen();
    QVERIFY(!outlet.isOffline());
}

void TestKnOutlet::offlineAfterTheTimeout()
{
    Site site;
    QVERIFY(!site.outlet.isOffline());
    // Counted offline only once its station, silent for the time-out, has fallen back.
    site.clocks.advance(KnTimings::offlineAfter(30));
    // The bound itself still counts as online; one second more is needed.
    QVERIFY(!site.outlet.isOffline());
    site.clocks.advance(1s);
    QVERIFY(site.outlet.isOffline());
    // A state report counts as a sign of life, so no updateLastSeen() is needed to bring the
    // outlet back.
    site.outlet.setChargeState(State::Available);
    QVERIFY(!site.outlet.isOffline());
}

// An EV left in EvseReady counts as having had its offer after more than 120 whole seconds, and
// the check is made when a state is reported, hence the repeated setChargeState() calls.
void TestKnOutlet::offerAfterEvseReady()
{
    Site site;
    KnOutlet& outlet = site.outlet;
    outlet.setChargeState(State::EvseReady);
    const auto changed = outlet.stateChangedAt();
    // 120.999 s are cut to 120, which is not yet enough; the next millisecond makes 121.
    site.clocks.advance(120999ms);
    outlet.setChargeState(State::EvseReady);
    QVERIFY(!outlet.hasHadOffer());
    QCOMPARE(outlet.evseReadySeconds(), 120);
    // A repeated state keeps its change time.
    QVERIFY(outlet.stateChangedAt() == changed);
    site.clocks.advance(1ms);
    outlet.setChargeState(State::EvseReady);
    QVERIFY(outlet.hasHadOffer());
    // Available ends the session: it clears both the offer and the time spent in EvseReady.
    outlet.setChargeState(State::Available);
    QVERIFY(!outlet.hasHadOffer());
    QCOMPARE(outlet.evseReadySeconds(), 0);
    // Charging proves the offer at once, without any waiting time.
    outlet.setChargeState(State::ActiveCharging);
    QVERIFY(outlet.hasHadOffer());
    outlet.setChargeState(State::Pause);
    site.clocks.advance(5s);
    // Leaving the pause fixes its length at 5 s, and the offer already made is kept.
    outlet.setChargeState(State::EvReady);
    QCOMPARE(outlet.pausedSeconds(), 5);
    QVERIFY(outlet.hasHadOffer());
}

void TestKnOutlet::consumedByState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<int>("consumed");
    QTest::newRow("charging") << int(State::ActiveCharging) << false << 16;
    QTest::newRow("EvseReady online") << int(State::EvseReady) << false << 0;
    // With its station silent the outlet's real state is unknown, so its full assignment is
    // counted as drawn.
    QTest::newRow("EvseReady offline") << int(State::EvseReady) << true << 16;
    QTest::newRow("Pause online") << int(State::Pause) << false << 0;
}

void TestKnOutlet::consumedByState()
{
    QFETCH(int, state);
    QFETCH(bool, offline);
    QFETCH(int, consumed);
    Site site;
    site.outlet.setChargeState(State(state));
    site.assign(16, 16, 16);
    // One second beyond the bound, since the outlet still counts as online at the bound itself.
    if (offline)
        site.clocks.advance(KnTimings::offlineAfter(30) + 1s);
    QCOMPARE(site.outlet.consumedCurrent(Phase::L1), consumed);
    // The fuse above sums what its outlet consumes, also when only time has passed.
    QCOMPARE(site.fuse.consumedCurrent(Phase::L1), consumed);
    // The assigned current does not depend on the state or on being online, so 16 A is expected in
    // each row.
    QCOMPARE(site.fuse.assignedCurrent(Phase::L1), 16);
}

void TestKnOutlet::usableCurrent_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QList<int>>("assigned");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<QString>("evPhases");
    QTest::addColumn<int>("fuseRating");
    QTest::addColumn<int>("usable");
    const int charging = int(State::ActiveCharging);
    const int evseReady = int(State::EvseReady);
    QTest::newRow("lowest phase") << charging << QList<int>{10, 16, 16} << 6 << "123" << 63 << 10;
    // The lowest phase has 10 A, which is under the minimum of 12, so nothing is usable rather
    // than too little.
    QTest::newRow("below the minimum")
        << charging << QList<int>{10, 16, 16} << 12 << "123" << 63 << 0;
    // Only the phases the EV uses count, so the 10 A and 12 A on the other two do not lower the
    // result.
    QTest::newRow("EV on L2 only") << charging << QList<int>{10, 16, 12} << 6 << "2" << 63 << 16;
    // A report that names none of the outlet's phases is of the station's own order.
    QTest::newRow("EV on none of its phases: on all")
        << charging << QList<int>{10, 16, 12} << 6 << "" << 63 << 10;
    QTest::newRow("nothing assigned") << charging << QList<int>{0, 0, 0} << 6 << "123" << 63 << 0;
    // An EV that does not draw yet is offered its minimum only out of what it was given.
    QTest::newRow("EvseReady offered its minimum")
        << evseReady << QList<int>{8, 8, 8} << 8 << "123" << 63 << 8;
    QTest::newRow("EvseReady given more: its minimum")
        << evseReady << QList<int>{12, 12, 12} << 8 << "123" << 63 << 8;
    QTest::newRow("EvseReady given nothing")
        << evseReady << QList<int>{0, 0, 0} << 8 << "123" << 63 << 0;
    // The 6 A on L2 cannot carry the minimum of 8, and one such phase is enough to withhold the
    // offer.
    QTest::newRow("EvseReady given less than its minimum on one phase")
        << evseReady << QList<int>{8, 6, 8} << 8 << "123" << 63 << 0;
    QTest::newRow("EvseReady under a 0 A fuse")
        << evseReady << QList<int>{0, 0, 0} << 6 << "123" << 0 << 0;
    QTest::newRow("EvseReady under a fuse below its minimum")
        << evseReady << QList<int>{0, 0, 0} << 6 << "123" << 5 << 0;
}

void TestKnOutlet::usableCurrent()
{
    QFETCH(int, state);
    QFETCH(QList<int>, assigned);
    QFETCH(int, minimum);
    QFETCH(QString, evPhases);
    QFETCH(int, fuseRating);
    QFETCH(int, usable);
    Site site(fuseRating);
    site.outlet.setChargeState(State(state));
    // Assigned while the minimum is still the default of 6 A. With the row's own minimum set
    // first, assignCurrent() would turn a smaller current such as 6 against 8 into 0, and the case
    // would no longer test usableCurrent().
    site.assign(assigned[0], assigned[1], assigned[2]);
    site.outlet.setMinAllowedCurrent(minimum);
    // The column lists the phases as digits: "2" sets L2 and clears the other two, and an empty
    // text clears all three.
    for (Phase phase : allPhases())
        site.outlet.setEvUsesPhase(phase, evPhases.contains(QString::number(int(phase))));
    QCOMPARE(site.outlet.usableCurrent(), usable);
}

// assignCurrent() returns what it really assigned: the wish cut to the lowest cap, or 0 if that
// falls below the minimum.
void TestKnOutlet::assignmentCaps()
{
    Site site(20, 16);
    KnOutlet& outlet = site.outlet;
    QCOMPARE(outlet.assignCurrent(Phase::L1, 40), 16); // the outlet's rating
    QCOMPARE(outlet.assignCurrent(Phase::L1, 5), 0);   // below the minimum
    site.fuse.setRating(10);
    QCOMPARE(outlet.assignCurrent(Phase::L2, 16), 10); // the fuse's limit
    QCOMPARE(outlet.maxAssignableCurrent(Phase::L2), 10);
    outlet.setPhaseConnected(Phase::L2, false);
    outlet.setPhaseConnected(Phase::L3, false);
    QCOMPARE(outlet.assignCurrent(Phase::L2, 20), 0); // not wired
    // With the other two unwired, only L1 is left as output. It is named although its current is 0
    // A, so the wiring counts here and not the assignment.
    QCOMPARE(outlet.phaseAssignment(), PhaseOutput::L1);

    // The feedback step tests the configured minimum, not the override.
    outlet.setMinCurrentOverride(4);
    QCOMPARE(outlet.minAllowedCurrent(), 4);
    // 5 A would satisfy the override of 4 but not the configured 6, so it is refused; 8 A passes
    // under the fuse's 10.
    QCOMPARE(outlet.assignUnusedCurrent(Phase::L1, 5), 0);
    QCOMPARE(outlet.assignUnusedCurrent(Phase::L1, 8), 8);
    outlet.clearMinCurrentOverride();
    QCOMPARE(outlet.minAllowedCurrent(), 6);
}

void TestKnOutlet::fallbackOncePerOfflineSpell()
{
    Site site;
    KnOutlet& outlet = site.outlet;
    outlet.setFallbackCurrent(8);
    // Without L3 the outlet is no longer three-phase, so the fallback goes to the primary phase
    // alone and L1 gets 0 A.
    outlet.setPhaseConnected(Phase::L3, false);
    outlet.setPrimaryPhase(Phase::L2);
    MessageLog log;
    // The second call finds the fallback already in place and logs nothing.
    outlet.allocateFallback();
    outlet.allocateFallback();
    QCOMPARE(site.assigned(), (QList<int>{0, 8, 0}));
    QCOMPARE(countLines(log, QStringLiteral("allocateFallback")), 1);
    QVERIFY(log.contains(QtInfoMsg,
                         QStringLiteral("L1: 0 A, L2: 8 A, L3: 0 A on \"station-a\" port 1")));
    // Once the assignment differs from the fallback again, the next call restores it and logs a
    // second line.
    outlet.assignCurrent(Phase::L2, 0);
    outlet.allocateFallback();
    QCOMPARE(countLines(log, QStringLiteral("allocateFallback")), 2);

    // A switching outlet with fallback Off draws nothing at all.
    Site switching;
    switching.outlet.setPhaseSwitching(true);
    switching.assign(16, 16, 16);
    switching.outlet.setFallbackCurrent(10);
    // The output Off wins over the 10 A of fallback current.
    switching.outlet.setFallbackOutput(PhaseOutput::Off);
    switching.outlet.allocateFallback();
    QCOMPARE(switching.assigned(), (QList<int>{0, 0, 0}));
    QCOMPARE(switching.outlet.phaseAssignment(), PhaseOutput::Off);
    QCOMPARE(switching.outlet.usableCurrent(), 0);
}

void TestKnOutlet::phaseSwitching()
{
    Site site;
    KnOutlet& outlet = site.outlet;
    outlet.setPhaseSwitching(true);
    // For a switching outlet Phase::None is accepted; badInputChangesNothing() shows the opposite
    // for an ordinary one.
    QVERIFY(outlet.hasPhase(Phase::None));
    site.assign(16, 16, 16);
    MessageLog log;
    // The chosen phase keeps its 16 A and becomes the primary phase, while the others drop to 0 A.
    // Those zeros no longer count in usableCurrent().
    outlet.switchPhase(Phase::L3);
    QCOMPARE(outlet.primaryPhase(), Phase::L3);
    QCOMPARE(site.assigned(), (QList<int>{0, 0, 16}));
    QCOMPARE(outlet.phaseAssignment(), PhaseOutput::L3);
    QCOMPARE(outlet.usableCurrent(), 16);
    QVERIFY(log.contains(QtInfoMsg,
                         QStringLiteral("Switch phase to \"L3\" Identity \"station-a\" port 1")));
    // Going back to all phases leaves the primary phase where the last single-phase switch put it.
    outlet.switchPhase(PhaseOutput::All);
    QCOMPARE(outlet.primaryPhase(), Phase::L3);
    QVERIFY(outlet.isThreePhase());
    QCOMPARE(phaseOutputToString(PhaseOutput(7)), QStringLiteral("N/A"));
}

void TestKnOutlet::badInputChangesNothing()
{
    Site site;
    KnOutlet& outlet = site.outlet;
    site.assign(10, 10, 10);
    MessageLog log;
    // Refused as a whole: the outlet stays three-phase and keeps its currents.
    outlet.switchPhase(Phase::L2);
    QVERIFY(log.contains(QtCriticalMsg,
                         QStringLiteral("Trying to switch phase on non phase-switching outlet!")));
    QVERIFY(outlet.isThreePhase());
    QCOMPARE(site.assigned(), (QList<int>{10, 10, 10}));

    // Outlets are the leaves of the tree, so the refused child gets no parent either.
    KnOutlet other(16);
    outlet.addChild(&other);
    QVERIFY(
        log.contains(QtWarningMsg, QStringLiteral("Trying to add an outlet to another outlet")));
    QCOMPARE(outlet.childCount(), 0);
    QVERIFY(!other.parent());

    // None and values on either side of the real phases: the getters answer 0 or false and the
    // setters do nothing, as the unchanged currents after the loop confirm.
    for (Phase phase : {Phase::None, Phase(4), Phase(-2)}) {
        QCOMPARE(outlet.assignCurrent(phase, 10), 0);
        QCOMPARE(outlet.assignUnusedCurrent(phase, 10), 0);
        QCOMPARE(outlet.assignedCurrent(phase), 0);
        QVERIFY(!outlet.hasPhase(phase));
        QVERIFY(!outlet.evUsesPhase(phase));
        outlet.setEvUsesPhase(phase, true);
        outlet.setPhaseConnected(phase, true);
        QCOMPARE(outlet.maxAssignableCurrent(phase), 0);
    }
    QCOMPARE(site.assigned(), (QList<int>{10, 10, 10}));
}

// The time-out and the fallback current are published once while the station is online, and again
// after it has been offline and returned.
void TestKnOutlet::syncFallbackOncePerOnlineSpell()
{
    Site site;
    site.outlet.setFallbackCurrent(6);
    site.outlet.syncFallback();
    site.outlet.syncFallback();
    QCOMPARE(site.handler.calls, (QStringList{"CommunicationTimeout 30", "FallbackCurrent 6"}));
    site.clocks.advance(KnTimings::offlineAfter(30) + 1s);
    site.outlet.syncFallback(); // finds it offline: ready for the next spell
    site.outlet.syncFallback();
    site.outlet.updateLastSeen();
    site.outlet.syncFallback();
    // Two messages for each of the two online spells; the calls made while offline published
    // nothing.
    QCOMPARE(site.handler.calls.size(), 4);

    // Connecting is not enough to publish. The message comes although this spell is already
    // synced, so the connection is tested before that mark.
    site.handler.state = KnConnectionHandler::Connecting;
    MessageLog log;
    site.outlet.syncFallback();
    QVERIFY(log.contains(QtCriticalMsg,
                         QStringLiteral("Not connected to MQTT broker, cannot sync fallback")));
    site.outlet.setConnectionHandler(nullptr);
    site.outlet.syncFallback();
    QVERIFY(
        log.contains(QtCriticalMsg, QStringLiteral("MQTT handler not set, cannot sync fallback")));
    QCOMPARE(site.handler.calls.size(), 4);
}

// Each successful call publishes, but the log is kept short: SET when the values have changed, and
// KEEP once more than 900 s have passed without a line.
void TestKnOutlet::remoteSetCurrent()
{
    Site site;
    KnOutlet& outlet = site.outlet;
    outlet.setChargeState(State::ActiveCharging);
    site.assign(16, 16, 16);

    // Disconnected: nothing published and nothing remembered.
    site.handler.state = KnConnectionHandler::Disconnected;
    {
        MessageLog log;
        QVERIFY(!outlet.remoteSetCurrent());
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("cannot send current assignment")));
    }
    QVERIFY(site.handler.calls.isEmpty());
    // Had the failed send been remembered, the later one could no longer be told apart as the
    // first.
    QVERIFY(!outlet.isDecrease());
    site.handler.state = KnConnectionHandler::Connected;

    MessageLog log;
    QVERIFY(outlet.remoteSetCurrent());
    QVERIFY(log.contains(QtInfoMsg,
                         QStringLiteral("remoteSetCurrent \"station-a\" 1 16  A  C \"All\"  SET")));
    // Five passes of 180 s make 900 s, which is not yet over the limit. With the first send that
    // makes six calls, one SET and no KEEP.
    for (int pass = 0; pass < 5; ++pass) {
        site.clocks.advance(180s);
        QVERIFY(outlet.remoteSetCurrent());
    }
    QCOMPARE(site.handler.calls.size(), 6);
    QCOMPARE(site.handler.calls.last(), QStringLiteral("AssignedCurrent 16"));
    QCOMPARE(countLines(log, QStringLiteral(" SET")), 1);
    QCOMPARE(countLines(log, QStringLiteral(" KEEP")), 0);
    site.clocks.advance(1s); // 901 s since the SET
    QVERIFY(outlet.remoteSetCurrent());
    QCOMPARE(countLines(log, QStringLiteral(" KEEP")), 1);
    // The KEEP line starts the 900 s afresh, so 10 s later there is no second one.
    site.clocks.advance(10s);
    QVERIFY(outlet.remoteSetCurrent());
    QCOMPARE(countLines(log, QStringLiteral(" KEEP")), 1);

    // A phase-switching outlet publishes its phase output first.
    outlet.setPhaseSwitching(true);
    outlet.switchPhase(PhaseOutput::L2);
    site.handler.calls.clear();
    QVERIFY(outlet.remoteSetCurrent());
    // The station has to know the phases before the current that applies to them; L2 is sent as 3.
    QCOMPARE(site.handler.calls, (QStringList{"PhaseOutput 3", "AssignedCurrent 16"}));
    // The current is still 16 A, but a changed phase output alone is reason for a new SET.
    QCOMPARE(countLines(log, QStringLiteral(" SET")), 2);
}

// The comparison is with the values last sent and not with the previous assignment: after 16 A was
// sent, 10 A is a decrease, and 20 A is not, whatever came between.
void TestKnOutlet::isDecrease()
{
    Site site;
    KnOutlet& outlet = site.outlet;
    outlet.setChargeState(State::ActiveCharging);
    // Before the first send only a change to 0 A counts.
    site.assign(16, 16, 16);
    QVERIFY(!outlet.isDecrease());
    outlet.remoteSetCurrent();
    site.assign(10, 10, 10);
    QVERIFY(outlet.isDecrease());
    site.assign(20, 20, 20);
    QVERIFY(!outlet.isDecrease());

    // The output differs from the one last sent, so 6 A on L1 is not counted against the earlier
    // 16 A, whereas 0 A still is a decrease.
    outlet.setPhaseSwitching(true);
    outlet.switchPhase(PhaseOutput::L1);
    outlet.assignCurrent(Phase::L1, 6);
    QVERIFY(!outlet.isDecrease());
    outlet.assignCurrent(Phase::L1, 0);
    QVERIFY(outlet.isDecrease());
}

void TestKnOutlet::priorityFirmwareAndType()
{
    Site site;
    KnOutlet& outlet = site.outlet;
    MessageLog log;
    outlet.setChargingPriority(15);
    // Priorities are held within -9 to 9.
    QCOMPARE(outlet.chargingPriority(), 9);
    outlet.setChargingPriority(15); // compared before clamping: logs again
    QCOMPARE(countLines(log, QStringLiteral("setChargingPriority")), 2);
    outlet.setChargingPriority(-20);
    QCOMPARE(outlet.chargingPriority(), -9);

    KnOutlet second(16);
    second.setEvseId(2);
    second.setFirmwareVersion(QStringLiteral("1.2"));
    // The outlet with EVSE id 2 does not take the version, while the one with id 1 does.
    QVERIFY(second.firmwareVersion().isEmpty());
    outlet.setFirmwareVersion(QStringLiteral("1.2"));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("is running firmware version \"1.2\"")));
    outlet.setFirmwareVersion(QStringLiteral("1.3"));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("setting new firmware version to \"1.3\"")));
    QVERIFY(!outlet.needFirmwareUpgrade(QStringLiteral("1.3")));
    // Any version other than the running 1.3 asks for an upgrade, also the lower 1.2.
    QVERIFY(outlet.needFirmwareUpgrade(QStringLiteral("1.2")));

    // The type is matched by exact case, so "evse" is as unknown as an empty text.
    const QList<std::pair<QString, QString>> types{
        {"Evse", "EVSE"}, {"Schuko", "SCHUKO"}, {"evse", "UNKNOWN"}, {"", "UNKNOWN"}};
    for (const auto& [text, name] : types) {
        outlet.setOutletType(text);
        QCOMPARE(outlet.outletTypeName(), name);
    }
    outlet.setOutletType(QStringLiteral("Schuko"));
    QVERIFY(!outlet.isNotSchuko());
    QCOMPARE(outletTypeToString(OutletType(5)), QStringLiteral("N/A"));
}

void TestKnOutlet::json()
{
    Site site;
    KnOutlet& outlet = site.outlet;
    outlet.setChargeState(State::ActiveCharging);
    site.assign(16, 10, 16);
    // Measured currents are cut to whole amperes, not rounded: 15.9 becomes 15 and -0.7 becomes 0.
    // NaN has no integer value and is given as 0.
    outlet.setMeasuredCurrent(Phase::L1, std::nan(""));
    outlet.setMeasuredCurrent(Phase::L2, 15.9);
    outlet.setMeasuredCurrent(Phase::L3, -0.7);
    outlet.setChargingPriority(2);
    // QJsonObject keeps its keys sorted, so the expected text is alphabetical whatever order
    // toJson() inserts them in.
    QCOMPARE(QJsonDocument(outlet.toJson()).toJson(QJsonDocument::Compact),
             QByteArray("{\"assigned-l1\":16,\"assigned-l2\":10,\"assigned-l3\":16,"
                        "\"chargestate\":\"Charging\",\"connection-type\":\"mqtt\",\"evseid\":1,"
                        "\"max-allowed-assignment\":32,\"measured-l1\":0,\"measured-l2\":15,"
                        "\"measured-l3\":0,\"node\":\"station-a\",\"online\":true,"
                        "\"phase-assignment\":null,\"phase-switching\":false,"
                        "\"priority-level\":2,\"rating\":32,\"type\":\"station\"}"));
    // The phase output is null above because it has a meaning only for an outlet that can switch.
    outlet.setPhaseSwitching(true);
    QCOMPARE(outlet.toJson().value(QStringLiteral("phase-assignment")).toString(),
             QStringLiteral("All"));
}

QTEST_GUILESS_MAIN(TestKnOutlet)
#include "tst_knoutlet.moc"
