#include "commandrunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestCommandRunner : public QObject {
    Q_OBJECT
private slots:
    void output_data();
    void output();
    void argumentIsNeverShellText();
    void missingProgramThrows();
    void hangingProgramIsKilled();
};

void TestCommandRunner::output_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("output");
    const QByteArray longLine = QByteArray(300, 'x') + "\n";
    QTest::newRow("nothing") << "true" << QStringList{} << QByteArray();
    QTest::newRow("300-character line")
        << "printf" << QStringList{"%s\\n", QString(300, 'x')} << longLine;
    QTest::newRow("non-zero exit")
        << "sh" << QStringList{"-c", "echo out; echo err >&2; exit 3"} << QByteArray("out\n");
    QTest::newRow("several lines") << "printf" << QStringList{"a\\nb\\n"} << QByteArray("a\nb\n");
}

void TestCommandRunner::output()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);
    std::vector<std::string> list;
    for (const QString& argument : arguments)
        list.push_back(argument.toStdString());
    QCOMPARE(QByteArray::fromStdString(runCommand(program.toStdString(), list)), output);
}

void TestCommandRunner::argumentIsNeverShellText()
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("x"));
    const std::string result = runCommand(
        "echo", {"; touch " + marker.toStdString(), "$(touch " + marker.toStdString() + ")"});
    QCOMPARE(QString::fromStdString(result),
             QStringLiteral("; touch %1 $(touch %1)\n").arg(marker));
    QVERIFY(!QFile::exists(marker));
}

void TestCommandRunner::missingProgramThrows()
{
    try {
        runCommand("/no/such/program", {"-d", "0"});
        QFAIL("no error");
    } catch (const std::runtime_error& error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("popen() failed!"));
    }
}

void TestCommandRunner::hangingProgramIsKilled()
{
    QElapsedTimer timer;
    timer.start();
    const std::string result =
        runCommand("sh", {"-c", "echo started; exec sleep 30"}, std::chrono::milliseconds(300));
    QCOMPARE(QString::fromStdString(result), QStringLiteral("started\n"));
    QVERIFY(timer.elapsed() < 5000);
}

QTEST_GUILESS_MAIN(TestCommandRunner)
#include "tst_commandrunner.moc"
