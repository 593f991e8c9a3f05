/*
 * Tests the rules KnNode applies for its subclasses: how limits held by reason combine into the
 * lowest one, how a parent caps its child, which phase counts as least used and how nodes link
 * into a tree. StubNode supplies the currents from plain arrays, so a case is set up by writing
 * numbers. Limit cases are short scripts that run() applies to a node; the action runs under a
 * MessageLog, and lines() turns the capture into the strings compared. The log wording is
 * therefore part of what these tests hold fixed.
 */
#include "knnode.h"
#include "messagelog.h"

#include <QTest>

#include <array>

namespace {
// A node with currents set by hand, for the rules every node shares.
class StubNode : public KnNode {
public:
    using KnNode::_addLimit;
    using KnNode::_removeLimit;
    using KnNode::KnNode;

    // Indexed by phaseIndex() and written directly, past any limit, so a test can assign more than
    // the rating or even a negative current.
    std::array<int, 3> assigned{0, 0, 0};
    std::array<int, 3> consumed{0, 0, 0};

    bool hasPhase(Phase phase) const override { return isRealPhase(phase); }
    int assignedCurrent(Phase phase) const override
    {
        // The check comes before the index: Phase::None or Phase(4) has no place in an array of
        // three.
        return isRealPhase(phase) ? assigned[phaseIndex(phase)] : 0;
    }
    int consumedCurrent(Phase phase) const override
    {
        return isRealPhase(phase) ? consumed[phaseIndex(phase)] : 0;
    }
    // The remaining overrides give fixed empty answers, so that only the limits and the two arrays
    // differ between cases.
    int activeCount() const override { return 0; }
    int chargingCount() const override { return 0; }
    int activeEvsOnPhase(Phase) const override { return 0; }
    int chargingEvsOnPhase(Phase) const override { return 0; }
    QList<KnOutlet*> outlets() const override { return {}; }
    QList<KnFuse*> measuredFuses() const override { return {}; }
    int activeOutletsOnPhase(Phase) const override { return 0; }
    PhaseCurrents measuredCurrents() const override { return {}; }
    QJsonObject toJson() const override { return {}; }
    int usableCurrent() const override { return 0; }
    double meterCurrent(Phase) const override { return 0.0; }
};

// Finds a reason by trying the names of the values 0 to 8, so a new reason needs a higher bound
// here. An unknown name yields 99, and a misspelt script shows up as a wrong log line rather than
// an error here.
KnLimitReason reasonNamed(const QString& name)
{
    for (int value = 0; value <= 8; ++value) {
        if (knLimitReasonToString(KnLimitReason(value)) == name)
            return KnLimitReason(value);
    }
    return KnLimitReason(99);
}

// "add L1 LIMIT_EXTERNAL 20; remove L1 LIMIT_RATING; disable; enable"
void run(StubNode& node, const QString& script)
{
    // An empty script has no steps. The blank after a semicolon disappears in the second split,
    // which also skips empty parts.
    for (const QString& step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // "L1" loses its letter and becomes Phase(1); a lone word such as "disable" has no phase.
        // There is no check for missing words, so "add" needs all four and "remove" three.
        const Phase phase = words.size() > 1 ? Phase(words[1].mid(1).toInt()) : Phase::None;
        if (words[0] == QLatin1String("add"))
            node._addLimit(phase, reasonNamed(words[2]), words[3].toInt());
        else if (words[0] == QLatin1String("remove"))
            node._removeLimit(phase, reasonNamed(words[2]));
        else if (words[0] == QLatin1String("disable"))
            node.disable();
        else if (words[0] == QLatin1String("enable"))
            node.enable();
    }
}

// Messages of other categories are left out. Info lines get "I ", and any other type gets "D ".
QStringList lines(const MessageLog& log)
{
    QStringList result;
    for (const MessageLog::Entry& entry : log.entries()) {
        if (entry.category == QLatin1String("kn.server"))
            result.append((entry.type == QtInfoMsg ? QStringLiteral("I ") : QStringLiteral("D ")) +
                          entry.text);
    }
    return result;
}

// The 32 is the rating limitLog() gives its node; the two have to change together.
const QString RatingCause = QStringLiteral("D _logLimit   \"LIMIT_RATING\" 32");
} // namespace

class TestKnNode : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshNode();
    void limitLog_data();
    void limitLog();
    void disableAndEnable();
    void reasonTexts_data();
    void reasonTexts();
    void availableAndUnused();
    void leastUsedPhase_data();
    void leastUsedPhase();
    void treeShape();
};

void TestKnNode::freshNode()
{
    StubNode node(32);
    for (Phase phase : allPhases()) {
        QCOMPARE(node.heldLimit(phase, KnLimitReason::LIMIT_RATING), 32);
        QCOMPARE(node.limit(phase), 32);
    }
    // For something that is not a phase, heldLimit() is empty while limit() answers 0.
    QVERIFY(!node.heldLimit(Phase::None, KnLimitReason::LIMIT_RATING));
    QCOMPARE(node.limit(Phase::None), 0);
    QCOMPARE(node.availableCurrent(Phase(4)), 0);
    QCOMPARE(node.unusedCurrent(Phase::None), 0);
    // 32 - 10 = 22 on L1, and 32 - 40 = -8 on L3: an excess shows as a negative current and is not
    // raised to 0.
    node.assigned = {10, 0, 40};
    QCOMPARE(node.availableCurrent(Phase::L1), 22);
    QCOMPARE(node.availableCurrent(Phase::L3), -8);
    QCOMPARE(node.describe(), QStringLiteral("KnNode<default>"));
}

// Two rules decide the expected lines. A held value that is added, changed or removed logs one
// debug line; the block with the new limit and its causes follows only if the minimum over all
// reasons has moved.
void TestKnNode::limitLog_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("limit");

    const QString added = QStringLiteral("D _addLimit \"n\" \"L1\" Added \"LIMIT_EXTERNAL\" ");
    QTest::newRow("new minimum") << ""
                                 << "add L1 LIMIT_EXTERNAL 20"
                                 << QStringList{added + "20",
                                                "I _logLimit \"n\" \"L1\" New limit is 20",
                                                "D _logLimit Causes:", RatingCause,
                                                "D _logLimit   \"LIMIT_EXTERNAL\" 20"}
                                 << 20;
    QTest::newRow("above the minimum")
        << ""
        << "add L1 LIMIT_EXTERNAL 40" << QStringList{added + "40"} << 32;
    // Setting the same value again is silent.
    QTest::newRow("value already held") << "add L1 LIMIT_EXTERNAL 40"
                                        << "add L1 LIMIT_EXTERNAL 40" << QStringList{} << 32;
    QTest::newRow("changed, minimum kept")
        << "add L1 LIMIT_EXTERNAL 40"
        << "add L1 LIMIT_EXTERNAL 50"
        << QStringList{"D _addLimit \"n\" \"L1\" Changed \"LIMIT_EXTERNAL\" 40 -> 50"} << 32;
    // 25 is still below the rating of 32, so the minimum itself moves from 20 to 25 and the causes
    // are listed again.
    QTest::newRow("changed minimum")
        << "add L1 LIMIT_EXTERNAL 20"
        << "add L1 LIMIT_EXTERNAL 25"
        << QStringList{"D _addLimit \"n\" \"L1\" Changed \"LIMIT_EXTERNAL\" 20 -> 25",
                       "I _logLimit \"n\" \"L1\" New limit is 25",
                       "D _logLimit Causes:", RatingCause, "D _logLimit   \"LIMIT_EXTERNAL\" 25"}
        << 25;
    QTest::newRow("remove not held") << ""
                                     << "remove L1 LIMIT_FALLBACK" << QStringList{} << 32;
    QTest::newRow("remove above the minimum")
        << "add L1 LIMIT_EXTERNAL 40"
        << "remove L1 LIMIT_EXTERNAL"
        << QStringList{"D _removeLimit \"n\" \"L1\" Removed \"LIMIT_EXTERNAL\""} << 32;
    QTest::newRow("remove the minimum")
        << "add L1 LIMIT_EXTERNAL 20"
        << "remove L1 LIMIT_EXTERNAL"
        << QStringList{"D _removeLimit \"n\" \"L1\" Removed \"LIMIT_EXTERNAL\"",
                       "I _logLimit \"n\" \"L1\" New limit is 32",
                       "D _logLimit Causes:", RatingCause}
        << 32;
    // With no reason left the limit is 0, not unlimited, and the list of causes is empty.
    QTest::newRow("remove the only reason")
        << ""
        << "remove L1 LIMIT_RATING"
        << QStringList{"D _removeLimit \"n\" \"L1\" Removed \"LIMIT_RATING\"",
                       "I _logLimit \"n\" \"L1\" New limit is 0", "D _logLimit Causes:"}
        << 0;
}

void TestKnNode::limitLog()
{
    QFETCH(QString, setup);
    QFETCH(QString, action);
    QFETCH(QStringList, expected);
    QFETCH(int, limit);
    StubNode node(32);
    node.setName(QStringLiteral("n"));
    run(node, setup);
    // Started after the setup, so that the log holds the lines of the action alone.
    MessageLog log;
    run(node, action);
    QCOMPARE(lines(log), expected);
    QCOMPARE(node.limit(Phase::L1), limit);
    // The scripts touch L1 only; a limit set on one phase must not reach another.
    QCOMPARE(node.limit(Phase::L2), 32);
}

// Disabling adds a limit of 0 A on each phase beside the rating, and enabling takes it away again,
// which is why the rating needs no restoring.
void TestKnNode::disableAndEnable()
{
    StubNode node(32);
    node.setName(QStringLiteral("n"));
    {
        MessageLog log;
        node.disable();
        const QStringList logged = lines(log);
        // Five lines a phase: added, new limit, the heading and two causes. L2 therefore starts at
        // index 5, and index 14 is the last cause of L3.
        QCOMPARE(logged.size(), 3 * 5);
        QCOMPARE(logged[0],
                 QStringLiteral("D _addLimit \"n\" \"L1\" Added \"SUSPENDED_DISABLED\" 0"));
        QCOMPARE(logged[1], QStringLiteral("I _logLimit \"n\" \"L1\" New limit is 0"));
        QCOMPARE(logged[5],
                 QStringLiteral("D _addLimit \"n\" \"L2\" Added \"SUSPENDED_DISABLED\" 0"));
        QCOMPARE(logged[14], QStringLiteral("D _logLimit   \"SUSPENDED_DISABLED\" 0"));
    }
    for (Phase phase : allPhases())
        QCOMPARE(node.limit(phase), 0);
    MessageLog log;
    node.enable();
    const QStringList logged = lines(log);
    // Only the rating remains as a cause, so there are four lines a phase and L3 starts at index
    // 8.
    QCOMPARE(logged.size(), 3 * 4);
    QCOMPARE(logged[8],
             QStringLiteral("D _removeLimit \"n\" \"L3\" Removed \"SUSPENDED_DISABLED\""));
    QCOMPARE(logged[9], QStringLiteral("I _logLimit \"n\" \"L3\" New limit is 32"));
    for (Phase phase : allPhases())
        QCOMPARE(node.limit(phase), 32);
}

void TestKnNode::reasonTexts_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "LIMIT_RATING";
    QTest::newRow("4") << 4 << "SUSPENDED_CONNECTION";
    QTest::newRow("7") << 7 << "SUSPENDED_BAD_TIME";
    QTest::newRow("8") << 8 << "SUSPENDED_DISABLED";
    // 8 is the last named reason. Values beyond either end keep their number in the text.
    QTest::newRow("9") << 9 << "UNKNOWN<9>";
    QTest::newRow("-1") << -1 << "UNKNOWN<-1>";
}

void TestKnNode::reasonTexts()
{
    QFETCH(int, reason);
    QFETCH(QString, text);
    QCOMPARE(knLimitReasonToString(KnLimitReason(reason)), text);
}

void TestKnNode::availableAndUnused()
{
    StubNode root(2000);
    // The available current is capped at 999 A, the unused current is not.
    QCOMPARE(root.availableCurrent(Phase::L1), 999);
    QCOMPARE(root.unusedCurrent(Phase::L1), 2000);

    StubNode site(40);
    StubNode fuse(32);
    site.addChild(&fuse);
    site.assigned = {30, 0, 0};
    site.consumed = {20, 0, 0};
    // On L1 the fuse has 32 - 5 = 27 A left but the site only 40 - 30 = 10 A, so the child may
    // take 10.
    fuse.assigned = {5, 0, 0};
    fuse.consumed = {1, 0, 0};
    // The parent's room caps the child's.
    QCOMPARE(fuse.availableCurrent(Phase::L1), 10);
    // By consumption the fuse has 31 A left and the site 40 - 20 = 20 A; the smaller counts here
    // too.
    QCOMPARE(fuse.unusedCurrent(Phase::L1), 20);
    QCOMPARE(fuse.availableCurrent(Phase::L2), 32);
    // A parent's lower limit caps the child's limit.
    site._addLimit(Phase::L2, KnLimitReason::LIMIT_EXTERNAL, 16);
    QCOMPARE(fuse.limit(Phase::L2), 16);
}

void TestKnNode::leastUsedPhase_data()
{
    QTest::addColumn<QList<int>>("rootAssigned");
    QTest::addColumn<bool>("askChild");
    QTest::addColumn<int>("expected");
    // Root of rating 20: available is 20 minus the assignment.
    QTest::newRow("one greatest") << QList<int>{10, 8, 12} << false << 2;
    // A tie at the root goes to the lowest phase in it. In the next row 15, 11 and 11 A assigned
    // leave 5, 9 and 9 A, so L2 wins.
    QTest::newRow("tie L1 L2 at root") << QList<int>{10, 10, 12} << false << 1;
    QTest::newRow("tie L2 L3 at root") << QList<int>{15, 11, 11} << false << 2;
    QTest::newRow("tie L1 L3 at root") << QList<int>{11, 15, 11} << false << 1;
    // A child of rating 10 with a tie asks its parent, which may answer outside the tie.
    QTest::newRow("tie below the root") << QList<int>{0, 0, -10} << true << 3;
}

void TestKnNode::leastUsedPhase()
{
    QFETCH(QList<int>, rootAssigned);
    QFETCH(bool, askChild);
    QFETCH(int, expected);
    StubNode root(20);
    // Nothing is assigned on the child, so it has 10 A on each phase and the tie goes up to the
    // root. There an assignment of -10 on L3 makes 20, 20 and 30 A, and L3 is the answer.
    StubNode child(10);
    root.addChild(&child);
    root.assigned = {rootAssigned[0], rootAssigned[1], rootAssigned[2]};
    MessageLog log;
    QCOMPARE(int((askChild ? child : root).leastUsedPhase()), expected);
    // The debug line carries the whole signature, so changing the declaration of leastUsedPhase()
    // breaks this check as well.
    QVERIFY(
        log.contains(QtDebugMsg, QStringLiteral("virtual Phase KnNode::leastUsedPhase() const")));
}

void TestKnNode::treeShape()
{
    StubNode root(63);
    StubNode child(32);
    StubNode grandchild(16);
    // Adding a node to itself is ignored. A node that was its own parent would have no end to its
    // walk up to the root.
    root.addChild(&root);
    QCOMPARE(root.childCount(), 0);
    QCOMPARE(root.depth(), 0);
    root.addChild(&child);
    child.addChild(&grandchild);
    QCOMPARE(child.depth(), 1);
    QCOMPARE(grandchild.depth(), 2);
    QCOMPARE(grandchild.parent(), &child);
    // The parent is a StubNode and no KnFuse, so there is a parent but no parent fuse.
    QVERIFY(!child.parentFuse());
    // A child that is already there is not filtered out: it is listed a second time.
    root.addChild(&child);
    QCOMPARE(root.children(), (QList<KnNode*>{&child, &child}));
}

QTEST_GUILESS_MAIN(TestKnNode)
#include "tst_knnode.moc"
