// A load-balanced site of two stations end to end, each a machine of its own (its own bus and
// VT_ROOT): the controller, a Vantrel with the site's tree and the broker of its system-manager
// stand-in, and a node, a Vantrel with its own site link beside Portvane and the control-unit
// simulator's outlets, on the broker with pre-shared keys (the node admitted by its group's key
// in the tree, the controller by its own in the key file it writes). The node finds the controller
// through the announcement the controller makes; the controller's assignment reaches the node's
// outlet daemon; the broker stopped and started again takes the node to its fallback current and
// back; the controller killed and started again keeps the fuse while it has not heard the node
// yet, and the node's unit follows its next lowering. The site's clocks run ten times faster
// (VT_SITELINK_TIME_SCALE), so the time-outs pass in seconds.

#include "alarmtypes.h"
#include "busnames.h"
#include "controllerroot.h"
#include "evsemanagertypes.h"
#include "mosquittobroker.h"
#include "networkmdnsservice.h"
#include "ocusimmap.h"
#include "sessionsteps.h"
#include "shareddbustypes.h"
#include "sitecontroller.h"
#include "stationrun.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QMap>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <algorithm>

namespace {
constexpr int StepTimeoutMs = 15000;
const QString TimeScale = QStringLiteral("0.1");
// The communication time-out of the tree: 30 s, 3 s at the scale above.
constexpr int FallbackAfterMs = 3000;
// What the controller gives the node's outlet: its minimum while the vehicle waits, all of the
// site's fuse once it charges alone; and the fallback current of the tree that the node takes
// when it hears the controller no more.
constexpr int WaitingAmps = 6;
constexpr int AssignedAmps = 25;
constexpr int FallbackAmps = 10;
const QString Identity = QStringLiteral("NODE-1");
const QString KnControllerService = QStringLiteral("_knc._tcp");
const QString Management = QStringLiteral("com.orvex.Management");
const QString Mdns = QStringLiteral("com.orvex.sysmanager.mdns");
const QString BrokerService = QStringLiteral("MqttBrokerPsk");
const QByteArray ControllerKey = "00112233445566778899aabbccddeeff";
const QByteArray NodeKey = "5e5e5e5e5e5e5e5e";

const QByteArray Tree = "scheduler=equal\ncommunication_timeout=30\n"
                        "[main]\ntype=fuse\nrating=25\nparent=main\n"
                        "[NODE-1]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                        "psk=" +
                        NodeKey +
                        "\noutlet\\size=2\n"
                        "outlet\\1\\connections=1, 2, 3\noutlet\\1\\fallback_current=10\n"
                        "outlet\\2\\connections=1, 2, 3\noutlet\\2\\fallback_current=10\n";

int countOf(const QStringList& lines, const QString& text)
{
    return int(lines.filter(text).size());
}
} // namespace

class TestSiteRoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void nodeRegisters();
    void assignmentReachesOutlet();
    void brokerStopped();
    void brokerBack();
    void controllerRestarted();

private:
    void _writeNodeRoot();
    void _announceController();
    // The largest sum of the node's control units' offers so far, from the simulator's record
    // of each new offer, and the last offer of the unit of the port.
    double _largestOfferSum();
    double _offered(int port);
    QList<Alarms::AlarmType> _nodeAlarms(int port);
    int _assigned() { return SessionSteps::outletDaemonStatus(1, "ev_current_assignment").toInt(); }
    bool _brokerService(const QString& member);

    // Vantrel alone on the controller's machine; the node's bus is the test's system bus.
    StationRun m_controller;
    StationRun m_node;
    int m_brokerPort = 0;
};

void TestSiteRoad::initTestCase()
{
    registerSharedDBusTypes();
    NetworkMdnsService::registerDBusTypes();
    m_brokerPort = MosquittoBroker::freePort();
    StationRun::Options controller = StationRun::vantrelAlone();
    controller.otherMachine = true;
    controller.dbPathArgument = true;
    controller.vantrelEnvironment = {
        {QStringLiteral("VT_MQTT_PSK_PORT"), QString::number(m_brokerPort)},
        {QStringLiteral("VT_FIRMWARE_PORT"), QString::number(MosquittoBroker::freePort())},
        {QStringLiteral("VT_SITELINK_TIME_SCALE"), TimeScale}};
    QString error;
    QVERIFY2(m_controller.prepare(controller, &error), qPrintable(error));
    StationRun::Options node;
    node.rfidReader = false;
    node.ledManager = false;
    node.dbPathArgument = true;
    node.vantrelEnvironment = {{QStringLiteral("VT_SITELINK_TIME_SCALE"), TimeScale}};
    QVERIFY2(m_node.prepare(node, &error), qPrintable(error));

    QVERIFY(succeeded(m_controller.sysManager().control().SetProperty(
        SysManagerPaths::Management, QStringLiteral("org.vantrel.sim.Management"),
        QStringLiteral("MqttPskPort"), QDBusVariant(m_brokerPort))));
    QVERIFY(succeeded(m_controller.sysManager().control().SetProperty(
        SysManagerPaths::Management, QStringLiteral("org.vantrel.sim.Management"),
        QStringLiteral("MqttPort"), QDBusVariant(MosquittoBroker::freePort()))));
    QVERIFY(ControllerRoot::write(m_controller.root(), Tree,
                                  ControllerRoot::pskSecurity(ControllerKey)));
    QVERIFY2(m_controller.startPrograms(&error), qPrintable(error));
    _announceController();
    if (QTest::currentTestFailed())
        return;

    _writeNodeRoot();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(m_node.startPrograms(&error), qPrintable(error));
}

void TestSiteRoad::cleanupTestCase()
{
    if (qEnvironmentVariableIsSet("VT_DUMP_LOG")) {
        for (auto [name, program] :
             {std::pair{"controller", m_controller.program(QStringLiteral("Vantrel")).get()},
              std::pair{"node", m_node.program(QStringLiteral("Vantrel")).get()},
              std::pair{"portvane", m_node.program(QStringLiteral("Portvane")).get()}}) {
            if (program)
                qInfo().noquote() << "=====" << name << "\n" << program->errorOutput();
        }
    }
    m_node.stopPrograms();
    m_controller.stopPrograms();
}

void TestSiteRoad::_writeNodeRoot()
{
    // What the controller reports as the station's fuse and phase rotation: no soft reset.
    QVERIFY(SiteController::writeStationSettings(m_node, Identity, NodeKey, AssignedAmps));
}

double TestSiteRoad::_largestOfferSum()
{
    static const QRegularExpression entry(QStringLiteral("^ocu\\.Offer\\((\\d+), ([0-9.]+)\\)"));
    QDBusPendingReply<QStringList> calls = m_node.ocu().control().Calls();
    calls.waitForFinished();
    QMap<int, double> last;
    double largest = 0;
    for (const QString& call : calls.value()) {
        const QRegularExpressionMatch match = entry.match(call);
        if (!match.hasMatch())
            continue;
        last.insert(match.captured(1).toInt(), match.captured(2).toDouble());
        double sum = 0;
        for (double amps : std::as_const(last))
            sum += amps;
        largest = std::max(largest, sum);
    }
    return largest;
}

double TestSiteRoad::_offered(int port)
{
    const QRegularExpression entry(
        QStringLiteral("^ocu\\.Offer\\(%1, ([0-9.]+)\\)").arg(OcuSimMap::UnitBase + port));
    QDBusPendingReply<QStringList> calls = m_node.ocu().control().Calls();
    calls.waitForFinished();
    double offered = 0;
    for (const QString& call : calls.value()) {
        const QRegularExpressionMatch match = entry.match(call);
        if (match.hasMatch())
            offered = match.captured(1).toDouble();
    }
    return offered;
}

// The controller announces its broker; the site's LAN carries that to the node's machine.
void TestSiteRoad::_announceController()
{
    QDBusInterface controllerMdns(BusNames::SysManager, SysManagerPaths::Mdns, Mdns,
                                  m_controller.connection());
    QList<NetworkMdnsService> found;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QDBusReply<QList<NetworkMdnsService>> reply =
                controllerMdns.call(QStringLiteral("ResolveServiceType"), KnControllerService);
            found = reply.isValid() ? reply.value() : QList<NetworkMdnsService>();
            return !found.isEmpty();
        },
        StepTimeoutMs));
    QCOMPARE(found.first().name, QStringLiteral("CTRL"));
    QCOMPARE(int(found.first().port), m_brokerPort);
    QDBusInterface nodeMdns(BusNames::SysManager, SysManagerPaths::Mdns, Mdns,
                            QDBusConnection::systemBus());
    const QDBusReply<void> published =
        nodeMdns.call(QStringLiteral("PublishService"), found.first().name, KnControllerService,
                      QVariant::fromValue(found.first().port), found.first().txt);
    QVERIFY2(published.isValid(), qPrintable(published.error().message()));
}

QList<Alarms::AlarmType> TestSiteRoad::_nodeAlarms(int port)
{
    QDBusInterface alarms(BusNames::StationCore, StationCorePaths::AlarmManager,
                          StationCoreInterfaces::AlarmManager, QDBusConnection::systemBus());
    const QDBusReply<QList<Alarms::AlarmType>> reply =
        alarms.call(QStringLiteral("GetActiveAlarms"), QVariant::fromValue(uchar(port)));
    return reply.isValid() ? reply.value() : QList<Alarms::AlarmType>{Alarms::AlarmType(-1)};
}

bool TestSiteRoad::_brokerService(const QString& member)
{
    QDBusInterface management(BusNames::SysManager, SysManagerPaths::Management, Management,
                              m_controller.connection());
    const QDBusReply<void> reply = management.call(member, BrokerService);
    return reply.isValid();
}

// The node connects to the announced controller and reports its outlets: their configuration
// lands in the controller's node configuration file, and the controller sends the node its
// station fuse and phase rotation, which match the node's own settings.
void TestSiteRoad::nodeRegisters()
{
    QTRY_VERIFY2_WITH_TIMEOUT(countOf(m_node.vantrel().errorLines(),
                                      QStringLiteral("Connecting to Kirnet using PSK.")) > 0,
                              qPrintable(m_node.vantrel().errorOutput()), StepTimeoutMs);
    QSettings file(m_controller.etc() + QStringLiteral("/kirnet_node_config.ini"),
                   QSettings::IniFormat);
    QTRY_VERIFY2_WITH_TIMEOUT((file.sync(), file.value("NODE-1/outlet/2/rating").toInt() == 32),
                              qPrintable(m_controller.vantrel().errorOutput()), StepTimeoutMs);
    QCOMPARE(file.value("NODE-1/outlet/1/rating").toInt(), 32);
    QTRY_VERIFY_WITH_TIMEOUT(countOf(m_node.vantrel().errorLines(),
                                     QStringLiteral("Station phase rotation matches")) > 0,
                             StepTimeoutMs);
    QVERIFY(countOf(m_node.vantrel().errorLines(), QStringLiteral("Upstream fuse mismatch")) == 0);
    QDBusPendingReply<QStringList> calls = m_controller.sysManager().control().Calls();
    calls.waitForFinished();
    QCOMPARE(calls.value().filter(QStringLiteral("StartService")).size(), 1);
    QVERIFY(calls.value().filter(QStringLiteral("StartService")).first().contains(BrokerService));
    QVERIFY(!_nodeAlarms(1).contains(Alarms::AlarmType::KnClientLostConnection));
}

// A vehicle on the node's outlet 1: the controller offers it its minimum while it waits and the
// site's fuse once it charges, and each assignment reaches the node's outlet daemon.
void TestSiteRoad::assignmentReachesOutlet()
{
    QVERIFY(SessionSteps::setCp(m_node.ocu(), 1, SessionSteps::CpB));
    QTRY_VERIFY2_WITH_TIMEOUT(_assigned() == WaitingAmps,
                              qPrintable(m_node.vantrel().errorLines().mid(-40).join(u'\n')),
                              StepTimeoutMs);
    QVERIFY(SessionSteps::setCp(m_node.ocu(), 1, SessionSteps::CpC));
    QTRY_COMPARE_WITH_TIMEOUT(_assigned(), AssignedAmps, StepTimeoutMs);
    QCOMPARE(SessionSteps::outletDaemonStatus(1, "charge_state").toInt(),
             int(EvseManagerTypes::ChargeState::ActiveCharging));
}

// The broker goes: the node raises its lost-connection alarm at once and takes its fallback
// current once its communication time-out has passed; the controller tries again and again.
void TestSiteRoad::brokerStopped()
{
    const int attemptsBefore = countOf(m_controller.vantrel().errorLines(),
                                       QStringLiteral("Connecting to KIRNET MQTT broker"));
    // The node's time-out runs from the last assignment it heard: the broker stops right after
    // a fresh one.
    const QString heard = QStringLiteral("Resource: AssignedCurrent, Port: 1");
    const int assignments = countOf(m_node.vantrel().errorLines(), heard);
    QTRY_VERIFY_WITH_TIMEOUT(countOf(m_node.vantrel().errorLines(), heard) > assignments,
                             StepTimeoutMs);
    QElapsedTimer stopped;
    stopped.start();
    QVERIFY(_brokerService(QStringLiteral("StopService")));
    QTRY_VERIFY_WITH_TIMEOUT(_nodeAlarms(1).contains(Alarms::AlarmType::KnClientLostConnection),
                             StepTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(_assigned(), FallbackAmps, StepTimeoutMs);
    QVERIFY2(stopped.elapsed() >= FallbackAfterMs - 500,
             qPrintable(QString::number(stopped.elapsed())));
    // The node's log reaches the test after the outlet daemon's new state may have.
    QTRY_VERIFY_WITH_TIMEOUT(
        countOf(m_node.vantrel().errorLines(), QStringLiteral("Fallback behavior will engage")) > 0,
        StepTimeoutMs);
    // Every 5 s, 0.5 s here.
    QTRY_VERIFY_WITH_TIMEOUT(countOf(m_controller.vantrel().errorLines(),
                                     QStringLiteral("Connecting to KIRNET MQTT broker")) >=
                                 attemptsBefore + 3,
                             StepTimeoutMs);
}

// The broker back: the controller's client and the node connect again, the alarm is cleared and
// the controller's assignment replaces the fallback.
void TestSiteRoad::brokerBack()
{
    QVERIFY(_brokerService(QStringLiteral("StartService")));
    QTRY_VERIFY_WITH_TIMEOUT(!_nodeAlarms(1).contains(Alarms::AlarmType::KnClientLostConnection),
                             StepTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(_assigned(), AssignedAmps, StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        countOf(m_node.vantrel().errorLines(), QStringLiteral("Disabling fallback mode")) > 0,
        StepTimeoutMs);
}

// The controller killed while the node's vehicle charges and started again: it keeps the fuse
// while it has not heard the node yet, gives it the fuse again once it has, and the node's unit
// follows its next lowering when a second vehicle comes.
void TestSiteRoad::controllerRestarted()
{
    QTRY_COMPARE_WITH_TIMEOUT(_offered(1), double(AssignedAmps), StepTimeoutMs);
    m_controller.vantrel().process().kill();
    QVERIFY(m_controller.vantrel().process().waitForFinished(5000));
    QString error;
    QVERIFY2(m_controller.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
    static const QRegularExpression sent(QStringLiteral("remoteSetCurrent\\W+NODE-1\\W+1 (\\d+) "));
    QTRY_VERIFY_WITH_TIMEOUT(m_controller.vantrel().errorOutput().contains(sent), StepTimeoutMs);
    // Its first assignment, once it has heard the node's whole report: the idle outlet 2 is not
    // budgeted at its fallback current, and outlet 1 is never lowered.
    QCOMPARE(sent.match(m_controller.vantrel().errorOutput()).captured(1).toInt(), AssignedAmps);
    QTRY_COMPARE_WITH_TIMEOUT(_assigned(), AssignedAmps, StepTimeoutMs);

    QVERIFY(SessionSteps::setCp(m_node.ocu(), 2, SessionSteps::CpB));
    QTRY_COMPARE_WITH_TIMEOUT(_offered(1), double(AssignedAmps - WaitingAmps), StepTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(_offered(2), double(WaitingAmps), StepTimeoutMs);
    QVERIFY(_largestOfferSum() <= AssignedAmps);
}

QTEST_GUILESS_MAIN(TestSiteRoad)
#include "tst_siteroad.moc"
