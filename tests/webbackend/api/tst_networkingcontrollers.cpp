// The Wi-Fi and networking endpoints over HTTPS against the system-manager stand-in: what each
// reads in which order, joins with their own bound, the SIM PIN refusals that send nothing, the
// interface list, and the system manager gone.

#include "busnames.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "httprouter.h"
#include "networkingcontroller.h"
#include "standin.h"
#include "testbus.h"
#include "webdbustestsupport.h"
#include "webdbustypes.h"
#include "webtestsupport.h"
#include "wificontroller.h"

#include <QDBusVariant>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <future>

namespace {

const QString WifiIface = QStringLiteral("com.orvex.sysmanager.wifi");
const QString ModemIface = QStringLiteral("com.orvex.sysmanager.modem");
const QString SimIface = QStringLiteral("com.orvex.sysmanager.sim");
const QString NetworkIface = QStringLiteral("com.orvex.sysmanager.network");
constexpr int WifiBoundMs = 1200;

using Entries = QList<dto::InterfaceEntry>;

QJsonObject jsonOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

} // namespace

class TestNetworkingControllers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void wifiStatusAndInfo();
    void wifiScan();
    void wifiConnect_data();
    void wifiConnect();
    void lateJoinsKeepTheirOwnBound();
    void wifiForget();
    void modemAndSim();
    void unlockSim_data();
    void unlockSim();
    void badBodies_data();
    void badBodies();
    void machineAddresses();
    void injectedAddresses();
    void systemManagerGone();

private:
    bool set(const QString& path, const QString& iface, const QString& name, const QVariant& value);
    QStringList calls();
    CurlAnswer post(const QString& path, const QByteArray& body);
    CurlAnswer get(const QString& path) { return curl({m_server->url(path)}); }

    TestBus m_bus;
    QTemporaryDir m_work;
    std::unique_ptr<StandIn> m_sysManager;
    std::shared_ptr<DBusInterfaces> m_interfaces;
    std::unique_ptr<TestServer> m_server;
    Entries m_injected;
    std::unique_ptr<TestServer> m_injectedServer;
};

void TestNetworkingControllers::initTestCase()
{
    QVERIFY(m_bus.start());
    registerWebBackendDBusTypes();
    DBusTimings::set({3000, WifiBoundMs, 3000});
    QString error;
    QVERIFY2(startStandIns({{&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager}}, &error),
             qPrintable(error));
    m_interfaces = std::make_shared<DBusInterfaces>();
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<NetworkingController>(m_interfaces));
    router->addController(std::make_shared<WifiController>(m_interfaces));
    m_server = std::make_unique<TestServer>(router);
    QVERIFY2(m_server->start(&error), qPrintable(error));

    auto injected = std::make_shared<HttpRouter>();
    injected->addController(
        std::make_shared<NetworkingController>(m_interfaces, [this] { return m_injected; }));
    m_injectedServer = std::make_unique<TestServer>(injected);
    QVERIFY2(m_injectedServer->start(&error), qPrintable(error));
}

void TestNetworkingControllers::init()
{
    if (m_sysManager)
        QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
}

void TestNetworkingControllers::cleanupTestCase()
{
    m_server.reset();
    m_injectedServer.reset();
    m_interfaces.reset();
}

bool TestNetworkingControllers::set(const QString& path, const QString& iface, const QString& name,
                                    const QVariant& value)
{
    return succeeded(m_sysManager->control().SetProperty(path, iface, name, QDBusVariant(value)));
}

QStringList TestNetworkingControllers::calls()
{
    QDBusPendingReply<QStringList> reply = m_sysManager->control().Calls();
    reply.waitForFinished();
    return reply.value();
}

CurlAnswer TestNetworkingControllers::post(const QString& path, const QByteArray& body)
{
    // A file per thread: joins are posted side by side.
    const QString file =
        m_work.filePath(QStringLiteral("body-%1").arg(quintptr(QThread::currentThreadId())));
    writeBytes(file, body);
    return curl(
        {"-H", "Content-Type: application/json", "--data-binary", "@" + file, m_server->url(path)});
}

void TestNetworkingControllers::wifiStatusAndInfo()
{
    QVERIFY(set(SysManagerPaths::Wifi, WifiIface, "Status", QStringLiteral("Connected")));
    QVERIFY(set(SysManagerPaths::Wifi, WifiIface, "Ssid", QStringLiteral("Werkhalle 3")));
    QVERIFY(set(SysManagerPaths::Wifi, WifiIface, "Security", QStringLiteral("WPA2")));
    QVERIFY(set(SysManagerPaths::Wifi, WifiIface, "SignalQuality", 71u));
    QVERIFY(set(SysManagerPaths::Wifi, WifiIface, "Info", QStringLiteral("client")));
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));

    CurlAnswer reply = get("/api/networking/wifi/status");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body,
             QByteArray(R"({"status":"Connected","hotSpotStatus":"HotSpotDisabled",)"
                        R"("ssid":"Werkhalle 3","security":"WPA2","signalQuality":71})"));
    const QString read = QStringLiteral("org.freedesktop.DBus.Properties.Get(\"%1\", \"%2\")");
    QStringList expected;
    for (const char* name : {"Status", "HotSpotStatus", "Security", "Ssid", "SignalQuality"})
        expected << read.arg(WifiIface, QLatin1String(name));
    QCOMPARE(calls(), expected);

    reply = get("/api/networking/wifi/info");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"type":"client"})"));
}

void TestNetworkingControllers::wifiScan()
{
    QVERIFY(set(SysManagerPaths::Wifi, "org.vantrel.sim.Wifi", "Networks", QStringLiteral("[]")));
    CurlAnswer reply = get("/api/networking/wifi/scan");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"networks":[]})"));

    QVERIFY(set(SysManagerPaths::Wifi, "org.vantrel.sim.Wifi", "Networks",
                QStringLiteral(R"([{"ssid":"zeta","signalQuality":40,"security":"WPA2"},)"
                               R"({"ssid":"alpha","signalQuality":2147483647,"security":"",)"
                               R"("connectionPossible":false,"reason":"Out of range"}])")));
    reply = get("/api/networking/wifi/scan");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body,
             QByteArray(R"({"networks":[{"ssid":"zeta","signalQuality":40,"security":"WPA2",)"
                        R"("connectionPossible":true,"connectionNotPossibleReason":""},)"
                        R"({"ssid":"alpha","signalQuality":2147483647,"security":"",)"
                        R"("connectionPossible":false,"connectionNotPossibleReason":)"
                        R"("Out of range"}]})"));
}

void TestNetworkingControllers::wifiConnect_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("answer");
    // The Connect call the stand-in saw, empty for none.
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("status");

    QTest::newRow("joined") << QByteArray(
                                   R"({"ssid":"home","passphrase":"s3cret","security":"WPA2"})")
                            << QByteArray(R"({"status":"OK","reason":null})")
                            << R"(Connect("home", "s3cret", "WPA2"))"
                            << "Connected";
    QTest::newRow("wrong passphrase")
        << QByteArray(R"({"ssid":"home","passphrase":"guess","security":"WPA2"})")
        << QByteArray(R"({"status":"FAILED","reason":"Wrong passphrase for network home"})")
        << R"(Connect("home", "guess", "WPA2"))"
        << "Disconnected";
    QTest::newRow("unknown network")
        << QByteArray(R"({"ssid":"elsewhere","passphrase":"x"})")
        << QByteArray(R"({"status":"FAILED","reason":"Network elsewhere not found"})")
        << R"(Connect("elsewhere", "x", ""))"
        << "Disconnected";
    QTest::newRow("open network, two empty texts")
        << QByteArray(R"({"ssid":"cafe"})") << QByteArray(R"({"status":"OK","reason":null})")
        << R"(Connect("cafe", "", ""))"
        << "Connected";
    QTest::newRow("missing ssid") << QByteArray(R"({"passphrase":"s3cret"})")
                                  << QByteArray(R"({"status":"FAILED","reason":"Missing ssid"})")
                                  << QString() << "Disconnected";
    QTest::newRow("null ssid") << QByteArray(R"({"ssid":null,"passphrase":"s3cret"})")
                               << QByteArray(R"({"status":"FAILED","reason":"Missing ssid"})")
                               << QString() << "Disconnected";
}

void TestNetworkingControllers::wifiConnect()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, answer);
    QFETCH(QString, call);
    QFETCH(QString, status);
    QVERIFY(set(SysManagerPaths::Wifi, "org.vantrel.sim.Wifi", "Networks",
                QStringLiteral(R"([{"ssid":"home","security":"WPA2","passphrase":"s3cret"},)"
                               R"({"ssid":"cafe","security":""}])")));
    QVERIFY(set(SysManagerPaths::Wifi, WifiIface, "Status", QStringLiteral("Disconnected")));
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));

    const CurlAnswer reply = post("/api/networking/wifi/connect", body);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, answer);
    QCOMPARE(calls(), call.isEmpty() ? QStringList() : QStringList{WifiIface + "." + call});
    // The passphrase is never answered back.
    QVERIFY(!reply.body.contains("s3cret"));
    QCOMPARE(QString::fromStdString(m_interfaces->getWifiIf()->status()), status);
}

void TestNetworkingControllers::lateJoinsKeepTheirOwnBound()
{
    QVERIFY(succeeded(m_sysManager->control().SetAnswer(
        SysManagerPaths::Wifi, WifiIface, QStringLiteral("Connect"), {}, {}, {}, WifiBoundMs * 4)));
    QVERIFY(set(SysManagerPaths::Wifi, "org.vantrel.sim.Wifi", "Networks", QStringLiteral("[]")));
    QElapsedTimer clock;
    clock.start();
    auto join = [this, &clock] {
        const CurlAnswer reply = post("/api/networking/wifi/connect", R"({"ssid":"slow"})");
        return std::make_pair(reply, clock.elapsed());
    };
    auto first = std::async(std::launch::async, join);
    QTest::qWait(WifiBoundMs / 2);
    const qint64 secondLaunch = clock.elapsed();
    auto second = std::async(std::launch::async, join);
    QTest::qWait(100);
    // A scan meanwhile has the default bound and answers at once.
    const qint64 scanStart = clock.elapsed();
    const CurlAnswer scan = get("/api/networking/wifi/scan");
    QCOMPARE(scan.status, 200);
    QVERIFY2(clock.elapsed() - scanStart < WifiBoundMs / 2,
             qPrintable(QString::number(clock.elapsed() - scanStart)));

    const auto [firstReply, firstEnd] = first.get();
    const auto [secondReply, secondEnd] = second.get();
    for (const CurlAnswer& reply : {firstReply, secondReply}) {
        QCOMPARE(reply.status, 200);
        const QJsonObject body = jsonOf(reply.body);
        QCOMPARE(body.value("status").toString(), QStringLiteral("FAILED"));
        QVERIFY2(body.value("reason").toString().startsWith("Did not receive a reply"),
                 reply.body.constData());
    }
    // The bus library's timer may fire a few ms early.
    QVERIFY2(firstEnd >= WifiBoundMs - 150 && firstEnd < WifiBoundMs * 3,
             qPrintable(QString::number(firstEnd)));
    // The second ran its own bound from its own start, not the first one's. Its start is at its
    // launch or later: a loaded machine can hold either request back before it reaches the bus.
    QVERIFY2(secondEnd >= secondLaunch + WifiBoundMs - 150,
             qPrintable(QStringLiteral("%1 %2 %3").arg(firstEnd).arg(secondLaunch).arg(secondEnd)));
    m_sysManager->control()
        .ClearAnswer(SysManagerPaths::Wifi, WifiIface, QStringLiteral("Connect"))
        .waitForFinished();
}

void TestNetworkingControllers::wifiForget()
{
    QVERIFY(set(SysManagerPaths::Wifi, WifiIface, "Status", QStringLiteral("Connected")));
    QVERIFY(set(SysManagerPaths::Wifi, WifiIface, "Ssid", QStringLiteral("home")));
    const CurlAnswer reply = post("/api/networking/wifi/forget", {});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"status":"OK"})"));
    QCOMPARE(calls().filter("Forget"), QStringList{WifiIface + ".Forget()"});
    QCOMPARE(m_interfaces->getWifiIf()->ssid(), std::string());
}

void TestNetworkingControllers::modemAndSim()
{
    QVERIFY(set(SysManagerPaths::Network, NetworkIface, "HasWanConnection", true));
    CurlAnswer reply = get("/api/networking/haswanconnection");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"status":"OK","wanconn":1})"));
    QVERIFY(set(SysManagerPaths::Network, NetworkIface, "HasWanConnection", false));
    QCOMPARE(get("/api/networking/haswanconnection").body,
             QByteArray(R"({"status":"OK","wanconn":0})"));

    QVERIFY(set(SysManagerPaths::Modem, ModemIface, "Imei", QStringLiteral("356938035643809")));
    QVERIFY(set(SysManagerPaths::Modem, SimIface, "Imsi", QStringLiteral("262011234567890")));
    QVERIFY(set(SysManagerPaths::Modem, SimIface, "UsimId", QStringLiteral("8949022")));
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
    reply = get("/api/networking/getsiminfo");
    QCOMPARE(reply.status, 200);
    QCOMPARE(
        reply.body,
        QByteArray(R"({"imsi":"262011234567890","imei":"356938035643809","usimid":"8949022"})"));
    const QString read = QStringLiteral("org.freedesktop.DBus.Properties.Get(\"%1\", \"%2\")");
    QCOMPARE(calls(), (QStringList{read.arg(ModemIface, "Imei"), read.arg(SimIface, "Imsi"),
                                   read.arg(SimIface, "UsimId")}));

    QVERIFY(set(SysManagerPaths::Modem, ModemIface, "SignalQuality", 23u));
    QCOMPARE(get("/api/networking/getsignalstrength").body, QByteArray(R"({"rssi":23})"));
    QVERIFY(set(SysManagerPaths::Modem, ModemIface, "Status", QStringLiteral("registered")));
    QCOMPARE(get("/api/networking/modemstatus").body,
             QByteArray(R"({"modemStatus":"registered"})"));
    QVERIFY(set(SysManagerPaths::Modem, ModemIface, "Manufacturer", QString()));
    QCOMPARE(get("/api/networking/getmodemtype").body, QByteArray(R"({"modemtype":"-"})"));
    QVERIFY(set(SysManagerPaths::Modem, ModemIface, "Manufacturer", QStringLiteral("Telit")));
    QCOMPARE(get("/api/networking/getmodemtype").body, QByteArray(R"({"modemtype":"Telit"})"));
    QVERIFY(set(SysManagerPaths::Modem, ModemIface, "FirmwareVersion", QStringLiteral("25.30.2")));
    QCOMPARE(get("/api/networking/getmodemfwversion").body,
             QByteArray(R"({"modemfwversion":"25.30.2"})"));
}

void TestNetworkingControllers::unlockSim_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("call"); // the simLock call, empty for none

    const QByteArray wrongFormat(R"({"status":"FAILED","reason":"Wrong format of PIN"})");
    const QByteArray notProvided(R"({"status":"FAILED","reason":"PIN not provided"})");
    QTest::newRow("3 digits") << QByteArray(R"({"pin":"123"})") << wrongFormat << QString();
    QTest::newRow("9 digits") << QByteArray(R"({"pin":"123456789"})") << wrongFormat << QString();
    QTest::newRow("a letter") << QByteArray(R"({"pin":"12a4"})") << wrongFormat << QString();
    QTest::newRow("other digits") << QByteArray("{\"pin\":\"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\"}")
                                  << wrongFormat << QString();
    QTest::newRow("no pin") << QByteArray("{}") << notProvided << QString();
    QTest::newRow("empty pin") << QByteArray(R"({"pin":""})") << notProvided << QString();
    QTest::newRow("4 digits") << QByteArray(R"({"pin":"4711"})")
                              << QByteArray(R"({"status":"OK","reason":null})")
                              << R"(simLock(false, "4711"))";
    QTest::newRow("8 digits, refused")
        << QByteArray(R"({"pin":"12345678"})") << QByteArray(R"({"status":"FAILED","reason":null})")
        << R"(simLock(false, "12345678"))";
}

void TestNetworkingControllers::unlockSim()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, answer);
    QFETCH(QString, call);
    // Only this PIN unlocks.
    QVERIFY(set(SysManagerPaths::Modem, "org.vantrel.sim.Modem", "SimPin", QStringLiteral("4711")));
    const CurlAnswer reply = post("/api/networking/unlocksim", body);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, answer);
    QCOMPARE(calls(), call.isEmpty() ? QStringList() : QStringList{SimIface + "." + call});
}

void TestNetworkingControllers::badBodies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    for (const char* path : {"/api/networking/wifi/connect", "/api/networking/unlocksim"}) {
        const QString p = QString::fromLatin1(path);
        const QByteArray field = p.endsWith("connect") ? "ssid" : "pin";
        QTest::addRow("%s malformed", path) << p << QByteArray("{\"" + field + "\":") << 400;
        QTest::addRow("%s number", path) << p << QByteArray("{\"" + field + "\":4711}") << 400;
        QTest::addRow("%s array", path) << p << QByteArray("[\"4711\"]") << 400;
        QTest::addRow("%s null", path) << p << QByteArray("null") << 400;
        QTest::addRow("%s empty", path) << p << QByteArray() << 400;
        QTest::addRow("%s oversized", path)
            << p << QByteArray("{\"" + field + "\":\"" + QByteArray(70000, '1') + "\"}") << 413;
    }
}

void TestNetworkingControllers::badBodies()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const CurlAnswer reply = post(path, body);
    QCOMPARE(reply.status, status);
    QCOMPARE(calls(), QStringList());
}

void TestNetworkingControllers::machineAddresses()
{
    const CurlAnswer reply = get("/api/networking/getipaddresses");
    QCOMPARE(reply.status, 200);
    const QJsonObject answer = jsonOf(reply.body);
    QStringList expected;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            expected << interface.name();
    }
    QCOMPARE(answer.keys().size(), expected.size());
    for (const QString& name : expected) {
        const QJsonObject info = answer.value(name).toObject();
        QVERIFY2(!info.isEmpty(), qPrintable(name));
        for (const QJsonValue& ip : info.value("ipv6").toArray())
            QVERIFY(!ip.toObject().value("addr").toString().contains('%'));
    }
    QVERIFY(!answer.contains("lo"));
}

void TestNetworkingControllers::injectedAddresses()
{
    using Address = dto::InterfaceEntry::Address;
    dto::InterfaceEntry down{"wwan0", "", false, false, {}};
    down.addresses.append({QHostAddress("10.64.0.9"), QHostAddress("255.255.255.252"), {}});
    dto::InterfaceEntry loop{"lo", "00:00:00:00:00:00", true, true, {}};
    loop.addresses.append({QHostAddress("127.0.0.1"), QHostAddress("255.0.0.0"), {}});
    dto::InterfaceEntry eth{"eth0", "0A:1B:2C:3D:4E:5F", false, true, {}};
    eth.addresses.append(Address{
        QHostAddress("fe80::81b:2cff:fe3d:4e5f%eth0"), QHostAddress("ffff:ffff:ffff:ffff::"), {}});
    eth.addresses.append(Address{QHostAddress("192.168.10.7"), QHostAddress("255.255.255.0"),
                                 QHostAddress("192.168.10.255")});
    m_injected = {down, loop, eth};

    const CurlAnswer reply = curl({m_injectedServer->url("/api/networking/getipaddresses")});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body,
             QByteArray(R"({"wwan0":{"status":"Disconnected","mac":"","ipv4":[],"ipv6":[]},)"
                        R"("eth0":{"status":"Connected","mac":"0A:1B:2C:3D:4E:5F",)"
                        R"("ipv4":[{"addr":"192.168.10.7","netmask":"255.255.255.0",)"
                        R"("broadcast":"192.168.10.255"}],)"
                        R"("ipv6":[{"addr":"fe80::81b:2cff:fe3d:4e5f",)"
                        R"("netmask":"ffff:ffff:ffff:ffff::","broadcast":""}]}})"));
}

void TestNetworkingControllers::systemManagerGone()
{
    m_sysManager.reset();
    QTRY_VERIFY(
        !QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::SysManager));
    for (const char* path : {"/api/networking/wifi/status", "/api/networking/getsiminfo",
                             "/api/networking/haswanconnection", "/api/networking/wifi/scan"}) {
        const CurlAnswer reply = get(QString::fromLatin1(path));
        QCOMPARE(reply.status, 503);
        QVERIFY2(reply.body.contains("No answer from the system manager"), reply.body.constData());
    }
    QCOMPARE(post("/api/networking/wifi/forget", {}).status, 503);
    const CurlAnswer reply = post("/api/networking/wifi/connect", R"({"ssid":"home"})");
    QCOMPARE(reply.status, 200);
    const QJsonObject body = jsonOf(reply.body);
    QCOMPARE(body.value("status").toString(), QStringLiteral("FAILED"));
    QVERIFY2(body.value("reason").toString().contains(BusNames::SysManager),
             reply.body.constData());
}

QTEST_GUILESS_MAIN(TestNetworkingControllers)
#include "tst_networkingcontrollers.moc"
