#include "ledtree.h"
#include "stationrun.h"

#include <QDBusVariant>
#include <QElapsedTimer>
#include <QTest>

// The real outlet daemon on the control-unit simulator talking to the real Flarion, no LED
// stand-in running: what it sends at start and when a vehicle is plugged into outlet 1 shows
// in outlet 1's brightness files.
class TestFlarionPortvane : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void availableAtStart();
    void vehiclePluggedIn();

private:
    QString led(const char* name) const
    {
        return LedTree::read(m_run.root() + QStringLiteral("/sys/class/leds/pca963x:") +
                             QLatin1String(name) + QStringLiteral("/brightness"));
    }

    StationRun m_run;
};

void TestFlarionPortvane::initTestCase()
{
    StationRun::Options options;
    options.rfidReader = false;
    options.ledManager = false;
    options.exampleSettings = false;
    options.programs = {QStringLiteral("Flarion"), QStringLiteral("Portvane")};
    QString error;
    QVERIFY2(m_run.prepare(options, &error), qPrintable(error));
    const QString root = m_run.root();
    for (const char* colour : {"red", "green", "blue"})
        for (const char* outlet : {"outlet1", "outlet2"})
            QVERIFY(LedTree::write(root + QStringLiteral("/sys/class/leds/pca963x:%1-%2/brightness")
                                              .arg(QLatin1String(outlet), QLatin1String(colour)),
                                   "0"));
    for (const char* file : {"rfid-red", "rfid-green"})
        QVERIFY(LedTree::write(
            root + QStringLiteral("/sys/class/leds/pca963x:%1/brightness").arg(QLatin1String(file)),
            "0"));
    QVERIFY(LedTree::write(root + QStringLiteral("/mnt/data/etc/vantrel.ini"),
                           "[General]\n[ocpp]\nLightIntensity=100\n"));
    QVERIFY(LedTree::write(root + QStringLiteral("/mnt/data/etc/platform.ini"),
                           "[General]\n[outlet]\nsize=2\n"));
    QVERIFY(LedTree::write(root + QStringLiteral("/var/tmp/platform.conf"), "hw_rev=A\n"));

    QVERIFY2(m_run.startPrograms(&error), qPrintable(error));
}

void TestFlarionPortvane::cleanupTestCase()
{
    m_run.stopPrograms();
}

void TestFlarionPortvane::availableAtStart()
{
    // Available: green steady on both outlets, blue and red off.
    QTRY_COMPARE_WITH_TIMEOUT(led("outlet1-green"), QStringLiteral("255"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(led("outlet2-green"), QStringLiteral("255"), 5000);
    QCOMPARE(led("outlet1-blue"), QStringLiteral("0"));
    QCOMPARE(led("outlet1-red"), QStringLiteral("0"));
    QTRY_VERIFY(m_run.flarion().errorLines().contains(QStringLiteral(
        "<7>[flarion.statehandler] setState Setting LEDs for port 1 to ChargeState 0")));
}

void TestFlarionPortvane::vehiclePluggedIn()
{
    QVERIFY(succeeded(
        m_run.ocu().control().SetProperty(OcuSimNames::unitPath(1), OcuSimNames::UnitInterface,
                                          QStringLiteral("CpState"), QDBusVariant(1))));
    // Connected: green blinks three times over 1.5 s, then stays on.
    QTRY_VERIFY_WITH_TIMEOUT(m_run.flarion().errorLines().contains(QStringLiteral(
                                 "<7>[flarion.statehandler] setState Setting LEDs for port 1 to "
                                 "ChargeState 6")),
                             10000);
    // Two processes in real time: it goes dark, then stays lit for longer than a blink period.
    const auto lit = [&] {
        const QString green = led("outlet1-green");
        return green.isEmpty() || green == QLatin1String("255");
    };
    QVERIFY(QTest::qWaitFor([&] { return !lit(); }, 10000));
    QElapsedTimer sinceDark;
    sinceDark.start();
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (!lit())
                sinceDark.restart();
            return sinceDark.elapsed() >= 1200;
        },
        15000));
    QCOMPARE(led("outlet1-blue"), QStringLiteral("0"));
    QCOMPARE(led("outlet2-green"), QStringLiteral("255"));
}

QTEST_GUILESS_MAIN(TestFlarionPortvane)
#include "tst_flarionportvane.moc"
