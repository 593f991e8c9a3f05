// The tool as a user meets it: one-shot runs with their exit status, the help texts, piped
// input, and the interactive loop on a pseudo-terminal (banner, prompt, completion, quoting,
// empty lines, history, quit and end of input).

#include "ostrelrun.h"
#include "ptysession.h"
#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QByteArray Prompt = "Ostrel> ";

QByteArray golden(const QString& name)
{
    QFile file(TestPaths::source(QStringLiteral("tests/cli/app/golden/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing golden file");
}
} // namespace

class TestOstrel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void oneShot_data();
    void oneShot();
    void helpTexts_data();
    void helpTexts();
    void readsPipedLines();
    void completes_data();
    void completes();
    void handlesLinesAtTheTerminal();
    void endsWithStatusZero_data();
    void endsWithStatusZero();
    void keepsTheLastHundredLines();

private:
    QProcessEnvironment environment(bool withKirnet) const;
    void startSession(PtySession& session);

    QTemporaryDir m_plainRoot;
    QTemporaryDir m_kirnetRoot;
};

void TestOstrel::initTestCase()
{
    const QString etc = m_kirnetRoot.filePath(QStringLiteral("mnt/data/etc"));
    QVERIFY(QDir().mkpath(etc));
    QFile kirnet(etc + QStringLiteral("/kirnet.ini"));
    QVERIFY(kirnet.open(QIODevice::WriteOnly));
}

QProcessEnvironment TestOstrel::environment(bool withKirnet) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VT_ROOT"), withKirnet ? m_kirnetRoot.path() : m_plainRoot.path());
    // Nothing here may reach a real bus.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + m_plainRoot.filePath(QStringLiteral("no-bus")));
    return env;
}

void TestOstrel::startSession(PtySession& session)
{
    session.environment() = environment(false);
    session.environment().insert(QStringLiteral("TERM"), QStringLiteral("vt100"));
    QVERIFY(session.start(TestPaths::program(QStringLiteral("Ostrel"))));
    QVERIFY2(session.waitFor(Prompt), session.output().constData());
}

void TestOstrel::oneShot_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("kirnet");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("status");

    QTest::newRow("two words run the command")
        << QStringList{"show", "tags"} << false << QByteArray("Vantrel is not running\n") << 1;
    QTest::newRow("one word with a blank")
        << QStringList{"show tags"} << false << QByteArray("show tags: command not found\n") << 1;
    QTest::newRow("case matters") << QStringList{"Show", "tags"} << false
                                  << QByteArray("Show tags: command not found\n") << 1;
    QTest::newRow("no abbreviation")
        << QStringList{"sho", "tags"} << false << QByteArray("sho tags: command not found\n") << 1;
    QTest::newRow("inner word alone")
        << QStringList{"show"} << false << QByteArray("show: command not found\n") << 1;
    QTest::newRow("extra words reach the handler")
        << QStringList{"quit", "now"} << false << QByteArray() << 0;
    QTest::newRow("help on an inner word")
        << QStringList{"help", "show"} << false << QByteArray("show: command not found\n") << 0;
    QTest::newRow("load balancing without its file")
        << QStringList{"show", "kn-status"} << false
        << QByteArray("show kn-status: command not found\n") << 1;
    // The tree file is empty.
    QTest::newRow("load balancing with its file")
        << QStringList{"show", "kn-config"} << true << QByteArray() << 0;
}

void TestOstrel::oneShot()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, kirnet);
    QFETCH(QByteArray, out);
    QFETCH(int, status);
    const OstrelRun run = ostrelOnce(arguments, environment(kirnet));
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, status);
}

void TestOstrel::helpTexts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("kirnet");
    QTest::addColumn<QString>("golden");

    QTest::newRow("listing") << QStringList{"help"} << false << "help.txt";
    QTest::newRow("listing with load balancing")
        << QStringList{"help"} << true << "help-kirnet.txt";
    QTest::newRow("quit") << QStringList{"help", "quit"} << false << "help-quit.txt";
    QTest::newRow("help") << QStringList{"help", "help"} << false << "help-help.txt";
    QTest::newRow("add tag") << QStringList{"help", "add", "tag"} << false << "help-add-tag.txt";
    QTest::newRow("long description")
        << QStringList{"help", "show", "kn-status"} << true << "help-kn-status.txt";
}

void TestOstrel::helpTexts()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, kirnet);
    QFETCH(QString, golden);
    const OstrelRun run = ostrelOnce(arguments, environment(kirnet));
    QCOMPARE(run.out, ::golden(golden));
    QCOMPARE(run.exitCode, 0);
}

void TestOstrel::readsPipedLines()
{
    const OstrelRun run = ostrelOnce({}, environment(false), "help\nquit\nhelp\n");
    // The banner, then the listing once: "quit" ends the loop before the last line.
    QVERIFY2(run.out.startsWith("Ostrel Version:"), run.out.constData());
    QVERIFY2(run.out.endsWith(golden(QStringLiteral("help.txt"))), run.out.constData());
    QCOMPARE(run.out.count("Help and Usage"), 1);
    QCOMPARE(run.exitCode, 0);
}

void TestOstrel::completes_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("single candidate") << QByteArray("q") << QByteArray("quit");
    QTest::newRow("first words with s")
        << QByteArray("s")
        << QByteArray("save    set    show    software    start    stop    system    ");
    QTest::newRow("empty line")
        << QByteArray()
        << QByteArray(
               "add    clear    del    help    mdns-browse    quit    save    set    show    "
               "software    start    stop    system    ");
    QTest::newRow("after an inner word")
        << QByteArray("show")
        << QByteArray("configuration    embedded-controllers    modbus-meters    modem-status    "
                      "parameters    platform-config    sessions    system-status    tags    ");
    QTest::newRow("second word") << QByteArray("show modbus") << QByteArray("show modbus-meters");
}

void TestOstrel::completes()
{
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, shown);
    PtySession session;
    startSession(session);
    session.mark();
    session.send(typed + '\t');
    QVERIFY2(session.waitFor(shown), session.sinceMark().constData());
    if (typed == "q") {
        // The completed line runs as typed out.
        session.send("\r");
        QCOMPARE(session.waitForExit(), 0);
    }
}

void TestOstrel::handlesLinesAtTheTerminal()
{
    PtySession session;
    startSession(session);
    QVERIFY(session.output().startsWith("Ostrel Version:"));
    QVERIFY2(session.output().contains("\r\n\r\nOstrel> "), session.output().constData());

    // An open quote is reported and the next line continues its word.
    session.mark();
    session.send("show \"ta\r");
    QVERIFY2(session.waitFor("Unterminated qoutes"), session.sinceMark().constData());
    session.send("gs\"\r");
    QVERIFY2(session.waitFor("gs: command not found"), session.sinceMark().constData());

    // Lines without words print nothing.
    for (const QByteArray& line : {QByteArray("\r"), QByteArray("   \r"), QByteArray("\\\r")}) {
        QVERIFY(session.waitFor(Prompt));
        session.mark();
        session.send(line);
        QVERIFY(session.waitFor(Prompt));
        const QByteArray shown = session.sinceMark();
        QVERIFY2(!shown.contains("not found") && !shown.contains("error") &&
                     !shown.contains("qoutes"),
                 shown.constData());
    }

    for (const QByteArray& line : {QByteArray("Show tags"), QByteArray("sho tags")}) {
        session.mark();
        session.send(line + '\r');
        QVERIFY2(session.waitFor(line + ": command not found"), session.sinceMark().constData());
    }
    session.mark();
    session.send("help\r");
    QVERIFY(session.waitFor("system reboot"));
}

void TestOstrel::endsWithStatusZero_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::newRow("quit") << QByteArray("quit\r");
    QTest::newRow("end of input") << QByteArray("\x04");
}

void TestOstrel::endsWithStatusZero()
{
    QFETCH(QByteArray, keys);
    PtySession session;
    startSession(session);
    // Typed at the prompt: a control-D typed ahead while the terminal is between lines is the
    // terminal's own end of a line, not a key the tool reads.
    session.mark();
    session.send("nothing here\r");
    QVERIFY2(session.waitFor(Prompt), session.sinceMark().constData());
    QVERIFY2(session.sinceMark().contains("nothing here: command not found"),
             session.sinceMark().constData());
    // Once the prompt shows, the editor reads key by key: a control-D typed now is its own.
    QVERIFY(!session.inLineMode());
    session.send(keys);
    QCOMPARE(session.waitForExit(), 0);
    // The last line is ended, control-D included, so the shell's prompt starts on its own.
    const QByteArray output = session.output();
    QVERIFY2(output.mid(output.lastIndexOf(Prompt)).endsWith("\r\n"), output.constData());
}

void TestOstrel::keepsTheLastHundredLines()
{
    PtySession session;
    startSession(session);
    for (int i = 1; i <= 101; ++i) {
        const QByteArray line = "n" + QByteArray::number(i);
        session.send(line + '\r');
        QVERIFY(session.waitFor(line + ": command not found"));
    }
    // One step more than the history holds stays on its oldest line, n2.
    session.mark();
    session.send(QByteArray(101, '\x10') + '\r');
    QVERIFY2(session.waitFor(": command not found"), session.sinceMark().constData());
    QVERIFY2(session.sinceMark().contains("n2: command not found"),
             session.sinceMark().constData());
}

QTEST_GUILESS_MAIN(TestOstrel)
#include "tst_ostrel.moc"
