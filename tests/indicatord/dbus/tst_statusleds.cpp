#include "busnames.h"
#include "comhalvernledmanagerinterface.h"
#include "exampleroot.h"
#include "ledtree.h"
#include "notifylistener.h"
#include "programrunner.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusVariant>
#include <QElapsedTimer>
#include <QTest>

#include <memory>

// Flarion with the system-manager stand-in and the real Vantrel, delays shortened: the status
// LEDs below VT_ROOT follow the backend connection, the WAN, the hotspot and the factory reset;
// a hanging system manager stops neither the LED tick nor the watchdog; SIGTERM leaves them dark.
class TestStatusLeds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void firstReads();
    void wanLost();
    void hotSpot();
    void factoryReset();
    void stationControllerRestarts();
    void hungSystemManager();
    void darkAfterTerm();

private:
    QString attr(const char* led, const char* name) const
    {
        return LedTree::read(
            m_root.path() +
            QStringLiteral("/sys/class/leds/%1/%2").arg(QLatin1String(led), QLatin1String(name)));
    }
    bool set(const QString& path, const char* interface, const char* name, const QVariant& value)
    {
        return succeeded(m_sysManager->control().SetProperty(
            path, QLatin1String(interface), QLatin1String(name), QDBusVariant(value)));
    }
    void startVantrel()
    {
        m_vantrel = std::make_unique<ProgramRunner>(QStringLiteral("Vantrel"), m_root.path(),
                                                    &m_stationNotify);
        m_vantrel->start();
        QVERIFY2(m_vantrel->waitForReady(), qPrintable(m_vantrel->errorOutput()));
    }

    TestBus m_bus;
    QTemporaryDir m_root;
    NotifyListener m_notify;
    NotifyListener m_stationNotify;
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<StandIn> m_outletd;
    std::unique_ptr<StandIn> m_rfidd;
    std::unique_ptr<ProgramRunner> m_vantrel;
    std::unique_ptr<ProgramRunner> m_flarion;
};

void TestStatusLeds::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY(seedExampleRoot(m_root.path()));
    for (const char* led : {"user_red", "user_green", "backend"})
        for (const char* name : {"brightness", "trigger", "delay_on", "delay_off"})
            QVERIFY(
                LedTree::write(m_root.path() + QStringLiteral("/sys/class/leds/%1/%2")
                                                   .arg(QLatin1String(led), QLatin1String(name)),
                               "x"));
    for (const char* led : {"rfid-red", "rfid-green", "outlet1-red", "outlet1-green",
                            "outlet1-blue", "outlet2-red", "outlet2-green", "outlet2-blue"})
        QVERIFY(LedTree::write(
            m_root.path() +
                QStringLiteral("/sys/class/leds/pca963x:%1/brightness").arg(QLatin1String(led)),
            "0"));
    QString error;
    QVERIFY2(startStandIns({{&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager},
                            {&m_outletd, "vt-sim-outletd", BusNames::SlaveController},
                            {&m_rfidd, "vt-sim-rfidd", BusNames::Rfidd}},
                           &error),
             qPrintable(error));
    startVantrel();
    m_flarion =
        std::make_unique<ProgramRunner>(QStringLiteral("Flarion"), m_root.path(), &m_notify);
    m_flarion->setEnvironmentValue(QStringLiteral("VT_FLARION_TIME_SCALE"), QStringLiteral("0.1"));
    m_flarion->setEnvironmentValue(QStringLiteral("VT_WATCHDOG_INTERVAL_MS"),
                                   QStringLiteral("100"));
    m_flarion->start();
    QVERIFY2(m_flarion->waitForReady(), qPrintable(m_flarion->errorOutput()));
}

void TestStatusLeds::cleanupTestCase()
{
    m_flarion.reset();
    m_vantrel.reset();
}

void TestStatusLeds::firstReads()
{
    // Dark at start, then the one read of each (backend false, WAN true) after 300 ms.
    QCOMPARE(attr("backend", "brightness"), QStringLiteral("0\n"));
    QTRY_COMPARE_WITH_TIMEOUT(attr("backend", "trigger"), QStringLiteral("timer\n"), 3000);
    QTRY_COMPARE(attr("backend", "delay_on"), QStringLiteral("200\n"));
    QCOMPARE(attr("backend", "delay_off"), QStringLiteral("3000\n"));
    QVERIFY(m_flarion->errorLines().filter(QStringLiteral("_onServiceRegistered")).isEmpty());
}

void TestStatusLeds::wanLost()
{
    QVERIFY(
        set(SysManagerPaths::Network, "com.orvex.sysmanager.network", "HasWanConnection", false));
    QTRY_COMPARE(attr("backend", "brightness"), QStringLiteral("0\n"));
    LedTree::write(m_root.path() + QStringLiteral("/sys/class/leds/backend/trigger"), "x");
    QVERIFY(
        set(SysManagerPaths::Network, "com.orvex.sysmanager.network", "HasWanConnection", true));
    QTRY_COMPARE(attr("backend", "trigger"), QStringLiteral("timer\n"));
}

void TestStatusLeds::hotSpot()
{
    const char* wifi = "com.orvex.sysmanager.wifi";
    QVERIFY(set(SysManagerPaths::Wifi, wifi, "HotSpotStatus", QStringLiteral("HotSpotEnabled")));
    QTRY_COMPARE(attr("user_green", "trigger"), QStringLiteral("timer\n"));
    QTRY_COMPARE(attr("user_green", "delay_on"), QStringLiteral("100\n"));
    QVERIFY(
        set(SysManagerPaths::Wifi, wifi, "HotSpotStatus", QStringLiteral("HotSpotInitializing")));
    QTRY_COMPARE(attr("user_green", "brightness"), QStringLiteral("1\n"));
    QVERIFY(set(SysManagerPaths::Wifi, wifi, "HotSpotStatus", QStringLiteral("hotspotenabled")));
    QTRY_COMPARE(attr("user_green", "brightness"), QStringLiteral("0\n"));
}

void TestStatusLeds::factoryReset()
{
    const QString factory = QStringLiteral("com.orvex.Factory");
    QVERIFY(succeeded(m_sysManager->control().EmitSignal(
        SysManagerPaths::System, factory, QStringLiteral("FactoryResetStarted"), {})));
    QTRY_COMPARE(attr("user_red", "trigger"), QStringLiteral("timer\n"));
    QVERIFY(succeeded(m_sysManager->control().EmitSignal(
        SysManagerPaths::System, factory, QStringLiteral("FactoryResetFinished"), {QVariant(0)})));
    QTest::qWait(200);
    QCOMPARE(attr("user_red", "brightness"), QStringLiteral("0\n"));
    QCOMPARE(attr("user_red", "trigger"), QStringLiteral("timer\n"));
    QVERIFY(succeeded(m_sysManager->control().EmitSignal(
        SysManagerPaths::System, factory, QStringLiteral("FactoryResetFinished"), {QVariant(1)})));
    QTRY_COMPARE(attr("user_red", "brightness"), QStringLiteral("1\n"));
    // 3000 ms, shortened tenfold.
    QTRY_COMPARE_WITH_TIMEOUT(attr("user_red", "brightness"), QStringLiteral("0\n"), 5000);
}

void TestStatusLeds::stationControllerRestarts()
{
    m_vantrel->stop();
    QTRY_VERIFY(m_flarion->errorLines().contains(
        QStringLiteral("<7>[dbus.interface] _onServiceUnregistered \"com.halvern.stationcore\"")));
    m_flarion->errorOutput();
    startVantrel();
    QTRY_VERIFY(m_flarion->errorLines().contains(
        QStringLiteral("<7>[dbus.interface] _onServiceRegistered \"com.halvern.stationcore\"")));
    // Read again: backend still false with WAN, so the flash is set up anew.
    LedTree::write(m_root.path() + QStringLiteral("/sys/class/leds/backend/trigger"), "x");
    QTRY_COMPARE_WITH_TIMEOUT(attr("backend", "trigger"), QStringLiteral("timer\n"), 3000);
}

void TestStatusLeds::hungSystemManager()
{
    ComHalvernLedmanagerInterface leds(BusNames::LedManager, QStringLiteral("/LedManager"),
                                       QDBusConnection::systemBus());
    leds.setOutletState(1, 9).waitForFinished(); // green fast blink
    QVERIFY(succeeded(m_sysManager->control().SetHung(true)));
    // Lost and back: the follower's read goes to a peer that does not answer.
    QVERIFY(succeeded(m_sysManager->control().ReclaimName()));
    m_notify.clear();
    // While the peer hangs the daemon keeps blinking and telling the watchdog.
    QSet<QString> seen;
    const bool alive = QTest::qWaitFor(
        [&] {
            seen.insert(
                LedTree::read(m_root.path() +
                              QStringLiteral("/sys/class/leds/pca963x:outlet1-green/brightness")));
            return m_notify.messages().count(QByteArray("WATCHDOG=1\n")) >= 8 &&
                   seen.contains(QStringLiteral("0")) && seen.contains(QStringLiteral("255"));
        },
        15000);
    QVERIFY(succeeded(m_sysManager->control().SetHung(false)));
    QVERIFY2(alive, qPrintable(QString::number(m_notify.messages().size())));
}

void TestStatusLeds::darkAfterTerm()
{
    ComHalvernLedmanagerInterface leds(BusNames::LedManager, QStringLiteral("/LedManager"),
                                       QDBusConnection::systemBus());
    leds.setOutletState(1, 0).waitForFinished();
    QTRY_COMPARE(attr("pca963x:outlet1-green", "brightness"), QStringLiteral("255"));
    m_flarion->process().terminate();
    QVERIFY(m_flarion->process().waitForFinished(5000));
    QCOMPARE(m_flarion->process().exitCode(), 0);
    for (const char* led : {"user_red", "user_green", "backend"})
        QCOMPARE(attr(led, "brightness"), QStringLiteral("0\n"));
    QCOMPARE(attr("pca963x:outlet1-green", "brightness"), QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(TestStatusLeds)
#include "tst_statusleds.moc"
