/*
 * Drives a StatusIndicator and reads back the LED attribute files it wrote. init() builds a new
 * tree before each test function and each data row, with "x" in the files, so an attribute that
 * still reads "x" has not been written by the indicator. Checks compare either the brightness or
 * all four attributes joined into one string by state(). Retries and the end of the factory reset
 * light run on timers, so those tests have to let the event loop run through qWait or the QTRY
 * macros.
 */
#include "flariontiming.h"
#include "ledtree.h"
#include "loggedlines.h"
#include "statusindicator.h"

#include <QDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace status;

// The three status LEDs on LED attribute files below VT_ROOT: dark at start and at the end, the
// backend rule, the hotspot texts, the factory reset, and the delay attributes that appear only
// once the timer trigger is set.
class TestStatusIndicator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this by name before each test and each data row; renaming it would leave m_tree
    // null.
    void init();
    void darkAtStartAndEnd();
    void backendRule_data();
    void backendRule();
    void hotSpot_data();
    void hotSpot();
    void factoryReset();
    void delaysAppearLater();
    void laterRequestDropsRetry();
    void missingLed();

private:
    // The helpers are private but not slots, so QTest does not take them for tests.
    QString attr(const char* led, const char* name) const
    {
        return LedTree::read(m_tree->path(
            QStringLiteral("/sys/class/leds/%1/%2").arg(QLatin1String(led), QLatin1String(name))));
    }
    // brightness, trigger, delay_on, delay_off of one LED, as one line.
    QString state(const char* led) const
    {
        // Written values end in a newline and the initial "x" does not, so a flashing LED reads
        // "0\n|timer\n|100\n|100\n".
        return QStringList{attr(led, "brightness"), attr(led, "trigger"), attr(led, "delay_on"),
                           attr(led, "delay_off")}
            .join(u'|');
    }
    // Without delays the LED looks as it does before its timer trigger is set, with brightness and
    // trigger alone.
    void addLed(const char* led, bool withDelays = true)
    {
        for (const char* name : {"brightness", "trigger"})
            LedTree::write(m_tree->path(QStringLiteral("/sys/class/leds/%1/%2")
                                            .arg(QLatin1String(led), QLatin1String(name))),
                           "x");
        if (withDelays)
            for (const char* name : {"delay_on", "delay_off"})
                LedTree::write(m_tree->path(QStringLiteral("/sys/class/leds/%1/%2")
                                                .arg(QLatin1String(led), QLatin1String(name))),
                               "x");
    }

    std::unique_ptr<LedTree> m_tree;
};

namespace {
// Off and On expect the trigger and both delays to be untouched, which holds just for an LED that
// has not flashed since init().
const QString Off = QStringLiteral("0\n|x|x|x");
const QString On = QStringLiteral("1\n|x|x|x");
// A flash writes brightness 0, then the timer trigger, then the on and off times: 100 and 100 for
// Flash100, 200 and 3000 for Flash200.
const QString Flash100 = QStringLiteral("0\n|timer\n|100\n|100\n");
const QString Flash200 = QStringLiteral("0\n|timer\n|200\n|3000\n");
} // namespace

void TestStatusIndicator::init()
{
    // Destroys the old tree before the new one is made. A plain assignment would build the new
    // tree first and run the old one's cleanup after it.
    m_tree.reset();
    m_tree = std::make_unique<LedTree>();
    for (const char* led : {"user_red", "user_green", "backend"})
        addLed(led);
    FlarionTiming timing;
    // With 200 ms the red light of factoryReset() outlasts that test's 100 ms wait and still ends
    // long before its 5 s limit.
    timing.factoryResetOn = 200;
    FlarionTiming::set(timing);
}

void TestStatusIndicator::darkAtStartAndEnd()
{
    auto indicator = std::make_unique<StatusIndicator>();
    // The full state is compared here: start-up writes the brightness and nothing else.
    for (const char* led : {"user_red", "user_green", "backend"})
        QCOMPARE(state(led), Off);
    // Gives each LED something to end: backend and user_green are lit, user_red flashes.
    indicator->onConnectedToBackend(true);
    indicator->onHotSpotStatus(QStringLiteral("HotSpotInitializing"));
    indicator->onFactoryResetStarted();
    indicator.reset();
    // Only brightness is compared, since the flash has left its trigger and delays in the files of
    // user_red.
    for (const char* led : {"user_red", "user_green", "backend"})
        QCOMPARE(attr(led, "brightness"), QStringLiteral("0\n"));
}

void TestStatusIndicator::backendRule_data()
{
    QTest::addColumn<QStringList>("calls"); // "backend true", "wan false", ...
    QTest::addColumn<QString>("led");
    // The rows add up to one rule: connected means steady light whatever the WAN says, WAN without
    // backend means Flash200, and neither means dark. The order of the calls does not matter, as
    // the first two rows show.
    QTest::newRow("connected, then no WAN") << QStringList{"backend 1", "wan 0"} << On;
    QTest::newRow("connected without WAN") << QStringList{"wan 0", "backend 1"} << On;
    QTest::newRow("not connected, WAN") << QStringList{"wan 1", "backend 0"} << Flash200;
    QTest::newRow("WAN only") << QStringList{"wan 1"} << Flash200;
    QTest::newRow("WAN lost") << QStringList{"wan 1", "wan 0"} << Off;
    // The WAN state must be remembered while the backend is connected, as nothing reports it again
    // after the loss.
    QTest::newRow("backend lost, WAN stays")
        << QStringList{"wan 1", "backend 1", "backend 0"} << Flash200;
    QTest::newRow("nothing") << QStringList{"backend 0"} << Off;
}

void TestStatusIndicator::backendRule()
{
    QFETCH(QStringList, calls);
    StatusIndicator indicator;
    for (const QString& call : calls) {
        // Just the first letter and the last digit count: "wan 0" becomes
        // onHasWanConnection(false).
        const bool value = call.endsWith(u'1');
        if (call.startsWith(u'b'))
            indicator.onConnectedToBackend(value);
        else
            indicator.onHasWanConnection(value);
    }
    // On and off are the brightness alone: an earlier flash's attributes stay in their files.
    QFETCH(QString, led);
    // A flash is compared in all four attributes. For On and Off the part before the first bar is
    // taken, so On gives "1\n".
    if (led == Flash200)
        QCOMPARE(state("backend"), led);
    else
        QCOMPARE(attr("backend", "brightness"), led.section(u'|', 0, 0));
}

void TestStatusIndicator::hotSpot_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("brightness");
    QTest::addColumn<QString>("trigger");
    QTest::newRow("enabled") << "HotSpotEnabled"
                             << "0\n"
                             << "timer\n";
    QTest::newRow("initializing") << "HotSpotInitializing"
                                  << "1\n"
                                  << "x";
    // The status text is matched with its case: this spelling leaves the LED dark and the trigger
    // unwritten.
    QTest::newRow("lower case") << "hotspotenabled"
                                << "0\n"
                                << "x";
    QTest::newRow("system manager gone") << ""
                                         << "0\n"
                                         << "x";
}

void TestStatusIndicator::hotSpot()
{
    QFETCH(QString, status);
    StatusIndicator indicator;
    indicator.onHotSpotStatus(status);
    // Flashing shows as brightness 0 with the timer trigger, steady light as brightness 1 with the
    // trigger left at "x".
    QTEST(attr("user_green", "brightness"), "brightness");
    QTEST(attr("user_green", "trigger"), "trigger");
}

void TestStatusIndicator::factoryReset()
{
    StatusIndicator indicator;
    indicator.onFactoryResetStarted();
    QCOMPARE(state("user_red"), Flash100);
    // A finish with 0 leaves the red LED flashing; the 1 passed next switches it to steady light
    // for a limited time.
    indicator.onFactoryResetFinished(0);
    QCOMPARE(state("user_red"), Flash100);
    indicator.onFactoryResetFinished(1);
    QCOMPARE(attr("user_red", "brightness"), QStringLiteral("1\n"));
    // Half of the 200 ms set in init(), so the light must still be on. The wait also runs the
    // event loop, without which no timer could fire.
    QTest::qWait(100);
    QCOMPARE(attr("user_red", "brightness"), QStringLiteral("1\n"));
    QTRY_COMPARE_WITH_TIMEOUT(attr("user_red", "brightness"), QStringLiteral("0\n"), 5000);
}

void TestStatusIndicator::delaysAppearLater()
{
    // init() made this LED with its delay files, so the folder is removed and set up again without
    // them.
    QDir(m_tree->path(QStringLiteral("/sys/class/leds/backend"))).removeRecursively();
    addLed("backend", false);
    StatusIndicator indicator;
    indicator.onHasWanConnection(true);
    // The trigger is written at once, even though the delays cannot be yet.
    QCOMPARE(attr("backend", "trigger"), QStringLiteral("timer\n"));
    // The kernel makes them a little later: the retry writes them, on a timer.
    QTimer::singleShot(100, this, [this] {
        for (const char* name : {"delay_on", "delay_off"})
            LedTree::write(
                m_tree->path(QStringLiteral("/sys/class/leds/backend/") + QLatin1String(name)),
                "x");
    });
    QTRY_COMPARE_WITH_TIMEOUT(state("backend"), Flash200, 5000);
}

void TestStatusIndicator::laterRequestDropsRetry()
{
    QDir(m_tree->path(QStringLiteral("/sys/class/leds/backend"))).removeRecursively();
    addLed("backend", false);
    StatusIndicator indicator;
    indicator.onHasWanConnection(true);
    // Connecting replaces the flash with steady light while its delays are still waiting to be
    // written.
    indicator.onConnectedToBackend(true);
    for (const char* name : {"delay_on", "delay_off"})
        LedTree::write(
            m_tree->path(QStringLiteral("/sys/class/leds/backend/") + QLatin1String(name)), "x");
    // Gives a retry that was still pending time to fire. The delays must stay "x", or an outdated
    // flash would change an LED that is now steady; the trigger keeps "timer" because lighting
    // writes only the brightness.
    QTest::qWait(150);
    QCOMPARE(state("backend"), QStringLiteral("1\n|timer\n|x|x"));
}

void TestStatusIndicator::missingLed()
{
    // Removed before the indicator exists, so each of its writes to this LED fails.
    QDir(m_tree->path(QStringLiteral("/sys/class/leds/backend"))).removeRecursively();
    StatusIndicator indicator;
    const QString brightness =
        FlarionPaths::statusLedDir(QStringLiteral("backend")) + QStringLiteral("brightness");
    // Created after the indicator, which leaves the failed write at start-up out of the list.
    LoggedLines log;
    indicator.onConnectedToBackend(true);
    indicator.onConnectedToBackend(false);
    indicator.onHasWanConnection(true);
    // The LED is darkened before it is lit, so the first call alone logs ledOff and then ledOn. A
    // failed brightness does not stop ledFlash from trying the trigger, but after the trigger
    // fails no message about the delay files follows.
    QCOMPARE(
        log.lines(),
        (QStringList{"<7>[status.led] ledOff Could not open: \"" + brightness + '"',
                     "<7>[status.led] ledOn Could not open: \"" + brightness + '"',
                     "<7>[status.led] ledOff Could not open: \"" + brightness + '"',
                     "<7>[status.led] ledOff Could not open: \"" + brightness + '"',
                     "<7>[status.led] ledFlash Could not open: \"" +
                         FlarionPaths::statusLedDir(QStringLiteral("backend")) + "trigger\""}));
}

QTEST_GUILESS_MAIN(TestStatusIndicator)
#include "tst_statusindicator.moc"
