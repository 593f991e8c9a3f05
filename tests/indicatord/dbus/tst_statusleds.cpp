#include "busnames.h"
#include "comhalvernledmanagerinterface.h"
#include "ledtree.h"
#include "stationrun.h"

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
    // Returns the text as written, line end included: the daemon ends its status LED values with a
    // newline, but not the pca963x levels, so the expected strings differ between the two.
    QString attr(const char* led, const char* name) const
    {
        return LedTree::read(
            m_run.root() +
            QStringLiteral("/sys/class/leds/%1/%2").arg(QLatin1String(led), QLatin1String(name)));
    }
    bool set(const QString& path, const char* interface, const char* name, const QVariant& value)
    {
        return succeeded(m_run.sysManager().control().SetProperty(
            path, QLatin1String(interface), QLatin1String(name), QDBusVariant(value)));
    }
    // Returns nothing because QVERIFY2 leaves its function with a plain return when the check
    // fails.
    void startVantrel()
    {
        QString error;
        QVERIFY2(m_run.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
    }

    StationRun m_run;
    // Flarion's own notification socket: hungSystemManager counts its watchdog feeds, which
    // Vantrel's would blur.
    NotifyListener m_notify;
    // Declared after m_notify, so the process is gone before its socket.
    std::unique_ptr<ProgramRunner> m_flarion;
};

void TestStatusLeds::initTestCase()
{
    // Vantrel on the outlet daemon's stand-in; the real Flarion in place of the LED manager's.
    StationRun::Options options;
    options.outletDaemonStandIn = true;
    options.ledManager = false;
    QString error;
    QVERIFY2(m_run.prepare(options, &error), qPrintable(error));
    // The files need to exist before Flarion starts, and "x" is a text it does not write itself:
    // any other content later on comes from the daemon.
    for (const char* led : {"user_red", "user_green", "backend"})
        for (const char* name : {"brightness", "trigger", "delay_on", "delay_off"})
            QVERIFY(LedTree::write(m_run.root() + QStringLiteral("/sys/class/leds/%1/%2")
                                                      .arg(QLatin1String(led), QLatin1String(name)),
                                   "x"));
    for (const char* led : {"rfid-red", "rfid-green", "outlet1-red", "outlet1-green",
                            "outlet1-blue", "outlet2-red", "outlet2-green", "outlet2-blue"})
        QVERIFY(LedTree::write(
            m_run.root() +
                QStringLiteral("/sys/class/leds/pca963x:%1/brightness").arg(QLatin1String(led)),
            "0"));
    // The peers are up before Flarion starts, so its first reads find them and no name appears
    // afterwards; firstReads relies on this.
    QVERIFY2(m_run.startPrograms(&error), qPrintable(error));
    m_flarion = std::make_unique<ProgramRunner>(QStringLiteral("Flarion"), m_run.root(), &m_notify);
    // Scales the daemon's own delays to a tenth: the 3000 ms of light after a factory reset become
    // 300 ms.
    m_flarion->setEnvironmentValue(QStringLiteral("VT_FLARION_TIME_SCALE"), QStringLiteral("0.1"));
    m_flarion->setEnvironmentValue(QStringLiteral("VT_WATCHDOG_INTERVAL_MS"),
                                   QStringLiteral("100"));
    // Started only after the environment is set, since a running process would not see later
    // changes.
    m_flarion->start();
    QVERIFY2(m_flarion->waitForReady(), qPrintable(m_flarion->errorOutput()));
}

void TestStatusLeds::cleanupTestCase()
{
    m_flarion.reset();
    m_run.stopPrograms();
}

void TestStatusLeds::firstReads()
{
    // Dark at start, then the one read of each (backend false, WAN true) after 300 ms.
    QCOMPARE(attr("backend", "brightness"), QStringLiteral("0\n"));
    // Backend false with WAN true is shown as a short flash, 200 ms on and 3000 ms off. The
    // kernel's timer trigger does the blinking, so the daemon only writes the settings.
    QTRY_COMPARE_WITH_TIMEOUT(attr("backend", "trigger"), QStringLiteral("timer\n"), 3000);
    QTRY_COMPARE(attr("backend", "delay_on"), QStringLiteral("200\n"));
    QCOMPARE(attr("backend", "delay_off"), QStringLiteral("3000\n"));
    // Both names had owners before Flarion came up, so no registration may be reported, which
    // would bring a second read.
    QVERIFY(m_flarion->errorLines().filter(QStringLiteral("_onServiceRegistered")).isEmpty());
}

void TestStatusLeds::wanLost()
{
    QVERIFY(
        set(SysManagerPaths::Network, "com.orvex.sysmanager.network", "HasWanConnection", false));
    QTRY_COMPARE(attr("backend", "brightness"), QStringLiteral("0\n"));
    // In a plain file the trigger keeps its old "timer", whereas the kernel drops it when
    // brightness is set to 0. Overwriting it makes the next "timer" proof of a new write.
    LedTree::write(m_run.root() + QStringLiteral("/sys/class/leds/backend/trigger"), "x");
    QVERIFY(
        set(SysManagerPaths::Network, "com.orvex.sysmanager.network", "HasWanConnection", true));
    QTRY_COMPARE(attr("backend", "trigger"), QStringLiteral("timer\n"));
}

void TestStatusLeds::hotSpot()
{
    const char* wifi = "com.orvex.sysmanager.wifi";
    // Three states on one LED: enabled blinks, initializing is steady, and other texts turn it
    // off.
    QVERIFY(set(SysManagerPaths::Wifi, wifi, "HotSpotStatus", QStringLiteral("HotSpotEnabled")));
    QTRY_COMPARE(attr("user_green", "trigger"), QStringLiteral("timer\n"));
    QTRY_COMPARE(attr("user_green", "delay_on"), QStringLiteral("100\n"));
    QVERIFY(
        set(SysManagerPaths::Wifi, wifi, "HotSpotStatus", QStringLiteral("HotSpotInitializing")));
    QTRY_COMPARE(attr("user_green", "brightness"), QStringLiteral("1\n"));
    // The comparison is case-sensitive, so this spelling counts as unknown and the LED goes dark.
    QVERIFY(set(SysManagerPaths::Wifi, wifi, "HotSpotStatus", QStringLiteral("hotspotenabled")));
    QTRY_COMPARE(attr("user_green", "brightness"), QStringLiteral("0\n"));
}

void TestStatusLeds::factoryReset()
{
    const QString factory = QStringLiteral("com.orvex.Factory");
    QVERIFY(succeeded(m_run.sysManager().control().EmitSignal(
        SysManagerPaths::System, factory, QStringLiteral("FactoryResetStarted"), {})));
    // The blink lasts from the start signal until a result arrives.
    QTRY_COMPARE(attr("user_red", "trigger"), QStringLiteral("timer\n"));
    QVERIFY(succeeded(m_run.sysManager().control().EmitSignal(
        SysManagerPaths::System, factory, QStringLiteral("FactoryResetFinished"), {QVariant(0)})));
    // A fixed wait, because brightness may be 0 already and a poll would pass at once. Result 0
    // must not light the LED: a wrong light would last 300 ms and still show after 200.
    QTest::qWait(200);
    QCOMPARE(attr("user_red", "brightness"), QStringLiteral("0\n"));
    QCOMPARE(attr("user_red", "trigger"), QStringLiteral("timer\n"));
    QVERIFY(succeeded(m_run.sysManager().control().EmitSignal(
        SysManagerPaths::System, factory, QStringLiteral("FactoryResetFinished"), {QVariant(1)})));
    // Only result 1 gives steady light, and the poll has to catch it within those 300 ms.
    QTRY_COMPARE(attr("user_red", "brightness"), QStringLiteral("1\n"));
    // 3000 ms, shortened tenfold.
    QTRY_COMPARE_WITH_TIMEOUT(attr("user_red", "brightness"), QStringLiteral("0\n"), 5000);
}

void TestStatusLeds::stationControllerRestarts()
{
    m_run.vantrel().stop();
    // Wait until the loss is noticed before starting again, so that the new owner is seen as a
    // fresh registration.
    QTRY_VERIFY(m_flarion->errorLines().contains(
        QStringLiteral("<7>[dbus.interface] _onServiceUnregistered \"com.halvern.stationcore\"")));
    m_flarion->errorOutput();
    startVantrel();
    // The read follows the registration after a delay, which leaves time to overwrite the trigger
    // below.
    QTRY_VERIFY(m_flarion->errorLines().contains(
        QStringLiteral("<7>[dbus.interface] _onServiceRegistered \"com.halvern.stationcore\"")));
    // Read again: backend still false with WAN, so the flash is set up anew.
    LedTree::write(m_run.root() + QStringLiteral("/sys/class/leds/backend/trigger"), "x");
    QTRY_COMPARE_WITH_TIMEOUT(attr("backend", "trigger"), QStringLiteral("timer\n"), 3000);
}

void TestStatusLeds::hungSystemManager()
{
    ComHalvernLedmanagerInterface leds(BusNames::LedManager, QStringLiteral("/LedManager"),
                                       QDBusConnection::systemBus());
    // The daemon blinks the outlet LEDs itself by writing levels, so a blocked event loop would
    // show as a level that no longer changes.
    leds.setOutletState(1, 9).waitForFinished(); // green fast blink
    QVERIFY(succeeded(m_run.sysManager().control().SetHung(true)));
    // Lost and back: the follower's read goes to a peer that does not answer.
    QVERIFY(succeeded(m_run.sysManager().control().ReclaimName()));
    // Drops the feeds from before the hang, so the 8 counted below all come after it.
    m_notify.clear();
    // While the peer hangs the daemon keeps blinking and telling the watchdog.
    QSet<QString> seen;
    // Eight feeds at 100 ms take about 0.8 s, and both levels have to turn up as well. The set
    // ignores repeats, and an empty read does no harm.
    const bool alive = QTest::qWaitFor(
        [&] {
            seen.insert(LedTree::read(
                m_run.root() + QStringLiteral("/sys/class/leds/pca963x:outlet1-green/brightness")));
            return m_notify.messages().count(QByteArray("WATCHDOG=1\n")) >= 8 &&
                   seen.contains(QStringLiteral("0")) && seen.contains(QStringLiteral("255"));
        },
        15000);
    QVERIFY(succeeded(m_run.sysManager().control().SetHung(false)));
    QVERIFY2(alive, qPrintable(QString::number(m_notify.messages().size())));
}

void TestStatusLeds::darkAfterTerm()
{
    ComHalvernLedmanagerInterface leds(BusNames::LedManager, QStringLiteral("/LedManager"),
                                       QDBusConnection::systemBus());
    // Lit first, and waited for: otherwise the 0 at the end could be left from before.
    leds.setOutletState(1, 0).waitForFinished();
    QTRY_COMPARE(attr("pca963x:outlet1-green", "brightness"), QStringLiteral("255"));
    // terminate() sends SIGTERM on Unix; exit code 0 shows that the daemon handled it and left in
    // order.
    m_flarion->process().terminate();
    QVERIFY(m_flarion->process().waitForFinished(5000));
    QCOMPARE(m_flarion->process().exitCode(), 0);
    // No polling from here on: the process has ended, so the files hold its last writes.
    for (const char* led : {"user_red", "user_green", "backend"})
        QCOMPARE(attr(led, "brightness"), QStringLiteral("0\n"));
    QCOMPARE(attr("pca963x:outlet1-green", "brightness"), QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(TestStatusLeds)
#include "tst_statusleds.moc"
