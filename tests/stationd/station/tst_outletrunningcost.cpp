// An outlet's running cost and final cost: the reports at the start, on the timers and on a new
// meter reading, the data of another transaction, the end of the running cost, the trigger for
// meter values, the published price texts and the final cost's texts.

#include "messagelog.h"
#include "meterbackend.h"
#include "outletsessionfixture.h"
#include "setclock.h"

#include <QSignalSpy>
#include <QTest>

using CostInformationTypes::FinalCost;
using CostInformationTypes::RunningCost;
using EvseManagerTypes::ChargeState;
using namespace std::chrono_literals;

namespace {
// Two outlets, with a meter configured for outlet 1, the one _open() uses. The doubled backslash
// is a single one in the settings text.
const QByteArray WithMeter = "[outlet]\nsize=2\n1\\energymeter=2\n";
// Both cost types must carry this currency: the tests expect EUR in the running cost and in the
// final cost.
const QByteArray Currency = "[adhoc]\nCurrency=EUR\n";
constexpr int Transaction = 77;

// Periodic reports every 150 ms let a test see several of them within its wait. Tests that count
// reports exactly on a meter reading take shortTimings() unchanged instead.
OutletTimings quickReports()
{
    OutletTimings timings = OutletSessionFixture::shortTimings();
    timings.runningCostReport = 150ms;
    return timings;
}

// Charged 2.00 up to 10 kWh at the session's start, 0.30 per kWh from there.
RunningCostInfo tariff(int transaction = Transaction)
{
    // The default id is the one _open() gives the session. Another id makes the data belong to
    // another transaction, which otherTransaction() relies on.
    RunningCostInfo info;
    info.transactionId = transaction;
    // Taken from SystemClock and not from Qt, so the data carries the set time once a test has
    // installed m_clock.
    info.timestamp = SystemClock::current().currentUtc();
    // In Wh, while the meter reports kWh: 10000 here is the 10.0 that _open() reports. A later
    // reading of 11.0 therefore adds 1 kWh * 0.30 and gives 2.30.
    info.meterValue = 10000;
    info.cost = 2.0;
    // The spelling matters. publishedPrices() shows that "charging" in lower case gets the idle
    // price.
    info.state = QStringLiteral("Charging");
    info.chargingPrice.kWhPrice = 0.3;
    return info;
}
} // namespace

// Each test or data row builds its own station in _open() and loses it in cleanup(). The costs are
// observed where the session manager publishes them, through m_costs, and not at the outlet.
class TestOutletRunningCost : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fx.start()); }
    void cleanupTestCase() { m_fx.finish(); }
    void cleanup();

    void timersOfTheSessionsTransaction();
    void pastNextPeriod();
    void otherTransaction();
    void reportOnNewRegister();
    void staleRegisterCostsNothingMore();
    void triggerOnUpdate();
    void endsWithTheSession();
    void publishedPrices_data();
    void publishedPrices();
    void finalCost_data();
    void finalCost();

private:
    EmbeddedOutlet* _outlet() { return m_fx.outlet(1); }
    // A session on outlet 1 with the central system's transaction id, its meter at 10 kWh.
    void _open(const OutletTimings& timings = quickReports());
    // Total of the latest published running cost. Without a report it is a null string, so a
    // comparison fails with a message instead of last() being called on an empty list.
    QString _lastTotal() const
    {
        return m_costs->isEmpty() ? QString()
                                  : m_costs->last().at(1).value<RunningCost>().totalCost();
    }

    OutletSessionFixture m_fx;
    MeterBackend m_backend;
    SetClock m_clock;
    // Not owned: it points to the fixture's session manager and is set anew by each _open().
    SessionManager* m_sessions = nullptr;
    std::unique_ptr<QSignalSpy> m_costs;
};

void TestOutletRunningCost::cleanup()
{
    // The spy goes before the station is torn down, so that nothing emitted during the teardown is
    // recorded.
    m_costs.reset();
    SystemClock::install(nullptr);
    m_fx.teardown();
    // The backend is a member and outlives the station. Messages left in it would be counted by
    // the next test or data row.
    m_backend.clear();
    m_backend.sent.clear();
}

// The order counts: the registers are reported before the vehicle charges, since a metered outlet
// without values would hold the start back and the check for a valid session right after would
// fail.
void TestOutletRunningCost::_open(const OutletTimings& timings)
{
    QVERIFY(m_fx.build(Currency, WithMeter, timings));
    m_fx.station->setBackend(&m_backend);
    m_sessions = &m_fx.startSessionManager();
    // Connected before the first meter report, so the counts in the tests include everything
    // published since the session began.
    m_costs = std::make_unique<QSignalSpy>(m_sessions, &SessionManager::RunningCostDataChanged);
    QVERIFY(m_fx.report({{"total_energy", 10.0}, {"total_energy_exported", 0.0}}));
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    QVERIFY(_outlet()->session()->isValid());
    // Must equal the id in tariff(), or the outlet treats the cost data as another transaction's
    // and starts no timers for it.
    _outlet()->updateTransactionId(Transaction);
    // The held Transaction.Begin values go out before any other of the transaction.
    QVERIFY(QMetaObject::invokeMethod(_outlet(), "_sendMetervaluesTransactionBegin"));
}

void TestOutletRunningCost::timersOfTheSessionsTransaction()
{
    _open();
    RunningCostInfo info = tariff();
    // Real time, because the timers below run in real time: the trigger is due after 300 ms and
    // the next period after 1500 ms, which leaves room to check the first tariff in between.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    info.nextPeriod = NextPeriod{now.addMSecs(1500), ChargingPrice{0.5, {}, {}}, {}, 0};
    info.triggerMeterValue = TriggerMeterValue{now.addMSecs(300), {}, {}, {}};
    _outlet()->setRunningCost(info);
    // Setting the data publishes a cost at once, without waiting for the report timer. The meter
    // still reads 10 kWh, so the total is the 2.00 already charged.
    QCOMPARE(m_costs->size(), 1);
    QCOMPARE(_lastTotal(), QStringLiteral("2.00"));
    QVERIFY(_outlet()->runningCostReportTimer().isActive());
    QVERIFY(_outlet()->runningCostNextPeriodTimer().isActive());
    QVERIFY(_outlet()->runningCostTriggerTimer().isActive());
    QVERIFY(m_fx.report({{"total_energy", 11.0}}));
    // 2.00 + (11.0 - 10.0) * 0.30 = 2.30.
    QCOMPARE(_lastTotal(), QStringLiteral("2.30"));

    // The trigger sends Sample.Periodic values.
    m_backend.sent.clear();
    // No meter report is made in this wait, so what is sent comes from the trigger's timer.
    QTRY_VERIFY(!m_backend.sent.isEmpty());
    QCOMPARE(m_backend.sent.first().sampledValues().first().context(),
             ReadingContext::SamplePeriodic);
    QCOMPARE(m_backend.sent.first().transactionId(), Transaction);
    // Reports follow on the report timer.
    const qsizetype reports = m_costs->size();
    // Two more reports with an unchanged meter can come only from the repeating timer, at 150 ms
    // each.
    QTRY_VERIFY(m_costs->size() >= reports + 2);

    // The next period starts at the meter's reading then: the next kWh costs 0.50.
    QTRY_VERIFY_WITH_TIMEOUT(!_outlet()->runningCostNextPeriodTimer().isActive(), 3000);
    QCOMPARE(_outlet()->runningCost()->nextPeriod->meterAtPeriodStart, 11.0);
    // A Qt timer may fire slightly early. The reading below has to come after the period's start
    // by the clock, or it would still be charged at the old price.
    QTRY_VERIFY(QDateTime::currentDateTimeUtc() > info.nextPeriod->atTime);
    QVERIFY(m_fx.report({{"total_energy", 12.0}}));
    // The 2.30 reached at 11 kWh is kept and the kWh after it costs 0.50, so the total is 2.80. At
    // the old price it would be 2.60.
    QCOMPARE(_lastTotal(), QStringLiteral("2.80"));
}

// A next period that began 10 s ago cannot get a timer. That is logged as critical, but it must
// not keep the report timer from starting.
void TestOutletRunningCost::pastNextPeriod()
{
    _open();
    RunningCostInfo info = tariff();
    info.nextPeriod = NextPeriod{QDateTime::currentDateTimeUtc().addSecs(-10), {}, {}, 0};
    MessageLog log;
    _outlet()->setRunningCost(info);
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Failed to start 'nextPeriod' timer")));
    QVERIFY(!_outlet()->runningCostNextPeriodTimer().isActive());
    QVERIFY(_outlet()->runningCostReportTimer().isActive());
    // The first report comes from setRunningCost(). The second proves the report timer, as the
    // meter reports nothing here.
    QTRY_VERIFY(m_costs->size() >= 2);
}

// Data for transaction 78 while the session has 77: it is published once, as the second report,
// and then ends the reports by timer and by meter reading.
void TestOutletRunningCost::otherTransaction()
{
    _open();
    _outlet()->setRunningCost(tariff());
    QVERIFY(_outlet()->runningCostReportTimer().isActive());
    _outlet()->setRunningCost(tariff(Transaction + 1));
    QCOMPARE(m_costs->size(), 2);
    QVERIFY(!_outlet()->runningCostReportTimer().isActive());
    QVERIFY(m_fx.report({{"total_energy", 11.0}}));
    // More than two periods of 150 ms, so a report timer still running would have raised the
    // count.
    QTest::qWait(400);
    QCOMPARE(m_costs->size(), 2);
}

void TestOutletRunningCost::reportOnNewRegister()
{
    OutletTimings timings = OutletSessionFixture::shortTimings();
    // Without the 150 ms timer each further report counted here stems from a meter reading.
    _open(timings);
    _outlet()->setRunningCost(tariff());
    QCOMPARE(m_costs->size(), 1);
    // The same reading again changes nothing and is not reported. At 12.5 kWh the total becomes
    // 2.00 + 2.5 * 0.30 = 2.75.
    QVERIFY(m_fx.report({{"total_energy", 10.0}}));
    QCOMPARE(m_costs->size(), 1);
    QVERIFY(m_fx.report({{"total_energy", 12.5}}));
    QCOMPARE(m_costs->size(), 2);
    QCOMPARE(_lastTotal(), QStringLiteral("2.75"));
}

// A meter that went silent reads 0 kWh, which must not give back what was paid.
void TestOutletRunningCost::staleRegisterCostsNothingMore()
{
    m_clock.now = QDateTime::currentDateTimeUtc();
    // Installed before the session opens, so that the meter's reading is stamped with the clock
    // that is moved on below.
    SystemClock::install(&m_clock);
    _open(OutletSessionFixture::shortTimings());
    // One second beyond the time a reading counts as fresh.
    m_clock.now = m_clock.now.addSecs(EnergyMeter::FreshSeconds + 1);
    RunningCostInfo info = tariff();
    info.chargingPrice.flatFee = 0.5;
    _outlet()->setRunningCost(info);
    // 2.00 + 0.50 flat fee, with no energy part. Counting 0 kWh against the start at 10 kWh would
    // take off 3.00 and give -0.50.
    QCOMPARE(_lastTotal(), QStringLiteral("2.50"));
}

void TestOutletRunningCost::triggerOnUpdate()
{
    _open(OutletSessionFixture::shortTimings());
    RunningCostInfo info = tariff();
    // Only the energy is set. The trigger fires above 11.0 kWh and not at it: the report of 11.0
    // sends nothing, the one of 11.2 sends a single message.
    info.triggerMeterValue = TriggerMeterValue{{}, 11.0, {}, {}};
    _outlet()->setRunningCost(info);
    // Drops what _open() had sent, so that the counts below cover the trigger alone.
    m_backend.sent.clear();
    QVERIFY(m_fx.report({{"total_energy", 11.0}}));
    QVERIFY(m_backend.sent.isEmpty());
    MessageLog log;
    QVERIFY(m_fx.report({{"total_energy", 11.2}}));
    QCOMPARE(m_backend.sent.size(), 1);
    QCOMPARE(m_backend.sent.first().sampledValues().first().context(),
             ReadingContext::SamplePeriodic);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("'atEnergykWh' triggered")));
}

void TestOutletRunningCost::endsWithTheSession()
{
    _open();
    _outlet()->setRunningCost(tariff());
    // The end of the session drops the cost data, stops the timer and publishes an empty
    // RunningCost for outlet 1, which clears the price shown before.
    QVERIFY(m_fx.reportState(int(ChargeState::Available)));
    QVERIFY(!_outlet()->session()->isValid());
    QVERIFY(!_outlet()->runningCost());
    QVERIFY(!_outlet()->runningCostReportTimer().isActive());
    QCOMPARE(m_costs->last().at(0).value<uchar>(), uchar(1));
    QCOMPARE(m_costs->last().at(1).value<RunningCost>(), RunningCost());
    const qsizetype cleared = m_costs->size();
    QVERIFY(m_fx.report({{"total_energy", 12.0}}));
    // Two report periods, after a new reading as well: neither may publish anything once the
    // session is gone.
    QTest::qWait(300);
    QCOMPARE(m_costs->size(), cleared);
}

void TestOutletRunningCost::publishedPrices_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("nextInSeconds"); // 0: no next period
    // activeEnergy, activeHour, activeFlat, nextEnergy, nextHour, nextFlat, hasNextStart
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("charging") << "Charging" << 0 << QStringList{"0.25", "1.20", "", "", "", "", ""};
    // The state is compared with its case, so "charging" is not charging and the idle price of
    // 2.00 per hour applies.
    QTest::newRow("idle in any other case")
        << "charging" << 0 << QStringList{"", "2.00", "", "", "", "", ""};
    QTest::newRow("next period ahead")
        << "Charging" << 3600 << QStringList{"0.25", "1.20", "", "0.40", "", "0.75", "yes"};
    // A period that began 60 s ago supplies the active prices, and nothing is left to announce as
    // next.
    QTest::newRow("next period begun")
        << "Charging" << -60 << QStringList{"0.40", "", "0.75", "", "", "", ""};
    QTest::newRow("idle next period ahead")
        << "Idle" << 3600 << QStringList{"", "2.00", "", "", "3.00", "", "yes"};
}

void TestOutletRunningCost::publishedPrices()
{
    QFETCH(QString, state);
    QFETCH(int, nextInSeconds);
    QFETCH(QStringList, texts);
    _open();
    RunningCostInfo info = tariff();
    info.state = state;
    info.chargingPrice = ChargingPrice{0.25, 1.2, {}};
    info.idlePrice = IdlePrice{5, 2.0};
    const QDateTime next = QDateTime::currentDateTimeUtc().addSecs(nextInSeconds);
    if (nextInSeconds != 0)
        info.nextPeriod = NextPeriod{next, ChargingPrice{0.4, {}, 0.75}, IdlePrice{0, 3.0}, 0};
    // Called on the session manager directly, for outlet 2 and with a given total, so no meter or
    // outlet calculation is involved. The total is rounded to two decimals: 3.14159 becomes 3.14.
    m_sessions->reportRunningCost(2, 3.14159, info);

    const RunningCost cost = m_costs->last().at(1).value<RunningCost>();
    QCOMPARE(m_costs->last().at(0).value<uchar>(), uchar(2));
    // The start date depends on when the test runs, so the list holds only whether there is one.
    // Its value is compared further down.
    const QStringList got{cost.activeEnergyPrice(),
                          cost.activeHourPrice(),
                          cost.activeFlatFee(),
                          cost.nextEnergyPrice(),
                          cost.nextHourPrice(),
                          cost.nextFlatFee(),
                          cost.nextStartDate().isEmpty() ? "" : "yes"};
    QCOMPARE(got, texts);
    QCOMPARE(cost.totalCost(), QStringLiteral("3.14"));
    QCOMPARE(cost.currency(), QStringLiteral("EUR"));
    // The published text has whole seconds, so the milliseconds are cut from the expected time
    // before comparing.
    if (!cost.nextStartDate().isEmpty())
        QCOMPARE(QDateTime::fromString(cost.nextStartDate(), Qt::ISODate),
                 next.addMSecs(-next.time().msec()));
}

void TestOutletRunningCost::finalCost_data()
{
    QTest::addColumn<double>("cost");
    QTest::addColumn<QString>("text");

    QTest::newRow("six significant digits") << 12.3456789 << "12.3457";
    // Unlike the running cost with its two decimals, the final cost drops trailing zeros.
    QTest::newRow("whole amount") << 10.0 << "10";
    QTest::newRow("nothing") << 0.0 << "0";
}

void TestOutletRunningCost::finalCost()
{
    QFETCH(double, cost);
    QFETCH(QString, text);
    _open();
    QSignalSpy published(m_sessions, &SessionManager::FinalCostDataChanged);
    // The final cost arrives after the session has ended, and the outlet must still take, keep and
    // publish it.
    QVERIFY(m_fx.reportState(int(ChargeState::Available)));
    _outlet()->setFinalCost(cost, QStringLiteral("0.30 EUR/kWh"), QStringLiteral("https://pay"));

    const FinalCost kept = _outlet()->finalCost();
    QCOMPARE(kept.cost(), text);
    QCOMPARE(kept.currency(), QStringLiteral("EUR"));
    QCOMPARE(kept.priceText(), QStringLiteral("0.30 EUR/kWh"));
    QCOMPARE(kept.qrCodeText(), QStringLiteral("https://pay"));
    QCOMPARE(published.size(), 1);
    QCOMPARE(published.first().at(0).value<uchar>(), uchar(1));
    QCOMPARE(published.first().at(1).value<FinalCost>(), kept);

    // The next session starts without it.
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    QCOMPARE(_outlet()->finalCost(), FinalCost());
}

// Runs the tests with a QCoreApplication, whose event loop the timers need, and without a display.
QTEST_GUILESS_MAIN(TestOutletRunningCost)
#include "tst_outletrunningcost.moc"
