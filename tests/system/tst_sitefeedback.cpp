// The station as its own site controller with the equal-share-with-feedback scheduler, its two
// outlets below a 32 A fuse, with Portvane on the control-unit simulator. One vehicle wants
// less than its equal share: its offer is lowered toward what it draws and the other outlet is
// given the rest, then given back when that vehicle wants more. The sum of the offers stays
// within the fuse at every step, and neither outlet ever goes into the over-current penalty.
// The site's clocks run ten times faster (VT_SITELINK_TIME_SCALE).

#include "busnames.h"
#include "mosquittobroker.h"
#include "ocusimnames.h"
#include "sessionsteps.h"
#include "stationrun.h"

#include <QDBusVariant>
#include <QMap>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <algorithm>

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
// Several of the controller's cycles at the scale below.
constexpr int WatchMs = 4000;
const QString TimeScale = QStringLiteral("0.1");
const QByteArray Key = "00112233445566778899aabbccddeeff";
const QByteArray Tree = "scheduler=EQUALWITHFEEDBACK\ncommunication_timeout=30\n"
                        "[main]\ntype=fuse\nrating=32\nparent=main\n"
                        "[CTRL]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                        "outlet\\size=2\n"
                        "outlet\\1\\connections=1, 2, 3\noutlet\\1\\fallback_current=6\n"
                        "outlet\\2\\connections=1, 2, 3\noutlet\\2\\fallback_current=6\n";
constexpr int unitOf(int port)
{
    return 80 + port;
}
} // namespace

class TestSiteFeedback : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void redividesWithoutPenalty();

private:
    // Replays the simulator's record of offers: the last offer of each unit, and the largest
    // sum the units were offered at any point (both are three-phase on the same phases).
    struct Offers {
        QMap<int, double> last;
        double largestSum = 0;
        QStringList trail;
    };
    Offers _offers();
    double _offered(int port) { return _offers().last.value(unitOf(port)); }
    QString _trail() { return _offers().trail.mid(-30).join(u' '); }
    bool _setDemand(int port, double amperes);
    // Every sign of an over-current penalty in the two programs' logs.
    QStringList _penalties();

    StationRun m_station;
};

TestSiteFeedback::Offers TestSiteFeedback::_offers()
{
    static const QRegularExpression entry(QStringLiteral("^ocu\\.Offer\\((\\d+), ([0-9.]+)\\)"));
    QDBusPendingReply<QStringList> calls = m_station.ocu().control().Calls();
    calls.waitForFinished();
    Offers offers;
    for (const QString& call : calls.value()) {
        const QRegularExpressionMatch match = entry.match(call);
        if (!match.hasMatch())
            continue;
        offers.last.insert(match.captured(1).toInt(), match.captured(2).toDouble());
        double sum = 0;
        for (double amps : std::as_const(offers.last))
            sum += amps;
        offers.largestSum = std::max(offers.largestSum, sum);
        offers.trail
            << QStringLiteral("%1:%2=%3").arg(match.captured(1), match.captured(2)).arg(sum);
    }
    return offers;
}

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
    const int brokerPort = MosquittoBroker::freePort();
    StationRun::Options options;
    options.vantrelEnvironment = {
        {QStringLiteral("VT_MQTT_PSK_PORT"), QString::number(brokerPort)},
        {QStringLiteral("VT_FIRMWARE_PORT"), QString::number(MosquittoBroker::freePort())},
        {QStringLiteral("VT_SITELINK_TIME_SCALE"), TimeScale}};
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    const QString management = QStringLiteral("org.vantrel.sim.Management");
    QVERIFY(succeeded(m_station.sysManager().control().SetProperty(
        SysManagerPaths::Management, management, QStringLiteral("MqttPskPort"),
        QDBusVariant(brokerPort))));
    QVERIFY(succeeded(m_station.sysManager().control().SetProperty(
        SysManagerPaths::Management, management, QStringLiteral("MqttPort"),
        QDBusVariant(MosquittoBroker::freePort()))));

    // Where the controller writes the broker's key file, which the system manager's broker
    // reads below its own root: the two folders are one, as on a station.
    const QString keys = QStringLiteral("/var/volatile/tmp");
    QVERIFY(QDir().mkpath(m_station.root() + keys));
    QVERIFY(QDir().mkpath(m_station.sysManager().root() + QStringLiteral("/var/volatile")));
    QDir(m_station.sysManager().root() + keys).removeRecursively();
    QVERIFY(QFile::link(m_station.root() + keys, m_station.sysManager().root() + keys));
    QFile tree(m_station.etc() + QStringLiteral("/kirnet.ini"));
    QVERIFY(tree.open(QIODevice::WriteOnly) && tree.write(Tree) == Tree.size());
    tree.close();
    QSettings settings(m_station.etc() + QStringLiteral("/vantrel.ini"), QSettings::IniFormat);
    settings.setValue("chargeboxidentity", "CTRL");
    settings.setValue("localcontroller", 1);
    settings.setValue("KirnetControllerSecurity", "PSK");
    settings.setValue("KirnetClientPresharedKey", QString::fromLatin1(Key));
    settings.setValue("fuse", FuseAmps);
    settings.setValue("PhaseRotation", "RST");
    settings.setValue("DelayedChargingRandomRange", 0);
    settings.setValue("RfidEnabled", false);
    // Free charging: a vehicle is authorized when it plugs in.
    settings.setValue("outlet/1/authmode", 0);
    settings.setValue("outlet/2/authmode", 0);
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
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

QTEST_GUILESS_MAIN(TestSiteFeedback)
#include "tst_sitefeedback.moc"
