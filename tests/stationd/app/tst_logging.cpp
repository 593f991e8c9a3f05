/*
 * Checks the text each installed message pattern yields, by handing qFormatLogMessage() a
 * hand-built context instead of capturing output, and checks a bounded string copy. The patterns
 * are process-wide state, so a test installs the one it needs and cleanup() puts the journal
 * pattern back after every function and data row.
 */
#include "logging.h"

#include <QTest>

#include <cstring>

class TestLogging : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { installJournalMessagePattern(); }
    void journalPrefix_data();
    void journalPrefix();
    void silentPatternFormatsNothing();
    void consolePatternColours();
    void copyString_data();
    void copyString();
};

void TestLogging::journalPrefix_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("line");
    QTest::newRow("debug") << int(QtDebugMsg) << "<7>[station] hello";
    QTest::newRow("info") << int(QtInfoMsg) << "<6>[station] hello";
    QTest::newRow("warning") << int(QtWarningMsg) << "<4>[station] hello";
    QTest::newRow("critical") << int(QtCriticalMsg) << "<3>[station] hello";
    QTest::newRow("fatal") << int(QtFatalMsg) << "<2>[station] hello";
}

void TestLogging::journalPrefix()
{
    QFETCH(int, type);
    installJournalMessagePattern();
    // The category name comes from the program's own category, so the "[station]" in the expected
    // lines checks that name too.
    const QMessageLogContext context(nullptr, 0, nullptr, lcStation().categoryName());
    QTEST(qFormatLogMessage(QtMsgType(type), context, QStringLiteral("hello")), "line");
}

void TestLogging::silentPatternFormatsNothing()
{
    installSilentMessagePattern();
    const QMessageLogContext context(nullptr, 0, nullptr, "station");
    // Formatting alone does not end the process, so even the fatal type can be tried here.
    QVERIFY(qFormatLogMessage(QtFatalMsg, context, QStringLiteral("x")).isEmpty());
}

void TestLogging::consolePatternColours()
{
    installConsoleMessagePattern();
    const QMessageLogContext context(nullptr, 0, nullptr, "config");
    const QString warning = qFormatLogMessage(QtWarningMsg, context, QStringLiteral("w"));
    QVERIFY(warning.contains(QStringLiteral("\33[1;33m[config] w\33[0m")));
    const QString info = qFormatLogMessage(QtInfoMsg, context, QStringLiteral("i"));
    QVERIFY(info.endsWith(QStringLiteral(" [config] i")));
    QVERIFY(!info.contains(QLatin1Char('\33')));
}

void TestLogging::copyString_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("kept");
    QTest::newRow("short") << 9 << 9;
    QTest::newRow("63 fits") << 63 << 63;
    QTest::newRow("64 cut to 63") << 64 << 63;
    QTest::newRow("long cut to 63") << 200 << 63;
}

void TestLogging::copyString()
{
    QFETCH(int, length);
    QFETCH(int, kept);
    char buffer[64];
    // Filled with a visible character, so that a missing terminator or an untouched tail shows up.
    std::memset(buffer, 'x', sizeof(buffer));
    // "outlet." has 7 characters, so length 9 gives "outlet.11"; a length below 7 would wrap to a
    // huge count.
    const std::string source = "outlet." + std::string(length - 7, '1');
    // The :: is needed, as this test method has the same name and would hide the function.
    QCOMPARE(::copyString(buffer, sizeof(buffer), source), buffer);
    QCOMPARE(int(std::strlen(buffer)), kept);
    QCOMPARE(std::string(buffer), source.substr(0, kept));
    // The whole rest must be zero, not just the terminator: for length 9 that is bytes 9 to 63.
    for (int i = kept; i < 64; ++i)
        QCOMPARE(buffer[i], '\0');
}

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
