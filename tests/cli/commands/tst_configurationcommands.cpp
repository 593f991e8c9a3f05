// The configuration commands against the real station controller on the example settings (at a
// terminal and one-shot, also with the controller stopped), and the two settings files printed
// with the station's secrets masked.

#include "busnames.h"
#include "ostrelrun.h"
#include "ptysession.h"
#include "sensitivesettings.h"
#include "setting.h"
#include "stationrun.h"
#include "testpaths.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// The trailing space belongs to the prompt: runLine() both waits for this text and cuts its exact
// length from the output.
const QByteArray Prompt = "Ostrel> ";

// A file that can't be opened reads as empty, so a polling check just sees no match yet and tries
// again.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces earlier content. True only if every byte was accepted; the file is closed on return,
// before a program is started to read it.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
} // namespace

// All tests share one running station, and Qt Test runs the slots in the order they are declared.
// reportsAStoppedStation() ends the controller for good, so a test that needs it running must be
// declared before that one.
class TestConfigurationCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sensitiveKeysAreTheRegistrysSecrets();
    void printsSettingsFiles_data();
    void printsSettingsFiles();
    void changesTheStationAtATerminal();
    void loadBalancingStatusOffTheController();
    void reportsAStoppedStation_data();
    void reportsAStoppedStation();

private:
    QProcessEnvironment environment() const;
    // Sends the line and waits for the next prompt; gives what the command printed.
    QByteArray runLine(PtySession& session, const QByteArray& line);

    // Must stay declared before m_vantrel, whose initializer calls into it.
    StationRun m_station;
    // A reference to the pointer the station itself holds, not a second owner. It is bound before
    // start() runs, and resetting it ends the station's own runner.
    std::unique_ptr<ProgramRunner>& m_vantrel = m_station.program(QStringLiteral("Vantrel"));
};

void TestConfigurationCommands::initTestCase()
{
    StationRun::Options options;
    options.outletDaemonStandIn = true;
    options.rfidReader = false;
    QString error;
    // A failure here makes Qt Test skip the tests, so none of them has to check that the station
    // is up.
    QVERIFY2(m_station.start(options, &error), qPrintable(error));
}

// Starts from the caller's environment but drops both file variables, so that a value set in the
// developer's shell can't point the tool at another settings file. printsSettingsFiles() puts back
// the one its row is about.
QProcessEnvironment TestConfigurationCommands::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VT_ROOT"), m_station.root());
    env.remove(QStringLiteral("VT_VANTRELCONFIG"));
    env.remove(QStringLiteral("VT_PLATFORMCONFIGINI"));
    return env;
}

// Gives the command's output with plain newlines, without echo and prompt. On a timeout it gives a
// message with what was seen so far, which then fails the caller's comparison and shows up in its
// report.
QByteArray TestConfigurationCommands::runLine(PtySession& session, const QByteArray& line)
{
    // The mark comes before the send, so that the echo and a quick answer both fall after it.
    session.mark();
    session.send(line + '\r');
    // The echo of the line comes first; the command's output ends at the next prompt.
    if (!session.waitFor(line + "\r\n") || !session.waitFor("\r\n" + Prompt, 30000))
        return "no prompt after " + line + ": " + session.sinceMark();
    QByteArray shown = session.sinceMark();
    // A line typed before the editor took the terminal is echoed twice.
    const QByteArray echo = line + "\r\n";
    // Drops everything up to the end of the echo. For a command that prints nothing, the echo's
    // own line end is the one before the prompt: what is left is "Ostrel> ", and cutting its 8
    // characters gives an empty result.
    shown = shown.mid(shown.indexOf(echo) + echo.size());
    if (shown.startsWith(echo))
        shown = shown.mid(echo.size());
    shown.chop(Prompt.size());
    // The terminal ends lines with a carriage return and newline; the expected texts use newlines
    // alone.
    return shown.replace("\r\n", "\n");
}

// Both lists are sorted, so their order doesn't matter, but a key missing, extra or repeated on
// one side fails. A newly sensitive setting has to be entered in both places.
void TestConfigurationCommands::sensitiveKeysAreTheRegistrysSecrets()
{
    QStringList registry;
    for (const Setting& setting : Setting::all()) {
        if (setting.isSensitive())
            registry << setting.keyName();
    }
    QStringList listed = SensitiveSettings::keys();
    registry.sort();
    listed.sort();
    QCOMPARE(listed, registry);
}

void TestConfigurationCommands::printsSettingsFiles_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("status");

    // Holds secrets in several forms: in the general section, in a named section, under a
    // backslash path, and with spaces around the equals sign. Plain settings and a comment with an
    // equals sign stand between them.
    const QByteArray secrets = "; comment=kept\n[General]\nprotocol=NONE\n"
                               "KirnetClientPresharedKey=0011aabb\n\n[adhoc]\n"
                               "WebPaymentsSharedSecret=s3cr3t\nWebPaymentsUrl=x\n[interface]\n"
                               "modem\\pin=1234\nmodem\\apn\\name=web\n[ocpp]\n"
                               "AuthorizationKey = 31323334\n";
    // The mask is eight asterisks whatever the length, so the four digits of the pin don't show
    // their count. It replaces all that follows the equals sign, including a space:
    // "AuthorizationKey = 31323334" becomes "AuthorizationKey =********".
    QTest::newRow("secrets masked")
        << QStringList{"show", "configuration"} << "VT_VANTRELCONFIG"
        << "station.ini" << secrets
        << QByteArray("; comment=kept\n[General]\nprotocol=NONE\nKirnetClientPresharedKey=********"
                      "\n\n[adhoc]\nWebPaymentsSharedSecret=********\nWebPaymentsUrl=x\n"
                      "[interface]\nmodem\\pin=********\nmodem\\apn\\name=web\n[ocpp]\n"
                      "AuthorizationKey =********\n")
        << 0;
    // Nothing, a lone space or a pair of quotes after the equals sign counts as unset and is
    // printed as it stands, so a reader can tell an unset secret from a masked one. The two-letter
    // password in the same file is still masked.
    QTest::newRow("unset secrets stay empty")
        << QStringList{"show", "configuration"} << "VT_VANTRELCONFIG"
        << "unset.ini"
        << QByteArray("[General]\nKirnetClientPresharedKey=\nprotocol=NONE\n[ocpp]\n"
                      "AuthorizationKey = \nChargePointId=\n[interface]\nmodem\\pin=\"\"\n"
                      "modem\\apn\\password=pw\n[Automation]\nMqttPassword=\n")
        << QByteArray("[General]\nKirnetClientPresharedKey=\nprotocol=NONE\n[ocpp]\n"
                      "AuthorizationKey = \nChargePointId=\n[interface]\nmodem\\pin=\"\"\n"
                      "modem\\apn\\password=********\n[Automation]\nMqttPassword=\n")
        << 0;
    // Only the carriage returns go; the blank line between the settings stays.
    QTest::newRow("carriage returns dropped")
        << QStringList{"show", "configuration"} << "VT_VANTRELCONFIG"
        << "crlf.ini" << QByteArray("[General]\r\nprotocol=NONE\r\n\r\nfuse=25\r\n")
        << QByteArray("[General]\nprotocol=NONE\n\nfuse=25\n") << 0;
    // The null file name makes printsSettingsFiles() write the content to the default place under
    // a root of its own and set the variable to an empty string.
    QTest::newRow("empty variable takes the default")
        << QStringList{"show", "configuration"} << "VT_VANTRELCONFIG" << QString()
        << QByteArray("[General]\nprotocol=NONE\n") << QByteArray("[General]\nprotocol=NONE\n")
        << 0;
    // An empty file is a success with no output, unlike the missing file of the next row.
    QTest::newRow("empty file") << QStringList{"show", "configuration"} << "VT_VANTRELCONFIG"
                                << "empty.ini" << QByteArray() << QByteArray() << 0;
    // The test doesn't create files whose name starts with "missing". The command then prints its
    // description and exits with 1.
    QTest::newRow("missing file gives the description")
        << QStringList{"show", "configuration"} << "VT_VANTRELCONFIG"
        << "missing.ini" << QByteArray()
        << QByteArray("\nCommand: \tshow configuration\nFunction: \tDisplay system configuration\n"
                      "Usage: \nshow configuration \n")
        << 1;
    // The platform file has its own command and variable, and loses its carriage returns as well.
    QTest::newRow("platform file")
        << QStringList{"show", "platform-config"} << "VT_PLATFORMCONFIGINI"
        << "platform.ini" << QByteArray("[outlet]\r\nsize=2\n") << QByteArray("[outlet]\nsize=2\n")
        << 0;
}

void TestConfigurationCommands::printsSettingsFiles()
{
    QFETCH(QStringList, command);
    QFETCH(QString, variable);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, out);
    QFETCH(int, status);
    // Removed with its content at the end of the function, after the tool has run.
    QTemporaryDir files;
    QProcessEnvironment env = environment();
    if (file.isEmpty()) {
        QVERIFY(QDir().mkpath(files.filePath(QStringLiteral("mnt/data/etc"))));
        QVERIFY(writeFile(files.filePath(QStringLiteral("mnt/data/etc/vantrel.ini")), content));
        // Replaces the station's root, so the default path leads to this row's file and not to the
        // settings of the running station.
        env.insert(QStringLiteral("VT_ROOT"), files.path());
        env.insert(variable, QString());
    } else {
        const QString path = files.filePath(file);
        if (!file.startsWith(QLatin1String("missing")))
            QVERIFY(writeFile(path, content));
        env.insert(variable, path);
    }
    const OstrelRun run = ostrelOnce(command, env);
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, status);
}

void TestConfigurationCommands::changesTheStationAtATerminal()
{
    // Asks the controller directly over the bus, to have a list of keys that doesn't come from the
    // tool under test.
    QDBusInterface configuration(BusNames::StationCore, StationCorePaths::ConfigurationManager,
                                 StationCoreInterfaces::ConfigurationManager,
                                 QDBusConnection::systemBus());
    const QDBusReply<QStringList> keys = configuration.call(QStringLiteral("keys"));
    QVERIFY(keys.isValid());
    // The steps below change this key, so its absence should show here and not as a refused
    // command.
    QVERIFY(keys.value().contains(QStringLiteral("ocpp/MinimumStatusDuration")));

    PtySession session;
    // Has to be filled before start(), which launches the tool.
    session.environment() = environment();
    QVERIFY(session.start(TestPaths::program(QStringLiteral("Ostrel"))));
    QVERIFY(session.waitFor(Prompt));

    QByteArray shown = runLine(session, "show parameters");
    const QList<QByteArray> lines = shown.split('\n');
    // The output ends with a newline, so the split gives one empty element more than there are
    // lines: two parameters give three elements. This check also keeps the index in the loop
    // within range.
    QCOMPARE(lines.size() - 1, keys.value().size());
    // The tool must list the parameters in the same order as the controller.
    for (int i = 0; i < keys.value().size(); ++i)
        QVERIFY2(lines.at(i).startsWith(keys.value().at(i).toUtf8() + " : "), shown.constData());
    // The newlines on both sides make this match a whole line, not the end of a longer key.
    QVERIFY2(shown.contains("\nprotocol : NONE\n"), shown.constData());

    // A successful change prints nothing, so the new value is read back with a second command.
    QCOMPARE(runLine(session, "set parameter ocpp/MinimumStatusDuration 5"), QByteArray());
    QVERIFY(runLine(session, "show parameters").contains("ocpp/MinimumStatusDuration : 5\n"));
    QCOMPARE(runLine(session, "save configuration"), QByteArray());
    const QString ini = m_station.etc() + QStringLiteral("/vantrel.ini");
    // Polls, since the file may be written after the prompt has returned. The section holds the
    // "ocpp" part of the key, so the line in the file starts with the bare name.
    QTRY_VERIFY2(readFile(ini).contains("MinimumStatusDuration=5"), readFile(ini).constData());

    // A known key with a value of the wrong kind gets one line only. An unknown key or a wrong
    // number of words also gets the usage text, as the next checks show.
    QCOMPARE(runLine(session, "set parameter ocpp/MinimumStatusDuration many"),
             QByteArray("Incorrect format for parameter\n"));
    const QByteArray setUsage = "\nCommand: \tset parameter\nFunction: \tSet configuration "
                                "parameter\nUsage: \nset parameter [parameter] [value] \n\nwhere:\n"
                                "parameter\tSystem parameter\nvalue\tSystem value\n\n";
    // Key names are case-sensitive: "protocol" is listed above, "Protocol" is unknown.
    QCOMPARE(runLine(session, "set parameter Protocol NONE"), "Unknown Parameter\n" + setUsage);
    QCOMPARE(runLine(session, "set parameter protocol"),
             "Setting incorrect parameter\n" + setUsage);
    QCOMPARE(runLine(session, "set parameter protocol NONE x"),
             "Setting incorrect parameter\n" + setUsage);

    const QByteArray upgradeUsage = "\nCommand: \tsoftware upgrade\nFunction: \tUpdate System "
                                    "software\nUsage: \nsoftware upgrade [url] \n\nwhere:\n"
                                    "url\tSoftware URL\n\n";
    // A scheme that isn't accepted is named before the usage text, while a missing URL gives the
    // usage text alone. The scheme's case doesn't matter, as the upper-case one is taken without
    // output.
    QCOMPARE(runLine(session, "software upgrade file://x"),
             "URL: file://x is incorrect\n" + upgradeUsage);
    QCOMPARE(runLine(session, "software upgrade"), upgradeUsage);
    QCOMPARE(runLine(session, "software upgrade HTTPS://192.0.2.1/image.bin"), QByteArray());
    // The extra word doesn't stop the command.
    QCOMPARE(runLine(session, "system reboot now"), QByteArray());
    // The message comes from the controller, a separate process, so it may arrive after the tool's
    // prompt and has to be polled for.
    QTRY_VERIFY2(m_vantrel->errorOutput().contains(QLatin1String("Reboot will commence")),
                 qPrintable(m_vantrel->errorOutput()));
    // Sent directly, because runLine() would wait for a prompt that doesn't come after quitting.
    session.send("quit\r");
    QCOMPARE(session.waitForExit(), 0);
}

// The station is not the site's controller: no nodes, the tree file's scheduler.
void TestConfigurationCommands::loadBalancingStatusOffTheController()
{
    const QString tree = m_station.etc() + QStringLiteral("/kirnet.ini");
    QVERIFY(writeFile(tree, "scheduler=FifoScheduler\n[site]\ntype=fuse\n"));
    const OstrelRun run = ostrelOnce({"show", "kn-status"}, environment());
    // Removed before the checks: a failing check returns at once and would leave the file for
    // later tests.
    QFile::remove(tree);
    // With no nodes each column is as wide as its heading plus one, which adds up to 79: 5 for
    // "Node", 5 for "Port", 7 for "Rating" and so on.
    const QByteArray separator(79, '-');
    // The last two separators follow each other directly, as there are no node rows between them.
    const QByteArray expected = "Current Kirnet status (0 nodes):\n\nScheduler: FifoScheduler\n" +
                                separator +
                                "\nNode Port Rating Lim1 Lim2 Lim3 Min/Max PWM A1 A2 A3 M1 M2 "
                                "M3 Phase S T O Type \n" +
                                separator + '\n' + separator + "\n\n";
    // Only the beginning is compared; what follows the node table is left open here.
    QVERIFY2(run.out.startsWith(expected), run.out.constData());
    QCOMPARE(run.exitCode, 0);
}

// The arguments are complete in each row, so that the stopped controller is what the command
// reports and not a usage error.
void TestConfigurationCommands::reportsAStoppedStation_data()
{
    QTest::addColumn<QStringList>("command");

    QTest::newRow("show parameters") << QStringList{"show", "parameters"};
    QTest::newRow("set parameter")
        << QStringList{"set", "parameter", "ocpp/MinimumStatusDuration", "5"};
    QTest::newRow("save configuration") << QStringList{"save", "configuration"};
    QTest::newRow("system reboot") << QStringList{"system", "reboot"};
    QTest::newRow("software upgrade")
        << QStringList{"software", "upgrade", "https://192.0.2.1/image.bin"};
    QTest::newRow("show tags") << QStringList{"show", "tags"};
    QTest::newRow("add tag") << QStringList{"add", "tag", "0x0a0b0c0d", "1"};
    QTest::newRow("del tag") << QStringList{"del", "tag", "0x0a0b0c0d"};
    QTest::newRow("clear tags") << QStringList{"clear", "tags"};
    QTest::newRow("start session") << QStringList{"start", "session", "1"};
    QTest::newRow("stop session") << QStringList{"stop", "session", "1"};
    QTest::newRow("show sessions") << QStringList{"show", "sessions"};
    QTest::newRow("show embedded-controllers") << QStringList{"show", "embedded-controllers"};
    QTest::newRow("show kn-status") << QStringList{"show", "kn-status"};
}

void TestConfigurationCommands::reportsAStoppedStation()
{
    QFETCH(QStringList, command);
    // Runs for each row, but only the first one ends the controller; resetting an empty pointer
    // does nothing. It isn't started again.
    m_vantrel.reset();
    // The load-balancing commands exist only beside a tree file.
    const QString tree = m_station.etc() + QStringLiteral("/kirnet.ini");
    // Written for each row, though just the load-balancing one needs it, so that all commands run
    // under the same conditions.
    QVERIFY(writeFile(tree, "scheduler=FifoScheduler\n"));
    const OstrelRun run = ostrelOnce(command, environment());
    QFile::remove(tree);
    QCOMPARE(run.out, QByteArray("Vantrel is not running\n"));
    QCOMPARE(run.exitCode, 1);
}

// Gives the tests a core application object without a GUI, as the D-Bus calls need one.
QTEST_GUILESS_MAIN(TestConfigurationCommands)
#include "tst_configurationcommands.moc"
