#include "busnames.h"
#include "centralsystempeer.h"
#include "manualclock.h"
#include "messagelog.h"
#include "ocppconfig.h"
#include "ocpptimings.h"
#include "standin.h"
#include "sysmanagercalls.h"
#include "systemlog.h"
#include "testbus.h"
#include "testcertificates.h"
#include "wsclient.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocketServer>

#include <sys/socket.h>

#include <memory>

using Ocpp::WsClient;

namespace {
constexpr int SyncedMs = 300;
constexpr int UnsyncedMs = 600;
constexpr int PingSecondMs = 100;
constexpr int PongMs = 250;

QByteArray mainIni(int pingInterval)
{
    return QStringLiteral("chargeboxidentity=CP-1\n[ocpp]\nWebSocketPingInterval=%1\n")
        .arg(pingInterval)
        .toUtf8();
}
// A WebSocket server on loopback that ends its connection as the test asks: with a close frame,
// a FIN without one, or a reset; or that takes the connection and never answers the handshake.
class EndingPeer : public QObject {
public:
    enum Ending { CloseFrame, Fin, Reset, NoHandshake };

    explicit EndingPeer(bool answers)
        : m_server(QStringLiteral("test"), QWebSocketServer::NonSecureMode)
    {
        m_server.setSupportedSubprotocols({QStringLiteral("ocpp1.6")});
        connect(&m_tcp, &QTcpServer::newConnection, this, [this, answers] {
            while (QTcpSocket* socket = m_tcp.nextPendingConnection()) {
                m_socket = socket;
                if (answers)
                    m_server.handleConnection(socket);
            }
        });
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                m_webSocket = socket;
                connect(socket, &QWebSocket::disconnected, this,
                        [this, socket] { m_closeCode = int(socket->closeCode()); });
            }
        });
    }
    bool listen() { return m_tcp.listen(QHostAddress::LocalHost); }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/CP-1").arg(m_tcp.serverPort()); }
    // The close code the station sent, -1 before the connection ended.
    int closeCode() const { return m_closeCode; }

    void end(Ending ending)
    {
        switch (ending) {
        case CloseFrame:
            m_webSocket->close(QWebSocketProtocol::CloseCodeGoingAway,
                               QStringLiteral("maintenance"));
            break;
        case Fin:
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
            break;
        case Reset: {
            const linger reset{1, 0};
            ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                         sizeof reset);
            m_socket->abort();
            break;
        }
        case NoHandshake:
            break;
        }
    }

private:
    QTcpServer m_tcp;
    QWebSocketServer m_server;
    QPointer<QTcpSocket> m_socket;
    QPointer<QWebSocket> m_webSocket;
    int m_closeCode = -1;
};

// The first line that tells how a connection ended.
QString firstEnding(const MessageLog& log)
{
    for (const MessageLog::Entry& entry : log.entries())
        if (entry.type == QtWarningMsg &&
            entry.text.startsWith(QLatin1String("Websocket connection")))
            return entry.text;
    return {};
}
} // namespace

class TestWsClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void plainEndpointOffersSubprotocolWithoutCredentials();
    void secureEndpointSendsHexDecodedKey();
    void untrustedCertificateRetriesWithOneAlertPerAttempt();
    void unofferedSubprotocolIsRefused_data();
    void unofferedSubprotocolIsRefused();
    void oversizedMessageClosesAndReconnects_data();
    void oversizedMessageClosesAndReconnects();
    void pingInterval_data();
    void pingInterval();
    void pingCounterWraps();
    void stoppedPeerFiresPongTimeoutOnceAndIsLeft_data();
    void stoppedPeerFiresPongTimeoutOnceAndIsLeft();
    void backoff_data();
    void backoff();
    void resetBackoffRestartsAtBase();
    void sendBeforeConnectionSendsNothing();
    void closeCauseIsLogged_data();
    void closeCauseIsLogged();

private:
    void _setTimeSynchronized(bool synced);
    void _configure(int pingInterval);
    std::unique_ptr<WsClient> _client(const QString& endpoint);

    TestBus m_bus;
    std::unique_ptr<StandIn> m_sysManager;
    TestCertificates m_certificates;
    std::unique_ptr<OcppConfig> m_config;
    QStringList m_alerts;
};

void TestWsClient::initTestCase()
{
    QVERIFY(m_bus.start());
    QString error;
    QVERIFY2(startStandIns({{&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager}}, &error),
             qPrintable(error));
    QVERIFY(m_certificates.make());
    m_certificates.trustAuthority();
    Ocpp::OcppTimings& timings = Ocpp::OcppTimings::current();
    timings.reconnectSyncedMs = SyncedMs;
    timings.reconnectUnsyncedMs = UnsyncedMs;
    timings.pingSecondMs = PingSecondMs;
    timings.pongTimeoutMs = PongMs;
    Ocpp::SystemLog::setSink([this](int, const QString& line) { m_alerts << line; });
}

void TestWsClient::init()
{
    m_alerts.clear();
    _setTimeSynchronized(true);
    _configure(0);
}

void TestWsClient::cleanup()
{
    m_config.reset();
}

// The store before goes first: the new one is published as the daemon's.
void TestWsClient::_configure(int pingInterval)
{
    m_config.reset();
    // The key rule asks for 32 to 40 hex digits.
    m_config = std::make_unique<OcppConfig>(
        mainIni(pingInterval),
        QByteArrayLiteral("[ocpp]\nAuthorizationKey=0102ABCD00112233445566778899EEFF\n"));
}

void TestWsClient::_setTimeSynchronized(bool synced)
{
    QVERIFY(succeeded(m_sysManager->control().SetProperty(
        SysManagerPaths::System, QStringLiteral("com.orvex.Time"),
        QStringLiteral("isTimeSynchronized"), QDBusVariant(synced))));
    // The station follows the system manager's announcement of the change.
    QTRY_COMPARE(isTimeSynchronized(), synced);
}

std::unique_ptr<WsClient> TestWsClient::_client(const QString& endpoint)
{
    auto client = std::make_unique<WsClient>(endpoint);
    client->setPreferredSubprotocols({QStringLiteral("ocpp1.6")});
    return client;
}

void TestWsClient::plainEndpointOffersSubprotocolWithoutCredentials()
{
    CentralSystemPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.error()));
    auto client = _client(peer.url() + QStringLiteral("CP-1"));
    QSignalSpy connected(client.get(), &WsClient::clientConnected);
    client->attemptConnect();
    QVERIFY(connected.wait(5000));
    const QJsonObject handshake = peer.events(QStringLiteral("handshake")).value(0);
    QCOMPARE(handshake.value("identity").toString(), QStringLiteral("CP-1"));
    QCOMPARE(handshake.value("protocols").toArray(), QJsonArray{"ocpp1.6"});
    QCOMPARE(handshake.value("headers").toObject().value("sec-websocket-protocol").toString(),
             QStringLiteral("ocpp1.6"));
    QVERIFY(!handshake.value("headers").toObject().contains("authorization"));
    QVERIFY(handshake.value("password").isNull());
    QCOMPARE(client->subprotocol(), QStringLiteral("ocpp1.6"));
}

void TestWsClient::secureEndpointSendsHexDecodedKey()
{
    CentralSystemPeer peer;
    QVERIFY2(peer.start({m_certificates.path("server.pem"), m_certificates.path("server.key"), {}}),
             qPrintable(peer.error()));
    QVERIFY(peer.url().startsWith(QLatin1String("wss://")));
    MessageLog log;
    auto client = _client(peer.url() + QStringLiteral("CP-1"));
    QSignalSpy connected(client.get(), &WsClient::clientConnected);
    client->attemptConnect();
    QVERIFY(connected.wait(5000));
    const QJsonObject handshake = peer.events(QStringLiteral("handshake")).value(0);
    QCOMPARE(handshake.value("password").toString(),
             QStringLiteral("0102abcd00112233445566778899eeff"));
    for (const MessageLog::Entry& entry : log.entries())
        QVERIFY2(!entry.text.contains(QLatin1String("Basic")), qPrintable(entry.text));
}

void TestWsClient::untrustedCertificateRetriesWithOneAlertPerAttempt()
{
    CentralSystemPeer peer;
    QVERIFY2(peer.start(
                 {m_certificates.path("untrusted.pem"), m_certificates.path("untrusted.key"), {}}),
             qPrintable(peer.error()));
    MessageLog log;
    auto client = _client(peer.url() + QStringLiteral("CP-1"));
    QSignalSpy connected(client.get(), &WsClient::clientConnected);
    client->attemptConnect();
    QTRY_COMPARE_WITH_TIMEOUT(m_alerts.size(), 2, 5000);
    int attempts = 0;
    for (const MessageLog::Entry& entry : log.entries())
        attempts += entry.text.contains(QLatin1String("Attempting to connect")) ? 1 : 0;
    QVERIFY2(attempts == 2 || attempts == 3, qPrintable(QString::number(attempts)));
    QVERIFY(m_alerts.first().startsWith(QLatin1String("Failed to connect to backend server: ")));
    QCOMPARE(connected.count(), 0);
    QVERIFY(peer.events(QStringLiteral("connected")).isEmpty());
}

void TestWsClient::unofferedSubprotocolIsRefused_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::newRow("not offered") << QStringLiteral("ocpp2.0.1");
    QTest::newRow("none") << QString();
}

void TestWsClient::unofferedSubprotocolIsRefused()
{
    QFETCH(QString, protocol);
    CentralSystemPeer peer;
    QVERIFY2(peer.start({{}, {}, protocol}), qPrintable(peer.error()));
    auto client = _client(peer.url() + QStringLiteral("CP-1"));
    QSignalSpy connected(client.get(), &WsClient::clientConnected);
    client->attemptConnect();
    QTRY_VERIFY_WITH_TIMEOUT(peer.events(QStringLiteral("handshake")).size() >= 2, 5000);
    QCOMPARE(connected.count(), 0);
    QVERIFY(!client->isConnected());
}

namespace {
// The largest message the station takes: a SendLocalList of SendLocalListMaxLength entries,
// every field at its schema length, indented, as text inside the vendor's DataTransfer.
QString largestLocalList()
{
    QJsonArray list;
    for (int i = 0; i < 500; ++i)
        list.append(
            QJsonObject{{"idTag", QStringLiteral("%1").arg(i, 20, 10, QLatin1Char('0'))},
                        {"idTagInfo", QJsonObject{{"status", "ConcurrentTx"},
                                                  {"parentIdTag", QString(20, QLatin1Char('P'))},
                                                  {"expiryDate", "2030-12-31T23:59:59.999+01:00"},
                                                  {"evseId", 2}}}});
    const QJsonObject data{{"listVersion", 2147483647},
                           {"updateType", "Differential"},
                           {"localAuthorizationList", list}};
    const QJsonArray frame{
        2, QStringLiteral("0123456789abcdef0123456789abcdef0123"), "DataTransfer",
        QJsonObject{
            {"vendorId", "se.halvern"},
            {"messageId", "SendLocalList"},
            {"data", QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Indented))}}};
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Indented));
}
} // namespace

void TestWsClient::oversizedMessageClosesAndReconnects_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("refused");
    QTest::newRow("largest local list") << -1 << false;
    QTest::newRow("3 MiB") << 3 * 1024 * 1024 << true;
    QTest::newRow("5 MiB") << 5 * 1024 * 1024 << true;
}

void TestWsClient::oversizedMessageClosesAndReconnects()
{
    QFETCH(int, bytes);
    QFETCH(bool, refused);
    CentralSystemPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.error()));
    auto client = _client(peer.url() + QStringLiteral("CP-1"));
    QSignalSpy connected(client.get(), &WsClient::clientConnected);
    QSignalSpy messages(client.get(), &WsClient::incomingMessage);
    client->attemptConnect();
    QVERIFY(connected.wait(5000));
    MessageLog log;
    if (!refused) {
        const QString largest = largestLocalList();
        QVERIFY2(largest.toUtf8().size() < WsClient::MaxIncomingMessageBytes / 2,
                 qPrintable(QString::number(largest.toUtf8().size())));
        // The peer's command returns once sent, which may be after the message came.
        peer.sendRaw(largest);
        QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 5000);
        QCOMPARE(messages.first().first().toString(), largest);
        QVERIFY(peer.events(QStringLiteral("closed")).isEmpty());
        return;
    }
    peer.sendLarge(bytes);
    // The station closes with 1009 and lets the frame reach the peer, still writing.
    const QJsonObject closed = peer.waitForEvent(QStringLiteral("closed"));
    QVERIFY(!closed.isEmpty());
    QCOMPARE(closed.value("code").toInt(), 1009);
    QTRY_VERIFY(log.contains(
        QtWarningMsg,
        QStringLiteral(
            "Websocket connection was closed! Closed by the station, Code: 1009 Reason: ")));
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, 5000);
    QCOMPARE(messages.count(), 0);
}

void TestWsClient::pingInterval_data()
{
    QTest::addColumn<int>("configured");
    QTest::addColumn<int>("effective");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("3") << 3 << 5;
    QTest::newRow("-1") << -1 << 5;
    QTest::newRow("60") << 60 << 60;
}

// Live rows use the stored setting, which holds no negative value.
void TestWsClient::pingInterval()
{
    QFETCH(int, configured);
    QFETCH(int, effective);
    QCOMPARE(WsClient::effectivePingInterval(configured), effective);
    if (configured < 0)
        return;
    _configure(configured);
    CentralSystemPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.error()));
    auto client = _client(peer.url() + QStringLiteral("CP-1"));
    QCOMPARE(client->pingInterval(), effective);
    QSignalSpy pongTimeouts(client.get(), &WsClient::pongTimeout);
    QSignalSpy connected(client.get(), &WsClient::clientConnected);
    client->attemptConnect();
    QVERIFY(connected.wait(5000));
    QElapsedTimer clock;
    clock.start();
    if (effective == 5) {
        QVERIFY(!peer.waitForEvent(QStringLiteral("ping"), {}, 5000).isEmpty());
        const qint64 first = clock.elapsed();
        QVERIFY(first >= 5 * PingSecondMs - 50);
        QVERIFY(!peer.waitForEvent(
                         QStringLiteral("ping"),
                         [](const QJsonObject& e) { return e.value("data") == "1"; }, 5000)
                     .isEmpty());
        QCOMPARE(peer.events(QStringLiteral("ping")).value(0).value("data").toString(),
                 QStringLiteral("0"));
    } else {
        QTest::qWait(8 * PingSecondMs);
        QVERIFY(peer.events(QStringLiteral("ping")).isEmpty());
    }
    QCOMPARE(pongTimeouts.count(), 0);
}

void TestWsClient::pingCounterWraps()
{
    _configure(5);
    CentralSystemPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.error()));
    auto client = _client(peer.url() + QStringLiteral("CP-1"));
    client->setPingCounter(65535);
    client->attemptConnect();
    QTRY_COMPARE_WITH_TIMEOUT(peer.events(QStringLiteral("ping")).size(), 2, 5000);
    QCOMPARE(peer.events(QStringLiteral("ping")).at(0).value("data").toString(),
             QStringLiteral("65535"));
    QCOMPARE(peer.events(QStringLiteral("ping")).at(1).value("data").toString(),
             QStringLiteral("0"));
}

void TestWsClient::stoppedPeerFiresPongTimeoutOnceAndIsLeft_data()
{
    QTest::addColumn<int>("pongMs");
    QTest::newRow("pong time-out within the interval") << PongMs;
    // The next ping is due before the time-out: an interval without an answer is as silent.
    QTest::newRow("pong time-out beyond the interval") << 5 * PingSecondMs + 300;
}

// A peer that stopped answering is left at its first pong time-out: the connection is closed
// without waiting for a close handshake, and the reconnect begins.
void TestWsClient::stoppedPeerFiresPongTimeoutOnceAndIsLeft()
{
    QFETCH(int, pongMs);
    Ocpp::OcppTimings::current().pongTimeoutMs = pongMs;
    const auto restore = qScopeGuard([] { Ocpp::OcppTimings::current().pongTimeoutMs = PongMs; });
    _configure(5);
    CentralSystemPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.error()));
    auto client = _client(peer.url() + QStringLiteral("CP-1"));
    QSignalSpy connected(client.get(), &WsClient::clientConnected);
    QSignalSpy pongTimeouts(client.get(), &WsClient::pongTimeout);
    QSignalSpy disconnected(client.get(), &WsClient::clientDisconnected);
    client->attemptConnect();
    QVERIFY(connected.wait(5000));
    // Answered pings keep it quiet.
    QTRY_COMPARE_WITH_TIMEOUT(peer.events(QStringLiteral("ping")).size(), 2, 5000);
    QCOMPARE(pongTimeouts.count(), 0);
    peer.pause();
    MessageLog log;
    QVERIFY(pongTimeouts.wait(5 * PingSecondMs + std::min(pongMs, 5 * PingSecondMs) + 500));
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, 100);
    // Its own cause, not the code of some earlier close.
    QTRY_VERIFY(log.contains(
        QtWarningMsg,
        QStringLiteral("Websocket connection was closed! Aborted: No pong within the time-out")));
    QVERIFY(!client->isConnected());
    QVERIFY(client->isReconnectScheduled());
    // No more pings, so no more time-outs.
    QTest::qWait(5 * PingSecondMs + pongMs);
    QCOMPARE(pongTimeouts.count(), 1);
    peer.resume();
}

void TestWsClient::backoff_data()
{
    QTest::addColumn<bool>("synced");
    QTest::addColumn<int>("base");
    QTest::newRow("clock synchronized") << true << SyncedMs;
    QTest::newRow("clock not synchronized") << false << UnsyncedMs;
}

// A server that takes the connection and drops it at once: every attempt fails.
void TestWsClient::backoff()
{
    QFETCH(bool, synced);
    QFETCH(int, base);
    _setTimeSynchronized(synced);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QElapsedTimer clock;
    QList<qint64> attempts;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            attempts << clock.elapsed();
            socket->abort();
            socket->deleteLater();
        }
    });
    auto client = _client(QStringLiteral("ws://127.0.0.1:%1/CP-1").arg(server.serverPort()));
    clock.start();
    client->attemptConnect();
    QTRY_VERIFY_WITH_TIMEOUT(attempts.size() >= 4, 4 * 4 * base);
    const qint64 first = attempts.at(1) - attempts.at(0);
    const qint64 second = attempts.at(2) - attempts.at(1);
    const qint64 third = attempts.at(3) - attempts.at(2);
    QVERIFY2(first >= base - 100 && first < base + base / 2, qPrintable(QString::number(first)));
    QVERIFY2(second >= 2 * base - 100 && second < 3 * base, qPrintable(QString::number(second)));
    QVERIFY2(third >= 2 * base - 100 && third < 3 * base, qPrintable(QString::number(third)));
    QCOMPARE(client->reconnectInterval(), 2 * base);
}

void TestWsClient::resetBackoffRestartsAtBase()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int attempts = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++attempts;
            socket->abort();
            socket->deleteLater();
        }
    });
    auto client = _client(QStringLiteral("ws://127.0.0.1:%1/CP-1").arg(server.serverPort()));
    client->attemptConnect();
    QTRY_COMPARE_WITH_TIMEOUT(attempts, 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(client->reconnectInterval(), 2 * SyncedMs, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(client->isReconnectScheduled(), 5000);
    // The scheduled attempt comes after the base interval again, on the test's clock.
    ManualClock clock;
    client->resetBackoff();
    QCOMPARE(client->reconnectInterval(), SyncedMs);
    clock.advance(std::chrono::milliseconds(SyncedMs - 1));
    QVERIFY(client->isReconnectScheduled());
    QCOMPARE(attempts, 2);
    clock.advance(std::chrono::milliseconds(1));
    QTRY_COMPARE_WITH_TIMEOUT(attempts, 3, 5000);
}

void TestWsClient::sendBeforeConnectionSendsNothing()
{
    auto client = _client(QStringLiteral("ws://127.0.0.1:1/CP-1"));
    Ocpp::OcppMessage message(Ocpp::OcppMessage::Call);
    message.setAction(QStringLiteral("Heartbeat"));
    QTest::ignoreMessage(QtCriticalMsg, "send Websocket not ready!");
    QCOMPARE(client->send(message), message.uniqueId());
}

void TestWsClient::closeCauseIsLogged_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("line");
    QTest::newRow("close frame from the peer")
        << "close frame"
        << "Websocket connection was closed! Close frame from the central system, Code: 1001 "
           "Reason: maintenance";
    QTest::newRow("peer ends the stream without a close frame")
        << "fin"
        << "Websocket connection was closed! Closed by the central system without a close frame";
    QTest::newRow("peer resets") << "reset"
                                 << "Websocket connection was closed! Reset by the central system";
    QTest::newRow("station's own close")
        << "own close"
        << "Websocket connection was closed! Closed by the station (Given up by the backend), "
           "Code: 1000 Reason: ";
    QTest::newRow("handshake never answered")
        << "no handshake"
        << "Websocket connection attempt failed! Aborted: No connection within the time-out";
    QTest::newRow("connect refused")
        << "refused"
        << "Websocket connection attempt failed! Socket error: ConnectionRefusedError Connection "
           "refused";
}

// Each way a connection ends is logged once, as what it was, against a server on loopback.
void TestWsClient::closeCauseIsLogged()
{
    QFETCH(QString, how);
    QFETCH(QString, line);
    EndingPeer peer(how != "no handshake");
    QVERIFY(peer.listen());
    QString url = peer.url();
    if (how == "refused") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QStringLiteral("ws://127.0.0.1:%1/CP-1").arg(closed.serverPort());
    }
    auto client = _client(url);
    QSignalSpy connected(client.get(), &WsClient::clientConnected);
    MessageLog log;
    client->attemptConnect();
    if (how == "close frame" || how == "fin" || how == "reset" || how == "own close") {
        QVERIFY(connected.wait(5000));
        if (how == "own close")
            client->_resetconnection();
        else
            peer.end(how == "close frame" ? EndingPeer::CloseFrame
                     : how == "fin"       ? EndingPeer::Fin
                                          : EndingPeer::Reset);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!firstEnding(log).isEmpty(), 3 * SyncedMs + 2000);
    QCOMPARE(firstEnding(log), line);
    if (how == "own close")
        QTRY_COMPARE(peer.closeCode(), 1000);
    if (how == "reset")
        QVERIFY(!log.contains(QtCriticalMsg, QStringLiteral("remote host closed")));
}

QTEST_GUILESS_MAIN(TestWsClient)
#include "tst_wsclient.moc"
