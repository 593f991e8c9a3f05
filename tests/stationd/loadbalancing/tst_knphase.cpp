/*
 * Checks the per-phase current type: its texts, its arithmetic, its maxima and the age of its
 * stamp. Most tests are pairs in which Qt Test calls the slot ending in _data first and then runs
 * the slot of the same name once per row. Where age matters, a TestClocks object is created before
 * the currents, and time moves only when the test advances it, so ages can be compared exactly.
 * NaN stands for a phase without a value throughout.
 */
#include "kntestsupport.h"
#include "phase.h"

#include <QTest>

#include <cmath>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {
const double NaN = std::nan("");

// NaN is unequal to itself, so == alone would fail each row that expects NaN. NaN matches only NaN
// here; numbers must match exactly, with no tolerance.
bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}
} // namespace

class TestKnPhase : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void texts_data();
    void texts();
    void phaseOutsideTheThree();
    void arithmetic_data();
    void arithmetic();
    void extremes_data();
    void extremes();
    void toText();
    void ageFollowsTheMonotonicClock();
};

void TestKnPhase::texts_data()
{
    // The phase travels as a plain int so that rows can hold 4 and -1, which are no phases, and
    // cast them in the test.
    QTest::addColumn<int>("phase");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "NC";
    QTest::newRow("L1") << 1 << "L1";
    QTest::newRow("L3") << 3 << "L3";
    QTest::newRow("4") << 4 << "N/A";
    QTest::newRow("-1") << -1 << "N/A";
}

void TestKnPhase::texts()
{
    QFETCH(int, phase);
    QFETCH(QString, text);
    QCOMPARE(phaseToString(Phase(phase)), text);
    QCOMPARE(allPhases(), (QList<Phase>{Phase::L1, Phase::L2, Phase::L3}));
}

// Reading and writing treat a bad phase differently: value() answers 0, while operator[] has no
// element to refer to and throws.
void TestKnPhase::phaseOutsideTheThree()
{
    TestClocks clocks;
    PhaseCurrents currents(1, 2, 3);
    QCOMPARE(currents.value(Phase::None), 0.0);
    QCOMPARE(currents.value(Phase(4)), 0.0);
    QCOMPARE(currents.value(Phase::L2), 2.0);
    for (Phase phase : {Phase::None, Phase(4)}) {
        try {
            currents[phase] = 7;
            // Reached only if the write above did not throw. An exception of another type is not
            // caught below and fails the test too.
            QFAIL("no exception");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("Invalid phase provided!"));
        }
    }

    // Writing through the reference keeps the stamp; set() with no phase still refreshes it.
    clocks.advance(2s);
    currents[Phase::L1] = 9;
    QCOMPARE(currents.ageMs(), 2000);
    currents.set(Phase::None, 5);
    QCOMPARE(currents.ageMs(), 0);
    // The 5 given with Phase::None was stored nowhere; L1 still has the 9 written through the
    // reference.
    QCOMPARE(currents.value(Phase::L1), 9.0);
    QCOMPARE(currents.toString(), QStringLiteral("9.0,2.0,3.0"));
}

void TestKnPhase::arithmetic_data()
{
    QTest::addColumn<bool>("add");
    QTest::addColumn<QList<double>>("left");
    QTest::addColumn<QList<double>>("right");
    QTest::addColumn<QList<double>>("result");
    // A NaN operand counts as 0, so NaN + 1 = 1 and 5 + NaN = 5. Two NaN operands give 0, not NaN.
    QTest::newRow("NaN sum") << true << QList<double>{NaN, 5, NaN} << QList<double>{1, NaN, NaN}
                             << QList<double>{1, 5, 0};
    // The same rule keeps the sign of the right side: NaN - 1 = -1.
    QTest::newRow("NaN difference") << false << QList<double>{NaN, 5, 2} << QList<double>{1, NaN, 3}
                                    << QList<double>{-1, 5, -1};
    QTest::newRow("plain sum") << true << QList<double>{1.5, 2, 3} << QList<double>{1, 1, 1}
                               << QList<double>{2.5, 3, 4};
}

void TestKnPhase::arithmetic()
{
    QFETCH(bool, add);
    QFETCH(QList<double>, left);
    QFETCH(QList<double>, right);
    QFETCH(QList<double>, result);
    TestClocks clocks;
    // The right operand is built 3 s before the left one, so the two stamps differ and the result
    // has to choose between them.
    const PhaseCurrents older(right[0], right[1], right[2]);
    clocks.advance(3s);
    const PhaseCurrents newer(left[0], left[1], left[2]);
    const PhaseCurrents out = add ? newer + older : newer - older;
    for (Phase phase : allPhases())
        QVERIFY2(same(out.value(phase), result[phaseIndex(phase)]), qPrintable(out.toString()));
    // As old as its oldest input, whichever side it was on.
    QCOMPARE(out.ageMs(), 3000);
    // Swapping the operands puts the older stamp on the other side. A result that simply copied
    // the left stamp would pass only one of the two age checks.
    const PhaseCurrents reversed = add ? older + newer : older - newer;
    QCOMPARE(reversed.ageMs(), 3000);
}

void TestKnPhase::extremes_data()
{
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("maxAbs");
    QTest::newRow("all NaN") << QList<double>{NaN, NaN, NaN} << NaN << NaN;
    QTest::newRow("negatives") << QList<double>{-5, -3, NaN} << -3.0 << 5.0;
    // max() yields a number only for values above -1000, so -1500 is ignored and NaN results.
    // maxAbs() has no such floor and finds 2000.
    QTest::newRow("below sentinel") << QList<double>{-2000, -1500, NaN} << NaN << 2000.0;
    // The floor itself does not count as a value: exactly -1000 still gives NaN.
    QTest::newRow("at sentinel") << QList<double>{-1000, NaN, NaN} << NaN << 1000.0;
    QTest::newRow("mixed") << QList<double>{-12, 5, NaN} << 5.0 << 12.0;
    QTest::newRow("zeros") << QList<double>{0, 0, 0} << 0.0 << 0.0;
}

void TestKnPhase::extremes()
{
    QFETCH(QList<double>, values);
    QFETCH(double, max);
    QFETCH(double, maxAbs);
    const PhaseCurrents currents(values[0], values[1], values[2]);
    QVERIFY2(same(currents.max(), max), qPrintable(QString::number(currents.max())));
    QVERIFY2(same(currents.maxAbs(), maxAbs), qPrintable(QString::number(currents.maxAbs())));
}

void TestKnPhase::toText()
{
    // One decimal per phase, in the order L1, L2, L3; 10.04 is rounded to 10.0.
    QCOMPARE(PhaseCurrents(16, 0, 10.04).toString(), QStringLiteral("16.0,0.0,10.0"));
}

void TestKnPhase::ageFollowsTheMonotonicClock()
{
    TestClocks clocks;
    const PhaseCurrents currents;
    // The comparison is strict: an age of 0 is not younger than 0, and further down 1999 is not
    // younger than 1999.
    QVERIFY(!currents.isYoungerThan(0));
    QVERIFY(currents.isYoungerThan(1));
    // Moving the wall clock back and then forward by years must leave the age at 0, since only the
    // steady clock counts.
    clocks.wall.now = clocks.wall.now.addYears(-5);
    QCOMPARE(currents.ageMs(), 0);
    clocks.wall.now = clocks.wall.now.addYears(10);
    QCOMPARE(currents.ageMs(), 0);
    clocks.steady.advance(1999ms);
    QCOMPARE(currents.ageMs(), 1999);
    QVERIFY(!currents.isYoungerThan(1999));
}

QTEST_GUILESS_MAIN(TestKnPhase)
#include "tst_knphase.moc"
