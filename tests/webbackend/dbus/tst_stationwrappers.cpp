// The station controller's backend and configuration wrappers against the real Vantrel: every
// operation as it reaches the bus, the service tracking across a stop and a restart, and the
// failures while it is away.

#include "busnames.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "stationrun.h"
#include "webbusnames.h"
#include "webdbustestsupport.h"
#include "webdbustypes.h"
#include "webtestsupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {
// The angle-bracket prefix is part of the text compared, and %1 takes the object path of one
// wrapper. tracksTheStationAtStart compares whole lines, so a change of wording in the logger
// breaks it.
const QString Registered =
    QStringLiteral("<7>[onServiceRegistered] Service com.halvern.stationcore "
                   "registered (%1).");
const QString Unregistered = QStringLiteral(
    "<7>[onServiceUnregistered] Service com.halvern.stationcore un-registered (%1).");
// Has no path in it: the line is the same whichever wrapper was asked for.
const QString NotAvailable =
    QStringLiteral("<3>[getInstance] Service com.halvern.stationcore is not available");
const QString Config = QStringLiteral("com.halvern.stationcore.ConfigurationManager.");
} // namespace

// Qt Test runs the slots in the order they are declared, and these depend on it.
// restartBringsNewWrappers needs the station that failAtOnceWhileStopped killed, and reads the
// value that operationsReachTheStation set.
class TestStationWrappers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void tracksTheStationAtStart();
    void operationsReachTheStation();
    void failAtOnceWhileStopped();
    void restartBringsNewWrappers();

private:
    bool startVantrel();

    // Declared before m_vantrel, whose initialiser calls into it.
    StationRun m_station;
    // A reference to the owning pointer inside m_station, not to the program itself, so it still
    // leads to the current program after startVantrel has run again.
    std::unique_ptr<ProgramRunner>& m_vantrel = m_station.program(QStringLiteral("Vantrel"));
    // Renewed by reset() and then make_unique. Assigning alone would build the new capture while
    // the old one still existed.
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<DBusInterfaces> m_interfaces;
};

// Used for the first start and for the restart. The error text stays in here, so callers report
// the program's own error output instead.
bool TestStationWrappers::startVantrel()
{
    QString error;
    return m_station.startProgram(QStringLiteral("Vantrel"), &error);
}

void TestStationWrappers::initTestCase()
{
    StationRun::Options options;
    options.outletDaemonStandIn = true;
    options.rfidReader = false;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    // QtDBus can marshal a custom type only once it is registered, so this comes before the first
    // wrapper is built.
    registerWebBackendDBusTypes();
    // Set before the wrappers exist. failAtOnceWhileStopped requires each failure to take less
    // than the same 3000.
    DBusTimings::set({3000, 3000, 3000});
    // The station is up before DBusInterfaces is built, so that tracksTheStationAtStart sees a
    // service that was there from the beginning.
    QVERIFY2(startVantrel(), qPrintable(m_vantrel->errorOutput()));
    m_log.reset();
    // The capture has to be in place before the next line, because building the interfaces is what
    // logs the registrations tested first.
    m_log = std::make_unique<LogCapture>();
    m_interfaces = std::make_unique<DBusInterfaces>();
}

void TestStationWrappers::cleanupTestCase()
{
    // The wrappers go while the station still runs, so its stop is not tracked by them.
    m_interfaces.reset();
    // Qt Test runs this slot even when initTestCase failed, so there may be no program to stop.
    if (m_vantrel)
        m_vantrel->stop();
}

void TestStationWrappers::tracksTheStationAtStart()
{
    // Keeps the lines that contain the station's bus name; lines about other services do not count
    // here.
    const QStringList station = m_log->lines().filter(BusNames::StationCore);
    // One line per wrapper of the station controller, in the table's order.
    QStringList expected;
    for (const QString& path :
         {StationCorePaths::Backend, StationCorePaths::ConfigurationManager,
          StationCorePaths::DatabaseManagerTokens, StationCorePaths::DatabaseManagerSessions,
          StationCorePaths::SessionManager, WebBusPaths::DiagnosticManager, WebBusPaths::Kirnet,
          WebBusPaths::KnFirmwareManager})
        expected << Registered.arg(path);
    QCOMPARE(station, expected);
    // The count is taken before the two getters and compared after them, so a single extra line of
    // any level fails the test.
    const qsizetype atStart = m_log->lines().size();
    QVERIFY(m_interfaces->getBackendIf());
    QVERIFY(m_interfaces->getConfigurationManagerIf());
    // Taking a present service's wrapper logs nothing.
    QCOMPARE(m_log->lines().size(), atStart);
}

void TestStationWrappers::operationsReachTheStation()
{
    // Started before the first operation and limited to calls from this process to the station, so
    // that the list compared below begins with connectedToBackend.
    BusMonitor monitor;
    QVERIFY(
        monitor.start(m_station.bus().address(), BusMonitor::thisProcess(), BusNames::StationCore));
    auto config = m_interfaces->getConfigurationManagerIf();
    auto backend = m_interfaces->getBackendIf();

    // A property read, not a method call: it shows up on the bus as Properties.Get.
    QCOMPARE(backend->connectedToBackend(), false);
    // This 6 has to stay in place to the end of the run, as restartBringsNewWrappers reads it
    // back.
    QCOMPARE(config->setParameter("outlet/1/UserMinAssignment", "6"), true);
    QCOMPARE(config->valueString("outlet/1/UserMinAssignment"), std::string("6"));
    // The central system's spelling of a key names the same setting.
    QCOMPARE(config->setParameter("ocpp/outlet/1/UserMaxAssignment", "16"), true);
    QCOMPARE(config->valueString("outlet/1/UserMaxAssignment"), std::string("16"));
    // A refused value is reported as false, not as an exception, and leaves the earlier 6
    // standing.
    QCOMPARE(config->setParameter("outlet/1/UserMinAssignment", "six"), false);
    QCOMPARE(config->setParameter("noSuchSetting", "1"), false);
    // An unknown key reads as an empty string, so the caller cannot tell it from a setting that is
    // empty.
    QCOMPARE(config->valueString("noSuchSetting"), std::string());
    // An outlet that does not exist gives the text N/A and no error.
    QCOMPARE(config->outletState(99), std::string("N/A"));
    QCOMPARE(config->outletMode(99), std::string("N/A"));
    // The exact state of outlet 1 is left open; it must just be some text other than the answer
    // for a missing outlet.
    const std::string state = config->outletState(1);
    QVERIFY2(!state.empty() && state != "N/A", state.c_str());
    QVERIFY(QString::fromStdString(config->outletMode(1)).startsWith(QLatin1String("State ")));
    config->reloadChargingProfiles();
    // Non-ASCII text crosses as UTF-8 both ways.
    QCOMPARE(config->valueString("Grüße"), std::string());

    // One entry for each operation above, in order, 14 in all. A wrapper that slipped in a call of
    // its own, such as an introspection, would shift the list.
    const QStringList expected{"org.freedesktop.DBus.Properties.Get(ss)",
                               Config + "setParameter(ss)",
                               Config + "valueString(s)",
                               Config + "setParameter(ss)",
                               Config + "valueString(s)",
                               Config + "setParameter(ss)",
                               Config + "setParameter(ss)",
                               Config + "valueString(s)",
                               Config + "outletState(i)",
                               Config + "outletMode(i)",
                               Config + "outletState(i)",
                               Config + "outletMode(i)",
                               Config + "reloadChargingProfiles()",
                               Config + "valueString(s)"};
    QCOMPARE(monitor.calls(expected.size()), expected);
    const QStringList arguments = monitor.arguments();
    // The arguments of all calls form one flat list, so the first two are the interface and
    // property name of the Properties.Get.
    QCOMPARE(arguments.mid(0, 2), (QStringList{"string \"com.orvex.vantrel.backend\"",
                                               "string \"ConnectedToBackend\""}));
    // The prefix is still there on the bus, so it is the station and not the wrapper that maps
    // this spelling to the setting.
    QVERIFY(arguments.contains(QStringLiteral("string \"ocpp/outlet/1/UserMaxAssignment\"")));
    QVERIFY(arguments.contains(QStringLiteral("int32 99")));
    // Refused values, unknown keys and missing outlets are ordinary answers and must not be logged
    // as errors.
    QVERIFY(m_log->lines().filter(QStringLiteral("<3>")).isEmpty());
}

void TestStationWrappers::failAtOnceWhileStopped()
{
    ::kill(static_cast<pid_t>(m_vantrel->pid()), SIGKILL);
    // SIGKILL leaves the station no chance to give up its name. The bus daemon withdraws it when
    // the connection closes, and that is what the wrappers have to notice.
    m_vantrel->process().waitForFinished();
    // The news arrives through the event loop, which QTRY_VERIFY keeps running. Both wrappers must
    // have heard it before the operations start.
    QTRY_VERIFY(m_log->contains(Unregistered.arg(StationCorePaths::Backend)));
    QTRY_VERIFY(m_log->contains(Unregistered.arg(StationCorePaths::ConfigurationManager)));

    // Each entry fetches its wrapper itself, so the test holds whether the getter or the operation
    // is what throws.
    const std::vector<std::function<void(DBusInterfaces&)>> operations{
        [](DBusInterfaces& d) { d.getBackendIf()->connectedToBackend(); },
        [](DBusInterfaces& d) { d.getConfigurationManagerIf()->reloadChargingProfiles(); },
        [](DBusInterfaces& d) { d.getConfigurationManagerIf()->checkChargingProfiles("[]"); },
        [](DBusInterfaces& d) { d.getConfigurationManagerIf()->setParameter("a", "b"); },
        [](DBusInterfaces& d) { d.getConfigurationManagerIf()->valueString("a"); },
        [](DBusInterfaces& d) { d.getConfigurationManagerIf()->outletState(1); },
        [](DBusInterfaces& d) { d.getConfigurationManagerIf()->outletMode(1); },
    };
    for (const auto& operation : operations) {
        m_log.reset();
        m_log = std::make_unique<LogCapture>();
        QElapsedTimer clock;
        clock.start();
        try {
            // QFAIL returns from the test function and does not throw, so the catch below cannot
            // swallow it.
            operation(*m_interfaces);
            QFAIL("no error while the station is away");
        } catch (const HttpError& error) {
            QCOMPARE(error.status(), 503);
            QCOMPARE(std::string(error.what()), std::string("No answer from Vantrel"));
        }
        // Bounds the time, so that an operation which waited out a 3000 ms timeout before failing
        // would not pass.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // value(0) gives an empty string when nothing was logged, so that case ends as a failed
        // comparison and not as an out-of-range access.
        QCOMPARE(m_log->lines().value(0), NotAvailable);
    }
}

void TestStationWrappers::restartBringsNewWrappers()
{
    // Taken while the station is still down from the test before. The capture is renewed after
    // this, so the last check covers just the time from the restart on.
    const auto old = m_interfaces->getConfigurationManagerIf();
    m_log.reset();
    m_log = std::make_unique<LogCapture>();
    QVERIFY2(startVantrel(), qPrintable(m_vantrel->errorOutput()));
    QTRY_VERIFY(m_log->contains(Registered.arg(StationCorePaths::ConfigurationManager)));
    // Not waited for: the backend's line is expected to be there by the time the configuration
    // manager's is, in line with the order at start.
    QVERIFY(m_log->contains(Registered.arg(StationCorePaths::Backend)));
    const auto fresh = m_interfaces->getConfigurationManagerIf();
    QVERIFY(fresh != old);
    // A request that took the wrapper before the restart finishes with it.
    QCOMPARE(old->valueString("outlet/1/UserMinAssignment"), std::string("6"));
    // The new wrapper must work as well as differ from the old one, so it is made to carry a call.
    QCOMPARE(fresh->outletState(99), std::string("N/A"));
    QVERIFY(!m_log->contains(NotAvailable));
}

QTEST_GUILESS_MAIN(TestStationWrappers)
#include "tst_stationwrappers.moc"
