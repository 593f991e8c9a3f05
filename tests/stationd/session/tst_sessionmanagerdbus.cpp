// The session manager as the web backend, the service tool and the outlet daemon see it on the
// bus: what it publishes, and what its methods read and reach.

#include "busctl.h"
#include "busnames.h"
#include "childguard.h"
#include "dbusmanager.h"
#include "interfacexml.h"
#include "messagelog.h"
#include "runningcost.h"
#include "sessionfixture.h"
#include "sessionstationlink.h"
#include "shareddbustypes.h"
#include "testbus.h"
#include "testpaths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {
// Two outlets whose records and EV addresses the test sets; records what the bus asked of them.
class FakeStation : public SessionStationLink {
public:
    // An empty mac means an outlet with no EV on it, and a default record means one that has not
    // charged; a port that does not exist has no entry at all.
    struct Outlet {
        ChargeSession record;
        QString mac;
    };

    bool hasOutlet(int port) const override { return outlets.contains(port); }
    std::optional<QString> meterSessionOcmf(int) const override { return std::nullopt; }
    void handleTimeChanged() override {}
    void startSession(int port) override { _record(QStringLiteral("start"), port); }
    // The text after the verb is part of what requestsReachTheOutlets() compares, so a change here
    // must be made there too.
    void stopSession(int port) override { _record(QStringLiteral("stop Other"), port); }
    void pauseSession(int port) override { _record(QStringLiteral("pause schedule"), port); }
    void resumeSession(int port) override { _record(QStringLiteral("resume schedule"), port); }
    std::optional<ChargeSession> outletSession(int port) const override
    {
        // value() would hand back a default Outlet for an unknown port, which would look like an
        // outlet that has not charged; nullopt keeps the two cases apart.
        if (!outlets.contains(port))
            return std::nullopt;
        return outlets.value(port).record;
    }
    std::optional<QString> evMacAddress(int port) const override
    {
        // The same distinction decides GetMac's reply: nullopt for port 9 ends as "invalid
        // outlet", an empty address for port 1 as an empty string.
        if (!outlets.contains(port))
            return std::nullopt;
        return outlets.value(port).mac;
    }

    // Keyed by port; the keys alone decide which outlets exist. Writing through operator[] with a
    // new port therefore adds an outlet.
    QHash<int, Outlet> outlets;
    QStringList calls;

private:
    // Requests for unknown ports leave no entry, so the list shows what reached an outlet, in
    // order: stopSession(2) adds "stop Other 2", stopSession(7) adds nothing.
    void _record(const QString& call, int port)
    {
        if (outlets.contains(port))
            calls << call + QLatin1Char(' ') + QString::number(port);
    }
};

QString uuidText(int n, QUuid::StringFormat format)
{
    return SessionFixture::uuid(n).toString(format);
}
} // namespace

// The manager runs in this process and answers from the test's own thread, while its callers are
// child processes or the second connection "peer". A test that waits for a reply must therefore
// keep the event loop turning. The bus and the station object last for the whole run; the fixture
// with its manager is built anew for each test function and data row.
class TestSessionManagerDBus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void publishesTheInterfaceFile();
    void internalOperationsAreNotOnTheBus_data();
    void internalOperationsAreNotOnTheBus();
    void getMac_data();
    void getMac();
    void getSession_data();
    void getSession();
    void listsRunningSessionsOnly();
    void activeSessionOfAnOutlet();
    void finishedSessionIsNoLongerActive();
    void requestsReachTheOutlets();
    void costSignalsOnTheBus();

private:
    Busctl::Result busctl(const QStringList& arguments) const;
    Busctl::Result gdbusCall(const QString& method, const QStringList& arguments) const;
    ChargeSession runningSession(int port, int wattHours);

    TestBus m_bus;
    std::unique_ptr<SessionFixture> m_fixture;
    // Declared after m_fixture and so destroyed before it. The manager is given this object's
    // address, which is why cleanup() has to drop the fixture first.
    FakeStation m_station;
    // Path of the gdbus tool, empty if it is not installed; the tests that use it then skip, or
    // leave out that part.
    QString m_gdbus;
};

void TestSessionManagerDBus::initTestCase()
{
    // The bus has to run before services are registered on it and before its address can be used
    // for the second connection.
    QVERIFY(m_bus.start());
    QVERIFY(DBusManager::instance().registerServices());
    // Later calls find this connection by its name. Being separate from the one the services use,
    // it sends them through the bus daemon as a foreign process would, not straight to a local
    // object.
    QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("peer"));
    m_gdbus = QStandardPaths::findExecutable(QStringLiteral("gdbus"));
}

void TestSessionManagerDBus::init()
{
    // A skip in init() also skips the test function, so no test runs without a fixture.
    if (!Busctl(m_bus).isAvailable())
        QSKIP("busctl is not installed");
    // m_station outlives the fixture, so addresses, records and calls left by the previous test or
    // row, such as the EV address getMac() sets, are wiped here.
    m_station.outlets = {{1, {}}, {2, {}}};
    m_station.calls.clear();
    m_fixture = std::make_unique<SessionFixture>();
    // The link is set before the test makes its first call, since the answers about outlets come
    // from m_station.
    m_fixture->startManager().setStationLink(&m_station);
}

void TestSessionManagerDBus::cleanup()
{
    // Without this, the next init() would build its fixture while the old one still existed,
    // because make_unique runs before the assignment deletes the old object.
    m_fixture.reset();
}

void TestSessionManagerDBus::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
}

Busctl::Result TestSessionManagerDBus::busctl(const QStringList& arguments) const
{
    // The arguments follow busctl's order: method, then the signature and the values if it takes
    // any, as in GetMac, i, 2.
    return Busctl(m_bus).run(QStringList{QStringLiteral("call"), BusNames::StationCore,
                                         StationCorePaths::SessionManager,
                                         StationCoreInterfaces::SessionManager} +
                             arguments);
}

Busctl::Result TestSessionManagerDBus::gdbusCall(const QString& method,
                                                 const QStringList& arguments) const
{
    // Unlike busctl, gdbus wants interface and method joined by a dot and takes the values without
    // a signature. The explicit address points it at the test's bus instead of the user's or the
    // system's.
    QProcess process;
    process.start(m_gdbus,
                  QStringList{QStringLiteral("call"), QStringLiteral("--address"), m_bus.address(),
                              QStringLiteral("--dest"), BusNames::StationCore,
                              QStringLiteral("--object-path"), StationCorePaths::SessionManager,
                              QStringLiteral("--method"),
                              StationCoreInterfaces::SessionManager + QLatin1Char('.') + method} +
                      arguments);
    // The manager answers from this thread.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000))
        process.kill();
    // Collects the process after a kill; if it has ended by itself this returns at once.
    process.waitForFinished();
    return {process.exitCode(), process.readAllStandardOutput().trimmed(),
            process.readAllStandardError().trimmed()};
}

// Registered as the outlet does it; the outlet's copy carries the reading.
ChargeSession TestSessionManagerDBus::runningSession(int port, int wattHours)
{
    ChargeSession session;
    session.setConnectorId(port);
    session.setTag(std::make_shared<IdToken>(QStringLiteral("04A2B3C4")));
    // The session starts at 1000 Wh, so with wattHours 2500 the outlet's record ends at 3500 and
    // the bus should report 2.5.
    session.start(Energy(1000), Energy());
    // Registered before the reading is set: the manager is handed a session without it, so an
    // energy seen on the bus must come from the outlet's record. The copy for the outlet is taken
    // last, with whatever registerStart() wrote into the session.
    m_fixture->manager->registerStart(session);
    session.setStopEnergy(Energy(1000 + wattHours));
    m_station.outlets[port].record = session;
    return session;
}

void TestSessionManagerDBus::publishesTheInterfaceFile()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::StationCore, StationCorePaths::SessionManager,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    // BlockWithGui keeps the event loop running during the wait. With a plain blocking call the
    // manager, living in this thread, could not answer and the call would run into its 5000 ms
    // limit.
    const QDBusMessage reply =
        QDBusConnection(QStringLiteral("peer")).call(call, QDBus::BlockWithGui, 5000);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QString interface = StationCoreInterfaces::SessionManager;
    // Pins the expected description itself, so the comparison below cannot pass with nothing on
    // both sides. The number has to follow when the interface changes.
    QCOMPARE(InterfaceXml::parse(InterfaceXml::described(interface), interface).size(), 14);
    const QString difference =
        InterfaceXml::compareWithFile(reply.arguments().value(0).toString(), interface);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // The comparison above has already been made by now; a missing gdbus costs just the check of
    // how the tool prints the interface.
    if (m_gdbus.isEmpty())
        QSKIP("gdbus is not installed");
    QProcess introspect;
    introspect.start(m_gdbus, {QStringLiteral("introspect"), QStringLiteral("--address"),
                               m_bus.address(), QStringLiteral("--dest"), BusNames::StationCore,
                               QStringLiteral("--object-path"), StationCorePaths::SessionManager});
    QVERIFY(QTest::qWaitFor([&] { return introspect.state() == QProcess::NotRunning; }, 10000));
    const QByteArray text = introspect.readAllStandardOutput();
    // The port is a byte (y) in the signal although the methods take an int (i), and a running
    // cost is a struct of nine strings.
    QVERIFY(text.contains("RunningCostDataChanged(y port,\n"));
    QVERIFY(text.contains("(sssssssss) properties);"));
    QVERIFY(text.contains("getSession(in  s id,\n"));
}

void TestSessionManagerDBus::internalOperationsAreNotOnTheBus_data()
{
    QTest::addColumn<QStringList>("call");
    QTest::newRow("registerStart") << QStringList{QStringLiteral("registerStart")};
    QTest::newRow("setup") << QStringList{QStringLiteral("setup")};
    QTest::newRow("clearRunningCost") << QStringList{QStringLiteral("clearRunningCost"),
                                                     QStringLiteral("i"), QStringLiteral("1")};
    // deleteLater is a slot that QObject brings along, so exporting the manager's slots wholesale
    // would put it on the bus.
    QTest::newRow("deleteLater") << QStringList{QStringLiteral("deleteLater")};
}

void TestSessionManagerDBus::internalOperationsAreNotOnTheBus()
{
    QFETCH(QStringList, call);
    const Busctl::Result result = busctl(call);
    QVERIFY(result.exitCode != 0);
    // Checking the error text keeps a busctl that failed for some other reason from passing.
    // "nknown" matches both "Unknown" and "unknown".
    QVERIFY2(result.err.contains("nknown") || result.err.contains("No such"),
             result.err.constData());
}

void TestSessionManagerDBus::getMac_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("reply");
    // Replies are compared as busctl prints them, signature first. An unknown port gets a normal
    // string reply, not a bus error.
    QTest::newRow("no such outlet") << QStringLiteral("9") << QByteArray("s \"invalid outlet\"");
    QTest::newRow("no EV") << QStringLiteral("1") << QByteArray("s \"\"");
    QTest::newRow("EV") << QStringLiteral("2") << QByteArray("s \"00:7d:fa:01:02:03\"");
}

void TestSessionManagerDBus::getMac()
{
    QFETCH(QString, port);
    QFETCH(QByteArray, reply);
    m_station.outlets[2].mac = QStringLiteral("00:7d:fa:01:02:03");
    const Busctl::Result result = busctl({QStringLiteral("GetMac"), QStringLiteral("i"), port});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(result.out, reply);
}

void TestSessionManagerDBus::getSession_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("found");
    QTest::newRow("braced") << uuidText(7, QUuid::WithBraces) << true;
    QTest::newRow("without braces") << uuidText(7, QUuid::WithoutBraces) << true;
    QTest::newRow("finished, still stored") << uuidText(8, QUuid::WithBraces) << true;
    // The test stores sessions 7 and 8, so 9 is a well-formed id without a row. This and the
    // malformed ids below all give an empty map.
    QTest::newRow("unknown") << uuidText(9, QUuid::WithBraces) << false;
    QTest::newRow("no uuid") << QStringLiteral("session-7") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestSessionManagerDBus::getSession()
{
    QFETCH(QString, id);
    QFETCH(bool, found);
    ChargeSession running = m_fixture->addSession(7, SessionFixture::at(10), {}, 41);
    running.setReservationId(5);
    // setReservationId() changes just the local copy that addSession() returned, so the row has to
    // be written again.
    m_fixture->sessions->updateSession(running);
    m_fixture->addSession(8, SessionFixture::at(8), SessionFixture::at(9), 40);

    // Called through Qt rather than busctl so that the values arrive typed and can be compared one
    // by one.
    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::StationCore, StationCorePaths::SessionManager,
        StationCoreInterfaces::SessionManager, QStringLiteral("getSession"));
    call << id;
    const QDBusMessage reply =
        QDBusConnection(QStringLiteral("peer")).call(call, QDBus::BlockWithGui, 5000);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Checked before the split on found: an unknown id is answered with the same type, just
    // without entries.
    QCOMPARE(reply.signature(), QStringLiteral("a{sv}"));
    const QVariantMap map = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    if (!found) {
        QVERIFY(map.isEmpty());
        return;
    }
    // QVariantMap sorts its keys, so the expected list has to be in alphabetical order.
    QCOMPARE(map.keys(), (QStringList{"chargetime", "energy", "ocppreservation", "ocpptransaction",
                                      "startdate", "tag"}));
    QCOMPARE(map.value("tag").toString(), QStringLiteral("04A2B3C4"));
    const bool finished = id == uuidText(8, QUuid::WithBraces);
    // Energy is in kWh: 8 Wh for session 8 gives 0.008, and 7 Wh for session 7 gives 0.007.
    QCOMPARE(map.value("energy").toDouble(), finished ? 0.008 : 0.007);
    QCOMPARE(map.value("ocpptransaction").toInt(), finished ? 40 : 41);
    QCOMPARE(map.value("ocppreservation").toInt(), finished ? 0 : 5);
    // A date travels as a D-Bus struct inside the variant and needs qdbus_cast; a plain
    // toDateTime() would not unpack it.
    QCOMPARE(qdbus_cast<QDateTime>(map.value("startdate")), SessionFixture::at(finished ? 8 : 10));
    // Session 8 ran from 8 to 9 o'clock, 3600 s. Session 7 has no stop time that would fix its
    // value.
    if (finished)
        QCOMPARE(map.value("chargetime").toInt(), 3600);
}

void TestSessionManagerDBus::listsRunningSessionsOnly()
{
    Busctl::Result result = busctl({QStringLiteral("sessions")});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // busctl prints an array as its signature, the number of entries and then the entries; this is
    // the empty list.
    QCOMPARE(result.out, QByteArray("as 0"));

    // Stored but finished: waits in the table for its export, yet is not running.
    m_fixture->addSession(3, SessionFixture::at(8), SessionFixture::at(9));
    const ChargeSession one = runningSession(1, 10);
    ChargeSession two = runningSession(2, 20);
    two.stop(Energy(1020), StopReason::Local);
    // Takes the second session off the running ones, so the list below must hold the first alone.
    m_fixture->manager->registerStop(two);

    result = busctl({QStringLiteral("sessions")});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(result.out, "as 1 \"" + one.id().toString(QUuid::WithBraces).toLatin1() + '"');
}

void TestSessionManagerDBus::activeSessionOfAnOutlet()
{
    runningSession(1, 2500);

    Busctl::Result result =
        busctl({QStringLiteral("getActiveSessionEnergy"), QStringLiteral("i"), "1"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(result.out, QByteArray("d 2.5"));

    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::StationCore, StationCorePaths::SessionManager,
        StationCoreInterfaces::SessionManager, QStringLiteral("getActiveSessionDataByPort"));
    call << 1;
    const QDBusMessage reply =
        QDBusConnection(QStringLiteral("peer")).call(call, QDBus::BlockWithGui, 5000);
    const QVariantMap map = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    QCOMPARE(map.value("energy").toDouble(), 2.5);
    // The same number of entries as getSession() returns for a stored session.
    QCOMPARE(map.size(), 6);

    // Created before the calls, as it has to be listening when the manager, in this same process,
    // writes its messages.
    MessageLog log;
    result = busctl({QStringLiteral("getActiveSessionEnergy"), QStringLiteral("i"), "9"});
    // An unknown port is answered with a zero or an empty map plus a critical message, so the
    // caller sees no bus error.
    QCOMPARE(result.out, QByteArray("d 0"));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("getActiveSessionEnergy not valid outlet")));
    result = busctl({QStringLiteral("getActiveSessionDataByPort"), QStringLiteral("i"), "9"});
    QCOMPARE(result.out, QByteArray("a{sv} 0"));
    QVERIFY(log.contains(QtCriticalMsg,
                         QStringLiteral("getActiveSessionDataByPort Data requested for port 9 , "
                                        "which does not exist.")));
}

void TestSessionManagerDBus::finishedSessionIsNoLongerActive()
{
    ChargeSession session = runningSession(1, 1200);
    // 2200 is the start reading of 1000 plus the 1200 Wh charged, matching the record that
    // runningSession() made.
    session.stop(Energy(2200), StopReason::Local);
    m_fixture->manager->registerStop(session);
    // The outlet still holds its finished record.
    m_station.outlets[1].record = session;

    MessageLog log;
    Busctl::Result result =
        busctl({QStringLiteral("getActiveSessionDataByPort"), QStringLiteral("i"), "1"});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(result.out, QByteArray("a{sv} 0"));
    QVERIFY(log.contains(QtCriticalMsg,
                         QStringLiteral("getActiveSessionDataByPort No active session")));

    // The two methods differ once a session has ended: the data needs an active session, while the
    // energy still comes from the outlet's last record, 2200 - 1000 = 1200 Wh or 1.2.
    result = busctl({QStringLiteral("getActiveSessionEnergy"), QStringLiteral("i"), "1"});
    QCOMPARE(result.out, QByteArray("d 1.2"));

    // An outlet that never charged holds a record without readings.
    result = busctl({QStringLiteral("getActiveSessionEnergy"), QStringLiteral("i"), "2"});
    QCOMPARE(result.out, QByteArray("d 0"));
}

void TestSessionManagerDBus::requestsReachTheOutlets()
{
    // D-Bus method names are case-sensitive, so the mixed spelling has to stay as published.
    for (const char* method : {"startSession", "stopSession", "PauseSession", "ResumeSession"}) {
        const Busctl::Result result =
            busctl({QString::fromLatin1(method), QStringLiteral("i"), QStringLiteral("2")});
        QVERIFY2(result.exitCode == 0, result.err.constData());
        // An unknown port is answered and reaches no outlet.
        QCOMPARE(busctl({QString::fromLatin1(method), QStringLiteral("i"), "7"}).exitCode, 0);
    }
    // Repeats one request through a second client, on port 1 so that its entry can be told from
    // the busctl ones.
    if (!m_gdbus.isEmpty())
        QCOMPARE(gdbusCall(QStringLiteral("stopSession"), {QStringLiteral("1")}).exitCode, 0);
    QStringList expected{"start 2", "stop Other 2", "pause schedule 2", "resume schedule 2"};
    if (!m_gdbus.isEmpty())
        expected << QStringLiteral("stop Other 1");
    // Compares the order too: four entries for port 2 in loop order, none for port 7, and the
    // gdbus one last.
    QCOMPARE(m_station.calls, expected);
}

void TestSessionManagerDBus::costSignalsOnTheBus()
{
    if (m_gdbus.isEmpty())
        QSKIP("gdbus is not installed");
    QProcess monitor;
    ChildGuard::guard(monitor);
    monitor.start(m_gdbus, {QStringLiteral("monitor"), QStringLiteral("--address"), m_bus.address(),
                            QStringLiteral("--dest"), BusNames::StationCore,
                            QStringLiteral("--object-path"), StationCorePaths::SessionManager});
    // Collects the output over many reads, as a word searched for may arrive in two pieces.
    QByteArray out;
    // It says so once it has subscribed.
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += monitor.readAllStandardOutput();
            return out.contains("Monitoring");
        },
        5000));

    CostInformationTypes::FinalCost cost;
    cost.setCost(QStringLiteral("6.10"));
    cost.setCurrency(QStringLiteral("EUR"));
    // The monitor may print its banner before its match rule is in place: the signals go
    // out again until it has seen both.
    QElapsedTimer sent;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The timer is invalid until its first start(), so the first pass sends at once and
            // later passes wait for more than 500 ms since the last sending.
            if (!sent.isValid() || sent.elapsed() > 500) {
                m_fixture->manager->reportFinalCost(2, cost);
                m_fixture->manager->clearRunningCost(1);
                sent.start();
            }
            out += monitor.readAllStandardOutput();
            return out.contains("RunningCostDataChanged") && out.contains("FinalCostDataChanged");
        },
        10000));
    // gdbus monitor does not end by itself.
    monitor.kill();
    monitor.waitForFinished();
    // Port 2 as a byte, then the four strings of a final cost; the two that were not set arrive
    // empty.
    QVERIFY2(out.contains("FinalCostDataChanged (byte 0x02, ('6.10', '', '', 'EUR'))"),
             out.constData());
    // Clearing is sent as a running cost whose nine strings are all empty.
    QVERIFY2(out.contains("RunningCostDataChanged (byte 0x01, ('', '', '', '', '', '', '', '', "
                          "''))"),
             out.constData());
}

// Needs an event loop for D-Bus and the child processes but no display, hence the main without a
// GUI.
QTEST_GUILESS_MAIN(TestSessionManagerDBus)
#include "tst_sessionmanagerdbus.moc"
