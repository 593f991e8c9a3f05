// The running station controller as its site's controller with pre-shared keys: the key file it
// writes, the system-manager stand-in's PSK broker that reads it, and a node admitted by its
// group's key that hears the controller within seconds of the daemon's start.
#include "busnames.h"
#include "controllerroot.h"
#include "mosquittobroker.h"
#include "mqttclient.h"
#include "stationrun.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {
// The daemon's waits are real here: one reconnect of its client (5 s) while the broker starts
// again, never an attempt left hanging until its 30 s time-out.
constexpr int HeardWithinMs = 12000;
const QByteArray StationKey = "00112233445566778899aabbccddeeff";
const QByteArray NodeKey = "5e5e5e5e5e5e5e5e";
const QByteArray Tree = "scheduler=equal\ncommunication_timeout=30\n"
                        "[main]\ntype=fuse\nrating=32\nparent=main\n"
                        "[NODE-1]\ntype=station\nparent=main\nrating=25\nPhaseRotation=RST\n"
                        "psk=" +
                        NodeKey + "\noutlet\\size=1\n";
} // namespace

class TestSiteLinkPsk : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void nodeHearsControllerInSeconds();

private:
    StationRun m_run;
    int m_pskPort = 0;
};

void TestSiteLinkPsk::initTestCase()
{
    const int plainPort = MosquittoBroker::freePort();
    m_pskPort = MosquittoBroker::freePort();
    StationRun::Options options = StationRun::vantrelAlone();
    options.vantrelEnvironment = {
        {QStringLiteral("VT_MQTT_PORT"), QString::number(plainPort)},
        {QStringLiteral("VT_MQTT_PSK_PORT"), QString::number(m_pskPort)},
        {QStringLiteral("VT_FIRMWARE_PORT"), QString::number(MosquittoBroker::freePort())}};
    QString error;
    QVERIFY2(m_run.prepare(options, &error), qPrintable(error));
    const QString preset = QStringLiteral("org.vantrel.sim.Management");
    QVERIFY(succeeded(m_run.sysManager().control().SetProperty(
        SysManagerPaths::Management, preset, QStringLiteral("MqttPort"), QDBusVariant(plainPort))));
    QVERIFY(succeeded(m_run.sysManager().control().SetProperty(SysManagerPaths::Management, preset,
                                                               QStringLiteral("MqttPskPort"),
                                                               QDBusVariant(m_pskPort))));

    // One machine: the daemon writes the key file where the stand-in's broker reads it.
    QVERIFY(ControllerRoot::write(m_run.root(), Tree, ControllerRoot::pskSecurity(StationKey)));
}

void TestSiteLinkPsk::cleanupTestCase()
{
    m_run.stopPrograms();
}

// The daemon asks for the PSK broker; a node with its group's key reaches it, and its first
// report is answered with the station information within seconds.
void TestSiteLinkPsk::nodeHearsControllerInSeconds()
{
    // The broker already runs without keys (as home automation asks for it): the daemon's
    // request makes the stand-in start it again in the other mode while the daemon's clients
    // make their first attempts.
    QDBusInterface management(BusNames::SysManager, SysManagerPaths::Management,
                              QStringLiteral("com.orvex.Management"), QDBusConnection::systemBus());
    const QDBusReply<void> plain =
        management.call(QStringLiteral("StartService"), QStringLiteral("MqttBrokerNone"));
    QVERIFY(plain.isValid());
    QElapsedTimer started;
    started.start();
    QString error;
    QVERIFY2(m_run.startPrograms(&error), qPrintable(error));

    MqttClient node;
    node.setHostname(QStringLiteral("127.0.0.1"));
    node.setPort(m_pskPort);
    node.setClientId(QStringLiteral("KN_NODE-1"));
    node.setPsk(QStringLiteral("KN_NODE-1"), QString::fromLatin1(NodeKey));
    QStringList received;
    connect(&node, &MqttClient::messageReceived, this,
            [&received](const QByteArray& payload, const QString& topic) {
                received << topic.section(QLatin1Char('/'), 3) + QLatin1Char('=') +
                                QString::fromLatin1(payload);
            });
    // The broker listens once the stand-in has started it.
    QVERIFY(QTest::qWaitFor(
        [&node] {
            QSignalSpy up(&node, &MqttClient::connected);
            QSignalSpy down(&node, &MqttClient::disconnected);
            node.connectToHost();
            QTest::qWaitFor([&] { return !up.isEmpty() || !down.isEmpty(); }, 2000);
            return !up.isEmpty();
        },
        HeardWithinMs));
    MqttSubscription* mine = node.subscribe(QStringLiteral("ZEV/NODE-1/KN-V1/StationFuse"), 1);
    QVERIFY(mine);
    QTRY_VERIFY(mine->state() == MqttSubscription::Subscribed);
    QVERIFY(QTest::qWaitFor(
        [&] {
            node.publish(QStringLiteral("ZEV/NODE-1/KN-V1/1/MaxAllowedCurrent"), "16");
            return QTest::qWaitFor([&] { return !received.isEmpty(); }, 200);
        },
        HeardWithinMs));
    QCOMPARE(received.first(), QStringLiteral("StationFuse=32"));
    QVERIFY2(started.elapsed() < HeardWithinMs, qPrintable(QString::number(started.elapsed())));
    QCOMPARE(m_run.vantrel().errorLines().filter(QStringLiteral("Connection attempt to")).size(),
             0);
}

QTEST_GUILESS_MAIN(TestSiteLinkPsk)
#include "tst_sitelinkpsk.moc"
