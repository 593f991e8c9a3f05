// Home automation's publisher against a real mosquitto, heard by a third-party client (MQTT.js)
// on the base topic: the topics, the compact payloads and their retain flags, the broker
// address taken from the settings, and the report interval.
#include "busnames.h"
#include "configstore.h"
#include "embeddedoutlet.h"
#include "homeautomation.h"
#include "mosquittobroker.h"
#include "mqttclient.h"
#include "mqttjspeer.h"
#include "outletconnection.h"
#include "plainstationservices.h"
#include "sitelinktimings.h"
#include "standin.h"
#include "testbus.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <memory>

namespace {
struct Received {
    QString topic;
    QByteArray payload;
    bool retained;
};

QByteArray mainFile(const QString& extra)
{
    return ("[General]\nchargeboxidentity=ST1\n[Automation]\n" + extra).toUtf8();
}

const QDateTime kTime(QDate(2024, 5, 1), QTime(12, 0, 0, 400), QTimeZone::utc());
} // namespace

class TestHomeAutomation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void host_data();
    void host();
    void payloads();
    void interval_data();
    void interval();
    void credentials_data();
    void credentials();
    void outletReports();

private:
    PlainStationServices m_plainServices;
    MosquittoBroker m_broker;
    MosquittoBroker m_lockedBroker;
    TestBus m_bus;
    std::unique_ptr<StandIn> m_outletd;
};

void TestHomeAutomation::initTestCase()
{
    QVERIFY(m_broker.start());
    m_lockedBroker.setUsers({{QStringLiteral("ha"), QStringLiteral("Zähler€✓")},
                             {QStringLiteral("home"), QStringLiteral("home")}});
    QVERIFY(m_lockedBroker.start());
    QVERIFY(m_bus.start());
    m_outletd =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
    QVERIFY2(m_outletd->start(), qPrintable(m_outletd->errorOutput()));
}

void TestHomeAutomation::host_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("baseTopic");

    QTest::newRow("defaults") << ""
                              << "127.0.0.1"
                              << "Orvex/ST1";
    QTest::newRow("scheme removed") << "MqttServer=mqtt://broker.home\nMqttBaseTopic=house"
                                    << "broker.home"
                                    << "house/ST1";
    // No host name the resolver takes: the default host, and the port setting holds.
    QTest::newRow("port in the text") << "MqttServer=mqtt://broker.home:1884"
                                      << "127.0.0.1"
                                      << "Orvex/ST1";
}

void TestHomeAutomation::host()
{
    QFETCH(QString, server);
    QFETCH(QString, host);
    QFETCH(QString, baseTopic);
    ConfigStore store(mainFile(server + "\nMqttPort=1999\n"), "[outlet]\nsize=0\n");
    HAMqtt mqtt;
    QCOMPARE(mqtt.client()->hostname(), host);
    QCOMPARE(mqtt.client()->port(), 1999);
    QCOMPARE(mqtt.client()->clientId(), QStringLiteral("HA_ST1"));
    QCOMPARE(mqtt.baseTopic(), baseTopic);
}

void TestHomeAutomation::payloads()
{
    ConfigStore store(
        mainFile(
            QStringLiteral("MqttServer=mqtt://127.0.0.1\nMqttPort=%1\n").arg(m_broker.plainPort())),
        "[outlet]\nsize=0\n");
    MqttJsPeer listener;
    listener.setPort(m_broker.plainPort());
    QList<Received> received;
    connect(&listener, &MqttJsPeer::messageReceived, this,
            [&](const QByteArray& payload, const QString& topic, bool retained) {
                received.append({topic, payload, retained});
            });
    QVERIFY(listener.connectAndWait());
    QVERIFY(listener.subscribe(QStringLiteral("Orvex/ST1/#"), 0));

    HAMqtt mqtt;
    // Not connected yet: dropped, not queued.
    QVERIFY(!mqtt.publishEvseMeterInfo(1, QStringLiteral("lost")));
    QTRY_COMPARE(mqtt.client()->state(), MqttClient::Connected);

    const double nan = std::nan("");
    QVERIFY(mqtt.publishEvseStatus(2, EvseManagerTypes::ChargeState(99), 16, kTime));
    // A stale meter: nulls, no frequency.
    QVERIFY(mqtt.publishEvseMeterValues(1, {float(nan), float(nan), float(nan)},
                                        {float(nan), float(nan), float(nan)}, 0, nan, std::nullopt,
                                        kTime));
    QVERIFY(mqtt.publishEvseMeterValues(2, {16.5f, 0, 0}, {230.25f, 229, 231}, 3795.5, 50.0, 1234,
                                        kTime));
    QVERIFY(
        mqtt.publishMainMeterValues({10, 11, 12}, {230, 230, 230}, std::nullopt, 7000, nan, kTime));
    QVERIFY(mqtt.publishEvseMeterInfo(1, QStringLiteral("N/A")));
    QVERIFY(mqtt.publishMainMeterInfo(QStringLiteral("MM-42")));
    QTRY_COMPARE(received.size(), 6);

    const QList<Received> expected{
        {"Orvex/ST1/evse2/status",
         R"({"assigned":16,"state":"UKNW","timestamp":"2024-05-01T12:00:00Z"})", false},
        {"Orvex/ST1/evse1/em",
         R"({"current":[null,null,null],"energy":0,"power":0,"timestamp":"2024-05-01T12:00:00Z",)"
         R"("voltage":[null,null,null]})",
         false},
        {"Orvex/ST1/evse2/em",
         R"({"current":[16.5,0,0],"energy":1234,"frequency":50,"power":3795.5,)"
         R"("timestamp":"2024-05-01T12:00:00Z","voltage":[230.25,229,231]})",
         false},
        {"Orvex/ST1/mainMeter/em",
         R"({"current":[10,11,12],"energy":null,"power":7000,"timestamp":"2024-05-01T12:00:00Z",)"
         R"("voltage":[230,230,230]})",
         false},
        {"Orvex/ST1/evse1/meterinfo", R"({"serialno":"N/A"})", false},
        {"Orvex/ST1/mainMeter/meterinfo", R"({"serialno":"MM-42"})", false},
    };
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(received.at(i).topic, expected.at(i).topic);
        QCOMPARE(received.at(i).payload, expected.at(i).payload);
    }

    // The broker keeps the meter information: a newcomer gets it retained.
    MqttJsPeer late;
    late.setPort(m_broker.plainPort());
    QStringList kept;
    connect(&late, &MqttJsPeer::messageReceived, this,
            [&](const QByteArray& payload, const QString& topic, bool retained) {
                if (retained)
                    kept << topic + '=' + QString::fromUtf8(payload);
            });
    QVERIFY(late.connectAndWait());
    QVERIFY(late.subscribe(QStringLiteral("Orvex/ST1/#"), 0));
    QTRY_COMPARE(kept.size(), 2);
    QVERIFY(kept.contains(R"(Orvex/ST1/evse1/meterinfo={"serialno":"N/A"})"));
    listener.publish(QStringLiteral("Orvex/ST1/evse1/meterinfo"), QByteArray(), 0, true);
    listener.publish(QStringLiteral("Orvex/ST1/mainMeter/meterinfo"), QByteArray(), 0, true);
}

void TestHomeAutomation::interval_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("warned");

    QTest::newRow("default") << "" << 10000 << false;
    QTest::newRow("3 s") << "UpdateInterval=3" << 3000 << false;
    QTest::newRow("0 s: the default") << "UpdateInterval=0" << 10000 << true;
}

void TestHomeAutomation::interval()
{
    QFETCH(QString, setting);
    QFETCH(int, intervalMs);
    QFETCH(bool, warned);
    ConfigStore store(mainFile(setting + "\nMqttPort=1\n"), "[outlet]\nsize=0\n");
    if (warned)
        QTest::ignoreMessage(QtWarningMsg,
                             "HomeAutomation Update interval 0 s is too short, using 10 s");
    HomeAutomationReporter reporter;
    QCOMPARE(reporter.intervalMs(), intervalMs);
}

void TestHomeAutomation::credentials_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("admitted");

    // Characters outside Latin-1: the broker compares the UTF-8 bytes.
    QTest::newRow("UTF-8 password") << QStringLiteral("Zähler€✓") << true;
    QTest::newRow("wrong password") << QStringLiteral("Zahler") << false;
}

void TestHomeAutomation::credentials()
{
    QFETCH(QString, password);
    QFETCH(bool, admitted);
    ConfigStore store(
        mainFile(QStringLiteral("MqttLogin=ha\nMqttPort=%1\n").arg(m_lockedBroker.plainPort())),
        "[outlet]\nsize=0\n");
    QVERIFY(store.manager->setValue(Setting::AutomationMqttPassword, password));
    MqttJsPeer listener;
    listener.setPort(m_lockedBroker.plainPort());
    listener.setUsername(QStringLiteral("home"));
    listener.setPassword(QStringLiteral("home"));
    QVERIFY(listener.connectAndWait());
    QVERIFY(listener.subscribe(QStringLiteral("Orvex/ST1/#"), 0));

    HAMqtt mqtt;
    QSignalSpy ended(mqtt.client(), &MqttClient::disconnected);
    QTRY_VERIFY(mqtt.client()->state() == MqttClient::Connected || !ended.isEmpty());
    QCOMPARE(mqtt.client()->state() == MqttClient::Connected, admitted);
    if (!admitted)
        return;
    QVERIFY(mqtt.publishEvseStatus(1, EvseManagerTypes::ChargeState::Available, 6, kTime));
    QTRY_COMPARE(listener.messages().size(), 1);
    QCOMPARE(listener.messages().first().topic, QStringLiteral("Orvex/ST1/evse1/status"));
}

void TestHomeAutomation::outletReports()
{
    SiteLinkTimings::current().haReconnect = std::chrono::milliseconds(200);
    ConfigStore store(
        mainFile(QStringLiteral("MqttPort=%1\nUpdateInterval=1\n").arg(m_broker.plainPort())),
        "[outlet]\nsize=2\n");
    MqttJsPeer listener;
    listener.setPort(m_broker.plainPort());
    QStringList received;
    connect(&listener, &MqttJsPeer::messageReceived, this,
            [&](const QByteArray& payload, const QString& topic) {
                const QJsonObject object = QJsonDocument::fromJson(payload).object();
                received << topic.section('/', 2) + ' ' +
                                (object.contains("serialno") ? object.value("serialno").toString()
                                 : object.contains("state")  ? object.value("state").toString()
                                                             : QString::fromUtf8(payload).left(27));
            });
    QVERIFY(listener.connectAndWait());
    QVERIFY(listener.subscribe(QStringLiteral("Orvex/ST1/#"), 0));

    QObject parent;
    HomeAutomationReporter reporter;
    for (int port : {1, 2})
        reporter.addOutlet(new EmbeddedOutlet(&parent, new OutletConnection(), port));
    QTRY_COMPARE(reporter.publisher().client()->state(), MqttClient::Connected);

    // A change of outlet 2 is told at once, for that outlet only.
    reporter.reportEVSEs(2, EvseManagerTypes::ChargeState::Available);
    const QStringList outlet2{"evse2/em {\"current\":[null,null,null]", "evse2/status AVAL",
                              "evse2/meterinfo N/A"};
    QTRY_COMPARE_WITH_TIMEOUT(received, outlet2, 5000);

    // Outlet 1's serial is what the outlet daemon's stand-in reports; outlet 2 has none.
    const QString serial1 = store.manager->valueString(Setting::Outlet1MeterSerialNo);
    QVERIFY(!serial1.isEmpty());
    // The periodic report covers both, the meter information only where it was not sent; no
    // main meter outside home load balancing.
    received.clear();
    const QStringList periodic{"evse1/em {\"current\":[null,null,null]", "evse1/status AVAL",
                               "evse1/meterinfo " + serial1,
                               "evse2/em {\"current\":[null,null,null]", "evse2/status AVAL"};
    QTRY_COMPARE_WITH_TIMEOUT(received, periodic, 3000);

    // After the broker comes back, the meter information goes out again. The reporter waits
    // long enough for the listener to be back first.
    SiteLinkTimings::current().haReconnect = std::chrono::milliseconds(1500);
    m_broker.stop();
    QTRY_COMPARE(reporter.publisher().client()->state(), MqttClient::Disconnected);
    QVERIFY(m_broker.restart());
    QTRY_COMPARE(listener.state(), MqttJsPeer::Disconnected);
    QVERIFY(listener.connectAndWait());
    QVERIFY(listener.subscribe(QStringLiteral("Orvex/ST1/#"), 0));
    received.clear();
    QTRY_VERIFY_WITH_TIMEOUT(received.contains("evse1/meterinfo " + serial1) &&
                                 received.contains("evse2/meterinfo N/A"),
                             3000);
    QVERIFY(!received.join(' ').contains("mainMeter"));
    SiteLinkTimings::current() = SiteLinkTimings();
}

QTEST_GUILESS_MAIN(TestHomeAutomation)
#include "tst_homeautomation.moc"
