#include "busnames.h"
#include "mosquittobroker.h"
#include "mqttclient.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

namespace {
const QString kStationKey = QStringLiteral("00112233445566778899aabbccddeeff");
const QString kNodeKey = QStringLiteral("ffeeddccbbaa99887766554433221100");
} // namespace

// The system manager stand-in's station broker, and its LAN address answer.
class TestStationBroker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pskFromKeyTable();
    void plainBroker();
    void repeatedStartKeepsTheBroker();
    void lanAddress();
    // Last: it kills the stand-in.
    void brokerEndsWithAKilledStandIn();

private:
    void _writeKeys(const QStringList& lines);
    void _startService(const QString& name, const QString& member = QStringLiteral("StartService"));
    // Retries while the broker comes up; the result of the last attempt.
    bool _connects(int port, const QString& identity, const QString& key);

    TestBus m_bus;
    StandIn m_sysManager{QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager};
    int m_plainPort = 0;
    int m_pskPort = 0;
};

void TestStationBroker::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY2(m_sysManager.start(), qPrintable(m_sysManager.errorOutput()));
    m_plainPort = MosquittoBroker::freePort();
    m_pskPort = MosquittoBroker::freePort();
    const QString preset = QStringLiteral("org.vantrel.sim.Management");
    QVERIFY(succeeded(m_sysManager.control().SetProperty(SysManagerPaths::Management, preset,
                                                         QStringLiteral("MqttPort"),
                                                         QDBusVariant(m_plainPort))));
    QVERIFY(succeeded(m_sysManager.control().SetProperty(SysManagerPaths::Management, preset,
                                                         QStringLiteral("MqttPskPort"),
                                                         QDBusVariant(m_pskPort))));
}

void TestStationBroker::_writeKeys(const QStringList& lines)
{
    const QString dir = m_sysManager.root() + QStringLiteral("/var/volatile/tmp");
    QVERIFY(QDir().mkpath(dir));
    QFile file(dir + QStringLiteral("/kirnet_psk"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const QString& line : lines)
        file.write(line.toUtf8() + '\n');
}

void TestStationBroker::_startService(const QString& name, const QString& member)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(BusNames::SysManager, SysManagerPaths::Management,
                                       QStringLiteral("com.orvex.Management"), member);
    call << name;
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
}

bool TestStationBroker::_connects(int port, const QString& identity, const QString& key)
{
    // The broker starts in the background: wait until it listens.
    QTest::qWaitFor(
        [port] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port));
            return probe.waitForConnected(100);
        },
        5000);
    for (int attempt = 0; attempt < 100; ++attempt) {
        MqttClient client;
        client.setPort(port);
        client.setClientId(QStringLiteral("probe"));
        if (!identity.isEmpty())
            client.setPsk(identity, key);
        QSignalSpy up(&client, &MqttClient::connected);
        QSignalSpy down(&client, &MqttClient::disconnected);
        QSignalSpy alert(&client, &MqttClient::tlsAlert);
        client.connectToHost();
        if (!QTest::qWaitFor([&] { return up.count() || down.count(); }, 3000)) {
            qWarning("attempt %d hung in state %d", attempt, int(client.state()));
            return false;
        }
        if (up.count())
            return true;
        if (alert.count()) { // the broker is up and refused the key
            qWarning("attempt %d alert", attempt);
            return false;
        }
        QTest::qWait(100);
    }
    return false;
}

void TestStationBroker::pskFromKeyTable()
{
    _writeKeys({QStringLiteral("KN_main:%1").arg(kStationKey),
                QStringLiteral("KNC_main:%1").arg(kStationKey)});
    _startService(QStringLiteral("MqttBrokerPsk"));
    QVERIFY2(_connects(m_pskPort, QStringLiteral("KNC_main"), kStationKey),
             qPrintable(m_sysManager.errorOutput()));
    QVERIFY(!_connects(m_pskPort, QStringLiteral("KNC_main"), kNodeKey));
    QVERIFY(!_connects(m_pskPort, QStringLiteral("KN_st1"), kNodeKey));
    // Local clients keep the plain loopback listener.
    QVERIFY(_connects(m_plainPort, {}, {}));

    // A repeat rereads the table.
    _writeKeys({QStringLiteral("KNC_main:%1").arg(kStationKey),
                QStringLiteral("KN_st1:%1").arg(kNodeKey)});
    _startService(QStringLiteral("MqttBrokerPsk"));
    QTRY_VERIFY(_connects(m_pskPort, QStringLiteral("KN_st1"), kNodeKey));
}

void TestStationBroker::plainBroker()
{
    _startService(QStringLiteral("MqttBrokerNone"));
    QVERIFY(_connects(m_plainPort, {}, {}));
    // The TLS listener went with the mode.
    QTRY_VERIFY(!_connects(m_pskPort, QStringLiteral("KNC_main"), kStationKey));
}

void TestStationBroker::repeatedStartKeepsTheBroker()
{
    const QString plain = QStringLiteral("MqttBrokerNone");
    const QString psk = QStringLiteral("MqttBrokerPsk");
    _startService(plain, QStringLiteral("StopService"));
    _startService(psk, QStringLiteral("StopService"));
    // The station asks twice at start, the second time while the broker is still coming up.
    _startService(plain);
    _startService(plain);
    QTest::qWait(500);
    QVERIFY2(_connects(m_plainPort, {}, {}), qPrintable(m_sysManager.errorOutput()));

    // A changed key table right after the start is read once the broker can take it.
    _startService(plain, QStringLiteral("StopService"));
    _writeKeys({QStringLiteral("KNC_main:%1").arg(kStationKey)});
    _startService(psk);
    _writeKeys({QStringLiteral("KN_st2:%1").arg(kNodeKey)});
    const auto reloads = [this] {
        return m_sysManager.errorOutput().count(QStringLiteral("Reloading config."));
    };
    const qsizetype reloadsBefore = reloads();
    _startService(psk);
    // The broker tells when it rereads its files; before that it knows the first table only.
    QTRY_VERIFY2_WITH_TIMEOUT(reloads() > reloadsBefore, qPrintable(m_sysManager.errorOutput()),
                              10000);
    QVERIFY2(_connects(m_pskPort, QStringLiteral("KN_st2"), kNodeKey),
             qPrintable(m_sysManager.errorOutput()));
    QVERIFY(_connects(m_plainPort, {}, {}));
}

void TestStationBroker::lanAddress()
{
    const auto ask = [] {
        QDBusMessage call = QDBusMessage::createMethodCall(
            BusNames::SysManager, SysManagerPaths::Network,
            QStringLiteral("com.orvex.sysmanager.network"), QStringLiteral("getLanIpAddress"));
        return QDBusConnection::systemBus().call(call);
    };
    QCOMPARE(ask().arguments().value(0).toString(), QStringLiteral("127.0.0.1"));
    QVERIFY(succeeded(m_sysManager.control().SetProperty(
        SysManagerPaths::Network, QStringLiteral("org.vantrel.sim.Network"),
        QStringLiteral("LanIpAddress"), QDBusVariant(QStringLiteral("192.168.1.20")))));
    QCOMPARE(ask().arguments().value(0).toString(), QStringLiteral("192.168.1.20"));
    QVERIFY(succeeded(m_sysManager.control().SetAnswer(
        SysManagerPaths::Network, QStringLiteral("com.orvex.sysmanager.network"),
        QStringLiteral("getLanIpAddress"), QStringLiteral("org.freedesktop.DBus.Error.Failed"),
        QStringLiteral("no LAN"), {}, 0)));
    QCOMPARE(ask().type(), QDBusMessage::ErrorMessage);
}

void TestStationBroker::brokerEndsWithAKilledStandIn()
{
    _startService(QStringLiteral("MqttBrokerNone"));
    QVERIFY(_connects(m_plainPort, {}, {}));
    QVERIFY(m_sysManager.pid() > 0);
    QCOMPARE(::kill(pid_t(m_sysManager.pid()), SIGKILL), 0);
    // No destructor runs in a killed stand-in: the broker must not outlive it.
    const auto listening = [this] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(m_plainPort));
        return probe.waitForConnected(200);
    };
    QTRY_VERIFY_WITH_TIMEOUT(!listening(), 5000);
}

QTEST_GUILESS_MAIN(TestStationBroker)
#include "tst_stationbroker.moc"
