/*
 * Checks how start arguments become a StartOptions and how the database directory is then chosen
 * from option, environment and compiled in path. The parse rows go through StartOptions::parse(),
 * while the directory rows set dbPath directly and change the environment of the test process
 * before they resolve.
 */
#include "startoptions.h"
#include "stationpaths.h"

#include <QTest>

class TestStartOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void databaseDir_data();
    void databaseDir();
};

void TestStartOptions::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("configGiven");
    QTest::addColumn<QString>("configPath");
    QTest::addColumn<bool>("platformGiven");
    QTest::addColumn<QString>("platformPath");
    QTest::addColumn<QString>("dbPath");

    QTest::newRow("none") << QStringList{"Vantrel"} << false << "" << false << ""
                          << "";
    QTest::newRow("all") << QStringList{"Vantrel", "--config=/a.ini", "--platform=/p.ini",
                                        "--dbpath=/db"}
                         << true << "/a.ini" << true << "/p.ini"
                         << "/db";
    // The path is empty with or without this option, so only the given flag tells the two cases
    // apart.
    QTest::newRow("empty config still given")
        << QStringList{"--config="} << true << "" << false << ""
        << "";
    QTest::newRow("empty platform still given")
        << QStringList{"--platform="} << false << "" << true << ""
        << "";
    QTest::newRow("later config wins")
        << QStringList{"--config=/first", "--config=/second"} << true << "/second" << false << ""
        << "";
    // The last value replaces the earlier one even when empty, so "/db" is dropped and the result
    // equals that of no option.
    QTest::newRow("later dbpath wins, even empty")
        << QStringList{"--dbpath=/db", "--dbpath="} << false << "" << false << ""
        << "";
    QTest::newRow("case matters") << QStringList{"--Config=/x", "--PLATFORM=/y", "--DBPATH=/z"}
                                  << false << "" << false << ""
                                  << "";
    // Only the first equals sign separates name and value: "--config=/a=b" gives "/a=b".
    QTest::newRow("value keeps equals signs")
        << QStringList{"--config=/a=b"} << true << "/a=b" << false << ""
        << "";
    // The first entry of the list is parsed like the others, so callers need not put a program
    // name in front.
    QTest::newRow("program name is looked at too")
        << QStringList{"--dbpath=/from-argv0"} << false << "" << false << ""
        << "/from-argv0";
}

void TestStartOptions::parse()
{
    QFETCH(QStringList, arguments);
    const StartOptions options = StartOptions::parse(arguments);
    QTEST(options.configGiven, "configGiven");
    QTEST(options.configPath, "configPath");
    QTEST(options.platformGiven, "platformGiven");
    QTEST(options.platformPath, "platformPath");
    QTEST(options.dbPath, "dbPath");
}

void TestStartOptions::databaseDir_data()
{
    QTest::addColumn<QString>("dbArgument");
    QTest::addColumn<QByteArray>("vtDb");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("fallback");

    QTest::newRow("option wins over env") << "/opt" << QByteArray("/env") << "/opt" << false;
    QTest::newRow("env when no option") << "" << QByteArray("/env") << "/env" << false;
    // The compiled in path lies below VT_ROOT, here "/root", and is the one case that reports a
    // fallback.
    QTest::newRow("compiled in") << "" << QByteArray() << "/root/mnt/data/etc/db" << true;
}

void TestStartOptions::databaseDir()
{
    QFETCH(QString, dbArgument);
    QFETCH(QByteArray, vtDb);
    qputenv("VT_ROOT", "/root");
    // An empty column means that VT_DB is removed, not that it is set to an empty string.
    if (vtDb.isEmpty())
        qunsetenv("VT_DB");
    else
        qputenv("VT_DB", vtDb);
    StartOptions options;
    options.dbPath = dbArgument;
    const DatabaseDir dir = resolveDatabaseDir(options);
    QTEST(dir.path, "expected");
    QTEST(dir.fallback, "fallback");
    // Each row sets or removes both variables before it resolves, so a failed check that returns
    // early does not disturb the next row.
    qunsetenv("VT_DB");
    qunsetenv("VT_ROOT");
}

QTEST_GUILESS_MAIN(TestStartOptions)
#include "tst_startoptions.moc"
