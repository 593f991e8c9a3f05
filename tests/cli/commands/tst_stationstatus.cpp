// The status commands against the real station controller and outlet daemon on the control-unit
// simulator (example settings), with the system manager and hardware monitor stand-ins: the
// outlet blocks follow a plugged-in vehicle, the status table follows the stand-ins' state, and
// the meter list shows the outlet daemon's meters; a hung or stopped peer is named within the
// tool's bounded waits.

#include "busnames.h"
#include "orgvantrelsimcontrolinterface.h"
#include "ostrelrun.h"
#include "stationrun.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <memory>
#include <signal.h>

namespace {
const QString Temperatures = QStringLiteral("Temperatures");
const QString HardwareMonitorPreset = QStringLiteral("org.vantrel.sim.HardwareMonitor");

// The labels of the lines, in the order they came.
QStringList labelsOf(const QByteArray& block)
{
    QStringList labels;
    for (const QByteArray& line : block.split('\n')) {
        // Lines without a colon, such as the title, the dashes and blank lines, give -1 and are
        // left out, and so would be a line that starts with one. "System Uptime [s]: 60" gives
        // "System Uptime [s]".
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            labels << QString::fromUtf8(line.left(colon));
    }
    return labels;
}

// The value cell of the table row with this label.
QByteArray valueOf(const QByteArray& table, const QByteArray& label)
{
    // The colon belongs to the match, so "Charge current" does not hit the row "Charge current
    // limit". The first match wins, and trimming removes the column padding: "board [C]:      25
    // " gives 25.
    for (const QByteArray& line : table.split('\n')) {
        if (line.startsWith(label + ':'))
            return line.mid(label.size() + 1).trimmed();
    }
    // A text rather than an empty value, so that a failed comparison says which row was missing.
    return "(no row " + label + ")";
}

// Cuts out the lines below one outlet's heading. The result is empty both when the outlet is
// missing and when it has no lines, so a check for a missing outlet must look at the whole output.
QByteArray block(const QByteArray& out, int port)
{
    // The newline after the number keeps port 1 from matching the heading of port 10.
    const QByteArray start = "\nEVSE: " + QByteArray::number(port) + '\n';
    const qsizetype from = out.indexOf(start);
    if (from < 0)
        return {};
    // The search starts behind this heading and stops at the blank line before the next one, so
    // the block's last line keeps its own newline and can be matched with "\n" at the end. With no
    // further heading, mid() gets -1 and takes the rest.
    const qsizetype to = out.indexOf("\nEVSE: ", from + start.size());
    return out.mid(from + start.size(), to < 0 ? -1 : to - from - start.size());
}
} // namespace

// All slots work on one running station and in the order declared, and some leave it changed: the
// vehicle plugged in by showsTheOutletControllers is not unplugged, and leavesOutAbsentPeers stops
// the peers for good and so has to come last.
class TestStationStatus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void showsTheOutletControllers();
    void showsTheSystemStatus();
    void showsTheMeters();
    void namesTheSilentPeer_data();
    void namesTheSilentPeer();
    void leavesOutAbsentPeers();

private:
    QProcessEnvironment environment() const;
    QByteArray run(const QString& what);

    // Has to stay the first member: the references below are bound by calling it, and members are
    // initialised in the order of declaration.
    StationRun m_station;
    // These are references to the pointers returned by the station, not copies. They are bound
    // before start() has run, and a reset() through one of them ends the station's own peer.
    std::unique_ptr<StandIn>& m_sysManager = m_station.standIn(QStringLiteral("vt-sim-sysmanager"));
    std::unique_ptr<StandIn>& m_hardwareMonitor = m_station.standIn(QStringLiteral("vt-sim-hwmon"));
    std::unique_ptr<ProgramRunner>& m_portvane = m_station.program(QStringLiteral("Portvane"));
    std::unique_ptr<ProgramRunner>& m_vantrel = m_station.program(QStringLiteral("Vantrel"));
};

// No RFID reader is needed here, but the hardware monitor is: the temperature rows of the system
// status come from it.
void TestStationStatus::initTestCase()
{
    StationRun::Options options;
    options.rfidReader = false;
    options.hardwareMonitor = true;
    QString error;
    QVERIFY2(m_station.start(options, &error), qPrintable(error));
}

// The tool gets the station's root. A VT_CLI_CALL_TIMEOUT_MS set where the tests are run is taken
// out, so it cannot alter the waits that namesTheSilentPeer measures.
QProcessEnvironment TestStationStatus::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VT_ROOT"), m_station.root());
    env.remove(QStringLiteral("VT_CLI_CALL_TIMEOUT_MS"));
    return env;
}

// Folds the exit code into the text: a failed run ends in "exit 1", a good one has nothing added.
// Comparing the output alone thus also proves that the program succeeded.
QByteArray TestStationStatus::run(const QString& what)
{
    const OstrelRun result = ostrelOnce({QStringLiteral("show"), what}, environment());
    return result.exitCode == 0 ? result.out
                                : result.out + "exit " + QByteArray::number(result.exitCode);
}

void TestStationStatus::showsTheOutletControllers()
{
    // The lists are compared whole, so an extra line fails as well as a missing one. A line
    // "Charge current N", which the tool prints when it is given that value, does not occur with
    // these control units.
    const QStringList lineOrder{"Connector Type",         "Fuse OK",
                                "Charge state",           "CP state",
                                "Charge current limit",   "Total accumulated energy",
                                "Session energy",         "Charge Power",
                                "Charge current phase 1", "Charge current phase 2",
                                "Charge current phase 3", "Charge voltage phase 1",
                                "Charge voltage phase 2", "Charge voltage phase 3",
                                "Power factor phase 1",   "Power factor phase 2",
                                "Power factor phase 3",   "Frequency"};
    // The outlet daemon reports a control pilot once it has polled its unit.
    QByteArray out;
    // Each try runs the program again. The assignment sits in the left operand of &&, which is
    // evaluated first, so both outlets are checked in the same output.
    QTRY_VERIFY2_WITH_TIMEOUT(
        block(out = run(QStringLiteral("embedded-controllers")), 1).contains("CP state: A\n") &&
            block(out, 2).contains("CP state: A\n"),
        out.constData(), 10000);
    QVERIFY2(out.startsWith("\nEVSE: 1\n") && !out.contains("EVSE: 3"), out.constData());
    for (int port : {1, 2}) {
        QCOMPARE(labelsOf(block(out, port)), lineOrder);
        QVERIFY2(block(out, port).contains("Charge state: Available\n"), out.constData());
    }

    // A vehicle plugged into outlet 1.
    OrgVantrelSimControlInterface controlUnits(QStringLiteral("org.vantrel.sim.ocu"),
                                               QStringLiteral("/sim"),
                                               QDBusConnection::systemBus());
    // The simulator takes the pilot state as a number: after setting 1 the tool has to show B
    // where it showed A.
    QVERIFY(succeeded(controlUnits.SetProperty(QStringLiteral("/ocu/1"),
                                               QStringLiteral("org.vantrel.sim.Ocu"),
                                               QStringLiteral("CpState"), QDBusVariant(1))));
    // Polled again, because the new state must first travel from the simulator through the outlet
    // daemon.
    QTRY_VERIFY2_WITH_TIMEOUT(
        block(out = run(QStringLiteral("embedded-controllers")), 1).contains("CP state: B\n"),
        out.constData(), 10000);
    // Which state follows is left open; the point is that outlet 1 is no longer available while
    // outlet 2 has not moved.
    QVERIFY2(!block(out, 1).contains("Charge state: Available\n"), out.constData());
    QVERIFY2(block(out, 2).contains("CP state: A\n"), out.constData());
}

void TestStationStatus::showsTheSystemStatus()
{
    // Readings are in tenths of a degree, so 235 shows as 23.5, 250 as 25 and -52 as -5.2. They
    // are given out of alphabetical order on purpose for the row order checked below.
    QVERIFY(succeeded(m_hardwareMonitor->control().SetProperty(
        HardwareMonitorNames::Path, HardwareMonitorPreset, Temperatures,
        QDBusVariant(QStringLiteral("cpu=235,board=250,ambient=-52")))));
    for (const bool wan : {true, false}) {
        QVERIFY(succeeded(m_sysManager->control().SetProperty(
            SysManagerPaths::Network, QStringLiteral("com.orvex.sysmanager.network"),
            QStringLiteral("HasWanConnection"), QDBusVariant(wan))));
        const QByteArray out = run(QStringLiteral("system-status"));
        const QStringList labels = labelsOf(out);
        QCOMPARE(labels.first(), QStringLiteral("System Uptime [s]"));
        // indexOf() gives -1 for a missing label, so the chain also proves that the rows are
        // there: without "ZEV Serial Number", for instance, the first comparison would already be
        // false.
        QVERIFY2(labels.indexOf("Model") < labels.indexOf("ZEV Serial Number") &&
                     labels.indexOf("ZEV Serial Number") < labels.indexOf("Manufactor date") &&
                     labels.indexOf("Manufactor date") < labels.indexOf("Hardware Revision") &&
                     labels.indexOf("Model") > labels.indexOf("System Enabled Status"),
                 out.constData());
        QVERIFY2(!labels.contains("System Serial Number"), out.constData());
        QCOMPARE(valueOf(out, "ZEV Serial Number"), QByteArray("DEV0000001"));
        QCOMPARE(valueOf(out, "Manufactor date"), QByteArray("2026-01-01"));
        QCOMPARE(valueOf(out, "System Internet State"),
                 QByteArray(wan ? "Connected" : "Not Connected"));
        // Everything after the internet state has to be these three rows, sorted by name.
        QCOMPARE(labels.mid(labels.indexOf("System Internet State") + 1),
                 (QStringList{"ambient [C]", "board [C]", "cpu [C]"}));
        QCOMPARE(valueOf(out, "ambient [C]"), QByteArray("-5.2"));
        QCOMPARE(valueOf(out, "board [C]"), QByteArray("25"));
        QCOMPARE(valueOf(out, "cpu [C]"), QByteArray("23.5"));
    }
    // A hung monitor adds no rows once the call has timed out, and is named.
    QVERIFY(succeeded(m_hardwareMonitor->control().SetHung(true)));
    QByteArray out = run(QStringLiteral("system-status"));
    // Resumed before the output is checked: a failing check returns from the slot, and the monitor
    // would otherwise stay hung for the next tests.
    QVERIFY(succeeded(m_hardwareMonitor->control().SetHung(false)));
    // The other rows remain, the peer is named on the last line, and the "exit 1" comes from
    // run().
    QVERIFY2(!out.contains("[C]") && out.contains("System Internet State:") &&
                 out.endsWith("\ncom.orvex.hardwaremonitor did not answer\nexit 1"),
             out.constData());
}

void TestStationStatus::showsTheMeters()
{
    // The outlets' meters are the control units' own: the outlet daemon lists no Modbus meter.
    const QByteArray out = run(QStringLiteral("modbus-meters"));
    // The replace() swaps each line of dashes for one of 58, the width of the headings with a
    // space after each: 15 + 8 + 8 + 6 + 3 * 7 = 58.
    QCOMPARE(out, QByteArray("\n---------------------------------------------------------\n"
                             "Model:SerialNo Address E (kWh) P (W) L1 (A) L2 (A) L3 (A) \n"
                             "---------------------------------------------------------\n"
                             "---------------------------------------------------------\n\n")
                      .replace("---------------------------------------------------------",
                               QByteArray(58, '-')));
}

// "outletDaemon" picks which peer is silenced, "silent" is the line the tool must end with, and
// "value" is a text that has to be in the output once the peer answers again.
void TestStationStatus::namesTheSilentPeer_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("outletDaemon");
    QTest::addColumn<QByteArray>("silent");
    QTest::addColumn<QByteArray>("value");

    const QByteArray sysManager = "com.orvex.sysmanager did not answer\n";
    const QByteArray portvane = "Portvane did not answer\n";
    QTest::newRow("modem status") << QStringList{"show", "modem-status"} << false << sysManager
                                  << QByteArray("Signal Strength [%]: ");
    QTest::newRow("system status") << QStringList{"show", "system-status"} << false << sysManager
                                   << QByteArray("System Internet State: ");
    QTest::newRow("mDNS browse") << QStringList{"mdns-browse"} << false << sysManager
                                 << QByteArray("Serial number");
    QTest::newRow("outlet controllers") << QStringList{"show", "embedded-controllers"} << true
                                        << portvane << QByteArray("CP state: ");
    QTest::newRow("meters") << QStringList{"show", "modbus-meters"} << true << portvane
                            << QByteArray("Model:SerialNo");
}

void TestStationStatus::namesTheSilentPeer()
{
    QFETCH(QStringList, command);
    QFETCH(bool, outletDaemon);
    QFETCH(QByteArray, silent);
    QFETCH(QByteArray, value);

    const auto hang = [this, outletDaemon](bool on) {
        if (outletDaemon)
            return ::kill(pid_t(m_portvane->pid()), on ? SIGSTOP : SIGCONT) == 0;
        return succeeded(m_sysManager->control().SetHung(on));
    };
    QVERIFY(hang(true));
    // Resumes the peer if a check below returns early; a stopped daemon would fail every later
    // test that needs it.
    auto resume = qScopeGuard([&hang] { hang(false); });
    QElapsedTimer clock;
    clock.start();
    OstrelRun run = ostrelOnce(command, environment());
    // Taken right after the run, so that the checks do not count towards the time.
    const qint64 elapsed = clock.elapsed();
    // The message is either the last line after a table or the whole output. The newline in front
    // makes sure that it starts a line of its own.
    QVERIFY2(run.out.endsWith('\n' + silent) || run.out == silent, run.out.constData());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));

    resume.dismiss();
    QVERIFY(hang(false));
    // Answering again, the peer's values are back; its queued calls may hold it up at first.
    QTRY_VERIFY_WITH_TIMEOUT((run = ostrelOnce(command, environment())).exitCode == 0, 15000);
    QVERIFY2(run.out.contains(value) && !run.out.contains("did not answer"), run.out.constData());
}

void TestStationStatus::leavesOutAbsentPeers()
{
    // First the monitor alone goes: the model, which comes from the station controller, must still
    // be shown. A peer without a process is "not running", unlike the hung one above that "did not
    // answer".
    m_hardwareMonitor.reset();
    QByteArray out = run(QStringLiteral("system-status"));
    QVERIFY2(!out.contains("[C]") && out.contains("Model:") &&
                 out.endsWith("\n\ncom.orvex.hardwaremonitor is not running\nexit 1"),
             out.constData());

    m_vantrel.reset();
    m_sysManager.reset();
    // With all three gone one row is left, since the internet state is shown as Not Connected
    // rather than left out. The missing peers are named in a fixed order, each on its own line.
    QCOMPARE(run(QStringLiteral("system-status")),
             QByteArray("\n-------------------------------------\nSystem Status                  "
                        "      \n-------------------------------------\nSystem Internet State: "
                        "Not Connected \n-------------------------------------\n\n"
                        "Vantrel is not running\ncom.orvex.sysmanager is not running\n"
                        "com.orvex.hardwaremonitor is not running\nexit 1"));
    // The outlet daemon has not been stopped here, yet the command names only the station
    // controller: without it there is no outlet to show.
    QCOMPARE(run(QStringLiteral("embedded-controllers")),
             QByteArray("Vantrel is not running\nexit 1"));
}

QTEST_GUILESS_MAIN(TestStationStatus)
#include "tst_stationstatus.moc"
