// The running station controller as its site's controller: Vantrel on a small tree, the broker
// started for it by the system-manager stand-in on a free loopback port, and a node as an MQTT
// client whose reports reach the controller and whose assignment comes back on its topics.
#include "busnames.h"
#include "controllerroot.h"
#include "evsemanagertypes.h"
#include "fakenode.h"
#include "firmwarefixture.h"
#include "mosquittobroker.h"
#include "stationrun.h"

#include <QFile>
#include <QJsonObject>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int StepTimeoutMs = 15000;

const QByteArray Tree = "scheduler=equal\ncommunication_timeout=30\n"
                        "[main]\ntype=fuse\nrating=32\nparent=main\n"
                        "[NODE-1]\ntype=station\nparent=main\nrating=25\nPhaseRotation=RST\n"
                        "outlet\\size=1\n";
} // namespace

class TestSiteLinkStation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void nodeReportsAndAssignment();
    void restartWithRetainedReports();

private:
    QStringList _sysCalls(const QString& member);

    StationRun m_run;
    int m_port = 0;
    int m_firmwarePort = 0;
    QByteArray m_image;
};

void TestSiteLinkStation::initTestCase()
{
    // The broker the controller asks for listens on a free port, and the daemon connects there.
    m_port = MosquittoBroker::freePort();
    m_firmwarePort = MosquittoBroker::freePort();
    StationRun::Options options = StationRun::vantrelAlone();
    options.vantrelEnvironment = {
        {QStringLiteral("LANG"), QStringLiteral("C")},
        {QStringLiteral("VT_MQTT_PORT"), QString::number(m_port)},
        {QStringLiteral("VT_FIRMWARE_PORT"), QString::number(m_firmwarePort)}};
    QString error;
    QVERIFY2(m_run.prepare(options, &error), qPrintable(error));
    QVERIFY(succeeded(m_run.sysManager().control().SetProperty(
        SysManagerPaths::Management, QStringLiteral("org.vantrel.sim.Management"),
        QStringLiteral("MqttPort"), QDBusVariant(m_port))));

    QVERIFY(ControllerRoot::write(m_run.root(), Tree, "KirnetControllerSecurity=none\n"));
    // The image the controller serves its nodes.
    QTemporaryDir images;
    QVERIFY(makePackages(
        images.path(),
        QJsonObject{
            {"image.bin", QJsonObject{{"meta", R"({"platform": "zev", "version": "2.4.1"})"},
                                      {"rootfs", 4096}}}}));
    QFile image(images.filePath("image.bin"));
    QVERIFY(image.open(QIODevice::ReadOnly));
    m_image = image.readAll();
    QVERIFY(m_run.writeFile("/mnt/data/sw/upgrade.bin", m_image));

    QVERIFY2(m_run.startPrograms(&error), qPrintable(error));
}

void TestSiteLinkStation::cleanupTestCase()
{
    m_run.stopPrograms();
}

QStringList TestSiteLinkStation::_sysCalls(const QString& member)
{
    QDBusPendingReply<QStringList> reply = m_run.sysManager().control().Calls();
    reply.waitForFinished();
    return reply.value().filter(member);
}

// The daemon asks for the plain broker once; the node hears its station information first,
// its reports start a pass whose assignment and fallback come back on its topics, and its
// configuration lands in the daemon's node configuration file; an older firmware gets the
// upgrade command and the served image comes whole from the firmware port.
void TestSiteLinkStation::nodeReportsAndAssignment()
{
    QTRY_COMPARE_WITH_TIMEOUT(_sysCalls(QStringLiteral("StartService")).size(), 1, StepTimeoutMs);
    QVERIFY(_sysCalls(QStringLiteral("StartService")).first().contains(u"MqttBrokerNone"));

    FakeNode node(m_port, QStringLiteral("NODE-1"));
    QVERIFY(QTest::qWaitFor([&node] { return node.start(); }, StepTimeoutMs));
    // The controller's own subscription may come a reconnect later than the broker.
    QVERIFY(QTest::qWaitFor(
        [&node] {
            node.send(QStringLiteral("1/MaxAllowedCurrent"), "16");
            return QTest::qWaitFor([&node] { return !node.received.isEmpty(); }, 500);
        },
        StepTimeoutMs));
    QTRY_VERIFY(node.received.size() >= 2);
    QCOMPARE(node.received.mid(0, 2), (QStringList{"StationFuse=32", "StationPhaseRotation=1"}));

    for (int phase = 1; phase <= 3; ++phase)
        node.send(QStringLiteral("1/EvUsesPhase/%1").arg(phase), "1");
    node.send(QStringLiteral("1/HeldCurrent"), "0");
    node.send(QStringLiteral("1/State"),
              QByteArray::number(int(EvseManagerTypes::ChargeState::ActiveCharging)));
    QTRY_VERIFY_WITH_TIMEOUT(node.received.contains(u"1/AssignedCurrent=16"), StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(node.received.contains(u"CommunicationTimeout=30"), StepTimeoutMs);
    QVERIFY(!node.received.filter(QStringLiteral("1/FallbackCurrent=")).isEmpty());

    node.send(QStringLiteral("1/Configuration"),
              R"({"FuseRating": 20, "MinAllowedCurrent": 6, "PhaseConnectedL1": true,
                  "PhaseConnectedL2": true, "PhaseConnectedL3": true, "PrimaryPhase": 1,
                  "PhaseSwitching": false, "OutletType": "socket"})");
    QSettings file(m_run.etc() + QStringLiteral("/kirnet_node_config.ini"), QSettings::IniFormat);
    QTRY_VERIFY_WITH_TIMEOUT((file.sync(), file.value("NODE-1/outlet/1/rating").toInt() == 20),
                             StepTimeoutMs);
    QCOMPARE(file.value("NODE-1/outlet/1/min_allowed").toInt(), 6);

    node.send(QStringLiteral("Version"), "2.3.0");
    QTRY_VERIFY_WITH_TIMEOUT(node.received.contains(u"Command=FirmwareUpgrade,127.0.0.1"),
                             StepTimeoutMs);
    QTcpSocket download;
    download.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_firmwarePort));
    QByteArray fetched;
    QVERIFY(QTest::qWaitFor(
        [&] {
            fetched += download.readAll();
            return fetched.size() >= m_image.size() ||
                   download.state() == QAbstractSocket::UnconnectedState;
        },
        StepTimeoutMs));
    fetched += download.readAll();
    QCOMPARE(fetched.size(), m_image.size());
    QVERIFY(fetched == m_image);
}

// A controller that starts again takes the node's retained Version and Configuration right
// after it subscribes: the configuration is applied and the older firmware is answered.
void TestSiteLinkStation::restartWithRetainedReports()
{
    m_run.vantrel().stop();
    FakeNode node(m_port, QStringLiteral("NODE-1"));
    QVERIFY(node.start());
    node.send(QStringLiteral("1/Configuration"),
              R"({"FuseRating": 18, "MinAllowedCurrent": 8, "PhaseConnectedL1": true,
                  "PhaseConnectedL2": true, "PhaseConnectedL3": true, "PrimaryPhase": 1,
                  "PhaseSwitching": false, "OutletType": "socket"})",
              true);
    node.send(QStringLiteral("Version"), "2.3.0", true);
    QTest::qWait(100);
    QString error;
    QVERIFY2(m_run.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));

    QTRY_VERIFY_WITH_TIMEOUT(node.received.contains(u"Command=FirmwareUpgrade,127.0.0.1"),
                             StepTimeoutMs);
    QSettings file(m_run.etc() + QStringLiteral("/kirnet_node_config.ini"), QSettings::IniFormat);
    QTRY_VERIFY_WITH_TIMEOUT((file.sync(), file.value("NODE-1/outlet/1/rating").toInt() == 18),
                             StepTimeoutMs);
    QCOMPARE(file.value("NODE-1/outlet/1/min_allowed").toInt(), 8);
}

QTEST_GUILESS_MAIN(TestSiteLinkStation)
#include "tst_sitelinkstation.moc"
