/*
 * Runs small text scripts against the schedulers, one script per data row. The test hands the
 * whole text to a new KnScenario and takes an empty answer as success. Order within a script
 * matters: a round assigns currents from the state at that moment, while external limits and meter
 * readings take effect as held limits at a tick, so a row that changes them ticks before the next
 * round. Triples are amps on L1, L2 and L3, and the expected ones are whole numbers.
 */
#include "knscenario.h"

#include <QTest>

// Every scheduler case is a row: the tree, the steps and what each outlet is given. Each picks
// its scheduler with the tree file's line, so the reader's keyword rules choose it.
class TestKnScenario : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this first and then runs scenario() once for each row it added.
    void scenario_data();
    void scenario();
};

// Rows are independent of each other, so one can be added, moved or removed alone. The label
// before the colon names the scheduler or the kind of node under test.
void TestKnScenario::scenario_data()
{
    QTest::addColumn<QString>("text");

    // Equal share: minimums first, the rest shared among the charging outlets.
    QTest::newRow("equal: 32 A among three") << R"(
        scheduler=EQUAL
        fuse root 32
        outlet a phases=1 state=charging
        outlet b phases=1 state=charging
        outlet c phases=1 state=charging
        round
        expect a=10,0,0 b=10,0,0 c=10,0,0)";
    // Three minimums of 6 A need 18 A, so c gets nothing. The 4 A left after a and b stay
    // unassigned. The keyword differs from the row above but has to select the same scheduler.
    QTest::newRow("equal: 16 A among three") << R"(
        scheduler=tornvik
        fuse root 16
        outlet a phases=1 state=charging
        outlet b phases=1 state=charging
        outlet c phases=1 state=charging
        round
        expect a=6,0,0 b=6,0,0 c=0,0,0)";
    // An outlet in pause is offered the minimum and no more, so a charging one takes the whole
    // rest: 20 - 6 = 14.
    QTest::newRow("equal: charging and waiting") << R"(
        scheduler=Equal
        fuse root 20
        outlet a state=charging
        outlet b state=pause
        round
        expect a=14,14,14 b=6,6,6
        usable a=14 b=6)";
    // 5 A is below the minimum of 6 A, and a partial offer is not made: both outlets get 0.
    QTest::newRow("equal: 5 A budget") << R"(
        scheduler=EQUAL
        fuse root 5
        outlet a state=charging
        outlet b state=evready
        round
        expect a=0,0,0 b=0,0,0)";
    // The higher class is served first, up to its rating of 16 A, although it stands between the
    // other two in the script. The remaining 16 A are split 8 and 8.
    QTest::newRow("equal: priority classes") << R"(
        scheduler=EQUAL
        fuse root 32
        outlet low1 state=charging
        outlet high state=charging prio=1 rating=16
        outlet low2 state=charging
        round
        expect high=16,16,16 low1=8,8,8 low2=8,8,8)";
    QTest::newRow("equal: EvseReady") << R"(
        scheduler=EQUAL
        fuse root 32
        outlet a state=evseready
        outlet b state=charging
        round
        # The minimum offered to the EV that does not draw yet comes out of the fuse
        expect a=6,6,6 b=26,26,26
        usable a=6 b=26)";
    // Each phase is shared on its own. Two outlets split L1 into 16 and 16, while b has L2 and L3
    // alone. The usable current is the lowest among the phases an outlet was given, hence 16 for b
    // and not 32.
    QTest::newRow("equal: EV on L1 only") << R"(
        scheduler=EQUAL
        fuse root 32
        outlet a state=charging ev=1
        outlet b state=charging
        round
        expect a=16,0,0 b=16,32,32
        usable a=16 b=16)";
    // The EV is again known to use only L1, but while it waits its minimum is reserved on all
    // three phases, so b has 32 - 6 = 26 everywhere.
    QTest::newRow("equal: waiting EV kept on every phase it has") << R"(
        scheduler=EQUAL
        fuse root 32
        outlet a state=pause ev=1
        outlet b state=charging
        round
        expect a=6,6,6 b=26,26,26)";
    // The zero lies on a fuse between root and outlets, so even the minimum for the evseready
    // outlet must be withheld there.
    QTest::newRow("equal: fuse at 0 A by rating") << R"(
        scheduler=EQUAL
        fuse root 63
        fuse zero 0 parent=root
        outlet a parent=zero state=charging
        outlet b parent=zero state=evseready
        outlet c state=charging
        round
        # what a and b cannot take goes to c, up to its own limit
        expect a=0,0,0 b=0,0,0 c=32,32,32
        usable a=0 b=0 c=32)";
    // The external limit has no effect on the first round, which shares the rated 32 A as 26 and
    // 6. Only the tick turns it into a held limit, and the round after that gives 0.
    QTest::newRow("equal: fuse at 0 A by external limit") << R"(
        scheduler=EQUAL
        fuse root 63
        fuse ems 32 parent=root external=0,0,0
        outlet a parent=ems state=charging
        outlet b parent=ems state=evseready
        round
        expect a=26,26,26
        usable b=6
        tick
        held ems LIMIT_EXTERNAL=0,0,0
        round
        expect a=0,0,0 b=0,0,0
        usable a=0 b=0)";
    // Disabling removes the minimum as well as the shares. After enabling, a is bound by its own
    // 32 A, not by the 63 - 6 = 57 A left to it.
    QTest::newRow("equal: disabled root") << R"(
        scheduler=EQUAL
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
    // Once its station has been silent for an advance of 44, a is set to its fallback of 8 A, and
    // that amount still comes out of the fuse: b gets 32 - 8 = 24. The result must stay put in
    // later rounds, and hearing from the station restores equal halves at the next one.
    QTest::newRow("equal: silent station gets its fallback") << R"(
        scheduler=EQUAL
        fuse root 32
        outlet a station=S1 state=charging fallback=8
        outlet b station=S2 state=charging
        round
        expect a=16,16,16 b=16,16,16
        silent S1
        advance 44
        round
        expect a=8,8,8 b=24,24,24
        advance 10
        round
        expect a=8,8,8 b=24,24,24
        heard S1
        round
        expect a=16,16,16 b=16,16,16)";
    // a and b meet on L2 and split its 16 A although their rotations differ. c is alone on L3 and
    // gets that phase whole.
    QTest::newRow("equal: stations of different rotation") << R"(
        scheduler=EQUAL
        fuse root 16
        outlet a phases=2 rotation=1 state=charging
        outlet b phases=2 rotation=2 state=charging
        outlet c phases=3 rotation=3 state=charging
        round
        expect a=0,8,0 b=0,8,0 c=0,0,16)";
    QTest::newRow("equal: share passed down the tree") << R"(
        scheduler=EQUAL
        fuse root 40
        fuse left 16 parent=root
        fuse right 32 parent=root
        outlet a parent=left phases=1 state=charging
        outlet b parent=left phases=1 state=charging
        outlet c parent=right phases=1 state=charging
        round
        # left holds 16 of the root's 40; the rest goes to c
        expect a=8,0,0 b=8,0,0 c=24,0,0 left=16,0,0 root=40,0,0)";
    // A plain third would be 10.67 A, and two of those exceed the node's 14 A. The node's outlets
    // therefore get 7 each, and c1 takes what the node cannot carry: 32 - 14 = 18.
    QTest::newRow("equal: a capped branch's share goes to the others") << R"(
        scheduler=EQUAL
        fuse root 32
        outlet c1 state=charging
        fuse node 14 parent=root
        outlet n1 parent=node state=charging
        outlet n2 parent=node state=charging
        round
        expect c1=18,18,18 n1=7,7,7 n2=7,7,7 node=14,14,14 root=32,32,32
        usable c1=18 n1=7 n2=7)";
    // A third of the outlet's possible share is not lost at its limit: what a cannot take goes to
    // b, 32 - 10 = 22, and the root is used in full.
    QTest::newRow("equal: an outlet's own limit hands on the rest") << R"(
        scheduler=EQUAL
        fuse root 32
        outlet a state=charging max=10
        outlet b state=charging
        round
        expect a=10,10,10 b=22,22,22 root=32,32,32)";
    // Every phase has its own bottleneck. On L1, F is capped at 14, so f1 and f2 get 7, and g1 and
    // r split the other 26. On L2, nothing but the root binds: 40 / 3 gives 13 each, and 1 A stays
    // unassigned, hence root 39. On L3, F is capped at 20, leaving 20 for g1. The tick comes first
    // because the caps are external limits.
    QTest::newRow("equal: branches capped on different phases") << R"(
        scheduler=EQUAL
        fuse root 40
        fuse F 32 parent=root external=14,32,20
        outlet f1 parent=F state=charging
        outlet f2 parent=F state=charging
        fuse G 32 parent=root
        outlet g1 parent=G state=charging
        outlet r phases=1 state=charging
        tick
        round
        expect f1=7,13,10 f2=7,13,10 g1=13,13,20 r=13,0,0
        expect F=14,26,20 G=13,13,20 root=40,39,40)";
    // Within A1, the waiting a2 takes its minimum of 6 and a1 the other 7. Outside it 48 - 13 = 35
    // is halved to 17 each, and the odd amp stays unassigned, so the root shows 47.
    QTest::newRow("equal: a branch capped two levels down") << R"(
        scheduler=EQUAL
        fuse root 48
        fuse A 40 parent=root
        fuse A1 13 parent=A
        outlet a1 parent=A1 phases=1 state=charging
        outlet a2 parent=A1 phases=1 state=pause
        outlet a3 parent=A phases=1 state=charging
        outlet b phases=1 state=charging
        round
        # A1 holds 13 A; the other two share the rest of the root equally
        expect a1=7,0,0 a2=6,0,0 a3=17,0,0 b=17,0,0 A1=13,0,0 A=30,0,0 root=47,0,0)";
    // A round must cope with a tree that has nothing to serve; a fuse without outlets ends with a
    // limit of 0.
    QTest::newRow("equal: no outlets") << R"(
        scheduler=EQUAL
        fuse root 32
        fuse empty 16 parent=root
        round
        limit empty=0,0,0)";

    // Second equal: one share per wanting EV of the site, budgets per fuse, then the top-up.
    QTest::newRow("equal2: two fuses, two EVs and one") << R"(
        scheduler=EQUAL2
        fuse root 32
        fuse A 16 parent=root
        fuse B 16 parent=root
        outlet a1 parent=A state=charging
        outlet a2 parent=A state=charging
        outlet b1 parent=B state=charging
        round
        expect a1=8,8,8 a2=8,8,8 b1=16,16,16)";
    // The rounded-up minimum of b1 is paid for by the others: 6 + 8 + 6 already makes the root's
    // 20 A, so a3 gets nothing.
    QTest::newRow("equal2: one wanting EV gets at least 6 A, no top-up when waiting") << R"(
        scheduler=equal2
        fuse root 20
        fuse B 32 parent=root
        fuse A 32 parent=root
        outlet b1 parent=B phases=1 state=pause
        outlet a1 parent=A phases=1 state=charging
        outlet a2 parent=A phases=1 state=charging
        outlet a3 parent=A phases=1 state=charging
        round
        # the share is 20 / 4 = 5; the top-up of 2 A goes to a1, not to the waiting b1
        expect b1=6,0,0 a1=8,0,0 a2=6,0,0 a3=0,0,0)";
    // Raising a single EV to 6 A stops at its fuse: B has only 4 A, so b1 gets 0 and its current
    // is free for a1.
    QTest::newRow("equal2: never more than the fuse has") << R"(
        scheduler=EQUAL2
        fuse root 32
        fuse B 4 parent=root
        fuse A 32 parent=root
        outlet b1 parent=B phases=1 state=pause
        outlet a1 parent=A phases=1 state=charging
        round
        expect b1=0,0,0 a1=32,0,0)";
    // hi takes its rating of 10 and idle its minimum of 6, which leaves 41 - 16 = 25 for the other
    // two. The odd amp goes to the first of them, 13 and 12.
    QTest::newRow("equal2: EvseReady and priorities") << R"(
        scheduler=EQUAL2
        fuse root 41
        fuse A 41 parent=root
        outlet lo1 parent=A phases=1 state=charging
        outlet hi parent=A phases=1 state=charging prio=1 rating=10
        outlet lo2 parent=A phases=1 state=charging
        outlet idle parent=A phases=1 state=evseready
        round
        expect hi=10,0,0 lo1=13,0,0 lo2=12,0,0 idle=6,0,0)";

    // First come: the offer period keeps an outlet's place from one round to the next.
    QTest::newRow("fifo: grace period after charging") << R"(
        scheduler=FIFO
        fuse root 32
        outlet a state=charging measured=10,10,10
        round
        expect a=13,13,13
        report a state=evseready
        advance 179
        round
        logged No request within grace period "a" 1
        expect a=6,6,6
        advance 1
        round
        logged No allocation for: "a" 1
        expect a=0,0,0)";
    // Going into pause ends the allocation at the very next round. The period has to be exceeded,
    // not just reached: nothing is given at 300, and the minimum returns one step later.
    QTest::newRow("fifo: pause period") << R"(
        scheduler=fifo
        fuse root 32
        outlet a state=charging measured=10,10,10
        round
        report a state=pause
        round
        expect a=0,0,0
        advance 300
        round
        logged No allocation for:
        expect a=0,0,0
        advance 1
        round
        logged Paused after pause period:
        expect a=6,6,6)";
    // No round runs before the advance, so this is the outlet's first offer. It must be made in
    // full even though the outlet has been ready for 120 already.
    QTest::newRow("fifo: new session in its offer period") << R"(
        scheduler=FIFO
        fuse root 32
        outlet a state=evseready
        advance 120
        round
        notlogged _offerPeriod
        expect a=6,6,6
        usable a=6)";
    // Both EVs could use the whole fuse. The repeated round shows that the winner is kept and that
    // the two do not take turns.
    QTest::newRow("fifo: first come keeps its current") << R"(
        scheduler=FIFO
        fuse root 32
        outlet a state=charging measured=32,32,32
        outlet b state=charging measured=32,32,32
        round
        expect a=32,32,32 b=0,0,0
        round
        expect a=32,32,32 b=0,0,0)";
    // The highest phase decides for all three: 10.9 plus a margin of 3, cut to whole amps, is 13.
    // An outlet whose readings are all NaN falls back to the minimum.
    QTest::newRow("fifo: capped by measurement") << R"(
        scheduler=FIFO
        fuse root 63
        outlet a state=charging measured=10.9,4,nan
        outlet b state=charging measured=nan,nan,nan
        round
        expect a=13,13,13 b=6,6,6)";
    // a uses up every phase, so neither single-phase outlet can start. The log lines show that L2
    // and L3 were each tried and refused.
    QTest::newRow("fifo: single phase without current") << R"(
        scheduler=FIFO
        fuse root 16
        outlet a state=charging measured=16,16,16
        outlet b phases=2 state=charging
        outlet c phases=3 state=pause
        round
        expect a=16,16,16 b=0,0,0 c=0,0,0
        logged _scheduleSinglePhase(KnNode*) 2 !=
        logged _scheduleSinglePhase(KnNode*) 3 !=)";
    // The phases do not compete: b gets all of L2 because it charges, while c only waits and gets
    // the minimum on L3, although 20 A are free there.
    QTest::newRow("fifo: single phase served, waiting ones too") << R"(
        scheduler=FIFO
        fuse root 20
        outlet b phases=2 state=charging
        outlet c phases=3 state=pause
        round
        expect b=0,20,0 c=0,0,6
        logged _scheduleSinglePhase(KnNode*) 2 => 20)";
    // x fills L1, so the switchable outlet is placed on L2, the first of the two unused phases,
    // and can have the full 20 A.
    QTest::newRow("fifo: charging switcher moves to the least used phase") << R"(
        scheduler=FIFO
        fuse root 20
        outlet x phases=1 state=charging
        outlet s phases=switch state=charging
        round
        expect x=20,0,0 s=0,20,0
        usable s=20)";

    // Simple feedback: measured EVs follow their draw, others share what is left.
    QTest::newRow("sfb: peak plus margin") << R"(
        scheduler=SFB
        fuse root 100
        outlet a state=charging measured=9.4,9.4,9.4
        outlet b state=charging measured=30.5,20,nan
        round
        expect a=12,12,12 b=32,32,32)";
    // An available outlet reserves nothing, so low first gets its draw plus 3, that is 15. When
    // high draws 9 it is due 12, and low is cut to the remaining 24 - 12 = 12.
    QTest::newRow("sfb: shortfall taken from a lower priority") << R"(
        scheduler=SimpleFeedback
        fuse root 24
        outlet low prio=-1 state=charging measured=12,12,12
        outlet high state=available
        round
        expect low=15,15,15
        report high state=charging measured=9,9,9
        round
        expect high=12,12,12 low=12,12,12)";
    // A three-phase EV gets one value for all its phases, set by the tightest. On L3, x needs 5 +
    // 3 = 8 of the 16 A, so ev has 8 there and is held to 8 on L1 and L2 too.
    QTest::newRow("sfb: all phases at the lowest") << R"(
        scheduler=french
        fuse root 40
        fuse F 16 parent=root
        outlet x parent=F phases=3 state=charging measured=nan,nan,5
        outlet ev parent=F state=charging measured=13,13,13
        round
        expect x=0,0,8 ev=8,8,8)";
    // The socket is either fully on or off, with no throttled value between. A draw of 10.2 A does
    // not fit into 10 A, so it goes to 0; a draw of 8 A fits, and it gets its minimum of 10. That
    // raised minimum lasts only for the session: after the outlet reports available, it is 6
    // again.
    QTest::newRow("sfb: socket switched off when its draw does not fit") << R"(
        scheduler=SFB
        fuse root 10
        outlet s state=charging measured=10.2,nan,nan type=Schuko
        round
        expect s=0,0,0
        minimum s=10
        report s measured=8,nan,nan
        round
        expect s=10,10,10
        report s state=available
        round
        minimum s=6)";
    // 20 A do not divide evenly by three. The first outlet gets 6 and the later ones 7, so the
    // fuse is used up exactly. Without readings there is no draw to follow, so waiting outlets may
    // get more than the minimum here.
    QTest::newRow("sfb: unmeasured waiting outlets share") << R"(
        scheduler=SFB
        fuse root 63
        fuse F 20 parent=root
        outlet a parent=F phases=1 state=pause measured=nan,nan,nan
        outlet b parent=F phases=1 state=pause measured=nan,nan,nan
        outlet c parent=F phases=1 state=evready measured=nan,nan,nan
        round
        expect a=6,0,0 b=7,0,0 c=7,0,0)";
    // The limit given to m is 23 on every phase and would not favour any of them; its readings
    // show L1 as the busy one, so s moves to L2. There 63 - 23 = 40 A are free, and the outlet's
    // own limit cuts that to 32.
    QTest::newRow("sfb: waiting switcher moved by the root's measurement") << R"(
        scheduler=SFB
        fuse root 63
        outlet m state=charging measured=20,5,5
        outlet s phases=switch state=pause measured=nan,nan,nan
        round
        expect m=23,23,23 s=0,32,0
        usable s=32)";

    // Measured nodes: meter readings become limits of their own.
    QTest::newRow("measured fuse: the meter's load is taken off") << R"(
        scheduler=EQUAL
        fuse root 63
        fuse M 40 parent=root kind=measured meter=X
        outlet a parent=M state=charging
        meter X 12.7,nan,12.7
        tick
        held M LIMIT_CONTROLLED=28,0,28
        held root LIMIT_EXTERNAL=51,63,51
        round
        expect a=28,0,28
        meter X 45,45,45
        tick
        held M LIMIT_CONTROLLED=-5,-5,-5
        held root LIMIT_EXTERNAL=18,18,18
        round
        expect a=0,0,0)";
    // The held value starts at 30, below the rating of 32. Readings above 30 lower it by the
    // excess at the same tick: 31 gives 30 - 1 = 29, then 37 gives 29 - 7 = 22. Raising is slower:
    // after an advance of 10 it still holds, one more lets it rise by 5 to 27, and the next rise
    // stops at 30 instead of 32.
    QTest::newRow("aggregated load: hold, lower at once, raise by 5 A") << R"(
        scheduler=EQUAL
        fuse root 32 kind=aggregated meter=X
        outlet a state=charging measured=20,20,20
        meter X 20,20,20
        tick
        held root LIMIT_CONTROLLED=30,30,30
        advance 5
        meter X 20,20,20
        tick
        held root LIMIT_CONTROLLED=30,30,30
        report a measured=31,31,31
        meter X 31,31,31
        tick
        held root LIMIT_CONTROLLED=29,29,29
        report a measured=37,37,37
        meter X 37,37,37
        tick
        held root LIMIT_CONTROLLED=22,22,22
        report a measured=20,20,20
        meter X 20,20,20
        advance 10
        meter X 20,20,20
        tick
        held root LIMIT_CONTROLLED=22,22,22
        advance 1
        meter X 20,20,20
        tick
        held root LIMIT_CONTROLLED=27,27,27
        advance 11
        meter X 20,20,20
        tick
        held root LIMIT_CONTROLLED=30,30,30
        round
        expect a=30,30,30)";
    // The outlets' own draw is subtracted from the meter before the rest counts as foreign load:
    // on L1 25 - 10 = 15, and 32 - 15 = 17. On L2 the meter shows just the outlet's 10 A, so that
    // phase stays at 30. No round is run; the row checks the tick alone.
    QTest::newRow("aggregated load: the load it does not feed") << R"(
        fuse root 32 kind=aggregated meter=X
        outlet a state=charging measured=10,10,nan
        meter X 25,10,nan
        tick
        # 15 A flow elsewhere on L1; a NaN reading counts as 0 A
        held root LIMIT_CONTROLLED=17,30,30)";
    // Power over the limit is converted to amps per phase and cut to whole ones: 1000 / 690 gives
    // 1 A, taken off again at every tick while the excess lasts, from 30 down to 25. The 13 A step
    // then gives 12. On the way up the headroom binds before the usual 5 A step: (11000 - 9000) /
    // 690 gives 2, hence 14.
    QTest::newRow("aggregated load: power limit") << R"(
        fuse root 32 kind=aggregated meter=X power=11000
        outlet a state=charging measured=20,20,20
        meter X 20,20,20 power=12000
        tick
        held root LIMIT_CONTROLLED=30,30,30
        tick
        held root LIMIT_CONTROLLED=29,29,29
        tick
        tick
        tick
        tick
        held root LIMIT_CONTROLLED=25,25,25
        meter X 20,20,20 power=20000
        tick
        # (20000 - 11000) / 690 = 13 A a phase
        held root LIMIT_CONTROLLED=12,12,12
        meter X 20,20,20 power=9000
        advance 11
        meter X 20,20,20 power=9000
        tick
        held root LIMIT_CONTROLLED=14,14,14)";
    // A missing meter must not leave the site charging on old readings. The suspension appears at
    // the first tick after the silence and holds every phase at 0, including b's minimum. One new
    // reading and a tick lift it again; the dashes mean that nothing is held.
    QTest::newRow("import limiter: a silent meter suspends the site") << R"(
        scheduler=EQUAL
        fuse root 40 kind=mil meter=X
        outlet a state=charging measured=10,10,10
        outlet b state=evseready
        meter X 10,10,10
        tick
        held root SUSPENDED_EM_MISSING=-,-,-
        round
        expect a=32,32,32
        usable b=6
        advance 6
        tick
        held root SUSPENDED_EM_MISSING=0,0,0
        round
        expect a=0,0,0
        usable a=0 b=0
        meter X 10,10,10
        tick
        held root SUSPENDED_EM_MISSING=-,-,-
        round
        expect a=32,32,32)";

    // Equal share with feedback: the measured draw caps a share, the rest is a bonus.
    QTest::newRow("feedback: both use their share") << R"(
        scheduler=EQUALWITHFEEDBACK
        fuse root 20
        outlet a phases=1 state=charging measured=13,nan,nan
        outlet b phases=1 state=charging measured=13,nan,nan
        round
        expect a=10,0,0 b=10,0,0)";
    // The equal share is 10 A each. b draws 6 and is capped at 6 + 3 = 9, and the 1 A it leaves
    // goes to a, whose draw fills its share.
    QTest::newRow("feedback: surplus to the full user") << R"(
        scheduler=EqualWithFeedback
        fuse root 20
        outlet a phases=1 state=charging measured=13,nan,nan
        outlet b phases=1 state=charging measured=6,nan,nan
        round
        expect a=11,0,0 b=9,0,0)";
    // Three minimums would need 18 A. c keeps its 10, which leaves exactly one minimum of 6, so
    // one of the two waiting outlets has to stay at 0.
    QTest::newRow("feedback: too little for every EV") << R"(
        scheduler=EQUALWITHFEEDBACK
        fuse root 16
        outlet c phases=1 state=charging measured=10,nan,nan
        outlet w1 phases=1 state=pause
        outlet w2 phases=1 state=pause
        round
        logged _schedulePhase current too low to allow all EV to start charging.
        expect c=10,0,0 w1=0,0,0 w2=6,0,0)";
    // Half of the fuse is 16 A. b holds 6 of its half and leaves 10, so a reaches 16 + 10 = 26. A
    // first low reading soon after the start must not shrink b: at 2 A drawn it still has 6.
    QTest::newRow("feedback: a vehicle starting to charge keeps its minimum") << R"(
        scheduler=EQUALWITHFEEDBACK
        fuse root 32
        outlet a phases=1 state=charging measured=16,nan,nan
        outlet b phases=1 state=evseready measured=0,nan,nan
        round
        expect a=19,0,0
        usable b=6
        report b state=charging
        round
        # b's minimum is no surplus of its: a has only the share b does not use
        expect a=26,0,0 b=6,0,0
        advance 4
        report b measured=2,nan,nan
        round
        expect a=26,0,0 b=6,0,0)";
    // b takes its 8 A before any surplus is handed out, which leaves a 32 - 8 = 24. Handing out
    // the surplus first, with 6 counted for b, would overrun the fuse or leave b below its
    // minimum.
    QTest::newRow("feedback: within the hold served before the bonus") << R"(
        scheduler=EQUALWITHFEEDBACK
        fuse root 32
        outlet a state=charging measured=16,16,16
        outlet b state=available min=8
        round
        advance 44
        report b state=evseready
        round
        usable b=8
        report b state=charging
        round
        # b's own minimum is above the one the share counts; a has what is left
        expect a=24,24,24 b=8,8,8 root=32,32,32
        usable b=8)";
    // Two EVs and a newcomer need 18 A of 16, so z waits and x is held to half the fuse, 8 A. y
    // has no reading yet and keeps just its 6 A. With a draw of 7 it could use 10 and gets its
    // full half of 8, but z still has to wait.
    QTest::newRow("feedback: a vehicle starting to charge is not the one that waits") << R"(
        scheduler=EQUALWITHFEEDBACK
        fuse root 16
        outlet x phases=1 state=charging measured=10,nan,nan
        outlet y phases=1 state=evseready
        outlet z phases=1 state=available
        round
        expect x=10,0,0 y=6,0,0
        report y state=charging measured=nan,nan,nan
        report z state=evready
        round
        logged current too low
        expect x=8,0,0 y=6,0,0 z=0,0,0
        # Once it draws, the newcomer still waits for current to free
        advance 44
        report y measured=7,nan,nan
        round
        expect x=8,0,0 y=8,0,0 z=0,0,0)";
    // Serving h first leaves 10 A, too little for two minimums of 6. The time that y has been
    // charging is what decides between x and y, so y must start after x for this row to work.
    QTest::newRow("feedback: a newcomer of higher priority still pauses") << R"(
        scheduler=EQUALWITHFEEDBACK
        fuse root 16
        outlet x phases=1 state=charging measured=10,nan,nan
        outlet y phases=1 state=available
        outlet h phases=1 state=available prio=1
        round
        advance 44
        report y state=evseready
        round
        report y state=charging
        round
        expect x=10,0,0 y=6,0,0
        report h state=evready
        round
        # h is served first; of the two left one has to give way, the one that charged longer
        expect h=6,0,0 y=6,0,0 root=16,0,0
        usable x=0 h=6 y=6)";
    // A running EV is treated like a new one when the budget is below the minimum: it draws 4 A,
    // which the fuse could carry, and still gets 0.
    QTest::newRow("feedback: 5 A budget") << R"(
        scheduler=EQUALWITHFEEDBACK
        fuse root 5
        outlet a state=charging measured=4,4,4
        round
        expect a=0,0,0)";
    // A silent station holds its fallback of 10 A without any reading to base a share on. This
    // must not be taken for a shortage, so the log may not contain the too-low message.
    QTest::newRow("feedback: offline outlet keeps its fallback") << R"(
        scheduler=EQUALWITHFEEDBACK
        fuse root 32
        outlet a station=S1 state=charging fallback=10
        outlet b station=S2 state=charging measured=10,10,10
        silent S1
        advance 44
        round
        expect a=10,10,10 b=11,11,11
        notlogged current too low)";
}

// The scenario object is local, so its tree, clock steps and log do not carry over from one row to
// the next.
void TestKnScenario::scenario()
{
    QFETCH(QString, text);
    KnScenario scenario;
    const QString error = scenario.run(text);
    // The returned text is printed with the failure and is the only hint at which step of the
    // script went wrong.
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// Supplies main() with a core application and no GUI, so the rows run without a display.
QTEST_GUILESS_MAIN(TestKnScenario)
#include "tst_knscenario.moc"
