// The outlet daemon's wrappers against the real Portvane on the control-unit simulator: every
// operation with the bytes and words it sends, Portvane stopped, and the production-test object.

#include "busnames.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "stationrun.h"
#include "webdbustestsupport.h"
#include "webdbustypes.h"
#include "webtestsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// Drives the outlet daemon through DBusInterfaces and checks both ends of each call: the value the
// wrapper returns and, through a BusMonitor, the member and arguments that went over the bus. One
// daemon and one set of wrappers, made in initTestCase, serve all tests. The order of the slots
// matters, because stoppedDaemon stops the daemon the earlier tests need and puts another in its
// place. That last test follows the wrappers through the loss of the service and its return in
// production-test mode, waiting each time for the log line that tells the change was noticed.
class TestOutletWrappers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void nodeManagerOperations();
    void measurementOperations();
    void productionTestOnlyInItsMode();
    void stoppedDaemon();

private:
    StationRun m_station;
    // A reference to the station's own slot, not a second owner: the runner that stoppedDaemon
    // assigns here replaces the one m_station holds. It needs m_station to be constructed first,
    // so their order must stay.
    std::unique_ptr<ProgramRunner>& m_portvane = m_station.program(QStringLiteral("Portvane"));
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<DBusInterfaces> m_interfaces;
};

void TestOutletWrappers::initTestCase()
{
    StationRun::Options options;
    options.rfidReader = false;
    options.ledManager = false;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    // QtDBus has to know the custom types before a wrapper can read them from a reply, so they are
    // registered ahead of the first call.
    registerWebBackendDBusTypes();
    DBusTimings::set({8000, 8000, 8000});
    QVERIFY2(m_station.startProgram(QStringLiteral("Portvane"), &error), qPrintable(error));
    m_log = std::make_unique<LogCapture>();
    // Built after the daemon is up and the log capture is in place, so the wrappers find the
    // service and their messages are caught.
    m_interfaces = std::make_unique<DBusInterfaces>();
}

void TestOutletWrappers::cleanupTestCase()
{
    // The wrappers go before the capture, which keeps their last log lines out of the test's
    // output.
    m_interfaces.reset();
    m_log.reset();
}

void TestOutletWrappers::nodeManagerOperations()
{
    // Started before the first call, since the checks below rely on the complete sequence. It is
    // limited to calls from this process to the outlet daemon.
    BusMonitor monitor;
    QVERIFY(monitor.start(m_station.bus().address(), BusMonitor::thisProcess(),
                          BusNames::SlaveController));
    auto evse = m_interfaces->getEvseManagerIf();
    const int outlets = evse->outletControllers();
    QVERIFY(outlets >= 1);
    const QVariantMap properties = evse->getProperties(1);
    QVERIFY2(properties.contains(QStringLiteral("availablecurrent")),
             qPrintable(properties.keys().join(',')));
    // availableCurrent has no bus member of its own: it asks for GetProperties again and picks one
    // entry. That is why GetProperties(y) stands twice in a row in the expected list.
    QCOMPARE(evse->availableCurrent(1), properties.value("availablecurrent").toInt());
    QVERIFY(evse->getEvseStatus(1).contains(QStringLiteral("cp_state")));
    evse->getEmPublicKey(1);
    // Only the low byte of a port travels: 257 is port 1.
    QCOMPARE(evse->getProperties(257).value("port"), properties.value("port"));
    // Port 9 does not exist here. The readers then return an empty map, 0 or an empty string
    // instead of throwing, and line up with the check at the end that no error was logged.
    QVERIFY(evse->getProperties(9).isEmpty());
    QCOMPARE(evse->availableCurrent(9), 0);
    QVERIFY(evse->getEvseStatus(9).isEmpty());
    QCOMPARE(evse->getEmPublicKey(9), QString());
    QCOMPARE(evse->triggerRCDSelfTest(9), 3);

    const QString node = QStringLiteral("com.orvex.slavecontroller.nodemanager.");
    // Waits for all eleven calls made above: one property read, five calls for port 1 counting
    // 257, and five for port 9.
    const QStringList sent = monitor.calls(11);
    QCOMPARE(sent.mid(0, 6),
             (QStringList{"org.freedesktop.DBus.Properties.Get(ss)", node + "GetProperties(y)",
                          node + "GetProperties(y)", node + "GetEvseStatus(y)",
                          node + "GetEmPublicKey(y)", node + "GetProperties(y)"}));
    QVERIFY(sent.contains(node + "TriggerRCDSelfTest(y)"));
    QVERIFY(monitor.arguments().contains(QStringLiteral("string \"outletcontrollers\"")));
    // Five times: GetProperties, availableCurrent, GetEvseStatus and GetEmPublicKey for port 1,
    // then GetProperties for 257, whose low byte is 1 as 257 = 256 + 1.
    QCOMPARE(monitor.arguments().count(QStringLiteral("byte 1")), 5);
    QVERIFY(m_log->lines().filter(QStringLiteral("<3>")).isEmpty());
}

void TestOutletWrappers::measurementOperations()
{
    BusMonitor monitor;
    QVERIFY(monitor.start(m_station.bus().address(), BusMonitor::thisProcess(),
                          BusNames::SlaveController));
    auto meters = m_interfaces->getMeasurementManagerIf();
    const std::vector<std::string> list = meters->meterList();
    const std::string unknown = "/meter/none";
    QCOMPARE(meters->totalEnergy(unknown), 0.0);
    QCOMPARE(meters->power(unknown), 0.0);
    QCOMPARE(meters->voltage(unknown, 1), 0.0);
    QCOMPARE(meters->current(unknown, 2), 0.0);
    // An unknown meter gives 0.0 for its numbers but the text "N/A" for its info, and in neither
    // case an error.
    QCOMPARE(meters->info(unknown), std::string("N/A"));
    for (const std::string& meter : list)
        QVERIFY(meters->totalEnergy(meter) >= 0.0);
    meters->readModbusRegister(65537, 65538);
    meters->setModbusRegister(65537, 65538, 65537);

    const QString mm = QStringLiteral("com.orvex.slavecontroller.MeasurementManager.");
    // Eight fixed calls, namely the list, five for the unknown meter and two for the registers,
    // plus one totalEnergy for each meter listed. An empty list is allowed and leaves eight.
    const QStringList sent = monitor.calls(8 + int(list.size()));
    QVERIFY(sent.contains(mm + "voltage(si)"));
    QVERIFY(sent.contains(mm + "readModbusRegister(qq)"));
    QCOMPARE(sent.last(), mm + "setModbusRegister(qqq)");
    // Words keep their low 16 bits: 65537 is 1, 65538 is 2.
    QCOMPARE(monitor.arguments().mid(monitor.arguments().size() - 5),
             (QStringList{"uint16 1", "uint16 2", "uint16 1", "uint16 2", "uint16 1"}));
}

void TestOutletWrappers::productionTestOnlyInItsMode()
{
    try {
        // With the station's settings the daemon is not in production-test mode, so the request
        // must end in an error. The service itself is running, hence "DBus error" and not "No
        // answer from Portvane".
        m_interfaces->getPortvanePtmIf()->testRS485();
        QFAIL("a production test in normal operation");
    } catch (const HttpError& error) {
        QCOMPARE(std::string(error.what()), std::string("DBus error"));
    }
}

void TestOutletWrappers::stoppedDaemon()
{
    // Stopping the process is not enough: until the main loop has delivered the name's loss, the
    // wrappers still count the service as present. The wait for the log line closes that gap.
    m_portvane->stop();
    QTRY_VERIFY(m_log->contains("<7>[onServiceUnregistered] Service com.orvex.slavecontroller "
                                "un-registered (/nodemanager)."));
    m_log.reset();
    m_log = std::make_unique<LogCapture>();
    // The exception among the operations: without the daemon it returns 0 and logs one warning,
    // where those in the list below throw.
    QCOMPARE(m_interfaces->getEvseManagerIf()->outletControllers(), 0);
    QVERIFY(m_log->lines().filter(QStringLiteral("<4>[outletControllers]")).size() == 1);
    // Each entry fetches its wrapper inside the function, so an error is caught whether it comes
    // from the getter or from the call.
    const std::vector<std::function<void(DBusInterfaces&)>> operations{
        [](DBusInterfaces& d) { d.getEvseManagerIf()->getProperties(1); },
        [](DBusInterfaces& d) { d.getEvseManagerIf()->availableCurrent(1); },
        [](DBusInterfaces& d) { d.getEvseManagerIf()->getEvseStatus(1); },
        [](DBusInterfaces& d) { d.getEvseManagerIf()->getEmPublicKey(1); },
        [](DBusInterfaces& d) { d.getEvseManagerIf()->triggerRCDSelfTest(1); },
        [](DBusInterfaces& d) { d.getMeasurementManagerIf()->meterList(); },
        [](DBusInterfaces& d) { d.getMeasurementManagerIf()->readModbusRegister(1, 2); },
        [](DBusInterfaces& d) { d.getMeasurementManagerIf()->setModbusRegister(1, 2, 3); },
        [](DBusInterfaces& d) { d.getMeasurementManagerIf()->info("/m"); },
        [](DBusInterfaces& d) { d.getMeasurementManagerIf()->voltage("/m", 1); },
    };
    for (const auto& operation : operations) {
        try {
            operation(*m_interfaces);
            QFAIL("no error without the outlet daemon");
        } catch (const HttpError& error) {
            QCOMPARE(error.status(), 503);
            QCOMPARE(std::string(error.what()), std::string("No answer from Portvane"));
        }
    }

    // Without its station settings the daemon starts in production-test mode, and answers.
    QTemporaryDir ptsRoot;
    // A second root with only the two platform files copied in. QFile::copy does not create
    // folders, so each target folder is made first.
    const QString etc = ptsRoot.filePath(QStringLiteral("mnt/data/etc"));
    QVERIFY(QDir().mkpath(etc));
    QVERIFY(QFile::copy(m_station.etc() + QStringLiteral("/platform.ini"),
                        etc + QStringLiteral("/platform.ini")));
    QVERIFY(QDir().mkpath(ptsRoot.filePath(QStringLiteral("var/tmp"))));
    QVERIFY(QFile::copy(m_station.root() + QStringLiteral("/var/tmp/platform.conf"),
                        ptsRoot.filePath(QStringLiteral("var/tmp/platform.conf"))));
    // The new runner uses the station's notify object but has its own root. Assigning through the
    // reference releases the old, already stopped runner.
    m_portvane = std::make_unique<ProgramRunner>(QStringLiteral("Portvane"), ptsRoot.path(),
                                                 &m_station.notify());
    m_portvane->start();
    QVERIFY2(m_portvane->waitForReady(), qPrintable(m_portvane->errorOutput()));
    QTRY_VERIFY(m_log->contains("<7>[onServiceRegistered] Service com.orvex.slavecontroller "
                                "registered (/pts)."));
    // Only the absence of an error counts; the result of the test itself is not compared.
    const CallOutcome outcome =
        runOffMain([&] { return QVariant(m_interfaces->getPortvanePtmIf()->testRS485()); });
    QVERIFY2(!outcome.threw, outcome.text.c_str());
    // Stopped before ptsRoot goes out of scope, as that deletes the folder the daemon is running
    // on.
    m_portvane->stop();
}

// The event loop of the application made here delivers the registration signals that the QTRY
// checks wait for.
QTEST_GUILESS_MAIN(TestOutletWrappers)
#include "tst_outletwrappers.moc"
