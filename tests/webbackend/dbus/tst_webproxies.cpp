// The generated proxies as they reach the bus: member names, argument signatures and reply
// types, against a peer in the test that records what arrives and answers as told; and the
// value types' encodings.

#include "backendif.h"
#include "configurationmanagerif.h"
#include "dbuscall.h"
#include "testbus.h"
#include "webdbustestsupport.h"
#include "webdbustypes.h"
#include "webtestsupport.h"

#include "qtbackendif.h"
#include "qtconfigurationmanagerif.h"
#include "qtdiagnosticsmanagerif.h"
#include "qtkirnetif.h"
#include "qtknfirmwaremanagerif.h"
#include "qtsessiondatabasemanagerif.h"
#include "qtsessionmanagerif.h"
#include "qttokendatabasemanagerif.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QTest>

#include <functional>

namespace {
// The peer claims this name on the test bus; the proxies are pointed at it in place of the
// station's own name.
const QString PeerName = QStringLiteral("org.vantrel.test.proxies");
const QString PeerPath = QStringLiteral("/peer");

// Records each call as "interface.member(signature)" and answers with the preset arguments,
// or, when none are preset, with the call's own arguments.
class RecordingPeer : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    // Takes calls to any interface and member, so one peer can stand behind all the proxies.
    // Returning true tells QtDBus that the call was dealt with; false would make it send an error
    // reply.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QMutexLocker locker(&mutex);
        // The signature comes from the arguments that arrived, not from a declaration. For
        // example, outletMode(2) is recorded with (i) and setParameter("k", "v") with (ss).
        calls << message.interface() + QLatin1Char('.') + message.member() + QLatin1Char('(') +
                     message.signature() + QLatin1Char(')');
        // Emptiness is the switch between the two modes, so a reply without arguments cannot be
        // preset for a call that has some.
        connection.send(message.createReply(answer.isEmpty() ? message.arguments() : answer));
        return true;
    }
    QMutex mutex;
    QStringList calls;
    // Stays set until it is cleared. scanResultsRoundTrip relies on the echo and therefore on this
    // being empty.
    QVariantList answer;
};

// Builds a new proxy for each use, on the thread that calls it. In the table below the proxy is
// gone once the call is sent, while the pending call lives on without it.
template <typename Proxy> std::unique_ptr<Proxy> proxy()
{
    return std::make_unique<Proxy>(PeerName, PeerPath, QDBusConnection::systemBus());
}
using Call = std::function<QDBusPendingCall()>;
} // namespace

// Lets a Call be stored in a QVariant, which the test table needs for its column.
Q_DECLARE_METATYPE(Call)

class TestWebProxies : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void makingAWrapperAsksNoPeer();
    void membersAsSent_data();
    void membersAsSent();
    void listsOfMapsOnly();
    void registeredTypes();
    void scanResultsRoundTrip_data();
    void scanResultsRoundTrip();

private:
    TestBus m_bus;
    // QDBusConnection has no default constructor, so an empty name holds the place until
    // initTestCase opens the real connection.
    QDBusConnection m_peerConnection{QString()};
    RecordingPeer m_peer;
};

void TestWebProxies::initTestCase()
{
    // Comes first because systemBus() connects on first use and is then shared by the whole
    // process.
    QVERIFY(m_bus.start());
    registerWebBackendDBusTypes();
    // A connection of its own, apart from the systemBus() that the proxies use. Calls then pass
    // through the bus daemon as they would to another process, and are not short-circuited within
    // one connection.
    m_peerConnection =
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("peer"));
    // The object is in place before the name is claimed, so whoever finds the name also finds the
    // object.
    QVERIFY(m_peerConnection.registerVirtualObject(PeerPath, &m_peer));
    QVERIFY(m_peerConnection.registerService(PeerName));
}

void TestWebProxies::makingAWrapperAsksNoPeer()
{
    // Two monitors, because the two destinations have different rules: nothing at all may go to
    // the peer, while the daemon may be asked anything but an introspection.
    BusMonitor toPeer;
    QVERIFY(toPeer.start(m_bus.address(), BusMonitor::thisProcess(), PeerName));
    BusMonitor toDaemon;
    QVERIFY(toDaemon.start(m_bus.address(), BusMonitor::thisProcess(),
                           QStringLiteral("org.freedesktop.DBus")));
    {
        // Building and destroying the wrappers is the whole of the test; no operation is called on
        // them.
        ConfigurationManagerIf configuration(PeerName, PeerPath, QDBusConnection::systemBus());
        BackendIf backend(PeerName, PeerPath, QDBusConnection::systemBus());
    }
    // Absence can only be shown by waiting: a late call gets 200 ms to turn up before the lists
    // are read.
    QTest::qWait(200);
    QCOMPARE(toPeer.calls(), QStringList());
    // The proxies' base asks the bus daemon itself for the name's owner, which never hangs.
    for (const QString& call : toDaemon.calls())
        QVERIFY2(!call.contains(QLatin1String("Introspect")), qPrintable(call));
}

void TestWebProxies::membersAsSent_data()
{
    // The column holds a function and not a finished call, so nothing is sent while the table is
    // built. membersAsSent runs it later on another thread.
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("sent");
    const QString config = QStringLiteral("com.halvern.stationcore.ConfigurationManager.");
    const QString session = QStringLiteral("com.halvern.stationcore.SessionManager.");
    // The one interface in this table that is not under com.halvern.stationcore.
    const QString kirnet = QStringLiteral("com.orvex.vantrel.kirnet.");
    const QString tokens = QStringLiteral("com.halvern.stationcore.DatabaseManager.tokens.");
    QTest::newRow("setParameter") << Call([] {
        return proxy<QtConfigurationManagerIf>()->setParameter("k", "v");
    }) << config + "setParameter(ss)";
    QTest::newRow("valueString") << Call([] {
        return proxy<QtConfigurationManagerIf>()->valueString("k");
    }) << config + "valueString(s)";
    // An int argument goes out as i. A proxy that took a string or an unsigned number would send s
    // or u, and the row would fail.
    QTest::newRow("outletMode") << Call([] {
        return proxy<QtConfigurationManagerIf>()->outletMode(2);
    }) << config + "outletMode(i)";
    QTest::newRow("reloadChargingProfiles")
        << Call([] { return proxy<QtConfigurationManagerIf>()->reloadChargingProfiles(); })
        << config + "reloadChargingProfiles()";
    QTest::newRow("checkChargingProfiles")
        << Call([] { return proxy<QtConfigurationManagerIf>()->checkChargingProfiles("[]"); })
        << config + "checkChargingProfiles(s)";
    QTest::newRow("GetMac") << Call([] { return proxy<QtSessionManagerIf>()->GetMac(1); })
                            << session + "GetMac(i)";
    QTest::newRow("getActiveSessionDataByPort")
        << Call([] { return proxy<QtSessionManagerIf>()->getActiveSessionDataByPort(1); })
        << session + "getActiveSessionDataByPort(i)";
    QTest::newRow("getSession") << Call([] { return proxy<QtSessionManagerIf>()->getSession("x"); })
                                << session + "getSession(s)";
    // On the bus the interface is DiagnosticManager, without the s that the proxy's class name
    // has.
    QTest::newRow("knStatus") << Call([] { return proxy<QtDiagnosticsManagerIf>()->knStatus(); })
                              << "com.halvern.stationcore.DiagnosticManager.knStatus()";
    QTest::newRow("G100TimeUntilReset")
        << Call([] { return proxy<QtKirnetIf>()->G100TimeUntilReset(); })
        << kirnet + "G100TimeUntilReset()";
    QTest::newRow("G100ResetPermanentLock")
        << Call([] { return proxy<QtKirnetIf>()->G100ResetPermanentLock(); })
        << kirnet + "G100ResetPermanentLock()";
    // Two different argument types, so swapping them would show as (is).
    QTest::newRow("addTag") << Call([] {
        return proxy<QtTokenDatabaseManagerIf>()->addTag("t", 2);
    }) << tokens + "addTag(si)";
    QTest::newRow("clearSessions")
        << Call([] { return proxy<QtSessionDatabaseManagerIf>()->clearSessions(); })
        << "com.halvern.stationcore.DatabaseManager.sessions.clearSessions()";
    // Adding takes a string and removing takes an int, so the two firmware rows differ in
    // signature as well as in name.
    QTest::newRow("addFirmware") << Call([] {
        return proxy<QtKnFirmwareManagerIf>()->addFirmware("/f");
    }) << "com.halvern.stationcore.KNFirmwareManager.addFirmware(s)";
    QTest::newRow("removeFirmware")
        << Call([] { return proxy<QtKnFirmwareManagerIf>()->removeFirmware(3); })
        << "com.halvern.stationcore.KNFirmwareManager.removeFirmware(i)";
}

void TestWebProxies::membersAsSent()
{
    QFETCH(Call, call);
    QFETCH(QString, sent);
    // The peer is shared by all rows, so the calls of the row before must go first.
    m_peer.calls.clear();
    // Off this thread: the peer answers from here.
    runOffMain([&] {
        QDBusPendingCall pending = call();
        // Blocks the worker thread until the peer has answered, which makes sure that the call is
        // recorded before the comparison. The reply itself is not looked at, so an echo of the
        // wrong type for the proxy does no harm.
        pending.waitForFinished();
        return QVariant();
    });
    // Compares the whole list, so a second call, such as an introspection, fails the row just as a
    // wrong name does.
    QCOMPARE(m_peer.calls, QStringList{sent});
}

void TestWebProxies::listsOfMapsOnly()
{
    // Makes the call on another thread, since the peer answers from this one. An exception from
    // handleDbusError comes back in the outcome as threw and text. The answer has to be preset
    // before each use.
    const auto breaches = [] {
        return runOffMain([] {
            auto kirnet = proxy<QtKirnetIf>();
            return QVariant::fromValue(
                handleDbusError<QList<QVariantMap>>(*kirnet, kirnet->G100Breaches()));
        });
    };
    LogCapture log;
    // The preset holds one argument that is an empty list, so it is not itself empty and the peer
    // does not fall back to the echo.
    m_peer.answer = {QVariant::fromValue(QList<QVariantMap>())};
    CallOutcome outcome = breaches();
    QVERIFY2(!outcome.threw, outcome.text.c_str());
    QVERIFY(outcome.value.value<QList<QVariantMap>>().isEmpty());

    // The maps differ in size and keys, and the comparison covers order and values, so 12 must
    // return as the first map's duration.
    const QList<QVariantMap> two{{{"duration", 12}, {"endTime", "x"}}, {{"duration", 3}}};
    m_peer.answer = {QVariant::fromValue(two)};
    outcome = breaches();
    QCOMPARE(outcome.value.value<QList<QVariantMap>>(), two);

    // A single map is the provider's old description, not what the station sends.
    m_peer.answer = {QVariantMap{{"duration", 12}}};
    // The reply now has the signature a{sv} where aa{sv} is expected. QDBusPendingReply turns such
    // a mismatch into an error, and handleDbusError must throw for it, not return an empty list.
    outcome = breaches();
    QVERIFY(outcome.threw);
    QCOMPARE(outcome.text, std::string("DBus error"));
    m_peer.answer.clear();
}

void TestWebProxies::registeredTypes()
{
    // Pairs a type's registered name with its D-Bus signature. A type sent as (i) is a struct
    // holding an int, which a receiver does not accept as a plain i.
    const QList<QPair<const char*, const char*>> types{
        {"Alarms::AlarmType", "(i)"},
        {"QList<Alarms::AlarmType>", "a(i)"},
        {"QList<QMap<QString,QVariant>>", "aa{sv}"},
        {"QMap<QString,int>", "a{si}"},
        {"QList<std::pair<uint,uint>>", "a(uu)"},
        {"CommonTypes::CpStateMode", "(i)"},
        {"NetworkWifiScanResult", "(susbs)"},
        {"QList<NetworkWifiScanResult>", "a(susbs)"},
    };
    for (const auto& [name, signature] : types) {
        // Looks the type up by name at run time, so it is found only if it was registered, here
        // through initTestCase.
        const QMetaType type = QMetaType::fromName(name);
        QVERIFY2(type.isValid(), name);
        QCOMPARE(QDBusMetaType::typeToSignature(type), QByteArray(signature));
    }
}

void TestWebProxies::scanResultsRoundTrip_data()
{
    QTest::addColumn<QList<NetworkWifiScanResult>>("results");
    // An empty list has no element to show its type, yet the signature must still be a(susbs).
    QTest::newRow("no networks") << QList<NetworkWifiScanResult>();
    // D-Bus has no null string, so the null name comes back as an empty one; Qt treats the two as
    // equal.
    QTest::newRow("unnamed, not possible") << QList<NetworkWifiScanResult>{
        {QString(), 0, QStringLiteral("WPA2"), false, QStringLiteral("too weak")}};
    // Two entries show that the order is kept. 4294967295 is the largest 32-bit unsigned value,
    // which a signed conversion would turn into -1, and the accent tests text outside ASCII.
    QTest::newRow("in order") << QList<NetworkWifiScanResult>{
        {QStringLiteral("home"), 70, QStringLiteral("WPA2"), true, QString()},
        {QStringLiteral("Café"), 4294967295u, QStringLiteral("open"), false, QStringLiteral("x")}};
}

void TestWebProxies::scanResultsRoundTrip()
{
    QFETCH(QList<NetworkWifiScanResult>, results);
    // The peer sends the arguments back: encoded here, decoded from its reply.
    QDBusMessage echo = QDBusMessage::createMethodCall(
        PeerName, PeerPath, QStringLiteral("org.vantrel.test.Echo"), QStringLiteral("Scan"));
    // Wrapped as a single argument, so the whole list crosses as one a(susbs).
    echo << QVariant::fromValue(results);
    QDBusMessage answer;
    QList<NetworkWifiScanResult> decoded;
    runOffMain([&] {
        QDBusPendingReply<QList<NetworkWifiScanResult>> reply =
            QDBusConnection::systemBus().asyncCall(echo);
        reply.waitForFinished();
        answer = reply.reply();
        // On an error the list stays empty, which for the row without networks equals the expected
        // result. That is why the reply's type is checked before the content.
        if (!reply.isError())
            decoded = reply.value();
        return QVariant();
    });
    QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
    // Checks the encoding separately: an encoder and a decoder that were wrong in the same way
    // would still give back equal results.
    QCOMPARE(answer.signature(), QStringLiteral("a(susbs)"));
    QCOMPARE(decoded, results);
}

// Gives the test an event loop without a GUI; the peer needs that loop to receive its calls.
QTEST_GUILESS_MAIN(TestWebProxies)
#include "tst_webproxies.moc"
