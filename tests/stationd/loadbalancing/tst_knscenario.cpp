#include "knscenario.h"

#include <QTest>

// Every scheduler case is a row: the tree, the steps and what each outlet is given.
class TestKnScenario : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scenario_data();
    void scenario();
};

void TestKnScenario::scenario_data()
{
    QTest::addColumn<QString>("text");

    // Equal share: minimums first, the rest shared among the charging outlets.
    QTest::newRow("equal: 32 A among three") << R"(
        scheduler EQUAL
        fuse root 32
        outlet a phases=1 state=charging
        outlet b phases=1 state=charging
        outlet c phases=1 state=charging
        round
        expect a=10,0,0 b=10,0,0 c=10,0,0)";
    QTest::newRow("equal: 16 A among three") << R"(
        scheduler EQUAL
        fuse root 16
        outlet a phases=1 state=charging
        outlet b phases=1 state=charging
        outlet c phases=1 state=charging
        round
        expect a=6,0,0 b=6,0,0 c=0,0,0)";
    QTest::newRow("equal: charging and waiting") << R"(
        scheduler EQUAL
        fuse root 20
        outlet a state=charging
        outlet b state=pause
        round
        expect a=14,14,14 b=6,6,6
        usable a=14 b=6)";
    QTest::newRow("equal: 5 A budget") << R"(
        scheduler EQUAL
        fuse root 5
        outlet a state=charging
        outlet b state=evready
        round
        expect a=0,0,0 b=0,0,0)";
    QTest::newRow("equal: priority classes") << R"(
        scheduler EQUAL
        fuse root 32
        outlet low1 state=charging
        outlet high state=charging prio=1 rating=16
        outlet low2 state=charging
        round
        expect high=16,16,16 low1=8,8,8 low2=8,8,8)";
    QTest::newRow("equal: EvseReady") << R"(
        scheduler EQUAL
        fuse root 32
        outlet a state=evseready
        outlet b state=charging
        round
        expect a=0,0,0 b=32,32,32
        usable a=6 b=32)";
    QTest::newRow("equal: EV on L1 only") << R"(
        scheduler EQUAL
        fuse root 32
        outlet a state=charging ev=1
        outlet b state=charging
        round
        expect a=16,0,0 b=16,32,32
        usable a=16 b=16)";
    QTest::newRow("equal: waiting EV kept on every phase it has") << R"(
        scheduler EQUAL
        fuse root 32
        outlet a state=pause ev=1
        outlet b state=charging
        round
        expect a=6,6,6 b=26,26,26)";
    QTest::newRow("equal: fuse at 0 A by rating") << R"(
        scheduler EQUAL
        fuse root 63
        fuse zero 0 parent=root
        outlet a parent=zero state=charging
        outlet b parent=zero state=evseready
        outlet c state=charging
        round
        # a is counted at the root, so c gets the root's share only
        expect a=0,0,0 b=0,0,0 c=31,31,31
        usable a=0 b=0 c=31)";
    QTest::newRow("equal: fuse at 0 A by external limit") << R"(
        scheduler EQUAL
        fuse root 63
        fuse ems 32 parent=root external=0,0,0
        outlet a parent=ems state=charging
        outlet b parent=ems state=evseready
        round
        expect a=32,32,32
        usable b=6
        tick
        held ems LIMIT_EXTERNAL=0,0,0
        round
        expect a=0,0,0 b=0,0,0
        usable a=0 b=0)";
    QTest::newRow("equal: disabled root") << R"(
        scheduler EQUAL
        fuse root 63
        outlet a state=charging
        outlet b state=evseready
        disable root
        round
        expect a=0,0,0 b=0,0,0
        usable a=0 b=0
        enable root
        round
        expect a=32,32,32
        usable b=6)";
    QTest::newRow("equal: silent station gets its fallback") << R"(
        scheduler EQUAL
        fuse root 32
        outlet a station=S1 state=charging fallback=8
        outlet b station=S2 state=charging
        round
        expect a=16,16,16 b=16,16,16
        silent S1
        advance 31
        round
        expect a=8,8,8 b=24,24,24
        advance 10
        round
        expect a=8,8,8 b=24,24,24
        heard S1
        round
        expect a=16,16,16 b=16,16,16)";
    QTest::newRow("equal: stations of different rotation") << R"(
        scheduler EQUAL
        fuse root 16
        outlet a phases=2 rotation=1 state=charging
        outlet b phases=2 rotation=2 state=charging
        outlet c phases=3 rotation=3 state=charging
        round
        expect a=0,8,0 b=0,8,0 c=0,0,16)";
    QTest::newRow("equal: share passed down the tree") << R"(
        scheduler EQUAL
        fuse root 40
        fuse left 16 parent=root
        fuse right 32 parent=root
        outlet a parent=left phases=1 state=charging
        outlet b parent=left phases=1 state=charging
        outlet c parent=right phases=1 state=charging
        round
        # share at the root (40 - 18) / 3 = 7; left passes 26 down but holds 16
        expect a=8,0,0 b=8,0,0 c=13,0,0)";
    QTest::newRow("equal: no outlets") << R"(
        scheduler EQUAL
        fuse root 32
        fuse empty 16 parent=root
        round
        limit empty=0,0,0)";
}

void TestKnScenario::scenario()
{
    QFETCH(QString, text);
    KnScenario scenario;
    const QString error = scenario.run(text);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestKnScenario)
#include "tst_knscenario.moc"
