// Control passes of the home controller over a main meter that plays a script of samples, one
// per pass, on L1; L2 and L3 stay quiet.

#include "knclock.h"
#include "knenergymeter.h"
#include "knhomepowercontroller.h"
#include "manualclock.h"
#include "smartchargingtimings.h"

#include "messagelog.h"
#include "poweroutlet.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using State = KnHomePowerController::PhaseState;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Reading L1 takes the next sample (the last one repeats) and moves the clock a second on.
class ScriptedMeter : public kirnet::energy_meter::EnergyMeter {
public:
    // The meter keeps a reference to the clock, so the clock has to outlive it. In Home the clock
    // is declared first and therefore destroyed last.
    ScriptedMeter(QList<double> samples, ManualClock& clock)
        : m_samples(std::move(samples))
        , m_clock(clock)
    {}
    ~ScriptedMeter() override
    {
        if (destroyed)
            *destroyed = true;
    }

    // Restarts the count as well as the script, so the next playScript() counts readings of the
    // new script alone. The controller's averaging window still holds readings of the old one.
    void play(QList<double> samples)
    {
        m_samples = std::move(samples);
        m_next = 0;
    }
    int played() const { return m_next; }
    // Set by a test that wants to see the meter deleted; the bool pointed to must outlive the
    // meter.
    bool* destroyed = nullptr;

    double current(Phase phase) const override
    {
        // L2 and L3 return before the clock moves, so a pass over all three phases costs one
        // second and one sample.
        if (phase != Phase::L1)
            return 0.0;
        m_clock.advance(std::chrono::seconds(1));
        // An empty script moves the clock but not the count, so playScript() with a positive
        // target would never finish on it.
        if (m_samples.isEmpty())
            return NaN;
        // The index stops at the last sample while m_next goes on counting. After five readings of
        // a three-sample script played() is 5.
        const int index = std::min(m_next, int(m_samples.size()) - 1);
        ++m_next;
        return m_samples.at(index);
    }
    double voltage(Phase) const override { return 230.0; }
    std::optional<std::int32_t> totalEnergy() const override { return std::nullopt; }
    WallTime lastUpdate() const override { return {}; }
    double power() const override { return NaN; }
    double frequency() const override { return NaN; }
    QString meterId() const override { return {}; }
    QString deviceId() const override { return {}; }
    int interval() const override { return 1; }
    QString info() const override { return {}; }
    QString path() const override { return QStringLiteral("modbus/1/222"); }
    // Stays Connected even when the script yields NaN, so the failure rows depend on the reading
    // and not on the status.
    kirnet::energy_meter::MeterStatus status() const override
    {
        return kirnet::energy_meter::MeterStatus::Connected;
    }
    int valueTimeout() const override { return 30; }

private:
    QList<double> m_samples;
    mutable int m_next = 0;
    ManualClock& m_clock;
};

QList<double> repeat(double value, int count)
{
    // Parentheses matter here: braces would build a two-element list of count and value.
    return QList<double>(count, value);
}

// Each outlet charges on L1 only, drawing its share of the station's own current.
struct Home {
    // Ports count from 1, hence index + 1. An own draw of 8 A over two minimums gives each outlet
    // 4 A; with no minimums the loop, and so the division, never runs.
    Home(int fuse, QList<double> samples, QList<int> minimums, double ownDraw)
        : outlets(int(minimums.size()))
    {
        for (int index = 0; index < minimums.size(); ++index) {
            PowerOutlet& outlet = outlets.at(index + 1);
            outlet.minimum = minimums.at(index);
            outlet.used = {1};
            outlet.drawn = ownDraw / minimums.size();
        }
        auto owned = std::make_unique<ScriptedMeter>(std::move(samples), clock);
        // The raw pointer is taken before ownership moves to the controller, and it dangles once
        // the controller is gone.
        meter = owned.get();
        // Built in the constructor body, when clock and alarms already exist: the controller reads
        // the meter during its own construction, and its callbacks append to alarms.
        controller = std::make_unique<KnHomePowerController>(
            fuse, outlets.list, std::move(owned),
            KnHomePowerController::StationAlarms{
                [this](Alarms::AlarmType type, const QString& info) {
                    alarms << QStringLiteral("raise %1 %2").arg(int(type)).arg(info);
                },
                [this](Alarms::AlarmType type) {
                    alarms << QStringLiteral("clear %1").arg(int(type));
                }});
    }
    // Members die in reverse order, alarms before controller. Resetting the controller first means
    // that an alarm callback during its destruction still finds the list alive.
    ~Home() { controller.reset(); }

    // The slot is looked up by name and, in the same thread, runs before this returns. If the name
    // no longer matched, Qt would only warn and playScript() would loop forever.
    void pass() { QMetaObject::invokeMethod(controller.get(), "_updateLimit"); }
    // The constructor's pass takes the first sample.
    void playScript(int samples)
    {
        while (meter->played() < samples)
            pass();
    }
    // Phases are keyed from 1, so 1 is L1. A missing key would also read as a default value, not
    // as an error.
    int available() const { return controller->availableCurrentPerPhase().value(1); }

    ManualClock clock;
    PowerOutlets outlets;
    ScriptedMeter* meter = nullptr;
    std::unique_ptr<KnHomePowerController> controller;
    QStringList alarms;
};
} // namespace

class TestKnHomePowerController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup() { SmartChargingTimings::set({}); }
    void scripts_data();
    void scripts();
    void shutdownLastsExactly120Passes();
    void announcementsHaveHysteresis();
    void timerDrivesThePassesAndMeterIsOwned();
    void withoutMeterEveryPhaseGetsHalfTheFuse();
};

void TestKnHomePowerController::initTestCase()
{
    // Rows look for debug messages as well as warnings, so the category's debug output has to be
    // on.
    QLoggingCategory::setFilterRules(QStringLiteral("pwrctl.kn-home.debug=true"));
    // Passes run when the test says.
    SmartChargingTimings timings;
    timings.homePass = std::chrono::hours(1);
    SmartChargingTimings::set(timings);
}

void TestKnHomePowerController::scripts_data()
{
    QTest::addColumn<int>("fuse");
    QTest::addColumn<QList<double>>("samples");
    QTest::addColumn<QList<int>>("minimums");
    QTest::addColumn<double>("own");
    QTest::addColumn<int>("profile");
    QTest::addColumn<int>("available");
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("logged");

    const int none = NoLimitAmpacity;
    QTest::newRow("20 A of 25 drawn, none charging")
        << 25 << repeat(20, 3) << QList<int>{} << 0.0 << none << 5 << State::Normal << "";
    // The average divides by three from the start: 40 / 3 = 13.3 A after two samples, which leaves
    // 11.7 A, cut to 11.
    QTest::newRow("window not full: a third, then two thirds")
        << 25 << repeat(20, 2) << QList<int>{} << 0.0 << none << 11 << State::Normal << "";
    // The station's own draw is taken out of the reading: 30 - 16 = 14 A for the rest of the
    // house, 25 - 14 = 11 A for charging.
    QTest::newRow("own 16 of 30: overcurrent, 11 A")
        << 25 << repeat(30, 3) << QList<int>{6} << 16.0 << none << 11 << State::OverCurrent
        << "overdrawn with:";
    // The house takes 30 - 7 = 23 A, leaving 2 A here and in the next row. Only the outlet's
    // minimum differs, and it decides between holding on and shutting down.
    QTest::newRow("own 7, minimum 6: kept at the minimum")
        << 25 << repeat(30, 3) << QList<int>{6} << 7.0 << none << 6 << State::OverCurrent << "";
    QTest::newRow("own 7, minimum 12: shut down")
        << 25 << repeat(30, 3) << QList<int>{12} << 7.0 << none << 0 << State::OverCurrentShutdown
        << "Starting OvercurrentShutdown mode on phase:";
    // 31 A on a 25 A fuse is 24 % over; the 30 A rows sit at exactly 20 % and do not expect this
    // warning.
    QTest::newRow("overdraw above 20 % warns")
        << 25 << repeat(31, 3) << QList<int>{6} << 16.0 << none << 10 << State::OverCurrent
        << "Overdraw is higher than 20% :";
    // 25 - (25 - 8) = 8 A is less than the two minimums together, so the allowance is lifted to 12
    // A.
    QTest::newRow("two at 6 A, 8 A left: both keep their minimum")
        << 25 << repeat(25, 3) << QList<int>{6, 6} << 8.0 << none << 12 << State::Normal << "";
    // 28 A is 12 % over the fuse. The averages run 9.3, 18.7, 28, so the overload starts with the
    // third sample and seven samples make five passes of it.
    QTest::newRow("five passes above 10 %: both still charge")
        << 25 << repeat(28, 7) << QList<int>{6, 6} << 11.0 << none << 12 << State::OverCurrent
        << "";
    // One more pass, and the computed 25 - (28 - 11) = 8 A is no longer lifted to 12, which is
    // enough for a single 6 A outlet.
    QTest::newRow("six passes above 10 %: one outlet only")
        << 25 << repeat(28, 8) << QList<int>{6, 6} << 11.0 << none << 8 << State::OverCurrent
        << "Only allow one outlet to charge by setting limit:";
    QTest::newRow("counters used up: shut down")
        << 25 << repeat(28, 13) << QList<int>{6, 6} << 11.0 << none << 0
        << State::OverCurrentShutdown << "overcurrent time limit reached";
    // The window holds 30, 20, 20, an average of 23.3 A. Less the own 16 A that is 7.3 A, leaving
    // 17.7 A, cut to 17.
    QTest::newRow("overload gone, counters running down: cool-down")
        << 25 << repeat(30, 3) + repeat(20, 2) << QList<int>{6} << 16.0 << none << 17
        << State::CoolDown << "";
    // A third 20 A sample pushes the last 30 out of the window: 25 - (20 - 16) = 21 A.
    QTest::newRow("cool-down ends when the counters are spent")
        << 25 << repeat(30, 3) + repeat(20, 3) << QList<int>{6} << 16.0 << none << 21
        << State::Normal << "Entering Normal state. Previous state: \"CoolDown\"";
    QTest::newRow("NaN: half the fuse") << 25 << QList<double>{NaN} << QList<int>{} << 0.0 << none
                                        << 12 << State::MainMeterFailure << "Data read error.";
    QTest::newRow("meter failure is not capped by the profile")
        << 25 << QList<double>{20, 20, NaN} << QList<int>{} << 0.0 << 4 << 12
        << State::MainMeterFailure << "Entering MainMeterFailure state.";
    // The NaN empties the window, so 15 A alone averages to 5 A and leaves 20 A. Had the earlier
    // samples survived, less would be left.
    QTest::newRow("first valid average after a failure is a third")
        << 25 << QList<double>{20, 20, 20, NaN, 15} << QList<int>{} << 0.0 << none << 20
        << State::Normal << "Entering Normal state. Previous state: \"MainMeterFailure\"";
    QTest::newRow("profile caps the allowance")
        << 25 << repeat(5, 3) << QList<int>{} << 0.0 << 16 << 16 << State::Normal << "";
    QTest::newRow("10.9 A reads 10")
        << 25 << repeat(14.1, 3) << QList<int>{} << 0.0 << none << 10 << State::Normal << "";
}

void TestKnHomePowerController::scripts()
{
    QFETCH(int, fuse);
    QFETCH(QList<double>, samples);
    QFETCH(QList<int>, minimums);
    QFETCH(double, own);
    QFETCH(int, profile);
    QFETCH(int, available);
    QFETCH(State, state);
    QFETCH(QString, logged);

    // Has to exist before Home: in the single NaN row the constructor's pass is the only one, and
    // its message is expected here.
    MessageLog log;
    Home home(fuse, samples, minimums, own);
    // Comes after the constructor's pass, so the rows with a profile need further samples for it
    // to show.
    home.controller->setCurrentMaxProfile(profile);
    home.playScript(int(samples.size()));

    QCOMPARE(home.controller->phaseState(Phase::L1), state);
    QCOMPARE(home.available(), available);
    // The quiet phases keep the whole fuse (or the profile) to themselves.
    QCOMPARE(home.controller->phaseState(Phase::L2), State::Normal);
    // An empty text means that the row makes no claim about the log.
    if (!logged.isEmpty())
        QVERIFY2(log.contains(QtDebugMsg, logged) || log.contains(QtWarningMsg, logged),
                 qPrintable(logged));
}

void TestKnHomePowerController::shutdownLastsExactly120Passes()
{
    Home home(25, repeat(30, 3) + repeat(5, 200), {12}, 7.0);
    home.playScript(3);
    QCOMPARE(home.controller->phaseState(Phase::L1), State::OverCurrentShutdown);
    QCOMPARE(home.alarms, QStringList{QStringLiteral("raise 28 Overdrawn: 5A L1")});

    // The pass that shut the phase down is already the first. The one that ends the shutdown is
    // counted too, so 120 stands for 119 calls of pass() below; the bound of 500 stops a shutdown
    // that never ends.
    int shutDownPasses = 1;
    while (home.controller->phaseState(Phase::L1) == State::OverCurrentShutdown &&
           shutDownPasses < 500) {
        QCOMPARE(home.available(), 0);
        home.pass();
        ++shutDownPasses;
    }
    QCOMPARE(shutDownPasses, 120);
    QCOMPARE(home.alarms, (QStringList{QStringLiteral("raise 28 Overdrawn: 5A L1"),
                                       QStringLiteral("clear 28")}));
    home.pass();
    // The outlet draws more than the meter reads: the whole fuse.
    QCOMPARE(home.controller->phaseState(Phase::L1), State::Normal);
    // 25 - (5 - 7) would be 27 A; the allowance stops at the fuse.
    QCOMPARE(home.available(), 25);
    QCOMPARE(home.alarms.size(), 2);
}

void TestKnHomePowerController::announcementsHaveHysteresis()
{
    Home home(25, repeat(20, 3), {}, 0.0);
    // Attached after construction, so it sees nothing the constructor's own pass may emit.
    QSignalSpy announced(home.controller.get(), &KnHomePowerController::needSchedule);
    // The first allowance waits 6 s after construction.
    home.playScript(5);
    QCOMPARE(announced.size(), 0);
    home.pass();
    QCOMPARE(announced.size(), 1);

    // 5.4 A: less than the step.
    home.meter->play(repeat(19.6, 10));
    home.playScript(10);
    QCOMPARE(home.available(), 5);
    QCOMPARE(announced.size(), 1);

    // 5.53 A, long after the last announcement: at once.
    home.meter->play(repeat(19.4, 2));
    // The window still holds 19.6 A samples: the averages are 19.53 and 19.47 A, so 5.47 A and
    // then 5.53 A are left.
    home.playScript(2);
    QCOMPARE(announced.size(), 2);
    // Three passes later 6.2 A: it waits until 6 s after the last announcement.
    home.meter->play(repeat(18.8, 5));
    // The allowance climbs through 5.8 and 6.0 to 6.2 A as the window fills with the new samples.
    home.playScript(5);
    QCOMPARE(home.available(), 6);
    QCOMPARE(announced.size(), 2);
    home.pass();
    QCOMPARE(announced.size(), 3);
}

void TestKnHomePowerController::timerDrivesThePassesAndMeterIsOwned()
{
    SmartChargingTimings timings;
    timings.homePass = std::chrono::milliseconds(5);
    SmartChargingTimings::set(timings);
    bool destroyed = false;
    {
        Home home(25, repeat(20, 3), {}, 0.0);
        home.meter->destroyed = &destroyed;
        // QTRY_VERIFY runs the event loop, which lets the controller's timer fire; nothing here
        // calls pass().
        QTRY_VERIFY(home.meter->played() >= 3);
        QTRY_COMPARE(home.available(), 5);
    }
    // Home is gone at this point and the meter with it, deleted through the controller that owned
    // it.
    QVERIFY(destroyed);
    initTestCase();
}

void TestKnHomePowerController::withoutMeterEveryPhaseGetsHalfTheFuse()
{
    PowerOutlets outlets(1);
    // No pass is invoked, so the half fuse and the failure state must already hold when the
    // constructor returns.
    KnHomePowerController controller(20, outlets.list, nullptr, {});
    const QMap<int, Ampacity> expected{{1, 10}, {2, 10}, {3, 10}};
    QCOMPARE(controller.availableCurrentPerPhase(), expected);
    QCOMPARE(controller.phaseState(Phase::L2), State::MainMeterFailure);
}

QTEST_GUILESS_MAIN(TestKnHomePowerController)
#include "tst_knhomepowercontroller.moc"
