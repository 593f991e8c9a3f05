// An outlet's current assignment on its own: raises spaced out and lowerings at once, what a
// session is told when its current goes to 0 and back, the user's limit, and the phases the
// vehicle is judged to draw on.

#include "currentassigner.h"
#include "fakeoutletcontext.h"
#include "outlettimings.h"
#include "systemclock.h"

#include <QTest>

#include <limits>

using namespace std::chrono_literals;
using EvseManagerTypes::ChargeState;
using M = SampledValue::Measurand;
using Usable = QMap<int, bool>;

namespace {
Usable all()
{
    return {{1, true}, {2, true}, {3, true}};
}

// A clock past the meter's freshness.
class LaterClock : public SystemClock {
public:
    QDateTime currentUtc() const override
    {
        return QDateTime::currentDateTimeUtc().addSecs(EnergyMeter::FreshSeconds + 5);
    }
};
} // namespace

class TestCurrentAssigner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup() { OutletTimings::set(OutletTimings()); }

    void raisesWaitLoweringsDoNot();
    void sessionPausesAtZero();
    void userMaxLimit();
    void phaseDraw_data();
    void phaseDraw();

private:
    std::unique_ptr<FakeOutletContext> m_outlet;
};

void TestCurrentAssigner::init()
{
    OutletTimings timings;
    timings.assignmentDelay = 300ms;
    timings.phaseDrawSettle = 0ms;
    OutletTimings::set(timings);
    m_outlet = std::make_unique<FakeOutletContext>();
}

void TestCurrentAssigner::raisesWaitLoweringsDoNot()
{
    CurrentAssigner current(*m_outlet, 1);
    current.assign(16);
    QCOMPARE(m_outlet->daemon, QStringList{"assign 16"});
    QCOMPARE(current.appliedCurrent(), 16);

    // A raise right after waits for the delay and then takes the limit in force by then.
    current.assign(20);
    current.assign(24);
    QCOMPARE(m_outlet->daemon.size(), 1);
    QTRY_COMPARE(m_outlet->daemon, (QStringList{"assign 16", "assign 24"}));

    // A lowering goes out at once, also over a raise that waits.
    current.assign(32);
    current.assign(8);
    QCOMPARE(m_outlet->daemon, (QStringList{"assign 16", "assign 24", "assign 8"}));
    QTest::qWait(450);
    QCOMPARE(m_outlet->daemon.size(), 3);
    QCOMPARE(current.appliedCurrent(), 8);
    // The same value again goes out at once: the daemon may have lost it.
    current.assign(8);
    QCOMPARE(m_outlet->daemon.size(), 4);
}

void TestCurrentAssigner::sessionPausesAtZero()
{
    m_outlet->openSession(3);
    CurrentAssigner current(*m_outlet, 1);
    current.assign(16);
    current.pause();
    QCOMPARE(m_outlet->limits.value(SUSPENDED_MANUAL, -1), 0);
    QCOMPARE(m_outlet->daemon, (QStringList{"assign 16", "resume", "assign 0", "pause"}));
    // The energy so far is taken before the pause.
    QCOMPARE(m_outlet->sessionEnergyUpdates, 1);
    current.resume();
    QVERIFY(!m_outlet->hasLimit(SUSPENDED_MANUAL));
    QTRY_COMPARE(m_outlet->daemon.mid(4), (QStringList{"assign 16", "resume"}));

    // A suspension by the power control drops its assignment.
    current.suspend();
    QVERIFY(!m_outlet->hasLimit(LIMIT_ASSIGNMENT));
    QCOMPARE(current.appliedCurrent(), 0);
    QCOMPARE(m_outlet->statusNotifications, 4);
}

void TestCurrentAssigner::userMaxLimit()
{
    CurrentAssigner current(*m_outlet, 2);
    current.handleSettingUpdated(Setting::Outlet1UserMaxAssignment, SettingValue(QVariant(10)));
    QVERIFY(!m_outlet->hasLimit(LIMIT_USER_MAX));
    current.handleSettingUpdated(Setting::Outlet2UserMaxAssignment, SettingValue(QVariant(10)));
    QCOMPARE(m_outlet->limitOf(LIMIT_USER_MAX), 10);
    current.handleSettingUpdated(Setting::Outlet2UserMaxAssignment, SettingValue(QVariant("")));
    QVERIFY(!m_outlet->hasLimit(LIMIT_USER_MAX));
    current.handleSettingUpdated(Setting::Outlet2UserMinAssignment, SettingValue(QVariant(6)));
    QCOMPARE(m_outlet->scheduleRequests, 3);
}

void TestCurrentAssigner::phaseDraw_data()
{
    QTest::addColumn<bool>("threePhase");
    QTest::addColumn<QList<double>>("amps"); // per phase; NaN: never read
    QTest::addColumn<bool>("thenStale");
    QTest::addColumn<Usable>("usable");
    QTest::addColumn<int>("requests");
    const double none = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("all phases") << true << QList<double>{10, 10, 10} << false << all() << 0;
    QTest::newRow("one phase") << true << QList<double>{10, 0, 0.1} << false
                               << Usable{{1, true}, {2, false}, {3, false}} << 1;
    // A silent meter says nothing, unless a change was seen already.
    QTest::newRow("no readings") << true << QList<double>{none, none, none} << false << all() << 0;
    QTest::newRow("stale after a change") << true << QList<double>{10, 0, 0} << true
                                          << Usable{{1, false}, {2, false}, {3, false}} << 2;
    QTest::newRow("single-phase outlet") << false << QList<double>{10, 0, 0} << false << all() << 0;
}

void TestCurrentAssigner::phaseDraw()
{
    QFETCH(bool, threePhase);
    QFETCH(QList<double>, amps);
    QFETCH(bool, thenStale);
    QFETCH(Usable, usable);
    QFETCH(int, requests);
    m_outlet->threePhase = threePhase;
    m_outlet->state = ChargeState::ActiveCharging;
    CurrentAssigner current(*m_outlet, 1);
    current.setPhaseOrders({1, 2, 3}, {1, 2, 3});
    const M phases[] = {M::CurrentImportL1, M::CurrentImportL2, M::CurrentImportL3};
    for (int i = 0; i < 3; ++i)
        m_outlet->energyMeter.setValue(phases[i], amps.at(i));
    current.checkPhasesCurrentDraw();
    if (thenStale) {
        LaterClock later;
        SystemClock::install(&later);
        current.checkPhasesCurrentDraw();
        SystemClock::install(nullptr);
    }
    QCOMPARE(current.phaseUsable(), usable);
    QCOMPARE(m_outlet->scheduleRequests, requests);
    // A vehicle seen drawing on no phase may use any.
    const bool drawsSomewhere = usable.values().contains(true);
    for (int phase = 1; phase <= 3; ++phase)
        QCOMPARE(current.canUsePhase(phase), usable.value(phase) || !drawsSomewhere);
    current.resetPhaseUsage();
    QCOMPARE(current.phaseUsable(), all());
}

QTEST_GUILESS_MAIN(TestCurrentAssigner)
#include "tst_currentassigner.moc"
