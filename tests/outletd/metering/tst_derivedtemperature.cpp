/*
 * Checks DerivedTemperature against values worked out from its coefficients, with fake sources and
 * a fake meter whose readings the tests set. Where exact values matter, the update step is called
 * directly, so the result depends on the number of steps and not on the clock; refusedLists and
 * timerDrivesSteps shorten the timer period instead and let the event loop run. The estimator is
 * given pointers to the fakes, so they are declared before it and a reading can change between
 * steps.
 */
#include "capturedlog.h"
#include "derivedtemperature.h"
#include "nullmeter.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The supply fuse's model.
constexpr DerivedTemperature::Parameters Fuse{28.0, 9.582020606267031e-06, 0.0006069271608753055};

class FakeTemperature : public ITemperature {
public:
    explicit FakeTemperature(double value)
        : value(value)
    {}
    double temperature() const override { return value; }
    double value;
};

class CurrentMeter : public NullMeter {
    Q_OBJECT
public:
    // Only phase 1 has a reading. The rows in steps_data still expect the heat of three phases: 3
    // * 32 * 32 = 3072 for 32 A.
    double current(int phase) const override { return phase == 1 ? phaseCurrent : NaN; }
    double phaseCurrent = NaN;
};

} // namespace

// The temperature estimate of an unmeasured part: its steps from sources and currents, its
// fallback to the assigned current, and the lists it refuses.
class TestDerivedTemperature : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void steps_data();
    void steps();
    void nanSourceKeepsLastValue();
    void refusedLists_data();
    void refusedLists();
    void timerDrivesSteps();

private:
    static void step(DerivedTemperature& estimator, int times = 1);
};

void TestDerivedTemperature::step(DerivedTemperature& estimator, int times)
{
    // Called by name, so _update must stay known to the meta-object system; within one thread it
    // has run before invokeMethod returns. A failed QVERIFY leaves only this helper, not the
    // calling test.
    for (int i = 0; i < times; ++i)
        QVERIFY(QMetaObject::invokeMethod(&estimator, "_update"));
}

void TestDerivedTemperature::steps_data()
{
    QTest::addColumn<double>("source");
    QTest::addColumn<double>("measured");
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<int>("assigned");
    QTest::addColumn<double>("afterOneStep");

    // One step is expected to add 5 times the sum of two terms: h times the squared currents, and
    // c times the sources' lead over the estimate.
    const double h = Fuse.heatingCoefficient;
    const double c = Fuse.coolingCoefficient;
    // The assigned 32 A must not count while the meter is fresh: it would add about 0.147 degrees.
    QTest::newRow("no current, sources at the estimate") << 28.0 << 0.0 << true << 32 << 28.0;
    // The lead is 40 - 28 = 12, so the step adds 5 * 12 * 0.000607, about 0.036.
    QTest::newRow("warmer sources, no current")
        << 40.0 << 0.0 << true << 32 << 28.0 + 5 * (12.0 * c);
    // Nothing is assigned here, so a wrong fallback would leave 28.0 and fail.
    QTest::newRow("32 A measured") << 28.0 << 32.0 << true << 0 << 28.0 + 5 * (3072 * h);
    QTest::newRow("negative current heats alike")
        << 28.0 << -32.0 << true << 0 << 28.0 + 5 * (3072 * h);
    // Without a fresh reading the assigned current counts, measured or not.
    QTest::newRow("stale meter, assigned 16 A")
        << 28.0 << 32.0 << false << 16 << 28.0 + 5 * (3 * 256 * h);
    // Taken as 16 bits: the no-limit current becomes 65535 A, which only overestimates.
    QTest::newRow("stale meter, no limit")
        << 28.0 << NaN << false << std::numeric_limits<int>::max()
        << 28.0 + 5 * (3 * 65535.0 * 65535.0 * h);
}

void TestDerivedTemperature::steps()
{
    QFETCH(double, source);
    QFETCH(double, measured);
    QFETCH(bool, fresh);
    QFETCH(int, assigned);
    QFETCH(double, afterOneStep);

    FakeTemperature unit(source);
    CurrentMeter meter;
    meter.phaseCurrent = measured;
    // Without this call the meter counts as stale, whatever phaseCurrent holds.
    if (fresh)
        meter.markAlive();
    DerivedTemperature estimator("fuse", Fuse, {&unit}, {&meter}, {[assigned] {
                                     return assigned;
                                 }});
    QCOMPARE(estimator.estimate(), 28.0);
    step(estimator);
    QCOMPARE(estimator.estimate(), afterOneStep);
    QCOMPARE(estimator.temperature(), afterOneStep);
}

void TestDerivedTemperature::nanSourceKeepsLastValue()
{
    const double c = Fuse.coolingCoefficient;
    FakeTemperature first(NaN);
    FakeTemperature second(NaN);
    CurrentMeter meter;
    meter.phaseCurrent = 0.0;
    meter.markAlive();
    DerivedTemperature estimator("fuse", Fuse, {&first, &second}, {&meter}, {[] {
                                     return 0;
                                 }});
    // Never measured: the sources read as the initial estimate.
    step(estimator, 3);
    QCOMPARE(estimator.estimate(), 28.0);

    // The first source stays NaN, yet the full lead of 12 degrees is expected: a source without a
    // reading does not halve it.
    second.value = 40.0;
    step(estimator);
    const double once = 28.0 + 5 * (12.0 * c);
    QCOMPARE(estimator.estimate(), once);
    // The 40.0 still counts, so the estimate moves on from about 28.0364 by 0.0363 to 28.0727.
    second.value = NaN;
    step(estimator);
    QCOMPARE(estimator.estimate(), once + 5 * ((40.0 - once) * c));
}

void TestDerivedTemperature::refusedLists_data()
{
    QTest::addColumn<int>("sources");
    QTest::addColumn<int>("probes");
    QTest::addColumn<int>("controllers");
    QTest::addColumn<QString>("refusal");
    // Each current probe needs its own assigned current, so two against one is refused.
    QTest::newRow("controller missing")
        << 1 << 2 << 1
        << "<3>[fuse.temperature] DerivedTemperature size of I_probes: 2 and chargeController: 1 "
           "need to match";
    QTest::newRow("no source") << 0 << 1 << 1
                               << "<3>[fuse.temperature] DerivedTemperature Not enough probes, "
                                  "estimate will not be updated!";
    QTest::newRow("no probe") << 1 << 0 << 0
                              << "<3>[fuse.temperature] DerivedTemperature Not enough probes, "
                                 "estimate will not be updated!";
}

void TestDerivedTemperature::refusedLists()
{
    QFETCH(int, sources);
    QFETCH(int, probes);
    QFETCH(int, controllers);
    QFETCH(QString, refusal);

    // Hot source and high current: a single step would raise the estimate, so an unchanged 28.0
    // shows that none ran.
    FakeTemperature hot(90.0);
    CurrentMeter meter;
    meter.phaseCurrent = 32.0;
    meter.markAlive();
    CapturedLog log;
    DerivedTemperature::setTimerPeriod(10);
    // The lists repeat one pointer: a count of 2 names the same meter twice, 0 gives an empty
    // list.
    DerivedTemperature estimator(
        "fuse", Fuse, QList<ITemperature*>(sources, &hot), QList<EnergyMeter*>(probes, &meter),
        QList<DerivedTemperature::AssignedCurrent>(controllers, [] { return 32; }));
    QCOMPARE(log.lines(),
             QStringList({QStringLiteral("<6>[fuse.temperature] DerivedTemperature Number of "
                                         "temperature probes: %1")
                              .arg(sources),
                          QStringLiteral("<6>[fuse.temperature] DerivedTemperature Number of "
                                         "current probes: %1")
                              .arg(probes),
                          refusal}));
    // Long enough for several periods of 10 ms.
    QTest::qWait(50);
    QCOMPARE(estimator.estimate(), 28.0);
    // The period is static and would otherwise carry over into the next test.
    DerivedTemperature::setTimerPeriod(DerivedTemperature::Interval * 1000);
}

void TestDerivedTemperature::timerDrivesSteps()
{
    FakeTemperature hot(60.0);
    CurrentMeter meter;
    meter.phaseCurrent = 0.0;
    meter.markAlive();
    CapturedLog log;
    DerivedTemperature::setTimerPeriod(10);
    DerivedTemperature estimator("energymeter.1",
                                 {28.0, 1.0603818971389638e-05, 0.0004861930131359547}, {&hot},
                                 {&meter}, {[] {
                                     return 0;
                                 }});
    // Put back before the first step is awaited, so the test relies on the estimator having taken
    // its period when constructed.
    DerivedTemperature::setTimerPeriod(DerivedTemperature::Interval * 1000);
    QVERIFY(log.lines().contains(QStringLiteral("<6>[energymeter.1.temperature] "
                                                "DerivedTemperature Temperature estimator "
                                                "instantiated, starting estimations")));
    // QTRY_VERIFY runs the event loop while it waits, which lets the timer fire.
    QTRY_VERIFY(estimator.estimate() > 28.0);
    // A step closes only 5 * 0.000486, about 0.24 %, of the gap to 60, so the bound holds however
    // many steps have run.
    QVERIFY(estimator.estimate() < 60.0);
}

QTEST_GUILESS_MAIN(TestDerivedTemperature)
#include "tst_derivedtemperature.moc"
