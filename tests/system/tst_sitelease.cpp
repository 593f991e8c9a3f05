// The fuse of a load-balanced site while a station's Vantrel is hung (SIGSTOP) or gone, with
// its Portvane running: Portvane holds Vantrel's assignments only as a lease and falls to the
// controller's fallback when it is not renewed in time, and a node that comes back applies no
// assignment the controller made before it heard the node again. What the stations write to
// their control units is followed offer by offer; each simulator stamps its offers with the
// machine's monotonic clock, so that the offers of two stations can be laid side by side.
//
// ownControllerHung: one station as its own site controller, outlet 1 charging with the whole
// 20 A of the tree, Vantrel stopped: the unit is offered at most the 6 A fallback within the
// time-out plus 10 s, and gets the fuse back once Vantrel runs again.
//
// nodeHungAndKilled: a controller station and a node, each a machine of its own with Portvane
// and the simulator, one vehicle charging on each under a 32 A site fuse. The node's Vantrel
// is stopped for a minute of the site's time and continued, then killed and kept down as long
// and started again: the offers of both stations together stay within the fuse throughout.
//
// The site's clocks run faster (VT_SITELINK_TIME_SCALE); Portvane's lease follows the time-out
// the node's Vantrel has, so it runs faster too.

#include "busnames.h"
#include "mosquittobroker.h"
#include "networkmdnsservice.h"
#include "sessionsteps.h"
#include "shareddbustypes.h"
#include "sitecontroller.h"
#include "siteoffers.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>

namespace {
using SiteOffers::lastOffer;
using SiteOffers::largestSum;
using SiteOffers::monotonicMs;
using SiteOffers::Offer;
using SiteOffers::offersOf;
constexpr int StepTimeoutMs = 30000;
constexpr int MinimumAmps = 6;
constexpr int FallbackAmps = 6;
const QString Identity = QStringLiteral("NODE-1");
const QByteArray NodeKey = "5e5e5e5e5e5e5e5e";

// One station, its own controller: 30 s of time-out, 3 s at the scale.
const QString OwnTimeScale = QStringLiteral("0.1");
constexpr int OwnTimeoutMs = 3000;
constexpr int OwnFuseAmps = 20;
const QByteArray OwnTree = "scheduler=equal\ncommunication_timeout=30\n"
                           "[main]\ntype=fuse\nrating=20\nparent=main\n"
                           "[CTRL]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                           "outlet\\size=2\n"
                           "outlet\\1\\connections=1, 2, 3\noutlet\\1\\fallback_current=6\n"
                           "outlet\\2\\connections=1, 2, 3\noutlet\\2\\fallback_current=6\n";

// The site: 20 s of time-out, 5 s at the scale; a minute of the site's time is 15 s.
const QString SiteTimeScale = QStringLiteral("0.25");
constexpr int SiteMinuteMs = 15000;
constexpr int SiteFuseAmps = 32;
const QByteArray SiteTree = SiteOffers::twoStationTree(20, NodeKey);


bool signal(ProgramRunner& program, int number)
{
    return ::kill(pid_t(program.pid()), number) == 0;
}
} // namespace

class TestSiteLease : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void ownControllerHung();
    void nodeHungAndKilled();
    void cleanup();

private:
    void _announceController(StationRun& controller, StationRun& node);
    // Both stations' offers together within the site fuse since then.
    void _verifyWithinFuse(qint64 since);
    void _dumpLogs();

    std::unique_ptr<StationRun> m_controller;
    std::unique_ptr<StationRun> m_node;
};

void TestSiteLease::initTestCase()
{
    registerSharedDBusTypes();
    NetworkMdnsService::registerDBusTypes();
}

void TestSiteLease::cleanup()
{
    if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("VT_DUMP_LOG"))
        _dumpLogs();
    // A stopped program cannot end.
    for (StationRun* station : {m_node.get(), m_controller.get()}) {
        if (station && station->program(QStringLiteral("Vantrel")))
            signal(station->vantrel(), SIGCONT);
    }
    m_node.reset();
    m_controller.reset();
}

void TestSiteLease::_dumpLogs()
{
    if (!qEnvironmentVariableIsSet("VT_DUMP_LOG"))
        return;
    for (auto [name, station] :
         {std::pair{"controller", m_controller.get()}, std::pair{"node", m_node.get()}}) {
        if (!station)
            continue;
        for (const char* program : {"Vantrel", "Portvane"}) {
            if (ProgramRunner* runner = station->program(QString::fromLatin1(program)).get())
                qInfo().noquote() << "=====" << name << program << "\n" << runner->errorOutput();
        }
    }
}

void TestSiteLease::ownControllerHung()
{
    m_controller = std::make_unique<StationRun>();
    QString error;
    // On a bus of its own: the test's system bus is the node's in the next test.
    QVERIFY2(
        SiteController::prepare(*m_controller, OwnTree, OwnFuseAmps, OwnTimeScale, &error, true),
        qPrintable(error));
    QVERIFY2(m_controller->startPrograms(&error), qPrintable(error));
    StandIn& ocu = m_controller->ocu();
    QVERIFY(SessionSteps::setCp(ocu, 1, SessionSteps::CpB));
    QTRY_VERIFY_WITH_TIMEOUT(lastOffer(ocu, 1) >= MinimumAmps, StepTimeoutMs);
    QVERIFY(SessionSteps::setCp(ocu, 1, SessionSteps::CpC));
    QTRY_COMPARE_WITH_TIMEOUT(lastOffer(ocu, 1), double(OwnFuseAmps), StepTimeoutMs);

    QVERIFY(signal(m_controller->vantrel(), SIGSTOP));
    QElapsedTimer stopped;
    stopped.start();
    QTRY_VERIFY_WITH_TIMEOUT(lastOffer(ocu, 1) <= FallbackAmps, OwnTimeoutMs + 10000);
    const qint64 fellBackAfter = stopped.elapsed();
    qInfo() << "fallback offered" << fellBackAfter << "ms after the stop";
    QVERIFY2(fellBackAfter >= OwnTimeoutMs - 1000, qPrintable(QString::number(fellBackAfter)));
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->portvane()
                                     .errorLines()
                                     .filter(QStringLiteral("Port 1 falls back to"))
                                     .size() == 1,
                             StepTimeoutMs);
    // Held there while Vantrel does not run.
    QTest::qWait(OwnTimeoutMs);
    QCOMPARE(lastOffer(ocu, 1), double(FallbackAmps));

    QVERIFY(signal(m_controller->vantrel(), SIGCONT));
    QTRY_COMPARE_WITH_TIMEOUT(lastOffer(ocu, 1), double(OwnFuseAmps), StepTimeoutMs);
    QCOMPARE(
        m_controller->portvane().errorLines().filter(QStringLiteral("Port 1 falls back to")).size(),
        1);
}

void TestSiteLease::_announceController(StationRun& controller, StationRun& node)
{
    SiteOffers::announceController(controller, node);
}

void TestSiteLease::_verifyWithinFuse(qint64 since)
{
    QList<Offer> offers = offersOf(m_controller->ocu(), QStringLiteral("CTRL"));
    offers += offersOf(m_node->ocu(), Identity);
    QString trail;
    const double largest = largestSum(offers, since, &trail);
    QVERIFY2(largest <= SiteFuseAmps, qPrintable(QString::number(largest) + u' ' + trail));
}

void TestSiteLease::nodeHungAndKilled()
{
    m_controller = std::make_unique<StationRun>();
    m_node = std::make_unique<StationRun>();
    QString error;
    QVERIFY2(
        SiteController::prepare(*m_controller, SiteTree, SiteFuseAmps, SiteTimeScale, &error, true),
        qPrintable(error));
    StationRun::Options node;
    node.rfidReader = false;
    node.ledManager = false;
    node.vantrelEnvironment = {{QStringLiteral("VT_SITELINK_TIME_SCALE"), SiteTimeScale}};
    QVERIFY2(m_node->prepare(node, &error), qPrintable(error));
    QVERIFY2(m_controller->startPrograms(&error), qPrintable(error));
    _announceController(*m_controller, *m_node);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(SiteController::writeStationSettings(*m_node, Identity, NodeKey, SiteFuseAmps));
    QVERIFY2(m_node->startPrograms(&error), qPrintable(error));

    // One vehicle charging on each station: the fuse shared.
    for (StationRun* station : {m_controller.get(), m_node.get()})
        QVERIFY(SessionSteps::setCp(station->ocu(), 1, SessionSteps::CpB));
    QTRY_VERIFY_WITH_TIMEOUT(lastOffer(m_node->ocu(), 1) >= MinimumAmps, StepTimeoutMs);
    for (StationRun* station : {m_controller.get(), m_node.get()})
        QVERIFY(SessionSteps::setCp(station->ocu(), 1, SessionSteps::CpC));
    const double share = SiteFuseAmps / 2;
    QTRY_COMPARE_WITH_TIMEOUT(lastOffer(m_node->ocu(), 1), share, StepTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(lastOffer(m_controller->ocu(), 1), share, StepTimeoutMs);

    const qint64 since = monotonicMs();
    // Hung for a minute of the site's time: the controller gives the node's share away once it
    // has not heard it for its time-out.
    QVERIFY(signal(m_node->vantrel(), SIGSTOP));
    QTRY_VERIFY_WITH_TIMEOUT(lastOffer(m_controller->ocu(), 1) > share, StepTimeoutMs);
    QTest::qWait(SiteMinuteMs - 5000);
    _verifyWithinFuse(since);
    QVERIFY(signal(m_node->vantrel(), SIGCONT));
    QTRY_COMPARE_WITH_TIMEOUT(lastOffer(m_node->ocu(), 1), share, StepTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(lastOffer(m_controller->ocu(), 1), share, StepTimeoutMs);
    QTest::qWait(SiteMinuteMs / 2);
    _verifyWithinFuse(since);
    if (QTest::currentTestFailed())
        return;

    // Killed and kept down as long, then started again.
    m_node->vantrel().process().kill();
    QVERIFY(m_node->vantrel().process().waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(lastOffer(m_node->ocu(), 1) <= FallbackAmps, StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(lastOffer(m_controller->ocu(), 1) > share, StepTimeoutMs);
    QTest::qWait(SiteMinuteMs - 5000);
    _verifyWithinFuse(since);
    QVERIFY2(m_node->startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(lastOffer(m_node->ocu(), 1), share, StepTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(lastOffer(m_controller->ocu(), 1), share, StepTimeoutMs);
    QTest::qWait(SiteMinuteMs / 2);
    _verifyWithinFuse(since);
}

QTEST_GUILESS_MAIN(TestSiteLease)
#include "tst_sitelease.moc"
