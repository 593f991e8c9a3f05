/*
 * Checks how meter readings age, how they are rounded and listed, and how a measured load logs and
 * limits by them, with FakeMeter in place of hardware. TestClocks stands in for time in each test,
 * so ages and log intervals come from advance() and not from waiting. Readings go into the meter
 * and come back through its getters, through metersStatus() or through a load after updateLimit().
 * Meters also enter a list shared by the whole process, so one that outlived its test would show
 * up in registryAndListing().
 */
#include "externallimit.h"
#include "fakemeter.h"
#include "knmeasuredaggregatedload.h"
#include "knoutlet.h"
#include "kntestsupport.h"
#include "messagelog.h"

#include <QTest>

#include <cmath>
#include <memory>

using namespace std::chrono_literals;
using kirnet::energy_meter::EnergyMeter;
using kirnet::energy_meter::MeterStatus;
using kirnet::energy_meter::TimedValue;

class TestKnEnergyMeter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valuesAgeOut();
    void energyInWattHours();
    void status_data();
    void status();
    void registryAndListing();
    void aggregatedLoadTexts_data();
    void aggregatedLoadTexts();
    void totalDrawLog();
    void externalPowerLimitLapses();
};

// With a time-out of 5 a value survives 5.9 s and is gone at 6.0 s, so the age behaves as whole
// seconds: 5.9 counts as 5. A value that has expired or was never set is empty, not zero.
void TestKnEnergyMeter::valuesAgeOut()
{
    TestClocks clocks;
    TimedValue value(5);
    QVERIFY(!value.get());
    value.set(10.0);
    clocks.advance(5900ms);
    QCOMPARE(value.get(), 10.0);
    value.set(std::nan("")); // keeps the old value, which keeps ageing
    // 5.9 s plus 0.1 s makes 6.0 s since the 10.0 was set. Had the NaN restarted the age, the
    // value would still be there.
    clocks.advance(100ms);
    QVERIFY(!value.get());

    FakeMeter meter;
    meter.read(1, 2, 3);
    QCOMPARE(meter.current(Phase::L2), 2.0);
    // No phase and a phase number out of range both give NaN, so a caller cannot take them for a
    // real 0 A or 0 V.
    QVERIFY(std::isnan(meter.current(Phase::None)));
    QVERIFY(std::isnan(meter.voltage(Phase(4))));
    clocks.advance(6s);
    QVERIFY(std::isnan(meter.current(Phase::L2)));
}

void TestKnEnergyMeter::energyInWattHours()
{
    TestClocks clocks;
    FakeMeter meter;
    QVERIFY(!meter.totalEnergy());
    QVERIFY(std::isnan(kirnet::energy_meter::metersStatus({&meter})
                           .first()
                           .value(QStringLiteral("total_energy"))
                           .toDouble()));
    // Energy goes in as kWh and is counted in whole Wh: 12.3456 kWh is 12345.6 Wh, rounded to
    // 12346, which the listing shows as 12.346.
    meter.setEnergy(12.3456);
    QCOMPARE(meter.totalEnergy(), 12346);
    QCOMPARE(kirnet::energy_meter::metersStatus({&meter})
                 .first()
                 .value(QStringLiteral("total_energy"))
                 .toDouble(),
             12.346);
    meter.setEnergy(-0.0005); // halves away from zero
    // -0.0005 kWh is -0.5 Wh; rounding half up would give 0 here.
    QCOMPARE(meter.totalEnergy(), -1);
    meter.setEnergy(1e12); // beyond what the count holds
    // 1e12 kWh would be 1e15 Wh. The total becomes empty rather than wrapped or clamped, and the
    // earlier -1 is not kept.
    QVERIFY(!meter.totalEnergy());
}

// A fresh power reading means Connected even without an id. Once it is 6 s old, the id decides
// between Faulty for a known meter and NotFound.
void TestKnEnergyMeter::status_data()
{
    QTest::addColumn<bool>("powerRead");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("status");
    QTest::newRow("power within the time-out") << true << 5 << ""
                                               << "Connected";
    QTest::newRow("stale power, known meter") << true << 6 << "EM1"
                                              << "Faulty";
    QTest::newRow("stale power, unknown meter") << true << 6 << ""
                                                << "NotFound";
    QTest::newRow("never read") << false << 0 << ""
                                << "NotFound";
}

void TestKnEnergyMeter::status()
{
    QFETCH(bool, powerRead);
    QFETCH(int, ageSeconds);
    QFETCH(QString, id);
    QFETCH(QString, status);
    TestClocks clocks;
    FakeMeter meter;
    meter.id = id;
    if (powerRead)
        meter.setPower(1500);
    clocks.advance(std::chrono::seconds(ageSeconds));
    QCOMPARE(kirnet::energy_meter::meterStatusToString(meter.status()), status);
    QCOMPARE(kirnet::energy_meter::metersStatus({&meter}).first().value(QStringLiteral("status")),
             QVariant(status));
    QCOMPARE(kirnet::energy_meter::meterStatusToString(MeterStatus(7)), QStringLiteral("Faulty"));
}

void TestKnEnergyMeter::registryAndListing()
{
    TestClocks clocks;
    // The list holds plain pointers in order of construction, and a meter leaves it on
    // destruction, so it must be empty here whatever tests ran before.
    QVERIFY(EnergyMeter::instances().isEmpty());
    QVERIFY(kirnet::energy_meter::metersStatus(EnergyMeter::instances()).isEmpty());
    auto tree = std::make_unique<FakeMeter>();
    tree->where = QStringLiteral("modbus/1/5");
    FakeMeter home;
    home.where = QStringLiteral("modbus/1/222");
    home.id = QStringLiteral("EM");
    home.device = QStringLiteral("42");
    home.read(10, 11, 12, 2300);
    home.setVoltages(230, 231, 232);
    QCOMPARE(EnergyMeter::instances(), (QList<EnergyMeter*>{tree.get(), &home}));
    const QList<QVariantMap> listing = kirnet::energy_meter::metersStatus(EnergyMeter::instances());
    QCOMPARE(listing.size(), 2);
    QCOMPARE(listing[0].value(QStringLiteral("path")).toString(), QStringLiteral("modbus/1/5"));
    QVERIFY(std::isnan(listing[0].value(QStringLiteral("power")).toDouble()));
    QCOMPARE(listing[1].value(QStringLiteral("info")).toString(), QStringLiteral("EM:42"));
    QCOMPARE(listing[1].value(QStringLiteral("current3")).toDouble(), 12.0);
    QCOMPARE(listing[1].value(QStringLiteral("voltage2")).toDouble(), 231.0);
    QCOMPARE(listing[1].value(QStringLiteral("power")).toDouble(), 2300.0);
    // Pins the number of keys, so a field added to or dropped from metersStatus() has to be
    // matched here.
    QCOMPARE(listing[1].size(), 11);
    // Destroying a meter must take its pointer out at once; otherwise the next listing would
    // follow a dangling pointer.
    tree.reset();
    QCOMPARE(EnergyMeter::instances(), QList<EnergyMeter*>{&home});
}

// A power limit of 0 and one of NaN both mean no limit, yet describe() still prints the number
// that was given. The log threshold is 5 A for ratings of 32 and 63 A and 12 A for 250 A.
void TestKnEnergyMeter::aggregatedLoadTexts_data()
{
    QTest::addColumn<int>("rating");
    QTest::addColumn<double>("powerLimit");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("powerLine");
    QTest::newRow("63 A, 11 kW") << 63 << 11000.0 << 5 << "KnMeasuredAggregatedLoad(63, 11000)"
                                 << true;
    QTest::newRow("250 A, no limit")
        << 250 << 0.0 << 12 << "KnMeasuredAggregatedLoad(250, 0)" << false;
    QTest::newRow("32 A, NaN") << 32 << std::nan("") << 5 << "KnMeasuredAggregatedLoad(32, nan)"
                               << false;
}

void TestKnEnergyMeter::aggregatedLoadTexts()
{
    QFETCH(int, rating);
    QFETCH(double, powerLimit);
    QFETCH(int, threshold);
    QFETCH(QString, description);
    QFETCH(bool, powerLine);
    TestClocks clocks;
    FakeMeter meter;
    // The log must exist before the load, because the lines checked below are written while the
    // load is constructed.
    MessageLog log;
    KnMeasuredAggregatedLoad load(rating, powerLimit, &meter, false);
    QCOMPARE(load.logThreshold(), threshold);
    QCOMPARE(load.describe(), description);
    QCOMPARE(load.hasPowerLimit(), powerLine);
    QCOMPARE(log.contains(QtDebugMsg, QStringLiteral("using power limit")), powerLine);
    QVERIFY(log.contains(QtInfoMsg,
                         QStringLiteral("current usage will be shown in log if it changes by %1 A, "
                                        "or once per minute.")
                             .arg(threshold)));
    KnMeasuredFuse fuse(40, &meter);
    QCOMPARE(fuse.describe(), QStringLiteral("MeasuredFuse(40)"));
    QVERIFY(load.isAggregated());
}

void TestKnEnergyMeter::totalDrawLog()
{
    TestClocks clocks;
    FakeMeter meter;
    KnMeasuredAggregatedLoad load(63, 11000, &meter, false);
    KnOutlet outlet(32);
    load.addChild(&outlet);
    // Created after the load, so that the constructor's lines stay out of the counts.
    MessageLog log;
    // The clock moves before the meter is read, so the reading is fresh when updateLimit() uses
    // it. The other way round, a step of 30 s would make the reading expire first.
    const auto tick = [&](double l1, std::chrono::milliseconds step) {
        clocks.advance(step);
        meter.read(l1, 0, 0, 5000);
        load.updateLimit();
    };
    tick(5, 1s); // within 5 A of the zeros logged at the start
    QCOMPARE(countLines(log, QStringLiteral("_logTotalDraw")), 0);
    tick(10.5, 1s);
    QCOMPARE(countLines(log, QStringLiteral("_logTotalDraw current \"10.5,0.0,0.0\"")), 1);
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("_logTotalDraw power 5000 (limit: 11000 )")));
    // 12 A is 1.5 A away from the logged 10.5 A and the last line is 30 s old, so neither the
    // change nor the time calls for a new one.
    tick(12, 30s);
    QCOMPARE(countLines(log, QStringLiteral("_logTotalDraw current")), 1);
    tick(12, 31s); // 61 s since the last line
    QCOMPARE(countLines(log, QStringLiteral("_logTotalDraw current")), 2);
}

// A power limit of the fuse's external limit holds while the limit has it; once it lapses the
// tree's own (none here) applies again.
void TestKnEnergyMeter::externalPowerLimitLapses()
{
    TestClocks clocks;
    FakeMeter meter;
    // The load gets no power limit of its own, so what hasPowerLimit() reports has to come from
    // the source.
    KnMeasuredAggregatedLoad load(63, std::nan(""), &meter, false);
    ExternalLimit source;
    source.enableModbusControl();
    // Phase limits equal to the rating take nothing away from the currents, which leaves the 5000
    // W as the limit under test.
    for (int phase = 1; phase <= 3; ++phase)
        source.setPhaseLimit(phase, 63);
    load.setExternalLimit(&source);
    source.setPowerLimit(5000);
    clocks.advance(1s);
    meter.read(10, 10, 10, 6900);
    load.updateLimit();
    QVERIFY(load.hasPowerLimit());
    source.endLease();
    clocks.advance(1s);
    // The source's state is carried into the load by updateLimit(), so the lapse is checked after
    // another call.
    load.updateLimit();
    QVERIFY(!load.hasPowerLimit());
}

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after it
// for the test slots to be found.
QTEST_GUILESS_MAIN(TestKnEnergyMeter)
#include "tst_knenergymeter.moc"
