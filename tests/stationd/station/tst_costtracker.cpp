// The running and final cost of one outlet on its own: which data applies, its timers and
// triggers, the end of the running cost and the final cost's texts.

#include "costtracker.h"
#include "fakeoutletcontext.h"
#include "stationservices.h"

#include <QTest>

using EvseManagerTypes::ChargeState;
using M = SampledValue::Measurand;

namespace {
constexpr int Transaction = 12;

// Keeps the reported amounts, the number of clearings and the final cost's texts; the leading
// number and the tariff data passed along are dropped.
class CostServices : public StationServices {
public:
    QList<double> costs;
    int cleared = 0;
    QList<QStringList> finalCosts;

    void reportRunningCost(int, double cost, const RunningCostInfo&) override { costs << cost; }
    void clearRunningCost(int) override { ++cleared; }
    void reportFinalCost(int, const CostInformationTypes::FinalCost& cost) override
    {
        // The order cost, price text, QR code text, currency is the one finalCost() compares with.
        finalCosts << QStringList{cost.cost(), cost.priceText(), cost.qrCodeText(),
                                  cost.currency()};
    }
};

// 1.00 up to 10 kWh, 0.50 per kWh from there.
RunningCostInfo tariff(int transaction = Transaction)
{
    RunningCostInfo info;
    info.transactionId = transaction;
    info.timestamp = QDateTime::currentDateTimeUtc();
    // In Wh, while the fake meter's register is in kWh: at 12.0 the tracker gives 1.00 + (12 - 10)
    // * 0.50 = 2.00.
    info.meterValue = 10000;
    info.cost = 1.0;
    info.state = QStringLiteral("Charging");
    info.chargingPrice.kWhPrice = 0.5;
    return info;
}
} // namespace

Q_DECLARE_METATYPE(TriggerMeterValue)

class TestCostTracker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    void appliesToTheSessionsTransaction_data();
    void appliesToTheSessionsTransaction();
    void triggers_data();
    void triggers();
    void timedTriggerAndNextPeriod();
    void endsOnce();
    void finalCost();

private:
    CostServices m_services;
    FakeOutletContext m_outlet;
};

// Each row starts without a session, at 12 kWh and no power, so a test opens its own transaction
// when it needs one.
void TestCostTracker::init()
{
    m_services.costs.clear();
    m_services.cleared = 0;
    m_services.finalCosts.clear();
    m_outlet.stationServices = &m_services;
    m_outlet.session = ChargeSession();
    m_outlet.state = ChargeState::ActiveCharging;
    m_outlet.sentMeterValues.clear();
    m_outlet.energyMeter.setValue(M::EnergyActiveImportRegister, 12.0);
    m_outlet.energyMeter.setValue(M::PowerActiveImport, 0);
}

void TestCostTracker::appliesToTheSessionsTransaction_data()
{
    QTest::addColumn<int>("session");
    QTest::addColumn<int>("data");
    QTest::addColumn<bool>("applies");
    QTest::newRow("same transaction") << Transaction << Transaction << true;
    QTest::newRow("another transaction") << Transaction << Transaction + 1 << false;
    // 0 stands for no session: the test then skips openSession.
    QTest::newRow("no session") << 0 << Transaction << false;
}

// Data of another transaction is priced once and never again.
void TestCostTracker::appliesToTheSessionsTransaction()
{
    QFETCH(int, session);
    QFETCH(int, data);
    QFETCH(bool, applies);
    if (session != 0)
        m_outlet.openSession(session);
    CostTracker tracker(m_outlet);
    tracker.setRunningCost(tariff(data));
    QCOMPARE(tracker.applies(), applies);
    // The report timer runs just for data that applies, but the first cost of 2.0 is reported in
    // each row, and the data stays readable through runningCost().
    QCOMPARE(tracker.reportTimer().isActive(), applies);
    QCOMPARE(m_services.costs, QList<double>{2.0});
    QVERIFY(tracker.runningCost());
}

void TestCostTracker::triggers_data()
{
    // The trigger's fields are time, energy in kWh, power in kW and a list of statuses; an empty
    // field sets no condition.
    QTest::addColumn<TriggerMeterValue>("trigger");
    QTest::addColumn<int>("transaction");
    QTest::addColumn<bool>("fires");
    QTest::newRow("energy reached") << TriggerMeterValue{{}, 11.5, {}, {}} << Transaction << true;
    // The register at 12.0 is past 11.5 in the row above but short of 12.5 here.
    QTest::newRow("energy below") << TriggerMeterValue{{}, 12.5, {}, {}} << Transaction << false;
    QTest::newRow("status") << TriggerMeterValue{{}, {}, {}, QStringList{"Charging"}} << Transaction
                            << true;
    QTest::newRow("other status") << TriggerMeterValue{{}, {}, {}, QStringList{"Available"}}
                                  << Transaction << false;
    QTest::newRow("power reached") << TriggerMeterValue{{}, {}, 7.0, {}} << Transaction << true;
    // The energy is reached, but a trigger that came with another transaction's data must not
    // fire.
    QTest::newRow("another transaction")
        << TriggerMeterValue{{}, 11.5, {}, {}} << Transaction + 1 << false;
}

void TestCostTracker::triggers()
{
    QFETCH(TriggerMeterValue, trigger);
    QFETCH(int, transaction);
    QFETCH(bool, fires);
    m_outlet.openSession(Transaction);
    // In W, against the trigger's 7.0 kW: 7.2 is enough. It has to be set before setRunningCost,
    // since triggered() is read straight after it.
    m_outlet.energyMeter.setValue(M::PowerActiveImport, 7200);
    CostTracker tracker(m_outlet);
    RunningCostInfo info = tariff(transaction);
    info.triggerMeterValue = trigger;
    tracker.setRunningCost(info);
    QCOMPARE(tracker.triggered(), fires);
}

// A trigger at a time sends periodic values; the next period starts at the register then.
void TestCostTracker::timedTriggerAndNextPeriod()
{
    m_outlet.openSession(Transaction);
    CostTracker tracker(m_outlet);
    RunningCostInfo info = tariff();
    // One start time for both offsets keeps the trigger 50 ms ahead of the next period.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    info.triggerMeterValue = TriggerMeterValue{now.addMSecs(50), {}, {}, {}};
    info.nextPeriod = NextPeriod{now.addMSecs(100), ChargingPrice{1.0, {}, {}}, {}, 0};
    tracker.setRunningCost(info);
    QVERIFY(tracker.triggerTimer().isActive());
    QVERIFY(tracker.nextPeriodTimer().isActive());
    QTRY_COMPARE(m_outlet.sentMeterValues, QList<ReadingContext>{ReadingContext::SamplePeriodic});
    // Raised after the trigger's values went out and before the period starts, so the stored 13.0
    // shows that the register is read at the start and not when the data came in.
    m_outlet.energyMeter.setValue(M::EnergyActiveImportRegister, 13.0);
    // The first cost comes from setRunningCost, the second from the start of the period.
    QTRY_COMPARE(m_services.costs.size(), 2);
    QCOMPARE(tracker.runningCost()->nextPeriod->meterAtPeriodStart, 13.0);
}

void TestCostTracker::endsOnce()
{
    m_outlet.openSession(Transaction);
    CostTracker tracker(m_outlet);
    // With no running cost there is nothing to end, so the services are not told; the same holds
    // for the second end() below.
    tracker.end();
    QCOMPARE(m_services.cleared, 0);
    tracker.setRunningCost(tariff());
    tracker.end();
    tracker.end();
    QCOMPARE(m_services.cleared, 1);
    QVERIFY(!tracker.runningCost());
    QVERIFY(!tracker.reportTimer().isActive());
    QVERIFY(!tracker.applies());
}

void TestCostTracker::finalCost()
{
    m_outlet.config.currencyText = QStringLiteral("EUR");
    CostTracker tracker(m_outlet);
    // The amount is turned into text with four decimals, rounded: 12.3456789 becomes 12.3457. No
    // session is needed, and the currency comes from the config.
    tracker.setFinalCost(12.3456789, QStringLiteral("price"), QStringLiteral("qr"));
    const QStringList expected{"12.3457", "price", "qr", "EUR"};
    QCOMPARE(m_services.finalCosts, QList<QStringList>{expected});
    QCOMPARE(tracker.finalCost().cost(), QStringLiteral("12.3457"));
    tracker.clearFinalCost();
    QVERIFY(tracker.finalCost().cost().isEmpty());
}

QTEST_GUILESS_MAIN(TestCostTracker)
#include "tst_costtracker.moc"
