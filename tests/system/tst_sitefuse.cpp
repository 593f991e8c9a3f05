// The station as its own site controller, its two outlets below a 20 A fuse of its tree, with
// Portvane on the control-unit simulator. What the station writes to the control units is
// followed offer by offer (the simulator records each new one in order): their sum never
// exceeds the fuse, while one vehicle charges and the other is offered current but does not
// draw yet, and across a SIGKILL and restart of Vantrel while a vehicle charges, after which
// the charging unit follows the controller's next lowering. The site's clocks run ten times
// faster (VT_SITELINK_TIME_SCALE), so a minute of the controller's cycles passes in seconds.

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
constexpr int FuseAmps = 20;
constexpr int MinimumAmps = 6;
// A minute of the site's time at the scale below.
constexpr int WatchMs = 6000;
const QString TimeScale = QStringLiteral("0.1");
const QByteArray Key = "00112233445566778899aabbccddeeff";
const QByteArray Tree = "scheduler=equal\ncommunication_timeout=30\n"
                        "[main]\ntype=fuse\nrating=20\nparent=main\n"
                        "[CTRL]\ntype=station\nparent=main\nrating=32\nPhaseRotation=RST\n"
                        "outlet\\size=2\n"
                        "outlet\\1\\connections=1, 2, 3\noutlet\\1\\fallback_current=6\n"
                        "outlet\\2\\connections=1, 2, 3\noutlet\\2\\fallback_current=6\n";
constexpr int unitOf(int port)
{
    return 80 + port;
}
} // namespace

class TestSiteFuse : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void evseReadyWithinFuse();
    void restartWithinFuse();

private:
    // Replays the simulator's record of offers: the last offer of each unit, and the largest
    // sum the units were offered at any point.
    struct Offers {
        QMap<int, double> last;
        double largestSum = 0;
        QStringList trail;
    };
    Offers _offers();
    double _offered(int port) { return _offers().last.value(unitOf(port)); }
    QString _trail() { return _offers().trail.mid(-30).join(u' '); }

    StationRun m_station;
};

TestSiteFuse::Offers TestSiteFuse::_offers()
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

void TestSiteFuse::initTestCase()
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
    // The station's fuse and phase rotation as the tree has them: no soft reset.
    settings.setValue("fuse", FuseAmps);
    settings.setValue("PhaseRotation", "RST");
    settings.setValue("DelayedChargingRandomRange", 0);
    settings.setValue("RfidEnabled", false);
    // Free charging: a vehicle is authorized when it plugs in.
    settings.setValue("outlet/1/authmode", 0);
    settings.setValue("outlet/2/authmode", 0);
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
}

void TestSiteFuse::cleanupTestCase()
{
    if (qEnvironmentVariableIsSet("VT_DUMP_LOG") && m_station.program(QStringLiteral("Vantrel")))
        qInfo().noquote() << m_station.vantrel().errorOutput();
    m_station.stopPrograms();
}

// Outlet 1 charges alone and is given the whole fuse; a vehicle on outlet 2 is offered its
// minimum, which outlet 1 gives up first, and then stays offered without drawing.
void TestSiteFuse::evseReadyWithinFuse()
{
    QVERIFY(SessionSteps::setCp(m_station.ocu(), 1, SessionSteps::CpB));
    QTRY_VERIFY2_WITH_TIMEOUT(_offered(1) >= MinimumAmps,
                              qPrintable(m_station.vantrel().errorLines().mid(-40).join(u'\n')),
                              StepTimeoutMs);
    QVERIFY(SessionSteps::setCp(m_station.ocu(), 1, SessionSteps::CpC));
    QTRY_COMPARE_WITH_TIMEOUT(_offered(1), double(FuseAmps), StepTimeoutMs);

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
    QVERIFY(SessionSteps::setCp(m_station.ocu(), 2, SessionSteps::CpA));
    QTRY_COMPARE_WITH_TIMEOUT(_offered(1), double(FuseAmps), StepTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(_offered(2), 0.0, StepTimeoutMs);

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
