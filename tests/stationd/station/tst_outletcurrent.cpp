// The current an outlet assigns through the outlet daemon: the lowest of its limits, at most one
// change per spacing, pause and resume of a running session, the suspensions of an unplugged
// vehicle and a faulty meter, the phase output, and the phases a vehicle really draws on.

#include "messagelog.h"
#include "outletsessionfixture.h"

#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <limits>

using EvseManagerTypes::ChargeState;
using namespace std::chrono_literals;

namespace {
// Marks a phase that is absent from a report, as opposed to 0.0, which is a reading of no current.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// The fixture's daemonCalls() lists calls without an interface prefix, so assign(16) is just
// "AssignCurrent(1, 16)". The port is fixed to outlet 1.
QString assign(int amps)
{
    return QStringLiteral("AssignCurrent(1, %1)").arg(amps);
}

// The phase currents of a report; NaN leaves a phase out.
QVariantMap currents(const QList<double>& amps)
{
    QVariantMap values;
    // Phases count from 1 and list entries from 0. {16, 0, 0} gives current1=16, current2=0 and
    // current3=0; three NaN give an empty map. A list shorter than three leaves out the remaining
    // phases too, through the NaN default.
    for (int phase = 1; phase <= 3; ++phase) {
        if (!std::isnan(amps.value(phase - 1, NaN)))
            values.insert(QStringLiteral("current%1").arg(phase), amps.value(phase - 1));
    }
    return values;
}
} // namespace

// The tests follow one pattern: build a controller from configuration text, act on outlet 1, then
// compare what reached the daemon. The fixture is started once, but cleanup() tears the controller
// down after every test and data row, so each of them needs its own build().
class TestOutletCurrent : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fx.start()); }
    void cleanupTestCase() { m_fx.finish(); }
    void cleanup() { m_fx.teardown(); }

    void withinLimits_data();
    void withinLimits();
    void changesAreSpaced();
    void pauseAndResume();
    void zeroWithoutSession();
    void vehicleUnplugged();
    void faultyMeter_data();
    void faultyMeter();
    void phaseOutput_data();
    void phaseOutput();
    void phaseDraw_data();
    void phaseDraw();

private:
    // Picks the calls that concern the current and the phases, leaving other traffic out of the
    // comparisons. Since SetProperty is among them, a stray property change makes the exact list
    // comparisons fail.
    QStringList _assignments()
    {
        return m_fx.daemonCalls({QStringLiteral("SetProperty"), QStringLiteral("AssignCurrent"),
                                 QStringLiteral("PauseOutlet"), QStringLiteral("ResumeOutlet")});
    }

    OutletSessionFixture m_fx;
};

void TestOutletCurrent::withinLimits_data()
{
    QTest::addColumn<QByteArray>("main");
    QTest::addColumn<QByteArray>("outlet"); // platform lines of outlet 1
    QTest::addColumn<int>("cableRating");
    QTest::addColumn<int>("assigned"); // -1: suspended by the power control
    QTest::addColumn<int>("profile");  // 0: none
    QTest::addColumn<int>("derating"); // 0: none
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("minimum");

    // Raises the fuse out of the way so that another limit decides. The first row leaves it out
    // and gets 16 A although assignment and cable allow 32.
    const QByteArray fuse32 = "1\\fuse=32\n";
    QTest::newRow("fuse") << QByteArray() << QByteArray() << 32 << 32 << 0 << 0 << 16 << 6;
    // The connector type alone holds this at 16 A despite the 32 A fuse, cable and assignment, and
    // it lowers the minimum to 4.
    QTest::newRow("household socket") << QByteArray() << fuse32 + "1\\connector=0\n"
                                      << 32 << 32 << 0 << 0 << 16 << 4;
    // With this connector the cable's rating counts: the lowest of 32, 32 and 20 is 20.
    QTest::newRow("user's cable in a type 2 socket") << QByteArray() << fuse32 + "1\\connector=3\n"
                                                     << 20 << 32 << 0 << 0 << 20 << 6;
    QTest::newRow("user maximum") << QByteArray("[outlet]\n1\\UserMaxAssignment=10\n") << fuse32
                                  << 32 << 32 << 0 << 0 << 10 << 6;
    // A user minimum is no cap: the assignment stays at 32 and just minimumCurrent() rises to 10.
    QTest::newRow("user minimum") << QByteArray("[outlet]\n1\\UserMinAssignment=10\n") << fuse32
                                  << 32 << 32 << 0 << 0 << 32 << 10;
    QTest::newRow("charging schedule") << QByteArray() << fuse32 << 32 << 32 << 12 << 0 << 12 << 6;
    QTest::newRow("temperature derating") << QByteArray() << fuse32 << 32 << 32 << 0 << 9 << 9 << 6;
    // All limits at once: the lowest of fuse 32, cable 32, share 7, schedule 12 and derating 9 is
    // 7.
    QTest::newRow("power control's share")
        << QByteArray() << fuse32 << 32 << 7 << 12 << 9 << 7 << 6;
    // A suspension assigns 0 A but leaves the reported minimum at 6.
    QTest::newRow("suspended") << QByteArray() << fuse32 << 32 << -1 << 0 << 0 << 0 << 6;
}

void TestOutletCurrent::withinLimits()
{
    QFETCH(QByteArray, main);
    QFETCH(QByteArray, outlet);
    QFETCH(int, cableRating);
    QFETCH(int, assigned);
    QFETCH(int, profile);
    QFETCH(int, derating);
    QFETCH(int, expected);
    QFETCH(int, minimum);
    // Preset before build(), so the rating is in place when the outlet comes up.
    QVERIFY(m_fx.preset(QStringLiteral("CableRating1"), cableRating));
    QVERIFY(m_fx.build(main, "[outlet]\nsize=1\n" + outlet));
    EmbeddedOutlet* out = m_fx.outlet(1);

    // Zero means the limit is not set at all. Both limits go in before the assignment, because the
    // test expects a single call: assigning 32 first and adding a schedule of 12 afterwards could
    // produce two.
    if (profile)
        out->setProfileLimit(profile);
    if (derating)
        out->setTemperatureLimit(HwMon::Location(2), derating);
    if (assigned < 0)
        QVERIFY(out->suspend());
    else
        QVERIFY(out->setAssignedCurrent(assigned));

    QTRY_COMPARE(_assignments(), (QStringList{assign(expected)}));
    QCOMPARE(out->appliedCurrentLimit(), expected);
    QCOMPARE(out->minimumCurrent(), minimum);
}

void TestOutletCurrent::changesAreSpaced()
{
    OutletTimings timings = OutletSessionFixture::shortTimings();
    // Long enough that the two waits of 150 ms further down still end inside the spacing.
    timings.assignmentDelay = 600ms;
    QVERIFY(m_fx.build({}, "[outlet]\nsize=1\n1\\fuse=32\n", timings));
    EmbeddedOutlet* out = m_fx.outlet(1);
    out->setAssignedCurrent(16);
    QTRY_COMPARE(_assignments().size(), 1);
    // Outlasts the 600 ms spacing that the first assignment started, so the next steps begin from
    // a known state.
    QTest::qWait(700);
    QVERIFY(m_fx.clearDaemonCalls());

    MessageLog log;
    // Lowerings go out at once, within the spacing too: what the outlet gives up may be offered
    // elsewhere already.
    out->setAssignedCurrent(10);
    out->setAssignedCurrent(8);
    QTRY_COMPARE(_assignments(), (QStringList{assign(10), assign(8)}));
    QVERIFY(m_fx.clearDaemonCalls());

    // A raise waits for the rest of the spacing, and the last one wins.
    QElapsedTimer clock;
    // Started shortly after the lowering to 8 A, which began the spacing. The 12 A are held back,
    // replaced by 14 A after 150 ms, and nothing may be sent by 300 ms.
    clock.start();
    out->setAssignedCurrent(12);
    QTest::qWait(150);
    out->setAssignedCurrent(14);
    QTest::qWait(150);
    QVERIFY(_assignments().isEmpty());
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Current assignment delay in effect - not "
                                                    "changing assignment now")));
    QTRY_COMPARE(_assignments(), (QStringList{assign(14)}));
    // The clock starts a little later than the spacing itself, so 540 ms is asked for instead of
    // the full 600.
    QVERIFY2(clock.elapsed() >= 540, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(out->appliedCurrentLimit(), 14);

    // The same value again is sent at once, also within the spacing.
    out->setAssignedCurrent(14);
    QTRY_COMPARE(_assignments().size(), 2);
    // The first entry is the delayed 14 A from above, which was not cleared; mid(1) leaves the
    // repeated one.
    QCOMPARE(_assignments().mid(1), (QStringList{assign(14)}));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("_setNextCurrentLimit setting limit 14")));
}

void TestOutletCurrent::pauseAndResume()
{
    QVERIFY(m_fx.build({}, "[outlet]\nsize=1\n1\\fuse=32\n1\\energymeter=2\n"));
    EmbeddedOutlet* out = m_fx.outlet(1);
    // Charging with a meter reading opens the session that the pause needs; compare
    // zeroWithoutSession().
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging),
                             {{"total_energy", 10.0}, {"total_energy_exported", 0.0}}));
    QVERIFY(out->session()->isValid());
    out->setAssignedCurrent(16);
    QVERIFY(m_fx.report({{"total_energy", 10.5}}));
    // Waits for the ResumeOutlet that accompanies the first 16 A, so that it can't land in the log
    // after the clearing.
    QTRY_VERIFY(_assignments().contains(QStringLiteral("ResumeOutlet(1)")));
    QVERIFY(m_fx.clearDaemonCalls());

    MessageLog log;
    out->pause();
    QVERIFY(out->hasLimitation(SUSPENDED_MANUAL));
    // A pause lowers the current: it goes out at once, within the spacing of the 16 A too.
    QTRY_VERIFY(_assignments().contains(QStringLiteral("PauseOutlet(1)")));
    // The wait above is for PauseOutlet, the later of the two calls, so both are logged by now.
    // The current must drop to 0 before the outlet is paused.
    QCOMPARE(_assignments(), (QStringList{assign(0), QStringLiteral("PauseOutlet(1)")}));
    // The session's energy is brought up to date before the pause.
    QCOMPARE(out->session()->stopEnergy().wattHours(), 10500);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Suspending port: current limit 0")));

    QVERIFY(m_fx.clearDaemonCalls());
    out->resume();
    QVERIFY(!out->hasLimitation(SUSPENDED_MANUAL));
    // The 16 A assigned before the pause come back without a new assignment, again with the
    // current ahead of the outlet call.
    QTRY_COMPARE(_assignments(), (QStringList{assign(16), QStringLiteral("ResumeOutlet(1)")}));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Resuming port: current limit 16")));
}

void TestOutletCurrent::zeroWithoutSession()
{
    QVERIFY(m_fx.build({}));
    MessageLog log;
    // The same pause as in pauseAndResume(), but with no session running the daemon just gets 0 A
    // and no PauseOutlet.
    m_fx.outlet(1)->pause();
    QTRY_COMPARE(_assignments(), (QStringList{assign(0)}));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("_setNextCurrentLimit setting limit 0")));
    // Every assignment is also reported to the central system.
    QVERIFY(!m_fx.backend.statusNotifications.isEmpty());
}

void TestOutletCurrent::vehicleUnplugged()
{
    // Two outlets, so that the signal for port 1 can be shown to leave outlet 2 alone.
    QVERIFY(m_fx.build({}, "[outlet]\nsize=2\n1\\fuse=32\n"));
    EmbeddedOutlet* out = m_fx.outlet(1);
    out->setAssignedCurrent(16);
    QTRY_COMPARE(_assignments().size(), 1);
    QVERIFY(m_fx.clearDaemonCalls());

    MessageLog log;
    QVERIFY(m_fx.emitSignal(QStringLiteral("EvDisConnected"), {QStringLiteral("1")}));
    // Checked without waiting, so this counts on emitSignal() returning after the signal has been
    // handled.
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("_handleEvDisconnected Ev disconnected")));
    QVERIFY(out->hasLimitation(SUSPENDED_EVDISCONNECTED));
    // The other outlet's vehicle is none of this outlet's business.
    QVERIFY(!m_fx.outlet(2)->hasLimitation(SUSPENDED_EVDISCONNECTED));
    QTRY_COMPARE(_assignments(), (QStringList{assign(0)}));

    // Plugging in again lifts the suspension; the outlet's state machine starts it, and its
    // power controller keeps it at 0 A until the vehicle charges. The current follows with the
    // next assignment.
    QVERIFY(m_fx.emitSignal(QStringLiteral("EvConnected"), {QStringLiteral("1")}));
    QVERIFY(!out->hasLimitation(SUSPENDED_EVDISCONNECTED));
    // The log isn't cleared from here on and grows to 0, 0, 16: mid(1) skips the unplugging, and
    // mid(2) below skips the start as well.
    QTRY_COMPARE(_assignments().mid(1), (QStringList{assign(0)}));
    QCOMPARE(out->appliedCurrentLimit(), 0);
    out->setAssignedCurrent(16);
    QTRY_COMPARE(_assignments().mid(2), (QStringList{assign(16)}));
}

void TestOutletCurrent::faultyMeter_data()
{
    QTest::addColumn<bool>("pauseOnFault");
    QTest::addColumn<QList<QVariantMap>>("reports");
    QTest::addColumn<bool>("suspended");

    // A report that lacks the status altogether, which counts as a fault when the setting is on.
    const QVariantMap unknown;
    const QVariantMap sound{{"energymeter_status", 0}};
    const QVariantMap faulty{{"energymeter_status", 3}};
    QTest::newRow("status missing") << true << QList<QVariantMap>{unknown} << true;
    QTest::newRow("faulty") << true << QList<QVariantMap>{sound, faulty} << true;
    // The latest report decides: a sound status after a faulty one lifts the suspension.
    QTest::newRow("sound again") << true << QList<QVariantMap>{faulty, sound} << false;
    QTest::newRow("not configured") << false << QList<QVariantMap>{faulty} << false;
}

void TestOutletCurrent::faultyMeter()
{
    QFETCH(bool, pauseOnFault);
    QFETCH(QList<QVariantMap>, reports);
    QFETCH(bool, suspended);
    QVERIFY(m_fx.build(QByteArray("[General]\npause_on_faulty_energy_meter=") +
                       (pauseOnFault ? "true" : "false") + "\n"));
    EmbeddedOutlet* out = m_fx.outlet(1);
    out->setAssignedCurrent(10);
    QTRY_COMPARE(_assignments().size(), 1);

    for (const QVariantMap& values : reports)
        QVERIFY(m_fx.report(values));
    QCOMPARE(out->hasLimitation(SUSPENDED_ENERGYMETERFAULT), suspended);
    // The assigned 10 A are kept underneath; the suspension just forces the effective limit to 0.
    QCOMPARE(out->effectiveLimit(), suspended ? 0 : 10);
    if (!pauseOnFault) {
        // Leaves time for a wrongly sent assignment to show up before the count is checked again.
        QTest::qWait(100);
        QCOMPARE(_assignments().size(), 1);
    }
}

void TestOutletCurrent::phaseOutput_data()
{
    QTest::addColumn<int>("output");
    QTest::addColumn<QString>("name");
    QTest::newRow("L2") << int(PhaseOutput::L2) << "L2";
    QTest::newRow("all") << int(PhaseOutput::All) << "All";
    QTest::newRow("off") << int(PhaseOutput::Off) << "Off";
    // A value without a name still goes to the daemon as 9, and setPhaseOutput() still returns
    // true; just the log shows "N/A".
    QTest::newRow("unknown") << 9 << "N/A";
}

void TestOutletCurrent::phaseOutput()
{
    QFETCH(int, output);
    QFETCH(QString, name);
    QVERIFY(m_fx.build({}));
    MessageLog log;
    QVERIFY(m_fx.outlet(1)->setPhaseOutput(PhaseOutput(output)));
    QTRY_COMPARE(m_fx.daemonCalls({QStringLiteral("SetProperty")}),
                 QStringList{QStringLiteral("SetProperty(1, \"phaseoutput\", %1)").arg(output)});
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("setPhaseOutput \"%1\"").arg(name)));
}

void TestOutletCurrent::phaseDraw_data()
{
    QTest::addColumn<QByteArray>("outlet"); // platform lines of outlet 1
    QTest::addColumn<bool>("settled");
    QTest::addColumn<QList<QList<double>>>("reports");
    // What phaseUsable() reports, whereas canUse below is what canUsePhase() answers. They differ
    // in two rows: with one phase wired, usable stays true for all three but only L1 can be used;
    // with no draw at all, usable is false throughout and yet each phase can be used.
    QTest::addColumn<QList<bool>>("usable");
    QTest::addColumn<int>("changes");
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<QList<bool>>("canUse");

    const QString notOn = QStringLiteral("EV does not draw current on phase \"%1\"");
    const QByteArray threePhase = "1\\phases=3\n";
    QTest::newRow("charges on L1 only")
        << threePhase << true << QList<QList<double>>{{15.8, 0.05, 0.0}}
        << QList<bool>{true, false, false} << 1 << QStringList{notOn.arg("L2"), notOn.arg("L3")}
        << QList<bool>{true, false, false};
    // The same report as in the row before, but sent without the settling wait, so it must not
    // change anything.
    QTest::newRow("too early") << threePhase << false << QList<QList<double>>{{15.8, 0.05, 0.0}}
                               << QList<bool>{true, true, true} << 0 << QStringList{}
                               << QList<bool>{true, true, true};
    QTest::newRow("single-phase outlet")
        << QByteArray("1\\phases=1\n") << true << QList<QList<double>>{{15.8, 0.05, 0.0}}
        << QList<bool>{true, true, true} << 0 << QStringList{} << QList<bool>{true, true, true};
    // Only L1 is wired to the meter: the other phases are never offered.
    QTest::newRow("meter sees one phase")
        << threePhase + "1\\EvsePhaseRotation=Rxx\n"
        << true << QList<QList<double>>{{0.0, 0.0, 0.0}} << QList<bool>{true, true, true} << 0
        << QStringList{} << QList<bool>{true, false, false};
    // With no phase drawing, any phase may be offered.
    QTest::newRow("0.1 A is no draw")
        << threePhase << true << QList<QList<double>>{{0.1, 0.1, 0.1}}
        << QList<bool>{false, false, false} << 1
        << QStringList{QStringLiteral("EV does not draw current on primary phase \"L1\""),
                       notOn.arg("L2"), notOn.arg("L3")}
        << QList<bool>{true, true, true};
    // The first report drops L2 and L3, the second repeats it without effect, and the third brings
    // L2 back: two changes from three reports.
    QTest::newRow("draws again") << threePhase << true
                                 << QList<QList<double>>{{16, 0, 0}, {16, 0, 0}, {16, 16, 0}}
                                 << QList<bool>{true, true, false} << 2
                                 << QStringList{QStringLiteral("EV draws current on phase \"L2\"")}
                                 << QList<bool>{true, true, false};
    // Three NaN make a report without any current, from which nothing is concluded: the phases
    // stay usable.
    QTest::newRow("no meter readings")
        << threePhase << true << QList<QList<double>>{{NaN, NaN, NaN}}
        << QList<bool>{true, true, true} << 0 << QStringList{} << QList<bool>{true, true, true};
}

void TestOutletCurrent::phaseDraw()
{
    QFETCH(QByteArray, outlet);
    QFETCH(bool, settled);
    QFETCH(QList<QList<double>>, reports);
    QFETCH(QList<bool>, usable);
    QFETCH(int, changes);
    QFETCH(QStringList, logged);
    QFETCH(QList<bool>, canUse);
    QVERIFY(m_fx.build({}, "[outlet]\nsize=1\n" + outlet));
    EmbeddedOutlet* out = m_fx.outlet(1);
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    // Lets the outlet get past the time after the start of charging in which its phase currents
    // are not judged yet.
    if (settled)
        QTest::qWait(350);

    // Spy and log start after the first charging report, so they cover just the reports of the
    // row.
    QSignalSpy schedule(out, &EmbeddedOutlet::scheduleStart);
    MessageLog log;
    for (const QList<double>& amps : reports)
        QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging), currents(amps)));

    const QMap<int, bool> map = out->phaseUsable();
    // QMap::value() gives false for a phase missing from the map, so an expected true also proves
    // that the entry exists.
    QCOMPARE((QList<bool>{map.value(1), map.value(2), map.value(3)}), usable);
    QCOMPARE(schedule.size(), changes);
    for (const QString& line : logged)
        QVERIFY2(log.contains(QtInfoMsg, QStringLiteral("_checkPhasesCurrentDraw ") + line),
                 qPrintable(line));
    // Rows without expected lines demand silence: the check may not log anything for them. In the
    // other rows, further lines beside the listed ones are allowed.
    if (logged.isEmpty())
        QVERIFY(!log.contains(QtInfoMsg, QStringLiteral("_checkPhasesCurrentDraw")));
    QCOMPARE((QList<bool>{out->canUsePhase(1), out->canUsePhase(2), out->canUsePhase(3)}), canUse);
}

QTEST_GUILESS_MAIN(TestOutletCurrent)
#include "tst_outletcurrent.moc"
