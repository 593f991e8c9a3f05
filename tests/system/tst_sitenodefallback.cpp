// A node's own fallback is no more than the controller counts it at. Three stations over the
// controller's broker with pre-shared keys, each a machine of its own with Portvane and the
// control-unit simulator: the controller "CTRL" with fallbacks of 6 A and 6 A, "NODE-1" and
// "NODE-2" with 10 A and 0 A, which add up to the 32 A of the site fuse. Four vehicles charge at
// 8 A each: both of CTRL's and outlet 1 of each node. NODE-1's link stalls for 16, 18 and 35 s
// of the site's time; it falls back while the controller still counts it at 8 A, so it holds
// 8 A, not its 10 A, until the controller has counted it offline and given the others less.
// The offers of all three simulators, laid side by side on the machine's monotonic clock, never
// sum above the fuse.
//
// The site's clocks run ten times faster (VT_SITELINK_TIME_SCALE): the 15 s time-out is 1.5 s.

#include "mosquittobroker.h"
#include "sessionsteps.h"
#include "shareddbustypes.h"
#include "silentproxy.h"
#include "sitecontroller.h"
#include "siteoffers.h"

#include <QElapsedTimer>
#include <QTest>

#include <csignal>
#include <functional>

namespace {
using SiteOffers::lastOffer;
using SiteOffers::Offer;
constexpr int StepTimeoutMs = 30000;
constexpr int MinimumAmps = 6;
constexpr int FuseAmps = 32;
constexpr int ShareAmps = FuseAmps / 4;
// A second of the site's time.
constexpr int SiteSecondMs = 100;
const QString TimeScale = QStringLiteral("0.1");
const QString Node1 = QStringLiteral("NODE-1");
const QString Node2 = QStringLiteral("NODE-2");
const QByteArray Key1 = "5e5e5e5e5e5e5e5e";
const QByteArray Key2 = "7a7a7a7a7a7a7a7a";

QByteArray station(const QString& name, int fallback1, int fallback2, const QByteArray& key)
{
    QByteArray text =
        "[" + name.toLatin1() +
        "]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
        "outlet\\size=2\noutlet\\1\\connections=1, 2, 3\noutlet\\1\\fallback_current=" +
        QByteArray::number(fallback1) +
        "\noutlet\\2\\connections=1, 2, 3\noutlet\\2\\fallback_current=" +
        QByteArray::number(fallback2) + "\n";
    if (!key.isEmpty())
        text += "psk=" + key + "\n";
    return text;
}

const QByteArray Tree = "scheduler=equal\ncommunication_timeout=15\n"
                        "[main]\ntype=fuse\nrating=32\nparent=main\n" +
                        station(QStringLiteral("CTRL"), 6, 6, {}) + station(Node1, 10, 0, Key1) +
                        station(Node2, 10, 0, Key2);
} // namespace

class TestSiteNodeFallback : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void stallsWithinFuse();
    void cleanup();

private:
    void _startNode(StationRun& node, const QString& identity, const QByteArray& key,
                    const std::function<quint16(quint16)>& portFor);
    // Each vehicle offered its share.
    bool _settled();
    QList<Offer> _offers();

    std::unique_ptr<StationRun> m_controller;
    std::unique_ptr<StationRun> m_node1;
    std::unique_ptr<StationRun> m_node2;
    std::unique_ptr<SilentProxy> m_proxy;
};

void TestSiteNodeFallback::initTestCase()
{
    registerSharedDBusTypes();
    NetworkMdnsService::registerDBusTypes();
}

void TestSiteNodeFallback::cleanup()
{
    if (QTest::currentTestFailed() && qEnvironmentVariableIsSet("VT_DUMP_LOG")) {
        for (auto [name, run] :
             {std::pair{"controller", m_controller.get()}, std::pair{"node 1", m_node1.get()}}) {
            if (!run)
                continue;
            if (ProgramRunner* runner = run->program(QStringLiteral("Vantrel")).get())
                qInfo().noquote() << "=====" << name << "\n" << runner->errorOutput();
        }
    }
    m_node1.reset();
    m_node2.reset();
    m_controller.reset();
    m_proxy.reset();
}

void TestSiteNodeFallback::_startNode(StationRun& node, const QString& identity,
                                      const QByteArray& key,
                                      const std::function<quint16(quint16)>& portFor)
{
    StationRun::Options options;
    options.rfidReader = false;
    options.ledManager = false;
    options.otherMachine = true;
    options.vantrelEnvironment = {{QStringLiteral("VT_SITELINK_TIME_SCALE"), TimeScale}};
    QString error;
    QVERIFY2(node.prepare(options, &error), qPrintable(error));
    SiteOffers::announceController(*m_controller, node, portFor);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(SiteController::writeStationSettings(node, identity, key, FuseAmps));
    QVERIFY2(node.startPrograms(&error), qPrintable(error));
}

bool TestSiteNodeFallback::_settled()
{
    return lastOffer(m_controller->ocu(), 1) == ShareAmps &&
           lastOffer(m_controller->ocu(), 2) == ShareAmps &&
           lastOffer(m_node1->ocu(), 1) == ShareAmps && lastOffer(m_node2->ocu(), 1) == ShareAmps;
}

QList<Offer> TestSiteNodeFallback::_offers()
{
    return SiteOffers::offersOf(m_controller->ocu(), QStringLiteral("CTRL")) +
           SiteOffers::offersOf(m_node1->ocu(), Node1) +
           SiteOffers::offersOf(m_node2->ocu(), Node2);
}

void TestSiteNodeFallback::stallsWithinFuse()
{
    m_controller = std::make_unique<StationRun>();
    m_node1 = std::make_unique<StationRun>();
    m_node2 = std::make_unique<StationRun>();
    QString error;
    QVERIFY2(SiteController::prepare(*m_controller, Tree, FuseAmps, TimeScale, &error, true),
             qPrintable(error));
    QVERIFY2(m_controller->startPrograms(&error), qPrintable(error));
    _startNode(*m_node1, Node1, Key1, [this](quint16 brokerPort) {
        m_proxy = std::make_unique<SilentProxy>(brokerPort);
        return m_proxy->listen() ? m_proxy->port() : quint16(0);
    });
    if (QTest::currentTestFailed())
        return;
    _startNode(*m_node2, Node2, Key2, {});
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_proxy);
    for (const QString& outlet : {QStringLiteral("\"CTRL\" 2"), QStringLiteral("\"NODE-1\" 2"),
                                  QStringLiteral("\"NODE-2\" 2")}) {
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->vantrel().errorOutput().contains(
                                     QStringLiteral("_handleMessageState ") + outlet),
                                 StepTimeoutMs);
    }
    const QList<std::pair<StationRun*, int>> vehicles{
        {m_controller.get(), 1}, {m_controller.get(), 2}, {m_node1.get(), 1}, {m_node2.get(), 1}};
    for (const auto& [run, port] : vehicles)
        QVERIFY(SessionSteps::setCp(run->ocu(), port, SessionSteps::CpB));
    for (const auto& [run, port] : vehicles)
        QTRY_VERIFY_WITH_TIMEOUT(lastOffer(run->ocu(), port) >= MinimumAmps, StepTimeoutMs);
    for (const auto& [run, port] : vehicles)
        QVERIFY(SessionSteps::setCp(run->ocu(), port, SessionSteps::CpC));
    QTRY_VERIFY_WITH_TIMEOUT(_settled(), StepTimeoutMs);

    const qint64 since = SiteOffers::monotonicMs();
    for (const int seconds : {16, 18, 35}) {
        m_proxy->setStalled(true);
        QTest::qWait(seconds * SiteSecondMs);
        m_proxy->setStalled(false);
        QTRY_VERIFY2_WITH_TIMEOUT(_settled(), qPrintable(QString::number(seconds)), StepTimeoutMs);
        QString trail;
        const double largest = SiteOffers::largestSum(_offers(), since, &trail);
        QVERIFY2(
            largest <= FuseAmps,
            qPrintable(
                QStringLiteral("stall of %1 s: %2 A; %3").arg(seconds).arg(largest).arg(trail)));
    }
}

QTEST_GUILESS_MAIN(TestSiteNodeFallback)
#include "tst_sitenodefallback.moc"
