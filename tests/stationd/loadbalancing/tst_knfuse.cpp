/*
 * Checks how a tree of fuses and outlets turns ratings, meter readings and external limits into a
 * limit per phase, and how it adds up and takes back assigned current. Nodes are built on the
 * stack and linked with addChild(). updateLimit() on a fuse works out limits that are held under a
 * named reason, and an outlet's limit() reflects what lies above it. The sums of a fuse follow
 * changes in the outlets below without a further update call.
 */
#include "externallimit.h"
#include "knfuse.h"
#include "knoutlet.h"
#include "kntestsupport.h"
#include "kntimings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;
using State = EvseManagerTypes::ChargeState;

namespace {
// A fuse whose meter reads what the test says.
class MeteredStub : public KnFuse {
public:
    explicit MeteredStub(int rating, bool aggregated = false)
        : KnFuse(rating)
    {
        // Marks the reading as one that already includes the fuses below, which changes what
        // measuredFuses() returns.
        _setAggregated(aggregated);
    }
    double reading = 0.0;
    bool isMeasured() const override { return true; }
    // Load is simulated on L1 alone, so L2 and L3 show whether one phase's reading leaks into
    // another.
    double meterCurrent(Phase phase) const override { return phase == Phase::L1 ? reading : 0.0; }
};

QList<int> assigned(const KnOutlet& outlet)
{
    return {outlet.assignedCurrent(Phase::L1), outlet.assignedCurrent(Phase::L2),
            outlet.assignedCurrent(Phase::L3)};
}
} // namespace

class TestKnFuse : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void meteredLoadsBelow_data();
    void meteredLoadsBelow();
    void aggregatedChildCountedOnce();
    void externalLimitOfflineAndBack();
    void timerStartsWithTheTree();
    void fusesBottomUp();
    void reclaimCurrent_data();
    void reclaimCurrent();
    void sumsAndJson();
};

// The 63 A fuse loses the whole amps read below it. 20.9 counts as 20 and leaves 43; cutting the
// difference of 42.1 instead would give 42. 80 A would leave -17, which is held at 0.
void TestKnFuse::meteredLoadsBelow_data()
{
    QTest::addColumn<double>("reading");
    QTest::addColumn<int>("limit");
    QTest::newRow("20.9 A truncated") << 20.9 << 43;
    QTest::newRow("above the rating") << 80.0 << 0;
    QTest::newRow("nothing metered") << 0.0 << 63;
}

void TestKnFuse::meteredLoadsBelow()
{
    QFETCH(double, reading);
    QFETCH(int, limit);
    TestClocks clocks;
    KnFuse fuse(63);
    MeteredStub meter(40);
    KnOutlet outlet(32);
    fuse.addChild(&meter);
    meter.addChild(&outlet);
    meter.reading = reading;
    fuse.updateLimit();
    QCOMPARE(fuse.heldLimit(Phase::L1, KnLimitReason::LIMIT_EXTERNAL), limit);
    QCOMPARE(fuse.heldLimit(Phase::L2, KnLimitReason::LIMIT_EXTERNAL), 63);
    // The outlet gets the tighter of the held limit and its own 32 A: 43 gives 32, and 0 gives 0.
    // The 40 A of the fuse between them is too high to matter.
    QCOMPARE(outlet.limit(Phase::L1), std::min(limit, 32));
}

// The 10 A of the aggregated fuse include the 5 A of the inner one, so 63 - 10 = 53 is left.
// Subtracting both would give 48.
void TestKnFuse::aggregatedChildCountedOnce()
{
    TestClocks clocks;
    KnFuse fuse(63);
    MeteredStub aggregated(50, true);
    MeteredStub inner(40);
    KnOutlet outlet(32);
    fuse.addChild(&aggregated);
    aggregated.addChild(&inner);
    inner.addChild(&outlet);
    aggregated.reading = 10;
    inner.reading = 5;
    // The search stops at an aggregated fuse and does not go on to inner. Called on that fuse
    // itself, it returns the fuse and not what lies below.
    QCOMPARE(fuse.measuredFuses(), QList<KnFuse*>{&aggregated});
    QCOMPARE(aggregated.measuredFuses(), QList<KnFuse*>{&aggregated});
    fuse.updateLimit();
    QCOMPARE(fuse.heldLimit(Phase::L1, KnLimitReason::LIMIT_EXTERNAL), 53);
}

// The source starts offline, so its fallback of 10 A applies to each phase. Fallback and external
// limit are held under separate reasons, and each switch must clear the other one, or the old
// value would go on limiting the tree.
void TestKnFuse::externalLimitOfflineAndBack()
{
    TestClocks clocks;
    ExternalLimit source(10);
    KnFuse fuse(63);
    KnOutlet outlet(32);
    fuse.addChild(&outlet);
    fuse.setExternalLimit(&source);
    QVERIFY(fuse.hasExternalLimit());
    fuse.updateLimit();
    for (Phase phase : allPhases()) {
        QCOMPARE(fuse.heldLimit(phase, KnLimitReason::LIMIT_FALLBACK), 10);
        QVERIFY(!fuse.heldLimit(phase, KnLimitReason::LIMIT_EXTERNAL));
    }
    QCOMPARE(fuse.limit(Phase::L2), 10);
    source.setPhaseLimit(1, 20);
    source.setPhaseLimit(2, 25);
    source.setPhaseLimit(3, 80);
    source.setPhaseLimit(4, 5); // no such phase
    source.setOffline(false);
    fuse.updateLimit();
    QCOMPARE(fuse.heldLimit(Phase::L1, KnLimitReason::LIMIT_EXTERNAL), 20);
    QVERIFY(!fuse.heldLimit(Phase::L1, KnLimitReason::LIMIT_FALLBACK));
    QCOMPARE(fuse.limit(Phase::L2), 25);
    // The source allows 80 A on this phase, but the fuse's own 63 A remains the ceiling.
    QCOMPARE(fuse.limit(Phase::L3), 63);
    source.setOffline(true);
    fuse.updateLimit();
    QCOMPARE(fuse.heldLimit(Phase::L1, KnLimitReason::LIMIT_FALLBACK), 10);
    QVERIFY(!fuse.heldLimit(Phase::L1, KnLimitReason::LIMIT_EXTERNAL));

    // The link to an energy-management system is not built here: it stays offline.
    ExternalLimit ems(6);
    // The call reports failure and still stores the endpoint.
    QVERIFY(!ems.setEmsEndpoint(QStringLiteral("mqtt://broker"), {}));
    QCOMPARE(ems.endpoint(), QStringLiteral("mqtt://broker"));
    QVERIFY(ems.isOffline());
    QVERIFY(!ems.hasPowerLimit());
    // Being offline does not keep the source from storing a power limit.
    ems.setPowerLimit(11000);
    QVERIFY(ems.hasPowerLimit());
    QCOMPARE(ems.phaseLimit(Phase::None), 0);
}

// One call on the root must set the fuses below it running too. Attaching an external limit starts
// no timer by itself.
void TestKnFuse::timerStartsWithTheTree()
{
    KnFuse root(63);
    KnFuse child(32);
    root.addChild(&child);
    ExternalLimit source(10);
    child.setExternalLimit(&source);
    QVERIFY(!root.isUpdating());
    QVERIFY(!child.isUpdating());
    root.startLimitUpdates();
    QVERIFY(root.isUpdating());
    QVERIFY(child.isUpdating());
}

void TestKnFuse::fusesBottomUp()
{
    TestClocks clocks;
    KnFuse root(63);
    KnFuse a(32);
    KnFuse a1(16);
    KnFuse b(32);
    KnOutlet first(16);
    KnOutlet second(16);
    KnOutlet third(16);
    root.addChild(&a);
    a.addChild(&a1);
    a1.addChild(&first);
    root.addChild(&second);
    root.addChild(&b);
    b.addChild(&third);
    QCOMPARE(root.fusesBottomUp(&root), (QList<KnNode*>{&a1, &a, &root}));
    // childFuses() and childOutlets() look one level down, so a1 and the outlets below other fuses
    // are left out.
    QCOMPARE(root.childFuses(), (QList<KnFuse*>{&a, &b}));
    QCOMPARE(root.childOutlets(), QList<KnOutlet*>{&second});
    // outlets() goes through the whole tree depth first, in the order of the addChild() calls:
    // first lies below a, then comes second, then third below b.
    QCOMPARE(root.outlets(), (QList<KnOutlet*>{&first, &second, &third}));
    third.setChargingPriority(2);
    QCOMPARE(root.outletsWithPriority(2), QList<KnOutlet*>{&third});
    // Outlets start with priority 0, and the filtered list keeps the order of outlets().
    QCOMPARE(root.outletsWithPriority(0), (QList<KnOutlet*>{&first, &second}));
}

// The older outlet has 10 A and the newer one 16 A. Taking 10 A lowers the newer to 6 A. For 20 A,
// lowering both to 6 A would free just 14 A, so the newer gives up all 16 A and the older 4 A. 30
// A is more than the 26 A there is, so the call fails and changes nothing. Zero or less succeeds
// without a change.
void TestKnFuse::reclaimCurrent_data()
{
    QTest::addColumn<int>("amount");
    QTest::addColumn<bool>("reclaimed");
    QTest::addColumn<QList<int>>("older");
    QTest::addColumn<QList<int>>("newer");
    QTest::newRow("10 A from the newest")
        << 10 << true << QList<int>{10, 0, 0} << QList<int>{6, 0, 0};
    QTest::newRow("20 A from both") << 20 << true << QList<int>{6, 0, 0} << QList<int>{0, 0, 0};
    QTest::newRow("30 A is too much")
        << 30 << false << QList<int>{10, 0, 0} << QList<int>{16, 0, 0};
    QTest::newRow("nothing asked") << 0 << true << QList<int>{10, 0, 0} << QList<int>{16, 0, 0};
    QTest::newRow("negative amount") << -5 << true << QList<int>{10, 0, 0} << QList<int>{16, 0, 0};
}

void TestKnFuse::reclaimCurrent()
{
    QFETCH(int, amount);
    QFETCH(bool, reclaimed);
    QFETCH(QList<int>, older);
    QFETCH(QList<int>, newer);
    TestClocks clocks;
    KnFuse fuse(63);
    KnOutlet olderOutlet(32);
    KnOutlet newerOutlet(32);
    KnOutlet socket(32);
    KnOutlet higher(32);
    for (KnOutlet* outlet : {&olderOutlet, &newerOutlet, &socket, &higher}) {
        fuse.addChild(outlet);
        outlet->setCommunicationTimeout(30);
        outlet->setPhaseConnected(Phase::L2, false);
        outlet->setPhaseConnected(Phase::L3, false);
        outlet->setChargeState(State::ActiveCharging);
        outlet->setChargingPriority(-9);
        // A second between the starts of charging tells older and newer apart; with equal times
        // the expected order would have no basis.
        clocks.advance(1s);
    }
    // The socket keeps priority -9 and is left out for its type, while the next outlet is left out
    // for its priority.
    socket.setOutletType(QStringLiteral("Schuko"));
    higher.setChargingPriority(0);
    // The four assignments add up to 58 A and so fit below the 63 A fuse.
    olderOutlet.assignCurrent(Phase::L1, 10);
    newerOutlet.assignCurrent(Phase::L1, 16);
    socket.assignCurrent(Phase::L1, 16);
    higher.assignCurrent(Phase::L1, 16);
    // The last argument is the highest priority that may be asked: -9 lies within -1, and 0 does
    // not.
    QCOMPARE(fuse.reclaimCurrent(Phase::L1, amount, -1), reclaimed);
    QCOMPARE(assigned(olderOutlet), older);
    QCOMPARE(assigned(newerOutlet), newer);
    // Sockets and higher priorities are never asked.
    QCOMPARE(socket.assignedCurrent(Phase::L1), 16);
    QCOMPARE(higher.assignedCurrent(Phase::L1), 16);
    // With the bound at -10 the outlets at -9 are out of reach as well, so not even 1 A can be
    // found.
    QVERIFY(!fuse.reclaimCurrent(Phase::L1, 1, -10));
}

void TestKnFuse::sumsAndJson()
{
    TestClocks clocks;
    KnFuse empty(32);
    // Without an outlet below it a fuse has no phase, and its limit is 0 in spite of the 32 A
    // rating.
    QVERIFY(!empty.hasPhase(Phase::L1));
    QCOMPARE(empty.limit(Phase::L1), 0);
    QCOMPARE(empty.availableCurrent(Phase::L1), 0);
    QCOMPARE(empty.unusedCurrent(Phase::L1), 0);
    QCOMPARE(empty.describe(), QStringLiteral("Fuse(32)"));

    KnFuse root(63);
    root.setName(QStringLiteral("main"));
    KnFuse sub(32);
    sub.setName(QStringLiteral("sub"));
    KnOutlet a(16);
    KnOutlet b(32);
    root.addChild(&sub);
    sub.addChild(&a);
    root.addChild(&b);
    root.addChild(&empty);
    a.setName(QStringLiteral("A"));
    b.setName(QStringLiteral("B"));
    for (KnOutlet* outlet : {&a, &b}) {
        outlet->setCommunicationTimeout(30);
        outlet->setPhaseConnected(Phase::L2, false);
        outlet->setPhaseConnected(Phase::L3, false);
    }
    a.updateLastSeen();
    b.updateLastSeen();
    a.setChargeState(State::ActiveCharging);
    b.setChargeState(State::Pause);
    a.assignCurrent(Phase::L1, 16);
    b.assignCurrent(Phase::L1, 10);
    a.setMeasuredCurrent(Phase::L1, 12.5);
    // The paused outlet counts as active but not as charging. Its 10 A are assigned but not
    // consumed, which makes 16 of 26 A.
    QCOMPARE(root.assignedCurrent(Phase::L1), 26);
    QCOMPARE(root.consumedCurrent(Phase::L1), 16);
    QCOMPARE(root.activeCount(), 2);
    QCOMPARE(root.chargingCount(), 1);
    QCOMPARE(root.usableCurrent(), 26);
    QCOMPARE(root.measuredCurrents().value(Phase::L1), 12.5);
    // The sums follow a change below, and the time that makes an outlet offline.
    b.assignCurrent(Phase::L1, 6);
    QCOMPARE(root.assignedCurrent(Phase::L1), 22);
    // Both outlets are now out of contact, and the assignment of each counts as consumed in full,
    // paused or not: 16 + 6 = 22.
    clocks.advance(KnTimings::offlineAfter(30) + 1s);
    QCOMPARE(root.consumedCurrent(Phase::L1), 22);
    QCOMPARE(sub.parentFuse(), &root);
    QCOMPARE(a.parentFuse(), &sub);
    // Depth counts the links up to the root: a to sub, and sub to root.
    QCOMPARE(a.depth(), 2);

    const QJsonObject json = root.toJson();
    QCOMPARE(json.value(QStringLiteral("node")).toString(), QStringLiteral("main"));
    QCOMPARE(json.value(QStringLiteral("type")).toString(), QStringLiteral("fuse"));
    QCOMPARE(json.value(QStringLiteral("rating")).toInt(), 63);
    // Subnodes keep the order of the addChild() calls: sub, b, empty.
    const QJsonArray subnodes = json.value(QStringLiteral("subnodes")).toArray();
    QCOMPARE(subnodes.size(), 3);
    QCOMPARE(subnodes[0]
                 .toObject()
                 .value(QStringLiteral("subnodes"))
                 .toArray()[0]
                 .toObject()
                 .value(QStringLiteral("node"))
                 .toString(),
             QStringLiteral("A"));
    QCOMPARE(subnodes[1].toObject().value(QStringLiteral("type")).toString(),
             QStringLiteral("station"));
    // QJsonObject keeps its keys sorted, so the compact bytes can be compared as they are. A fuse
    // without children still writes its subnodes array.
    QCOMPARE(QJsonDocument(subnodes[2].toObject()).toJson(QJsonDocument::Compact),
             QByteArray("{\"node\":\"\",\"rating\":32,\"subnodes\":[],\"type\":\"fuse\"}"));
}

// The macro creates a QCoreApplication, which the timers in timerStartsWithTheTree() need.
QTEST_GUILESS_MAIN(TestKnFuse)
#include "tst_knfuse.moc"
