// The controller station's site link as the daemon builds it: the load-balancing controller
// from a small tree file, its MQTT handler on a real mosquitto and a node on a third-party
// client (MQTT.js).
#include "busnames.h"
#include "childguard.h"
#include "configfixture.h"
#include "configurationmanager.h"
#include "fakenode.h"
#include "firmwarefixture.h"
#include "firmwareserver.h"
#include "kncontroller.h"
#include "knnodeconnectionmqtthandler.h"
#include "knoutlet.h"
#include "kntimings.h"
#include "knutil.h"
#include "mosquittobroker.h"
#include "peercalls.h"
#include "sitelinkcontrollerservices.h"
#include "sitelinktimings.h"
#include "standin.h"
#include "stationbroker.h"
#include "stationpaths.h"
#include "stationports.h"
#include "testbus.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using ChargeState = EvseManagerTypes::ChargeState;

namespace {
const QByteArray Tree = "scheduler=equal\ncommunication_timeout=30\n"
                        "[main]\ntype=fuse\nrating=32\nparent=main\n"
                        "[NODE-1]\ntype=station\nparent=main\nrating=25\nPhaseRotation=RST\n"
                        "outlet\\size=1\n";

const QByteArray StationKey = "00112233445566778899aabbccddeeff";
const QByteArray NodeKey = "5e5e5e5e5e5e5e5e";

// The daemon's services, with the alarms recorded.
class Services : public SiteLinkControllerServices {
public:
    QStringList alarms;
    void raiseAlarm(Alarms::AlarmType type, const QString&) override
    {
        alarms << QString::number(int(type));
    }
};
} // namespace

class TestKnSiteLinkController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void reportsAndAssignments();
    void brokerRestart();
    void loweredFirst();
    void pskBroker();
    void wrongControllerKey();
    void phaseOutputBeforeAssignment();
    void passAfterBrokerReturns();

private:
    QStringList _sysCalls(const QString& member);
    void _settings(const QByteArray& security);

    TestBus m_bus;
    std::unique_ptr<StandIn> m_sysManager;
    QTemporaryDir m_images;
    MosquittoBroker m_broker;
    std::unique_ptr<ConfigFixture> m_files;
    std::unique_ptr<ConfigurationManager> m_config;
    Services m_services;
};

void TestKnSiteLinkController::initTestCase()
{
    QVERIFY(m_bus.start());
    m_sysManager =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager);
    QVERIFY2(m_sysManager->start(), qPrintable(m_sysManager->errorOutput()));
    // The stand-in's broker reads the key file the controller writes.
    qputenv("VT_ROOT", QFile::encodeName(m_sysManager->root()));
    QVERIFY(QDir().mkpath(m_sysManager->root() + "/mnt/data/etc"));
    QVERIFY(QDir().mkpath(m_sysManager->root() + "/var/volatile/tmp"));
    QVERIFY(QDir().mkpath(QFileInfo(StationPaths::firmwareImage()).absolutePath()));
    QVERIFY(makePackages(
        m_images.path(),
        QJsonObject{
            {"image.bin", QJsonObject{{"meta", R"({"platform": "zev", "version": "2.4.1"})"},
                                      {"rootfs", 4096}}}}));
    QVERIFY(QFile::copy(m_images.filePath("image.bin"), StationPaths::firmwareImage()));
    QVERIFY(m_broker.start());
    StationPorts::setPort(StationPorts::Port::MqttPlain, m_broker.plainPort());
    StationPorts::setPort(StationPorts::Port::Firmware, MosquittoBroker::freePort());
    ConfigurationManager::setFileSystemSync([] {});
    KnTimings::MinimumUpdateDelay = 300ms;
    KnTimings::IncreaseAfterDecrease = 300ms;
    SiteLinkTimings::current().controllerReconnect = 200ms;
    PeerCalls::setTimeoutMs(500);

    ConfigFixture::write(StationPaths::kirnetTreeFile(), Tree);
    _settings("KirnetControllerSecurity=none\n");
    KnControllerServices::setInstance(&m_services);
}

void TestKnSiteLinkController::_settings(const QByteArray& security)
{
    ConfigurationManager::setInstance(nullptr);
    m_config.reset();
    m_files = std::make_unique<ConfigFixture>(
        "[General]\nchargeboxidentity=CTRL\nlocalcontroller=1\n" + security);
    m_config = std::make_unique<ConfigurationManager>();
    m_config->setup();
    ConfigurationManager::setInstance(m_config.get());
    KnUtil::forgetKirnetEnabled();
    StationBroker::forgetStarted();
}

void TestKnSiteLinkController::cleanupTestCase()
{
    KnController::setInstance(nullptr);
    KnControllerServices::setInstance(nullptr);
    ConfigurationManager::setInstance(nullptr);
    SiteLinkTimings::current() = SiteLinkTimings();
}

QStringList TestKnSiteLinkController::_sysCalls(const QString& member)
{
    QDBusPendingReply<QStringList> reply = m_sysManager->control().Calls();
    reply.waitForFinished();
    return reply.value().filter(member);
}

// The node's reports reach the controller's tree, its state change starts a pass, and the
// pass's assignment and fallback come back on the node's topics; its configuration lands in
// the node configuration file and an older firmware gets the upgrade command.
// What a node reported in one test function (the node configuration file) must not shape the
// outlets of the next.
void TestKnSiteLinkController::init()
{
    QFile::remove(StationPaths::kirnetNodeConfigFile());
}

void TestKnSiteLinkController::reportsAndAssignments()
{
    FakeNode node(m_broker.plainPort(), QStringLiteral("NODE-1"));
    QVERIFY(node.start());

    auto controller = std::make_unique<KnController>();
    KnController::setInstance(controller.get());
    QVERIFY(controller->isRunning());
    m_services.addFirmware(0);
    QCOMPARE(FirmwareServer::instance().firmwareVersion(0), QStringLiteral("2.4.1"));
    QVERIFY(FirmwareServer::instance().port(0) > 0);
    // The broker is started once, in the controller's security mode.
    QTRY_COMPARE(_sysCalls(QStringLiteral("StartService")).size(), 1);
    QVERIFY(_sysCalls(QStringLiteral("StartService")).first().contains(u"MqttBrokerNone"));

    KnOutlet* outlet = controller->root()->outlets().first();
    QTRY_COMPARE(outlet->connectionHandler()->clientState(), int(KnConnectionHandler::Connected));
    QTest::qWait(100);
    node.send(QStringLiteral("1/MaxAllowedCurrent"), "16");
    for (int phase = 1; phase <= 3; ++phase)
        node.send(QStringLiteral("1/EvUsesPhase/%1").arg(phase), "1");
    node.send(QStringLiteral("1/HeldCurrent"), "0");
    node.send(QStringLiteral("1/State"), QByteArray::number(int(ChargeState::ActiveCharging)));
    QTRY_VERIFY(node.received.contains(u"1/AssignedCurrent=16"));
    QVERIFY(outlet->chargeState() == ChargeState::ActiveCharging);
    QCOMPARE(outlet->maxAllowedAssignment(), 16);
    QCOMPARE(node.received.mid(0, 2), (QStringList{"StationFuse=32", "StationPhaseRotation=1"}));
    QTRY_VERIFY(node.received.filter(QStringLiteral("CommunicationTimeout=")).size() == 1);
    QVERIFY(node.received.filter(QStringLiteral("1/FallbackCurrent=")).size() == 1);

    node.send(QStringLiteral("1/Configuration"),
              R"({"FuseRating": 20, "MinAllowedCurrent": 6, "PhaseConnectedL1": true,
                  "PhaseConnectedL2": true, "PhaseConnectedL3": true, "PrimaryPhase": 1,
                  "PhaseSwitching": false, "OutletType": "socket"})");
    QTRY_COMPARE(outlet->rating(), 20);
    QSettings file(StationPaths::kirnetNodeConfigFile(), QSettings::IniFormat);
    QTRY_VERIFY((file.sync(), file.value("NODE-1/outlet/1/rating").toInt() == 20));
    QCOMPARE(file.value("NODE-1/outlet/1/min_allowed").toInt(), 6);

    node.send(QStringLiteral("Version"), "2.3.0");
    QTRY_VERIFY(node.received.contains(u"Command=FirmwareUpgrade,127.0.0.1"));
    controller.reset();
    KnController::setInstance(nullptr);
}

// A broker that goes away and comes back: the link reconnects on its own, subscribes again and
// the controller's passes reach the node once more.
void TestKnSiteLinkController::brokerRestart()
{
    auto controller = std::make_unique<KnController>();
    KnController::setInstance(controller.get());
    KnConnectionHandler* link = controller->root()->outlets().first()->connectionHandler();
    QTRY_COMPARE(link->clientState(), int(KnConnectionHandler::Connected));

    QVERIFY(m_broker.restart());
    QTRY_VERIFY(link->clientState() != KnConnectionHandler::Connected);
    QTRY_COMPARE(link->clientState(), int(KnConnectionHandler::Connected));
    FakeNode node(m_broker.plainPort(), QStringLiteral("NODE-1"));
    QVERIFY(node.start());
    QTest::qWait(100);
    node.send(QStringLiteral("1/MaxAllowedCurrent"), "10");
    for (int phase = 1; phase <= 3; ++phase)
        node.send(QStringLiteral("1/EvUsesPhase/%1").arg(phase), "1");
    node.send(QStringLiteral("1/HeldCurrent"), "0");
    node.send(QStringLiteral("1/State"), QByteArray::number(int(ChargeState::ActiveCharging)));
    QTRY_VERIFY(node.received.contains(u"1/AssignedCurrent=10"));
    controller.reset();
    KnController::setInstance(nullptr);
}

// Two outlets of one node behind a 20 A fuse: when outlet 1 joins outlet 2, the pass lowers
// outlet 2 before it raises outlet 1 (against the tree's order), and the phase-switching
// outlet 1 hears its phase output before its current, all at QoS 1.
void TestKnSiteLinkController::loweredFirst()
{
    ConfigFixture::write(StationPaths::kirnetTreeFile(),
                         "scheduler=equal\ncommunication_timeout=30\n"
                         "[main]\ntype=fuse\nrating=20\nparent=main\n"
                         "[NODE-1]\ntype=station\nparent=main\nrating=25\nPhaseRotation=RST\n"
                         "outlet\\size=2\n");
    _settings("KirnetControllerSecurity=none\n");
    FakeNode node(m_broker.plainPort(), QStringLiteral("NODE-1"));
    QVERIFY(node.start());
    auto controller = std::make_unique<KnController>();
    KnController::setInstance(controller.get());
    const QList<KnOutlet*> outlets = controller->root()->outlets();
    QCOMPARE(outlets.size(), 2);
    QTRY_COMPARE(outlets.first()->connectionHandler()->clientState(),
                 int(KnConnectionHandler::Connected));
    QTest::qWait(100);
    node.send(QStringLiteral("1/Configuration"),
              R"({"FuseRating": 16, "MinAllowedCurrent": 6, "PhaseConnectedL1": true,
                  "PhaseConnectedL2": true, "PhaseConnectedL3": true, "PrimaryPhase": 1,
                  "PhaseSwitching": true})");
    QTRY_VERIFY(outlets.first()->phaseSwitching());
    auto charge = [&node](int port) {
        node.send(QStringLiteral("%1/MaxAllowedCurrent").arg(port), "16");
        for (int phase = 1; phase <= 3; ++phase)
            node.send(QStringLiteral("%1/EvUsesPhase/%2").arg(port).arg(phase), "1");
        node.send(QStringLiteral("%1/HeldCurrent").arg(port), "0");
        node.send(QStringLiteral("%1/State").arg(port),
                  QByteArray::number(int(ChargeState::ActiveCharging)));
    };
    // Outlet 1 reports first without a vehicle, so that the controller has heard the station.
    node.send(QStringLiteral("1/HeldCurrent"), "0");
    node.send(QStringLiteral("1/State"), QByteArray::number(int(ChargeState::Available)));
    charge(2);
    QTRY_VERIFY(node.received.contains(u"2/AssignedCurrent=16"));
    const qsizetype mark = node.received.size();
    charge(1);
    const QRegularExpression commands(QStringLiteral("^[12]/(AssignedCurrent|PhaseOutput)="));
    auto raised = [&] {
        const QStringList sent = node.received.mid(mark).filter(commands);
        for (qsizetype i = 0; i < sent.size(); ++i)
            if (sent.at(i).startsWith(u"1/AssignedCurrent=") &&
                sent.at(i).section(QLatin1Char('='), 1).toInt() > 0)
                return std::make_pair(sent, i);
        return std::make_pair(sent, qsizetype(-1));
    };
    QTRY_VERIFY(raised().second >= 0);
    const auto [sent, at] = raised();
    QVERIFY2(at >= 2, qPrintable(sent.join(u' ')));
    QVERIFY2(sent.at(at - 1).startsWith(u"1/PhaseOutput="), qPrintable(sent.join(u' ')));
    QVERIFY2(sent.at(at - 2).startsWith(u"2/AssignedCurrent="), qPrintable(sent.join(u' ')));
    QVERIFY2(sent.at(at - 2).section(QLatin1Char('='), 1).toInt() < 16,
             qPrintable(sent.join(u' ')));
    for (const MqttJsPeer::Message& message : node.client.messages())
        if (commands.match(message.topic.section(QLatin1Char('/'), 3)).hasMatch())
            QVERIFY2(message.qos == 1, qPrintable(message.topic));
    controller.reset();
    KnController::setInstance(nullptr);
}

// The stand-in's broker with pre-shared keys: the controller writes the key file, asks for the
// broker in its mode and connects as KNC_ with its key; a node admitted by its group's key gets
// its assignment.
void TestKnSiteLinkController::pskBroker()
{
    const int plainPort = MosquittoBroker::freePort();
    const int pskPort = MosquittoBroker::freePort();
    const QString preset = QStringLiteral("org.vantrel.sim.Management");
    QVERIFY(succeeded(m_sysManager->control().SetProperty(
        SysManagerPaths::Management, preset, QStringLiteral("MqttPort"), QDBusVariant(plainPort))));
    QVERIFY(succeeded(m_sysManager->control().SetProperty(SysManagerPaths::Management, preset,
                                                          QStringLiteral("MqttPskPort"),
                                                          QDBusVariant(pskPort))));
    StationPorts::setPort(StationPorts::Port::MqttPsk, pskPort);
    ConfigFixture::write(StationPaths::kirnetTreeFile(), Tree + "psk=" + NodeKey + "\n");
    _settings("KirnetControllerSecurity=PSK\nKirnetClientPresharedKey=" + StationKey + "\n");

    auto controller = std::make_unique<KnController>();
    KnController::setInstance(controller.get());
    QTRY_COMPARE(_sysCalls(QStringLiteral("MqttBrokerPsk")).size(), 1);
    KnConnectionHandler* link = controller->root()->outlets().first()->connectionHandler();
    QTRY_COMPARE_WITH_TIMEOUT(link->clientState(), int(KnConnectionHandler::Connected), 10000);

    FakeNode node(pskPort, QStringLiteral("NODE-1"));
    node.client.setPsk(QStringLiteral("KN_NODE-1"), QString::fromLatin1(NodeKey));
    QVERIFY(node.start());
    QTest::qWait(100);
    node.send(QStringLiteral("1/MaxAllowedCurrent"), "12");
    for (int phase = 1; phase <= 3; ++phase)
        node.send(QStringLiteral("1/EvUsesPhase/%1").arg(phase), "1");
    node.send(QStringLiteral("1/HeldCurrent"), "0");
    node.send(QStringLiteral("1/State"), QByteArray::number(int(ChargeState::ActiveCharging)));
    QTRY_VERIFY(node.received.contains(u"1/AssignedCurrent=12"));
    controller.reset();
    KnController::setInstance(nullptr);
}

// The controller's key changed after the stand-in's broker read the key table: the broker
// refuses the handshake with a bad record MAC, and the station raises the connection-refused
// alarm; the link never counts as connected.
void TestKnSiteLinkController::wrongControllerKey()
{
    const int pskPort = MosquittoBroker::freePort();
    QVERIFY(succeeded(m_sysManager->control().SetProperty(
        SysManagerPaths::Management, QStringLiteral("org.vantrel.sim.Management"),
        QStringLiteral("MqttPskPort"), QDBusVariant(pskPort))));
    StationPorts::setPort(StationPorts::Port::MqttPsk, pskPort);
    ConfigFixture::write(StationPaths::kirnetTreeFile(), Tree);
    _settings("KirnetControllerSecurity=PSK\nKirnetClientPresharedKey=" + StationKey + "\n");
    auto controller = std::make_unique<KnController>();
    KnController::setInstance(controller.get());
    KnConnectionHandler* link = controller->root()->outlets().first()->connectionHandler();
    QTRY_COMPARE_WITH_TIMEOUT(link->clientState(), int(KnConnectionHandler::Connected), 10000);
    controller.reset();
    KnController::setInstance(nullptr);

    _settings("KirnetControllerSecurity=PSK\nKirnetClientPresharedKey="
              "ffeeddccbbaa99887766554433221100\n");
    m_services.alarms.clear();
    KnNodeConnectionMqttHandler::Hooks hooks = KnNodeConnectionMqttHandler::Hooks::embedded();
    // The broker goes on with the table it read.
    hooks.startBroker = [](int) {
        return true;
    };
    KnNodeConnectionMqttHandler handler(std::move(hooks));
    QTRY_VERIFY_WITH_TIMEOUT(m_services.alarms.contains(u"38"), 10000);
    QVERIFY(!m_services.alarms.contains(u"37"));
    QVERIFY(handler.clientState() != KnConnectionHandler::Connected);
}

// A station with a plain outlet and a phase-switching one, watched by a subscriber that sees
// each message's quality of service: after a pass the switching outlet gets its phase output
// right before its current, at QoS 1 like every assignment, and an outlet whose current goes
// down hears it before the other's goes up.
void TestKnSiteLinkController::phaseOutputBeforeAssignment()
{
    ConfigFixture::write(StationPaths::kirnetTreeFile(),
                         "scheduler=equal\ncommunication_timeout=30\n"
                         "[main]\ntype=fuse\nrating=32\nparent=main\n"
                         "[NODE-1]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                         "outlet\\size=2\noutlet\\1\\connections=1, 2, 3\n"
                         "outlet\\2\\connections=switch\n");
    _settings("KirnetControllerSecurity=none\n");
    QProcess watcher;
    ChildGuard::guard(watcher);
    watcher.start(QStringLiteral("mosquitto_sub"),
                  {"-h", "127.0.0.1", "-p", QString::number(m_broker.plainPort()), "-q", "1", "-t",
                   "ZEV/NODE-1/KN-V1/+/PhaseOutput", "-t", "ZEV/NODE-1/KN-V1/+/AssignedCurrent",
                   "-t", "probe", "-F", "%q %t=%p"});
    QVERIFY(watcher.waitForStarted());
    QByteArray seen;
    const auto lines = [&watcher, &seen] {
        seen += watcher.readAllStandardOutput();
        return QString::fromUtf8(seen).split(u'\n', Qt::SkipEmptyParts);
    };
    FakeNode node(m_broker.plainPort(), QStringLiteral("NODE-1"));
    QVERIFY(node.start());
    QVERIFY(QTest::qWaitFor([&] {
        QProcess::execute(QStringLiteral("mosquitto_pub"),
                          {"-h", "127.0.0.1", "-p", QString::number(m_broker.plainPort()), "-t",
                           "probe", "-m", "up"});
        return QTest::qWaitFor([&] { return !lines().isEmpty(); }, 300);
    }));

    auto controller = std::make_unique<KnController>();
    KnController::setInstance(controller.get());
    KnOutlet* plain = controller->root()->outlets().at(0);
    KnOutlet* switching = controller->root()->outlets().at(1);
    QVERIFY(switching->phaseSwitching() && !plain->phaseSwitching());
    QTRY_COMPARE(plain->connectionHandler()->clientState(), int(KnConnectionHandler::Connected));
    QTest::qWait(100);
    // The plain outlet takes 10 A, the switching one 16 A; then the other way round.
    for (const auto& [port, amps] : {std::pair{"1", "10"}, std::pair{"2", "16"}}) {
        node.send(QStringLiteral("%1/MaxAllowedCurrent").arg(port), amps);
        for (int phase = 1; phase <= 3; ++phase)
            node.send(QStringLiteral("%1/EvUsesPhase/%2").arg(port).arg(phase), "1");
        node.send(QStringLiteral("%1/HeldCurrent").arg(port), "0");
        node.send(QStringLiteral("%1/State").arg(port),
                  QByteArray::number(int(ChargeState::ActiveCharging)));
    }
    const QString lowered = QStringLiteral("1 ZEV/NODE-1/KN-V1/2/AssignedCurrent=10");
    const QString raised = QStringLiteral("1 ZEV/NODE-1/KN-V1/1/AssignedCurrent=16");
    QTRY_VERIFY(lines().contains(u"1 ZEV/NODE-1/KN-V1/2/AssignedCurrent=16"));
    QTRY_VERIFY(lines().contains(u"1 ZEV/NODE-1/KN-V1/1/AssignedCurrent=10"));
    const qsizetype mark = lines().size();

    node.send(QStringLiteral("2/MaxAllowedCurrent"), "10");
    node.send(QStringLiteral("1/MaxAllowedCurrent"), "16");
    QTRY_VERIFY(switching->maxAllowedAssignment() == 10 && plain->maxAllowedAssignment() == 16);
    controller->updateNow();
    QTRY_VERIFY(lines().mid(mark).contains(raised));
    const QStringList pass = lines().mid(mark);
    QVERIFY2(pass.indexOf(lowered) == 1 && pass.indexOf(raised) == 2, qPrintable(pass.join(u'\n')));
    QCOMPARE(pass.first(), QStringLiteral("1 ZEV/NODE-1/KN-V1/2/PhaseOutput=1"));
    // Every assignment at QoS 1, and a phase output only ever for the switching outlet, right
    // before its current.
    const QStringList all = lines().mid(1);
    for (qsizetype i = 0; i < all.size(); ++i) {
        QVERIFY2(all.at(i).startsWith(u"1 "), qPrintable(all.at(i)));
        QVERIFY(!all.at(i).contains(u"/1/PhaseOutput"));
        if (all.at(i).contains(u"/2/PhaseOutput"))
            QVERIFY(i + 1 < all.size() && all.at(i + 1).contains(u"/2/AssignedCurrent="));
    }
    controller.reset();
    KnController::setInstance(nullptr);
    watcher.terminate();
    watcher.waitForFinished();
}

// An outlet charging on while the broker is away: no state changes when it comes back, yet the
// node hears its current again whichever of the two is back first (the controller starts no
// pass while the broker is away, so without that the node would stay in fallback).
void TestKnSiteLinkController::passAfterBrokerReturns()
{
    ConfigFixture::write(StationPaths::kirnetTreeFile(), Tree);
    _settings("KirnetControllerSecurity=none\n");
    auto controller = std::make_unique<KnController>();
    KnController::setInstance(controller.get());
    KnConnectionHandler* link = controller->root()->outlets().first()->connectionHandler();
    QTRY_COMPARE(link->clientState(), int(KnConnectionHandler::Connected));
    {
        FakeNode node(m_broker.plainPort(), QStringLiteral("NODE-1"));
        QVERIFY(node.start());
        node.send(QStringLiteral("1/MaxAllowedCurrent"), "14");
        for (int phase = 1; phase <= 3; ++phase)
            node.send(QStringLiteral("1/EvUsesPhase/%1").arg(phase), "1");
        node.send(QStringLiteral("1/HeldCurrent"), "0");
        node.send(QStringLiteral("1/State"), QByteArray::number(int(ChargeState::ActiveCharging)));
        QTRY_VERIFY(node.received.contains(u"1/AssignedCurrent=14"));
    }

    // The controller is back first and sends its pass to nobody; the node then connects and
    // announces itself as a station does, with its version, and hears its assignment at once,
    // not only at the controller's next pass.
    QVERIFY(m_broker.restart());
    QTRY_VERIFY(link->clientState() != KnConnectionHandler::Connected);
    QTRY_COMPARE_WITH_TIMEOUT(link->clientState(), int(KnConnectionHandler::Connected), 10000);
    FakeNode node(m_broker.plainPort(), QStringLiteral("NODE-1"));
    QVERIFY(QTest::qWaitFor([&node] { return node.start(); }));
    node.send(QStringLiteral("Version"), "2.4.1");
    QTRY_VERIFY_WITH_TIMEOUT(node.received.contains(u"1/AssignedCurrent=14"), 5000);
    controller.reset();
    KnController::setInstance(nullptr);
}

QTEST_GUILESS_MAIN(TestKnSiteLinkController)
#include "tst_knsitelinkcontroller.moc"
