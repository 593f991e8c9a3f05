/*
 * Drives the load-balancing controller with a simulated clock and a link that records each current
 * sent to an outlet as text such as "st1:1 16". A function writes a tree, builds the controller
 * from it, lets outlets report their state and what they hold, and compares the recorded sends
 * after a pass. Much of it checks one rule: a raise must not go out before the current it uses has
 * been given up elsewhere. Settings, services and clock are set up anew around each function,
 * while the timings are global, so a function that changes one puts it back. The last functions
 * check the broker's key file and the discovery record, some of them against a real broker.
 */
#include "busnames.h"
#include "childguard.h"
#include "configfixture.h"
#include "configurationmanager.h"
#include "externallimit.h"
#include "kncontroller.h"
#include "kncontrollerservices.h"
#include "kncontrollertestsupport.h"
#include "knfuse.h"
#include "knoutlet.h"
#include "knpskfile.h"
#include "kntestsupport.h"
#include "kntimings.h"
#include "knutil.h"
#include "messagelog.h"
#include "mosquittobroker.h"
#include "peercalls.h"
#include "standin.h"
#include "testbus.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <array>
#include <functional>
#include <map>
#include <memory>

using namespace std::chrono_literals;
using ChargeState = EvseManagerTypes::ChargeState;
using State = EvseManagerTypes::ChargeState;

namespace {
// Holds no root: the stations name main as their parent, so a text defining main has to come
// before it.
const QByteArray Stations = "[st1]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                            "outlet\\size=1\n"
                            "[st2]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                            "outlet\\size=1\n";
// The root's limit is followed only with an external limit or a meter.
const QByteArray TwoStations =
    "[main]\ntype=fuse\nrating=32\nparent=main\nmodbustcp=true\n" + Stations;
// With nothing following the root's limit, no change of that limit can start a pass while a test
// counts the sends.
const QByteArray PlainRoot = "[main]\ntype=fuse\nrating=32\nparent=main\n" + Stations;
// Two stations that fall back to 6 A each.
const QByteArray FallbackSite = "[main]\ntype=fuse\nrating=32\nparent=main\n"
                                "[st1]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                                "outlet\\size=1\noutlet\\1\\fallback_current=6\n"
                                "[st2]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                                "outlet\\size=1\noutlet\\1\\fallback_current=6\n";

// A station reports an outlet without a vehicle, holding nothing there.
void reportIdle(KnOutlet* outlet)
{
    outlet->setHeldCurrent(0);
    outlet->updateLastSeen();
}

// Every outlet not heard yet reports idle: a controller that has heard every station raises
// at once.
void othersReportIdle(KnNode* root)
{
    // Outlets that have already reported are left alone, so that what a test set for them before
    // this call stays.
    for (KnOutlet* outlet : root->outlets()) {
        if (!outlet->hasBeenHeard())
            reportIdle(outlet);
    }
}

// A station reports its outlet charging and what it holds there.
void report(KnOutlet* outlet, int held)
{
    outlet->setHeldCurrent(held);
    charge(outlet, 32);
}

} // namespace

// The load-balancing controller on the test's clock, with a recording link and central
// system; its broker key file and its discovery record.
class TestKnController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void instanceOffController();
    void instanceOnController();
    void construction_data();
    void construction();
    void requestsCoalesce();
    void brokerDown();
    void decreasesFirst();
    void failedDecreaseSendsNoIncrease();
    void feedbackNewcomerAfterPause();
    void unevenThreePhase();
    void withinEveryFuse_data();
    void withinEveryFuse();
    void firstPassBeforeStationsReport();
    void rootLimitUpdatesAtOnce();
    void offlineOutOfFallbackReschedules();
    void upsStopsAndResumes();
    void lostStationReportedOnceAndBack();
    void lostStationBackThroughEitherOutlet_data();
    void lostStationBackThroughEitherOutlet();
    void silentBeforeSendingIsLost();
    void restartHoldsRaises_data();
    void restartHoldsRaises();
    void raisesWaitForConfirmedLowerings();
    void offlineOnlyPastNodeFallback();
    void pskFileOrder();
    void pskFileRefusedGroups();
    void pskFileAdmitsAtBroker();
    void discovery_data();
    void discovery();

private:
    // The station's settings and the tree file; the settings store is published.
    void _site(const QByteArray& tree, const QByteArray& settings = QByteArray());
    // Builds on _site() and hands ownership to the caller. The controller has to be gone before
    // cleanup() takes down the services and settings it was built with; as a local of the test
    // function it is.
    std::unique_ptr<KnController> _controller(const QByteArray& tree,
                                              const QByteArray& settings = QByteArray());
    QStringList _sysCalls(const QString& member);

    TestBus m_bus;
    std::unique_ptr<StandIn> m_sysManager;
    // Stands in for the root of the file system through VT_ROOT: tree, key file and the UPS line
    // all lie below it.
    QTemporaryDir m_root;
    std::unique_ptr<ConfigFixture> m_files;
    std::unique_ptr<ConfigurationManager> m_config;
    std::unique_ptr<RecordingServices> m_services;
    std::unique_ptr<TestClocks> m_clocks;
};

void TestKnController::initTestCase()
{
    QVERIFY(m_bus.start());
    m_sysManager =
        std::make_unique<StandIn>(QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager);
    QVERIFY2(m_sysManager->start(), qPrintable(m_sysManager->errorOutput()));
    qputenv("VT_ROOT", m_root.path().toUtf8());
    QVERIFY(QDir().mkpath(m_root.path() + "/mnt/data/etc"));
    QVERIFY(QDir().mkpath(m_root.path() + "/var/volatile/tmp"));
    QVERIFY(QDir().mkpath(m_root.path() + "/run/vt-sim/gpio"));
    // Replaces the file system sync with nothing, so that storing settings does not wait for a
    // disk.
    ConfigurationManager::setFileSystemSync([] {});
    // Shortened so that a few seconds on the test's clock span many checks. requestsCoalesce()
    // counts on the 400 ms: it waits 100, 299 and 1 ms and expects the second update exactly then.
    KnTimings::MinimumUpdateDelay = 400ms;
    KnTimings::ControllerLimitCheck = 50ms;
    KnTimings::UpsCheck = 50ms;
    KnTimings::ConnectionCheck = 50ms;
    // Decreases and increases in one pass, unless a function asks otherwise.
    KnTimings::IncreaseAfterDecrease = 0ms;
    PeerCalls::setTimeoutMs(500);
}

// A new recorder and new clocks for each function, so that counts of sends, alarms and reports
// start from nothing. They must be in place before a controller is built.
void TestKnController::init()
{
    m_services = std::make_unique<RecordingServices>();
    KnControllerServices::setInstance(m_services.get());
    m_clocks = std::make_unique<TestClocks>();
}

// The global pointers are cleared before the objects behind them are destroyed, so that none is
// left pointing at freed memory.
void TestKnController::cleanup()
{
    KnControllerServices::setInstance(nullptr);
    ConfigurationManager::setInstance(nullptr);
    m_config.reset();
    m_files.reset();
    m_clocks.reset();
    // Whether load balancing is enabled is remembered between calls; without this the next
    // function would go by the settings of the last.
    KnUtil::forgetKirnetEnabled();
    // Whichever kirnet.ini is, a file or a directory, it goes: the first line removes the one, the
    // second the other.
    QFile::remove(m_root.path() + "/mnt/data/etc/kirnet.ini");
    QDir(m_root.path() + "/mnt/data/etc/kirnet.ini").removeRecursively();
}

// The files must exist before the settings are read in setup(), and the remembered answer is
// dropped last so that it is worked out again from the new settings. Extra settings are appended
// to [General], which lets a test add keys or repeat chargeboxidentity to override it.
void TestKnController::_site(const QByteArray& tree, const QByteArray& settings)
{
    ConfigFixture::write(m_root.path() + "/mnt/data/etc/kirnet.ini", tree);
    m_files = std::make_unique<ConfigFixture>("[General]\nchargeboxidentity=CTRL\n" + settings);
    m_config = std::make_unique<ConfigurationManager>();
    m_config->setup();
    ConfigurationManager::setInstance(m_config.get());
    KnUtil::forgetKirnetEnabled();
}

std::unique_ptr<KnController> TestKnController::_controller(const QByteArray& tree,
                                                            const QByteArray& settings)
{
    _site(tree, settings);
    return std::make_unique<KnController>();
}

// Filters by text, so a member name matches wherever it occurs in a recorded call.
QStringList TestKnController::_sysCalls(const QString& member)
{
    QDBusPendingReply<QStringList> reply = m_sysManager->control().Calls();
    reply.waitForFinished();
    return reply.value().filter(member);
}

void TestKnController::instanceOffController()
{
    MessageLog log;
    QVERIFY(!KnController::createForStation());
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Not a local controller!")));
    QCOMPARE(m_services->firmwareOffers, 0);
}

void TestKnController::instanceOnController()
{
    _site(TwoStations, "localcontroller=1\n");
    const std::unique_ptr<KnController> controller = KnController::createForStation();
    KnController* first = controller.get();
    QVERIFY(first);
    QCOMPARE(m_services->firmwareOffers, 1);
    // The root and the two stations. Their outlets are not counted as nodes, and the index just
    // past the last one gives null.
    QCOMPARE(first->nodeCount(), 3);
    QCOMPARE(first->node(0), first->root());
    QVERIFY(!first->node(3));
    QVERIFY(!first->usesMil());
}

// Each row gives a tree and whether the controller runs on it. The longest delay grows with the
// time-out: 15 s gives 5 s, and without a setting it is 50 s. An empty alarm means that none may
// be raised.
void TestKnController::construction_data()
{
    QTest::addColumn<QByteArray>("tree");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("maximumDelayMs");
    QTest::addColumn<QString>("alarm");
    QTest::addColumn<QString>("logged");

    QTest::newRow("time-out 14") << "communication_timeout=14\n" + TwoStations << false << 0
                                 << "24 \"communication_timeout\" cannot be below 15 seconds"
                                 << "is configured too low (";
    QTest::newRow("time-out 15") << "communication_timeout=15\n" + TwoStations << true << 5000 << ""
                                 << "Controller init complete";
    QTest::newRow("no time-out") << TwoStations << true << 50000 << ""
                                 << "'communication_timeout' is 0 or not specified in";
    // The delay is held at 2147483647 ms, the largest value of a 32-bit int and so of a timer's
    // interval, instead of overflowing.
    QTest::newRow("time-out beyond a timer")
        << "communication_timeout=99999999999\n" + TwoStations << true << 2147483647 << ""
        << "Controller init complete";
    QTest::newRow("no tree") << QByteArray("[main]\ntype=fuse\n") << false << 0
                             << "24 fuse main has no rating"
                             << "Kirnet configuration failed!";
    QTest::newRow("stored negative rating")
        << QByteArray("[main]\ntype=fuse\nrating=-5\nparent=main\n") + Stations << false << 0
        << "24 the rating of fuse main is not a whole number: -5"
        << "the rating of fuse main is not a whole number: -5";
    // Runs, but what its outlets fall back to could exceed the fuse: they fall back to 0 A.
    QTest::newRow("fallbacks above the fuse")
        << QByteArray("[main]\ntype=fuse\nrating=10\nparent=main\n") +
               QByteArray(Stations).replace("outlet\\size=1\n",
                                            "outlet\\size=1\noutlet\\1\\fallback_current=6\n")
        << true << 50000
        << "24 the fallback currents below fuse main sum to 12 A on L1, above its rating of 10 A"
        << "its outlets fall back to 0 A";
}

void TestKnController::construction()
{
    QFETCH(QByteArray, tree);
    QFETCH(bool, running);
    QFETCH(int, maximumDelayMs);
    QFETCH(QString, alarm);
    QFETCH(QString, logged);

    MessageLog log;
    auto controller = _controller(tree);
    QCOMPARE(controller->isRunning(), running);
    if (running)
        QCOMPARE(controller->maximumDelayMs(), maximumDelayMs);
    QCOMPARE(m_services->alarms, alarm.isEmpty() ? QStringList() : QStringList{alarm});
    QVERIFY2(log.contains(QtWarningMsg, logged) || log.contains(QtCriticalMsg, logged) ||
                 log.contains(QtInfoMsg, logged),
             qPrintable(logged));
    if (running && controller->root()) {
        for (KnOutlet* outlet : controller->root()->outlets()) {
            // Of the rows that run, only the one with 15 s expects a delay of 5000 ms, so that
            // value picks out the row whose outlets may have a time-out of no more than 15 s.
            QCOMPARE(outlet->communicationTimeout() > 15, maximumDelayMs != 5000);
            // The one row that both runs and raises an alarm is that of the fallbacks above the
            // fuse: 6 A twice is 12 A on a 10 A fuse, so the stored 6 A must have become 0.
            if (!alarm.isEmpty())
                QCOMPARE(outlet->fallbackCurrent(), 0);
        }
        QCOMPARE(m_services->link->outlets.size(), 2);
    }
    // Nothing is sent by a controller without link, even to stations that reported.
    if (controller->root()) {
        for (KnOutlet* outlet : controller->root()->outlets())
            outlet->updateLastSeen();
    }
    // One request tells the two cases apart: a running controller sends something at once, one
    // whose tree was refused sends nothing.
    controller->requestUpdate();
    QCOMPARE(m_services->link->calls.isEmpty(), !running);
}

// The first request goes out at once and starts the minimum delay of 400 ms. Two more at 100 ms
// are merged into one pending update, which is still held at 399 ms and sent at 400 ms. The quiet
// 600 ms after it show that the second of the two did not bring an update of its own.
void TestKnController::requestsCoalesce()
{
    auto controller = _controller(PlainRoot);
    QVERIFY(controller->root());
    othersReportIdle(controller->root());
    charge(controller->root()->outlets().first(), 16);
    controller->requestUpdate();
    const qsizetype first = m_services->link->calls.size();
    QVERIFY(first > 0);
    m_clocks->run(100ms);
    controller->requestUpdate();
    controller->requestUpdate();
    QCOMPARE(m_services->link->calls.size(), first);
    QVERIFY(controller->isUpdatePending());
    // The minimum delay runs from the update that went out.
    m_clocks->run(299ms);
    QCOMPARE(m_services->link->calls.size(), first);
    m_clocks->run(1ms);
    QVERIFY(m_services->link->calls.size() > first);
    const qsizetype second = m_services->link->calls.size();
    m_clocks->run(600ms);
    QCOMPARE(m_services->link->calls.size(), second);
}

// A pass that is given up for want of a connection must not start the minimum delay. The second
// request is therefore tried at once and logs the same line again, instead of waiting behind a
// pass that sent nothing.
void TestKnController::brokerDown()
{
    MessageLog log;
    auto controller = _controller(TwoStations);
    m_services->link->state = KnConnectionHandler::Connecting;
    controller->requestUpdate();
    controller->requestUpdate();
    QCOMPARE(countLines(log, QStringLiteral("Not connected to MQTT broker, aborting...")), 2);
    QVERIFY(!controller->isDelaying());
    QVERIFY(m_services->link->calls.isEmpty());
}

void TestKnController::decreasesFirst()
{
    auto controller = _controller(TwoStations);
    QVERIFY(controller->root());
    othersReportIdle(controller->root());
    KnOutlet* first = controller->root()->outlets().at(0);
    KnOutlet* second = controller->root()->outlets().at(1);
    charge(first, 6);
    charge(second, 16);
    controller->updateNow();
    QCOMPARE(m_services->link->calls, QStringList({"st1:1 6", "st2:1 16"}));

    m_services->link->calls.clear();
    first->setMaxAllowedAssignment(12);
    second->setMaxAllowedAssignment(10);
    // The decrease of the later outlet goes out before the increase of the first, which waits
    // until the station has had time to apply it.
    KnTimings::IncreaseAfterDecrease = 300ms;
    // A failing check returns from the function early; the guard puts the global timing back on
    // that way too, so later functions are not slowed by it.
    const auto restore = qScopeGuard([] { KnTimings::IncreaseAfterDecrease = 0ms; });
    controller->updateNow();
    QCOMPARE(m_services->link->calls, QStringList({"st2:1 10"}));
    QVERIFY(controller->isHoldingIncreases());
    // Cycles in between send what is unchanged, but hold the increase too.
    QVERIFY(m_clocks->advanceUntil([&] { return !controller->isHoldingIncreases(); }, 5s));
    const QStringList calls = m_services->link->calls;
    QCOMPARE(calls.count(QStringLiteral("st1:1 12")), 1);
    // The held raise goes out in a full pass over the tree, so the last two sends are both outlets
    // in tree order. The count above shows that the raise was not sent earlier as well.
    QCOMPARE(calls.mid(calls.size() - 2), QStringList({"st1:1 12", "st2:1 10"}));
    // Without a decrease nothing waits.
    m_services->link->calls.clear();
    controller->updateNow();
    QCOMPARE(m_services->link->calls, QStringList({"st1:1 12", "st2:1 10"}));
}

void TestKnController::failedDecreaseSendsNoIncrease()
{
    MessageLog log;
    auto controller = _controller(TwoStations);
    QVERIFY(controller->root());
    othersReportIdle(controller->root());
    KnOutlet* first = controller->root()->outlets().at(0);
    KnOutlet* second = controller->root()->outlets().at(1);
    charge(first, 6);
    charge(second, 16);
    controller->updateNow();
    m_services->link->calls.clear();

    // Only the second outlet loses its connection; the first could still be reached. Its raise
    // must stay back nonetheless, since the 16 A it would draw on have not been given up.
    RecordingHandler down;
    down.state = KnConnectionHandler::Disconnected;
    second->setConnectionHandler(&down);
    first->setMaxAllowedAssignment(12);
    second->setMaxAllowedAssignment(10);
    controller->updateNow();
    QVERIFY(m_services->link->calls.isEmpty());
    QVERIFY(
        log.contains(QtCriticalMsg, QStringLiteral("Failed to lower current on:  \"st2\" : 1")));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Error is fatal reassignment aborted")));
    // The local handler is destroyed before the controller, so the outlet must not go on pointing
    // to it.
    second->setConnectionHandler(m_services->link.get());
}

// The feedback scheduler: a vehicle that begins to charge keeps the minimum it was offered, and
// a newcomer of higher priority still has another outlet paused for it, the pause sent at once
// and the newcomer's offer only once the stations have had time to apply it.
void TestKnController::feedbackNewcomerAfterPause()
{
    QByteArray stations;
    for (const char* name : {"x", "y", "h"})
        stations += QByteArray("[") + name +
                    "]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\noutlet\\size=1\n";
    auto controller = _controller(
        "scheduler=EQUALWITHFEEDBACK\n[main]\ntype=fuse\nrating=16\nparent=main\n" + stations);
    QVERIFY(controller->root());
    othersReportIdle(controller->root());
    QVERIFY(controller->root());
    const QList<KnOutlet*> outlets = controller->root()->outlets();
    QCOMPARE(outlets.size(), 3);
    const auto named = [&](const QString& name) {
        const auto found = std::find_if(outlets.begin(), outlets.end(),
                                        [&](const KnOutlet* o) { return o->name() == name; });
        return found == outlets.end() ? nullptr : *found;
    };
    KnOutlet* x = named(QStringLiteral("x"));
    KnOutlet* y = named(QStringLiteral("y"));
    KnOutlet* h = named(QStringLiteral("h"));
    QVERIFY(x && y && h);
    charge(x, 32);
    // x draws 10 A of what it is offered and y nothing. The feedback scheduler goes by what is
    // measured, which is how x can later be cut to 10 A although its vehicle would take 32.
    for (Phase phase : allPhases()) {
        x->setMeasuredCurrent(phase, 10);
        y->setMeasuredCurrent(phase, 0);
    }
    y->setChargeState(State::Available);
    h->setChargeState(State::Available);
    h->setChargingPriority(1);
    controller->updateNow();
    // x has charged for longer than the minimum hold when the others come.
    m_clocks->advance(KnTimings::MinimumHold + 1s);
    // The clock was moved forward in one step, so the outlets report again to count as heard at
    // the new time.
    for (KnOutlet* outlet : outlets)
        outlet->updateLastSeen();
    m_services->link->calls.clear();
    y->setChargeState(State::EvseReady);
    controller->updateNow();
    // x is lowered first and sent again with the others, in tree order.
    QCOMPARE(m_services->link->calls, QStringList({"x:1 10", "h:1 0", "x:1 10", "y:1 6"}));

    m_services->link->calls.clear();
    // y now charges but its measured current is still 0. Its offer must stay at 6 A all the same,
    // or a vehicle would lose its current just as it starts to draw.
    charge(y, 32);
    controller->updateNow();
    QCOMPARE(m_services->link->calls, QStringList({"h:1 0", "x:1 10", "y:1 6"}));

    m_services->link->calls.clear();
    KnTimings::IncreaseAfterDecrease = 5000ms;
    const auto restore = qScopeGuard([] { KnTimings::IncreaseAfterDecrease = 0ms; });
    // The 16 A are used up by 10 for x and 6 for y. To give h its 6 A, x is paused altogether: 6
    // and 6 leave 4 A, less than the 6 A the others are offered.
    h->setChargeState(State::EvReady);
    controller->updateNow();
    QCOMPARE(m_services->link->calls, QStringList({"x:1 0", "y:1 6"}));
    // 100 ms short of the 5 s set above, so h must not have been offered anything yet.
    m_clocks->run(4900ms);
    QCOMPARE(m_services->link->calls.count(QStringLiteral("h:1 6")), 0);
    QVERIFY(m_clocks->advanceUntil([&] { return !controller->isHoldingIncreases(); }, 1s));
    const QStringList& calls = m_services->link->calls;
    QCOMPARE(calls.count(QStringLiteral("h:1 6")), 1);
    // Compares the sends of one value with all sends to that outlet: during the wait y must get
    // nothing but 6 A and x nothing but 0.
    QCOMPARE(calls.count(QStringLiteral("y:1 6")), calls.filter(QStringLiteral("y:1 ")).size());
    QCOMPARE(calls.count(QStringLiteral("x:1 0")), calls.filter(QStringLiteral("x:1 ")).size());
}

void TestKnController::withinEveryFuse_data()
{
    QTest::addColumn<QByteArray>("scheduler");
    for (const char* keyword : {"EQUAL", "EQUAL2", "FIFO", "SFB", "EQUALWITHFEEDBACK"})
        QTest::newRow(keyword) << QByteArray(keyword);
}

// Every combination of the four outlets' states, each combination for three cycles after any
// other: what the stations apply (the currents sent, or their fallback while offline) stays
// within the 20 A root and the 16 A fuse below it on every phase in every cycle.
void TestKnController::withinEveryFuse()
{
    QFETCH(QByteArray, scheduler);
    enum Kind { Available, Pause, EvseReady, Charging, Penalty, Offline, KindCount };
    static const char* const KindNames[] = {"Available", "Pause",   "EvseReady",
                                            "Charging",  "Penalty", "offline"};
    // With all four outlets at 6 A the tree still fits: the sub-fuse carries 12 A on L1, and the
    // root 18 A on L1 and L2 and 12 A on L3. An offline outlet can thus not break the limits by
    // itself; only what is given to the others can.
    constexpr int Fallback = 6;
    constexpr int Demand = 16;
    // Below the sub-fuse a three-phase outlet and one wired to L1; below the root a three-phase
    // outlet and a phase-switching one whose fallback is L2, so that all fallbacks fit.
    auto controller = _controller(
        "scheduler=" + scheduler +
        "\n[root]\ntype=fuse\nrating=20\nparent=root\n"
        "[sub]\ntype=fuse\nrating=16\nparent=root\n"
        "[s1]\ntype=station\nparent=sub\nrating=32\nPhaseRotation=RST\noutlet\\size=2\n"
        "outlet\\1\\fallback_current=6\noutlet\\2\\fallback_current=6\n"
        "outlet\\2\\connections=\"1,0,0\"\n"
        "[s2]\ntype=station\nparent=root\nrating=32\nPhaseRotation=RST\noutlet\\size=2\n"
        "outlet\\1\\fallback_current=6\noutlet\\2\\connections=Switch\n"
        "outlet\\2\\fallback_current=6\noutlet\\2\\fallback_output=3\n");
    QVERIFY(controller->root());
    othersReportIdle(controller->root());
    QVERIFY(controller->root());
    const QList<KnOutlet*> outlets = controller->root()->outlets();
    QCOMPARE(outlets.size(), 4);
    KnOutlet* single = outlets.at(1);
    single->setPhaseConnected(Phase::L2, false);
    single->setPhaseConnected(Phase::L3, false);
    QVERIFY(outlets.at(3)->phaseSwitching());
    for (KnOutlet* outlet : outlets)
        outlet->setMaxAllowedAssignment(32);

    // What each station applies on L1..L3.
    std::map<KnOutlet*, std::array<int, 3>> applied;
    // Runs for each current sent and turns it into phases. A phase-switching outlet loads all
    // three or the one it is assigned, the single-phase one L1 alone, and the others all three
    // alike.
    m_services->link->onSend = [&](KnOutlet* outlet) {
        const int current = outlet->usableCurrent();
        std::array<int, 3> phases{0, 0, 0};
        for (Phase phase : allPhases()) {
            bool flows = false;
            if (outlet->phaseSwitching())
                flows = outlet->phaseAssignment() == PhaseOutput::All ||
                        int(outlet->phaseAssignment()) == int(phase) + 1;
            else
                flows = outlet != single || phase == Phase::L1;
            phases[phaseIndex(phase)] = flows ? current : 0;
        }
        applied[outlet] = phases;
    };
    // Logging is silenced because the loops below make thousands of passes: 1296 combinations of
    // three cycles each are 3888.
    const QString saved = QStringLiteral("*.debug=false\n*.info=false\n*.warning=false");
    QLoggingCategory::setFilterRules(saved);
    const auto restoreLogging = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });

    const State states[] = {State::Available, State::Pause, State::EvseReady, State::ActiveCharging,
                            State::Penalty};
    int combinations = 1;
    for (int i = 0; i < outlets.size(); ++i)
        combinations *= KindCount;
    for (int combination = 0; combination < combinations; ++combination) {
        std::array<int, 4> kinds{};
        QStringList names;
        // Reads the combination as a number in base six, one digit per outlet with the lowest
        // first. For example, 45 gives 3, 1, 1, 0: Charging, Pause, Pause, Available.
        for (int i = 0, rest = combination; i < 4; ++i, rest /= KindCount) {
            kinds[i] = rest % KindCount;
            names << KindNames[kinds[i]];
        }
        // The offline ones were charging when they fell silent.
        for (int i = 0; i < 4; ++i)
            outlets[i]->setChargeState(kinds[i] == Offline ? State::ActiveCharging
                                                           : states[kinds[i]]);
        // Long enough for every outlet to count as silent. Those that are not meant to be offline
        // report again below, so only the offline ones stay silent through the cycles.
        m_clocks->advance(KnTimings::offlineAfter(60) + 1s);
        for (int i = 0; i < 4; ++i) {
            KnOutlet* outlet = outlets[i];
            if (kinds[i] == Offline) {
                // Its station falls back by itself: all its phases, or its one.
                std::array<int, 3> phases{Fallback, Fallback, Fallback};
                if (outlet == single)
                    phases = {Fallback, 0, 0};
                else if (outlet->phaseSwitching())
                    phases = {0, Fallback, 0};
                applied[outlet] = phases;
                continue;
            }
            // It reports what it holds.
            const std::array<int, 3>& held = applied[outlet];
            // One figure stands for the outlet, so the highest of its phases is reported; a
            // single-phase outlet at 6, 0, 0 holds 6 A.
            outlet->setHeldCurrent(*std::max_element(held.begin(), held.end()));
            outlet->updateLastSeen();
        }
        for (int cycle = 1; cycle <= 3; ++cycle) {
            controller->updateNow();
            for (Phase phase : allPhases()) {
                const int p = phaseIndex(phase);
                // The first two outlets hang below the 16 A sub-fuse. The root carries them as
                // well as the other two, so its sum starts from this one.
                const int below = applied[outlets[0]][p] + applied[outlets[1]][p];
                const int all = below + applied[outlets[2]][p] + applied[outlets[3]][p];
                if (below > 16 || all > 20) {
                    QStringList amps;
                    for (KnOutlet* outlet : outlets)
                        amps << QString::number(applied[outlet][p]);
                    QFAIL(qPrintable(QStringLiteral("%1, cycle %2, L%3: fuse %4 A, root %5 A "
                                                    "(outlets %6)")
                                         .arg(names.join(u','))
                                         .arg(cycle)
                                         .arg(p + 1)
                                         .arg(below)
                                         .arg(all)
                                         .arg(amps.join(u' '))));
                }
            }
            // The vehicles draw what they are offered, up to their demand.
            for (int i = 0; i < 4; ++i) {
                // A charging vehicle draws at most 16 A and no more than it is offered; the rest
                // draw nothing. The schedulers that use feedback see this in the next cycle.
                for (Phase phase : allPhases())
                    outlets[i]->setMeasuredCurrent(
                        phase, kinds[i] == Charging
                                   ? std::min(Demand, applied[outlets[i]][phaseIndex(phase)])
                                   : 0.0);
            }
        }
    }
    // The recording function refers to locals of this function, so the link must not keep it.
    m_services->link->onSend = nullptr;
}

// A controller that starts again while stations charge: an outlet not heard yet is budgeted
// at its fallback, not given away, and is not reported lost before its time-out.
void TestKnController::firstPassBeforeStationsReport()
{
    auto controller = _controller("[main]\ntype=fuse\nrating=32\nparent=main\n"
                                  "[a]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                                  "outlet\\size=2\noutlet\\1\\fallback_current=10\n"
                                  "outlet\\2\\fallback_current=10\n"
                                  "[b]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                                  "outlet\\size=1\noutlet\\1\\fallback_current=10\n");
    QVERIFY(controller->root());
    const QList<KnOutlet*> outlets = controller->root()->outlets();
    QCOMPARE(outlets.size(), 3);
    // Station a has two outlets, which puts the one of b third.
    KnOutlet* nodeOutlet = outlets.at(2);
    QCOMPARE(nodeOutlet->name(), QStringLiteral("b"));
    charge(nodeOutlet, 32);
    controller->updateNow();
    // Station a is budgeted at its fallbacks, but may still hold what a controller before this
    // one gave it: b is not raised into what that leaves.
    QVERIFY(m_services->link->calls.isEmpty());
    QVERIFY(controller->lostClients().isEmpty());

    for (KnOutlet* outlet : outlets.mid(0, 2))
        charge(outlet, 32);
    m_clocks->advance(5s);
    controller->updateNow();
    // Every station heard, holding nothing: every outlet at once.
    QCOMPARE(m_services->link->calls, (QStringList{"a:1 10", "a:2 10", "b:1 10"}));

    // One that never reports is lost once its time-out has run out since the start.
    auto again = _controller("[main]\ntype=fuse\nrating=32\nparent=main\n"
                             "[a]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                             "outlet\\size=1\n");
    again->updateNow();
    QVERIFY(again->lostClients().isEmpty());
    // An outlet that was never heard has no last message to count from, so its time-out runs from
    // the start of the controller. The pass right after the start must therefore not list it as
    // lost.
    m_clocks->advance(KnTimings::offlineAfter(60) + 1s);
    again->updateNow();
    QCOMPARE(again->lostClients(), QStringList{"a"});
}

void TestKnController::unevenThreePhase()
{
    auto controller = _controller(TwoStations);
    QVERIFY(controller->root());
    othersReportIdle(controller->root());
    auto* root = dynamic_cast<KnFuse*>(controller->root());
    QVERIFY(root && root->hasExternalLimit());
    // Phases are numbered from 1 here. The outlet takes one current for all three of its phases,
    // so the lowest of 16, 16 and 10 A decides, and 10 A is assigned on each.
    root->externalLimit()->setPhaseLimit(1, 16);
    root->externalLimit()->setPhaseLimit(2, 16);
    root->externalLimit()->setPhaseLimit(3, 10);
    root->updateLimit();
    KnOutlet* outlet = controller->root()->outlets().first();
    charge(outlet, 32);
    controller->updateNow();
    for (Phase phase : allPhases())
        QCOMPARE(outlet->assignedCurrent(phase), 10);
    QCOMPARE(m_services->link->calls.filter(QStringLiteral("st1:1")).last(),
             QStringLiteral("st1:1 10"));
}

// The test asks for no update itself: the controller's own periodic look at the limit has to start
// both passes. The limit on one phase falls from 32 to 20 A, and the three-phase outlet follows it
// down to 20 A.
void TestKnController::rootLimitUpdatesAtOnce()
{
    MessageLog log;
    auto controller = _controller(TwoStations);
    QVERIFY(controller->root());
    othersReportIdle(controller->root());
    auto* root = dynamic_cast<KnFuse*>(controller->root());
    charge(root->outlets().first(), 32);
    // The first look at the limit always finds a change.
    QVERIFY(m_clocks->advanceUntil([&] { return !m_services->link->calls.isEmpty(); }, 3s));
    QVERIFY(controller->isDelaying());
    const int before = m_services->link->calls.size();
    root->externalLimit()->setPhaseLimit(2, 20);
    QVERIFY(m_clocks->advanceUntil([&] { return m_services->link->calls.size() > before; }, 3s));
    QVERIFY(
        log.contains(QtDebugMsg, QStringLiteral("limit decreased on phase 2 to 20 A (from 32 A)")));
    QCOMPARE(m_services->link->calls.filter(QStringLiteral("st1:1")).last(),
             QStringLiteral("st1:1 20"));
}

// The outlet falls silent after it was given current. The controller's own connection check has to
// notice this, as the test asks for no second pass and waits for the warning.
void TestKnController::offlineOutOfFallbackReschedules()
{
    MessageLog log;
    auto controller = _controller(PlainRoot);
    QVERIFY(controller->root());
    othersReportIdle(controller->root());
    KnOutlet* outlet = controller->root()->outlets().first();
    charge(outlet, 16);
    controller->updateNow();
    m_clocks->advance(KnTimings::offlineAfter(60) + 1s);
    QVERIFY(m_clocks->advanceUntil(
        [&] {
            return log.contains(QtWarningMsg, QStringLiteral("offline but not in fallback mode"));
        },
        3s));
}

void TestKnController::upsStopsAndResumes()
{
    const QString line = m_root.path() + "/run/vt-sim/gpio/ups";
    // The line must exist before the controller is built. In this test 0 means that main power is
    // there and 1 that it is lost; the controller reads it at each UPS check.
    ConfigFixture::write(line, "0");
    MessageLog log;
    auto controller = _controller(TwoStations, "ups=true\n");
    QVERIFY(controller->root());
    othersReportIdle(controller->root());
    KnOutlet* charging = controller->root()->outlets().at(0);
    KnOutlet* ready = controller->root()->outlets().at(1);
    charge(charging, 16);
    charge(ready, 16);
    // One outlet charges and the other is merely offered current. Both must go to 0 when power is
    // lost, because a vehicle could start to draw on an open offer.
    ready->setChargeState(ChargeState::EvseReady);
    controller->updateNow();
    QVERIFY(charging->usableCurrent() > 0);

    ConfigFixture::write(line, "1");
    QVERIFY(m_clocks->advanceUntil(
        [&] { return log.contains(QtWarningMsg, QStringLiteral("Main power lost")); }, 3s));
    QCOMPARE(charging->usableCurrent(), 0);
    QCOMPARE(ready->usableCurrent(), 0);
    QCOMPARE(m_services->link->calls.filter(QStringLiteral("st1:1")).last(),
             QStringLiteral("st1:1 0"));

    ConfigFixture::write(line, "0");
    QVERIFY(m_clocks->advanceUntil(
        [&] { return log.contains(QtWarningMsg, QStringLiteral("Main power restored")); }, 3s));
    QVERIFY(charging->usableCurrent() > 0);
    // The line was read many times while power was away, but the loss is logged once, when it
    // changes.
    QCOMPARE(countLines(log, QStringLiteral("Main power lost")), 1);
}

void TestKnController::lostStationReportedOnceAndBack()
{
    auto controller = _controller(TwoStations);
    QVERIFY(controller->root());
    othersReportIdle(controller->root());
    KnOutlet* staying = controller->root()->outlets().at(0);
    KnOutlet* leaving = controller->root()->outlets().at(1);
    charge(staying, 16);
    charge(leaving, 16);
    controller->updateNow();
    QVERIFY(m_services->reports.isEmpty());

    m_clocks->advance(KnTimings::offlineAfter(60) + 1s);
    staying->updateLastSeen();
    // Two passes with st2 silent yield a single report. The one send to st2 comes from the pass
    // before it fell silent, so nothing is sent to a lost station.
    controller->updateNow();
    controller->updateNow();
    QCOMPARE(m_services->reports, QList<QStringList>{QStringList{"st2"}});
    QCOMPARE(m_services->link->sends(QStringLiteral("st2:1")), 1);

    leaving->updateLastSeen();
    controller->updateNow();
    // Each report lists the stations lost at that time, so the empty list says that none is lost
    // any more.
    QCOMPARE(m_services->reports, (QList<QStringList>{QStringList{"st2"}, QStringList()}));
}

void TestKnController::lostStationBackThroughEitherOutlet_data()
{
    QTest::addColumn<int>("heard");
    QTest::newRow("first outlet back") << 0;
    QTest::newRow("second outlet back") << 1;
}

// Both outlets fall silent but the station is listed once, by its name. A message through either
// outlet is enough to take it off the list, which the two rows check in turn.
void TestKnController::lostStationBackThroughEitherOutlet()
{
    QFETCH(int, heard);
    auto controller = _controller("[main]\ntype=fuse\nrating=32\nparent=main\n"
                                  "[st1]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                                  "outlet\\size=2\n");
    QVERIFY(controller->root());
    othersReportIdle(controller->root());
    QVERIFY(controller->root());
    const QList<KnOutlet*> outlets = controller->root()->outlets();
    QCOMPARE(outlets.size(), 2);
    for (KnOutlet* outlet : outlets)
        charge(outlet, 16);
    controller->updateNow();
    m_clocks->advance(KnTimings::offlineAfter(60) + 1s);
    controller->updateNow();
    QCOMPARE(controller->lostClients(), QStringList{"st1"});

    outlets.at(heard)->updateLastSeen();
    controller->updateNow();
    QCOMPARE(controller->lostClients(), QStringList());
    QCOMPARE(m_services->reports, (QList<QStringList>{QStringList{"st1"}, QStringList()}));
}

void TestKnController::silentBeforeSendingIsLost()
{
    auto controller = _controller(TwoStations);
    KnOutlet* first = controller->root()->outlets().at(0);
    KnOutlet* second = controller->root()->outlets().at(1);
    charge(second, 16);
    m_clocks->advance(30s);
    charge(first, 16);
    // The second outlet was heard at the start and the first 30 s later, so the second is now one
    // second short of being offline. The 2 s that sending takes carry it past that point within
    // the pass, while the first still has almost 30 s left.
    m_clocks->advance(KnTimings::offlineAfter(60) - 31s);
    // Sending to the first takes long enough for the second to fall silent.
    m_services->link->onSend = [this](KnOutlet*) {
        m_clocks->advance(2s);
    };
    controller->updateNow();
    QCOMPARE(m_services->link->sends(QStringLiteral("st1:1")), 1);
    // Being heard is thus checked again right before an outlet is sent to, not just at the start
    // of the pass.
    QCOMPARE(m_services->link->sends(QStringLiteral("st2:1")), 0);
    QCOMPARE(m_services->reports, QList<QStringList>{QStringList{"st2"}});
    m_services->link->onSend = nullptr;
}

void TestKnController::restartHoldsRaises_data()
{
    QTest::addColumn<bool>("nodeReports");
    QTest::newRow("the node reports and confirms") << true;
    QTest::newRow("the node stays silent") << false;
}

// A controller just started: st1 still holds the 16 A the controller before it gave it, st2 as
// much but not heard yet. st2 is budgeted at its fallback, and st1's raise into what that
// leaves waits until st2 has said what it holds, or has had the time to fall back.
void TestKnController::restartHoldsRaises()
{
    QFETCH(bool, nodeReports);
    auto controller = _controller(FallbackSite);
    const qint64 started = Clock::steadyMs();
    KnOutlet* own = controller->root()->outlets().at(0);
    KnOutlet* node = controller->root()->outlets().at(1);
    report(own, 16);
    controller->updateNow();
    // st2 may still hold 16 A from before. Budgeting it at 6 A would leave 26 for st1, but 26 and
    // 16 make 42 A on a 32 A fuse, so the raise has to wait.
    QCOMPARE(m_services->link->sends(QStringLiteral("st1:1")), 0);
    QVERIFY(controller->isHoldingIncreases());
    m_clocks->run(5s);
    QCOMPARE(m_services->link->sends(QStringLiteral("st1:1")), 0);

    m_services->link->calls.clear();
    if (nodeReports) {
        report(node, 16);
        controller->updateNow();
        // What both hold is what they are given: nothing waits.
        QCOMPARE(m_services->link->calls, (QStringList{"st1:1 16", "st2:1 16"}));
        return;
    }
    // A time-out, a report spacing and the margin after the start, st2 has fallen back.
    QVERIFY(m_clocks->advanceUntil([&] { return m_services->link->sends("st1:1") > 0; },
                                   KnTimings::offlineAfter(60) + 2s));
    QVERIFY(Clock::steadyMs() - started >= KnTimings::offlineAfter(60).count());
    // By now st2 has had the time to fall back to 6 A, so st1 gets the remaining 26 of the 32 A.
    QCOMPARE(m_services->link->calls.last(), QStringLiteral("st1:1 26"));
}

// st1 is lowered to make room for st2: st2's raise waits until st1 has said it applied the
// lowering, however long after the stations' given time that is.
void TestKnController::raisesWaitForConfirmedLowerings()
{
    auto controller = _controller(FallbackSite);
    KnOutlet* first = controller->root()->outlets().at(0);
    KnOutlet* second = controller->root()->outlets().at(1);
    report(first, 0);
    report(second, 0);
    second->setMaxAllowedAssignment(10);
    controller->updateNow();
    QCOMPARE(m_services->link->calls, (QStringList{"st1:1 22", "st2:1 10"}));

    // From here on the link no longer reports a sent current as applied; the test does so itself
    // further down.
    m_services->link->confirms = false;
    m_services->link->calls.clear();
    second->setMaxAllowedAssignment(16);
    KnTimings::IncreaseAfterDecrease = 300ms;
    const auto restore = qScopeGuard([] { KnTimings::IncreaseAfterDecrease = 0ms; });
    controller->updateNow();
    QCOMPARE(m_services->link->calls, QStringList{"st1:1 16"});
    // Ten times the 300 ms set above. Time alone would have released the raise by now, but st1 may
    // still hold 22 A, and 22 and 16 make 38 A on a 32 A fuse.
    m_clocks->advance(3s);
    QCOMPARE(m_services->link->sends(QStringLiteral("st2:1")), 0);
    QVERIFY(controller->isHoldingIncreases());
    first->setHeldCurrent(16);
    // No request is made after the confirmation; the controller looks again by itself at the
    // interval of the recheck, so the raise has to follow within it.
    QVERIFY(m_clocks->advanceUntil([&] { return m_services->link->sends("st2:1") > 0; },
                                   KnTimings::RaiseRecheck + 100ms));
    QCOMPARE(m_services->link->calls.last(), QStringLiteral("st2:1 16"));
}

// A station silent for its time-out is still counted at its share: the node falls back only a
// time-out after the last message it heard. Past the margin it is budgeted at its fallback,
// and back with more than that it is sent its fallback and gets its share only once it holds
// no more.
void TestKnController::offlineOnlyPastNodeFallback()
{
    auto controller = _controller(FallbackSite);
    KnOutlet* staying = controller->root()->outlets().at(0);
    KnOutlet* leaving = controller->root()->outlets().at(1);
    report(staying, 0);
    report(leaving, 0);
    controller->updateNow();
    QCOMPARE(m_services->link->calls, (QStringList{"st1:1 16", "st2:1 16"}));

    // A time-out and one report spacing have passed, but the margin has not, so st2 is not offline
    // yet. The next step goes one second beyond the margin.
    m_clocks->advance(60s + KnTimings::NodeReportSpacing);
    staying->updateLastSeen();
    QVERIFY(!leaving->isOffline());
    m_clocks->advance(KnTimings::OfflineMargin + 1s);
    staying->updateLastSeen();
    QVERIFY(leaving->isOffline());
    controller->updateNow();
    // st2 now counts at its fallback of 6 A, which leaves 26 of the 32 A for st1.
    QCOMPARE(m_services->link->calls.last(), QStringLiteral("st1:1 26"));

    // Back, still at 16 A: lowered to its fallback, which it confirms, then its share.
    m_services->link->calls.clear();
    report(leaving, 16);
    // A report alone does not end the offline state: st2 holds 16 A while st1 has been given 26,
    // together 42 A. It is over once st2 has confirmed its 6 A in the pass below.
    QVERIFY(leaving->isOffline());
    controller->updateNow();
    QCOMPARE(m_services->link->calls, (QStringList{"st2:1 6", "st1:1 26"}));
    QVERIFY(!leaving->isOffline());
    m_services->link->calls.clear();
    m_clocks->advance(5s);
    controller->updateNow();
    // st1 lowered first, confirmed at once, then sent again with the others.
    QCOMPARE(m_services->link->calls, (QStringList{"st1:1 16", "st1:1 16", "st2:1 16"}));
}

// The station's own key is written under three names, two at the top and one sorted in among the
// groups by name: S comes after B, and with an empty identity its line comes before A. Group C has
// no key and gets no line.
void TestKnController::pskFileOrder()
{
    const QString path = m_root.path() + "/var/volatile/tmp/kirnet_psk";
    // Removed first, so that the mode checked below comes from this call and not from a file left
    // over.
    QFile::remove(path);
    ConfigFixture::write(m_root.path() + "/tree.ini",
                         "[A]\ntype=station\npsk=aa01\n[B]\ntype=fuse\npsk=BB02\n[C]\ntype=fuse\n");
    QSettings tree(m_root.path() + "/tree.ini", QSettings::IniFormat);
    QVERIFY(generatePskFile(tree, QStringLiteral("S"), QStringLiteral("0011"), path));
    QCOMPARE(ConfigFixture::read(path),
             QByteArray("KNC_S:0011\nKNM_S:0011\nKN_A:aa01\nKN_B:BB02\nKN_S:0011\n"));
    QCOMPARE(ConfigFixture::mode(path), 0600);

    QVERIFY(generatePskFile(tree, QString(), QStringLiteral("0011"), path));
    QVERIFY(ConfigFixture::read(path).startsWith("KNC_:0011\nKNM_:0011\nKN_:0011\n"));
}

// Each refused key costs only its own lines: the station's and those of A and B are left out with
// one log line each, while C is still written. A colon also separates name and key in the file.
// The log lines must not repeat a refused key.
void TestKnController::pskFileRefusedGroups()
{
    const QString path = m_root.path() + "/var/volatile/tmp/kirnet_psk";
    ConfigFixture::write(m_root.path() + "/tree.ini",
                         "[A]\npsk=not-hex\n[B]\npsk=\"12:34\"\n[C]\npsk=c0ffee\n");
    QSettings tree(m_root.path() + "/tree.ini", QSettings::IniFormat);
    MessageLog log;
    QVERIFY(generatePskFile(tree, QStringLiteral("S"), QStringLiteral("ab:cd"), path));
    QCOMPARE(ConfigFixture::read(path), QByteArray("KN_C:c0ffee\n"));
    QCOMPARE(countLines(log, QStringLiteral("generatePskFile")), 3);
    for (const MessageLog::Entry& entry : log.entries()) {
        QVERIFY(!entry.text.contains(QLatin1String("not-hex")));
        QVERIFY(!entry.text.contains(QLatin1String("ab:cd")));
    }
}

void TestKnController::pskFileAdmitsAtBroker()
{
    const QString path = m_root.path() + "/var/volatile/tmp/kirnet_psk";
    ConfigFixture::write(m_root.path() + "/tree.ini", "[st1]\ntype=station\npsk=5e5e5e\n");
    QSettings tree(m_root.path() + "/tree.ini", QSettings::IniFormat);
    QVERIFY(generatePskFile(tree, QStringLiteral("CTRL"), QStringLiteral("00112233aabb"), path));
    // The broker reads the lines as written.
    QList<MosquittoBroker::Key> keys;
    // Splits each written line at its first colon into identity and key, so that the broker gets
    // what the file holds and not what the test put in.
    for (const QByteArray& line : ConfigFixture::read(path).split('\n')) {
        if (!line.isEmpty())
            keys.append({QString::fromUtf8(line).section(QLatin1Char(':'), 0, 0),
                         QString::fromUtf8(line).section(QLatin1Char(':'), 1)});
    }
    MosquittoBroker broker;
    QVERIFY(broker.start(keys, true));
    // With -E the client leaves as soon as the broker has acknowledged its subscription, so exit
    // code 0 means that identity and key were accepted. A client that hangs for 5 s counts as
    // refused.
    const auto subscribes = [&broker](const QString& identity, const QString& key) {
        QProcess sub;
        ChildGuard::guard(sub);
        sub.start(QStringLiteral("mosquitto_sub"),
                  {"-h", "127.0.0.1", "-p", QString::number(broker.pskPort()), "--psk", key,
                   "--psk-identity", identity, "--tls-version", "tlsv1.2", "-t", "x", "-E"});
        return sub.waitForFinished(5000) && sub.exitStatus() == QProcess::NormalExit &&
               sub.exitCode() == 0;
    };
    QVERIFY(subscribes(QStringLiteral("KNC_CTRL"), QStringLiteral("00112233aabb")));
    QVERIFY(subscribes(QStringLiteral("KN_st1"), QStringLiteral("5e5e5e")));
    // A known identity with another key must fail, which shows that the two successes above depend
    // on the key.
    QVERIFY(!subscribes(QStringLiteral("KNC_CTRL"), QStringLiteral("99")));
}

// Each row expects a piece of the published record. The security setting decides the port, 8883
// with keys and 1883 without, and an empty identity is replaced by a fixed name.
void TestKnController::discovery_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("addressFails");
    QTest::addColumn<QString>("record");

    QTest::newRow("psk") << QByteArray("KirnetControllerSecurity=PSK\n") << false
                         << "\"CTRL\", \"_knc._tcp\", 8883, [\"fw=";
    QTest::newRow("plain") << QByteArray() << false << "\"CTRL\", \"_knc._tcp\", 1883, [\"fw=";
    QTest::newRow("empty identity") << QByteArray("chargeboxidentity=\n") << false
                                    << "\"KIRNET Controller\", \"_knc._tcp\", 1883, [\"fw=";
    // Without an address the record is still published, with nothing after the scheme in its
    // endpoint.
    QTest::newRow("no address") << QByteArray() << true << "\"endpoint=mqtt://\"]";
}

void TestKnController::discovery()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, addressFails);
    QFETCH(QString, record);

    // Controllers built by earlier functions published records too; these must go so that the one
    // counted below comes from this controller.
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
    const QString network = QStringLiteral("com.orvex.sysmanager.network");
    if (addressFails)
        QVERIFY(succeeded(m_sysManager->control().SetAnswer(
            SysManagerPaths::Network, network, QStringLiteral("getLanIpAddress"),
            QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("no LAN"), {}, 0)));
    else
        QVERIFY(succeeded(m_sysManager->control().SetProperty(
            SysManagerPaths::Network, QStringLiteral("org.vantrel.sim.Network"),
            QStringLiteral("LanIpAddress"), QDBusVariant(QStringLiteral("10.0.0.5")))));
    MessageLog log;
    _site(TwoStations, settings);
    // A second identity line overrides the first.
    KnController controller;
    QStringList records;
    QVERIFY(QTest::qWaitFor(
        [&] {
            records = _sysCalls(QStringLiteral("PublishService"));
            return !records.isEmpty();
        },
        3000));
    QCOMPARE(records.size(), 1);
    QVERIFY2(records.first().contains(record), qPrintable(records.first()));
    if (addressFails) {
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Failed to get IP address")));
        QVERIFY(succeeded(m_sysManager->control().ClearAnswer(SysManagerPaths::Network, network,
                                                              QStringLiteral("getLanIpAddress"))));
    } else {
        QVERIFY2(
            records.first().contains(QStringLiteral("\"serialno=00:11:22:33:44:55\", \"identity=")),
            qPrintable(records.first()));
        QVERIFY(records.first().endsWith(QStringLiteral("\"endpoint=mqtt://10.0.0.5\"])")));
    }
}

QTEST_GUILESS_MAIN(TestKnController)
#include "tst_kncontroller.moc"
