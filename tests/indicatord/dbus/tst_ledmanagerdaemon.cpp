/*
 * Drives one running Flarion process over D-Bus through a proxy and judges it by the text in the
 * files below its LED tree. initTestCase lays out the tree, the settings and the PWM folder,
 * starts the daemon and waits until it serves the bus; the tests then call a method, wait for the
 * reply and read the brightness and PWM files, mostly by polling. They share that daemon and run
 * in the order of declaration, so each starts from the LED state the one before left. The last one
 * starts a second daemon on a tree of its own while the first still holds the bus name.
 */
#include "comhalvernledmanagerinterface.h"
#include "indication.h"
#include "interfacexml.h"
#include "ledtree.h"
#include "stationrun.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QTest>

#include <memory>

// Flarion as a process on the private bus with a Belcor LED tree and a PWM folder below VT_ROOT:
// the LED manager interface as callers see it, and what each call shows in the files.
class TestLedManagerDaemon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void introspection();
    void chargeStateFades();
    void brightness_data();
    void brightness();
    void rfidLongBeep();
    void rfidOnlyBeeps();
    void unknownPort();
    void secondDaemon();

private:
    QString led(const char* name) const
    {
        return m_tree.readPca(QLatin1String(name) + QStringLiteral("/brightness"));
    }
    QString pwm(const char* name) const
    {
        return LedTree::read(m_tree.path(QStringLiteral("/sys/class/pwm/pwmchip0/pwm0/")) +
                             QLatin1String(name));
    }

    // Declared before m_run, so it is destroyed after the run that works in its folder.
    LedTree m_tree;
    StationRun m_run;
    std::unique_ptr<ComHalvernLedmanagerInterface> m_leds;
};

void TestLedManagerDaemon::initTestCase()
{
    StationRun::Options options;
    // The daemon gets the tree's folder as its root, so its writes land where led() and pwm()
    // read.
    options.root = m_tree.root();
    options.controlUnits = false;
    options.rfidReader = false;
    options.ledManager = false;
    options.exampleSettings = false;
    options.programs = {QStringLiteral("Flarion")};
    QString error;
    QVERIFY2(m_run.prepare(options, &error), qPrintable(error));
    m_tree.addBelcor();
    QVERIFY(m_tree.writeAbsolute(QStringLiteral("/mnt/data/etc/vantrel.ini"),
                                 "[ocpp]\nLightIntensity=100\n"));
    // These are plain files: a channel number written to export creates no pwm0 folder here, as
    // the kernel would, so the folder has to exist before the daemon starts.
    QVERIFY(m_tree.writeAbsolute(QStringLiteral("/sys/class/pwm/pwmchip0/export"), ""));
    QVERIFY(QDir().mkpath(m_tree.path(QStringLiteral("/sys/class/pwm/pwmchip0/pwm0"))));
    QVERIFY2(m_run.startPrograms(&error), qPrintable(error));
    // systemBus() connects on its first use and keeps that connection, so this comes after the run
    // has been set up.
    m_leds = std::make_unique<ComHalvernLedmanagerInterface>(
        QStringLiteral("com.halvern.ledmanager"), QStringLiteral("/LedManager"),
        QDBusConnection::systemBus());
    // The tests call at once and do not retry; a call sent before the name is registered would
    // find nobody to answer it.
    QTRY_VERIFY(m_run.flarion().errorLines().contains(
        QStringLiteral("<6>[flarion] DBusFlarion dbus init successful!")));
}

void TestLedManagerDaemon::cleanupTestCase()
{
    m_leds.reset();
    m_run.stopPrograms();
}

void TestLedManagerDaemon::introspection()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("com.halvern.ledmanager"), QStringLiteral("/LedManager"),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QString xml = reply.arguments().value(0).toString();
    const QString interface = QStringLiteral("com.halvern.ledmanager");
    // The whole list is compared, so an added or missing method fails here as well as a changed
    // argument.
    QCOMPARE(InterfaceXml::members(xml, interface),
             (QStringList{"method disableRfid()", "method enableRfid()",
                          "method indicateOutlet(in i port, in i indication)",
                          "method indicateRfid(in i indication)",
                          "method setOutletBrightness(in i port, in i brightness)",
                          "method setOutletState(in i port, in i stateEnum)",
                          "method setRfidBrightness(in i percentage)"}));
    const QString difference = InterfaceXml::compareWithFile(xml, interface);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestLedManagerDaemon::chargeStateFades()
{
    // State 1 shows as a blue fade on outlet 1. The reply only confirms the call; the files follow
    // later, hence the wait below.
    m_leds->setOutletState(1, 1).waitForFinished();
    // From the first step on; before it the file holds the earlier dark level.
    QTRY_VERIFY_WITH_TIMEOUT(!led("outlet1-blue").isEmpty() && led("outlet1-blue") != u"0", 5000);
    // Used as the set of allowed levels. The order is not checked, because this process reads out
    // of step with the daemon's writes and may skip or repeat a level.
    const SampleTable fade = makeFadeSamples(40, 0, 255);
    QSet<int> seen;
    QStringList wrong;
    QElapsedTimer clock;
    clock.start();
    // Read at every tick and between: only levels of the fade list ever show.
    // An empty read is a file caught between truncation and write, which sysfs does not have.
    while (clock.elapsed() < 2200) {
        const QString blue = led("outlet1-blue");
        if (!blue.isEmpty()) {
            seen.insert(blue.toInt());
            if (!fade.contains(blue.toInt()))
                wrong << blue;
        }
        // The other two colours have to stay at 0 for the whole fade, or the blue would be mixed.
        for (const char* other : {"outlet1-green", "outlet1-red"}) {
            const QString level = led(other);
            if (!level.isEmpty() && level != QLatin1String("0"))
                wrong << QLatin1String(other) + QLatin1Char('=') + level;
        }
        QTest::qWait(10);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u',')));
    // Up and down through most of the list over one period.
    QVERIFY2(seen.size() >= 15, qPrintable(QString::number(seen.size())));
    // The top level and one near the bottom were both seen, so the fade covers the range and does
    // not hover in one part of it.
    QVERIFY(seen.contains(255));
    QVERIFY(seen.contains(5));
}

void TestLedManagerDaemon::brightness_data()
{
    QTest::addColumn<int>("brightness");
    QTest::addColumn<QString>("green");
    // Only the low byte of the argument counts: 356 - 256 = 100 gives full brightness, 256 gives
    // 0, and -1 becomes 255, which is above 100 and shows as dark. The scale is not linear either:
    // 50 gives 61, not about 127.
    QTest::newRow("356 is 100 %") << 356 << "255";
    QTest::newRow("50") << 50 << "61";
    QTest::newRow("256 is 0") << 256 << "0";
    QTest::newRow("-1 is 255") << -1 << "0";
}

void TestLedManagerDaemon::brightness()
{
    QFETCH(int, brightness);
    QFETCH(QString, green);
    // State 0 is steady green, so the file holds one level that depends on the brightness alone.
    m_leds->setOutletState(1, 0).waitForFinished();
    m_leds->setOutletBrightness(1, brightness).waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(led("outlet1-green"), green, 5000);
    // Back to full, so that neither the next row nor a later test starts from a dimmed outlet.
    m_leds->setOutletBrightness(1, 100).waitForFinished();
}

void TestLedManagerDaemon::rfidLongBeep()
{
    QElapsedTimer clock;
    m_leds->indicateRfid(2).waitForFinished();
    // Started after the reply, when the tone is already on, so the measured time can come out a
    // little shorter than the beep.
    clock.start();
    // Read without polling: the tone has to be set by the time the call returns. sysfs takes
    // nanoseconds, so 476190 is about 2100 Hz, and 238095 is half of it, an even square wave.
    QCOMPARE(pwm("period"), QStringLiteral("476190"));
    QCOMPARE(pwm("duty_cycle"), QStringLiteral("238095"));
    QCOMPARE(pwm("enable"), QStringLiteral("1"));
    // -1 stands for not seen yet. If the loop runs out after 10 s, it fails the lower bound below.
    qint64 greenAt = -1;
    qint64 quietAt = -1;
    // The daemon runs in real time: its beep lasts at least its length, however late it ends.
    while (clock.elapsed() < 10000 && (greenAt < 0 || quietAt < 0)) {
        if (greenAt < 0 && led("rfid-green") == QLatin1String("255"))
            greenAt = clock.elapsed();
        if (quietAt < 0 && pwm("enable") == QLatin1String("0"))
            quietAt = clock.elapsed();
        QTest::qWait(5);
    }
    // Both bounds matter: the lower one catches a beep cut short, or a green LED lit while the
    // tone still sounds.
    QVERIFY2(quietAt >= 450 && quietAt < 3000, qPrintable(QString::number(quietAt)));
    QVERIFY2(greenAt >= 450 && greenAt < 3000, qPrintable(QString::number(greenAt)));
    // The red LED's one blink is over by then.
    QTRY_COMPARE_WITH_TIMEOUT(led("rfid-red"), QStringLiteral("0"), 5000);
    QCOMPARE(led("rfid-green"), QStringLiteral("255"));
}

void TestLedManagerDaemon::rfidOnlyBeeps()
{
    m_leds->enableRfid().waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(led("rfid-green"), QStringLiteral("255"), 5000);
    // Wait for silence first, so that the tones checked next belong to the call below and not to
    // an earlier beep.
    QTRY_COMPARE_WITH_TIMEOUT(pwm("enable"), QStringLiteral("0"), 5000);
    m_leds->indicateRfid(5).waitForFinished();
    // About 1500 Hz, read while the first tone still sounds; the 333333 that follows is about 3000
    // Hz.
    QCOMPARE(pwm("period"), QStringLiteral("666666"));
    // Tone 1 follows, then silence; the reader's LEDs keep what they show.
    QTRY_COMPARE_WITH_TIMEOUT(pwm("period"), QStringLiteral("333333"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(pwm("enable"), QStringLiteral("0"), 5000);
    QCOMPARE(led("rfid-green"), QStringLiteral("255"));
    QCOMPARE(led("rfid-red"), QStringLiteral("0"));
}

void TestLedManagerDaemon::unknownPort()
{
    m_run.flarion().errorOutput();
    // All three calls are sent before the first reply is awaited.
    const QDBusPendingReply<> replies[] = {m_leds->setOutletState(99, 0),
                                           m_leds->setOutletBrightness(99, 50),
                                           m_leds->indicateOutlet(99, 0)};
    for (QDBusPendingReply<> reply : replies) {
        reply.waitForFinished();
        // An unknown port is no D-Bus error: the caller gets a normal empty reply, and only the
        // daemon's log tells that nothing was done.
        QVERIFY(reply.isValid());
        QVERIFY(reply.reply().arguments().isEmpty());
    }
    // One error line for each of the three calls, named after the inner operation and not the
    // D-Bus method. Their order is not checked.
    for (const char* operation :
         {"setPersistentIndication", "setMaxBrightness", "setTemporaryIndication"})
        QTRY_VERIFY2(m_run.flarion().errorLines().contains(
                         QStringLiteral("<3>[flarion.ledpanel] %1 LedGroup 99 not found, "
                                        "cannot configure.")
                             .arg(QLatin1String(operation))),
                     operation);
}

void TestLedManagerDaemon::secondDaemon()
{
    // Declared before the runner, so the socket and the tree are still there when the second
    // process is stopped. The separate tree keeps its writes out of the first daemon's files.
    NotifyListener notify;
    LedTree tree;
    tree.addBelcor();
    ProgramRunner second(QStringLiteral("Flarion"), tree.root(), &notify);
    second.setEnvironmentValue(QStringLiteral("VT_WATCHDOG_INTERVAL_MS"), QStringLiteral("100"));
    second.start();
    // Ready although the bus name is taken: failing to register does not end the process.
    QVERIFY(second.waitForReady());
    const QString failure =
        QStringLiteral("<3>[flarion] DBusFlarion Failed to register dbus service!");
    QTRY_VERIFY(second.errorLines().contains(failure));
    const QStringList lines = second.errorLines();
    const qsizetype failed = lines.indexOf(failure);
    // The line right after the failure has to give the reason and the name. value() returns an
    // empty string past the end, so a missing line fails the check instead of crashing the test.
    QVERIFY(lines.value(failed + 1).startsWith(QStringLiteral("<3>[flarion] DBusFlarion ")));
    QVERIFY(lines.value(failed + 1).contains(QStringLiteral("com.halvern.ledmanager")));
    // Two feeds show that the event loop goes on after the failure; at an interval of 100 ms, 3 s
    // is ample.
    QVERIFY(QTest::qWaitFor(
        [&] { return notify.messages().count(QByteArray("WATCHDOG=1\n")) >= 2; }, 3000));
    // The first one still serves.
    QDBusPendingReply<> reply = m_leds->setOutletState(2, 0);
    reply.waitForFinished();
    QVERIFY(reply.isValid());
}

QTEST_GUILESS_MAIN(TestLedManagerDaemon)
#include "tst_ledmanagerdaemon.moc"
