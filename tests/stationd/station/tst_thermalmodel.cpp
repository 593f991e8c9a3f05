// The derating controller: a proportional-integral controller from temperature to amperes.
#include "deratingcontroller.h"
#include "manualclock.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace {
constexpr double Nan = std::numeric_limits<double>::quiet_NaN();

DeratingController forSensor(int location, double start)
{
    const DeratingSensor sensor = *DeratingSensor::at(location);
    return DeratingController(sensor.kp, sensor.ki, sensor.maxProportional, sensor.maxIntegral,
                              sensor.setpoint, start);
}
} // namespace

class TestThermalModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sensorTable_data();
    void sensorTable();
    void firstStep_data();
    void firstStep();
    void integralFollowsTheExcess();
    void integralIsCappedAbove();
    void sharedTimer();
    void withoutCaps();
    void nanTemperature();
    void boardName_data();
    void boardName();
};

void TestThermalModel::sensorTable_data()
{
    QTest::addColumn<int>("location");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("limit");
    QTest::addColumn<double>("setpoint");
    QTest::newRow("fuse") << 0 << "fuse" << int(LIMIT_FUSE_TEMPERATURE) << 100.0;
    QTest::newRow("energy meter") << 1 << "energymeter" << int(LIMIT_ENERGY_METER_TEMPERATURE)
                                  << 80.0;
    QTest::newRow("control unit") << 2 << "ocu" << int(LIMIT_OCU_TEMPERATURE) << 70.0;
}

void TestThermalModel::sensorTable()
{
    QFETCH(int, location);
    QFETCH(QString, name);
    QFETCH(int, limit);
    QFETCH(double, setpoint);
    const std::optional<DeratingSensor> sensor = DeratingSensor::at(location);
    QVERIFY(sensor);
    QCOMPARE(QString::fromLatin1(sensor->name), name);
    QCOMPARE(int(sensor->limit), limit);
    QCOMPARE(sensor->setpoint, setpoint);
    QCOMPARE(sensor->kp, 1.0);
    QCOMPARE(sensor->ki, 0.0005);
    QCOMPARE(sensor->maxProportional, 32.0);
    QCOMPARE(sensor->maxIntegral, 32.0);
    QCOMPARE(DeratingSensor::all()[location].location, location);
    QVERIFY(!DeratingSensor::at(3));
}

void TestThermalModel::firstStep_data()
{
    QTest::addColumn<int>("location");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("temperature");
    QTest::addColumn<double>("amps");
    // The first step only starts the clock: the integral part is the start value.
    QTest::newRow("fuse far below its setpoint") << 0 << 32.0 << 60.0 << 64.0;
    QTest::newRow("control unit 20 below") << 2 << 16.0 << 50.0 << 36.0;
    QTest::newRow("at the setpoint") << 1 << 16.0 << 80.0 << 16.0;
    // No lower cap on the proportional part.
    QTest::newRow("40 above the setpoint") << 1 << 32.0 << 120.0 << -8.0;
}

void TestThermalModel::firstStep()
{
    QFETCH(int, location);
    QFETCH(double, start);
    QFETCH(double, temperature);
    QFETCH(double, amps);
    DeratingController controller = forSensor(location, start);
    QCOMPARE(controller.update(temperature), amps);
}

void TestThermalModel::integralFollowsTheExcess()
{
    // The energy meter's controller with a thousandfold integral gain: 100 ms here are 100 s
    // with the real gain. 10 degrees above the setpoint from 32 A: 32 - 0.5 - 10 = 21.5 A.
    ManualClock clock;
    DeratingController controller(1.0, 0.5, 32.0, 32.0, 80.0, 32.0);
    QCOMPARE(controller.update(90.0), 22.0);
    clock.advance(100ms);
    QCOMPARE(controller.update(90.0), 21.5);
    // It keeps falling while the excess lasts, without a floor.
    clock.advance(100ms);
    QCOMPARE(controller.update(90.0), 21.0);
    clock.advance(100s);
    QCOMPARE(controller.update(90.0), -479.0);
}

void TestThermalModel::integralIsCappedAbove()
{
    // Far below the setpoint the integral grows only to its cap: 32 + 32 = 64 A.
    ManualClock clock;
    DeratingController controller(1.0, 0.5, 32.0, 32.0, 100.0, 31.9);
    controller.update(20.0);
    clock.advance(50ms);
    QCOMPARE(controller.update(20.0), 64.0);
    // A controller made without a fuse limit starts far out and is brought down at once.
    DeratingController unlimited = forSensor(0, 2147483647.0);
    QVERIFY(unlimited.update(60.0) > 2147483647.0);
    QCOMPARE(unlimited.update(60.0), 64.0);
}

void TestThermalModel::sharedTimer()
{
    // Controllers that share a clock integrate only the time since any of them stepped.
    ManualClock clock;
    auto elapsed = std::make_shared<ElapsedTimer>();
    DeratingController first(1.0, 0.5, 32.0, 32.0, 80.0, 10.0, elapsed);
    DeratingController second(1.0, 0.5, 32.0, 32.0, 80.0, 10.0, elapsed);
    first.update(80.0);
    QVERIFY(elapsed->isValid());
    // The clock runs already, so the second one integrates from the first one's step: 100 ms
    // at 10 degrees below the setpoint.
    clock.advance(100ms);
    QCOMPARE(second.integrate(10.0), 10.5);
    // And the first one only from the second one's.
    clock.advance(100ms);
    QCOMPARE(first.integrate(10.0), 10.5);
}

void TestThermalModel::withoutCaps()
{
    DeratingController controller(2.0, 0.0, Nan, Nan, 50.0, 10.0);
    // No integral without an integral gain; the proportional part is uncapped.
    QCOMPARE(controller.update(0.0), 100.0);
    QCOMPARE(controller.proportional(1000.0), 2000.0);
    QCOMPARE(controller.integrate(5.0), 0.0);
}

void TestThermalModel::nanTemperature()
{
    ManualClock clock;
    DeratingController controller = forSensor(2, 16.0);
    QVERIFY(std::isnan(controller.update(Nan)));
    // The integral is not spoiled for the readings after it: 10 s at 20 below the setpoint.
    clock.advance(10s);
    QCOMPARE(controller.update(50.0), 36.1);
}

void TestThermalModel::boardName_data()
{
    QTest::addColumn<int>("board");
    QTest::addColumn<QString>("name");
    QTest::newRow("1") << 1 << "QLB1";
    QTest::newRow("2") << 2 << "QLB2";
    QTest::newRow("0") << 0 << "Unknown";
    QTest::newRow("3") << 3 << "Unknown";
}

void TestThermalModel::boardName()
{
    QFETCH(int, board);
    QFETCH(QString, name);
    QCOMPARE(::boardName(board), name);
}

QTEST_GUILESS_MAIN(TestThermalModel)
#include "tst_thermalmodel.moc"
