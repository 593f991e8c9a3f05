// The station as its own site controller, two vehicles charging below a 20 A fuse, Portvane on
// the control-unit simulator; Vantrel ended by SIGTERM or SIGKILL and started again as its
// service restarts it. A stopping Vantrel leaves the outlets with what they were given: Portvane's
// lease takes them to their fallback, never below, and the new run, with the default delayed
// start of charging, takes them on from there without a step to 0 A. What the station writes to the control units is followed offer by
// offer. The site's clocks run ten times faster (VT_SITELINK_TIME_SCALE).

#include "sessionsteps.h"
#include "sitecontroller.h"
#include "siteoffers.h"

#include <QSettings>
#include <QTest>

#include <csignal>

namespace {
using SiteOffers::lastOffer;
using SiteOffers::Offer;
constexpr int StepTimeoutMs = 30000;
constexpr int FuseAmps = 20;
constexpr int ShareAmps = FuseAmps / 2;
constexpr int MinimumAmps = 6;
constexpr int FallbackAmps = 6;
// The service's restart delay.
constexpr int RestartDelayMs = 2000;
// 30 s of the site's time.
constexpr int WatchMs = 3000;
const QString TimeScale = QStringLiteral("0.1");
const QString Station = QStringLiteral("CTRL");
const QByteArray Tree = "scheduler=equal\ncommunication_timeout=30\n"
                        "[main]\ntype=fuse\nrating=20\nparent=main\n"
                        "[CTRL]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                        "outlet\\size=2\n"
                        "outlet\\1\\connections=1, 2, 3\noutlet\\1\\fallback_current=6\n"
                        "outlet\\2\\connections=1, 2, 3\noutlet\\2\\fallback_current=6\n";
} // namespace

class TestSiteControllerStop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void restartKeepsOffers_data();
    void restartKeepsOffers();

private:
    bool _settled();

    StationRun m_station;
};

void TestSiteControllerStop::initTestCase()
{
    QString error;
    QVERIFY2(SiteController::prepare(m_station, Tree, FuseAmps, TimeScale, &error),
             qPrintable(error));
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    StandIn& ocu = m_station.ocu();
    for (int port : {1, 2})
        QVERIFY(SessionSteps::setCp(ocu, port, SessionSteps::CpB));
    for (int port : {1, 2})
        QTRY_VERIFY_WITH_TIMEOUT(lastOffer(ocu, port) >= MinimumAmps, StepTimeoutMs);
    for (int port : {1, 2})
        QVERIFY(SessionSteps::setCp(ocu, port, SessionSteps::CpC));
    QTRY_VERIFY_WITH_TIMEOUT(_settled(), StepTimeoutMs);
}

void TestSiteControllerStop::cleanup()
{
    if (qEnvironmentVariableIsSet("VT_DUMP_LOG")) {
        for (const QString name : {QStringLiteral("Vantrel"), QStringLiteral("Portvane")}) {
            if (ProgramRunner* runner = m_station.program(name).get())
                qInfo().noquote() << "=====" << name << "\n" << runner->errorOutput();
        }
    }
}

void TestSiteControllerStop::cleanupTestCase()
{
    m_station.stopPrograms();
}

bool TestSiteControllerStop::_settled()
{
    return lastOffer(m_station.ocu(), 1) == ShareAmps && lastOffer(m_station.ocu(), 2) == ShareAmps;
}

void TestSiteControllerStop::restartKeepsOffers_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

void TestSiteControllerStop::restartKeepsOffers()
{
    QFETCH(int, signal);
    QVERIFY(_settled());
    const qint64 since = SiteOffers::monotonicMs();
    QProcess& vantrel = m_station.vantrel().process();
    QVERIFY(::kill(pid_t(vantrel.processId()), signal) == 0);
    QVERIFY(vantrel.waitForFinished(10000));
    // The new run has the delayed start of charging a station has by default, which spreads out
    // the vehicles' start after a return of power.
    QSettings settings(m_station.etc() + QStringLiteral("/vantrel.ini"), QSettings::IniFormat);
    settings.remove(QStringLiteral("DelayedChargingRandomRange"));
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
    QTest::qWait(RestartDelayMs);
    QString error;
    QVERIFY2(m_station.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(_settled(), StepTimeoutMs);
    // A little beyond the new run's own assignment, and the site's 30 s at least.
    QTest::qWait(int(std::max<qint64>(1000, since + WatchMs - SiteOffers::monotonicMs())));

    QStringList trail;
    double lowest = ShareAmps;
    for (const Offer& offer : SiteOffers::offersOf(m_station.ocu(), Station)) {
        if (offer.atMs < since)
            continue;
        lowest = std::min(lowest, offer.amps);
        trail << QStringLiteral("%1=%2 at %3")
                     .arg(offer.unit)
                     .arg(offer.amps)
                     .arg(offer.atMs - since);
    }
    qInfo().noquote() << "offers since the signal:" << trail.join(u' ');
    QVERIFY2(lowest >= FallbackAmps, qPrintable(trail.join(u' ')));
}

QTEST_GUILESS_MAIN(TestSiteControllerStop)
#include "tst_sitecontrollerstop.moc"
