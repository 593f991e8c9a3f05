#include "energymeter.h"
#include "energymetersession.h"
#include "outletconnection.h"
#include "stationconfig.h"
#include "systemclock.h"
#include "testbus.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

Q_DECLARE_METATYPE(Energy)

using M = SampledValue::Measurand;
using Readings = QMap<int, double>;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A clock that moves only when the test moves it.
class WallClock : public SystemClock {
public:
    QDateTime now = QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);
    QDateTime currentUtc() const override { return now; }
    void advanceMs(qint64 ms) { now = now.addMSecs(ms); }
};

QVariantMap fullUpdate()
{
    return {{"current1", 10.0},       {"current2", 11.0},
            {"current3", 12.0},       {"voltage1", 231.0},
            {"voltage2", 232.0},      {"voltage3", 233.0},
            {"power_factor1", 0.91},  {"power_factor2", 0.92},
            {"power_factor3", 0.93},  {"frequency", 50.02},
            {"session_energy", 1.25}, {"session_energy_exported", 0.5},
            {"total_energy", 100.0},  {"total_energy_exported", 7.0},
            {"power", 7200.0}};
}

bool sameReading(double actual, double expected)
{
    return (std::isnan(actual) && std::isnan(expected)) || actual == expected;
}
} // namespace

// The outlet's meter cache, fed through the outlet daemon connection's status signal.
class TestOutletEnergyMeter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void updateStoresMappedValues_data();
    void updateStoresMappedValues();
    void otherPortChangesNothing();
    void freshness_data();
    void freshness();
    void combinedPhasesNeedAllThree();
    void missingKeysAgeOut();
    void currentChanges_data();
    void currentChanges();
    void energyInWattHours_data();
    void energyInWattHours();
    void maxPhaseCurrent_data();
    void maxPhaseCurrent();
    void intervalEnergy_data();
    void intervalEnergy();
    void sessionOnlyWithSignedMetering();

private:
    void _update(const QVariantMap& values, uchar port = 1);

    TestBus m_bus;
    WallClock m_clock;
    std::unique_ptr<StationConfig> m_config;
    std::unique_ptr<OutletConnection> m_connection;
    std::unique_ptr<EnergyMeter> m_meter;
};

void TestOutletEnergyMeter::initTestCase()
{
    // The connection reaches the bus at construction; it must be a private one.
    QVERIFY(m_bus.start());
    m_connection = std::make_unique<OutletConnection>();
    SystemClock::install(&m_clock);
}

void TestOutletEnergyMeter::cleanupTestCase()
{
    SystemClock::install(nullptr);
    m_connection.reset();
}

void TestOutletEnergyMeter::init()
{
    m_config = std::make_unique<StationConfig>();
    m_meter = std::make_unique<EnergyMeter>(1, m_connection.get());
}

void TestOutletEnergyMeter::cleanup()
{
    m_meter.reset();
    m_config.reset();
}

void TestOutletEnergyMeter::_update(const QVariantMap& values, uchar port)
{
    Q_EMIT m_connection->OutletUpdate(port, values);
}

void TestOutletEnergyMeter::updateStoresMappedValues_data()
{
    QTest::addColumn<QList<int>>("mapping");
    QTest::addColumn<QVariantMap>("update");
    // NaN: not valid (never stored, or not a number).
    QTest::addColumn<Readings>("expected");

    QTest::newRow("straight") << QList<int>{1, 2, 3} << fullUpdate()
                              << Readings{{M::CurrentImportL1, 10.0},
                                          {M::CurrentImportL2, 11.0},
                                          {M::CurrentImportL3, 12.0},
                                          {M::CurrentExportL1, 0.0},
                                          {M::CurrentExportL3, 0.0},
                                          {M::VoltageL1, 231.0},
                                          {M::VoltageL3, 233.0},
                                          {M::PowerFactorL2, 0.92},
                                          {M::Frequency, 50.02},
                                          {M::EnergyActiveImportInterval, 1.25},
                                          {M::EnergyActiveExportInterval, 0.5},
                                          {M::EnergyActiveImportRegister, 100.0},
                                          {M::EnergyActiveExportRegister, 7.0},
                                          {M::PowerActiveImport, 7200.0}};
    QTest::newRow("rotated") << QList<int>{3, 1, 2} << fullUpdate()
                             << Readings{{M::CurrentImportL3, 10.0},
                                         {M::CurrentImportL1, 11.0},
                                         {M::CurrentImportL2, 12.0},
                                         {M::VoltageL3, 231.0},
                                         {M::PowerFactorL1, 0.92}};
    QTest::newRow("one meter phase on L2")
        << QList<int>{2, 0, 0} << QVariantMap{{"current1", 10.0}, {"voltage1", 230.0}}
        << Readings{{M::CurrentImportL2, 10.0}, {M::CurrentImportL1, NaN},
                    {M::CurrentImportL3, NaN},  {M::CurrentExportL1, 0.0},
                    {M::CurrentExportL3, 0.0},  {M::VoltageL2, 230.0},
                    {M::VoltageL1, NaN}};
    QTest::newRow("exported current") << QList<int>{1, 2, 3} << QVariantMap{{"current1", -6.0}}
                                      << Readings{{M::CurrentImportL1, 0.0},
                                                  {M::CurrentExportL1, 6.0},
                                                  {M::CurrentImportL2, NaN},
                                                  {M::CurrentExportL2, 0.0}};
    QTest::newRow("mapping entries out of range")
        << QList<int>{4, -1, 1} << QVariantMap{{"current1", 5.0}, {"current3", 8.0}}
        << Readings{
               {M::CurrentImportL1, 8.0}, {M::CurrentImportL2, NaN}, {M::CurrentImportL3, NaN}};
    QTest::newRow("short mapping")
        << QList<int>{1} << QVariantMap{{"current2", 5.0}} << Readings{{M::CurrentImportL1, NaN}};
    QTest::newRow("values that are no numbers") << QList<int>{1, 2, 3}
                                                << QVariantMap{{"total_energy", "twelve"},
                                                               {"frequency", QVariant()},
                                                               {"power", QVariantList{1, 2}},
                                                               {"total_energy_exported", "3.5"}}
                                                << Readings{{M::EnergyActiveImportRegister, NaN},
                                                            {M::Frequency, NaN},
                                                            {M::PowerActiveImport, NaN},
                                                            {M::EnergyActiveExportRegister, 3.5}};
}

void TestOutletEnergyMeter::updateStoresMappedValues()
{
    QFETCH(QList<int>, mapping);
    QFETCH(QVariantMap, update);
    QFETCH(Readings, expected);

    m_meter->setPhaseMapping(mapping);
    _update(update);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const double actual = m_meter->value(M(it.key()));
        QVERIFY2(sameReading(actual, it.value()),
                 qPrintable(QStringLiteral("measurand %1: %2, expected %3")
                                .arg(it.key())
                                .arg(actual)
                                .arg(it.value())));
    }
}

void TestOutletEnergyMeter::otherPortChangesNothing()
{
    QSignalSpy changed(m_meter.get(), &EnergyMeter::CurrentChanged);
    _update(fullUpdate(), 2);
    QVERIFY(changed.isEmpty());
    QVERIFY(std::isnan(m_meter->current(1)));
    QCOMPARE(m_meter->rawValue(M::EnergyActiveImportRegister), 0.0);
}

void TestOutletEnergyMeter::freshness_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<bool>("fresh");
    QTest::newRow("just now") << qint64(0) << true;
    QTest::newRow("119.9 s") << qint64(119900) << true;
    QTest::newRow("120 s") << qint64(120000) << false;
    QTest::newRow("an hour") << qint64(3600000) << false;
}

void TestOutletEnergyMeter::freshness()
{
    QFETCH(qint64, ageMs);
    QFETCH(bool, fresh);
    _update(fullUpdate());
    m_clock.advanceMs(ageMs);

    QCOMPARE(m_meter->isValid(M::EnergyActiveImportRegister, EnergyMeter::FreshSeconds), fresh);
    QCOMPARE(m_meter->isValid(M::CurrentImport, EnergyMeter::FreshSeconds), fresh);
    QVERIFY(sameReading(m_meter->current(2), fresh ? 11.0 : NaN));
    QVERIFY(sameReading(m_meter->voltage(3), fresh ? 233.0 : NaN));
    QVERIFY(sameReading(m_meter->powerFactor(1), fresh ? 0.91 : NaN));
    QVERIFY(sameReading(m_meter->frequency(), fresh ? 50.02 : NaN));
    QCOMPARE(m_meter->power(), fresh ? 7200.0 : 0.0);
    QCOMPARE(m_meter->valueOrZero(M::VoltageL1), fresh ? 231.0 : 0.0);
    QCOMPARE(m_meter->totalEnergyWh(), Energy(fresh ? 100000 : 0));
    QCOMPARE(m_meter->totalEnergyExportedWh(), Energy(fresh ? 7000 : 0));
    // Without an age limit the last values stay whatever their age.
    QCOMPARE(m_meter->rawValue(M::EnergyActiveImportRegister), 100.0);
    QCOMPARE(m_meter->lastTotalEnergyWh(), Energy(100000));
    QCOMPARE(m_meter->lastTotalEnergyExportedWh(), Energy(7000));
    QCOMPARE(m_meter->sessionEnergy(), Energy(1250));
    QCOMPARE(m_meter->sessionEnergyExported(), Energy(500));
    // A shorter limit of the caller's own applies to a single measurand.
    QCOMPARE(m_meter->isValid(M::EnergyActiveImportRegister, 1), ageMs < 1000);
    // Outside phases 1 to 3 there is nothing.
    QVERIFY(std::isnan(m_meter->current(0)));
    QVERIFY(std::isnan(m_meter->current(4)));
    QVERIFY(std::isnan(m_meter->currentExport(4)));
}

void TestOutletEnergyMeter::combinedPhasesNeedAllThree()
{
    _update(fullUpdate());
    m_clock.advanceMs(60000);
    m_meter->setValue(M::CurrentImportL1, 5);
    m_meter->setValue(M::CurrentImportL2, 5);
    m_meter->setValue(M::VoltageL1, NaN); // ignored: the old value stays
    QCOMPARE(m_meter->rawValue(M::VoltageL1), 231.0);

    // The caller's limit does not apply to the combined values.
    QVERIFY(m_meter->isValid(M::CurrentImport, 1));
    m_clock.advanceMs(60000);
    QVERIFY(!m_meter->isValid(M::CurrentImport, EnergyMeter::FreshSeconds));
    QVERIFY(m_meter->isValid(M::CurrentImportL1, EnergyMeter::FreshSeconds));
    QVERIFY(!m_meter->isValid(M::Voltage, EnergyMeter::FreshSeconds));
    QVERIFY(!m_meter->isValid(M::CurrentExport, EnergyMeter::FreshSeconds));
    QVERIFY(!m_meter->isValid(M::Temperature, EnergyMeter::FreshSeconds));
}

void TestOutletEnergyMeter::missingKeysAgeOut()
{
    _update(fullUpdate());
    m_clock.advanceMs(100000);
    _update({{"current1", 9.0}, {"current2", 9.0}, {"current3", 9.0}});
    m_clock.advanceMs(20000);
    QCOMPARE(m_meter->current(1), 9.0);
    QVERIFY(std::isnan(m_meter->value(M::EnergyActiveImportRegister)));
    QCOMPARE(m_meter->lastTotalEnergyWh(), Energy(100000));
}

void TestOutletEnergyMeter::currentChanges_data()
{
    using Triple = QList<double>;
    QTest::addColumn<QList<Triple>>("updates");
    QTest::addColumn<QList<bool>>("emitted");
    QTest::newRow("one phase per update")
        << QList<Triple>{{10, 10, 10}, {10, 10, 10}, {10, 10, 10}, {10, 10, 10}}
        << QList<bool>{true, true, true, false};
    QTest::newRow("0.5 A is no change")
        << QList<Triple>{{0.5, 0, 0}, {0.51, 0, 0}, {0.5, 0, 0}} << QList<bool>{false, true, false};
    QTest::newRow("a fall counts too")
        << QList<Triple>{{16, 0, 0}, {8, 0, 0}, {8, 0, 0}} << QList<bool>{true, true, false};
    QTest::newRow("exported current") << QList<Triple>{{-6, 0, 0}} << QList<bool>{true};
    QTest::newRow("unknown currents") << QList<Triple>{{NaN, NaN, NaN}} << QList<bool>{false};
}

void TestOutletEnergyMeter::currentChanges()
{
    QFETCH(QList<QList<double>>, updates);
    QFETCH(QList<bool>, emitted);
    QSignalSpy changed(m_meter.get(), &EnergyMeter::CurrentChanged);
    for (int i = 0; i < updates.size(); ++i) {
        const QList<double>& currents = updates[i];
        QVariantMap update;
        for (int phase = 0; phase < 3; ++phase) {
            if (!std::isnan(currents[phase]))
                update.insert(QStringLiteral("current%1").arg(phase + 1), currents[phase]);
        }
        changed.clear();
        _update(update);
        QVERIFY2(changed.size() == (emitted[i] ? 1 : 0), qPrintable(QString::number(i)));
        if (emitted[i])
            QCOMPARE(changed.first().first().toInt(), 1);
    }
}

void TestOutletEnergyMeter::energyInWattHours_data()
{
    QTest::addColumn<double>("kWh");
    QTest::addColumn<Energy>("wattHours");
    QTest::newRow("rounded") << 12.3456 << Energy(12346);
    QTest::newRow("half up") << 0.0005 << Energy(1);
    QTest::newRow("negative half away from zero") << -0.0005 << Energy(-1);
    QTest::newRow("beyond the range is missing") << 1e12 << Energy();
}

void TestOutletEnergyMeter::energyInWattHours()
{
    QFETCH(double, kWh);
    QFETCH(Energy, wattHours);
    _update({{"total_energy", kWh}, {"session_energy", kWh}});
    QCOMPARE(m_meter->totalEnergyWh(), wattHours);
    QCOMPARE(m_meter->lastTotalEnergyWh(), wattHours);
    QCOMPARE(m_meter->sessionEnergy(), wattHours);
    // Never received: 0 Wh, still marked valid.
    QCOMPARE(m_meter->totalEnergyExportedWh(), Energy(0));
    QCOMPARE(m_meter->sessionEnergyExported(), Energy(0));
}

void TestOutletEnergyMeter::maxPhaseCurrent_data()
{
    QTest::addColumn<double>("l1");
    QTest::addColumn<double>("l2");
    QTest::addColumn<double>("l3");
    QTest::addColumn<double>("largest");
    QTest::newRow("first") << 9.0 << 1.0 << 2.0 << 9.0;
    QTest::newRow("last two equal") << 2.0 << 7.0 << 7.0 << 7.0;
    QTest::newRow("L1 unknown") << NaN << 5.0 << 3.0 << 5.0;
    QTest::newRow("L2 unknown") << 1.0 << NaN << 3.0 << 3.0;
    QTest::newRow("only L1") << 4.0 << NaN << NaN << 4.0;
    QTest::newRow("none known") << NaN << NaN << NaN << NaN;
}

void TestOutletEnergyMeter::maxPhaseCurrent()
{
    QFETCH(double, l1);
    QFETCH(double, l2);
    QFETCH(double, l3);
    QFETCH(double, largest);
    m_meter->setValue(M::CurrentImportL1, l1);
    m_meter->setValue(M::CurrentImportL2, l2);
    m_meter->setValue(M::CurrentImportL3, l3);
    QVERIFY2(sameReading(m_meter->maxPhaseCurrent(), largest),
             qPrintable(QString::number(m_meter->maxPhaseCurrent())));
}

void TestOutletEnergyMeter::intervalEnergy_data()
{
    QTest::addColumn<int>("interval");
    // The register (kWh) at the mark and now; NaN: none arrived. markStale: the register
    // was older than the age limit at the mark; nowStale likewise now.
    QTest::addColumn<double>("atMark");
    QTest::addColumn<bool>("markStale");
    QTest::addColumn<double>("now");
    QTest::addColumn<bool>("nowStale");
    QTest::addColumn<double>("expected"); // NaN: no interval

    const int import = M::EnergyActiveImportInterval;
    const int exported = M::EnergyActiveExportInterval;
    QTest::newRow("both fresh") << import << 100.0 << false << 100.5 << false << 500.0;
    QTest::newRow("no energy") << import << 100.0 << false << 100.0 << false << 0.0;
    QTest::newRow("export side") << exported << 7.0 << false << 7.25 << false << 250.0;
    QTest::newRow("start was stale") << import << 100.0 << true << 100.5 << false << NaN;
    QTest::newRow("no register at the mark") << import << NaN << false << 100.5 << false << NaN;
    QTest::newRow("register stale now") << import << 100.0 << false << 100.5 << true << NaN;
    QTest::newRow("register went back") << import << 100.0 << false << 99.0 << false << NaN;
    QTest::newRow("not an interval")
        << int(M::EnergyActiveImportRegister) << 100.0 << false << 100.5 << false << NaN;
}

void TestOutletEnergyMeter::intervalEnergy()
{
    QFETCH(int, interval);
    QFETCH(double, atMark);
    QFETCH(bool, markStale);
    QFETCH(double, now);
    QFETCH(bool, nowStale);
    QFETCH(double, expected);
    const bool exportSide = interval == M::EnergyActiveExportInterval;
    const char* key = exportSide ? "total_energy_exported" : "total_energy";

    // Never any interval before the first mark.
    QVERIFY(!m_meter->intervalEnergyWh(M(interval)));
    if (!std::isnan(atMark))
        _update({{key, atMark}});
    if (markStale)
        m_clock.advanceMs(121000);
    m_meter->markIntervalStart();
    m_clock.advanceMs(60000);
    _update({{key, now}});
    if (nowStale)
        m_clock.advanceMs(121000);

    const std::optional<double> energy = m_meter->intervalEnergyWh(M(interval));
    if (std::isnan(expected)) {
        QVERIFY2(!energy, qPrintable(QString::number(energy.value_or(0))));
    } else {
        QVERIFY(energy);
        QCOMPARE(*energy, expected);
    }
}

void TestOutletEnergyMeter::sessionOnlyWithSignedMetering()
{
    QVERIFY(!m_meter->session());
    QVERIFY(m_config->set(Setting::SignedMeterDataSignedMeterCapable, true));
    // Read once, at construction.
    QVERIFY(!m_meter->session());
    EnergyMeter signing(2, m_connection.get());
    QVERIFY(signing.session());
    QVERIFY(!signing.session()->meterState());
}

QTEST_GUILESS_MAIN(TestOutletEnergyMeter)
#include "tst_outletenergymeter.moc"
