// The station as its own site controller with the equal-share-with-feedback scheduler, its two
// outlets below a 32 A fuse, with Portvane on the control-unit simulator. One vehicle wants
// less than its equal share: its offer is lowered toward what it draws and the other outlet is
// given the rest, then given back when that vehicle wants more. The sum of the offers stays
// within the fuse at every step, and neither outlet ever goes into the over-current penalty.
// The site's clocks run ten times faster (VT_SITELINK_TIME_SCALE).

#include "ocusimnames.h"
#include "sessionsteps.h"
#include "sitecontroller.h"

#include <QDBusVariant>
#include <QRegularExpression>
#include <QTest>

namespace {
constexpr int StepTimeoutMs = 20000;
// The outlet spaces its raises 5 s apart and the feedback raises by its margin at a time, so a
// re-division takes several raises.
constexpr int ConvergeTimeoutMs = 60000;
constexpr int FuseAmps = 32;
// What the scheduler adds to a measured current before it caps an outlet by it.
constexpr int FeedbackMargin = 3;
constexpr double SmallDemand = 8;
constexpr double LargeDemand = 32;
// The outlets' minimum current.
constexpr double MinimumAmps = 6;
// Several of the controller's cycles at the scale below.
constexpr int WatchMs = 4000;
const QString TimeScale = QStringLiteral("0.1");
const QByteArray Tree = "scheduler=EQUALWITHFEEDBACK\ncommunication_timeout=30\n"
                        "[main]\ntype=fuse\nrating=32\nparent=main\n"
                        "[CTRL]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                        "outlet\\size=2\n"
                        "outlet\\1\\connections=1, 2, 3\noutlet\\1\\fallback_current=6\n"
                        "outlet\\2\\connections=1, 2, 3\noutlet\\2\\fallback_current=6\n";
using SiteController::unitOf;
} // namespace

class TestSiteFeedback : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void redividesWithoutPenalty();
    void restartDoesNotCycle();

private:
    // The simulator's record of the offers the station wrote.
    using Offers = SiteController::Offers;
    Offers _offers() { return Offers::read(m_station); }
    double _offered(int port) { return _offers().offered(port); }
    QString _trail() { return _offers().tail(); }
    bool _setDemand(int port, double amperes);
    // Everything the control-unit simulator recorded, in order.
    QStringList _calls();
    // Every sign of an over-current penalty in the two programs' logs.
    QStringList _penalties();

    StationRun m_station;
};

bool TestSiteFeedback::_setDemand(int port, double amperes)
{
    for (const char* phase : {"DemandL1", "DemandL2", "DemandL3"})
        if (!succeeded(m_station.ocu().control().SetProperty(
                OcuSimNames::unitPath(port), OcuSimNames::UnitInterface, QString::fromLatin1(phase),
                QDBusVariant(amperes))))
            return false;
    return true;
}

QStringList TestSiteFeedback::_penalties()
{
    QStringList found;
    for (const QString& line : m_station.portvane().errorLines())
        if (line.contains(QLatin1String("enterStatePenalty")) ||
            line.contains(QLatin1String("overcurrent")))
            found << line;
    for (int port : {1, 2})
        if (SessionSteps::reached(m_station.vantrel().errorLines(), port,
                                  QStringLiteral("Penalty")))
            found << QStringLiteral("outlet %1 in Penalty").arg(port);
    return found;
}

void TestSiteFeedback::initTestCase()
{
    QString error;
    QVERIFY2(SiteController::prepare(m_station, Tree, FuseAmps, TimeScale, &error),
             qPrintable(error));
    QVERIFY(_setDemand(1, SmallDemand));
    QVERIFY(_setDemand(2, LargeDemand));
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
}

void TestSiteFeedback::cleanupTestCase()
{
    if (qEnvironmentVariableIsSet("VT_DUMP_LOG") && m_station.program(QStringLiteral("Vantrel")))
        qInfo().noquote() << m_station.vantrel().errorOutput();
    m_station.stopPrograms();
}

// Both vehicles charge. Outlet 1's draws 8 A, so it is held at its draw plus the margin and
// outlet 2 gets what is left of the fuse; when outlet 1's vehicle wants 32 A too, the fuse is
// shared equally again. The scheduler's arithmetic for these draws: 11 A and 21 A, then 16 A
// each.
void TestSiteFeedback::redividesWithoutPenalty()
{
    for (int port : {1, 2})
        QVERIFY(SessionSteps::setCp(m_station.ocu(), port, SessionSteps::CpB));
    for (int port : {1, 2})
        QTRY_VERIFY2_WITH_TIMEOUT(SessionSteps::reached(m_station.vantrel().errorLines(), port,
                                                        QStringLiteral("EvseReady")),
                                  qPrintable(m_station.vantrel().errorLines().mid(-40).join(u'\n')),
                                  StepTimeoutMs);
    for (int port : {1, 2})
        QVERIFY(SessionSteps::setCp(m_station.ocu(), port, SessionSteps::CpC));
    for (int port : {1, 2})
        QTRY_VERIFY_WITH_TIMEOUT(SessionSteps::reached(m_station.vantrel().errorLines(), port,
                                                       QStringLiteral("Charging")),
                                 StepTimeoutMs);

    constexpr double held = SmallDemand + FeedbackMargin;
    QTRY_VERIFY2_WITH_TIMEOUT(_offered(1) == held && _offered(2) == FuseAmps - held,
                              qPrintable(_trail()), ConvergeTimeoutMs);
    // It stays so over the next cycles.
    QTest::qWait(WatchMs);
    Offers offers = _offers();
    QCOMPARE(offers.last.value(unitOf(1)), held);
    QCOMPARE(offers.last.value(unitOf(2)), FuseAmps - held);
    QVERIFY2(offers.largestSum <= FuseAmps, qPrintable(_trail()));
    QVERIFY2(_penalties().isEmpty(), qPrintable(_penalties().join(u'\n')));

    // Outlet 2's vehicle draws its raised offer and has to give part of it back.
    QVERIFY(_setDemand(1, LargeDemand));
    QTRY_VERIFY2_WITH_TIMEOUT(_offered(1) == FuseAmps / 2 && _offered(2) == FuseAmps / 2,
                              qPrintable(_trail()), ConvergeTimeoutMs);
    QTest::qWait(WatchMs);
    offers = _offers();
    QCOMPARE(offers.last.value(unitOf(1)), double(FuseAmps / 2));
    QCOMPARE(offers.last.value(unitOf(2)), double(FuseAmps / 2));
    QVERIFY2(offers.largestSum <= FuseAmps, qPrintable(_trail()));
    QVERIFY2(_penalties().isEmpty(), qPrintable(_penalties().join(u'\n')));
    // Both still charge: no state since "Charging".
    for (int port : {1, 2}) {
        const QString transition =
            QStringLiteral("[outlet.%1] setChargeState Transition:").arg(port);
        QStringList states;
        for (const QString& line : m_station.vantrel().errorLines())
            if (line.contains(transition))
                states << line;
        QVERIFY2(!states.isEmpty() && states.last().endsWith(QLatin1String("=> \"Charging\"")),
                 qPrintable(states.join(u'\n')));
    }
}

// Outlet 2's vehicle stops and starts again while outlet 1's charges on: its offer, once it
// has one again, stays at its minimum or above, and its contactor is not opened under the
// vehicle. The scheduler sees the start before it sees the vehicle draw.
void TestSiteFeedback::restartDoesNotCycle()
{
    const qsizetype stopMark = m_station.vantrel().errorLines().size();
    QVERIFY(SessionSteps::setCp(m_station.ocu(), 2, SessionSteps::CpB));
    QTRY_VERIFY_WITH_TIMEOUT(SessionSteps::reached(m_station.vantrel().errorLines().mid(stopMark),
                                                   2, QStringLiteral("EvseReady")),
                             StepTimeoutMs);
    // The stopped vehicle is offered its minimum again.
    QTest::qWait(WatchMs);
    bool offered = _offered(2) >= MinimumAmps;
    const qsizetype mark = _calls().size();
    const qsizetype lineMark = m_station.vantrel().errorLines().size();
    QVERIFY(SessionSteps::setCp(m_station.ocu(), 2, SessionSteps::CpC));
    QTRY_VERIFY_WITH_TIMEOUT(SessionSteps::reached(m_station.vantrel().errorLines().mid(lineMark),
                                                   2, QStringLiteral("Charging")),
                             StepTimeoutMs);
    // Longer than the controller's cycles and the station's 5 s between changes, scaled.
    QTest::qWait(2 * WatchMs);
    const QStringList since = _calls().mid(mark);
    static const QRegularExpression offer(
        QStringLiteral("^ocu\\.Offer\\(%1, ([0-9.]+)\\)").arg(SiteController::unitOf(2)));
    for (const QString& call : since) {
        const QRegularExpressionMatch match = offer.match(call);
        if (!match.hasMatch())
            continue;
        const double amps = match.captured(1).toDouble();
        QVERIFY2(!offered || amps >= MinimumAmps, qPrintable(since.join(u' ')));
        offered = offered || amps > 0;
    }
    QVERIFY2(offered, qPrintable(since.join(u' ')));
    const QStringList opened =
        since.filter(QStringLiteral("ocu.Contactor(%1, open").arg(SiteController::unitOf(2)));
    QVERIFY2(opened.isEmpty(), qPrintable(since.join(u' ')));
    QVERIFY2(_offers().largestSum <= FuseAmps, qPrintable(_trail()));
}

QStringList TestSiteFeedback::_calls()
{
    QDBusPendingReply<QStringList> calls = m_station.ocu().control().Calls();
    calls.waitForFinished();
    return calls.value();
}

QTEST_GUILESS_MAIN(TestSiteFeedback)
#include "tst_sitefeedback.moc"
