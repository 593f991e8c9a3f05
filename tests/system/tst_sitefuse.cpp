// The station as its own site controller, its two outlets below a 20 A fuse of its tree, with
// Portvane on the control-unit simulator. What the station writes to the control units is
// followed offer by offer (the simulator records each new one in order): their sum never
// exceeds the fuse, while one vehicle charges and the other is offered current but does not
// draw yet, and across a SIGKILL and restart of Vantrel while a vehicle charges, after which
// the charging unit follows the controller's next lowering. The site's clocks run ten times
// faster (VT_SITELINK_TIME_SCALE), so a minute of the controller's cycles passes in seconds.

#include "ocusimnames.h"
#include "sessionsteps.h"
#include "sitecontroller.h"

#include <QDBusVariant>
#include <QTest>

namespace {
constexpr int StepTimeoutMs = 20000;
constexpr int FuseAmps = 20;
constexpr int MinimumAmps = 6;
// A minute of the site's time at the scale below.
constexpr int WatchMs = 6000;
const QString TimeScale = QStringLiteral("0.1");
const QByteArray Tree = "scheduler=equal\ncommunication_timeout=30\n"
                        "[main]\ntype=fuse\nrating=20\nparent=main\n"
                        "[CTRL]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                        "outlet\\size=2\n"
                        "outlet\\1\\connections=1, 2, 3\noutlet\\1\\fallback_current=6\n"
                        "outlet\\2\\connections=1, 2, 3\noutlet\\2\\fallback_current=6\n";
using SiteController::unitOf;
} // namespace

class TestSiteFuse : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void evseReadyWithinFuse();
    void restartWithinFuse();

private:
    // The simulator's record of the offers the station wrote.
    using Offers = SiteController::Offers;
    Offers _offers() { return Offers::read(m_station); }
    double _offered(int port) { return _offers().offered(port); }
    QString _trail() { return _offers().tail(); }
    void _chargeOutlet1Alone();

    StationRun m_station;
};

void TestSiteFuse::initTestCase()
{
    QString error;
    QVERIFY2(SiteController::prepare(m_station, Tree, FuseAmps, TimeScale, &error),
             qPrintable(error));
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
}

void TestSiteFuse::cleanupTestCase()
{
    if (qEnvironmentVariableIsSet("VT_DUMP_LOG") && m_station.program(QStringLiteral("Vantrel")))
        qInfo().noquote() << m_station.vantrel().errorOutput();
    m_station.stopPrograms();
}

// Each case starts with no vehicle at either outlet and nothing offered to either unit.
void TestSiteFuse::init()
{
    for (int port : {1, 2})
        QVERIFY(SessionSteps::setCp(m_station.ocu(), port, SessionSteps::CpA));
    QTRY_COMPARE_WITH_TIMEOUT(_offered(1), 0.0, StepTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(_offered(2), 0.0, StepTimeoutMs);
}

// A vehicle comes to outlet 1 and charges; with outlet 2 empty it is given the whole fuse.
void TestSiteFuse::_chargeOutlet1Alone()
{
    QVERIFY(SessionSteps::setCp(m_station.ocu(), 1, SessionSteps::CpB));
    QTRY_VERIFY2_WITH_TIMEOUT(_offered(1) >= MinimumAmps,
                              qPrintable(m_station.vantrel().errorLines().mid(-40).join(u'\n')),
                              StepTimeoutMs);
    QVERIFY(SessionSteps::setCp(m_station.ocu(), 1, SessionSteps::CpC));
    QTRY_COMPARE_WITH_TIMEOUT(_offered(1), double(FuseAmps), StepTimeoutMs);
    QCOMPARE(_offered(2), 0.0);
}

// Outlet 1 charges alone and is given the whole fuse; a vehicle on outlet 2 is offered its
// minimum, which outlet 1 gives up first, and then stays offered without drawing.
void TestSiteFuse::evseReadyWithinFuse()
{
    _chargeOutlet1Alone();
    if (QTest::currentTestFailed())
        return;

    QVERIFY(SessionSteps::setCp(m_station.ocu(), 2, SessionSteps::CpB));
    QTRY_VERIFY2_WITH_TIMEOUT(_offered(2) >= MinimumAmps, qPrintable(_trail()), StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        SessionSteps::reached(m_station.vantrel().errorLines(), 2, QStringLiteral("EvseReady")),
        StepTimeoutMs);
    QTest::qWait(WatchMs);
    const Offers offers = _offers();
    QVERIFY2(offers.largestSum <= FuseAmps, qPrintable(_trail()));
    QCOMPARE(offers.last.value(unitOf(2)), double(MinimumAmps));
    QCOMPARE(offers.last.value(unitOf(1)), double(FuseAmps - MinimumAmps));
}

// Vantrel killed while outlet 1 charges with the whole fuse and started again: its first
// passes keep the fuse (outlet 2, not heard yet, is budgeted at its fallback), the charging
// outlet gets its scheduler back, and when a vehicle comes to outlet 2 the charging unit is
// lowered before outlet 2 is offered anything.
void TestSiteFuse::restartWithinFuse()
{
    _chargeOutlet1Alone();
    if (QTest::currentTestFailed())
        return;

    QProcess& vantrel = m_station.vantrel().process();
    vantrel.kill();
    QVERIFY(vantrel.waitForFinished(5000));
    QString error;
    QVERIFY2(m_station.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
    // The restarted controller hears its own outlets and sends them their assignments again.
    static const QRegularExpression sent(QStringLiteral("remoteSetCurrent\\W+CTRL\\W+1 20\\b"));
    QTRY_VERIFY_WITH_TIMEOUT(m_station.vantrel().errorOutput().contains(sent), StepTimeoutMs);
    // A raise is spaced from the change before it at the outlet.
    QTRY_COMPARE_WITH_TIMEOUT(_offered(1), double(FuseAmps), StepTimeoutMs);

    QVERIFY(SessionSteps::setCp(m_station.ocu(), 2, SessionSteps::CpB));
    QTRY_COMPARE_WITH_TIMEOUT(_offered(1), double(FuseAmps - MinimumAmps), StepTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(_offered(2), double(MinimumAmps), StepTimeoutMs);
    QTest::qWait(WatchMs / 2);
    QVERIFY2(_offers().largestSum <= FuseAmps, qPrintable(_trail()));
}

QTEST_GUILESS_MAIN(TestSiteFuse)
#include "tst_sitefuse.moc"
