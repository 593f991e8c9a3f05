// Energy: a possibly missing amount in Wh.

#include "energy.h"

#include <QTest>

// Lets Energy be stored in the data columns and fetched from them.
Q_DECLARE_METATYPE(Energy)

namespace {
// Default construction gives the missing amount.
const Energy Missing;
}

class TestEnergy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void arithmetic_data();
    void arithmetic();
    void comparisons_data();
    void comparisons();
    void missingCarriesNoAmount();
};

void TestEnergy::arithmetic_data()
{
    QTest::addColumn<Energy>("a");
    QTest::addColumn<Energy>("b");
    QTest::addColumn<Energy>("sum");
    QTest::addColumn<Energy>("difference");

    QTest::newRow("both valid") << Energy(5000) << Energy(1200) << Energy(6200) << Energy(3800);
    // 1000 - 1500 gives -500, which is a valid amount: negative results are neither clamped nor
    // treated as missing.
    QTest::newRow("negative difference")
        << Energy(1000) << Energy(1500) << Energy(2500) << Energy(-500);
    QTest::newRow("zero is an amount") << Energy(0) << Energy(0) << Energy(0) << Energy(0);
    // One missing operand makes both results missing; it does not count as zero.
    QTest::newRow("right missing") << Energy(5000) << Missing << Missing << Missing;
    QTest::newRow("left missing") << Missing << Energy(5000) << Missing << Missing;
    QTest::newRow("both missing") << Missing << Missing << Missing << Missing;
    // Beyond 32 bits the result is missing instead of a wrapped amount.
    QTest::newRow("sum overflows")
        << Energy(2147483647) << Energy(1) << Missing << Energy(2147483646);
    // The smallest 32-bit value is written as a subtraction because 2147483648 alone does not fit
    // an int. Adding 1 gives -2147483647, while subtracting 1 leaves the range and yields Missing.
    QTest::newRow("difference overflows")
        << Energy(-2147483647 - 1) << Energy(1) << Energy(-2147483647) << Missing;
}

void TestEnergy::arithmetic()
{
    QFETCH(Energy, a);
    QFETCH(Energy, b);
    QFETCH(Energy, sum);
    QFETCH(Energy, difference);
    const Energy actualSum = a + b;
    const Energy actualDifference = a - b;
    // Validity is compared beside the amount because a missing energy also reads 0 Wh; the amount
    // alone could not tell it from a real zero.
    QCOMPARE(actualSum.isValid(), sum.isValid());
    QCOMPARE(actualSum.wattHours(), sum.wattHours());
    QCOMPARE(actualDifference.isValid(), difference.isValid());
    QCOMPARE(actualDifference.wattHours(), difference.wattHours());
}

void TestEnergy::comparisons_data()
{
    QTest::addColumn<Energy>("a");
    QTest::addColumn<Energy>("b");
    QTest::addColumn<bool>("equal");
    QTest::addColumn<bool>("less");
    QTest::addColumn<bool>("greater");

    QTest::newRow("equal amounts") << Energy(10) << Energy(10) << true << false << false;
    QTest::newRow("smaller") << Energy(-5) << Energy(3) << false << true << false;
    QTest::newRow("larger") << Energy(3) << Energy(-5) << false << false << true;
    // Two missing amounts are equal, so they compare as values and not the way NaN does.
    QTest::newRow("both missing") << Missing << Missing << true << false << false;
    // Missing against an amount is unequal but neither less nor greater. Code that sorts or tests
    // limits cannot conclude "at least" from a false "less".
    QTest::newRow("left missing") << Missing << Energy(0) << false << false << false;
    QTest::newRow("right missing") << Energy(0) << Missing << false << false << false;
}

void TestEnergy::comparisons()
{
    QFETCH(Energy, a);
    QFETCH(Energy, b);
    QFETCH(bool, equal);
    QFETCH(bool, less);
    QFETCH(bool, greater);
    QCOMPARE(a == b, equal);
    // Inequality must be the exact opposite of equality, also with missing operands.
    QCOMPARE(a != b, !equal);
    QCOMPARE(a < b, less);
    QCOMPARE(a > b, greater);
}

void TestEnergy::missingCarriesNoAmount()
{
    QVERIFY(!Energy().isValid());
    QCOMPARE(Energy().wattHours(), 0);
    // -1 is an ordinary amount and must not be taken as a marker for missing.
    QVERIFY(Energy(-1).isValid());
    QCOMPARE(Energy(-1).wattHours(), -1);
}

QTEST_GUILESS_MAIN(TestEnergy)
#include "tst_energy.moc"
