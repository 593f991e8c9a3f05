// A fuse's external limit fed by the site's energy-management system over MQTT: the kinds an
// endpoint selects, the hub's filter, both kinds' messages from a third-party client (MQTT.js)
// through a real mosquitto, and the offline alarm shared by all connections.
#include "emsconnection.h"
#include "emsconnectionehub.h"
#include "emsconnectiongeneral.h"
#include "externallimit.h"
#include "knclock.h"
#include "knfuse.h"
#include "manualclock.h"
#include "mosquittobroker.h"
#include "mqttclient.h"
#include "mqttjspeer.h"
#include "sitelinktimings.h"
#include "stationports.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// A fuse whose measured and assigned currents the test sets.
class FakeFuse : public KnFuse {
public:
    // The rating of 40 A is what hubLimitWithinRating() expects the limit to stop at.
    FakeFuse()
        : KnFuse(40)
    {}
    PhaseCurrents measuredCurrents() const override
    {
        return PhaseCurrents(measured[0], measured[1], measured[2]);
    }
    int assignedCurrent(Phase phase) const override
    {
        // The array has three places, so a value that is no real phase must not become an index.
        return isRealPhase(phase) ? assigned[phaseIndex(phase)] : 0;
    }
    double measured[3] = {0, 0, 0};
    int assigned[3] = {0, 0, 0};
};

// Reaches the message handler without a broker.
class GeneralProbe : public EmsConnectionGeneral {
public:
    using EmsConnectionGeneral::_onReceived;
    using EmsConnectionGeneral::EmsConnectionGeneral;
};

// Handed to ExternalLimit as its factory. The result is a plain QObject, which is why the tests
// cast emsConnection() back to the kind they asked for.
QObject* createConnection(ExternalLimit* limit, const QVariantMap& keys)
{
    return EmsConnection::createConnection(limit, keys);
}

// Puts the three phases in one list, so that a comparison also shows a phase that was left behind.
QList<int> limits(const ExternalLimit& limit)
{
    return {limit.phaseLimit(Phase::L1), limit.phaseLimit(Phase::L2), limit.phaseLimit(Phase::L3)};
}

// hubMessage("iavbl", "9") gives {"iavbl":{"L1":"9","L2":"9","L3":"9"},"other":1}. With asString
// false the quotes are left out, a form that the hub connection is expected to refuse.
QByteArray hubMessage(const char* member, const QByteArray& value, bool asString = true)
{
    const QByteArray v = asString ? '"' + value + '"' : value;
    return QByteArray("{\"") + member + "\":{\"L1\":" + v + ",\"L2\":" + v + ",\"L3\":" + v +
           "},\"other\":1}";
}

const QString kHubPassword = QStringLiteral("Kp4vRw8nQz2tYb");
} // namespace

// The two brokers run for the whole test program, while timings, alarm reporter and broker port
// are set anew for each test. The tests up to generalPayloads() mostly feed the connections
// directly; the later ones send real messages through a broker. Alarm reports gather in m_alarms,
// in the order they come.
class TestEmsConnection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void endpoints_data();
    void endpoints();
    void replacedConnection();
    void filterWindow_data();
    void filterWindow();
    void updateLimit_data();
    void updateLimit();
    void hubLimitWithinRating_data();
    void hubLimitWithinRating();
    void sampleCap_data();
    void sampleCap();
    void generalPayloads_data();
    void generalPayloads();
    void hubOverBroker();
    void generalOverBroker();
    void brokerLossAndAlarm();
    void timeout();

private:
    bool _hear(MqttJsPeer& ems, const QString& node, ExternalLimit& limit);
    bool _connect(MqttJsPeer& client, bool toHub = false);

    MosquittoBroker m_hubBroker;
    MosquittoBroker m_broker;
    // One entry per report: true for raised, false for cleared.
    QList<bool> m_alarms;
};

void TestEmsConnection::initTestCase()
{
    // The hub's broker admits its user only; the generic system's takes anyone.
    m_hubBroker.setUsers({{QStringLiteral("extapi"), kHubPassword},
                          {QStringLiteral("tester"), QStringLiteral("tester")}});
    QVERIFY(m_hubBroker.start());
    QVERIFY(m_broker.start());
    // setEmsEndpoint() gets its connections from this factory, so it has to be in place before the
    // first test sets an endpoint.
    ExternalLimit::setEmsConnectionFactory(&createConnection);
}

void TestEmsConnection::init()
{
    m_alarms.clear();
    // Set before each test, because hubOverBroker() points the port at the other broker.
    StationPorts::setPort(StationPorts::Port::EmsBroker, m_broker.plainPort());
    EmsConnection::setAlarmReporter([this](bool raised) { m_alarms << raised; });
    SiteLinkTimings& timings = SiteLinkTimings::current();
    // Short enough for several attempts within the 5 s that the QTRY macros wait by default.
    timings.emsReconnect = std::chrono::milliseconds(200);
    timings.emsPublish = std::chrono::milliseconds(100);
}

void TestEmsConnection::cleanup()
{
    // Assigns to the shared object, which also undoes what a test changed itself, such as the
    // timeout in timeout(). QtTest runs cleanup() after a failed test as well.
    SiteLinkTimings::current() = SiteLinkTimings();
    // The reporter from init() points to this object and writes to m_alarms; an empty one takes it
    // out of use between tests.
    EmsConnection::setAlarmReporter({});
}

bool TestEmsConnection::_connect(MqttJsPeer& client, bool toHub)
{
    client.setPort(toHub ? m_hubBroker.plainPort() : m_broker.plainPort());
    // The hub's broker wants a listed user, so the test's own client logs in under a separate one.
    if (toHub) {
        client.setUsername(QStringLiteral("tester"));
        client.setPassword(QStringLiteral("tester"));
    }
    return client.connectAndWait();
}

void TestEmsConnection::endpoints_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("created");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("hasClient");

    const int hub = int(ExternalLimit::Kind::EnergyHub);
    const int general = int(ExternalLimit::Kind::EnergyManagement);
    QTest::newRow("hub") << "ehub:127.0.0.1" << true << hub << true;
    // The scheme ends at the first colon; what follows, "::1", is the address.
    QTest::newRow("hub IPv6") << "ehub:::1" << true << hub << true;
    QTest::newRow("generic") << "mqtt:127.0.0.1" << true << general << true;
    // A refused endpoint makes no connection, and the limit then reports the general kind.
    QTest::newRow("other scheme") << "tcp:10.0.0.5" << false << general << false;
    // A host name is accepted as an endpoint, and the connection object exists, but it gets no
    // client: that takes a numeric address.
    QTest::newRow("hub by host name") << "ehub:hub.local" << true << hub << false;
    QTest::newRow("generic by host name") << "mqtt:ems.local" << true << general << false;
}

void TestEmsConnection::endpoints()
{
    QFETCH(QString, endpoint);
    QFETCH(bool, created);
    QFETCH(int, kind);
    QFETCH(bool, hasClient);

    ExternalLimit limit(16);
    QCOMPARE(limit.setEmsEndpoint(endpoint, {}), created);
    QCOMPARE(int(limit.kind()), kind);
    // Yields null both for no object and for one of another type, so this one check covers the
    // refused endpoint.
    auto* connection = qobject_cast<EmsConnection*>(limit.emsConnection());
    QCOMPARE(connection != nullptr, created);
    if (!connection)
        return;
    // A new connection counts as offline until the first usable message, even if it has a client.
    QVERIFY(limit.isOffline());
    QCOMPARE(connection->client() != nullptr, hasClient);
    if (hasClient) {
        QCOMPARE(connection->client()->port(), StationPorts::emsBroker());
    } else {
        // Never connects, so never raises the alarm either.
        QTest::qWait(300);
        // The 300 ms are longer than the 200 ms between attempts, so a connection that did try
        // would have had time to fail.
        QVERIFY(limit.isOffline());
        QVERIFY(m_alarms.isEmpty());
    }
}

void TestEmsConnection::replacedConnection()
{
    ExternalLimit limit(6);
    // Nothing answers at this address, so the connection fails and raises the alarm.
    QVERIFY(limit.setEmsEndpoint(QStringLiteral("mqtt:127.0.0.2"), {}));
    // Turns null by itself when the object is destroyed. It is checked right after the next
    // setEmsEndpoint(), with no event loop in between, so the old connection must be deleted
    // within that call.
    QPointer<QObject> first = limit.emsConnection();
    // The first one lost its broker; gone with it, it no longer holds the alarm.
    QTRY_VERIFY(!m_alarms.isEmpty());
    // A refused endpoint still removes the connection that was there before.
    QVERIFY(!limit.setEmsEndpoint(QStringLiteral("tcp:127.0.0.1"), {}));
    QVERIFY(first.isNull());
    // The alarm is cleared exactly once, by the connection that held it.
    QCOMPARE(m_alarms.count(false), 1);
    QCOMPARE(m_alarms.last(), false);
}

void TestEmsConnection::filterWindow_data()
{
    QTest::addColumn<QVariantMap>("keys");
    QTest::addColumn<qint64>("windowMs");

    auto window = [](const QString& value) {
        return QVariantMap{{QStringLiteral("emsfilterwindow"), value}};
    };
    // Without the key the window is 10 s. A given value is held within 2 to 60 s, so 1 becomes
    // 2000 ms and 90 becomes 60000 ms; text that is no number ends at the lower bound, not at the
    // default.
    QTest::newRow("absent") << QVariantMap{{QStringLiteral("ems"), "ehub:127.0.0.1"}}
                            << qint64(10000);
    QTest::newRow("1") << window("1") << qint64(2000);
    QTest::newRow("5") << window("5") << qint64(5000);
    QTest::newRow("59") << window("59") << qint64(59000);
    QTest::newRow("60") << window("60") << qint64(60000);
    QTest::newRow("90") << window("90") << qint64(60000);
    QTest::newRow("text") << window("soon") << qint64(2000);
}

void TestEmsConnection::filterWindow()
{
    QFETCH(QVariantMap, keys);
    QFETCH(qint64, windowMs);
    ExternalLimit limit(6);
    QVERIFY(limit.setEmsEndpoint(QStringLiteral("ehub:127.0.0.1"), keys));
    QCOMPARE(static_cast<EmsConnectionEhub*>(limit.emsConnection())->filterWindowMs(), windowMs);
}

void TestEmsConnection::updateLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<double>("measured");
    QTest::addColumn<QList<double>>("available");
    QTest::addColumn<int>("expected");

    // Each sample is above 10, yet the limit rises by one ampere and not to the mean.
    QTest::newRow("all above: up by one") << 10 << 0.0 << QList<double>{11.4, 12.0, 13.9} << 11;
    // Downwards it goes in one step: (8.6 + 9.2 + 7.9) / 3 is 8.57, cut to 8.
    QTest::newRow("all below: to the mean") << 10 << 0.0 << QList<double>{8.6, 9.2, 7.9} << 8;
    QTest::newRow("mixed: unchanged") << 10 << 0.0 << QList<double>{9.5, 10.2} << 10;
    // 10.9 counts as 10 whole amperes, which is not above the limit.
    QTest::newRow("at the limit: unchanged") << 10 << 0.0 << QList<double>{10.9} << 10;
    // What the hub offers comes on top of what the fuse draws: 7.5 + 4.0 = 11.5 is above 10, so up
    // by one.
    QTest::newRow("measured counts") << 10 << 7.5 << QList<double>{4.0} << 11;
    // 10.0 - 4.5 = 5.5 is below 20, so the limit drops straight to 5.
    QTest::newRow("negative availability") << 20 << 10.0 << QList<double>{-4.5} << 5;
}

void TestEmsConnection::updateLimit()
{
    QFETCH(int, limit);
    QFETCH(double, measured);
    QFETCH(QList<double>, available);
    QFETCH(int, expected);

    // Is not moved in this test, so all samples have the same time and stay in the window.
    ManualClock clock;
    // Declared before the limit that is given its address, and so destroyed after it.
    FakeFuse fuse;
    fuse.measured[0] = fuse.measured[1] = fuse.measured[2] = measured;
    ExternalLimit external(6);
    external.setNode(&fuse);
    // A host name makes no client, so the messages below are the sole input. No keys means the 10
    // s window.
    EmsConnectionEhub hub(QStringLiteral("ehub.invalid"), &external, {});
    for (int phase = 1; phase <= 3; ++phase)
        external.setPhaseLimit(phase, limit);
    // The window fills one message at a time; the limit is put back before each, so the whole
    // window decides the last step.
    for (int i = 0; i < available.size(); ++i) {
        if (i > 0)
            for (int phase = 1; phase <= 3; ++phase)
                external.setPhaseLimit(phase, limit);
        hub._updateLimit(PhaseCurrents(available[i], available[i], available[i]));
    }
    QCOMPARE(limits(external), (QList<int>{expected, expected, expected}));
}

void TestEmsConnection::hubLimitWithinRating_data()
{
    QTest::addColumn<QList<double>>("available");
    QTest::addColumn<int>("afterFirst");
    QTest::addColumn<int>("last");
    // One message a second through a 2 s window, on a 40 A fuse drawing nothing.
    QTest::newRow("-50 A, then 20 A") << (QList<double>{-50} + QList<double>(30, 20)) << 0 << 20;
    // 1 after the first message shows that the climb starts from 0. The 100 A count as 40, reached
    // after 40 messages; the other 20 must not lift it further.
    QTest::newRow("far above the rating") << QList<double>(60, 100) << 1 << 40;
}

// What the hub says is taken within 0 A and the fuse's rating: the limit never goes below 0 A,
// climbs back from there one ampere a message, and never winds up past the rating.
void TestEmsConnection::hubLimitWithinRating()
{
    QFETCH(QList<double>, available);
    QFETCH(int, afterFirst);
    QFETCH(int, last);

    ManualClock clock;
    FakeFuse fuse;
    ExternalLimit external(6);
    external.setNode(&fuse);
    QVERIFY(external.setEmsEndpoint(QStringLiteral("ehub:127.0.0.1"),
                                    {{QStringLiteral("emsfilterwindow"), QStringLiteral("2")}}));
    auto* hub = static_cast<EmsConnectionEhub*>(external.emsConnection());
    // As lowest starts at 0, it can change only if the limit turns negative. Watching L1 is enough
    // here, since the three phases get the same input and are compared at the end.
    int lowest = 0, highest = 0;
    for (int i = 0; i < available.size(); ++i) {
        if (i > 0)
            clock.advance(std::chrono::seconds(1));
        hub->_updateLimit(PhaseCurrents(available[i], available[i], available[i]));
        if (i == 0)
            QCOMPARE(limits(external), (QList<int>{afterFirst, afterFirst, afterFirst}));
        lowest = std::min(lowest, external.phaseLimit(Phase::L1));
        highest = std::max(highest, external.phaseLimit(Phase::L1));
    }
    QCOMPARE(limits(external), (QList<int>{last, last, last}));
    QCOMPARE(lowest, 0);
    QVERIFY(highest <= fuse.rating());
}

void TestEmsConnection::sampleCap_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("kept");

    // 61 messages, 500 ms apart, span 30 s and would all fit in the window, so it is the cap of 60
    // that drops one.
    QTest::newRow("60 s window, every 500 ms: 60 at most") << "60" << 500 << 61 << 60;
    // Both ends of the window count: samples 0, 500, 1000, 1500 and 2000 ms old make 5.
    QTest::newRow("2 s window, every 500 ms") << "2" << 500 << 10 << 5;
    // The earlier samples are too old by then, but the newest one stays.
    QTest::newRow("longer apart than the window: the last") << "5" << 10000 << 3 << 1;
}

void TestEmsConnection::sampleCap()
{
    QFETCH(QString, window);
    QFETCH(int, intervalMs);
    QFETCH(int, messages);
    QFETCH(int, kept);

    ManualClock clock;
    FakeFuse fuse;
    ExternalLimit external(6);
    external.setNode(&fuse);
    QVERIFY(external.setEmsEndpoint(QStringLiteral("ehub:127.0.0.1"),
                                    {{QStringLiteral("emsfilterwindow"), window}}));
    auto* hub = static_cast<EmsConnectionEhub*>(external.emsConnection());
    for (int i = 0; i < messages; ++i) {
        // No step after the last message, so the samples are counted at the moment it came in.
        if (i > 0)
            clock.advance(std::chrono::milliseconds(intervalMs));
        hub->_updateLimit(PhaseCurrents(20, 20, 20));
    }
    QCOMPARE(hub->sampleCount(), kept);
}

void TestEmsConnection::generalPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<bool>("online");

    // Differs from the values in the refused payloads, so a phase taken over by mistake would
    // show.
    const QList<int> before{3, 3, 3};
    QTest::newRow("three numbers") << QByteArray("16,16,16") << QList<int>{16, 16, 16} << true;
    // Fractions are cut, not rounded, and a negative value becomes 0: 16.9 gives 16 and -1 gives
    // 0.
    QTest::newRow("fractions and a negative")
        << QByteArray("16.9,8,-1") << QList<int>{16, 8, 0} << true;
    QTest::newRow("spaces") << QByteArray(" 10, 11 ,12") << QList<int>{10, 11, 12} << true;
    // The payload is taken whole or not at all: the two good values must not reach their phases.
    QTest::newRow("a part no number") << QByteArray("20,x,20") << before << false;
    QTest::newRow("last part no number") << QByteArray("20,20,") << before << false;
    QTest::newRow("two parts") << QByteArray("16,16") << before << false;
    QTest::newRow("four parts") << QByteArray("1,2,3,4") << before << false;
    QTest::newRow("empty") << QByteArray() << before << false;
    // Qt's own conversion reads "inf" as a number, so it takes more than a successful conversion
    // to accept a part.
    QTest::newRow("not a finite number") << QByteArray("inf,1,1") << before << false;
}

void TestEmsConnection::generalPayloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(QList<int>, expected);
    QFETCH(bool, online);

    ExternalLimit limit(6);
    // The host name keeps it from getting a client; the handler is called directly.
    GeneralProbe connection(QStringLiteral("ems.invalid"), &limit);
    for (int phase = 1; phase <= 3; ++phase)
        limit.setPhaseLimit(phase, 3);
    connection._onReceived(payload, QStringLiteral("ORVEX/x/CurrentLimit"));
    QCOMPARE(limits(limit), expected);
    // A refused payload does not count as a sign of life either.
    QCOMPARE(!limit.isOffline(), online);
}

void TestEmsConnection::hubOverBroker()
{
    StationPorts::setPort(StationPorts::Port::EmsBroker, m_hubBroker.plainPort());
    MqttJsPeer hub;
    QVERIFY(_connect(hub, true));
    // Retained, so the connection finds it when it subscribes.
    hub.publish(QStringLiteral("extapi/data/ehub"), hubMessage("iavblq", "6"), 1, true);

    FakeFuse fuse;
    ExternalLimit limit(16);
    limit.setNode(&fuse);
    QVERIFY(limit.setEmsEndpoint(QStringLiteral("ehub:127.0.0.1"),
                                 {{QStringLiteral("emsfilterwindow"), "10"}}));
    auto* connection = static_cast<EmsConnectionEhub*>(limit.emsConnection());
    QTRY_VERIFY(!limit.isOffline());
    // 6 A are on offer, but one message lifts the limit by one ampere from 0.
    QCOMPARE(limits(limit), (QList<int>{1, 1, 1}));
    QCOMPARE(connection->client()->state(), MqttClient::Connected);

    // One ampere per message, "iavbl" before "iavblq".
    hub.publish(QStringLiteral("extapi/data/ehub"),
                R"({"iavbl":{"L1":"6","L2":"6","L3":"6"},"iavblq":{"L1":0,"L2":0,"L3":0}})");
    // Had the zeros in "iavblq" been used, the limit could not have risen to 2.
    QTRY_COMPARE(limits(limit), (QList<int>{2, 2, 2}));

    // Numbers are refused, with one warning for the run of them; no JSON at all is ignored.
    QTest::ignoreMessage(QtWarningMsg, "_onReceived could not parse json data");
    // The message ignored above uses up one warning; a second one for the same run of bad messages
    // fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("could not parse|does not contain")));
    hub.publish(QStringLiteral("extapi/data/ehub"), hubMessage("iavbl", "6", false));
    hub.publish(QStringLiteral("extapi/data/ehub"), hubMessage("iavbl", "6", false));
    hub.publish(QStringLiteral("extapi/data/ehub"), "not json");
    // Comes after the bad ones on the same topic, so once its step to 3 shows, those have been
    // handled. Had one of them counted, the limit would have gone further.
    hub.publish(QStringLiteral("extapi/data/ehub"), hubMessage("iavbl", "9"));
    QTRY_COMPARE(limits(limit), (QList<int>{3, 3, 3}));
    QVERIFY(!limit.isOffline());

    // The second kind of warning, for valid JSON with neither member, is also given once for two
    // messages in a row.
    QTest::ignoreMessage(QtWarningMsg, "_onReceived recieved json does not contain correct data");
    hub.publish(QStringLiteral("extapi/data/ehub"), R"({"iavbx":{}})");
    hub.publish(QStringLiteral("extapi/data/ehub"), R"({"iavbx":{}})");
    hub.publish(QStringLiteral("extapi/data/ehub"), hubMessage("iavbl", "9"));
    QTRY_COMPARE(limits(limit), (QList<int>{4, 4, 4}));
    // An empty retained message deletes the one kept by the broker, which runs on after this test.
    hub.publish(QStringLiteral("extapi/data/ehub"), QByteArray(), 1, true);
}

void TestEmsConnection::generalOverBroker()
{
    MqttJsPeer ems;
    QVERIFY(_connect(ems));
    QStringList received;
    connect(&ems, &MqttJsPeer::messageReceived, this,
            [&received](const QByteArray& payload, const QString& topic) {
                received << topic + QLatin1Char('=') + QString::fromUtf8(payload);
            });
    QVERIFY(ems.subscribe(QStringLiteral("ORVEX/garage/#"), 0));
    // Retained, so it reaches the connection even though that subscribes later.
    ems.publish(QStringLiteral("ORVEX/garage/CurrentLimit"), "16,16,16", 1, true);

    FakeFuse fuse;
    fuse.measured[0] = 12.7;
    fuse.measured[2] = 3.2;
    fuse.assigned[0] = 10;
    fuse.assigned[2] = 6;
    ExternalLimit limit(6);
    // The node's name becomes the second level of the base topic, checked below.
    limit.setNodeName(QStringLiteral("garage"));
    limit.setNode(&fuse);
    QVERIFY(limit.setEmsEndpoint(QStringLiteral("mqtt:127.0.0.1"), {}));
    QCOMPARE(static_cast<EmsConnectionGeneral*>(limit.emsConnection())->baseTopic(),
             QStringLiteral("ORVEX/garage"));
    QTRY_VERIFY(!limit.isOffline());
    QCOMPARE(limits(limit), (QList<int>{16, 16, 16}));
    // Whole amperes in the order L1, L2, L3: 12.7 is sent as 12, 3.2 as 3, and the phase left
    // unset as 0.
    QTRY_VERIFY(received.contains("ORVEX/garage/MeasuredCurrent=12,0,3"));
    QTRY_VERIFY(received.contains("ORVEX/garage/AssignedCurrent=10,0,6"));

    // A bad payload changes nothing; the next good one is taken.
    ems.publish(QStringLiteral("ORVEX/garage/CurrentLimit"), "20,x,20");
    ems.publish(QStringLiteral("ORVEX/garage/CurrentLimit"), "1,2");
    ems.publish(QStringLiteral("ORVEX/garage/CurrentLimit"), "-1,8,16.9");
    // The same rules as in generalPayloads(), now over the broker: -1 becomes 0 and 16.9 becomes
    // 16.
    QTRY_COMPARE(limits(limit), (QList<int>{0, 8, 16}));
    ems.publish(QStringLiteral("ORVEX/garage/CurrentLimit"), QByteArray(), 1, true);
}

// Returns true as soon as the limit is online, false after 5 s. The messages are not retained, so
// those sent before the subscription are lost; each check therefore sends another first, and the
// connection may receive several.
bool TestEmsConnection::_hear(MqttJsPeer& ems, const QString& node, ExternalLimit& limit)
{
    // Sent until it arrives: the connection's subscription is not visible from here.
    return QTest::qWaitFor(
        [&] {
            ems.publish(QStringLiteral("ORVEX/%1/CurrentLimit").arg(node), "16,16,16");
            return !limit.isOffline();
        },
        5000);
}

void TestEmsConnection::brokerLossAndAlarm()
{
    MqttJsPeer ems;
    QVERIFY(_connect(ems));

    ExternalLimit reachable(10);
    reachable.setNodeName(QStringLiteral("a"));
    QVERIFY(reachable.setEmsEndpoint(QStringLiteral("mqtt:127.0.0.1"), {}));
    auto* connection = static_cast<EmsConnection*>(reachable.emsConnection());
    QTRY_COMPARE(connection->client()->state(), MqttClient::Connected);
    QVERIFY(_hear(ems, QStringLiteral("a"), reachable));
    // A connection that reaches its broker and hears its system reports nothing, not even a
    // cleared alarm.
    QVERIFY(m_alarms.isEmpty());

    // A second fuse whose system is never reached holds the alarm.
    ExternalLimit unreachable(8);
    unreachable.setNodeName(QStringLiteral("b"));
    QVERIFY(unreachable.setEmsEndpoint(QStringLiteral("mqtt:127.0.0.2"), {}));
    QTRY_VERIFY(m_alarms.contains(true));

    // Losing the broker: offline at once, attempts every 200 ms until it is back.
    m_broker.stop();
    QTRY_VERIFY(reachable.isOffline());
    // The test's own client has to notice the loss too, as it is connected afresh further down.
    QTRY_COMPARE(ems.state(), MqttJsPeer::Disconnected);
    QVERIFY(m_broker.restart());
    // No endpoint is set again: the connection finds its way back by its own attempts.
    QTRY_COMPARE(connection->client()->state(), MqttClient::Connected);
    // Back on the broker but not yet heard: still offline, and the other fuse keeps the alarm.
    QVERIFY(reachable.isOffline());
    // The alarm is shared, so it may be reported as cleared only when no connection holds it.
    QVERIFY(!m_alarms.contains(false));

    // Once the unreachable one is gone, no connection holds the alarm.
    QVERIFY(!unreachable.setEmsEndpoint(QStringLiteral("none"), {}));
    // The endpoint "none" is refused but removes the connection. The other fuse is still unheard
    // at this point; being back on its broker is enough not to hold the alarm.
    QCOMPARE(m_alarms.last(), false);
    QVERIFY(_connect(ems));
    QVERIFY(_hear(ems, QStringLiteral("a"), reachable));
    QCOMPARE(reachable.phaseLimit(Phase::L1), 16);
}

void TestEmsConnection::timeout()
{
    // Set before the connection is made, and put back by cleanup().
    SiteLinkTimings::current().emsGeneralTimeout = std::chrono::milliseconds(400);
    MqttJsPeer ems;
    QVERIFY(_connect(ems));
    ExternalLimit limit(10);
    limit.setNodeName(QStringLiteral("t"));
    QVERIFY(limit.setEmsEndpoint(QStringLiteral("mqtt:127.0.0.1"), {}));
    QVERIFY(_hear(ems, QStringLiteral("t"), limit));
    QVERIFY(m_alarms.isEmpty());

    // Silent for a period: offline with the alarm, raised again each period.
    QTRY_VERIFY(limit.isOffline());
    // Compared right after the limit is seen offline, so the alarm must have been raised by then,
    // and once.
    QCOMPARE(m_alarms, QList<bool>{true});
    // The second report comes with no cleared one in between, so a reporter has to cope with the
    // same state twice.
    QTRY_COMPARE(m_alarms, (QList<bool>{true, true}));
    QVERIFY(_hear(ems, QStringLiteral("t"), limit));
    // The first message heard again clears the alarm, however often it was raised.
    QCOMPARE(m_alarms.last(), false);
}

// Gives the tests an event loop without a GUI, which the clients' sockets and timers run on.
QTEST_GUILESS_MAIN(TestEmsConnection)
#include "tst_emsconnection.moc"
