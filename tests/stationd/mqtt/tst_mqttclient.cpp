/*
 * Runs MqttClient against real Mosquitto brokers and against local sockets that refuse, drop or
 * flood the connection. _client prepares a client with an id of its own and _connect waits until
 * it is up; the other side of a conversation is mostly the mosquitto_pub and mosquitto_sub
 * programs. The tests share the two brokers, so they keep to separate topics, clear the retained
 * messages they store, and restart a broker they stop. Outcomes arrive as signals through the
 * event loop, which is why spies are usually set up before the call that triggers them.
 */
#include "childguard.h"
#include "mosquittobroker.h"
#include "mqttclient.h"
#include "stationports.h"
#include "streamingbroker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
const QString kKey = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9");
const QString kIdentity = QStringLiteral("KN_st\u00e91"); // UTF-8 identity on the wire

struct Received {
    QByteArray payload;
    QString topic;
};

// Resident memory now, and the peak since the last reset, in kB.
qint64 statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:   1234 kB" loses its field name, is trimmed, and gives its first
    // word, 1234. The field passed in has to include the colon, and a field that is not found
    // gives -1.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class TestMqttClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void bothWays_data();
    void bothWays();
    void retainedAtSubscribe();
    void noLocalAndWildcards();
    void preSharedKey_data();
    void preSharedKey();
    void refusedAndBrokerRestart();
    void tlsAttemptEnds_data();
    void tlsAttemptEnds();
    void hostNames();
    void stationPorts();
    void refusedAtOnce_data();
    void refusedAtOnce();
    void packetBound_data();
    void packetBound();

private:
    std::unique_ptr<MqttClient> _client(int port,
                                        MqttClient::ProtocolVersion version = MqttClient::Mqtt311);
    bool _connect(MqttClient& client);
    QByteArray _peerReceive(const QString& topic, const std::function<void()>& publish);
    void _peerPublish(const QString& topic, const QByteArray& payload, int qos, bool retain);

    MosquittoBroker m_broker;
    // Serves the TLS 1.2 rows of preSharedKey; the TLS 1.3 rows go to m_broker.
    MosquittoBroker m_broker12;
};

void TestMqttClient::initTestCase()
{
    // Both brokers know the same identity and key, so the preSharedKey rows differ only in TLS
    // version and in the key the client offers.
    QVERIFY(m_broker.start({{kIdentity, kKey}}));
    QVERIFY(m_broker12.start({{kIdentity, kKey}}, true));
}

std::unique_ptr<MqttClient> TestMqttClient::_client(int port, MqttClient::ProtocolVersion version)
{
    // An MQTT broker drops a connected client when another one arrives with the same id. Counting
    // up gives each client its own, also when two are alive at once as in packetBound.
    static int n = 0;
    auto client = std::make_unique<MqttClient>();
    client->setHostname(QStringLiteral("127.0.0.1"));
    client->setPort(port);
    client->setClientId(QStringLiteral("test-%1").arg(++n));
    client->setProtocolVersion(version);
    return client;
}

bool TestMqttClient::_connect(MqttClient& client)
{
    // The spy is in place before the attempt starts, so the signal cannot be missed. A false
    // result covers an attempt refused at once as well as one that is not up within 5 seconds.
    QSignalSpy up(&client, &MqttClient::connected);
    if (!client.connectToHost())
        return false;
    return up.wait(5000) && client.state() == MqttClient::Connected;
}

void TestMqttClient::_peerPublish(const QString& topic, const QByteArray& payload, int qos,
                                  bool retain)
{
    QStringList args{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("-p"), QString::number(m_broker.plainPort()),
                     QStringLiteral("-t"), topic,
                     QStringLiteral("-q"), QString::number(qos),
                     QStringLiteral("-m"), QString::fromUtf8(payload)};
    if (retain)
        args << QStringLiteral("-r");
    // Blocks until mosquitto_pub has ended, so on return the message has been handed to the
    // broker. With retain and an empty payload the same call deletes a stored message.
    QCOMPARE(QProcess::execute(QStringLiteral("mosquitto_pub"), args), 0);
}

// The peer subscribes; the client publishes until the peer has seen one message.
QByteArray TestMqttClient::_peerReceive(const QString& topic, const std::function<void()>& publish)
{
    QProcess sub;
    ChildGuard::guard(sub);
    // The subscriber ends by itself after one message (-C 1) or after 5 seconds without one (-W
    // 5), so the helper cannot hang on it.
    sub.start(QStringLiteral("mosquitto_sub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
               QString::number(m_broker.plainPort()), QStringLiteral("-t"), topic,
               QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-C"), QStringLiteral("1"),
               QStringLiteral("-W"), QStringLiteral("5")});
    if (!sub.waitForStarted())
        return {};
    // Nothing tells when mosquitto_sub has subscribed, so the message is published again every 100
    // ms, at most 50 times, until the process ends. Callers must therefore expect that publish
    // runs more than once.
    for (int i = 0; i < 50 && sub.state() == QProcess::Running; ++i) {
        publish();
        QTest::qWait(100);
    }
    sub.waitForFinished(5000);
    // An empty result means that nothing came, or that the message itself was empty.
    return sub.readAllStandardOutput().trimmed();
}

void TestMqttClient::bothWays_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("qos");
    QTest::newRow("3.1.1 qos 0") << int(MqttClient::Mqtt311) << 0;
    QTest::newRow("3.1.1 qos 1") << int(MqttClient::Mqtt311) << 1;
    QTest::newRow("5 qos 0") << int(MqttClient::Mqtt5) << 0;
    QTest::newRow("5 qos 1") << int(MqttClient::Mqtt5) << 1;
}

void TestMqttClient::bothWays()
{
    QFETCH(int, version);
    QFETCH(int, qos);
    auto client = _client(m_broker.plainPort(), MqttClient::ProtocolVersion(version));
    client->setUsername(QStringLiteral("user"));
    client->setPassword(QStringLiteral("secret"));
    QVERIFY(_connect(*client));
    // Version and QoS are part of the topic, so no row sees the messages of another.
    const QString base = QStringLiteral("both/%1/%2").arg(version).arg(qos);
    MqttSubscription* sub = client->subscribe(base + QStringLiteral("/in"), qos);
    QVERIFY(sub);
    // Waits for the broker's answer to the subscription. A message that is not retained and is
    // published before that would be lost.
    QTRY_COMPARE(sub->state(), MqttSubscription::Subscribed);
    QSignalSpy viaSub(sub, &MqttSubscription::messageReceived);
    QSignalSpy viaClient(client.get(), &MqttClient::messageReceived);
    _peerPublish(base + QStringLiteral("/in"), "42.5", qos, false);
    // One message must be told twice, once by the subscription and once by the client, with the
    // payload as first argument and the topic as second.
    QTRY_COMPARE(viaSub.count(), 1);
    QCOMPARE(viaSub.at(0).at(0).toByteArray(), QByteArray("42.5"));
    QCOMPARE(viaSub.at(0).at(1).toString(), base + QStringLiteral("/in"));
    QCOMPARE(viaClient.count(), 1);

    QSignalSpy acked(client.get(), &MqttClient::messageSent);
    const QByteArray got = _peerReceive(base + QStringLiteral("/out"), [&] {
        QVERIFY(client->publish(base + QStringLiteral("/out"), "hello", qos) >= 0);
    });
    QCOMPARE(got, QByteArray("hello"));
    // At least one, not exactly one, because _peerReceive may have published several times. The
    // signal is expected for QoS 0 as well as for QoS 1.
    QTRY_VERIFY(acked.count() >= 1);
}

void TestMqttClient::retainedAtSubscribe()
{
    // Stored on the broker before the client exists, so the client can only get it as a retained
    // copy when it subscribes.
    _peerPublish(QStringLiteral("ret/a/Version"), "1.2.3", 1, true);
    auto client = _client(m_broker.plainPort(), MqttClient::Mqtt5);
    QVERIFY(_connect(*client));
    QSignalSpy got(client.get(), &MqttClient::messageReceived);
    QVERIFY(client->subscribe(QStringLiteral("ret/#"), 1));
    QTRY_COMPARE(got.count(), 1);
    QCOMPARE(got.at(0).at(0).toByteArray(), QByteArray("1.2.3"));
    // The third argument of the signal is the retain flag: true for the stored copy.
    QVERIFY(got.at(0).at(2).toBool());

    // Our own retained message reaches a later peer.
    QVERIFY(client->publish(QStringLiteral("ret/b/Configuration"), "{}", 1, true) >= 0);
    // The client's own message comes back because ret/# matches it and no-local was not asked for.
    QTRY_COMPARE(got.count(), 2);
    QVERIFY(!got.at(1).at(2).toBool()); // live, not the stored copy
    // The empty function publishes nothing, so the peer can only receive the copy the broker has
    // stored.
    QCOMPARE(_peerReceive(QStringLiteral("ret/b/Configuration"), [] {}), QByteArray("{}"));
    // An empty retained message removes the stored one, so both topics are clean again on the
    // shared broker.
    _peerPublish(QStringLiteral("ret/a/Version"), "", 1, true);
    _peerPublish(QStringLiteral("ret/b/Configuration"), "", 1, true);
}

void TestMqttClient::noLocalAndWildcards()
{
    auto client = _client(m_broker.plainPort(), MqttClient::Mqtt5);
    QVERIFY(_connect(*client));
    // The third argument asks for no-local, an MQTT 5 option, which is why this client uses that
    // version.
    MqttSubscription* all = client->subscribe(QStringLiteral("ZEV/#"), 1, true);
    MqttSubscription* one = client->subscribe(QStringLiteral("ZEV/+/KN-V1/State"), 0);
    QVERIFY(all && one);
    QTRY_COMPARE(all->state(), MqttSubscription::Subscribed);
    QTRY_COMPARE(one->state(), MqttSubscription::Subscribed);
    QSignalSpy allGot(all, &MqttSubscription::messageReceived);
    QSignalSpy oneGot(one, &MqttSubscription::messageReceived);

    // Published by the client itself: the no-local subscription does not see it; the broker
    // sends nothing for the other one either, since both match the same client.
    QVERIFY(client->publish(QStringLiteral("ZEV/own/KN-V1/1/Current/1"), "1", 1) >= 0);
    _peerPublish(QStringLiteral("ZEV/st1/KN-V1/1/Current/2"), "16", 1, false);
    QTRY_COMPARE(allGot.count(), 1);
    QCOMPARE(allGot.at(0).at(1).toString(), QStringLiteral("ZEV/st1/KN-V1/1/Current/2"));
    // The plus sign stands for exactly one level, so ZEV/+/KN-V1/State does not match a topic that
    // goes on with 1/Current/2.
    QCOMPARE(oneGot.count(), 0);

    // This topic matches both filters, so the first subscription goes from one message to two and
    // the second gets its first.
    _peerPublish(QStringLiteral("ZEV/st1/KN-V1/State"), "2", 1, false);
    QTRY_COMPARE(oneGot.count(), 1);
    QTRY_COMPARE(allGot.count(), 2);

    // A malformed filter is refused at once; the connection stays.
    QVERIFY(!client->subscribe(QStringLiteral("ZEV/#/x"), 1));
    QCOMPARE(client->state(), MqttClient::Connected);
}

// An alert of 0 means that the attempt must end without a TLS alert being signalled.
void TestMqttClient::preSharedKey_data()
{
    QTest::addColumn<bool>("tls13");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<int>("alert");
    QTest::newRow("1.2 right key") << false << kKey << true << 0;
    // The key is hex text, and its case must not matter: the broker was given it in lower case.
    QTest::newRow("1.3 right key") << true << kKey.toUpper() << true << 0;
    // Differs from the right key only in its last digit.
    QTest::newRow("1.2 wrong key")
        << false << QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f0") << false << 20;
    // OpenSSL answers a binder that does not verify with illegal_parameter.
    QTest::newRow("1.3 wrong key")
        << true << QStringLiteral("ffff2c3d4e5f60718293a4b5c6d7e8f9") << false << 47;
    // This key and the next, which has a letter that is no hex digit, cannot be used at all. The
    // call still returns true and the failure comes later as disconnected, with no alert.
    QTest::newRow("empty key") << false << QString() << false << 0;
    QTest::newRow("not hex") << false << QStringLiteral("0a1g") << false << 0;
}

void TestMqttClient::preSharedKey()
{
    QFETCH(bool, tls13);
    QFETCH(QString, key);
    QFETCH(bool, connects);
    QFETCH(int, alert);
    auto client = _client(tls13 ? m_broker.pskPort() : m_broker12.pskPort(), MqttClient::Mqtt5);
    client->setPsk(kIdentity, key);
    QSignalSpy alerts(client.get(), &MqttClient::tlsAlert);
    QSignalSpy down(client.get(), &MqttClient::disconnected);
    QSignalSpy up(client.get(), &MqttClient::connected);
    QVERIFY(client->connectToHost());
    QCOMPARE(down.count(), 0); // never from inside the call
    if (connects) {
        QVERIFY(up.wait(5000));
        MqttSubscription* sub = client->subscribe(QStringLiteral("psk/t"), 1);
        QVERIFY(sub);
        // No-local is not set, so the client's own message comes back to it. That shows data
        // passing both ways over the encrypted connection.
        QSignalSpy got(sub, &MqttSubscription::messageReceived);
        QTRY_COMPARE(sub->state(), MqttSubscription::Subscribed);
        QVERIFY(client->publish(QStringLiteral("psk/t"), "x", 1) >= 0);
        QTRY_COMPARE(got.count(), 1);
        return;
    }
    QVERIFY(down.wait(5000));
    QCOMPARE(up.count(), 0);
    QCOMPARE(client->state(), MqttClient::Disconnected);
    if (alert) {
        QCOMPARE(alerts.count(), 1);
        // The first argument is the alert level, where 2 is fatal in TLS; the second is the
        // alert's own number.
        QCOMPARE(alerts.at(0).at(0).toInt(), 2);
        QCOMPARE(alerts.at(0).at(1).toInt(), alert);
    } else {
        QCOMPARE(alerts.count(), 0);
    }
}

void TestMqttClient::refusedAndBrokerRestart()
{
    // Nobody listens there.
    auto lonely = _client(MosquittoBroker::freePort());
    QSignalSpy lonelyDown(lonely.get(), &MqttClient::disconnected);
    // The call reports only that an attempt has begun. That nobody answers is learnt from the
    // disconnected signal.
    QVERIFY(lonely->connectToHost());
    QVERIFY(lonelyDown.wait(5000));
    QCOMPARE(lonely->state(), MqttClient::Disconnected);

    auto client = _client(m_broker.plainPort(), MqttClient::Mqtt5);
    QVERIFY(_connect(*client));
    QSignalSpy down(client.get(), &MqttClient::disconnected);
    m_broker.stop();
    QVERIFY(down.wait(5000));
    QCOMPARE(down.count(), 1);
    // While disconnected, publish returns -1 and keeps nothing for later, and subscribe returns
    // null. The rest of the test shows that the message is not sent after the reconnect.
    QCOMPARE(client->publish(QStringLiteral("stale/x"), "old", 1), -1);
    QVERIFY(!client->subscribe(QStringLiteral("stale/#"), 1));

    QVERIFY(m_broker.restart());
    // The port is not set again, so the restarted broker has to listen where it did before. The
    // subscription must be made anew as well.
    QVERIFY(_connect(*client));
    MqttSubscription* sub = client->subscribe(QStringLiteral("stale/#"), 1);
    QVERIFY(sub);
    QSignalSpy got(sub, &MqttSubscription::messageReceived);
    QTRY_COMPARE(sub->state(), MqttSubscription::Subscribed);
    _peerPublish(QStringLiteral("stale/y"), "new", 1, false);
    QTRY_COMPARE(got.count(), 1);
    // Leaves time for an unwanted second message; without the wait the count could be checked
    // before it arrives.
    QTest::qWait(200);
    QCOMPARE(got.count(), 1); // "old" never arrives
    QCOMPARE(got.at(0).at(0).toByteArray(), QByteArray("new"));
    QCOMPARE(down.count(), 1);
}

void TestMqttClient::tlsAttemptEnds_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("nobody listens") << false;
    QTest::newRow("closed during the handshake") << true;
}

// A TLS attempt whose socket fails or closes before the handshake ends is over at once, not
// only at the connect timeout: the library takes such a failure for a handshake still going.
void TestMqttClient::tlsAttemptEnds()
{
    QFETCH(bool, listening);
    QTcpServer closer;
    QVERIFY(closer.listen(QHostAddress::LocalHost));
    // Aborts each connection as soon as it is accepted, so the client's TCP connect succeeds but
    // its TLS handshake gets no answer. The loop empties the queue, since one signal may stand for
    // several sockets.
    connect(&closer, &QTcpServer::newConnection, &closer, [&closer] {
        while (QTcpSocket* socket = closer.nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    const int port = listening ? closer.serverPort() : MosquittoBroker::freePort();
    // Repeated because the close can meet the handshake at a different point each time. Each
    // attempt uses a new client.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto client = _client(port, MqttClient::Mqtt5);
        client->setPsk(kIdentity, kKey);
        // Far above the 2 seconds waited below, so an attempt that ended only through this timeout
        // would fail the test.
        client->setConnectTimeout(10000);
        QSignalSpy down(client.get(), &MqttClient::disconnected);
        QVERIFY(client->connectToHost());
        QVERIFY2(down.wait(2000), qPrintable(QStringLiteral("attempt %1").arg(attempt)));
        QCOMPARE(client->state(), MqttClient::Disconnected);
    }
}

void TestMqttClient::hostNames()
{
    auto client = _client(m_broker.plainPort());
    client->setHostname(QStringLiteral("localhost"));
    QVERIFY(_connect(*client));
    client->disconnectFromHost();
    // Set up after disconnectFromHost and still catches the signal, so disconnected must come from
    // the event loop and not from inside the call.
    QSignalSpy down(client.get(), &MqttClient::disconnected);
    QVERIFY(down.wait(2000));

    // The top-level name invalid is reserved and never resolves, so the attempt fails at the name
    // lookup.
    client->setHostname(QStringLiteral("no-such-host.invalid"));
    QVERIFY(client->connectToHost());
    QVERIFY(!client->connectToHost()); // one attempt at a time
    QVERIFY(down.wait(10000));
    QCOMPARE(client->state(), MqttClient::Disconnected);
}

// The fixed ports have one home, and a test can move them.
void TestMqttClient::stationPorts()
{
    QCOMPARE(StationPorts::mqttPlain(), 1883);
    QCOMPARE(StationPorts::mqttPsk(), 8883);
    QCOMPARE(StationPorts::firmware(), 4657);
    QCOMPARE(StationPorts::modbusTcp(), 502);
    // The port holds for the whole process, so it is put back to 1883 as soon as the client has
    // connected.
    StationPorts::setPort(StationPorts::Port::MqttPlain, m_broker.plainPort());
    auto client = _client(StationPorts::mqttPlain());
    QVERIFY(_connect(*client));
    StationPorts::setPort(StationPorts::Port::MqttPlain, 1883);
    // The site's energy-management broker moves with the development run's ports too.
    QCOMPARE(StationPorts::emsBroker(), 1883);
    // The variable counts only when takeFromEnvironment runs. Unsetting it afterwards leaves the
    // port at 21883, until the last line restores it.
    qputenv("VT_EMS_PORT", "21883");
    StationPorts::takeFromEnvironment();
    qunsetenv("VT_EMS_PORT");
    QCOMPARE(StationPorts::emsBroker(), 21883);
    StationPorts::setPort(StationPorts::Port::EmsBroker, 1883);
}

void TestMqttClient::packetBound_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("3.1.1") << int(MqttClient::Mqtt311);
    QTest::newRow("5") << int(MqttClient::Mqtt5);
}

// A message just under the bound comes through a real broker; a broker streaming one PUBLISH
// of 200 MiB loses the connection while the client's memory stays within a few MB.
void TestMqttClient::packetBound()
{
    QFETCH(int, version);
    const auto protocol = MqttClient::ProtocolVersion(version);
    {
        // The block ends both clients and the large message before memory is measured below.
        auto client = _client(m_broker.plainPort(), protocol);
        QVERIFY(_connect(*client));
        const QString topic = QStringLiteral("bound/%1").arg(version);
        MqttSubscription* sub = client->subscribe(topic, 1);
        QTRY_COMPARE(sub->state(), MqttSubscription::Subscribed);
        QSignalSpy received(client.get(), &MqttClient::messageReceived);
        auto peer = _client(m_broker.plainPort(), protocol);
        QVERIFY(_connect(*peer));
        // The bound applies to the whole packet, so 1024 bytes are left for the header and the
        // topic.
        const QByteArray big(int(MqttClient::MaxPacketSize) - 1024, 'b');
        QVERIFY(peer->publish(topic, big, 1) >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
        QCOMPARE(received.at(0).at(0).toByteArray().size(), big.size());
        QCOMPARE(client->state(), MqttClient::Connected);
    }

    StreamingBroker broker(protocol == MqttClient::Mqtt5);
    auto client = _client(broker.port, protocol);
    QSignalSpy down(client.get(), &MqttClient::disconnected);
    const qint64 before = statusKb("VmRSS:");
    // On Linux, writing 5 to clear_refs resets the peak in VmHWM to the present size. Otherwise
    // the peak of the large message above could hide or distort what the stream adds.
    QFile peak(QStringLiteral("/proc/self/clear_refs"));
    QVERIFY(peak.open(QIODevice::WriteOnly) && peak.write("5") == 1);
    peak.close();
    QVERIFY(client->connectToHost());
    QVERIFY(down.wait(20000));
    QCOMPARE(client->state(), MqttClient::Disconnected);
    // The peak since the reset less the resident size before it, both in kB.
    const qint64 grown = statusKb("VmHWM:") - before;
    qInfo() << "peak" << grown << "kB above the start," << broker.sent << "bytes sent";
    // The shift binds tighter than the comparison, so the limit is 16 MiB: the connection must end
    // long before the 200 MiB have been sent.
    QVERIFY2(broker.sent < 16 << 20, qPrintable(QString::number(broker.sent)));
    // MQTT 5 announces the bound: property 0x27, four bytes.
    QCOMPARE(broker.connect.contains(QByteArray::fromHex("2700040000")),
             protocol == MqttClient::Mqtt5);
    // 4096 kB are 4 MiB, far less than the announced message, so the client cannot have been
    // collecting it.
    QVERIFY2(grown < 4096, qPrintable(QStringLiteral("%1 kB more").arg(grown)));
}

void TestMqttClient::refusedAtOnce_data()
{
    QTest::addColumn<bool>("psk");
    QTest::newRow("plain") << false;
    QTest::newRow("pre-shared key") << true;
}

// Nobody listens yet (a broker still starting): the attempt fails as soon as the connection is
// refused, not when the attempt times out, so the caller's retry comes on its own rhythm.
void TestMqttClient::refusedAtOnce()
{
    QFETCH(bool, psk);
    // The port is free when it is picked and nothing is started on it, so the system refuses the
    // connection.
    auto client = _client(MosquittoBroker::freePort(), MqttClient::Mqtt5);
    if (psk)
        client->setPsk(kIdentity, kKey);
    QSignalSpy down(client.get(), &MqttClient::disconnected);
    // Told as what it is: a plain connection that nobody accepts has no TLS in it.
    if (!psk)
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression(QStringLiteral("ended: \"Connection refused\"")));
    QElapsedTimer attempt;
    attempt.start();
    QVERIFY(client->connectToHost());
    // Waits longer than the 3 seconds allowed below, so a failure that is merely slow is reported
    // with its measured time.
    QVERIFY(down.wait(5000));
    QVERIFY2(attempt.elapsed() < 3000, qPrintable(QString::number(attempt.elapsed())));
    QCOMPARE(client->state(), MqttClient::Disconnected);
}

// The signals and sockets need an event loop but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestMqttClient)
#include "tst_mqttclient.moc"
