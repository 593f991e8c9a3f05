#include "busnames.h"
#include "filesystemsync.h"
#include "fuse.h"
#include "httperror.h"
#include "standin.h"
#include "testbus.h"
#include "ubootenv.h"
#include "webbus.h"
#include "webtestsupport.h"

#include <QDir>
#include <QtTest>

#include <atomic>
#include <thread>

using Entries = QList<QPair<QString, QString>>;
// Lets the list travel through a QVariant, which QFETCH needs. The macro takes one argument, so
// the alias also hides the comma inside QPair<QString, QString>.
Q_DECLARE_METATYPE(Entries)

namespace {

// Notes what UbootEnv::set() hands on and writes nothing, so a test can tell a refused change (no
// call) from an accepted one.
class RecordingEnvironment : public FwEnvironment {
public:
    void setFwEnvVariable(const std::string& key, const std::string& value) override
    {
        // Key and value are joined without escaping: "vendor" with "a=b c" is recorded as
        // "vendor=a=b c".
        calls.push_back(key + "=" + value);
    }
    std::vector<std::string> calls;
};

} // namespace

// The platform's boot environment file and the fuse reader.
class TestPlatformFiles : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls a slot of this name before each test function and before each data row.
    void init();
    void platformConf_data();
    void platformConf();
    void missingFileKeepsValues();
    void setThroughSystemManager();
    void setRefusesLineBreaks_data();
    void setRefusesLineBreaks();
    void readsDuringReloads();
    void fuseWord_data();
    void fuseWord();

private:
    // Builds a name and creates nothing. The result holds until the next init() replaces the
    // folder.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPlatformFiles::init()
{
    // The assignment destroys the previous QTemporaryDir, which deletes its folder, so no file is
    // carried over from one row to the next.
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestPlatformFiles::platformConf_data()
{
    // Each row pairs the file's text with the lookups to try on it. An expected "" means either an
    // empty value or no such key, as get() answers both alike.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Entries>("entries");
    QTest::newRow("plain") << QByteArray("serialno=ABC123\n") << Entries{{"serialno", "ABC123"}};
    // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c".
    QTest::newRow("further equals")
        << QByteArray("a=b=c\nkey=\n") << Entries{{"a", "b=c"}, {"key", ""}};
    // Nothing is trimmed: the key is "vendor " with its blank, and asking for "vendor" finds
    // nothing.
    QTest::newRow("spaces kept") << QByteArray("vendor = x\n")
                                 << Entries{{"vendor ", " x"}, {"vendor", ""}};
    // Only LF ends a line. The CR of a CRLF file stays at the end of the value.
    QTest::newRow("CR kept") << QByteArray("model=M1\r\nhw_rev=3\r\n")
                             << Entries{{"model", "M1\r"}, {"hw_rev", "3\r"}};
    QTest::newRow("lines without =")
        << QByteArray("junk\n\nmodel=M2\n") << Entries{{"model", "M2"}, {"junk", ""}};
    QTest::newRow("last line wins") << QByteArray("k=1\nk=2\n") << Entries{{"k", "2"}};
    QTest::newRow("no final line end") << QByteArray("k=v") << Entries{{"k", "v"}};
}

void TestPlatformFiles::platformConf()
{
    QFETCH(QByteArray, text);
    QFETCH(Entries, entries);
    QVERIFY(writeBytes(path("platform.conf"), text));
    UbootEnv env(std::make_shared<RecordingEnvironment>(), path("platform.conf").toStdString());
    for (const auto& [key, value] : entries)
        QCOMPARE(QString::fromStdString(env.get(key.toStdString())), value);
    // An unknown key gives an empty string and no exception.
    QCOMPARE(env.get("unknown"), std::string());
}

void TestPlatformFiles::missingFileKeepsValues()
{
    QVERIFY(writeBytes(path("platform.conf"), "vendor=V\n"));
    UbootEnv env(std::make_shared<RecordingEnvironment>(), path("platform.conf").toStdString());
    // The file goes after the constructor has read it and before reload(), so the "V" found below
    // can only be the value kept from the first load.
    QFile::remove(path("platform.conf"));
    env.reload();
    QCOMPARE(env.get("vendor"), std::string("V"));
    // A file that was absent from the start is no error either; the lookups are just empty.
    UbootEnv empty(std::make_shared<RecordingEnvironment>(), path("none.conf").toStdString());
    QCOMPARE(empty.get("vendor"), std::string());
}

void TestPlatformFiles::setThroughSystemManager()
{
    TestBus bus;
    QVERIFY(bus.start());
    WebBus::setCallTimeoutMs(1000);
    StandIn sysmanager(QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager);
    QVERIFY2(sysmanager.start(), qPrintable(sysmanager.errorOutput()));
    const QString conf = sysmanager.root() + QStringLiteral("/var/tmp/platform.conf");
    QVERIFY(writeBytes(conf, "vendor=old\nserialno=S1\n"));
    UbootEnv env(std::make_shared<SystemManagerSync>(), conf.toStdString());
    QCOMPARE(env.get("vendor"), std::string("old"));

    env.set("vendor", "new vendor");
    QCOMPARE(env.get("vendor"), std::string("new vendor"));
    QCOMPARE(env.get("serialno"), std::string("S1"));
    // Looks for the whole call text, which shows that key and value arrive in this order and that
    // the blank in the value does not split it.
    QVERIFY(sysmanager.control().Calls().value().contains(
        QStringLiteral("com.orvex.System.SetFwEnvVariable(\"vendor\", \"new vendor\")")));

    QVERIFY(succeeded(sysmanager.control().SetProperty(
        SysManagerPaths::System, QStringLiteral("org.vantrel.sim.System"),
        QStringLiteral("FailCalls"), QDBusVariant(true))));
    try {
        env.set("vendor", "third");
        QFAIL("no error");
    } catch (const HttpError& error) {
        QCOMPARE(error.status(), 500);
        QCOMPARE(QByteArray(error.what()), QByteArray("DBus error"));
    }
    // The failed set() must leave the earlier value in place; "third" may not show up in get().
    QCOMPARE(env.get("vendor"), std::string("new vendor"));
    // The switch is still on, so a direct sync call has to report the failure as an HttpError as
    // well.
    QVERIFY_THROWS_EXCEPTION(HttpError, SystemManagerSync().syncFileSystem());
}

void TestPlatformFiles::setRefusesLineBreaks_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    // Written as it is, this value would add a second line, and as the last line wins it would
    // replace the real serialno.
    QTest::newRow("LF in value") << QByteArray("vendor") << QByteArray("x\nserialno=forged");
    QTest::newRow("CR in value") << QByteArray("vendor") << QByteArray("x\r");
    // The explicit length keeps the bytes from the NUL on. Without it the value would end at "x"
    // and be a valid one.
    QTest::newRow("NUL in value") << QByteArray("vendor") << QByteArray("x\0y", 3);
    // An '=' in the key would move the split: "a=b" with "x" would read back as key "a", value
    // "b=x".
    QTest::newRow("equals in key") << QByteArray("a=b") << QByteArray("x");
    QTest::newRow("LF in key") << QByteArray("a\nb") << QByteArray("x");
}

void TestPlatformFiles::setRefusesLineBreaks()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    // The test keeps its own pointer so that it can look at the calls after UbootEnv has been
    // given the object.
    auto environment = std::make_shared<RecordingEnvironment>();
    UbootEnv env(environment, path("platform.conf").toStdString());
    try {
        env.set(key.toStdString(), value.toStdString());
        QFAIL("accepted");
    } catch (const HttpError& error) {
        QCOMPARE(error.status(), 400);
    }
    // The refusal has to come before the environment is called, not after it.
    QVERIFY(environment->calls.empty());
    // An '=' is refused in a key but allowed in a value, and the object still works after a
    // refusal.
    env.set("vendor", "a=b c");
    QCOMPARE(environment->calls, std::vector<std::string>{"vendor=a=b c"});
}

// Eight threads look up values while the main thread reloads an unchanged file. Old and new tables
// are equal, so a wrong answer means that a reader saw a table half filled.
void TestPlatformFiles::readsDuringReloads()
{
    QByteArray text;
    for (int i = 0; i < 50; ++i)
        text += "key" + QByteArray::number(i) + "=value" + QByteArray::number(i) + "\n";
    QVERIFY(writeBytes(path("platform.conf"), text));
    UbootEnv env(std::make_shared<RecordingEnvironment>(), path("platform.conf").toStdString());
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        // The loop changes t, so each thread needs its own copy. What is captured by reference
        // outlives the threads, because they are joined below.
        readers.emplace_back([&, t] {
            while (!done) {
                // Gives the keys 0, 6, 12 up to 42, all within the 50 written.
                const int i = t * 6;
                // Mismatches are counted here and compared on the main thread, since a failing
                // QCOMPARE would only return from the lambda.
                if (env.get("key" + std::to_string(i)) != "value" + std::to_string(i))
                    ++wrong;
            }
        });
    }
    for (int i = 0; i < 1000; ++i)
        env.reload();
    // Must come before the joins, or the readers would loop forever. Put no QVERIFY between
    // starting and joining them: its early return would destroy joinable threads, which ends the
    // program.
    done = true;
    for (auto& reader : readers)
        reader.join();
    QCOMPARE(wrong.load(), 0);
}

void TestPlatformFiles::fuseWord_data()
{
    QTest::addColumn<int>("fileSize"); // -1: no file
    QTest::addColumn<bool>("ignoreErrors");
    QTest::addColumn<uint>("bank");
    QTest::addColumn<uint>("word");
    QTest::addColumn<bool>("result");
    QTest::addColumn<uint>("value");
    QTest::addColumn<QString>("logLine");
    // The start value of the output argument. Finding it again shows that a failed read wrote
    // nothing there.
    const uint untouched = 0xdeadbeef;
    // A bank has 8 words of 4 bytes, so the offset is (5 * 8 + 7) * 4 = 188, the last word of a
    // 192-byte file.
    QTest::newRow("bank 5 word 7")
        << 192 << false << 5u << 7u << true << 0x12345678u
        << "<6>[getFuseWord] Getting word from offset 188 (bank 5 word 7)";
    QTest::newRow("bank 0 word 0") << 192 << false << 0u << 0u << true << 0x03020100u
                                   << "<6>[getFuseWord] Fuse value: 0x03020100";
    QTest::newRow("bank 6") << 192 << false << 6u << 0u << false << untouched
                            << "<3>[getFuseWord] Reading banks beyond bank 5 is not supported!";
    // Word 8 of bank 0 would lie at offset 32, well inside the file, so the range check has to
    // refuse it; the read itself would succeed.
    QTest::newRow("word 8") << 192 << false << 0u << 8u << false << untouched
                            << "<3>[getFuseWord] Attempted to read non-existent word 8";
    // Only two of the four bytes from offset 188 exist. A partial read counts as a failure, and
    // its bytes do not reach the output.
    QTest::newRow("short file") << 190 << false << 5u << 7u << false << untouched
                                << "<3>[getFuseWord] Fuse read failed!";
    // Ignoring errors changes the result to true and nothing else: the value stays unwritten and
    // the error is still logged.
    QTest::newRow("short file, ignored")
        << 190 << true << 5u << 7u << true << untouched << "<3>[getFuseWord] Fuse read failed!";
    QTest::newRow("missing") << -1 << false << 0u << 0u << false << untouched
                             << "<3>[getFuseWord] Failed to access fuse memory area at: FILE";
    QTest::newRow("missing, ignored")
        << -1 << true << 0u << 0u << true << untouched
        << "<3>[getFuseWord] Failed to access fuse memory area at: FILE";
}

void TestPlatformFiles::fuseWord()
{
    QFETCH(int, fileSize);
    QFETCH(bool, ignoreErrors);
    QFETCH(uint, bank);
    QFETCH(uint, word);
    QFETCH(bool, result);
    QFETCH(uint, value);
    QFETCH(QString, logLine);
    const QString file = path("nvmem");
    if (fileSize >= 0) {
        QByteArray bytes;
        // Each byte holds its own offset, so word 0 is 00 01 02 03, which reads as 0x03020100 in
        // little-endian order.
        for (int i = 0; i < fileSize; ++i)
            bytes += char(i);
        // Replaces the last word without changing the file's length. A 190-byte file has no full
        // word there and is left alone.
        if (fileSize >= 192)
            bytes.replace(188, 4, QByteArray("\x78\x56\x34\x12", 4));
        QVERIFY(writeBytes(file, bytes));
    }
    // Set up before the Fuse object, so that lines logged during its construction are caught too.
    LogCapture log;
    const Fuse fuse(ignoreErrors, file.toStdString());
    std::uint32_t got = 0xdeadbeef;
    QCOMPARE(fuse.getFuseWord(bank, word, got), result);
    QCOMPARE(uint(got), value);
    // The folder's name is not known when the rows are built, so they carry FILE, which is filled
    // in here.
    QVERIFY2(log.contains(QString(logLine).replace("FILE", file)),
             qPrintable(log.lines().join('\n')));
    QCOMPARE(log.contains(QStringLiteral("<4>[Fuse] Ignoring fuse read errors.")), ignoreErrors);
}

// Provides a main() with a QCoreApplication, which needs no display. The moc output is included
// below because the Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(TestPlatformFiles)
#include "tst_platformfiles.moc"
