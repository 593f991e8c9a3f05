#include "busctl.h"
#include "busnames.h"
#include "comorvexfactoryinterface.h"
#include "comorvexrestrictedinterface.h"
#include "comorvextimeinterface.h"
#include "dbusmanager.h"
#include "orgfreedesktopdbusobjectmanagerinterface.h"
#include "peercalls.h"
#include "standin.h"
#include "sysmanagercalls.h"
#include "sysmanagerproperties.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTest>

#include <functional>

using Request = std::function<void()>;
// Lets a Request be stored in a test data column, which goes through Qt's meta-type system.
Q_DECLARE_METATYPE(Request)

namespace {
// Short enough to sit out in a test, yet long enough that a chain of waits breaks the 3000 ms
// limits below.
constexpr int ShortReadTimeoutMs = 300;
// Long enough to tell one wait from two when the LAN address is read.
constexpr int LongReadTimeoutMs = 3000;

// Every request that is sent without waiting.
QList<Request> fireAndForget()
{
    return {restartRfidcd,
            syncHwClock,
            restartEvseManager,
            [] { startService(QStringLiteral("MqttBrokerNone")); },
            [] { stopService(QStringLiteral("MqttBrokerNone")); },
            [] { restartService(QStringLiteral("SystemdJournald")); },
            [] { resetSystem(QStringLiteral("test")); },
            [] { softResetSystem(QStringLiteral("test")); },
            disableCoreDumps,
            clearCoreDumps,
            setupCoreDumps,
            [] {
                // The value 2 is valid, so a call is really sent; 0 or 3 would only log a warning.
                startMqttBroker(2);
            }};
}
} // namespace

// The station's requests to the system manager, checked against the stand-in's record.
class TestSysManagerCalls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void withoutSystemManager();
    void requestsAreSentAsCalls_data();
    void requestsAreSentAsCalls();
    void invalidBrokerSecurityStartsNothing_data();
    void invalidBrokerSecurityStartsNothing();
    void propertiesAreRead();
    void hungSystemManager();
    void declaredInterfacesNeverBuilt();

private:
    void _startStandIn();

    TestBus m_bus;
    // Declared after the bus and so destroyed before it.
    StandIn m_standIn{QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager};
};

void TestSysManagerCalls::initTestCase()
{
    QVERIFY(m_bus.start());
    // Set before the first read, and in force for all tests until hungSystemManager() raises it
    // for a while.
    PeerCalls::setTimeoutMs(ShortReadTimeoutMs);
}

void TestSysManagerCalls::_startStandIn()
{
    if (!m_standIn.isRunning())
        QVERIFY2(m_standIn.start(), qPrintable(m_standIn.errorOutput()));
}

void TestSysManagerCalls::withoutSystemManager()
{
    QVERIFY(!m_standIn.isRunning());
    // Called before the clock starts, so that the cost of its first use stays out of the measured
    // time.
    DBusManager::instance();
    QElapsedTimer elapsed;
    elapsed.start();
    for (const Request& request : fireAndForget())
        request();
    // The list has 12 requests; if each waited for the 300 ms time-out, they would take 3.6 s and
    // break this limit.
    QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
    // With nobody to ask, both questions are answered with false.
    QVERIFY(!isTimeSynchronized());
    QVERIFY(!hasWanConnection());
}

void TestSysManagerCalls::requestsAreSentAsCalls_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QStringList>("calls");

    const auto management = [](const char* member, const char* argument) {
        return QStringLiteral("com.orvex.Management.%1(%2)")
            .arg(QLatin1String(member), QLatin1String(argument));
    };
    const auto coreDumps = [](const char* action) {
        return QStringLiteral("com.orvex.Diagnostics.ManageCoreDumps(\"%1\")")
            .arg(QLatin1String(action));
    };
    QTest::newRow("restartRfidcd")
        << Request(restartRfidcd) << QStringList{management("RestartRfidcd", "")};
    QTest::newRow("syncHwClock") << Request(syncHwClock)
                                 << QStringList{QStringLiteral("com.orvex.Time.SyncHwClock()")};
    QTest::newRow("restartEvseManager")
        << Request(restartEvseManager)
        << QStringList{management("RestartService", "\"EvseManager\"")};
    // Expects the same call as the row before, which ties the special function to the general one.
    QTest::newRow("restartService EvseManager")
        << Request([] { restartService(QStringLiteral("EvseManager")); })
        << QStringList{management("RestartService", "\"EvseManager\"")};
    QTest::newRow("startService") << Request([] { startService(QStringLiteral("Name")); })
                                  << QStringList{management("StartService", "\"Name\"")};
    QTest::newRow("stopService") << Request([] { stopService(QStringLiteral("Name")); })
                                 << QStringList{management("StopService", "\"Name\"")};
    // The colon, comma and spaces in the reason must arrive as they are.
    QTest::newRow("resetSystem passes the reason unchanged")
        << Request([] { resetSystem(QStringLiteral("Vantrel: reboot, by backend")); })
        << QStringList{management("ResetSystem", "\"Vantrel: reboot, by backend\"")};
    QTest::newRow("softResetSystem") << Request([] { softResetSystem(QStringLiteral("timeout")); })
                                     << QStringList{management("SoftResetSystem", "\"timeout\"")};
    QTest::newRow("disableCoreDumps")
        << Request(disableCoreDumps) << QStringList{coreDumps("disable")};
    QTest::newRow("clearCoreDumps") << Request(clearCoreDumps) << QStringList{coreDumps("clear")};
    QTest::newRow("reduceCoreDumps")
        << Request(reduceCoreDumps) << QStringList{coreDumps("reduce")};
    // One request makes two calls, and the lists are compared in order, so "reduce" before "setup"
    // would fail.
    QTest::newRow("setupCoreDumps sends setup first")
        << Request(setupCoreDumps) << QStringList{coreDumps("setup"), coreDumps("reduce")};
    // The check inside the lambda returns only from the lambda, but a failure there still fails
    // the row.
    QTest::newRow("broker without security")
        << Request([] { QVERIFY(startMqttBroker(1)); })
        << QStringList{management("StartService", "\"MqttBrokerNone\"")};
    QTest::newRow("broker with pre-shared keys")
        << Request([] { QVERIFY(startMqttBroker(2)); })
        << QStringList{management("StartService", "\"MqttBrokerPsk\"")};
}

void TestSysManagerCalls::requestsAreSentAsCalls()
{
    QFETCH(Request, request);
    QFETCH(QStringList, calls);
    _startStandIn();
    // Empties the record, so that the calls of earlier rows do not count for this one.
    QVERIFY(succeeded(m_standIn.control().ClearCalls()));
    request();
    // Compares the whole list, so an additional call fails the row just as a missing one does.
    QCOMPARE(m_standIn.control().Calls().value(), calls);
}

void TestSysManagerCalls::invalidBrokerSecurityStartsNothing_data()
{
    QTest::addColumn<int>("security");
    // The values 0 and 3 lie right next to the valid 1 and 2 on either side.
    QTest::newRow("0") << 0;
    QTest::newRow("3") << 3;
}

void TestSysManagerCalls::invalidBrokerSecurityStartsNothing()
{
    QFETCH(int, security);
    _startStandIn();
    QVERIFY(succeeded(m_standIn.control().ClearCalls()));
    // Has to be set up before the call. It also demands the message: the test fails if this exact
    // text is not logged.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("startMqttBroker KirnetControllerSecurity value "
                                                   "invalid: %1 The MQTT broker will not start")
                                        .arg(security)));
    QVERIFY(!startMqttBroker(security));
    // The refusal must come before anything is sent, so the record stays empty.
    QVERIFY(m_standIn.control().Calls().value().isEmpty());
}

void TestSysManagerCalls::propertiesAreRead()
{
    _startStandIn();
    QVERIFY(succeeded(m_standIn.control().ClearCalls()));
    QTRY_VERIFY(isTimeSynchronized());
    QTRY_VERIFY(hasWanConnection());
    QVERIFY(succeeded(m_standIn.control().SetProperty(
        SysManagerPaths::System, QStringLiteral("com.orvex.Time"),
        QStringLiteral("isTimeSynchronized"), QDBusVariant(false))));
    QVERIFY(succeeded(m_standIn.control().SetProperty(
        SysManagerPaths::Network, QStringLiteral("com.orvex.sysmanager.network"),
        QStringLiteral("HasWanConnection"), QDBusVariant(false))));
    // Nothing here asks for a new read; the change has to reach the kept value by itself.
    QTRY_VERIFY(!isTimeSynchronized());
    QTRY_VERIFY(!hasWanConnection());
    QVERIFY(succeeded(
        m_standIn.control().SetProperty(SysManagerPaths::System, QStringLiteral("com.orvex.Time"),
                                        QStringLiteral("isTimeSynchronized"), QDBusVariant(true))));
    QTRY_VERIFY(isTimeSynchronized());
    // Read once, then followed through the announcements of its changes.
    const QStringList gets = m_standIn.control().Calls().value().filter(
        QStringLiteral(R"(Get("com.orvex.Time", "isTimeSynchronized"))"));
    // At most one and not exactly one, as the value may have been read before the record was
    // cleared.
    QVERIFY2(gets.size() <= 1, qPrintable(gets.join(u'\n')));
}

void TestSysManagerCalls::hungSystemManager()
{
    _startStandIn();
    // The test before left this property false. It is set to true and seen as true before the
    // hang, so a false later on would mean that the kept value was lost.
    QVERIFY(succeeded(m_standIn.control().SetProperty(
        SysManagerPaths::Network, QStringLiteral("com.orvex.sysmanager.network"),
        QStringLiteral("HasWanConnection"), QDBusVariant(true))));
    QTRY_VERIFY(hasWanConnection());
    QVERIFY(succeeded(m_standIn.control().SetHung(true)));

    // What it last published, without waiting: twenty reads that each waited for the
    // time-out would take 6 s.
    QElapsedTimer elapsed;
    elapsed.start();
    bool allTrue = true;
    // The read stands on the left of &&, so all twenty are made; the other way round, the first
    // false would skip the rest.
    for (int i = 0; i < 20; ++i)
        allTrue = hasWanConnection() && allTrue;
    QVERIFY(allTrue);
    bool fetched = false;
    fetchWanConnection([&](bool wan) { fetched = wan; });
    // For a value already known, the callback runs before fetchWanConnection() returns, so no
    // event loop is needed here.
    QVERIFY(fetched);
    QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));

    // A value never published is read once: the first fetch answers after the time-out, and
    // the system manager is silent from then on, so the next fetch does not wait.
    ComOrvexTimeInterface& time = DBusManager::instance().time();
    // A property name that nothing else here reads, so no value can have been kept for it.
    const QString unknown = QStringLiteral("isTimeSynchronizedNotYetRead");
    int answers = 0;
    SysManagerProperties::instance().fetch(time, unknown, [&](const QVariant&) { ++answers; });
    // Still 0, because fetch() returns without waiting. The answer comes through the event loop,
    // which the next line runs.
    QCOMPARE(answers, 0);
    QTRY_COMPARE(answers, 1);
    QVERIFY(PeerCalls::isSilent(BusNames::SysManager));
    SysManagerProperties::instance().fetch(time, unknown, [&](const QVariant&) { ++answers; });
    // This time the callback ran inside fetch() itself, as the peer is already known to be silent.
    QCOMPARE(answers, 2);

    // The LAN address waits no longer than one property read, and is empty then: with a 3 s
    // time-out, a second read would take it past 6 s.
    PeerCalls::setTimeoutMs(LongReadTimeoutMs);
    elapsed.restart();
    QCOMPARE(lanIpAddress(), QString());
    // The limit is 3000 + 2500 = 5500 ms: one time-out of 3 s fits, two of them with 6 s do not.
    QVERIFY2(elapsed.elapsed() < LongReadTimeoutMs + 2500,
             qPrintable(QString::number(elapsed.elapsed())));
    // Back to 300 ms before the next part, whose limit is reckoned with the short time-out.
    PeerCalls::setTimeoutMs(ShortReadTimeoutMs);

    // Nothing waits for the hung peer: three rounds that each waited for the time-out would
    // take over 10 s.
    elapsed.restart();
    // Three rounds of 12 requests at 300 ms each would come to 10.8 s.
    for (int round = 0; round < 3; ++round) {
        for (const Request& request : fireAndForget())
            request();
    }
    QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));

    QVERIFY(succeeded(m_standIn.control().SetHung(false)));
    // A change made after the hang shows that the kept value is followed again, and that the
    // silence did not end the following for good.
    QVERIFY(succeeded(m_standIn.control().SetProperty(
        SysManagerPaths::Network, QStringLiteral("com.orvex.sysmanager.network"),
        QStringLiteral("HasWanConnection"), QDBusVariant(false))));
    QTRY_VERIFY(!hasWanConnection());
    // Once the system manager answers again, so does the address.
    QTRY_COMPARE(lanIpAddress(), QStringLiteral("127.0.0.1"));
}

// Declared by the system manager and generated with the other proxies, never called.
void TestSysManagerCalls::declaredInterfacesNeverBuilt()
{
    _startStandIn();
    const Busctl busctl(m_bus);
    // Without the tool there is nothing to compare with, so the test is skipped and does not fail.
    if (!busctl.isAvailable())
        QSKIP("busctl is not installed");
    const Busctl::Result result =
        busctl.run({QStringLiteral("introspect"), BusNames::SysManager, SysManagerPaths::System});
    QCOMPARE(result.exitCode, 0);
    for (const char* name :
         {"com.orvex.Factory", "com.orvex.Restricted", "org.freedesktop.DBus.ObjectManager"})
        QVERIFY2(result.out.contains(name), name);
    QDBusConnection bus = QDBusConnection::systemBus();
    ComOrvexFactoryInterface factory(BusNames::SysManager, SysManagerPaths::System, bus);
    ComOrvexRestrictedInterface restricted(BusNames::SysManager, SysManagerPaths::System, bus);
    OrgFreedesktopDBusObjectManagerInterface objects(BusNames::SysManager, SysManagerPaths::System,
                                                     bus);
    // The proxies are only built and asked for the interface name compiled into them; none of
    // their remote methods is called.
    QCOMPARE(factory.interface(), QStringLiteral("com.orvex.Factory"));
    QCOMPARE(restricted.interface(), QStringLiteral("com.orvex.Restricted"));
    QCOMPARE(objects.interface(), QStringLiteral("org.freedesktop.DBus.ObjectManager"));
}

QTEST_GUILESS_MAIN(TestSysManagerCalls)
#include "tst_sysmanagercalls.moc"
