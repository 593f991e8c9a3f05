/*
 * Checks the exact bytes the logger writes: the priority prefix, the cut of long messages and
 * whole lines from several threads. Each test hands capture a function that logs; capture installs
 * a logger on a temporary file, runs the function, uninstalls the logger and returns what the file
 * holds. Because logf finds the installed logger by itself, the tests ignore the reference they
 * are given.
 */
#include "logger.h"

#include <QFile>
#include <QTemporaryFile>
#include <QtTest>

#include <thread>
#include <vector>

class TestWebLogger : public QObject {
    Q_OBJECT
private slots:
    void line_data();
    void line();
    void longMessageIsCut();
    void threadsNeverInterleave();

private:
    static QByteArray capture(const std::function<void(Logger&)>& write);
};

QByteArray TestWebLogger::capture(const std::function<void(Logger&)>& write)
{
    QTemporaryFile file;
    file.open();
    std::FILE* stream = std::fopen(file.fileName().toLocal8Bit().constData(), "w");
    {
        auto logger = std::make_shared<Logger>(stream);
        Logger::install(logger);
        write(*logger);
        // The logger is uninstalled and released while its stream is still open; closing the
        // stream first would leave an installed logger with a dead handle.
        Logger::install(nullptr);
    }
    // fclose writes out what stdio still buffers, so the file may be read only after it.
    std::fclose(stream);
    QFile reader(file.fileName());
    reader.open(QIODevice::ReadOnly);
    return reader.readAll();
}

// The number in angle brackets is the syslog level: verbose and debug share 7, and a priority
// outside the table falls back to 6, the level of info.
void TestWebLogger::line_data()
{
    QTest::addColumn<uint>("priority");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("verbose") << 0u << QByteArray("a") << QByteArray("m")
                             << QByteArray("<7>[a] m\n");
    QTest::newRow("debug") << 1u << QByteArray("ServerThread") << QByteArray("Running OATPP server")
                           << QByteArray("<7>[ServerThread] Running OATPP server\n");
    QTest::newRow("info") << 2u << QByteArray("main") << QByteArray("x")
                          << QByteArray("<6>[main] x\n");
    QTest::newRow("warning") << 3u << QByteArray("Fuse") << QByteArray("Ignoring fuse read errors.")
                             << QByteArray("<4>[Fuse] Ignoring fuse read errors.\n");
    QTest::newRow("error") << 4u << QByteArray("e") << QByteArray("y") << QByteArray("<3>[e] y\n");
    QTest::newRow("outside the table")
        << 5u << QByteArray("t") << QByteArray("z") << QByteArray("<6>[t] z\n");
    QTest::newRow("empty tag") << 2u << QByteArray() << QByteArray("m") << QByteArray("<6>[] m\n");
}

void TestWebLogger::line()
{
    QFETCH(uint, priority);
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    QCOMPARE(capture([&](Logger&) { logf(priority, tag.constData(), "%s", message.constData()); }),
             expected);
}

void TestWebLogger::longMessageIsCut()
{
    const std::string message(5000, 'x');
    const QByteArray output = capture([&](Logger&) { logf(LogInfo, "t", "%s", message.c_str()); });
    // The message is cut to 4095 characters, but prefix and line feed come on top, so even a cut
    // line ends properly.
    QCOMPARE(output, "<6>[t] " + QByteArray(4095, 'x') + "\n");
}

void TestWebLogger::threadsNeverInterleave()
{
    constexpr int threads = 8;
    constexpr int lines = 400;
    const QByteArray output = capture([&](Logger&) {
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([t] {
                const std::string text(300, char('a' + t));
                for (int i = 0; i < lines; ++i)
                    logf(LogInfo, "w", "%s", text.c_str());
            });
        }
        // The writers must end inside this function, since capture closes the stream after it, and
        // destroying a thread that was not joined terminates the program.
        for (auto& writer : writers)
            writer.join();
    });
    const QList<QByteArray> written = output.split('\n');
    // The 3200 lines each end in a line feed, so split returns one more, empty, piece.
    QCOMPARE(written.size(), threads * lines + 1);
    for (int i = 0; i < threads * lines; ++i) {
        const QByteArray& entry = written.at(i);
        QCOMPARE(entry.size(), 7 + 300);
        QVERIFY(entry.startsWith("<6>[w] "));
        // The prefix is 7 bytes, so index 7 holds the thread's letter. The letters run from a to h
        // and never match the prefix's "w", so a full count of 300 proves the line unmixed.
        QCOMPARE(entry.count(entry.at(7)), 300);
    }
}

QTEST_GUILESS_MAIN(TestWebLogger)
#include "tst_weblogger.moc"
