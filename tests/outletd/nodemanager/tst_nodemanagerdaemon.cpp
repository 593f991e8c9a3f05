#include "busnames.h"
#include "chargefixture.h"
#include "nodemanagerclient.h"
#include "seccstandin.h"
#include "shareddbustypes.h"
#include "stationrun.h"
#include "testpaths.h"

#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using Alarm = Alarms::AlarmType;

// The outlet daemon as a process on the demonstration platform, with two ISO 15118 outlets:
// /nodemanager as busctl sees it, an answer to every method, the status signal, and the
// hand-over to each outlet's ISO 15118 controller at start-up and when it comes back.
class TestNodeManagerDaemon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void introspection();
    void everyMethodAnswers_data();
    void everyMethodAnswers();
    void statusSignal();
    void iso15118HandOver();

private:
    // Gives busctl's standard output, or an empty array when the tool is missing, runs too long or
    // exits with an error. Callers tell failure from success by emptiness alone; the reason goes
    // to the log as a warning.
    QByteArray busctl(const QStringList& arguments);

    StationRun m_run;
    // A member rather than a local, because it has to be up before the daemon starts and its
    // recorded calls from that moment are compared in the last test.
    SeccStandIn m_secc1{1};
    // Created late, since the bus address is known only once the run has started, and dropped
    // explicitly at the end.
    std::unique_ptr<NodeManagerClient> m_client;
};

void TestNodeManagerDaemon::initTestCase()
{
    // Portvane alone, on the demonstration platform.
    StationRun::Options options = StationRun::vantrelAlone();
    options.programs = {QStringLiteral("Portvane")};
    QString error;
    QVERIFY2(m_run.prepare(options, &error), qPrintable(error));
    registerSharedDBusTypes();
    QVERIFY(m_run.writeFile(QStringLiteral("/mnt/data/etc/vantrel.ini"), "[General]\n"));
    QVERIFY(m_run.writeFile(QStringLiteral("/mnt/data/etc/platform.ini"), "[General]\n"));
    QVERIFY(m_run.writeFile(QStringLiteral("/var/tmp/platform.conf"), "hw_rev=A\n"));
    // The fuses are picked so that each side of the limit decides once: outlet 1 has 32 against
    // the station's 20 and announces 20, outlet 2 has 10 against 20 and announces 10.
    // EvseMinCurrent supplies the 6 that both hand-overs carry.
    writeSettings(
        m_run.root(),
        {QStringLiteral("demo=1"), QStringLiteral("outlet/size=2"), QStringLiteral("fuse=20"),
         QStringLiteral("outlet/1/fuse=32"), QStringLiteral("outlet/2/fuse=10"),
         QStringLiteral("Evse/EvseMinCurrent=6"), QStringLiteral("outlet/1/plc_capable=1"),
         QStringLiteral("outlet/1/plc_modem=lumisil"),
         QStringLiteral("outlet/1/charge_mode_priority=iso15118"),
         QStringLiteral("outlet/1/evse_id=SE*ORV*E1"), QStringLiteral("outlet/2/plc_capable=1"),
         QStringLiteral("outlet/2/plc_modem=insys"),
         QStringLiteral("outlet/2/charge_mode_priority=iso15118"),
         QStringLiteral("outlet/2/evse_id=SE*ORV*E2")});

    // Outlet 1's controller runs before the daemon, outlet 2's comes later.
    QVERIFY(m_secc1.start());
    // Has to follow the start of the first controller, so that the daemon finds that bus name
    // taken and goes through the "already registered" path whose log line the last test looks for.
    QVERIFY2(m_run.startPrograms(&error), qPrintable(error));
    m_client =
        std::make_unique<NodeManagerClient>(m_run.bus().address(), BusNames::SlaveController);
    // Without the subscription the client would record no signals and the status test would run
    // into its time-out.
    QVERIFY(m_client->subscribe());
}

void TestNodeManagerDaemon::cleanupTestCase()
{
    // The client goes before the daemon it talks to.
    m_client.reset();
    m_run.stopPrograms();
}

QByteArray TestNodeManagerDaemon::busctl(const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("busctl"));
    if (program.isEmpty()) {
        qWarning() << "busctl (systemd) is not installed";
        return {};
    }
    QProcess process;
    // The address option points busctl at the bus of this run instead of the machine's own system
    // bus. It comes ahead of the command and its arguments.
    process.start(program,
                  QStringList{QStringLiteral("--address=") + m_run.bus().address()} + arguments);
    // waitForFinished is false both when busctl could not start and when it ran past 5 s, so the
    // exit code is looked at only after the process has ended.
    if (!process.waitForFinished(5000) || process.exitCode() != 0) {
        qWarning() << process.readAllStandardError();
        return {};
    }
    return process.readAllStandardOutput();
}

void TestNodeManagerDaemon::introspection()
{
    // With this option busctl prints the raw introspection XML instead of its table, which makes
    // it comparable with the description file.
    const QByteArray served =
        busctl({QStringLiteral("--xml-interface"), QStringLiteral("introspect"),
                BusNames::SlaveController, SlaveControllerPaths::NodeManager});
    // Empty output means that busctl itself failed; stopping here keeps that from showing up as a
    // difference between interfaces.
    QVERIFY(!served.isEmpty());
    QFile description(
        TestPaths::source(QStringLiteral("interfaces/com.orvex.slavecontroller.nodemanager.xml")));
    QVERIFY(description.open(QIODevice::ReadOnly));
    // Both documents pass through the same members() helper, so the comparison is between what it
    // extracts and not between the XML texts. A method added to the daemon has to be added to the
    // description as well.
    QCOMPARE(members(QString::fromUtf8(served)), members(QString::fromUtf8(description.readAll())));
    // busctl prints a property as its D-Bus type and its value, so "i 2" is a 32-bit integer 2,
    // the number set by outlet/size=2.
    QCOMPARE(busctl({QStringLiteral("get-property"), BusNames::SlaveController,
                     SlaveControllerPaths::NodeManager, SlaveControllerInterfaces::NodeManager,
                     QStringLiteral("outletcontrollers")}),
             QByteArray("i 2\n"));
}

// One row per method, named after it, with the arguments it takes. The rows run in this order
// against the same daemon, so what one call changes is still there for the next.
void TestNodeManagerDaemon::everyMethodAnswers_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");

    // The methods in the list below take just this one argument. port() is also used further down
    // where the number is no outlet, as for the LED intensity of 80.
    const QVariant one = port(1);
    for (const char* method : {"GetProperties",
                               "GetEvseStatus",
                               "GetControllerStatus",
                               "LockConnector",
                               "UnlockConnector",
                               "PauseOutlet",
                               "ResumeOutlet",
                               "StopOutlet",
                               "AuthorizeOutlet",
                               "DeAuthorizeOutlet",
                               "StartOutlet",
                               "EnableOutlet",
                               "DisableOutlet",
                               "InvalidateOutlet",
                               "ResetOutlet",
                               "WakeOutlet",
                               "GetCableRating",
                               "GetTemperature",
                               "GetActiveAlarms",
                               "TriggerRCDSelfTest",
                               "GetPhaseSequence",
                               "GetMeterHwInfo",
                               "StopEnergyMeterSession",
                               "AcknowledgeOpenChargeMeterFileReceived",
                               "GetEmPublicKey",
                               "GetOpenChargeMeterFile"})
        QTest::newRow(method) << method << QVariantList{one};
    // The value is wrapped in a QDBusVariant so that it travels as the D-Bus type v; a bare
    // QString would be sent as s and give the call another signature.
    QTest::newRow("SetProperty") << "SetProperty"
                                 << QVariantList{
                                        one, QStringLiteral("connections"),
                                        QVariant::fromValue(QDBusVariant(QStringLiteral("1,2,3")))};
    QTest::newRow("AssignCurrent") << "AssignCurrent" << QVariantList{one, 10};
    QTest::newRow("GetContactorCycleCount") << "GetContactorCycleCount" << QVariantList{one, one};
    QTest::newRow("SetAlarmState")
        << "SetAlarmState" << QVariantList{one, QVariant::fromValue(Alarm::Contactor), false};
    QTest::newRow("Indicate") << "Indicate" << QVariantList{port(0), 3};
    QTest::newRow("SetLedIntensity") << "SetLedIntensity" << QVariantList{port(80)};
    QTest::newRow("UnlockConnectorOnEVSideDisconnect")
        << "UnlockConnectorOnEVSideDisconnect" << QVariantList{true};
    // An empty QVariantMap still has a type on the bus, a{sv}, so the signature is complete
    // without any entries.
    QTest::newRow("InitEnergyMeterSession")
        << "InitEnergyMeterSession" << QVariantList{one, QVariantMap()};
    QTest::newRow("StartEnergyMeterSession")
        << "StartEnergyMeterSession" << QVariantList{one, QVariantMap()};
}

// Checks only that a normal reply comes back, not what it holds. An unknown method name or a wrong
// argument signature is answered with an ErrorMessage, which fails the row.
void TestNodeManagerDaemon::everyMethodAnswers()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    const QDBusMessage reply = m_client->call(method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
}

void TestNodeManagerDaemon::statusSignal()
{
    // The keep-alive tick sends the status every 2 s.
    m_client->clearSignals();
    // The comma in the filter makes 2 the whole first argument. Signals from before were cleared,
    // so a match is fresh, and 5 s leaves room for two ticks.
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_client->signalsReceived().filter(QStringLiteral("EvseStatusChanged(2,")).isEmpty(),
        5000);
    // Goes through everything received meanwhile, so status signals of either outlet are checked
    // and other signals are passed over.
    for (const QDBusMessage& signal : m_client->signalMessages()) {
        if (signal.member() != u"EvseStatusChanged")
            continue;
        // Argument 0 is the outlet and argument 1 the status map, which arrives marshalled and
        // needs qdbus_cast to become a QVariantMap.
        const QVariantMap status = qdbus_cast<QVariantMap>(signal.arguments().value(1));
        // QVariantMap returns its keys in ascending order, hence the sorted expectation. The
        // comparison is exact: an extra key fails as much as a lost one.
        QCOMPARE(status.keys(), sorted(ControllerKeys + MeterKeys));
        // Compares the type, not the value: the signal has to carry this entry as a single byte.
        QCOMPARE(status.value(QStringLiteral("cp_state")).metaType(), QMetaType::fromType<uchar>());
    }
    const QVariantMap polled = qdbus_cast<QVariantMap>(
        m_client->call(QStringLiteral("GetEvseStatus"), {port(2)}).arguments().value(0));
    // The polled status has the signal's keys and two more, charge_state_str and info.
    QCOMPARE(polled.keys(),
             sorted(ControllerKeys + MeterKeys +
                    QStringList{QStringLiteral("charge_state_str"), QStringLiteral("info")}));
}

// Uses the hand-over from the daemon's start first, then a restart of controller 1, then the first
// appearance of controller 2.
void TestNodeManagerDaemon::iso15118HandOver()
{
    // Each outlet announces the smaller of the station's and its own fuse.
    const QStringList first = seccHandOver(QStringLiteral("SE*ORV*E1"), 20, 6);
    QTRY_COMPARE(m_secc1.calls(), first);
    m_secc1.stop();
    QVERIFY(m_secc1.start());
    QTRY_COMPARE(m_secc1.calls(), first);

    SeccStandIn second(2);
    QVERIFY(second.start());
    QTRY_COMPARE(second.calls(), seccHandOver(QStringLiteral("SE*ORV*E2"), 10, 6));
    // Leaves time for a stray call to reach controller 1 before its record is compared; an
    // immediate check could pass too early.
    QTest::qWait(200);
    QCOMPARE(m_secc1.calls(), first);
    // Shows which path served controller 1 at start-up: its name was found on the bus, not
    // awaited.
    QVERIFY(m_run.portvane().errorOutput().contains(
        QStringLiteral("SECC service is already registered, sending signal")));
}

// Creates a QCoreApplication, which gives QtDBus and QProcess an event loop without needing a
// display. The .moc include is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestNodeManagerDaemon)
#include "tst_nodemanagerdaemon.moc"
