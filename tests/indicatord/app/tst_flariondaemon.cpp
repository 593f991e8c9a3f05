/*
 * Runs Flarion as a child process, usually over a fresh LED tree for each case, and judges it from
 * outside by its notification messages, its exit status and the lines it writes to standard error.
 * The bus and the notification listener are shared by all cases and are set up once, before the
 * first program starts. Messages of earlier cases stay in the listener until cleared, so a case
 * that looks at the first message has to clear it before starting its own process.
 */
#include "ledtree.h"
#include "notifylistener.h"
#include "programrunner.h"
#include "testbus.h"

#include <QElapsedTimer>
#include <QTest>

// Flarion as a process on a private bus and notification socket, with a LED tree below
// VT_ROOT: readiness, the watchdog feed, the options, the signals, the board it finds.
class TestFlarionDaemon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void readyWatchdogAndTerm();
    void silent();
    void testOption();
    void boardDetection_data();
    void boardDetection();
    void quenbyOnPlainFile();

private:
    bool waitForMessage(const QByteArray& message, int timeoutMs = 5000);

    TestBus m_bus;
    NotifyListener m_notify;
};

// A failed check here makes Qt Test skip the cases, so none of them runs without a bus or a
// notification socket.
void TestFlarionDaemon::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY(m_notify.isValid());
}

bool TestFlarionDaemon::waitForMessage(const QByteArray& message, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_notify.messages().contains(message); }, timeoutMs);
}

void TestFlarionDaemon::readyWatchdogAndTerm()
{
    LedTree tree;
    tree.addTarvik();
    // The check on the first message below relies on this: a message left from an earlier process
    // would carry another MAINPID.
    m_notify.clear();
    ProgramRunner flarion(QStringLiteral("Flarion"), tree.root(), &m_notify);
    // At 100 ms the three feeds awaited below fit easily into their five seconds.
    flarion.setEnvironmentValue(QStringLiteral("VT_WATCHDOG_INTERVAL_MS"), QStringLiteral("100"));
    flarion.start();
    QVERIFY2(flarion.waitForReady(), qPrintable(flarion.errorOutput()));
    // Readiness, status and process number have to come as one message, with the fields in this
    // order and no newline at the end.
    QCOMPARE(m_notify.messages().first(),
             QByteArray("READY=1\nSTATUS=Processing requests...\nMAINPID=") +
                 QByteArray::number(flarion.pid()));
    // Fed again and again, each time from a fresh start of the timer.
    QVERIFY(QTest::qWaitFor(
        [&] { return m_notify.messages().count(QByteArray("WATCHDOG=1\n")) >= 3; }, 5000));

    flarion.process().terminate();
    QVERIFY(flarion.process().waitForFinished(5000));
    QCOMPARE(flarion.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(flarion.process().exitCode(), 0);
    const QStringList lines = flarion.errorLines();
    // indexOf on a string list matches whole lines, so the priority prefix and the category count
    // as well. 15 is SIGTERM, which terminate() sends.
    const qsizetype received = lines.indexOf(QStringLiteral("<7>[flarion] Received signal: 15"));
    QVERIFY2(received >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
    // Covers presence and order in one: a missing line gives -1, which can't be greater than an
    // index already checked to be at least 0.
    QVERIFY(lines.indexOf(QStringLiteral("<7>[flarion] main Shutting down")) > received);
}

void TestFlarionDaemon::silent()
{
    LedTree tree;
    tree.addBelcor();
    ProgramRunner flarion(QStringLiteral("Flarion"), tree.root(), &m_notify);
    flarion.start({QStringLiteral("-silent")});
    QVERIFY(flarion.waitForReady());
    // Leaves time for output after readiness, so that the comparison below covers running as well
    // as starting and ending.
    QTest::qWait(200);
    flarion.process().terminate();
    QVERIFY(flarion.process().waitForFinished(5000));
    QCOMPARE(flarion.process().exitCode(), 0);
    QCOMPARE(flarion.errorOutput(), QString());
}

void TestFlarionDaemon::testOption()
{
    LedTree tree;
    m_notify.clear();
    ProgramRunner flarion(QStringLiteral("Flarion"), tree.root(), &m_notify);
    flarion.start({QStringLiteral("-test")});
    QVERIFY(flarion.process().waitForFinished(5000));
    // CrashExit means that a signal ended the process; an ordinary exit with an error code would
    // fail here.
    QCOMPARE(flarion.process().exitStatus(), QProcess::CrashExit);
    QVERIFY(
        flarion.errorLines().contains(QStringLiteral("<2>[default] Not compiled with UNITTEST")));
    QCOMPARE(m_notify.countReady(flarion.pid()), 0);
}

void TestFlarionDaemon::boardDetection_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QStringList>("lines");
    // The doubled spaces belong to the expected text, since the lines are compared exactly.
    const QString noSpi =
        QStringLiteral("<6>[flarion.ui-type] SPI device not found at  /dev/spidev1.0");
    QTest::newRow("Quenby") << "quenby"
                            << QStringList{QStringLiteral(
                                   "<6>[flarion.ui-type] Found SPI device at  /dev/spidev1.0 , "
                                   "assuming Quenby board!")};
    QTest::newRow("Tarvik") << "tarvik"
                            << QStringList{
                                   noSpi,
                                   QStringLiteral("<6>[flarion.ui-type] Found single red cross, "
                                                  "assuming Morrow/Tarvik board!")};
    // The last resort: both probes have to fail, and each leaves its line, so this row expects
    // two.
    QTest::newRow("Belcor") << "belcor"
                            << QStringList{
                                   noSpi,
                                   QStringLiteral("<6>[flarion.ui-type] Failed to find single red "
                                                  "cross segment, assuming Belcor board!")};
}

void TestFlarionDaemon::boardDetection()
{
    QFETCH(QString, board);
    QFETCH(QStringList, lines);
    LedTree tree;
    if (board == QLatin1String("quenby")) {
        // Whatever LEDs there are besides.
        tree.addAllPca();
        // A plain file in place of the device is enough here, because the case looks only at the
        // lines about detection.
        QVERIFY(tree.writeAbsolute(QStringLiteral("/dev/spidev1.0"), ""));
    } else if (board == QLatin1String("tarvik")) {
        tree.addTarvik();
    } else {
        tree.addBelcor();
    }
    ProgramRunner flarion(QStringLiteral("Flarion"), tree.root(), &m_notify);
    flarion.start();
    QVERIFY(flarion.waitForReady());
    flarion.stop();
    // Narrowed to the detection category, so other log lines don't matter, while an additional,
    // missing or reordered detection line still fails the comparison.
    const QStringList logged = flarion.errorLines().filter(QStringLiteral("[flarion.ui-type]"));
    QCOMPARE(logged, lines);
}

// Goes past detection: the file is taken for the SPI device, but setting its mode fails, and the
// daemon has to keep running all the same.
void TestFlarionDaemon::quenbyOnPlainFile()
{
    LedTree tree;
    QVERIFY(tree.writeAbsolute(QStringLiteral("/dev/spidev1.0"), ""));
    ProgramRunner flarion(QStringLiteral("Flarion"), tree.root(), &m_notify);
    flarion.start();
    QVERIFY(flarion.waitForReady());
    QTest::qWait(1000); // twenty ticks
    flarion.stop();
    const QStringList lines = flarion.errorLines();
    // The system's text for ENOTTY, which an ioctl meant for a device gives on a regular file.
    const qsizetype mode = lines.indexOf(QStringLiteral(
        "<3>[flarion] initialize Failed to set SPI mode:  Inappropriate ioctl for device"));
    QVERIFY2(mode >= 0, qPrintable(lines.join(u'\n')));
    // Initialization has to be reported even after the failed mode, and later in the log than that
    // failure.
    QVERIFY(lines.indexOf(QStringLiteral(
                "<6>[flarion] Quenby Quenby initialized and ready for charge states")) > mode);
    // About twenty ticks pass in the second above, one each 50 ms, yet the message may appear only
    // once; logging it at every tick would give some twenty lines.
    QCOMPARE(lines.filter(QStringLiteral("Cannot update device, SPI not initialized")).size(), 1);
}

QTEST_GUILESS_MAIN(TestFlarionDaemon)
#include "tst_flariondaemon.moc"
