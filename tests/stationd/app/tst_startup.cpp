/*
 * Starts Vantrel as a child process and judges it from outside: by its error output, its exit, its
 * name on the system bus and the readiness messages it sends. initTestCase() sets up the bus and
 * the root directory with its settings files, and makeRunner() ties each new process to that
 * directory and to the one listener. Since a second instance is refused, cleanup() has to see the
 * bus name free before the next test starts its own.
 */
#include "notifylistener.h"
#include "programrunner.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The station controller as a process: banner, options, readiness and the single instance.
class TestStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void bannerAndReadiness();
    void silent_data();
    void silent();
    void databaseFallbackWarning_data();
    void databaseFallbackWarning();
    void secondInstanceRefused_data();
    void secondInstanceRefused();
    void requiredSettingsFileMissing_data();
    void requiredSettingsFileMissing();

private:
    std::unique_ptr<ProgramRunner> makeRunner();
    bool stationNameOwned();

    TestBus m_bus;
    QTemporaryDir m_root;
    NotifyListener m_notify;
    std::vector<std::unique_ptr<ProgramRunner>> m_runners;
};

void TestStartup::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY(m_notify.isValid());
    QVERIFY(m_root.isValid());
    // The two settings files the station cannot start without.
    const QString etc = m_root.filePath(QStringLiteral("mnt/data/etc"));
    QVERIFY(QDir().mkpath(etc));
    for (const auto& [name, content] :
         {std::pair{"vantrel.ini", "[General]\nchargeboxidentity=TEST-1\n"},
          std::pair{"platform.ini", "[outlet]\nsize=1\n"}}) {
        // The file object goes at the end of each pass, which flushes and closes it, so the
        // content is on disk before any program starts.
        QFile file(etc + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
}

void TestStartup::cleanup()
{
    m_runners.clear();
    // The readiness test counts all messages in the listener and expects exactly one, so those of
    // earlier runs must go.
    m_notify.clear();
    // The bus drops a name only once it notices that the owner has gone, so this polls instead of
    // checking once.
    QTRY_VERIFY(!stationNameOwned());
}

std::unique_ptr<ProgramRunner> TestStartup::makeRunner()
{
    return std::make_unique<ProgramRunner>(QStringLiteral("Vantrel"), m_root.path(), &m_notify);
}

bool TestStartup::stationNameOwned()
{
    // Asks the bus itself over the test's own connection, so the answer does not depend on what
    // the program says of itself.
    return QDBusConnection::systemBus().interface()->isServiceRegistered(
        QStringLiteral("com.halvern.stationcore"));
}

void TestStartup::bannerAndReadiness()
{
    auto vantrel = makeRunner();
    vantrel->start();
    QVERIFY(vantrel->waitForReady());
    QVERIFY(stationNameOwned());

    const QStringList lines = vantrel->errorLines();
    // Guards the fixed indices 0 to 5 below and prints the whole output when there are fewer
    // lines.
    QVERIFY2(lines.size() >= 6, qPrintable(lines.join('\n')));
    QCOMPARE(lines.at(0), QStringLiteral("<6>[station] Vantrel Version: " VT_VERSION));
    // An empty message still gets its prefix, with the space after it.
    QCOMPARE(lines.at(1), QStringLiteral("<6>[station] "));
    QVERIFY(lines.at(2).startsWith(QStringLiteral("<6>[station] ")));
    QVERIFY(lines.at(3).startsWith(
        QStringLiteral("<6>[station] Built with Qt " QT_VERSION_STR " running on ")));
    // The day may be padded with a space, as __DATE__ writes it: "[ 0-9]\\d" takes " 5" as well as
    // "15".
    QVERIFY(lines.at(4).contains(QRegularExpression(
        QStringLiteral("^<6>\\[station\\] Build date:  [A-Z][a-z]{2} [ 0-9]\\d \\d{4} @ "
                       "\\d\\d:\\d\\d:\\d\\d$"))));
    QCOMPARE(lines.at(5), QStringLiteral("<6>[station] Target board: zev"));

    // READY exactly once, even after the loop has been running a while.
    QTest::qWait(300);
    QCOMPARE(m_notify.countReady(vantrel->pid()), 1);
    // One message in total, not just one READY, so anything else sent to the listener in this time
    // fails the test too.
    QCOMPARE(m_notify.messages().size(), 1);
    QCOMPARE(m_notify.messages().first(), "READY=1\nSTATUS=Processing requests...\nMAINPID=" +
                                              QByteArray::number(vantrel->pid()));
}

void TestStartup::silent_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("silenced");
    QTest::newRow("exact") << "-silent" << true;
    // Only the exact argument silences the program; near misses such as this one are passed over
    // and it still starts.
    QTest::newRow("prefix only") << "-silently" << false;
    QTest::newRow("other case") << "-Silent" << false;
    QTest::newRow("double dash") << "--silent" << false;
}

void TestStartup::silent()
{
    QFETCH(QString, argument);
    QFETCH(bool, silenced);
    auto vantrel = makeRunner();
    vantrel->start({argument});
    QVERIFY(vantrel->waitForReady());
    // Looked at only after readiness, when the banner is already out, so an empty output is not
    // just a look taken too early.
    QCOMPARE(vantrel->errorOutput().isEmpty(), silenced);
}

void TestStartup::databaseFallbackWarning_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("vtDb");
    QTest::addColumn<bool>("warned");
    QTest::newRow("nothing given") << QStringList{} << "" << true;
    QTest::newRow("empty dbpath") << QStringList{"--dbpath="} << "" << true;
    // An empty option counts as not given, so VT_DB is still taken and no warning appears.
    QTest::newRow("empty dbpath, VT_DB set") << QStringList{"--dbpath="} << "/var/db" << false;
    QTest::newRow("dbpath") << QStringList{"--dbpath=/var/db"} << "" << false;
}

void TestStartup::databaseFallbackWarning()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, vtDb);
    QFETCH(bool, warned);
    auto vantrel = makeRunner();
    // Has to come before start(), as a process gets its environment when it is started.
    if (!vtDb.isEmpty())
        vantrel->setEnvironmentValue(QStringLiteral("VT_DB"), vtDb);
    vantrel->start(arguments);
    QVERIFY(vantrel->waitForReady());
    const QString expected =
        QStringLiteral("<4>[station] int Vantrel::main(QStringList) Falling back to "
                       "compiled in database path:  \"%1/mnt/data/etc/db\"")
            .arg(m_root.path());
    // contains() on a list compares whole lines, so the two spaces and the quotes in the expected
    // text count. Rows with warned false fail if the line appears.
    QCOMPARE(vantrel->errorLines().contains(expected), warned);
}

void TestStartup::secondInstanceRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("logging") << QStringList{};
    QTest::newRow("silent") << QStringList{"-silent"};
}

void TestStartup::secondInstanceRefused()
{
    QFETCH(QStringList, arguments);
    auto first = makeRunner();
    first->start();
    QVERIFY(first->waitForReady());

    auto second = makeRunner();
    second->start(arguments);
    QVERIFY(second->process().waitForFinished(10000));
    // The refusal is logged as fatal, and a fatal message normally aborts, which QProcess reports
    // as a crash; a plain exit with a non-zero code is accepted as well.
    QVERIFY(second->process().exitStatus() == QProcess::CrashExit ||
            second->process().exitCode() != 0);
    QCOMPARE(m_notify.countReady(second->pid()), 0);

    const QStringList lines = second->errorLines();
    // The option hides even the fatal message, so only the exit tells of the refusal.
    if (arguments.contains(QStringLiteral("-silent"))) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    } else {
        QVERIFY(lines.contains(QStringLiteral("<2>[default] Could not register DBus services")));
        // filter() looks for a part of the line, so the text after the method name is free, but
        // there must be exactly one such line.
        QVERIFY(lines.filter(QStringLiteral("<3>[default] bool DBusManager::registerServices() "))
                    .size() == 1);
        // Reads as (not empty) == false, so it passes only when no line has the version: the
        // second instance gives up before its banner.
        QVERIFY(!lines.filter(QStringLiteral("Vantrel Version:")).isEmpty() == false);
    }
    // The first one keeps its name.
    QVERIFY(stationNameOwned());
    QCOMPARE(first->process().state(), QProcess::Running);
}

void TestStartup::requiredSettingsFileMissing_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("platform.ini") << "--platform=";
    QTest::newRow("vantrel.ini") << "--config=";
}

void TestStartup::requiredSettingsFileMissing()
{
    QFETCH(QString, option);
    const QString missing = m_root.filePath(QStringLiteral("missing.ini"));
    auto vantrel = makeRunner();
    vantrel->start({option + missing});
    QVERIFY(vantrel->process().waitForFinished(10000));
    // Unlike a refused second instance, this one must end by itself and not by a crash.
    QCOMPARE(vantrel->process().exitStatus(), QProcess::NormalExit);
    QVERIFY(vantrel->process().exitCode() != 0);
    QCOMPARE(m_notify.countReady(vantrel->pid()), 0);

    const QStringList lines = vantrel->errorLines();
    // The message names the full path that the option gave, so it also shows that the option
    // replaced the default file.
    QVERIFY2(lines.contains(QStringLiteral("<3>[config] _readConfig The required file does not "
                                           "exist \"%1\"")
                                .arg(missing)),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(
        QStringLiteral("<3>[config] Start-up failed: The required file does not exist")));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
