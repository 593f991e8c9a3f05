/*
 * Starts the Portvane program as a separate process and judges it from outside: by its error
 * lines, the notification messages it sends, the owner of com.orvex.slavecontroller on the system
 * bus, and its exit code. A case writes settings into a fresh SettingsFixture, builds a runner on
 * that fixture's root, starts it, then waits either for readiness or for the process to end. The
 * bus and the notification listener are shared by the cases, so init() empties the messages and
 * cleanup() waits until the bus name is free again.
 */
#include "notifylistener.h"
#include "programrunner.h"
#include "settingsfixture.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <memory>
#include <optional>

// The outlet daemon as a process: banner, readiness, watchdog, the bus name, the paths that
// end start-up early and the production-test mode.
class TestPortvaneStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void bannerAndReadiness();
    void demoPlatform();
    void watchdog();
    void noEarlyWatchdog();
    void busNameTaken();
    void zeroOutlets_data();
    void zeroOutlets();
    void productionTestMode();
    void platformOption_data();
    void platformOption();

private:
    std::unique_ptr<ProgramRunner> makeRunner();
    // Each argument is pasted as raw ini text below a [General] header, so it may open a section
    // of its own: "[outlet]\nsize=0" leaves [General] empty and starts [outlet].
    void writeSettings(const QByteArray& station = {}, const QByteArray& platform = {});
    // True whoever holds the name, the daemon or this test process.
    static bool nameOwned();
    QList<QByteArray> messagesOf(const char* prefix) const;

    // Members are destroyed in reverse order, so the runner goes before the settings, the listener
    // and the bus it was built to use.
    TestBus m_bus;
    NotifyListener m_notify;
    std::optional<SettingsFixture> m_files;
    std::unique_ptr<ProgramRunner> m_portvane;
};

void TestPortvaneStartup::initTestCase()
{
    // QDBusConnection::systemBus() connects on first use and shares that connection afterwards, so
    // the bus has to run before a case touches it.
    QVERIFY(m_bus.start());
    QVERIFY(m_notify.isValid());
}

void TestPortvaneStartup::init()
{
    // emplace() destroys the previous case's fixture before building the new one. cleanup() has
    // dropped the runner by then, so no runner outlives the settings root it was given.
    m_files.emplace();
    m_notify.clear();
}

void TestPortvaneStartup::cleanup()
{
    m_portvane.reset();
    // Matters after busNameTaken(), where the test process itself holds the name. Done here, it
    // also happens when that case returns early on a failed check; otherwise the call changes
    // nothing and its result is ignored.
    QDBusConnection::systemBus().unregisterService(QStringLiteral("com.orvex.slavecontroller"));
    // The bus may notice the end of a connection a little later, so this polls. A name still owned
    // would send the next daemon down the path of busNameTaken().
    QTRY_VERIFY(!nameOwned());
}

std::unique_ptr<ProgramRunner> TestPortvaneStartup::makeRunner()
{
    return std::make_unique<ProgramRunner>(QStringLiteral("Portvane"), m_files->root(), &m_notify);
}

void TestPortvaneStartup::writeSettings(const QByteArray& station, const QByteArray& platform)
{
    // A failed check marks the case as failed but returns from this helper alone; the caller goes
    // on.
    QVERIFY(m_files->writeVantrelIni("[General]\n" + station + "\n"));
    QVERIFY(m_files->writePlatformIni("[General]\n" + platform + "\n"));
    QVERIFY(m_files->writePlatformConf("hw_rev=A\n"));
}

bool TestPortvaneStartup::nameOwned()
{
    return QDBusConnection::systemBus().interface()->isServiceRegistered(
        QStringLiteral("com.orvex.slavecontroller"));
}

QList<QByteArray> TestPortvaneStartup::messagesOf(const char* prefix) const
{
    QList<QByteArray> found;
    for (const QByteArray& message : m_notify.messages()) {
        if (message.startsWith(prefix))
            found << message;
    }
    return found;
}

// The first eight log lines are fixed by position, the later ones by their order relative to each
// other.
void TestPortvaneStartup::bannerAndReadiness()
{
    writeSettings();
    m_portvane = makeRunner();
    m_portvane->start();
    QVERIFY(m_portvane->waitForReady());
    QVERIFY(nameOwned());

    const QStringList lines = m_portvane->errorLines();
    const QStringList expected{
        QStringLiteral("<4>[config] _readPlatformIni Using hard-coded platform.ini path: "
                       "\"%1/mnt/data/etc/platform.ini\"")
            .arg(m_files->root()),
        QStringLiteral("<4>[config] _readVantrelIni Using hard-coded vantrel.ini path: "
                       "\"%1/mnt/data/etc/vantrel.ini\"")
            .arg(m_files->root()),
        QStringLiteral("<6>[default] static QMap<QString, QString> "
                       "FirmwareEnvironmentUtil::environmentMap() \"%1/var/tmp/platform.conf\"")
            .arg(m_files->root()),
        QStringLiteral("<7>[config] Configuration read successfully"),
        QStringLiteral("<6>[default] Portvane, Version  " VT_VERSION),
    };
    // expected holds indexes 0 to 4, and at(5) below asserts on a shorter list. This check turns
    // that into an ordinary failure that prints the log.
    QVERIFY2(lines.size() > expected.size(), qPrintable(lines.join('\n')));
    QCOMPARE(lines.mid(0, expected.size()), expected);
    // Compared by its beginning, because the rest of the line depends on the machine.
    QVERIFY(lines.at(5).startsWith(
        QStringLiteral("<6>[default] Built with Qt " QT_VERSION_STR " running on ")));
    QCOMPARE(lines.mid(6, 2),
             QStringList({QStringLiteral("<7>[default] Using default platform: PlatformOcuBased"),
                          QStringLiteral("<6>[platform.ocu] setup")}));
    // The platform's set-up builds the Modbus manager, which logs its lines in between.
    const qsizetype systemBus = lines.indexOf(QStringLiteral("<6>[default] Using system bus"));
    // indexOf() gives -1 when the line is absent, so this one comparison covers both a missing
    // line and one that comes before the platform lines at 6 and 7.
    QVERIFY2(systemBus > 7, qPrintable(lines.join('\n')));
    // No outlet size was written, so 2 is the default count. value() returns an empty string past
    // the end, which fails the comparison instead of asserting.
    QCOMPARE(lines.value(systemBus + 1), QStringLiteral("<6>[config] setup Setting up 2 outlets"));

    // READY exactly once, with nothing before it.
    QTest::qWait(200);
    // Comparing the whole list fixes content, order and count together; MAINPID has to be the pid
    // of the child.
    QCOMPARE(m_notify.messages(),
             QList<QByteArray>{"READY=1\nSTATUS=Processing requests...\nMAINPID=" +
                               QByteArray::number(m_portvane->pid())});
}

void TestPortvaneStartup::demoPlatform()
{
    writeSettings("demo=true");
    m_portvane = makeRunner();
    m_portvane->start();
    QVERIFY(m_portvane->waitForReady());
    const QStringList lines = m_portvane->errorLines();
    QVERIFY(lines.contains(
        QStringLiteral("<4>[default] DemoMode is enabled, using PlatformDemo platform")));
    // The default platform must not be mentioned at all, not even before the switch to the demo
    // one.
    QVERIFY(lines.filter(QStringLiteral("PlatformOcuBased")).isEmpty());
}

void TestPortvaneStartup::watchdog()
{
    writeSettings();
    m_portvane = makeRunner();
    // Set before start(), since a process receives its environment when it is launched.
    m_portvane->setEnvironmentValue(QStringLiteral("VT_WATCHDOG_INTERVAL_MS"),
                                    QStringLiteral("150"));
    m_portvane->start();
    QVERIFY(m_portvane->waitForReady());
    // Three pings at 150 ms take about 450 ms; the 5 s limit leaves room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(messagesOf("WATCHDOG=1").size() >= 3, 5000);
    // READY first, then pings only.
    QVERIFY(m_notify.messages().first().startsWith("READY=1\n"));
    for (const QByteArray& message : m_notify.messages().mid(1))
        QCOMPARE(message, QByteArray("WATCHDOG=1\n"));
}

void TestPortvaneStartup::noEarlyWatchdog()
{
    writeSettings();
    m_portvane = makeRunner();
    m_portvane->start();
    QVERIFY(m_portvane->waitForReady());
    // The first ping is due 45 s after start-up.
    QTest::qWait(1000);
    // The interval is not overridden here. The prefix has no "=1", so a watchdog message with
    // another value would fail too.
    QVERIFY(messagesOf("WATCHDOG").isEmpty());
}

// The test process takes the name first, so the daemon must report the failure and leave with a
// non-zero code. Errno 17 is EEXIST, whose system text is "File exists".
void TestPortvaneStartup::busNameTaken()
{
    writeSettings();
    QVERIFY(
        QDBusConnection::systemBus().registerService(QStringLiteral("com.orvex.slavecontroller")));
    m_portvane = makeRunner();
    m_portvane->start();
    QVERIFY(m_portvane->process().waitForFinished(10000));
    QCOMPARE(m_portvane->process().exitStatus(), QProcess::NormalExit);
    QVERIFY(m_portvane->process().exitCode() != 0);
    // The datagram is read by the event loop.
    QTRY_COMPARE(m_notify.messages(),
                 QList<QByteArray>{"STATUS=Failed to start up: File exists\nERRNO=17"});
    QCOMPARE(m_notify.countReady(m_portvane->pid()), 0);
    QVERIFY(m_portvane->errorLines().contains(
        QStringLiteral("<3>[config] setup Failed to aquire D-Bus name com.orvex.slavecontroller")));
}

// With no outlets the daemon runs on just when kirnet.ini exists and localcontroller is 1. The
// other rows break one or both conditions: no file, controller 2, or neither setting nor file.
void TestPortvaneStartup::zeroOutlets_data()
{
    QTest::addColumn<QByteArray>("station");
    QTest::addColumn<bool>("kirnetFile");
    QTest::addColumn<bool>("runs");
    QTest::newRow("load-balancing controller") << QByteArray("localcontroller=1") << true << true;
    QTest::newRow("no kirnet.ini") << QByteArray("localcontroller=1") << false << false;
    QTest::newRow("kirnet.ini, not the controller")
        << QByteArray("localcontroller=2") << true << false;
    QTest::newRow("no load balancing") << QByteArray() << false << false;
}

void TestPortvaneStartup::zeroOutlets()
{
    QFETCH(QByteArray, station);
    QFETCH(bool, kirnetFile);
    QFETCH(bool, runs);
    writeSettings(station, "[outlet]\nsize=0");
    // Written before start(), because the daemon looks for the file while it starts up.
    if (kirnetFile)
        QVERIFY(m_files->writeKirnetIni());
    m_portvane = makeRunner();
    m_portvane->start();

    // Both outcomes log a line that begins with this function signature, filled in for %1.
    static const char Signature[] =
        "int Portvane::main(QStringList, std::shared_ptr<ConfigurationManager>)";
    if (runs) {
        QVERIFY(m_portvane->waitForReady());
        QVERIFY(nameOwned());
        const QStringList lines = m_portvane->errorLines();
        QVERIFY(lines.contains(
            QStringLiteral("<4>[default] %1 No active outlets with active Kirnet. Assuming DUZ")
                .arg(QLatin1String(Signature))));
        QVERIFY(lines.contains(QStringLiteral("<6>[config] setup Setting up 0 outlets")));
        return;
    }
    QVERIFY(m_portvane->process().waitForFinished(10000));
    QCOMPARE(m_portvane->process().exitStatus(), QProcess::NormalExit);
    // Having nothing to run ends with code 0, unlike the taken bus name, which ends with an error
    // code.
    QCOMPARE(m_portvane->process().exitCode(), 0);
    QTRY_COMPARE(m_notify.messages(),
                 QList<QByteArray>{"STATUS=Failed to start up:(platform.ini) No such file or "
                                   "directory."});
    const QStringList lines = m_portvane->errorLines();
    QCOMPARE(lines.last(), QStringLiteral("<3>[default] %1 Couldn't retrive number of outlets from "
                                          "platform.ini (and no kirnet.ini is present)")
                               .arg(QLatin1String(Signature)));
    // Start-up has to end before the bus is used.
    QVERIFY(lines.filter(QStringLiteral("Using system bus")).isEmpty());
}

void TestPortvaneStartup::productionTestMode()
{
    // platform.ini alone: vantrel.ini is missing.
    QVERIFY(m_files->writePlatformIni("[outlet]\nsize=2\n"));
    QVERIFY(m_files->writePlatformConf(""));
    m_portvane = makeRunner();
    m_portvane->start();
    QVERIFY(m_portvane->waitForReady());
    QTest::qWait(200);
    // Ready must not be followed by an exit: 200 ms later the process is still there.
    QCOMPARE(m_portvane->process().state(), QProcess::Running);
    const QStringList lines = m_portvane->errorLines();
    QVERIFY(lines.contains(
        QStringLiteral("<3>[config] !!! Could not read configuration, setting unit in PTS mode")));
    // No outlet side at all: no banner; the bus name carries only the production test.
    QVERIFY(lines.filter(QStringLiteral("Portvane, Version")).isEmpty());
    QVERIFY(nameOwned());
}

// %1 stands for the alternate platform.ini and %2 for the default one. The real paths can't be
// given here, because Qt Test runs a data function before init() creates the fixture. The last two
// rows show spellings that are not taken as the option, so the default file is read.
void TestPortvaneStartup::platformOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("alternateRead");
    QTest::newRow("option") << QStringList{"--platform=%1"} << true;
    QTest::newRow("last one wins") << QStringList{"--platform=%1", "--platform=%2"} << false;
    QTest::newRow("last one wins, other order")
        << QStringList{"--platform=%2", "--platform=%1"} << true;
    QTest::newRow("other case") << QStringList{"--Platform=%1"} << false;
    QTest::newRow("single dash") << QStringList{"-platform=%1"} << false;
}

void TestPortvaneStartup::platformOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, alternateRead);
    // The default platform.ini has two outlets; the alternate one none, which ends start-up.
    writeSettings();
    QVERIFY(m_files->write(QStringLiteral("/alt/platform.ini"), "[outlet]\nsize=0\n"));
    // QFETCH made a local copy, so the row's own data keeps its placeholders.
    for (QString& argument : arguments) {
        argument.replace(QLatin1String("%1"), m_files->path(QStringLiteral("/alt/platform.ini")));
        argument.replace(QLatin1String("%2"),
                         m_files->path(QStringLiteral("/mnt/data/etc/platform.ini")));
    }
    m_portvane = makeRunner();
    m_portvane->start(arguments);
    // Which file was read shows in the outcome: size=0 without kirnet.ini ends start-up with code
    // 0, as in zeroOutlets(), while the default file leads to READY.
    if (alternateRead) {
        QVERIFY(m_portvane->process().waitForFinished(10000));
        QCOMPARE(m_portvane->process().exitCode(), 0);
        QTRY_VERIFY(!m_notify.messages().isEmpty());
        QCOMPARE(m_notify.countReady(m_portvane->pid()), 0);
        // The settings were read from the file the option named.
        QVERIFY(m_portvane->errorLines().filter(QStringLiteral("_readPlatformIni")).isEmpty());
    } else {
        QVERIFY(m_portvane->waitForReady());
    }
}

// Runs the cases under a QCoreApplication, whose event loop the bus and the listener need. The moc
// file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPortvaneStartup)
#include "tst_portvanestartup.moc"
