// An outlet's session record on its own: opening on the meter's register or after waiting for
// meter values, the close with its first reason and what it leaves behind, the close's wait for
// a reading taken once the current stopped, a start given up, and the energy limits of a running
// session.

#include "costtracker.h"
#include "currentassigner.h"
#include "fakeoutletcontext.h"
#include "manualclock.h"
#include "meterreporter.h"
#include "outlettimings.h"
#include "reservationslot.h"
#include "sessionlifecycle.h"
#include "stationservices.h"

#include <QTest>

using namespace std::chrono_literals;
using M = SampledValue::Measurand;
using Alarms::AlarmType;

namespace {
constexpr bool WithMeter = true;
constexpr bool WithoutMeter = false;

class SessionServices : public StationServices {
public:
    QList<ChargeSession> started;
    QList<ChargeSession> stopped;
    // The stop reading of each progress store, in watt-hours.
    QList<double> progress;
    QStringList calls;
    std::optional<int> energyLimitWh;

    void registerSessionStart(ChargeSession& session) override { started << session; }
    void registerSessionStop(ChargeSession& session) override { stopped << session; }
    void updateSession(const ChargeSession&) override {}
    void updateSessionProgress(const ChargeSession& session) override
    {
        progress << session.stopEnergy().wattHours();
    }
    bool sessionLimitReached() override { return false; }
    void setTransactionStart(int port, const QDateTime&) override
    {
        calls << QStringLiteral("setTransactionStart %1").arg(port);
    }
    void clearTxProfiles(int port) override
    {
        calls << QStringLiteral("clearTxProfiles %1").arg(port);
    }
    void indicateOutlet(int, int) override {}
    std::optional<int> sessionEnergyLimitWh(int) override { return energyLimitWh; }
};

// The features a session record works with, on one fake outlet.
struct Features {
    FakeOutletContext context;
    MeterReporter meter{context};
    ReservationSlot reservation{context};
    CostTracker cost{context};
    CurrentAssigner current{context, 1};
    SessionLifecycle lifecycle{context, meter, reservation, cost, current};
};
} // namespace

Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<Energy>)

class TestSessionLifecycle : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void opensOnTheRegister();
    void waitsForMeterValues();
    void withoutMeter();
    void closeKeepsTheFirstReason();
    void closeWaitsForTheStopReading_data();
    void closeWaitsForTheStopReading();
    void closeWithoutStopReading_data();
    void closeWithoutStopReading();
    void startGivenUp();
    void energyLimits_data();
    void energyLimits();
    void resumedCountsFromItsClosedRow_data();
    void resumedCountsFromItsClosedRow();
    void progressWithReadings();
    void progressNeverOlderThanItsSpacing();
    void progressAtOrderlyStop();

private:
    void _build(bool withMeter = WithMeter);
    // A session opened at 1 kWh, charging at 16 A and at 2 kWh when the station ends it.
    void _endWhileCharging(EvseManagerTypes::ChargeState state, double amps);

    SessionServices m_services;
    std::unique_ptr<Features> m_outlet;
};

void TestSessionLifecycle::init()
{
    OutletTimings timings;
    timings.startSessionRetry = 20ms;
    timings.stopReadingWaitLimit = 300ms;
    OutletTimings::set(timings);
    m_services.started.clear();
    m_services.stopped.clear();
    m_services.progress.clear();
    m_services.calls.clear();
    m_services.energyLimitWh.reset();
}

void TestSessionLifecycle::cleanup()
{
    m_outlet.reset();
    OutletTimings::set(OutletTimings());
}

void TestSessionLifecycle::_build(bool withMeter)
{
    m_outlet = std::make_unique<Features>();
    FakeOutletContext& context = m_outlet->context;
    context.stationServices = &m_services;
    context.config.values.insert(
        Setting::Outlet1EnergyMeter,
        int(withMeter ? EnergyMeterType::ModbusMeter : EnergyMeterType::NoMeter));
}

// meterStart is the register; a reservation for the session's tag is used up by it.
void TestSessionLifecycle::opensOnTheRegister()
{
    _build();
    FakeOutletContext& context = m_outlet->context;
    context.energyMeter.setValue(M::EnergyActiveImportRegister, 12.5);
    QVERIFY(m_outlet->reservation.reserveNow(4, QStringLiteral("TAG1"),
                                             QDateTime::currentDateTimeUtc().addSecs(60), {}));
    m_outlet->lifecycle.start();
    QVERIFY(context.session.isValid());
    QCOMPARE(context.session.startEnergy(), Energy(12500));
    QCOMPARE(context.session.tag()->toString(), QStringLiteral("TAG1"));
    QCOMPARE(context.session.reservationId(), 4);
    QVERIFY(!m_outlet->reservation.isReserved());
    QVERIFY(m_outlet->meter.sessionOnImportRegister());
    QCOMPARE(m_services.started.size(), 1);
    QCOMPARE(m_services.calls, QStringList{"setTransactionStart 1"});
    QVERIFY(!m_outlet->lifecycle.isStartPending());
}

// A meter that has a register but sent none lately is waited for, then opens the record.
void TestSessionLifecycle::waitsForMeterValues()
{
    _build();
    FakeOutletContext& context = m_outlet->context;
    m_outlet->lifecycle.start();
    QVERIFY(m_outlet->lifecycle.isStartPending());
    QVERIFY(!context.session.isValid());
    QVERIFY(m_services.started.isEmpty());
    context.energyMeter.setValue(M::EnergyActiveImportRegister, 3.0);
    QTRY_VERIFY(context.session.isValid());
    QCOMPARE(context.session.startEnergy(), Energy(3000));
    QVERIFY(!m_outlet->lifecycle.isStartPending());
    QCOMPARE(m_services.started.size(), 1);
}

void TestSessionLifecycle::withoutMeter()
{
    _build(WithoutMeter);
    m_outlet->lifecycle.start();
    QVERIFY(m_outlet->context.session.isValid());
    QVERIFY(!m_outlet->context.session.startEnergy().isValid());
    QVERIFY(!m_outlet->lifecycle.hasEnergyMeter());
}

void TestSessionLifecycle::closeKeepsTheFirstReason()
{
    _build();
    FakeOutletContext& context = m_outlet->context;
    context.energyMeter.setValue(M::EnergyActiveImportRegister, 1.0);
    m_outlet->lifecycle.start();
    context.session.setStopReason(StopReason::Remote);
    context.setLimit(SUSPENDED_ENERGYLIMIT, 0);
    context.energyMeter.setValue(M::EnergyActiveImportRegister, 2.0);
    m_outlet->lifecycle.stop(StopReason::EVDisconnected);

    QCOMPARE(m_services.stopped.size(), 1);
    const ChargeSession& closed = m_services.stopped.first();
    QCOMPARE(closed.stopReason(), StopReason::Remote);
    QCOMPARE(closed.stopEnergy(), Energy(2000));
    QVERIFY(!context.session.isValid());
    QVERIFY(!m_outlet->lifecycle.pendingStopReason());
    QVERIFY(!context.hasLimit(SUSPENDED_ENERGYLIMIT));
    QCOMPARE(context.finishedSessions, 1);
    QCOMPARE(m_services.calls.last(), QStringLiteral("clearTxProfiles 1"));
    const QStringList cleared{
        QStringLiteral("clear %1").arg(int(AlarmType::SessionEnergyReached)),
        QStringLiteral("clear %1").arg(int(AlarmType::MaxEnergyOnInvalidIdReached))};
    QCOMPARE(context.alarms, cleared);

    // Nothing is left to close.
    m_outlet->lifecycle.stop(StopReason::Local);
    QCOMPARE(m_services.stopped.size(), 1);
}

void TestSessionLifecycle::_endWhileCharging(EvseManagerTypes::ChargeState state, double amps)
{
    _build();
    FakeOutletContext& context = m_outlet->context;
    EnergyMeter& meter = context.energyMeter;
    meter.setValue(M::EnergyActiveImportRegister, 1.0);
    m_outlet->lifecycle.start();
    context.session.setStopReason(StopReason::Local);
    meter.setValue(M::EnergyActiveImportRegister, 2.0);
    for (int phase = 0; phase < 3; ++phase)
        meter.setValue(M(M::CurrentImportL1 + phase), amps);
    context.state = state;
    m_outlet->lifecycle.stop(StopReason::EVDisconnected);
    m_outlet->lifecycle.handleReading();
}

void TestSessionLifecycle::closeWaitsForTheStopReading_data()
{
    using S = EvseManagerTypes::ChargeState;
    QTest::addColumn<S>("state");
    QTest::newRow("finished") << S::Finished;
    // A reset closes the session at once, while the vehicle still draws; the outlet is then
    // reported Disabled with a reading from before its contactor opened.
    QTest::newRow("reset while charging") << S::ActiveCharging;
    QTest::newRow("disabled") << S::Disabled;
}

// Finished comes with the reading from before the contactor opened: the close takes the first
// reading after it that shows the current stopped, with the session's own reason.
void TestSessionLifecycle::closeWaitsForTheStopReading()
{
    QFETCH(EvseManagerTypes::ChargeState, state);
    _endWhileCharging(state, 16.0);
    FakeOutletContext& context = m_outlet->context;
    EnergyMeter& meter = context.energyMeter;
    QVERIFY(m_outlet->lifecycle.isStopReadingPending());
    QVERIFY(m_services.stopped.isEmpty());
    QCOMPARE(context.finishedSessions, 0);

    // Still drawing: the counter is still counting.
    meter.setValue(M::EnergyActiveImportRegister, 2.01);
    m_outlet->lifecycle.handleReading();
    QVERIFY(m_services.stopped.isEmpty());

    meter.setValue(M::EnergyActiveImportRegister, 2.02);
    for (int phase = 0; phase < 3; ++phase)
        meter.setValue(M(M::CurrentImportL1 + phase), 0.0);
    m_outlet->lifecycle.handleReading();
    QCOMPARE(m_services.stopped.size(), 1);
    QCOMPARE(m_services.stopped.first().stopEnergy(), Energy(2020));
    QCOMPARE(m_services.stopped.first().stopReason(), StopReason::Local);
    QVERIFY(!m_outlet->lifecycle.isStopReadingPending());
    QVERIFY(!context.session.isValid());
    QCOMPARE(context.finishedSessions, 1);
}

void TestSessionLifecycle::closeWithoutStopReading_data()
{
    using S = EvseManagerTypes::ChargeState;
    QTest::addColumn<S>("state");
    QTest::addColumn<double>("amps");
    QTest::addColumn<bool>("waits");
    // Closed after the bound with the last reading there is.
    QTest::newRow("reading never comes") << S::Finished << 16.0 << true;
    // The report of the vehicle leaving carries the reading taken when it left.
    QTest::newRow("vehicle left") << S::Available << 16.0 << false;
    QTest::newRow("not charging") << S::Finished << 0.2 << false;
    QTest::newRow("no current known") << S::Finished << qQNaN() << false;
}

void TestSessionLifecycle::closeWithoutStopReading()
{
    QFETCH(EvseManagerTypes::ChargeState, state);
    QFETCH(double, amps);
    QFETCH(bool, waits);
    _endWhileCharging(state, amps);
    QCOMPARE(m_outlet->lifecycle.isStopReadingPending(), waits);
    QCOMPARE(m_services.stopped.isEmpty(), waits);
    QTRY_COMPARE(m_services.stopped.size(), 1);
    QCOMPARE(m_services.stopped.first().stopEnergy(), Energy(2000));
    QCOMPARE(m_services.stopped.first().stopReason(), StopReason::Local);
    QVERIFY(!m_outlet->context.session.isValid());
    QCOMPARE(m_outlet->context.finishedSessions, 1);
}

// A vehicle gone before its record opened: the start is given up, the session manager never
// sees an empty record.
void TestSessionLifecycle::startGivenUp()
{
    _build();
    m_outlet->lifecycle.start();
    QVERIFY(m_outlet->lifecycle.isStartPending());
    m_outlet->lifecycle.stop(StopReason::EVDisconnected);
    QVERIFY(!m_outlet->lifecycle.isStartPending());
    QTest::qWait(100);
    QVERIFY(!m_outlet->context.session.isValid());
    QVERIFY(m_services.started.isEmpty());
    QVERIFY(m_services.stopped.isEmpty());
    QCOMPARE(m_outlet->context.finishedSessions, 1);
}

void TestSessionLifecycle::energyLimits_data()
{
    QTest::addColumn<double>("chargedKWh");
    QTest::addColumn<bool>("invalidTag");
    QTest::addColumn<std::optional<int>>("limitWh");
    QTest::addColumn<QList<int>>("raised");
    const std::optional<int> none;
    QTest::newRow("within") << 5.0 << false << std::optional<int>(10000) << QList<int>{};
    QTest::newRow("above the limit") << 11.0 << false << std::optional<int>(10000)
                                     << QList<int>{int(AlarmType::SessionEnergyReached)};
    // A limit under 1 kWh is no limit.
    QTest::newRow("limit under 1 kWh") << 11.0 << false << std::optional<int>(900) << QList<int>{};
    QTest::newRow("invalid tag within") << 99.0 << true << none << QList<int>{};
    QTest::newRow("invalid tag at its allowance")
        << 100.0 << true << none << QList<int>{int(AlarmType::MaxEnergyOnInvalidIdReached)};
}

void TestSessionLifecycle::energyLimits()
{
    QFETCH(double, chargedKWh);
    QFETCH(bool, invalidTag);
    QFETCH(std::optional<int>, limitWh);
    QFETCH(QList<int>, raised);
    _build();
    FakeOutletContext& context = m_outlet->context;
    context.energyMeter.setValue(M::EnergyActiveImportRegister, 100.0);
    if (invalidTag)
        context.tag->setStatus(AuthorizationStatus::Invalid);
    m_outlet->lifecycle.start();
    m_services.energyLimitWh = limitWh;
    context.energyMeter.setValue(M::EnergyActiveImportRegister, 100.0 + chargedKWh);
    m_outlet->lifecycle.updateProgress();
    QStringList expected;
    for (int alarm : raised)
        expected << QStringLiteral("raise %1").arg(alarm);
    QCOMPARE(context.alarms, expected);
    QCOMPARE(context.hasLimit(SUSPENDED_ENERGYLIMIT), !raised.isEmpty());
}

void TestSessionLifecycle::resumedCountsFromItsClosedRow_data()
{
    QTest::addColumn<std::optional<Energy>>("resumeReading");
    QTest::addColumn<int>("startWh");
    QTest::newRow("not resumed") << std::optional<Energy>() << 5000;
    // The vehicle charged on while the station restarted.
    QTest::newRow("resumed") << std::optional<Energy>(Energy(4990)) << 4990;
    QTest::newRow("resumed at the same reading") << std::optional<Energy>(Energy(5000)) << 5000;
    // A register below the row's reading is another counter.
    QTest::newRow("register gone below") << std::optional<Energy>(Energy(7000)) << 5000;
}

void TestSessionLifecycle::resumedCountsFromItsClosedRow()
{
    QFETCH(std::optional<Energy>, resumeReading);
    QFETCH(int, startWh);
    _build();
    FakeOutletContext& context = m_outlet->context;
    // The first start waits for meter values and keeps the reading for its retry.
    m_outlet->lifecycle.start(resumeReading);
    QVERIFY(m_outlet->lifecycle.isStartPending());
    context.energyMeter.setValue(M::EnergyActiveImportRegister, 5.0);
    QTRY_VERIFY(context.session.isValid());
    QCOMPARE(context.session.startEnergy(), Energy(startWh));
    // The new row holds what was drawn while the station was down, before any progress store.
    QCOMPARE(m_services.started.size(), 1);
    QCOMPARE(m_services.started.constFirst().stopEnergy(), Energy(5000));

    // The next session of the outlet counts from its own start.
    m_outlet->lifecycle.stop(StopReason::Local);
    m_outlet->lifecycle.start();
    QCOMPARE(context.session.startEnergy(), Energy(5000));
}

// A reading every second while charging at 1 Wh/s: the progress is stored every 5 s, a reading
// that stands still once a minute, and nothing after the close.
void TestSessionLifecycle::progressWithReadings()
{
    ManualClock clock;
    _build();
    FakeOutletContext& context = m_outlet->context;
    EnergyMeter& meter = context.energyMeter;
    meter.setValue(M::EnergyActiveImportRegister, 1.0);
    m_outlet->lifecycle.start();
    QVERIFY(context.session.isValid());
    int wattHours = 1000;
    const auto readingsFor = [&](int seconds, int wattHoursPerSecond) {
        for (int second = 0; second < seconds; ++second) {
            clock.advance(1s);
            wattHours += wattHoursPerSecond;
            meter.setValue(M::EnergyActiveImportRegister, wattHours / 1000.0);
            m_outlet->lifecycle.handleReading();
        }
    };
    readingsFor(12, 1);
    QCOMPARE(m_services.progress, (QList<double>{1005, 1010}));

    // Suspended: the same reading again and again, stored once it is 5 s on, then once a minute.
    readingsFor(3, 0);
    QCOMPARE(m_services.progress, (QList<double>{1005, 1010, 1012}));
    readingsFor(59, 0);
    QCOMPARE(m_services.progress.size(), 3);
    readingsFor(1, 0);
    QCOMPARE(m_services.progress, (QList<double>{1005, 1010, 1012, 1012}));

    m_outlet->lifecycle.stop(StopReason::EVDisconnected);
    QCOMPARE(m_services.stopped.size(), 1);
    readingsFor(10, 1);
    QCOMPARE(m_services.progress.size(), 4);
}

// Readings 2 s apart: each store comes with the last reading before 5 s have passed, so the
// stored progress is never older than that.
void TestSessionLifecycle::progressNeverOlderThanItsSpacing()
{
    ManualClock clock;
    _build();
    FakeOutletContext& context = m_outlet->context;
    context.energyMeter.setValue(M::EnergyActiveImportRegister, 1.0);
    m_outlet->lifecycle.start();
    QVERIFY(context.session.isValid());
    for (int wattHours = 1002; wattHours <= 1012; wattHours += 2) {
        clock.advance(2s);
        context.energyMeter.setValue(M::EnergyActiveImportRegister, wattHours / 1000.0);
        m_outlet->lifecycle.handleReading();
    }
    QCOMPARE(m_services.progress, (QList<double>{1004, 1008, 1012}));
}

// An orderly stop stores the reading at hand at once, also just after a store; without a session
// or without a meter nothing.
void TestSessionLifecycle::progressAtOrderlyStop()
{
    ManualClock clock;
    _build(WithoutMeter);
    m_outlet->lifecycle.storeProgress();
    m_outlet->lifecycle.start();
    QVERIFY(m_outlet->context.session.isValid());
    m_outlet->lifecycle.storeProgress();
    QVERIFY(m_services.progress.isEmpty());
    m_outlet->lifecycle.stop(StopReason::Local);
    m_outlet.reset();

    _build();
    FakeOutletContext& context = m_outlet->context;

    context.energyMeter.setValue(M::EnergyActiveImportRegister, 2.0);
    m_outlet->lifecycle.start();
    clock.advance(5s);
    context.energyMeter.setValue(M::EnergyActiveImportRegister, 2.004);
    m_outlet->lifecycle.handleReading();
    clock.advance(1s);
    context.energyMeter.setValue(M::EnergyActiveImportRegister, 2.005);
    m_outlet->lifecycle.storeProgress();
    QCOMPARE(m_services.progress, (QList<double>{2004, 2005}));
}

QTEST_GUILESS_MAIN(TestSessionLifecycle)
#include "tst_sessionlifecycle.moc"
