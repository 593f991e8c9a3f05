/*
 * Checks what a charge controller reports and what its commands do: the assigned current, the
 * status map sent with OutletUpdate, the session energy limit, and the calls that reach the
 * board's reset line, LED and phase output. Most cases call make(), which builds a fixture from
 * the given settings, starts it, creates the controller for outlet 1 and lets the event loop
 * settle. init() sets up the manual clock before that, so status ticks, energy checks and the
 * reset pulse come when a test advances the clock.
 */
#include "chargefixture.h"
#include "loggedlines.h"
#include "manualclock.h"
#include "nullmeter.h"
#include "testbus.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <cmath>
#include <optional>

using namespace std::chrono_literals;
using ChargeState = EvseManagerTypes::ChargeState;

// What the charge controller reports of its outlet and how its commands reach the board. Its
// timers run on a clock the test steps.
class TestChargeStatus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void assignedCurrent_data();
    void assignedCurrent();
    void assignCurrentFromTheBus_data();
    void assignCurrentFromTheBus();
    void statusMap_data();
    void statusMap();
    void statusEveryTick();
    void energyLimit();
    void reset();
    void indicate_data();
    void indicate();
    void ledIntensityAndPhases();
    void connectorUnlockAllowed_data();
    void connectorUnlockAllowed();
    void meterSessionPassThrough();

private:
    // The returned reference is valid until cleanup() or another call of make().
    TestChargeController& make(const QStringList& settings);
    std::chrono::milliseconds keepAlive() const
    {
        // Taken from the durations in force, so the tests follow a changed interval without being
        // edited.
        return std::chrono::milliseconds(ChargeDurations::current().keepAlive);
    }

    TestBus m_bus;
    std::optional<ChargeFixture> m_fixture;
    std::unique_ptr<TestChargeController> m_controller;
    std::optional<ManualClock> m_clock;
};

void TestChargeStatus::initTestCase()
{
    QVERIFY(m_bus.start());
}

void TestChargeStatus::init()
{
    // Has to exist before a controller does, so that the controller's timers start on the stepped
    // clock.
    m_clock.emplace();
}

void TestChargeStatus::cleanup()
{
    // The reverse of the order of construction: the controller before the board it uses, and the
    // clock after both.
    m_controller.reset();
    m_fixture.reset();
    m_clock.reset();
}

TestChargeController& TestChargeStatus::make(const QStringList& settings)
{
    // Built here and not in init(), because the settings differ by case and have to be set before
    // start().
    m_fixture.emplace();
    m_fixture->set(settings);
    m_fixture->start();
    m_controller = std::make_unique<TestChargeController>(1);
    settle();
    return *m_controller;
}

// The expected value is the smaller of the last assignment and the fuse, or the fuse alone when
// nothing was assigned.
void TestChargeStatus::assignedCurrent_data()
{
    QTest::addColumn<int>("fuse");
    // -1: nothing assigned yet.
    QTest::addColumn<QList<int>>("assignments");
    QTest::addColumn<int>("assigned");

    // A stored 0 is no rating: not valid, and the default rating used.
    QTest::newRow("fuse 0, nothing assigned") << 0 << QList<int>{} << 16;
    // The default rating of 16 A caps the assignment as a stored fuse would: 20 against 16 gives
    // 16.
    QTest::newRow("fuse 0, 20 A assigned") << 0 << QList<int>{20} << 16;
    QTest::newRow("above the fuse") << 32 << QList<int>{40} << 32;
    QTest::newRow("below the fuse") << 32 << QList<int>{10} << 10;
    QTest::newRow("nothing assigned: the fuse") << 32 << QList<int>{} << 32;
    // Once assigned, 0 A means 0 A.
    QTest::newRow("0 A assigned") << 32 << QList<int>{0} << 0;
    // The last assignment counts, not the highest: 10 and then 0 gives 0.
    QTest::newRow("lowered to 0 A") << 32 << QList<int>{10, 0} << 0;
}

void TestChargeStatus::assignedCurrent()
{
    QFETCH(int, fuse);
    QFETCH(QList<int>, assignments);
    QFETCH(int, assigned);

    TestChargeController& controller = make({QStringLiteral("outlet/1/fuse=%1").arg(fuse)});
    for (int current : assignments)
        controller.setAvailableCurrent(quint16(current));
    LoggedLines log;
    QCOMPARE(int(controller.assignedCurrent()), assigned);
    // Asked twice, because reading must neither change the answer nor log anything. The count
    // below stays 0 even for the rows with fuse 0.
    QCOMPARE(int(controller.assignedCurrent()), assigned);
    QCOMPARE(log.count("<3>[outlet] assignedCurrent 1 No fuse set. Assuming 16 A"), 0);
    // The optional keeps "nothing assigned" apart from "0 A assigned", which a plain number could
    // not.
    QCOMPARE(controller.availableCurrent().has_value(), !assignments.isEmpty());
}

void TestChargeStatus::assignCurrentFromTheBus_data()
{
    QTest::addColumn<int>("fuse");
    QTest::addColumn<double>("amperes");
    // The return value of assignCurrent(). A capped value still counts as accepted; a refused one
    // leaves the stored current unset.
    QTest::addColumn<bool>("accepted");
    // -1: nothing assigned.
    QTest::addColumn<int>("available");

    QTest::newRow("whole amperes") << 32 << 10.0 << true << 10;
    QTest::newRow("fraction cut") << 32 << 10.7 << true << 10;
    QTest::newRow("zero") << 32 << 0.0 << true << 0;
    QTest::newRow("above the fuse: capped") << 32 << 40.0 << true << 32;
    // 1e9 does not fit into the 16-bit result, whose maximum is 65535, so the cap has to be
    // applied before the value is narrowed.
    QTest::newRow("far above 16 bits: capped") << 32 << 1e9 << true << 32;
    QTest::newRow("no fuse: capped to the assumed 16 A") << 0 << 20.0 << true << 16;
    QTest::newRow("negative: refused") << 32 << -1.0 << false << -1;
    // NaN compares false with every number, so a check for values below zero would not catch it;
    // it needs a test of its own.
    QTest::newRow("not a number: refused") << 32 << double(NAN) << false << -1;
}

void TestChargeStatus::assignCurrentFromTheBus()
{
    QFETCH(int, fuse);
    QFETCH(double, amperes);
    QFETCH(bool, accepted);
    QFETCH(int, available);

    TestChargeController& controller = make({QStringLiteral("outlet/1/fuse=%1").arg(fuse)});
    LoggedLines log;
    QCOMPARE(controller.assignCurrent(amperes), accepted);
    const std::optional<quint16> stored = controller.availableCurrent();
    // -1 can stand for "unset" because a quint16 never holds it.
    QCOMPARE(stored ? int(*stored) : -1, available);
    // A refusal is logged exactly once; capping or cutting a fraction logs no such line.
    QCOMPARE(log.matching(QStringLiteral("refusing current")).size(), accepted ? 0 : 1);
}

void TestChargeStatus::statusMap_data()
{
    QTest::addColumn<int>("cpState");
    QTest::addColumn<int>("letter");

    QTest::newRow("A") << 0 << int('A');
    QTest::newRow("C") << 2 << int('C');
    QTest::newRow("X") << 6 << int('X');
    // Numbers without a known control-pilot state, here 7 and -1, are reported as the letter U.
    QTest::newRow("7 from a three-bit field") << 7 << int('U');
    QTest::newRow("negative") << -1 << int('U');
}

void TestChargeStatus::statusMap()
{
    QFETCH(int, cpState);
    QFETCH(int, letter);

    TestChargeController& controller =
        make({QStringLiteral("outlet/1/connector=3"), QStringLiteral("outlet/1/fuse=32")});
    // 13 is below the fuse of 32, so it must appear uncapped as ev_current_assignment.
    controller.setAvailableCurrent(13);
    // This alarm is what turns fuse_ok to false in the expected map.
    controller.raiseAlarm(Alarms::AlarmType::Fuse);
    // Set after the controller was built, so the letter must come from a reading taken when the
    // status is published.
    m_fixture->board.cp = CpState(cpState);
    QSignalSpy updates(&controller, &ChargeController::OutletUpdate);
    controller.publishStatus();
    // The signal arrives during publishStatus() itself; neither settle() nor a clock step is
    // needed.
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates.first().at(0).value<uchar>(), uchar(1));

    const QVariantMap status = updates.first().at(1).toMap();
    // The meter's own values first, then the outlet's keys.
    QVariantMap expected = NullMeter::instance()->meterValues();
    expected.insert(QStringLiteral("fuse_ok"), false);
    expected.insert(QStringLiteral("connector_type"), 3);
    expected.insert(QStringLiteral("charge_state"), int(ChargeState::Available));
    expected.insert(QStringLiteral("cp_state"), QVariant::fromValue(uchar(letter)));
    expected.insert(QStringLiteral("ev_current_assignment"), 13);
    // Comparing the keys first catches missing and surplus entries, which the loop over expected
    // could not both do.
    QCOMPARE(status.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QVariant value = status.value(it.key());
        // QVariant treats equal numbers of different types as equal, so an int in place of a uchar
        // would pass the value comparison alone.
        QCOMPARE(value.metaType(), it->metaType());
        // NaN is not equal to itself, so such meter values are checked with isnan() instead.
        if (it->typeId() == QMetaType::Double && std::isnan(it->toDouble()))
            QVERIFY2(std::isnan(value.toDouble()), qPrintable(it.key()));
        else
            QCOMPARE(value, *it);
    }
}

void TestChargeStatus::statusEveryTick()
{
    TestChargeController& controller = make({});
    QSignalSpy updates(&controller, &ChargeController::OutletUpdate);
    // One millisecond short of the interval nothing may be sent; the next millisecond brings the
    // first update, and a further full interval the second.
    m_clock->advance(keepAlive() - 1ms);
    QCOMPARE(updates.size(), 0);
    m_clock->advance(1ms);
    QCOMPARE(updates.size(), 1);
    m_clock->advance(keepAlive());
    QCOMPARE(updates.size(), 2);
}

void TestChargeStatus::energyLimit()
{
    // With a session energy limit, the housekeeping tick stops charging once it is reached.
    m_fixture.emplace();
    FakeMeter meter;
    meter.session = 0.5;
    m_fixture->board.meter = &meter;
    m_fixture->set({QStringLiteral("outlet/1/energymeter=0")});
    m_fixture->start();
    // A local controller, declared after the meter, so it is destroyed before the meter it reads.
    TestChargeController controller(1);
    controller.setMaxEnergy(1.0);
    // Three ticks at 0.5 against a limit of 1.0 must not stop charging.
    m_clock->advance(keepAlive() * 3);
    QCOMPARE(controller.stops, 0);
    LoggedLines log;
    // Exactly the limit already counts as reached, so the next tick stops charging once.
    meter.session = 1.0;
    m_clock->advance(keepAlive());
    QCOMPARE(controller.stops, 1);
    QVERIFY(log.lines().contains("<3>[outlet] 1 MaxEnergy exceeded.  1  vs  1"));
}

void TestChargeStatus::reset()
{
    TestChargeController& controller = make({});
    controller.reset();
    // The line goes to false at once and returns to true when the pulse is over, which the two
    // clock steps below place to the millisecond.
    QCOMPARE(m_fixture->board.resetLines, QList<bool>{false});
    // Released after one pulse.
    m_clock->advance(std::chrono::milliseconds(ChargeDurations::current().resetPulse) - 1ms);
    QCOMPARE(m_fixture->board.resetLines, QList<bool>{false});
    m_clock->advance(1ms);
    QCOMPARE(m_fixture->board.resetLines, (QList<bool>{false, true}));
}

void TestChargeStatus::indicate_data()
{
    // The indication asked for and the one shown use different numbers: 4 is shown as 2, 5 as 4, 6
    // as 12. An empty list means the LED was told nothing, as for 1, 2, 8 and negative values.
    QTest::addColumn<int>("indication");
    QTest::addColumn<QList<int>>("shown");

    QTest::newRow("0") << 0 << QList<int>{0};
    QTest::newRow("1") << 1 << QList<int>{};
    QTest::newRow("2") << 2 << QList<int>{};
    QTest::newRow("3") << 3 << QList<int>{3};
    QTest::newRow("4") << 4 << QList<int>{2};
    QTest::newRow("5") << 5 << QList<int>{4};
    QTest::newRow("6") << 6 << QList<int>{12};
    QTest::newRow("7") << 7 << QList<int>{13};
    QTest::newRow("8") << 8 << QList<int>{};
    QTest::newRow("negative") << -3 << QList<int>{};
}

void TestChargeStatus::indicate()
{
    QFETCH(int, indication);
    QFETCH(QList<int>, shown);

    TestChargeController& controller = make({});
    controller.indicate(indication);
    QCOMPARE(m_fixture->board.recordingLed(1).indications, shown);
}

void TestChargeStatus::ledIntensityAndPhases()
{
    TestChargeController& controller = make({});
    controller.setLedIntensity(40);
    controller.setPhaseOutput(4);
    controller.setConnections(1, 2, 3);
    QCOMPARE(m_fixture->board.recordingLed(1).brightnesses, QList<int>{40});
    QCOMPARE(m_fixture->board.phaseOutputs, QList<int>{4});
    QCOMPARE(controller.connections(), (std::array<quint8, 3>{1, 2, 3}));
}

void TestChargeStatus::connectorUnlockAllowed_data()
{
    QTest::addColumn<bool>("vehicleLeft");
    QTest::addColumn<bool>("stopOnDisconnect");
    QTest::addColumn<bool>("unlockOnDisconnect");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("vehicle still there") << false << false << false << true;
    // Keeping the session takes precedence: the connector stays locked although unlocking on
    // disconnect is switched on. That option decides just when the session stops with the vehicle,
    // as the next two rows show.
    QTest::newRow("left, session kept") << true << false << true << false;
    QTest::newRow("left, session stopped, unlock") << true << true << true << true;
    QTest::newRow("left, session stopped, keep locked") << true << true << false << false;
}

void TestChargeStatus::connectorUnlockAllowed()
{
    QFETCH(bool, vehicleLeft);
    QFETCH(bool, stopOnDisconnect);
    QFETCH(bool, unlockOnDisconnect);
    QFETCH(bool, allowed);

    TestChargeController& controller = make(
        {QStringLiteral("ocpp/StopTransactionOnEVSideDisconnect=%1").arg(int(stopOnDisconnect))});
    controller.setUnlockConnectorOnEvSideDisconnect(unlockOnDisconnect);
    // The vehicle has to be seen before it can leave. There is no settle() after these signals, so
    // the answer must follow from the signals directly and not wait for the event loop.
    Q_EMIT controller.EvDetected();
    if (vehicleLeft)
        Q_EMIT controller.EvDisappeared();
    QCOMPARE(controller.connectorUnlockAllowed(), allowed);
    // The vehicle coming back allows it again.
    Q_EMIT controller.EvDetected();
    QVERIFY(controller.connectorUnlockAllowed());
}

void TestChargeStatus::meterSessionPassThrough()
{
    TestChargeController& controller = make({});
    // With no meter set, the controller falls back to the shared NullMeter. The cast gives both
    // sides the same type, which QCOMPARE requires.
    QCOMPARE(controller.energyMeter(), static_cast<EnergyMeter*>(NullMeter::instance()));
    LoggedLines log;
    controller.initEnergyMeterSession({});
    controller.startEnergyMeterSession({});
    controller.stopEnergyMeterSession();
    controller.acknowledgeOpenChargeMeterFileReceived();
    for (const char* operation :
         {"initSession", "startSession", "stopSession", "acknowledgeOpenChargeMeterFileReceived"}) {
        // NullMeter leaves these operations to the base class, which logs its own name for each.
        // One line per operation shows that the controller passed every call on exactly once.
        QCOMPARE(log.matching(QStringLiteral("EnergyMeter::%1: Base class implementation")
                                  .arg(QLatin1String(operation)))
                     .size(),
                 1);
    }
}

// The timers and signals need an application object but no display, so the GUI-less main is
// enough.
QTEST_GUILESS_MAIN(TestChargeStatus)
#include "tst_chargestatus.moc"
