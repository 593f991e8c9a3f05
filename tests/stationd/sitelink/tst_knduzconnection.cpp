// The node side of the site link against a real mosquitto: discovery, what the node publishes,
// what each message of the controller does, pre-shared keys and a broker restart.
#include "childguard.h"
#include "configstore.h"
#include "configurationmanager.h"
#include "energymeter.h"
#include "firmwaredownload.h"
#include "knduzconnectionmqtt.h"
#include "knpowercontroller.h"
#include "messagelog.h"
#include "mosquittobroker.h"
#include "mqttclient.h"
#include "poweroutlet.h"
#include "sitelinktimings.h"
#include "smartchargingtimings.h"

#include <QProcess>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {
int countLogged(const MessageLog& log, const QString& part)
{
    int count = 0;
    for (const MessageLog::Entry& entry : log.entries())
        count += entry.text.contains(part) ? 1 : 0;
    return count;
}

const QString Key = QStringLiteral("00112233445566778899aabbccddeeff");

QByteArray settings(const QByteArray& extra = {})
{
    return "[General]\nchargeboxidentity=NODE-1\nfuse=32\nPhaseRotation=RST\n" + extra;
}

const QByteArray Platform = QByteArrayLiteral("[outlet]\nsize=2\n");

// The controller's end on the broker: everything the node publishes, in order.
struct ControllerPeer {
    explicit ControllerPeer(int port)
    {
        client.setPort(port);
        client.setClientId(QStringLiteral("KNC_TEST"));
        client.setProtocolVersion(MqttClient::Mqtt5);
        QObject::connect(&client, &MqttClient::messageReceived,
                         [this](const QByteArray& payload, const QString& topic, bool retained) {
                             // Copies kept from earlier tests on the same broker are not news.
                             if (!retained)
                                 received.append({topic, payload});
                         });
    }
    bool start()
    {
        QSignalSpy up(&client, &MqttClient::connected);
        if (!client.connectToHost() || !up.wait(5000))
            return false;
        MqttSubscription* all = client.subscribe(QStringLiteral("ZEV/#"), 1, true);
        return all &&
               QTest::qWaitFor([all] { return all->state() == MqttSubscription::Subscribed; });
    }
    QStringList topics() const
    {
        QStringList names;
        for (const auto& [topic, payload] : received)
            names << topic.section(QLatin1Char('/'), 3);
        return names;
    }
    QByteArray last(const QString& tail) const
    {
        for (qsizetype i = received.size() - 1; i >= 0; --i) {
            if (received[i].first.endsWith(tail))
                return received[i].second;
        }
        return QByteArray("<none>");
    }
    MqttClient client;
    QList<QPair<QString, QByteArray>> received;
};

struct Fixture {
    Fixture(const QByteArray& extra, QList<NetworkMdnsService> found)
        : store(settings(extra), Platform)
        , outlets(2)
    {
        lookups = std::make_shared<int>(0);
        answers = std::make_shared<QList<QList<NetworkMdnsService>>>();
        answers->append(std::move(found));
    }
    KnDuzConnectionMqtt::Station station()
    {
        KnDuzConnectionMqtt::Station station;
        station.outlets = [this] {
            return outlets.list;
        };
        station.raiseAlarm = [this](Alarms::AlarmType alarm) {
            stationAlarms << int(alarm);
        };
        station.softReset = [this] {
            ++softResets;
        };
        station.lookUpControllers = [lookups = lookups, answers = answers] {
            const QList<NetworkMdnsService> answer =
                answers->value(std::min<qsizetype>(*lookups, answers->size() - 1));
            ++*lookups;
            QPromise<QList<NetworkMdnsService>> promise;
            promise.start();
            promise.addResult(answer);
            promise.finish();
            return promise.future();
        };
        station.isLocalAddress = [](const QString& address) {
            return QHostAddress(address).isLoopback();
        };
        return station;
    }
    ConfigStore store;
    PowerOutlets outlets;
    QList<int> stationAlarms;
    int softResets = 0;
    std::shared_ptr<int> lookups;
    std::shared_ptr<QList<QList<NetworkMdnsService>>> answers;
};

bool logged(const MessageLog& log, const QString& part)
{
    return countLogged(log, part) > 0;
}

NetworkMdnsService service(const QString& name, int port)
{
    NetworkMdnsService found;
    found.name = name;
    found.address = QStringLiteral("127.0.0.1");
    found.port = quint16(port);
    return found;
}
} // namespace

class TestKnDuzConnection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void discovery_data();
    void discovery();
    void configurationThenVersion();
    void reports();
    void messages_data();
    void messages();
    void assignedCurrentOverTheBroker();
    void preSharedKey_data();
    void preSharedKey();
    void brokerRestart();

private:
    MosquittoBroker m_broker;
    MosquittoBroker m_broker12;
};

void TestKnDuzConnection::initTestCase()
{
    QVERIFY(m_broker.start({{QStringLiteral("KN_NODE-1"), Key}}));
    QVERIFY(m_broker12.start({{QStringLiteral("KN_NODE-1"), Key}}, true));
}

void TestKnDuzConnection::init()
{
    SiteLinkTimings::current().lookupRetry = 100ms;
}

void TestKnDuzConnection::cleanup()
{
    SiteLinkTimings::current() = SiteLinkTimings();
    SmartChargingTimings::set(SmartChargingTimings());
}

void TestKnDuzConnection::discovery_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<int>("lookups");
    // Each entry "name:open" or "name:closed"; the second answer comes after the retry.
    QTest::newRow("a closed first port, the second taken at once")
        << QByteArray() << QStringList{"A:closed", "B:open"} << QStringList{} << "B" << 1;
    QTest::newRow("kncidentity picks the second")
        << QByteArray("kncidentity=B\n") << QStringList{"A:open", "B:open"} << QStringList{} << "B"
        << 1;
    QTest::newRow("kncidentity matches none, then found after the retry")
        << QByteArray("kncidentity=C\n") << QStringList{"A:open"} << QStringList{"C:open"} << "C"
        << 2;
    QTest::newRow("nothing found, then found after the retry")
        << QByteArray() << QStringList{} << QStringList{"A:open"} << "A" << 2;
}

void TestKnDuzConnection::discovery()
{
    QFETCH(QByteArray, extra);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QString, identity);
    QFETCH(int, lookups);
    auto services = [this](const QStringList& entries) {
        QList<NetworkMdnsService> found;
        for (const QString& entry : entries) {
            const bool open = entry.endsWith(u":open");
            found << service(entry.section(u':', 0, 0),
                             open ? m_broker.plainPort() : MosquittoBroker::freePort());
        }
        return found;
    };
    Fixture fixture(extra, services(first));
    fixture.answers->append(services(second));
    ControllerPeer controller(m_broker.plainPort());
    QVERIFY(controller.start());
    KnDuzConnectionMqtt link(nullptr, fixture.station());
    QTRY_VERIFY_WITH_TIMEOUT(controller.topics().contains(u"Version"), 5000);
    QCOMPARE(link.controllerIdentity(), identity);
    QCOMPARE(*fixture.lookups, lookups);
}

void TestKnDuzConnection::configurationThenVersion()
{
    Fixture fixture({}, {service(QStringLiteral("C"), m_broker.plainPort())});
    fixture.outlets.outlets[1]->connector = EvseManagerTypes::ConnectorType::Schuko;
    fixture.outlets.outlets[1]->connected = {2};
    ControllerPeer controller(m_broker.plainPort());
    QVERIFY(controller.start());
    KnDuzConnectionMqtt link(nullptr, fixture.station());
    QTRY_VERIFY_WITH_TIMEOUT(controller.topics().contains(u"Version"), 5000);
    QCOMPARE(controller.topics(), (QStringList{"1/Configuration", "2/Configuration", "Version"}));

    // The retained copy on the broker, as an independent client reads it.
    QProcess sub;
    ChildGuard::guard(sub);
    sub.start(QStringLiteral("mosquitto_sub"),
              {QStringLiteral("-p"), QString::number(m_broker.plainPort()), QStringLiteral("-t"),
               QStringLiteral("ZEV/NODE-1/KN-V1/1/Configuration"), QStringLiteral("-C"),
               QStringLiteral("1"), QStringLiteral("-F"), QStringLiteral("%x")});
    QVERIFY(sub.waitForFinished(5000));
    const QByteArray expected = "{\n"
                                "    \"FuseRating\": 32,\n"
                                "    \"MinAllowedCurrent\": 6,\n"
                                "    \"OutletType\": \"Evse\",\n"
                                "    \"PhaseConnectedL1\": true,\n"
                                "    \"PhaseConnectedL2\": true,\n"
                                "    \"PhaseConnectedL3\": true,\n"
                                "    \"PhaseSwitching\": false,\n"
                                "    \"PrimaryPhase\": 1\n"
                                "}\n";
    QCOMPARE(QByteArray::fromHex(sub.readAllStandardOutput().trimmed()), expected);
    QVERIFY(
        controller.last(QStringLiteral("2/Configuration")).contains("\"OutletType\": \"Schuko\""));

    // Unchanged: not again; changed: published.
    controller.received.clear();
    link.publishConfiguration(fixture.outlets.list[0]);
    fixture.outlets.outlets[0]->minimum = 8;
    link.publishConfiguration(fixture.outlets.list[0]);
    QTRY_COMPARE(controller.topics(), QStringList{"1/Configuration"});
    QVERIFY(controller.received[0].second.contains("\"MinAllowedCurrent\": 8"));
}

void TestKnDuzConnection::reports()
{
    using M = SampledValue::Measurand;
    Fixture fixture({}, {service(QStringLiteral("C"), m_broker.plainPort())});
    ControllerPeer controller(m_broker.plainPort());
    QVERIFY(controller.start());
    SmartChargingTimings timings;
    timings.nodeNotify = 100ms;
    timings.nodeReport = 200ms;
    SmartChargingTimings::set(timings);
    auto* link = new KnDuzConnectionMqtt(nullptr, fixture.station());
    KnPowerController power(32, fixture.outlets.list, nullptr, link);
    QTRY_VERIFY_WITH_TIMEOUT(controller.topics().contains(u"Version"), 5000);
    // The power controller's rhythms carry every report kind for both outlets.
    QTRY_VERIFY_WITH_TIMEOUT(controller.topics().contains(u"2/Current/3"), 5000);
    QTRY_VERIFY(controller.topics().contains(u"2/MaxAllowedCurrent"));
    QCOMPARE(controller.last(QStringLiteral("1/State")), QByteArray("1"));
    QCOMPARE(controller.last(QStringLiteral("1/EvUsesPhase/2")), QByteArray("1"));
    QCOMPARE(controller.last(QStringLiteral("1/Current/1")), QByteArray("nan"));

    EnergyMeter meter(1, nullptr);
    meter.setValue(M::CurrentImportL1, 15.25);
    struct Metered : PowerOutlet {
        using PowerOutlet::PowerOutlet;
        EnergyMeter* m = nullptr;
        EnergyMeter* energyMeter() override { return m; }
    } metered(3); // a port of its own, apart from the power controller's rhythm
    metered.m = &meter;
    metered.connected = {1};
    link->publishCurrent(&metered);
    link->publishEvUsesPhase(&metered);
    QTRY_COMPARE(controller.last(QStringLiteral("3/Current/1")), QByteArray("15.25"));
    QTRY_COMPARE(controller.last(QStringLiteral("3/Current/2")), QByteArray("nan"));
    QTRY_COMPARE(controller.last(QStringLiteral("3/EvUsesPhase/3")), QByteArray("0"));
    QTRY_COMPARE(controller.last(QStringLiteral("3/EvUsesPhase/1")), QByteArray("1"));
}

void TestKnDuzConnection::messages_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("softResets");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("setting");
    QTest::addColumn<QString>("value");
    const QString n = QStringLiteral("ZEV/NODE-1/KN-V1/");
    const int none = -1;
    QTest::newRow("PhaseOutput 7") << n + "1/PhaseOutput" << QByteArray("7") << true << 0
                                   << "phase output \"N/A\"" << none << "";
    QTest::newRow("CommunicationTimeout 10")
        << n + "CommunicationTimeout" << QByteArray("10") << true << 0 << "" << none << "";
    QTest::newRow("StationFuse unchanged")
        << n + "StationFuse" << QByteArray("32") << true << 0 << "" << int(Setting::Fuse) << "32";
    QTest::newRow("StationFuse changed") << n + "StationFuse" << QByteArray("25") << true << 1
                                         << "Upstream fuse mismatch" << int(Setting::Fuse) << "25";
    QTest::newRow("StationFuse below a station's least kept, no reset")
        << n + "StationFuse" << QByteArray("4") << true << 0 << "is not valid, kept"
        << int(Setting::Fuse) << "32";
    QTest::newRow("StationFuse above a station's most stored as that most")
        << n + "StationFuse" << QByteArray("250") << true << 1 << "Upstream fuse mismatch"
        << int(Setting::Fuse) << "126";
    QTest::newRow("StationFuse 0 dropped") << n + "StationFuse" << QByteArray("0") << false << 0
                                           << "Invalid message" << int(Setting::Fuse) << "32";
    QTest::newRow("phase rotation unchanged")
        << n + "StationPhaseRotation" << QByteArray("1") << true << 0 << "matches duz kirnet.ini"
        << int(Setting::PhaseRotation) << "RST";
    QTest::newRow("phase rotation changed")
        << n + "StationPhaseRotation" << QByteArray("2") << true << 1 << "does not match"
        << int(Setting::PhaseRotation) << "RTS";
    QTest::newRow("phase rotation 46 dropped")
        << n + "StationPhaseRotation" << QByteArray("46") << false << 0 << "Invalid message"
        << int(Setting::PhaseRotation) << "RST";
    QTest::newRow("fallback current")
        << n + "1/FallbackCurrent" << QByteArray("10") << true << 0 << "fallback current"
        << int(Setting::Outlet1FallbackCurrent) << "10";
    QTest::newRow("fallback output")
        << n + "2/FallbackOutput" << QByteArray("3") << true << 0 << "fallback output \"L2\""
        << int(Setting::Outlet2FallbackOutput) << "3";
    QTest::newRow("fallback of port 3")
        << n + "3/FallbackCurrent" << QByteArray("10") << true << 0 << "Invalid port" << none << "";
    QTest::newRow("negative current") << n + "1/AssignedCurrent" << QByteArray("-1") << false << 0
                                      << "Invalid message" << none << "";
    QTest::newRow("not a number") << n + "1/AssignedCurrent" << QByteArray("ten") << false << 0
                                  << "can not convert to integer" << none << "";
    QTest::newRow("no port") << n + "AssignedCurrent" << QByteArray("10") << false << 0
                             << "No port provided" << none << "";
    QTest::newRow("numeric fourth level of four")
        << n + "1" << QByteArray("10") << false << 0 << "Failed to lookup resource" << none << "";
    QTest::newRow("unknown kind") << n + "1/Bogus" << QByteArray("10") << false << 0
                                  << "Failed to lookup resource" << none << "";
    QTest::newRow("three levels") << "ZEV/NODE-1/KN-V1" << QByteArray("10") << false << 0
                                  << "has invalid format" << none << "";
    QTest::newRow("command in lower case") << n + "Command" << QByteArray("firmwareupgrade,1.2.3.4")
                                           << true << 0 << "Unknown command received" << none << "";
    QTest::newRow("upgrade from another address")
        << n + "Command" << QByteArray("FirmwareUpgrade,10.9.9.9,x") << true << 0
        << "Refusing a firmware upgrade" << none << "";
    QTest::newRow("upgrade without an address")
        << n + "Command" << QByteArray("FirmwareUpgrade") << true << 0
        << "Refusing a firmware upgrade" << none << "";
}

void TestKnDuzConnection::messages()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(bool, accepted);
    QFETCH(int, softResets);
    QFETCH(QString, line);
    QFETCH(int, setting);
    QFETCH(QString, value);
    Fixture fixture({}, {service(QStringLiteral("C"), m_broker.plainPort())});
    KnDuzConnectionMqtt link(nullptr, fixture.station());
    QTRY_COMPARE(link.controllerIdentity(), QStringLiteral("C"));
    QSignalSpy received(&link, &KnDuzConnection::receivedDuzMessage);
    QSignalSpy timeouts(&link, &KnDuzConnection::newCommunicationTimeoutReceived);
    MessageLog log;
    // The broker delivers only what the node subscribed to; the link's reading of any topic is
    // what is tested here.
    QVERIFY(QMetaObject::invokeMethod(&link, "_onReceived", Q_ARG(QByteArray, payload),
                                      Q_ARG(QString, topic)));
    QCOMPARE(received.size(), accepted ? 1 : 0);
    QCOMPARE(fixture.softResets, softResets);
    if (!line.isEmpty())
        QVERIFY2(logged(log, line), qPrintable(line));
    if (setting >= 0) {
        QCOMPARE(ConfigurationManager::instance()->value(Setting::Type(setting)).toString(), value);
    }
    if (topic.endsWith(u"CommunicationTimeout")) {
        QCOMPARE(timeouts.size(), 1);
        QCOMPARE(timeouts.at(0).at(0).value<std::chrono::seconds>(), 10s);
    }
    QVERIFY(!FirmwareDownload::isRunning());
}

void TestKnDuzConnection::assignedCurrentOverTheBroker()
{
    Fixture fixture({}, {service(QStringLiteral("C"), m_broker.plainPort())});
    ControllerPeer controller(m_broker.plainPort());
    QVERIFY(controller.start());
    auto* link = new KnDuzConnectionMqtt(nullptr, fixture.station());
    KnPowerController power(32, fixture.outlets.list, nullptr, link);
    fixture.outlets.registerWith(power);
    QTRY_VERIFY_WITH_TIMEOUT(controller.topics().contains(u"Version"), 5000);
    QSignalSpy received(link, &KnDuzConnection::receivedDuzMessage);
    MessageLog log;
    // What the broker may have kept for the node counts only once the controller has answered
    // the node's Version with the outlet's fallback.
    controller.client.publish(QStringLiteral("ZEV/NODE-1/KN-V1/2/AssignedCurrent"), "8", 1);
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(power.assignedCurrent(2), std::optional<Ampacity>(0));
    controller.client.publish(QStringLiteral("ZEV/NODE-1/KN-V1/2/FallbackCurrent"), "0", 1);
    for (int i = 0; i < 2; ++i)
        controller.client.publish(QStringLiteral("ZEV/NODE-1/KN-V1/2/AssignedCurrent"), "13", 1);
    QTRY_COMPARE(received.size(), 4);
    QCOMPARE(power.assignedCurrent(2), std::optional<Ampacity>(13));
    // Logged once, applied twice.
    QCOMPARE(countLogged(log, QStringLiteral("assigned current 13 A")), 1);

    // A command from the controller the node follows starts a download.
    controller.client.publish(QStringLiteral("ZEV/NODE-1/KN-V1/Command"),
                              "FirmwareUpgrade,127.0.0.1", 1);
    QTRY_VERIFY(logged(log, QStringLiteral("Starting to download firmware from")));
    QTRY_VERIFY(!FirmwareDownload::isRunning());
}

void TestKnDuzConnection::preSharedKey_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("tls12");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QList<int>>("alarms");
    QTest::newRow("matching key") << QByteArray(Key.toLatin1()) << false << true << QList<int>{};
    QTest::newRow("wrong key over TLS 1.2")
        << QByteArray("0a1b2c3d4e5f60718293a4b5c6d7e8f0") << true << false << QList<int>{38};
    QTest::newRow("empty key") << QByteArray() << false << false << QList<int>{37};
}

void TestKnDuzConnection::preSharedKey()
{
    QFETCH(QByteArray, key);
    QFETCH(bool, tls12);
    QFETCH(bool, connects);
    QFETCH(QList<int>, alarms);
    const int port = tls12 ? m_broker12.pskPort() : m_broker.pskPort();
    Fixture fixture("KirnetControllerSecurity=PSK\nKirnetClientPresharedKey=" + key + "\n",
                    {service(QStringLiteral("C"), port)});
    MosquittoBroker& broker = tls12 ? m_broker12 : m_broker;
    ControllerPeer controller(broker.plainPort());
    QVERIFY(controller.start());
    MessageLog log;
    KnDuzConnectionMqtt link(nullptr, fixture.station());
    if (connects) {
        QTRY_VERIFY_WITH_TIMEOUT(controller.topics().contains(QStringLiteral("Version")), 5000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(logged(log, QStringLiteral("Disconnected from DUZ!")), 5000);
        QVERIFY(!controller.topics().contains(QStringLiteral("Version")));
    }
    QTRY_COMPARE(fixture.stationAlarms, alarms);
}

void TestKnDuzConnection::brokerRestart()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    Fixture fixture({}, {service(QStringLiteral("C"), broker.plainPort())});
    KnDuzConnectionMqtt link(nullptr, fixture.station());
    PowerOutlet& outlet1 = *fixture.outlets.outlets[0];
    QTRY_VERIFY_WITH_TIMEOUT(outlet1.events.contains(u"clear 25"), 5000);
    outlet1.events.clear();
    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(outlet1.events.contains(u"raise 25"), 5000);
    QVERIFY(link.controllerIdentity().isEmpty());
    QVERIFY(broker.restart());
    QTRY_VERIFY_WITH_TIMEOUT(outlet1.events.contains(u"clear 25"), 10000);
    QCOMPARE(link.controllerIdentity(), QStringLiteral("C"));
}

QTEST_GUILESS_MAIN(TestKnDuzConnection)
#include "tst_knduzconnection.moc"
