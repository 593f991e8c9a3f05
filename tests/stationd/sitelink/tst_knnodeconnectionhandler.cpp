// The controller side of the site link against a real mosquitto, with fake nodes on a
// third-party client: station information, the topic table, configurations, firmware checks,
// the senders and retained messages after a restart.
#include "configstore.h"
#include "fakenode.h"
#include "knequalsharescheduler.h"
#include "knfuse.h"
#include "knnodeconnectionmqtthandler.h"
#include "knoutlet.h"
#include "kntreereader.h"
#include "messagelog.h"
#include "mosquittobroker.h"
#include "sitelinktimings.h"
#include "stationports.h"

#include <QJsonObject>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {
const QByteArray Platform = QByteArrayLiteral("[outlet]\nsize=1\n");

// Looks only at what the log holds at this moment and does not wait, so a message that arrives
// through the broker needs QTRY_VERIFY around the call. An empty log gives false. An empty part
// would match the first entry, whatever its text, so topics() skips the check for rows without a
// line.
bool logged(const MessageLog& log, const QString& part)
{
    for (const MessageLog::Entry& entry : log.entries()) {
        if (entry.text.contains(part))
            return true;
    }
    return false;
}

// The tree part of one node station: a fuse of 40 A over outlets 1 and 2.
struct Tree {
    Tree()
        : fuse(40)
    {
        // Outlet n sits at index n - 1 of outlets. Both carry the station's name, so only their
        // EVSE ids tell them apart. The rotation 3 is the value the node later hears as
        // StationPhaseRotation=3.
        for (int port : {1, 2}) {
            auto outlet = std::make_unique<KnOutlet>(16);
            outlet->setName(QStringLiteral("NODE-1"));
            outlet->setEvseId(port);
            outlet->setStationPhaseRotation(3);
            // The fuse gets the bare pointer before the move below leaves outlet null. The move
            // hands over ownership only; the KnOutlet stays at its address, so the fuse's pointer
            // remains good.
            fuse.addChild(outlet.get());
            outlets.push_back(std::move(outlet));
        }
    }
    KnFuse fuse;
    // Owns the outlets. Members are destroyed in reverse order, so the outlets go while the fuse
    // still exists.
    std::vector<std::unique_ptr<KnOutlet>> outlets;
};
} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so the tree, the
// counters and the hook answers start afresh every time. The broker is shared by the whole run:
// what a node retains there outlives its test function unless it is cleared. The hooks that
// _handler() installs report into the members below.
class TestKnNodeConnectionHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void stationInformation();
    void topics_data();
    void topics();
    void configuration_data();
    void configuration();
    void treePhases();
    void firmwareCheck_data();
    void firmwareCheck();
    void senders();
    void retainedAfterRestart();

private:
    std::unique_ptr<KnNodeConnectionMqttHandler> _handler();

    MosquittoBroker m_broker;
    std::unique_ptr<ConfigStore> m_store;
    // Points into m_ownTree and is valid from init() to cleanup().
    Tree* m_tree = nullptr;
    std::unique_ptr<Tree> m_ownTree;
    // Counts the passes the handler asked for; nothing is scheduled here.
    int m_updates = 0;
    int m_writes = 0;
    bool m_writeSucceeds = true;
    // Read when the handler asks for the address, so a test has to set it before the node sends
    // its Version.
    QString m_lanAddress;
    QString m_served;
    // The security modes the handler asked a broker for, in order; one entry per call of the hook.
    QList<int> m_started;
};

void TestKnNodeConnectionHandler::initTestCase()
{
    QVERIFY(m_broker.start());
    // The port is known only once the broker runs, and it must be in place before the first
    // handler connects.
    StationPorts::setPort(StationPorts::Port::MqttPlain, m_broker.plainPort());
}

void TestKnNodeConnectionHandler::init()
{
    m_store = std::make_unique<ConfigStore>("[General]\nchargeboxidentity=CTRL\n", Platform);
    m_ownTree = std::make_unique<Tree>();
    m_tree = m_ownTree.get();
    m_updates = 0;
    m_writes = 0;
    m_writeSucceeds = true;
    m_lanAddress = QStringLiteral("192.0.2.7");
    m_served = QStringLiteral("2.4.1");
    m_started.clear();
}

void TestKnNodeConnectionHandler::cleanup()
{
    // The timings are shared by the whole process, so they go back to their defaults here rather
    // than leak into the next test.
    SiteLinkTimings::current() = SiteLinkTimings();
    // The handlers are locals of the test functions and already gone, so none of them still refers
    // to the outlets freed here.
    m_ownTree.reset();
    m_store.reset();
}

// Builds a handler whose hooks only record the call or give a prepared answer, then adds the
// outlets of m_tree in order, outlet 1 first. The hooks capture this, and the handler works on the
// tree's outlets, so it must not outlive the test function.
std::unique_ptr<KnNodeConnectionMqttHandler> TestKnNodeConnectionHandler::_handler()
{
    KnNodeConnectionMqttHandler::Hooks hooks;
    hooks.startBroker = [this](int security) {
        m_started << security;
        return true;
    };
    hooks.raiseAlarm = [](Alarms::AlarmType) {
    };
    hooks.requestUpdate = [this] {
        ++m_updates;
    };
    hooks.writeNodeConfig = [this](KnOutlet*) {
        ++m_writes;
        return m_writeSucceeds;
    };
    // Answers from the event loop after 10 ms, so the handler has to cope with an address that
    // comes later. The address is copied at the time of the call. With context as the timer's
    // receiver, the answer is dropped if context is destroyed first.
    hooks.lanAddress = [this](QObject* context, std::function<void(const QString&)> done) {
        QTimer::singleShot(10, context, [done, address = m_lanAddress] { done(address); });
    };
    hooks.servedFirmwareVersion = [this](int) {
        return m_served;
    };
    auto handler = std::make_unique<KnNodeConnectionMqttHandler>(std::move(hooks));
    for (const auto& outlet : m_tree->outlets)
        handler->addKnOutlet(outlet.get());
    return handler;
}

void TestKnNodeConnectionHandler::stationInformation()
{
    FakeNode node(m_broker.plainPort(), QStringLiteral("NODE-1"));
    QVERIFY(node.start());
    auto handler = _handler();
    // Compared before the test waits for anything: the broker has been asked for by the time
    // _handler() returns, once, with security 1.
    QCOMPARE(m_started, QList<int>{1});
    QTRY_COMPARE(handler->clientState(), int(KnConnectionHandler::Connected));
    // MQTT does not keep an unretained message for a later subscriber, so the handler gets time to
    // subscribe before the node speaks.
    QTest::qWait(100);
    node.send(QStringLiteral("1/State"), "1");
    // The repeat must change nothing: three reports are sent, but only the first of each outlet is
    // a change, hence 2 updates below. The station hears its fuse and rotation once, not once per
    // outlet.
    node.send(QStringLiteral("1/State"), "1");
    node.send(QStringLiteral("2/State"), "1");
    QTRY_COMPARE(node.received.size(), 2);
    QCOMPARE(node.received, (QStringList{"StationFuse=40", "StationPhaseRotation=3"}));
    // Leaves time for a surplus message to arrive; the QTRY_COMPARE above stops as soon as it sees
    // 2.
    QTest::qWait(100);
    QCOMPARE(node.received.size(), 2);
    QCOMPARE(m_updates, 2);

    // After each Version, once more, and the site's time-out and the fallback of each outlet at
    // once: the station holds its outlets at their fallback until it hears that the controller
    // hears it, and holds nothing longer than the site's time-out after a restart.
    m_served.clear();
    for (const auto& outlet : m_tree->outlets)
        outlet->setCommunicationTimeout(15);
    node.send(QStringLiteral("Version"), "2.4.1");
    node.send(QStringLiteral("1/State"), "1");
    // The 2 messages from before plus the 5 listed below; mid(2) skips the old ones. With no
    // served version set, no upgrade command may appear among them.
    QTRY_COMPARE(node.received.size(), 7);
    QCOMPARE(node.received.mid(2),
             (QStringList{"CommunicationTimeout=15", "1/FallbackCurrent=0", "2/FallbackCurrent=0",
                          "StationFuse=40", "StationPhaseRotation=3"}));

    // A station whose only outlet in the tree is its outlet 2 hears nothing of that but its
    // outlet's fallback.
    KnOutlet only(16);
    only.setName(QStringLiteral("NODE-2"));
    only.setEvseId(2);
    only.setStationPhaseRotation(3);
    only.setCommunicationTimeout(20);
    m_tree->fuse.addChild(&only);
    handler->addKnOutlet(&only);
    FakeNode second(m_broker.plainPort(), QStringLiteral("NODE-2"));
    QVERIFY(second.start());
    MessageLog log;
    // This report ends in the log line awaited below and does not reach the outlet, so neither
    // StationFuse nor StationPhaseRotation follows. The Version after it still brings the time-out
    // and the fallback.
    second.send(QStringLiteral("2/State"), "1");
    second.send(QStringLiteral("Version"), "2.4.1");
    QTRY_VERIFY(logged(log, QStringLiteral("Message received for non-existent outlet")));
    QVERIFY(only.chargeState() != EvseManagerTypes::ChargeState::Available);
    QTest::qWait(100);
    QCOMPARE(second.received, (QStringList{"CommunicationTimeout=20", "2/FallbackCurrent=0"}));
}

// The first word of effect selects what topics() reads back from the outlet. The column line is a
// part of the expected log message; when it is empty, the log is not checked.
void TestKnNodeConnectionHandler::topics_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("effect");
    QTest::addColumn<QString>("line");
    const QString n = QStringLiteral("ZEV/NODE-1/KN-V1/");
    QTest::newRow("\"2\" addresses outlet 2") << n + "2/State" << QByteArray("1") << 2 << "state 1"
                                              << "";
    QTest::newRow("\"3\" addresses outlet 1") << n + "3/State" << QByteArray("1") << 1 << "state 1"
                                              << "";
    // 5 is the number of the state topics() sets before each row, so this report brings no change
    // and must not ask for a pass.
    QTest::newRow("unchanged state: no pass")
        << n + "1/State" << QByteArray("5") << 1 << "state 5, no pass"
        << "";
    QTest::newRow("state not a number")
        << n + "1/State" << QByteArray("on") << 1 << "state 5, no pass"
        << "could not parse number";
    QTest::newRow("state beyond the states")
        << n + "1/State" << QByteArray("99") << 1 << "state 5, no pass"
        << "could not parse number";
    // The effect is read from outlet 1 of NODE-1, which has to stay as it was.
    QTest::newRow("unknown station")
        << "ZEV/NODE-9/KN-V1/1/State" << QByteArray("1") << 1 << "state 5, no pass"
        << "non-existent outlet";
    QTest::newRow("fewer than four levels")
        << "ZEV/NODE-1/KN-V1" << QByteArray("1") << 1 << "state 5, no pass"
        << "Malformed topic";
    QTest::newRow("current") << n + "1/Current/2" << QByteArray("7") << 1 << "current 2 7"
                             << "";
    // The tree shows an unknown current as 0; it was 5 before each row.
    QTest::newRow("current nan") << n + "1/Current/2" << QByteArray("nan") << 1 << "current 2 0"
                                 << "";
    // Unlike a bad state, which leaves the old value, a bad current replaces the 5 A: the phase
    // then counts as unknown and shows as 0.
    QTest::newRow("current not a number")
        << n + "1/Current/2" << QByteArray("x") << 1 << "current 2 0"
        << "could not parse number";
    // No phase matches, so the 5 A set on L2 beforehand must still be there.
    QTest::newRow("phase 4") << n + "1/Current/4" << QByteArray("7") << 1 << "current 2 5"
                             << "could not parse Phase";
    QTest::newRow("max allowed") << n + "1/MaxAllowedCurrent" << QByteArray("20") << 1 << "max 20"
                                 << "";
    QTest::newRow("max allowed negative")
        << n + "1/MaxAllowedCurrent" << QByteArray("-3") << 1 << "max 16"
        << "could not parse number";
    QTest::newRow("fuse rating") << n + "1/FuseRating" << QByteArray("25") << 1 << "rating 25"
                                 << "";
    QTest::newRow("held") << n + "2/HeldCurrent" << QByteArray("8") << 2 << "held 8" << "";
    // Dropped, not clamped to 0: the outlet goes on without a held current.
    QTest::newRow("held negative")
        << n + "2/HeldCurrent" << QByteArray("-1") << 2 << "held none"
        << "could not parse number";
    QTest::newRow("unknown kind") << n + "1/Bogus" << QByteArray("1") << 1 << "state 5, no pass"
                                  << "could not parse KIRNET message type";
}

void TestKnNodeConnectionHandler::topics()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(int, port);
    QFETCH(QString, effect);
    QFETCH(QString, line);
    auto handler = _handler();
    // The column port counts from 1, the vector from 0.
    KnOutlet& outlet = *m_tree->outlets[std::size_t(port - 1)];
    // The starting point the rows rely on: state 5 and 5 A on L2. A row that expects one of these
    // values shows that the message was dropped or changed nothing.
    outlet.setChargeState(EvseManagerTypes::ChargeState::Disabled);
    outlet.setMeasuredCurrent(Phase::L2, 5);
    MessageLog log;
    // Calls the slot directly by name, in this thread, so its effect is complete when the call
    // returns and no broker round trip is needed. The call returns false if no slot with this name
    // and these argument types exists; a rejected message does not make it fail.
    QVERIFY(QMetaObject::invokeMethod(handler.get(), "_onMessageReceived",
                                      Q_ARG(QByteArray, payload), Q_ARG(QString, topic)));
    QString seen;
    if (effect.startsWith(u"state")) {
        seen = QStringLiteral("state %1").arg(int(outlet.chargeState()));
        // The suffix appears when no pass was requested, so a row that expects plain "state 1"
        // also proves that one was.
        if (m_updates == 0)
            seen += QStringLiteral(", no pass");
    } else if (effect.startsWith(u"current")) {
        const QJsonValue measured = outlet.toJson().value(QStringLiteral("measured-l2"));
        seen = QStringLiteral("current 2 %1")
                   .arg(measured.isDouble() ? QString::number(measured.toDouble())
                                            : QStringLiteral("nan"));
    } else if (effect.startsWith(u"held")) {
        const std::optional<int> held = outlet.heldCurrent();
        seen = QStringLiteral("held %1").arg(held ? QString::number(*held) : QStringLiteral("none"));
    } else if (effect.startsWith(u"max")) {
        seen = QStringLiteral("max %1").arg(outlet.maxAllowedAssignment());
    } else {
        seen = QStringLiteral("rating %1").arg(outlet.rating());
    }
    QCOMPARE(seen, effect);
    if (!line.isEmpty())
        QVERIFY2(logged(log, line), qPrintable(line));
}

// The column applied says whether the outlet must take over the 20 A, the minimum of 8 A and the
// phase changes of the first row; writes is the number of calls to the writeNodeConfig hook.
void TestKnNodeConnectionHandler::configuration_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<int>("writes");
    const QByteArray changed =
        R"({"FuseRating": 20, "MinAllowedCurrent": 8, "PhaseConnectedL1": true,
        "PhaseConnectedL2": false, "PhaseConnectedL3": false, "PhaseSwitching": true,
        "PrimaryPhase": 1})";
    QTest::newRow("changed, no OutletType: written") << changed << true << 1;
    // All values equal those the outlet already has; the OutletType alone causes the write.
    QTest::newRow("unchanged with OutletType: written anyway")
        << QByteArray(R"({"FuseRating": 16, "MinAllowedCurrent": 6, "PhaseConnectedL1": true,
            "PhaseConnectedL2": true, "PhaseConnectedL3": true, "PrimaryPhase": 1,
            "OutletType": "Evse"})")
        << false << 1;
    QTest::newRow("unchanged without OutletType: not written")
        << QByteArray(R"({"FuseRating": 16, "MinAllowedCurrent": 6, "PhaseConnectedL1": true,
            "PhaseConnectedL2": true, "PhaseConnectedL3": true, "PrimaryPhase": 1})")
        << false << 0;
    // The minimum of 8 would be valid by itself, yet it is not applied either: one bad value drops
    // the whole message.
    QTest::newRow("negative fuse rating dropped")
        << QByteArray(R"({"FuseRating": -20, "MinAllowedCurrent": 8})") << false << 0;
    // The same the other way round: 7.5 is not a whole number, so the valid rating of 20 is not
    // taken over.
    QTest::newRow("fractional minimum dropped")
        << QByteArray(R"({"FuseRating": 20, "MinAllowedCurrent": 7.5})") << false << 0;
}

void TestKnNodeConnectionHandler::configuration()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, applied);
    QFETCH(int, writes);
    auto handler = _handler();
    KnOutlet& outlet = *m_tree->outlets[0];
    MessageLog log;
    QVERIFY(QMetaObject::invokeMethod(
        handler.get(), "_onMessageReceived", Q_ARG(QByteArray, payload),
        Q_ARG(QString, QStringLiteral("ZEV/NODE-1/KN-V1/1/Configuration"))));
    QCOMPARE(m_writes, writes);
    // 16 is the rating the Tree gives its outlets and 6 the minimum they start with, so these
    // values mean untouched.
    QCOMPARE(outlet.rating(), applied ? 20 : 16);
    QCOMPARE(outlet.minAllowedCurrent(), applied ? 8 : 6);
    QCOMPARE(logged(log, QStringLiteral("setting PhaseConnected L2 to false")), applied);
    QCOMPARE(outlet.phaseSwitching(), applied);
    // A configuration asks for no pass, not even when it changes the outlet.
    QCOMPARE(m_updates, 0);
}

// A fixed outlet draws where the tree wires it, as the tree's fallback check counted it; the
// three phases its station reports change that no more.
void TestKnNodeConnectionHandler::treePhases()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    // The outlet is wired to L1 only (connections 1, 0, 0). Its station allows 32 A, the fuse
    // above it 20 A.
    file.write("scheduler=equal\n[main]\ntype=fuse\nrating=20\nparent=main\n"
               "[NODE-1]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
               "outlet\\size=1\noutlet\\1\\connections=1, 0, 0\n"
               "outlet\\1\\fallback_current=10\n");
    // Closing writes out the buffered text, so QSettings finds the complete file.
    file.close();
    QSettings settings(file.fileName(), QSettings::IniFormat);
    // Owns the whole tree, including the outlet referred to below. It is declared before the
    // handler, so the handler is destroyed first.
    const std::unique_ptr<KnNode> root(KnTreeReader::readTree(settings));
    QVERIFY(root);
    QCOMPARE(root->outlets().size(), 1);
    KnOutlet& outlet = *root->outlets().first();

    KnNodeConnectionMqttHandler::Hooks hooks;
    hooks.writeNodeConfig = [](KnOutlet*) {
        return true;
    };
    KnNodeConnectionMqttHandler handler(std::move(hooks));
    handler.addKnOutlet(&outlet);
    // The station claims all three phases and L2 as its primary one, both against the tree; the
    // checks below expect the tree to win.
    QVERIFY(QMetaObject::invokeMethod(
        &handler, "_onMessageReceived",
        Q_ARG(QByteArray, R"({"FuseRating": 32, "MinAllowedCurrent": 6, "PhaseConnectedL1": true,
            "PhaseConnectedL2": true, "PhaseConnectedL3": true, "PrimaryPhase": 2})"),
        Q_ARG(QString, QStringLiteral("ZEV/NODE-1/KN-V1/1/Configuration"))));
    QVERIFY(outlet.hasPhase(Phase::L1));
    QVERIFY(!outlet.hasPhase(Phase::L2));
    QVERIFY(!outlet.hasPhase(Phase::L3));
    QCOMPARE(outlet.primaryPhase(), Phase::L1);

    // Budgeted on L1 only: the whole fuse there, nothing on the others.
    outlet.setCommunicationTimeout(60);
    outlet.setChargeState(KnOutlet::ChargeState::ActiveCharging);
    KnEqualShareScheduler scheduler;
    scheduler.schedule(root.get());
    // 20 is the fuse's limit, the smaller of 20 and 32.
    QCOMPARE(outlet.assignedCurrent(Phase::L1), 20);
    QCOMPARE(outlet.assignedCurrent(Phase::L2), 0);
    QCOMPARE(outlet.assignedCurrent(Phase::L3), 0);
    QCOMPARE(root->assignedCurrent(Phase::L2), 0);

    // Its fallback counted on L1 only too.
    outlet.clearAssignment();
    // The assignment was cleared first, so the 10 A below come from the tree's fallback_current
    // and not from the pass.
    outlet.allocateFallback();
    QCOMPARE(outlet.assignedCurrent(Phase::L1), 10);
    QCOMPARE(outlet.assignedCurrent(Phase::L2), 0);
    QCOMPARE(outlet.assignedCurrent(Phase::L3), 0);
}

// The column command holds what must follow "Command=" at the node; empty means that no command
// may come. The version is compared with the 2.4.1 that init() sets as served.
void TestKnNodeConnectionHandler::firmwareCheck_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("command");
    QTest::newRow("equal") << "2.4.1"
                           << ""
                           << "192.0.2.7"
                           << "";
    QTest::newRow("different") << "2.3.0"
                               << ""
                               << "192.0.2.7"
                               << "FirmwareUpgrade,192.0.2.7";
    // With this platform the address in the command gains ":4657".
    QTest::newRow("platform other") << "2.3.0"
                                    << "other"
                                    << "192.0.2.7"
                                    << "FirmwareUpgrade,192.0.2.7:4657";
    // The versions differ, but without an address there is nothing to point the node to: no
    // command, only a log line.
    QTest::newRow("no LAN address") << "2.3.0"
                                    << ""
                                    << ""
                                    << "";
}

void TestKnNodeConnectionHandler::firmwareCheck()
{
    QFETCH(QString, version);
    QFETCH(QString, platform);
    QFETCH(QString, address);
    QFETCH(QString, command);
    m_lanAddress = address;
    FakeNode node(m_broker.plainPort(), QStringLiteral("NODE-1"));
    QVERIFY(node.start());
    auto handler = _handler();
    QTRY_COMPARE(handler->clientState(), int(KnConnectionHandler::Connected));
    QTest::qWait(100);
    // The platform reaches the handler only through a configuration, so this goes out before the
    // Version that starts the check.
    if (!platform.isEmpty())
        node.send(QStringLiteral("1/Configuration"),
                  QStringLiteral(R"({"FuseRating": 16, "MinAllowedCurrent": 6,
                      "PhaseConnectedL1": true, "PhaseConnectedL2": true,
                      "PhaseConnectedL3": true, "PrimaryPhase": 1, "Platform": "%1"})")
                      .arg(platform)
                      .toUtf8());
    MessageLog log;
    node.send(QStringLiteral("Version"), version.toUtf8());
    QTRY_COMPARE(m_tree->outlets[0]->firmwareVersion(), version);
    // Covers the 10 ms of the address hook and the way through the broker, and gives an unwanted
    // command time to show up.
    QTest::qWait(200);
    // A Version also brings the time-out and the fallbacks, so only the commands are compared, and
    // exactly one is accepted.
    const QStringList commands = node.received.filter(QStringLiteral("Command="));
    if (command.isEmpty()) {
        QCOMPARE(commands, QStringList());
    } else {
        QCOMPARE(commands, QStringList{QStringLiteral("Command=") + command});
    }
    if (address.isEmpty())
        QVERIFY(logged(log, QStringLiteral("No LAN address")));
}

void TestKnNodeConnectionHandler::senders()
{
    FakeNode node(m_broker.plainPort(), QStringLiteral("NODE-1"));
    QVERIFY(node.start());
    auto handler = _handler();
    QTRY_COMPARE(handler->clientState(), int(KnConnectionHandler::Connected));
    KnOutlet& switching = *m_tree->outlets[0];
    switching.setPhaseSwitching(true);
    switching.setFallbackCurrent(10);
    switching.setFallbackOutput(PhaseOutput::L1);
    switching.setCommunicationTimeout(120);
    KnOutlet& plain = *m_tree->outlets[1];
    plain.setFallbackCurrent(6);
    handler->sendCommunicationTimeout(&switching);
    handler->sendFallback(&switching);
    handler->sendFallback(&plain);
    handler->sendAssignment(&switching);
    handler->sendAssignment(&plain);
    // One time-out, two fallback messages for the switching outlet and one for the plain one, then
    // two assignment messages for the switching outlet and one for the plain one: 1 + 2 + 1 + 2 +
    // 1 = 7.
    QTRY_COMPARE(node.received.size(), 7);
    QCOMPARE(node.received.mid(0, 4),
             (QStringList{"CommunicationTimeout=120", "1/FallbackCurrent=10", "1/FallbackOutput=2",
                          "2/FallbackCurrent=6"}));
    // No pass has run, so the values are left open; what counts is that the phase output comes
    // before the current, and that the plain outlet gets no phase output.
    QVERIFY(node.received.at(4).startsWith(u"1/PhaseOutput="));
    QVERIFY(node.received.at(5).startsWith(u"1/AssignedCurrent="));
    QVERIFY(node.received.at(6).startsWith(u"2/AssignedCurrent="));
    // The node subscribes at QoS 1, so each arrives at the QoS it was sent with.
    QCOMPARE(node.client.messages().size(), 7);
    for (const MqttJsPeer::Message& message : node.client.messages())
        QVERIFY2(message.qos == 1 && !message.retained, qPrintable(message.topic));
    QCOMPARE(handler->buildTopic(&plain, QStringLiteral("X"), true),
             QStringLiteral("ZEV/NODE-1/KN-V1/2/X"));
}

void TestKnNodeConnectionHandler::retainedAfterRestart()
{
    FakeNode node(m_broker.plainPort(), QStringLiteral("NODE-1"));
    QVERIFY(node.start());
    // No handler exists yet, so the one created below can learn of these two messages only from
    // the broker's retained copies.
    node.send(QStringLiteral("1/Configuration"),
              R"({"FuseRating": 20, "MinAllowedCurrent": 8, "PhaseConnectedL1": true,
                  "PrimaryPhase": 1, "OutletType": "Schuko"})",
              true);
    node.send(QStringLiteral("Version"), "2.3.0", true);
    QTest::qWait(100);
    {
        // The inner scope destroys this handler before the retained messages are cleared, so it
        // never sees the empty payloads.
        auto handler = _handler();
        QTRY_COMPARE(m_tree->outlets[0]->firmwareVersion(), QStringLiteral("2.3.0"));
        QCOMPARE(m_tree->outlets[0]->rating(), 20);
        // 2.3.0 differs from the served 2.4.1, and the configuration names no platform, so the
        // plain address is expected.
        QTRY_VERIFY(node.received.contains(u"Command=FirmwareUpgrade,192.0.2.7"));
    }
    // Clears the retained copies for later runs on this broker.
    node.send(QStringLiteral("1/Configuration"), QByteArray(), true);
    // In MQTT a retained message with an empty payload deletes the stored one for its topic.
    node.send(QStringLiteral("Version"), QByteArray(), true);
    // Lets the client hand both messages to the broker before node is destroyed.
    QTest::qWait(50);
}

// Runs the tests under a QCoreApplication: timers and connections get their event loop without a
// display. The include after it is needed because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestKnNodeConnectionHandler)
#include "tst_knnodeconnectionhandler.moc"
