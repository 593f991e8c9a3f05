#include "busnames.h"
#include "configfixture.h"
#include "configurationmanager.h"
#include "constants.h"
#include "daemonstationservices.h"
#include "embeddedoutlet.h"
#include "embeddedstation.h"
#include "embeddedstationlink.h"
#include "knpowercontroller.h"
#include "messagelog.h"
#include "outletconnection.h"
#include "outlettimings.h"
#include "schedulemanager.h"
#include "simplepowercontroller.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusVariant>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using EvseManagerTypes::ConnectorType;

namespace {
const QString NodeManager = QStringLiteral("com.orvex.slavecontroller.nodemanager.");

QString nm(const QString& call)
{
    return NodeManager + call;
}

// Records what the station asks of the services that are not the outlet daemon.
class RecordingServices : public DaemonStationServices {
public:
    // One line per announcement: type, name, port and the TXT entries joined by a bar, such as
    // "_modbus._tcp CB-7 502 service=modbus|fw=...". init() empties the list, as the object
    // outlives a single test.
    QStringList published;
    void publishMdnsService(MdnsServiceType type, const QString& name, int port,
                            const QStringList& txt) override
    {
        published << QStringLiteral("%1 %2 %3 %4")
                         .arg(mdnsTypeName(type), name)
                         .arg(port)
                         .arg(txt.join(QLatin1Char('|')));
    }
    bool startMqttBroker(int) override { return true; }
    // Keeps the station's tests off the network.
    ModbusTCPRegister* createAutomationRegisters(EmbeddedStation&) override { return nullptr; }
};

// A configuration store on the test's own files, published as the daemon's.
struct Config {
    // The empty sync hook goes in before the manager exists, so nothing the manager does from its
    // construction on runs another hook. The manager becomes the global instance after setup(),
    // which keeps other code from meeting one that is half set up.
    Config(const QByteArray& main, const QByteArray& platform)
        : files(main, platform)
    {
        ConfigurationManager::setFileSystemSync([] {});
        manager = std::make_unique<ConfigurationManager>();
        manager->setup();
        ConfigurationManager::setInstance(manager.get());
    }
    // Clears the global pointer before the manager it names is freed, and resets the hook when no
    // manager is left to use it. The files go last, after this body has run.
    ~Config()
    {
        ConfigurationManager::setInstance(nullptr);
        manager.reset();
        ConfigurationManager::setFileSystemSync({});
    }
    ConfigFixture files;
    std::unique_ptr<ConfigurationManager> manager;
};
} // namespace

// The station and its outlets against the outlet daemon's stand-in.
class TestEmbeddedStation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void outletCount_data();
    void outletCount();
    void phaseOrders_data();
    void phaseOrders();
    void perPortSettings();
    void invalidPort();
    void userAssignmentSettings();
    void nodeManagerCalls();
    void powerControllerAndMdns_data();
    void powerControllerAndMdns();
    void clockAlignedDelay();
    void schedulesGoWithTheirStation();

private:
    QStringList _calls();

    TestBus m_bus;
    std::unique_ptr<StandIn> m_standIn;
    RecordingServices m_services;
};

void TestEmbeddedStation::initTestCase()
{
    QVERIFY(m_bus.start());
    m_standIn =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-outletd"), BusNames::SlaveController);
    QVERIFY2(m_standIn->start(), qPrintable(m_standIn->errorOutput()));
    StationServices::setInstance(&m_services);
}

void TestEmbeddedStation::cleanupTestCase()
{
    StationServices::setInstance(nullptr);
}

// Runs before each data row as well, so a row can compare a whole list of calls or announcements
// and find nothing from the row before.
void TestEmbeddedStation::init()
{
    m_services.published.clear();
    QVERIFY(succeeded(m_standIn->control().ClearCalls()));
}

QStringList TestEmbeddedStation::_calls()
{
    QDBusPendingReply<QStringList> reply = m_standIn->control().Calls();
    reply.waitForFinished();
    return reply.value();
}

void TestEmbeddedStation::outletCount_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("outlets");
    QTest::addColumn<bool>("unsupported");
    QTest::newRow("none") << 0 << 0 << false;
    QTest::newRow("one") << 1 << 1 << false;
    QTest::newRow("two") << 2 << 2 << false;
    // Outside what the station supports: the settings read it as their default of two.
    QTest::newRow("three reads as the default") << 3 << 2 << false;
}

void TestEmbeddedStation::outletCount()
{
    QFETCH(int, size);
    QFETCH(int, outlets);
    QFETCH(bool, unsupported);
    Config config({}, QByteArrayLiteral("[outlet]\nsize=") + QByteArray::number(size) + "\n");
    MessageLog log;
    EmbeddedStation station;

    QCOMPARE(station.outlets().size(), outlets);
    // The settings turn 3 into 2 before the station sees it, so the station's own complaint about
    // an amount of 3 must not appear.
    QCOMPARE(log.contains(QtCriticalMsg, QStringLiteral("_initOutlets Unsupported amount "
                                                        "of outlets detected: 3")),
             unsupported);
    for (int port = 1; port <= outlets; ++port) {
        QVERIFY(station.outlet(port));
        QCOMPARE(station.outlet(port)->port(), port);
    }
    QVERIFY(!station.outlet(0));
    QVERIFY(!station.outlet(-1));
    QVERIFY(!station.outlet(outlets + 1));
    // Holds for the row without outlets too: a station that has none still reports an operative
    // one.
    QVERIFY(station.hasOperativeOutlet());
    // Each outlet asks for its alarms as it is built.
    for (int port = 1; port <= outlets; ++port)
        QVERIFY(_calls().contains(nm(QStringLiteral("GetActiveAlarms(%1)").arg(port))));

    const QString identity = station.stationIdentity();
    QVERIFY(identity.startsWith(QLatin1Char('{')) && identity.endsWith(QLatin1Char('}')));
    QVERIFY(!QUuid::fromString(identity).isNull());
    // Built from the same settings while the first station still exists, so a differing identity
    // belongs to the station object and can't come from the settings.
    EmbeddedStation other;
    QVERIFY(other.stationIdentity() != identity);
}

// R, S and T stand for L1, L2 and L3, and x for a conductor that isn't connected (NC); the phases
// column gives the connection order as numbers, with 0 for NC. The connector's rotation is applied
// to the meter's order: a meter at RST and a connector at TSR give L3,L2,L1.
void TestEmbeddedStation::phaseOrders_data()
{
    QTest::addColumn<QByteArray>("rotations");
    QTest::addColumn<QString>("meter");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QList<int>>("phases");
    QTest::newRow("reversed conductors")
        << QByteArrayLiteral("EvsePhaseRotation=RST\nConnectorPhaseRotation=TSR\n") << "L1,L2,L3"
        << "L3,L2,L1" << QList<int>{3, 2, 1};
    QTest::newRow("single phase") << QByteArrayLiteral(
                                         "EvsePhaseRotation=Rxx\nConnectorPhaseRotation=RST\n")
                                  << "L1,NC,NC"
                                  << "L1,NC,NC" << QList<int>{1, 0, 0};
    QTest::newRow("rotated") << QByteArrayLiteral(
                                    "EvsePhaseRotation=STR\nConnectorPhaseRotation=RST\n")
                             << "L2,L3,L1"
                             << "L2,L3,L1" << QList<int>{2, 3, 1};
}

void TestEmbeddedStation::phaseOrders()
{
    QFETCH(QByteArray, rotations);
    QFETCH(QString, meter);
    QFETCH(QString, connection);
    QFETCH(QList<int>, phases);
    // The row's text holds two keys, and both need the port in front. The first gets it from the
    // end of this literal; the replace() below turns the second, which follows a line break, into
    // 1\ConnectorPhaseRotation.
    QByteArray platform = "[outlet]\nsize=1\n1\\" + rotations;
    platform.replace("\nConnector", "\n1\\Connector");
    Config config(QByteArrayLiteral("[General]\nPhaseRotation=RST\n"), platform);
    MessageLog log;
    EmbeddedStation station;
    auto* outlet = qobject_cast<EmbeddedOutlet*>(station.findChild<EmbeddedOutlet*>());
    QVERIFY(outlet);

    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("_determinePhaseOrder energy meter "
                                                   "connection phase order: \"%1\"")
                                        .arg(meter)));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("_determinePhaseOrder phase connection phase "
                                                   "order: \"%1\"")
                                        .arg(connection)));
    QCOMPARE(outlet->phases(), phases);
    QCOMPARE(outlet->firstPhase(), phases.first());
    // Which phases are in use follows the meter's order: with L1,NC,NC phase 1 is used, and 2 and
    // 3 aren't.
    for (int phase = 1; phase <= 3; ++phase)
        QCOMPARE(outlet->usesPhase(phase), outlet->meterPhaseOrder().contains(phase));
}

void TestEmbeddedStation::perPortSettings()
{
    // Preset before the station is built, so the rating is in place when outlet 2 asks for it.
    QVERIFY(succeeded(m_standIn->control().SetProperty(
        SlaveControllerPaths::NodeManager, QStringLiteral("org.vantrel.sim.Outlet"),
        QStringLiteral("CableRating2"), QDBusVariant(20))));
    Config config(QByteArrayLiteral("[outlet]\n1\\authmode=1\n2\\authmode=0\n"
                                    "1\\keep_cable_locked=true\n"),
                  QByteArrayLiteral("[outlet]\nsize=2\n1\\fuse=10\n1\\connector=0\n"
                                    "1\\plug_lock_engine=0\n2\\fuse=25\n2\\connector=3\n"
                                    "2\\plug_lock_engine=1\n2\\phases=3\n"));
    EmbeddedStation station;
    auto* first = static_cast<EmbeddedOutlet*>(station.outlet(1));
    auto* second = static_cast<EmbeddedOutlet*>(station.outlet(2));

    QCOMPARE(first->fuseLimit(), 10);
    QCOMPARE(first->connectorType(), ConnectorType::Schuko);
    QCOMPARE(first->limit(LIMIT_CONNECTOR), 16);
    QVERIFY(!first->hasLimitation(LIMIT_CABLE));
    QCOMPARE(first->plugLockEngine(), false);
    QCOMPARE(first->keepCableLocked(), true);
    QCOMPARE(first->getAuthMode(), 1);
    QCOMPARE(first->isThreePhase(), false);
    QCOMPARE(first->minimumCurrent(), 4);

    QCOMPARE(second->fuseLimit(), 25);
    QCOMPARE(second->connectorType(), ConnectorType::MennekesOutlet);
    QCOMPARE(second->limit(LIMIT_CONNECTOR), 32);
    QCOMPARE(second->limit(LIMIT_CABLE), 20);
    QCOMPARE(second->plugLockEngine(), true);
    QCOMPARE(second->keepCableLocked(), false);
    QCOMPARE(second->getAuthMode(), 0);
    QCOMPARE(second->isThreePhase(), true);
    // The smallest limit wins: fuse 25, connector 32 and cable 20 give 20.
    QCOMPARE(second->currentLimit(), 20);
    QVERIFY(_calls().contains(nm(QStringLiteral("GetCableRating(2)"))));
    // The Schuko outlet has no cable limit and must not ask the daemon for a rating.
    QVERIFY(!_calls().contains(nm(QStringLiteral("GetCableRating(1)"))));
}

void TestEmbeddedStation::invalidPort()
{
    Config config({}, QByteArrayLiteral("[outlet]\nsize=1\n1\\fuse=10\n2\\fuse=20\n"));
    MessageLog log;
    // Declared before the outlet, so the outlet is destroyed first; a parent that went first would
    // delete a child that lives on the stack.
    QObject parent;
    // Built directly, as a station of size 1 has no port 3. The outlet must fall back to defaults
    // and not borrow another port's values: no fuse limit although ports 1 and 2 have one, and
    // Schuko with 16.
    EmbeddedOutlet outlet(&parent, new OutletConnection(), 3);

    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("_readSettings Invalid port")));
    QVERIFY(!outlet.hasLimitation(LIMIT_FUSE));
    QCOMPARE(outlet.connectorType(), ConnectorType::Schuko);
    QCOMPARE(outlet.limit(LIMIT_CONNECTOR), 16);
    // This call writes the message that the next check looks for, so it has to come first.
    QCOMPARE(outlet.getAuthMode(), 1);
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("getAuthMode Invalid port")));
    const auto categories = log.entries();
    QVERIFY(std::any_of(categories.cbegin(), categories.cend(),
                        [](const MessageLog::Entry& e) { return e.category == u"outlet.3"; }));
}

void TestEmbeddedStation::userAssignmentSettings()
{
    Config config(QByteArrayLiteral("[outlet]\n1\\UserMaxAssignment=12\n"),
                  QByteArrayLiteral("[outlet]\nsize=1\n1\\fuse=16\n"));
    EmbeddedStation station;
    Outlet* outlet = station.outlet(1);
    QCOMPARE(outlet->limit(LIMIT_USER_MAX), 12);
    // Attached after the station is built, so the counts below cover just the changes made here.
    QSignalSpy schedule(static_cast<EmbeddedOutlet*>(outlet), &EmbeddedOutlet::scheduleStart);

    // An empty value lifts the limit instead of setting it to zero, and the outlet emits
    // scheduleStart. The signal has arrived when setValue() returns, so the count is compared
    // without waiting.
    QVERIFY(config.manager->setValue(Setting::Outlet1UserMaxAssignment, QString()));
    QVERIFY(!outlet->hasLimitation(LIMIT_USER_MAX));
    QCOMPARE(schedule.size(), 1);

    QVERIFY(config.manager->setValue(Setting::Outlet1UserMinAssignment, QStringLiteral("10")));
    QCOMPARE(schedule.size(), 2);
    QCOMPARE(outlet->minimumCurrent(), 10);
    QVERIFY(!outlet->hasLimitation(LIMIT_USER_MAX));

    // The other port's key leaves this outlet alone.
    QVERIFY(config.manager->setValue(Setting::Outlet2UserMaxAssignment, QStringLiteral("8")));
    QCOMPARE(schedule.size(), 2);
    QVERIFY(!outlet->hasLimitation(LIMIT_USER_MAX));
}

void TestEmbeddedStation::nodeManagerCalls()
{
    Config config({}, QByteArrayLiteral("[outlet]\nsize=2\n1\\fuse=16\n1\\connector=2\n"
                                        "2\\connector=3\n"));
    // Every change of the current goes out at once.
    OutletTimings timings;
    timings.assignmentDelay = std::chrono::milliseconds(0);
    OutletTimings::set(timings);
    // The timings are global, so the defaults must return even if a check leaves the test early.
    // Declared before the station, the guard runs after the station is destroyed.
    const auto restore = qScopeGuard([] { OutletTimings::set(OutletTimings()); });
    EmbeddedStation station;
    // Drops the calls made while the station was built, so the expected list can begin with
    // StartOutlet(2).
    QVERIFY(succeeded(m_standIn->control().ClearCalls()));

    auto* second = static_cast<EmbeddedOutlet*>(station.outlet(2));
    QVERIFY(second->start());
    QVERIFY(second->setAssignedCurrent(13));
    // Sends a current of 0 but keeps the 13, which resume() then sends again.
    second->pause();
    second->resume();
    QVERIFY(second->unlockConnector());
    QCOMPARE(second->contactorCycleCounts().size(), 2);
    second->getEmPublicKey();
    second->getTemperature();
    station.indicate(IndicationType(5));
    station.indicate(uchar(2), IndicationType(4));
    station.setUnlockConnectorOnEVSideDisconnect(true);

    const QStringList expected{
        nm(QStringLiteral("StartOutlet(2)")),
        nm(QStringLiteral("AssignCurrent(2, 13)")),
        nm(QStringLiteral("AssignCurrent(2, 0)")),
        nm(QStringLiteral("AssignCurrent(2, 13)")),
        // Unlocking ends the session first; the outlet's state machine stops the outlet.
        nm(QStringLiteral("DeAuthorizeOutlet(2)")),
        nm(QStringLiteral("StopOutlet(2)")),
        nm(QStringLiteral("UnlockConnector(2)")),
        nm(QStringLiteral("GetContactorCycleCount(2, 0)")),
        nm(QStringLiteral("GetContactorCycleCount(2, 1)")),
        nm(QStringLiteral("GetEmPublicKey(2)")),
        nm(QStringLiteral("GetTemperature(2)")),
        nm(QStringLiteral("Indicate(0, 5)")),
        nm(QStringLiteral("Indicate(2, 4)")),
        nm(QStringLiteral("UnlockConnectorOnEVSideDisconnect(true)")),
    };
    QTRY_COMPARE(_calls(), expected);
}

void TestEmbeddedStation::powerControllerAndMdns_data()
{
    QTest::addColumn<int>("localController");
    QTest::addColumn<bool>("node");
    QTest::newRow("0: the station alone") << 0 << false;
    QTest::newRow("1: a node of a site") << 1 << true;
    QTest::newRow("2: home, shared as alone for now") << 2 << false;
}

void TestEmbeddedStation::powerControllerAndMdns()
{
    QFETCH(int, localController);
    QFETCH(bool, node);
    Config config(QByteArrayLiteral("[General]\nlocalcontroller=") +
                      QByteArray::number(localController) +
                      QByteArrayLiteral("\nfuse=25\n"
                                        "chargeboxidentity=CB-7\n"
                                        "[Automation]\nModbusTCPEnable=true\n"),
                  QByteArrayLiteral("[outlet]\nsize=1\n"));
    EmbeddedStation station;
    // The controller isn't there yet when the constructor returns; it comes up later from the
    // event loop, which QTRY_VERIFY runs while it waits. The Modbus announcement has already been
    // made by now.
    QVERIFY(!station.powerController());
    QVERIFY2(m_services.published.first().startsWith(
                 QStringLiteral("_modbus._tcp CB-7 502 service=modbus|fw=")),
             qPrintable(m_services.published.first()));
    QVERIFY(m_services.published.first().contains(QStringLiteral("|serialno=00:11:22:33:44:55")));

    QTRY_VERIFY(station.powerController());
    auto* controller = dynamic_cast<LocalPowerController*>(station.powerController());
    QCOMPARE(qobject_cast<KnPowerController*>(controller) != nullptr, node);
    QCOMPARE(qobject_cast<SimplePowerController*>(controller) != nullptr, !node);
    QCOMPARE(controller->current(), 25);
    // No profile limits it: unset until the schedule manager's first round, then no limit.
    QVERIFY2(controller->currentMaxProfile() == 0 ||
                 controller->currentMaxProfile() == Constants::NoLimitCurrent,
             qPrintable(QString::number(controller->currentMaxProfile())));
    QCOMPARE(controller->outlets(), station.outlets());
    // A node publishes itself as a station of the site.
    QCOMPARE(m_services.published.size(), node ? 2 : 1);

    // No site link is in place, so no controller is known.
    EmbeddedStationLink link(&station);
    // The provider refers to the link on the stack. The guard below is declared after the link and
    // so runs before the link is destroyed, which leaves no provider with a dangling reference.
    ConfigurationManager::setStationProvider([&link] { return &link; });
    const auto restore = qScopeGuard([] { ConfigurationManager::setStationProvider({}); });
    QCOMPARE(config.manager->value(Setting::ConnectedKNCIdentity).toString(),
             QStringLiteral("N/A"));
}

void TestEmbeddedStation::clockAlignedDelay()
{
    // 10:07:30 with a 900 s interval fires at 10:15:00.
    const qint64 at = (10 * 3600 + 7 * 60 + 30) * 1000LL;
    // Counted from midnight, 36,450,000 ms are 40 intervals of 900,000 with 450,000 over, so
    // 450,000 remain to the next boundary.
    QCOMPARE(EmbeddedOutlet::clockAlignedDelayMs(900000, at), 450000);
    // On a boundary the delay is a full interval and not 0, which would fire at once. A time of -1
    // gives the full interval too.
    QCOMPARE(EmbeddedOutlet::clockAlignedDelayMs(900000, 0), 900000);
    QCOMPARE(EmbeddedOutlet::clockAlignedDelayMs(900000, -1), 900000);
}

namespace {
// Makes a station maximum that already applies: it starts 60 s in the past and its one period
// begins at offset 0.
Schedule stationMaximum(int id, int amps)
{
    Schedule maximum;
    maximum.setChargingProfileId(id);
    maximum.setPurpose(Schedule::ChargePointMaxProfile);
    maximum.setKind(Schedule::Absolute);
    maximum.setStartSchedule(QDateTime::currentDateTimeUtc().addSecs(-60));
    maximum.setPeriods({SchedulePeriod(0, amps, 3)});
    return maximum;
}
} // namespace

// The daemon's services keep one schedule manager, for the station built last; a station it
// was taken from, or one that is gone, leaves nothing pointing at freed memory.
void TestEmbeddedStation::schedulesGoWithTheirStation()
{
    Config config(QByteArray(), QByteArrayLiteral("[outlet]\nsize=0\n"));
    auto first = std::make_unique<EmbeddedStation>();
    QVERIFY(first->scheduleManager());
    first->scheduleManager()->addSchedule(stationMaximum(1, 16));
    // Works the limit out now, so it can be read without waiting for the manager's own round.
    first->scheduleManager()->scheduleNow();
    QCOMPARE(m_services.scheduleLimit(0), 16);

    auto second = std::make_unique<EmbeddedStation>();
    QVERIFY(second->scheduleManager());
    // Building the second station takes the manager away from the first, and the limit of 16 goes
    // with it.
    QVERIFY(!first->scheduleManager());
    QCOMPARE(m_services.scheduleLimit(0), Constants::NoLimitCurrent);
    second->scheduleManager()->addSchedule(stationMaximum(2, 10));
    second->scheduleManager()->scheduleNow();
    // A link to a station without a manager has nothing to reload, and destroying that station
    // must leave the other's manager alone: the limit stays at 10.
    EmbeddedStationLink(first.get()).reloadChargingProfiles();
    first.reset();
    QCOMPARE(m_services.scheduleLimit(0), 10);

    second.reset();
    QCOMPARE(m_services.scheduleLimit(0), Constants::NoLimitCurrent);
}

QTEST_GUILESS_MAIN(TestEmbeddedStation)
#include "tst_embeddedstation.moc"
