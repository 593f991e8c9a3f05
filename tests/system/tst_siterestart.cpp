// The fuse of a load-balanced site while its controller restarts and while a node's link
// stalls. A controller station and a node, each a machine of its own with Portvane and the
// control-unit simulator, over the controller's broker with pre-shared keys; two vehicles
// charging on each station share the 32 A site fuse at 8 A each. The offers both simulators
// recorded are laid side by side on the machine's monotonic clock, and their sum at every
// moment is held to the fuse.
//
// controllerRestarts: the controller's Vantrel killed or stopped five times, each at another
// moment of the node's report cycle, and started again. The node still holds what the old
// controller gave it until the new one has heard it; the new controller raises nothing before.
//
// nodeLinkStalls: the node's connection to the broker stalls five times (a proxy that stops
// forwarding without closing), each time longer than the time-out: the node falls back by
// itself, and only then does the controller give the node's share to its own outlets; when the
// link goes on, the node gets its share back.
//
// nodeRestartsThenHangs: the node's Vantrel killed and started again, 40 s later stopped for
// 60 s, then its link stalled for 45 s. The restarted node learns the site's time-out when it
// connects, and holds nothing longer than that without hearing the controller, nor does its
// Portvane's lease: both fall back before the controller gives their share away.
//
// The site's clocks run ten times faster (VT_SITELINK_TIME_SCALE): the 15 s time-out is 1.5 s.

#include "mosquittobroker.h"
#include "sessionsteps.h"
#include "shareddbustypes.h"
#include "silentproxy.h"
#include "sitecontroller.h"
#include "siteoffers.h"

#include <QTest>

#include <csignal>
#include <functional>
#include <limits>

namespace {
using SiteOffers::lastOffer;
using SiteOffers::Offer;
constexpr int StepTimeoutMs = 30000;
constexpr int MinimumAmps = 6;
constexpr int FallbackAmps = 6;
constexpr int FuseAmps = 32;
constexpr int ShareAmps = FuseAmps / 4;
constexpr int Restarts = 5;
constexpr int Stalls = 5;
// The node reports every 10 s of the site's time.
constexpr int ReportSpacingMs = 1000;
// Seconds of the site's time.
constexpr int SiteSecondMs = 100;
const QString Identity = QStringLiteral("NODE-1");
const QByteArray NodeKey = "5e5e5e5e5e5e5e5e";
const QString TimeScale = QStringLiteral("0.1");
const QByteArray Tree = SiteOffers::twoStationTree(15, NodeKey);

} // namespace

class TestSiteRestart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void controllerRestarts();
    void nodeLinkStalls();
    void nodeRestartsThenHangs();
    void cleanup();

private:
    // Both stations with two vehicles charging each; the node behind a proxy when asked.
    void _startSite(bool behindProxy = false);
    bool _settled();
    QList<Offer> _offers();
    void _verifyWithinFuse(qint64 since);

    std::unique_ptr<StationRun> m_controller;
    std::unique_ptr<StationRun> m_node;
    std::unique_ptr<SilentProxy> m_proxy;
};

void TestSiteRestart::initTestCase()
{
    registerSharedDBusTypes();
    NetworkMdnsService::registerDBusTypes();
}

void TestSiteRestart::cleanup()
{
    if (QTest::currentTestFailed() && qEnvironmentVariableIsSet("VT_DUMP_LOG")) {
        for (auto [name, station] :
             {std::pair{"controller", m_controller.get()}, std::pair{"node", m_node.get()}}) {
            if (!station)
                continue;
            if (ProgramRunner* runner = station->program(QStringLiteral("Vantrel")).get())
                qInfo().noquote() << "=====" << name << "\n" << runner->errorOutput();
        }
    }
    for (StationRun* station : {m_controller.get(), m_node.get()}) {
        if (station && station->program(QStringLiteral("Vantrel")))
            ::kill(pid_t(station->vantrel().pid()), SIGCONT);
    }
    m_node.reset();
    m_controller.reset();
    m_proxy.reset();
}

void TestSiteRestart::_startSite(bool behindProxy)
{
    m_controller = std::make_unique<StationRun>();
    m_node = std::make_unique<StationRun>();
    QString error;
    QVERIFY2(SiteController::prepare(*m_controller, Tree, FuseAmps, TimeScale, &error, true),
             qPrintable(error));
    StationRun::Options node;
    node.rfidReader = false;
    node.ledManager = false;
    // A machine of its own too: the test's system bus would not outlive one test function.
    node.otherMachine = true;
    node.vantrelEnvironment = {{QStringLiteral("VT_SITELINK_TIME_SCALE"), TimeScale}};
    QVERIFY2(m_node->prepare(node, &error), qPrintable(error));
    QVERIFY2(m_controller->startPrograms(&error), qPrintable(error));
    std::function<quint16(quint16)> portFor;
    if (behindProxy) {
        portFor = [this](quint16 brokerPort) {
            m_proxy = std::make_unique<SilentProxy>(brokerPort);
            return m_proxy->listen() ? m_proxy->port() : quint16(0);
        };
    }
    SiteOffers::announceController(*m_controller, *m_node, portFor);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(SiteController::writeStationSettings(*m_node, Identity, NodeKey, FuseAmps));
    QVERIFY2(m_node->startPrograms(&error), qPrintable(error));
    // The vehicles come once both stations' power controllers run and report.
    for (const QString& outlet :
         {QStringLiteral("\"CTRL\" 2"), QStringLiteral("\"%1\" 2").arg(Identity)}) {
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->vantrel().errorOutput().contains(
                                     QStringLiteral("_handleMessageState ") + outlet),
                                 StepTimeoutMs);
    }

    for (StationRun* station : {m_controller.get(), m_node.get()}) {
        for (int port : {1, 2})
            QVERIFY(SessionSteps::setCp(station->ocu(), port, SessionSteps::CpB));
    }
    // Every vehicle is offered its minimum before it draws.
    for (StationRun* station : {m_controller.get(), m_node.get()}) {
        for (int port : {1, 2})
            QTRY_VERIFY_WITH_TIMEOUT(lastOffer(station->ocu(), port) >= MinimumAmps, StepTimeoutMs);
    }
    for (StationRun* station : {m_controller.get(), m_node.get()}) {
        for (int port : {1, 2})
            QVERIFY(SessionSteps::setCp(station->ocu(), port, SessionSteps::CpC));
    }
    QTRY_VERIFY_WITH_TIMEOUT(_settled(), StepTimeoutMs);
}

// Every unit of both stations offered its share.
bool TestSiteRestart::_settled()
{
    for (StationRun* station : {m_controller.get(), m_node.get()}) {
        for (int port : {1, 2}) {
            if (lastOffer(station->ocu(), port) != ShareAmps)
                return false;
        }
    }
    return true;
}

QList<Offer> TestSiteRestart::_offers()
{
    return SiteOffers::offersOf(m_controller->ocu(), QStringLiteral("CTRL")) +
           SiteOffers::offersOf(m_node->ocu(), Identity);
}

void TestSiteRestart::_verifyWithinFuse(qint64 since)
{
    QString trail;
    const double largest = SiteOffers::largestSum(_offers(), since, &trail);
    QVERIFY2(largest <= FuseAmps, qPrintable(QString::number(largest) + u' ' + trail));
}

void TestSiteRestart::controllerRestarts()
{
    _startSite();
    if (QTest::currentTestFailed())
        return;
    const qint64 since = SiteOffers::monotonicMs();
    for (int restart = 0; restart < Restarts; ++restart) {
        // Each restart a fifth of the node's report cycle later than the one before.
        QTest::qWait(restart * ReportSpacingMs / Restarts + ReportSpacingMs);
        QProcess& vantrel = m_controller->vantrel().process();
        if (restart % 2 == 0)
            vantrel.kill();
        else
            vantrel.terminate();
        QVERIFY(vantrel.waitForFinished(10000));
        QString error;
        QVERIFY2(m_controller->startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
        QTRY_VERIFY2_WITH_TIMEOUT(_settled(), qPrintable(QString::number(restart)), StepTimeoutMs);
        _verifyWithinFuse(since);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestSiteRestart::nodeLinkStalls()
{
    _startSite(true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_proxy);
    const qint64 since = SiteOffers::monotonicMs();
    for (int stall = 0; stall < Stalls; ++stall) {
        QTest::qWait(stall * ReportSpacingMs / Stalls);
        const qint64 stalledAt = SiteOffers::monotonicMs();
        m_proxy->setStalled(true);
        // The node falls back by itself; the controller's own outlets get its share after.
        QTRY_VERIFY_WITH_TIMEOUT(lastOffer(m_node->ocu(), 1) <= FallbackAmps &&
                                     lastOffer(m_node->ocu(), 2) <= FallbackAmps,
                                 StepTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(lastOffer(m_controller->ocu(), 1) > ShareAmps &&
                                     lastOffer(m_controller->ocu(), 2) > ShareAmps,
                                 StepTimeoutMs);
        qint64 nodeFellBack = 0;
        qint64 controllerRaised = std::numeric_limits<qint64>::max();
        for (const Offer& offer : _offers()) {
            if (offer.atMs < stalledAt)
                continue;
            if (offer.unit.startsWith(Identity) && offer.amps <= FallbackAmps)
                nodeFellBack = std::max(nodeFellBack, offer.atMs);
            if (offer.unit.startsWith(u"CTRL") && offer.amps > ShareAmps)
                controllerRaised = std::min(controllerRaised, offer.atMs);
        }
        QVERIFY2(nodeFellBack < controllerRaised,
                 qPrintable(QStringLiteral("stall %1: node at its fallback %2 ms, controller "
                                           "raised %3 ms after the stall began")
                                .arg(stall)
                                .arg(nodeFellBack - stalledAt)
                                .arg(controllerRaised - stalledAt)));
        m_proxy->setStalled(false);
        QTRY_VERIFY2_WITH_TIMEOUT(_settled(), qPrintable(QString::number(stall)), StepTimeoutMs);
        _verifyWithinFuse(since);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestSiteRestart::nodeRestartsThenHangs()
{
    _startSite(true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_proxy);
    const qint64 since = SiteOffers::monotonicMs();
    QProcess& killed = m_node->vantrel().process();
    killed.kill();
    QVERIFY(killed.waitForFinished(10000));
    QString error;
    QVERIFY2(m_node->startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(_settled(), StepTimeoutMs);
    _verifyWithinFuse(since);

    QTest::qWait(40 * SiteSecondMs);
    const auto pid = pid_t(m_node->vantrel().pid());
    QVERIFY(::kill(pid, SIGSTOP) == 0);
    QTest::qWait(60 * SiteSecondMs);
    // Hung until the controller has counted the node offline and given its share to its own
    // outlets, which comes well before on a machine that is not loaded.
    QTRY_VERIFY_WITH_TIMEOUT(lastOffer(m_controller->ocu(), 1) > ShareAmps, StepTimeoutMs);
    QVERIFY(::kill(pid, SIGCONT) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(_settled(), StepTimeoutMs);
    _verifyWithinFuse(since);

    m_proxy->setStalled(true);
    QTest::qWait(45 * SiteSecondMs);
    m_proxy->setStalled(false);
    QTRY_VERIFY_WITH_TIMEOUT(_settled(), StepTimeoutMs);
    _verifyWithinFuse(since);
}

QTEST_GUILESS_MAIN(TestSiteRestart)
#include "tst_siterestart.moc"
