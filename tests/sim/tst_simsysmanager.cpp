#include "busnames.h"
#include "networkmdnsservice.h"
#include "standin.h"
#include "testbus.h"
#include "testpaths.h"

#include "comorvexdiagnosticsinterface.h"
#include "comorvexmanagementinterface.h"
#include "comorvexsysmanagermdnsinterface.h"
#include "comorvexsysmanagernetworkinterface.h"
#include "comorvexsysmanagersiminterface.h"
#include "comorvexsysteminterface.h"
#include "comorvextimeinterface.h"
#include "comorvexupgradeinterface.h"
#include "orgfreedesktopdbuspropertiesinterface.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

// The system manager stand-in, driven through the same generated proxies the station uses.
class TestSimSysManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void recordsProxyCallsInOrder();
    void changedPropertyIsAnnouncedOnce();
    void unknownPropertyIsRefused();
    void hungStandInAnswersNothing();
    void emitsDeclaredSignals();
    void resolvesPublishedServices();
    void simctlCommands();

private:
    // Reads a property with a chosen timeout and returns the whole message, so a test can tell an
    // error from a reply. The property getters of the proxies hand back just the value.
    QDBusMessage get(const QString& path, const QString& interface, const QString& name,
                     int timeoutMs);
    QString simctl(const QStringList& arguments, int* exitCode = nullptr);

    TestBus m_bus;
    StandIn m_standIn{QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager};
    OrgVantrelSimControlInterface* m_control = nullptr;
};

void TestSimSysManager::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY2(m_standIn.start(), qPrintable(m_standIn.errorOutput()));
    m_control = &m_standIn.control();
    // QtDBus can turn a reply into a custom struct only after its type is registered;
    // resolvesPublishedServices() needs this to read the list of found services.
    NetworkMdnsService::registerDBusTypes();
}

void TestSimSysManager::init()
{
    QVERIFY(succeeded(m_control->ClearCalls()));
}

void TestSimSysManager::cleanup()
{
    QVERIFY(succeeded(m_control->SetHung(false)));
}

QDBusMessage TestSimSysManager::get(const QString& path, const QString& interface,
                                    const QString& name, int timeoutMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::SysManager, path, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    // Get takes the interface first and the property name second, and the recorded call shows them
    // in that order.
    call << interface << name;
    // QDBus::Block waits without running the event loop. When timeoutMs runs out, the result is a
    // message of type ErrorMessage.
    return QDBusConnection::systemBus().call(call, QDBus::Block, timeoutMs);
}

void TestSimSysManager::recordsProxyCallsInOrder()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    const QString& sm = BusNames::SysManager;
    // Several proxies share one path and differ in their interface, so the record has to carry the
    // interface name to tell their calls apart.
    ComOrvexDiagnosticsInterface diagnostics(sm, SysManagerPaths::System, bus);
    ComOrvexManagementInterface management(sm, SysManagerPaths::Management, bus);
    ComOrvexSystemInterface system(sm, SysManagerPaths::System, bus);
    ComOrvexTimeInterface time(sm, SysManagerPaths::System, bus);
    ComOrvexUpgradeInterface upgrade(sm, SysManagerPaths::System, bus);
    ComOrvexSysmanagerSimInterface sim(sm, SysManagerPaths::Modem, bus);
    ComOrvexSysmanagerMdnsInterface mdns(sm, SysManagerPaths::Mdns, bus);

    // Sent without waiting, as the station does; the order must survive.
    diagnostics.ManageCoreDumps(QStringLiteral("setup"));
    diagnostics.ManageCoreDumps(QStringLiteral("reduce"));
    management.RestartService(QStringLiteral("EvseManager"));
    management.ResetSystem(QString());
    management.StartService(QStringLiteral("MqttBrokerPsk"));
    time.SyncHwClock();
    system.RemoveTemporaryFile(QStringLiteral("vt-start-reason"));
    // The quotes inside the name test the escaping: CP "1" has to be recorded as "CP \"1\"". The
    // list at the end is recorded in square brackets with each text quoted.
    mdns.PublishService(QStringLiteral("CP \"1\""), QStringLiteral("_cs._tcp"), 0,
                        {QStringLiteral("fw=1.0"), QStringLiteral("serialno=42")});
    upgrade.PerformUpgrade(false);
    sim.simLock(true, QStringLiteral("1234"));

    const QStringList expected = {
        QStringLiteral(R"(com.orvex.Diagnostics.ManageCoreDumps("setup"))"),
        QStringLiteral(R"(com.orvex.Diagnostics.ManageCoreDumps("reduce"))"),
        QStringLiteral(R"(com.orvex.Management.RestartService("EvseManager"))"),
        QStringLiteral(R"(com.orvex.Management.ResetSystem(""))"),
        QStringLiteral(R"(com.orvex.Management.StartService("MqttBrokerPsk"))"),
        QStringLiteral(R"(com.orvex.Time.SyncHwClock())"),
        QStringLiteral(R"(com.orvex.System.RemoveTemporaryFile("vt-start-reason"))"),
        QStringLiteral(
            R"(com.orvex.sysmanager.mdns.PublishService("CP \"1\"", "_cs._tcp", 0, ["fw=1.0", "serialno=42"]))"),
        QStringLiteral(R"(com.orvex.Upgrade.PerformUpgrade(false))"),
        QStringLiteral(R"(com.orvex.sysmanager.sim.simLock(true, "1234"))"),
    };
    // The whole list is compared, so exactly these ten calls may be in the record. Calls made
    // through the control, such as ClearCalls in init(), must not add entries.
    QCOMPARE(m_control->Calls().value(), expected);

    // Property reads are recorded as the Get calls they are.
    QVERIFY(time.isTimeSynchronized());
    // Reading the property adds one entry behind the ten above, so looking at the last one is
    // enough.
    QCOMPARE(m_control->Calls().value().last(),
             QStringLiteral(
                 R"(org.freedesktop.DBus.Properties.Get("com.orvex.Time", "isTimeSynchronized"))"));
}

void TestSimSysManager::changedPropertyIsAnnouncedOnce()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    ComOrvexSysmanagerNetworkInterface network(BusNames::SysManager, SysManagerPaths::Network, bus);
    OrgFreedesktopDBusPropertiesInterface properties(BusNames::SysManager, SysManagerPaths::Network,
                                                     bus);
    // The spy has to exist before the property is set, or the first announcement could be missed.
    QSignalSpy changed(&properties, &OrgFreedesktopDBusPropertiesInterface::PropertiesChanged);
    // The test needs true as the starting value; setting false would otherwise be no change and no
    // signal would follow.
    QVERIFY(network.hasWanConnection());

    const QString iface = ComOrvexSysmanagerNetworkInterface::staticInterfaceName();
    QVERIFY(succeeded(m_control->SetProperty(
        SysManagerPaths::Network, iface, QStringLiteral("HasWanConnection"), QDBusVariant(false))));
    // Signals arrive through the event loop, which QTRY_COMPARE keeps running until the count fits
    // or its time is up.
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), iface);
    QCOMPARE(changed.at(0).at(1).toMap(),
             (QVariantMap{{QStringLiteral("HasWanConnection"), false}}));
    // The third argument lists properties announced without their value. It is empty because the
    // new value travels in the map.
    QVERIFY(changed.at(0).at(2).toStringList().isEmpty());
    QVERIFY(!network.hasWanConnection());

    // The same value again is no change; a text converts to the property's type.
    QVERIFY(succeeded(m_control->SetProperty(
        SysManagerPaths::Network, iface, QStringLiteral("HasWanConnection"), QDBusVariant(false))));
    QVERIFY(succeeded(m_control->SetProperty(SysManagerPaths::Network, iface,
                                             QStringLiteral("HasWanConnection"),
                                             QDBusVariant(QStringLiteral("true")))));
    // Three sets lead to two signals: true to false is the first, false to false gives none, and
    // the text "true" gives the second. Had the repeated false been announced, it would have come
    // before the last one, and the entry at index 1 checked below would hold false.
    QTRY_COMPARE(changed.size(), 2);
    QCOMPARE(changed.at(1).at(1).toMap(),
             (QVariantMap{{QStringLiteral("HasWanConnection"), true}}));
    QVERIFY(network.hasWanConnection());
}

void TestSimSysManager::unknownPropertyIsRefused()
{
    // Path and interface are real here and the name is not. In the second call interface and
    // property are real and the path is not, so each refusal has a single cause.
    QVERIFY(!succeeded(m_control->SetProperty(SysManagerPaths::Network,
                                              QStringLiteral("com.orvex.sysmanager.network"),
                                              QStringLiteral("NoSuchThing"), QDBusVariant(true))));
    QVERIFY(!succeeded(
        m_control->SetProperty(QStringLiteral("/Nowhere"), QStringLiteral("com.orvex.Time"),
                               QStringLiteral("isTimeSynchronized"), QDBusVariant(true))));
}

void TestSimSysManager::hungStandInAnswersNothing()
{
    const QString timeIface = ComOrvexTimeInterface::staticInterfaceName();
    QVERIFY(succeeded(m_control->SetHung(true)));
    QElapsedTimer elapsed;
    elapsed.start();
    const QDBusMessage hungRead =
        get(SysManagerPaths::System, timeIface, QStringLiteral("isTimeSynchronized"), 300);
    QCOMPARE(hungRead.type(), QDBusMessage::ErrorMessage);
    // Shows that the error came from waiting and not from a quick refusal, which would return
    // almost at once. The bound lies 50 ms below the timeout of 300 ms to leave room for timer
    // inaccuracy.
    QVERIFY(elapsed.elapsed() >= 250);
    // The control stays reachable while hung.
    QVERIFY(succeeded(m_control->Calls()));

    QVERIFY(succeeded(m_control->SetHung(false)));
    const QDBusMessage read =
        get(SysManagerPaths::System, timeIface, QStringLiteral("isTimeSynchronized"), 2000);
    QCOMPARE(read.type(), QDBusMessage::ReplyMessage);
}

void TestSimSysManager::emitsDeclaredSignals()
{
    ComOrvexUpgradeInterface upgrade(BusNames::SysManager, SysManagerPaths::System,
                                     QDBusConnection::systemBus());
    QSignalSpy result(&upgrade, &ComOrvexUpgradeInterface::PerformUpgradeResult);
    const QString iface = ComOrvexUpgradeInterface::staticInterfaceName();
    // The argument is handed over as the text "-1" and has to reach the typed signal of the proxy
    // as the number -1.
    QVERIFY(succeeded(m_control->EmitSignal(SysManagerPaths::System, iface,
                                            QStringLiteral("PerformUpgradeResult"),
                                            {QStringLiteral("-1")})));
    QTRY_COMPARE(result.size(), 1);
    QCOMPARE(result.at(0).at(0).toInt(), -1);

    // A name the interface does not declare has to be refused, which keeps a misspelt signal in a
    // test from passing unnoticed.
    QVERIFY(!succeeded(
        m_control->EmitSignal(SysManagerPaths::System, iface, QStringLiteral("Nothing"), {})));
}

void TestSimSysManager::resolvesPublishedServices()
{
    ComOrvexSysmanagerMdnsInterface mdns(BusNames::SysManager, SysManagerPaths::Mdns,
                                         QDBusConnection::systemBus());
    // Not waited for: the lookup below goes out later over the same connection, so it arrives
    // after the publication. 65535 is the largest port a quint16 can hold and would come back as
    // -1 from a signed 16-bit value.
    mdns.PublishService(QStringLiteral("CP1"), QStringLiteral("_knc._tcp"), 65535,
                        {QStringLiteral("identity=CP1")});
    auto found = mdns.ResolveServiceType(QStringLiteral("_knc._tcp"));
    found.waitForFinished();
    QVERIFY2(!found.isError(), qPrintable(found.error().message()));
    // A failed comparison returns from the test, so the at(0) calls below do not run on an empty
    // list.
    QCOMPARE(found.value().size(), 1);
    QCOMPARE(found.value().at(0).name, QStringLiteral("CP1"));
    QCOMPARE(found.value().at(0).port, quint16(65535));
    QCOMPARE(found.value().at(0).txt, QStringList{QStringLiteral("identity=CP1")});

    // No test here publishes this type. Finding nothing has to be a normal reply with an empty
    // list, not an error.
    auto none = mdns.ResolveServiceType(QStringLiteral("_modbus._tcp"));
    none.waitForFinished();
    QVERIFY(!none.isError());
    QVERIFY(none.value().isEmpty());
}

QString TestSimSysManager::simctl(const QStringList& arguments, int* exitCode)
{
    QProcess process;
    process.start(TestPaths::program(QStringLiteral("simctl")), arguments);
    process.waitForFinished(5000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

void TestSimSysManager::simctlCommands()
{
    int code = -1;
    simctl({QStringLiteral("set"), SysManagerPaths::System, QStringLiteral("com.orvex.Time"),
            QStringLiteral("isTimeSynchronized"), QStringLiteral("false")},
           &code);
    QCOMPARE(code, 0);
    const QDBusMessage read = get(SysManagerPaths::System, QStringLiteral("com.orvex.Time"),
                                  QStringLiteral("isTimeSynchronized"), 2000);
    // The reply to Get wraps the value in a D-Bus variant, so it has to be unwrapped before it can
    // be compared with false.
    QCOMPARE(qvariant_cast<QDBusVariant>(read.arguments().value(0)).variant(), QVariant(false));
    // Exactly one line is expected, the Get made just above. The set command went through the
    // control and leaves no entry.
    QCOMPARE(simctl({QStringLiteral("calls")}, &code),
             QStringLiteral(
                 R"(org.freedesktop.DBus.Properties.Get("com.orvex.Time", "isTimeSynchronized"))"
                 "\n"));
    QCOMPARE(code, 0);

    simctl({QStringLiteral("set"), SysManagerPaths::System, QStringLiteral("com.orvex.Time"),
            QStringLiteral("noSuchProperty"), QStringLiteral("1")},
           &code);
    QCOMPARE(code, 1);
    simctl({QStringLiteral("hang"), QStringLiteral("sideways")}, &code);
    QCOMPARE(code, 2);

    simctl({QStringLiteral("clear")}, &code);
    QCOMPARE(code, 0);
    // With an empty record the command prints nothing at all, not even a line break.
    QCOMPARE(simctl({QStringLiteral("calls")}), QString());
    // Puts the property back to true, the value recordsProxyCallsInOrder() expects to read.
    simctl({QStringLiteral("set"), SysManagerPaths::System, QStringLiteral("com.orvex.Time"),
            QStringLiteral("isTimeSynchronized"), QStringLiteral("true")});
}

QTEST_GUILESS_MAIN(TestSimSysManager)
#include "tst_simsysmanager.moc"
