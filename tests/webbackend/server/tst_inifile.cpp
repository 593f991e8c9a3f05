#include "httperror.h"
#include "inifilehandler.h"
#include "webtestsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRandomGenerator>
#include <QtTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using Expected = QList<QStringList>; // section, key, value

Q_DECLARE_METATYPE(Expected)

namespace {

// Every entry as "section|key|value", in map order.
QStringList flatten(const IniMap& map)
{
    QStringList result;
    for (const auto& section : map.sections) {
        if (section.entries.isEmpty())
            result << section.name + "|";
        for (const auto& [key, value] : section.entries)
            result << section.name + "|" + key + "|" + value;
    }
    return result;
}

} // namespace

class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void read_data();
    void read();
    void write();
    void getValue();
    void merge_data();
    void merge();
    void refusedMerge_data();
    void refusedMerge();
    void jsonViewHidesSecrets();
    void lockFileIsRespected();
    void abandonedEmptyLockIsRemoved();
    void interruptedRewritesLeaveWholeFiles();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("vantrel.ini")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestIniFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestIniFile::read_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("spaces around =")
        << QByteArray("[G]\nkey = value\n") << QStringList{"G|key|value"};
    QTest::newRow("further =") << QByteArray("[G]\nkey=a=b\n") << QStringList{"G|key|a=b"};
    QTest::newRow("no =") << QByteArray("[G]\nflag\n") << QStringList{"G|flag|"};
    QTest::newRow("empty key") << QByteArray("[G]\n=x\n") << QStringList{"G||x"};
    QTest::newRow("key of spaces") << QByteArray("[G]\n   =x\n") << QStringList{"G|   |x"};
    QTest::newRow("indented header is a key")
        << QByteArray("[G]\n  [General]\n") << QStringList{"G|[General]|"};
    QTest::newRow("header with CR")
        << QByteArray("[G]\n[General]\r\n") << QStringList{"G|[General]\r|"};
    QTest::newRow("empty section name") << QByteArray("[]\na=1\n") << QStringList{"|a|1"};
    QTest::newRow("repeated header discards")
        << QByteArray("[General]\na=1\n[Other]\n[General]\nb=2\n")
        << QStringList{"General|b|2", "Other|"};
    QTest::newRow("last value") << QByteArray("[G]\na=1\na=2\n") << QStringList{"G|a|2"};
    QTest::newRow("trailing blanks, tab kept inside")
        << QByteArray("[G]\na=\tv \t \n") << QStringList{"G|a|\tv"};
    QTest::newRow("comments") << QByteArray("; c\n# c\n[G]\n ;not a comment\n")
                              << QStringList{"G|;not a comment|"};
    QTest::newRow("quotes mean nothing")
        << QByteArray("[G]\na=\"x\\n\"\n") << QStringList{"G|a|\"x\\n\""};
    QTest::newRow("key before any header")
        << QByteArray("a=1\n[G]\nb=2\n") << QStringList{"|a|1", "G|b|2"};
}

void TestIniFile::read()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, entries);
    QVERIFY(writeBytes(path(), text));
    QCOMPARE(flatten(IniFileHandler::readIniFile(path().toStdString())), entries);
    QVERIFY(IniFileHandler::readIniFile("/no/such/file").sections.isEmpty());
    QCOMPARE(IniFileHandler::iniFileToJson("/no/such/file"), std::string("{}"));
}

void TestIniFile::write()
{
    IniMap map;
    map.setValue("General", "x", "1");
    IniFileHandler::updateIniFile(path().toStdString(), map);
    QCOMPARE(readBytes(path()), QByteArray("[General]\nx=1\n\n"));

    QVERIFY(writeBytes(path(), "; comment\n[A]\n\na=1\n\n\n[B]\nb=2\n"));
    IniFileHandler::updateIniFile(path().toStdString(),
                                  IniFileHandler::readIniFile(path().toStdString()));
    QCOMPARE(readBytes(path()), QByteArray("[A]\na=1\n\n[B]\nb=2\n\n"));

    LogCapture log;
    IniMap withNull;
    withNull.setValue("S", "gone", QString());
    withNull.sectionFor("Empty");
    IniFileHandler::updateIniFile(path().toStdString(), withNull);
    QCOMPARE(readBytes(path()), QByteArray("[S]\n\n[Empty]\n\n"));
    QVERIFY(log.contains("<3>[updateIniFile] Got nullptr, ignoring... "));

    IniFileHandler::updateIniFile(path().toStdString(), IniMap{});
    QCOMPARE(readBytes(path()), QByteArray());
    try {
        IniFileHandler::updateIniFile(m_dir->filePath("no/folder/x.ini").toStdString(), map);
        QFAIL("no error");
    } catch (const HttpError& error) {
        QCOMPARE(error.status(), 500);
    }
}

void TestIniFile::getValue()
{
    QVERIFY(writeBytes(path(), "[General]\nprogtags=\nprotocol=ocpp\n"));
    const IniMap map = IniFileHandler::readIniFile(path().toStdString());
    QCOMPARE(IniFileHandler::getValue(map, "General", "protocol"), std::string("ocpp"));
    QCOMPARE(IniFileHandler::getValue(map, "General", "progtags"), std::string());
    for (const auto& [section, key] :
         {std::pair{"General", "none"}, std::pair{"Other", "protocol"}}) {
        try {
            IniFileHandler::getValue(map, section, key);
            QFAIL("found");
        } catch (const HttpError& error) {
            QCOMPARE(error.status(), 500);
            QCOMPARE(QByteArray(error.what()), QByteArray("Resource not found"));
        }
    }
}

void TestIniFile::merge_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("after");
    const QByteArray file("[General]\nprogtags=04A1\nprotocol=ocpp\n\n[Other]\nk=v\n\n");
    QTest::newRow("adds a key, keeps the rest")
        << file << QByteArray(R"({"General":{"persistentlogging":"1"}})")
        << QByteArray(
               "[General]\nprogtags=04A1\nprotocol=ocpp\npersistentlogging=1\n\n[Other]\nk=v\n\n");
    QTest::newRow("null removes") << file << QByteArray(R"({"General":{"progtags":null}})")
                                  << QByteArray("[General]\nprotocol=ocpp\n\n[Other]\nk=v\n\n");
    QTest::newRow("new section") << file << QByteArray(R"({"New":{"a":"b"}})")
                                 << file + "[New]\na=b\n\n";
    QTest::newRow("empty section object") << file << QByteArray(R"({"Missing":{}})") << file;
    QTest::newRow("empty object leaves the file")
        << QByteArray("; kept comment\n") << QByteArray("{}") << QByteArray("; kept comment\n");
    QTest::newRow("changed value")
        << file << QByteArray(R"({"Other":{"k":"w=1 2"}})")
        << QByteArray("[General]\nprogtags=04A1\nprotocol=ocpp\n\n[Other]\nk=w=1 2\n\n");
}

void TestIniFile::merge()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, after);
    QVERIFY(writeBytes(path(), before));
    IniFileHandler::updateIniFileFromJson(path().toStdString(), json.toStdString());
    QCOMPARE(readBytes(path()), after);
}

void TestIniFile::refusedMerge_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("status");
    QTest::newRow("LF in value") << QByteArray(R"({"G":{"a":"1\n[Evil]"}})") << 400;
    QTest::newRow("CR in value") << QByteArray(R"({"G":{"a":"1\r"}})") << 400;
    QTest::newRow("NUL in value") << QByteArray(R"({"G":{"a":"1\u0000"}})") << 400;
    QTest::newRow("= in key") << QByteArray(R"({"G":{"a=b":"1"}})") << 400;
    QTest::newRow("key starting with ;") << QByteArray(R"({"G":{";a":"1"}})") << 400;
    QTest::newRow("key starting with #") << QByteArray(R"({"G":{"#a":"1"}})") << 400;
    QTest::newRow("key starting with [") << QByteArray(R"({"G":{"[a":"1"}})") << 400;
    QTest::newRow("LF in key") << QByteArray(R"({"G":{"a\nb":"1"}})") << 400;
    QTest::newRow("] in section") << QByteArray(R"({"G]x":{"a":"1"}})") << 400;
    QTest::newRow("LF in section") << QByteArray(R"({"G\n":{"a":"1"}})") << 400;
    QTest::newRow("null section") << QByteArray(R"({"G":null})") << 400;
    QTest::newRow("a good section before a bad one")
        << QByteArray(R"({"A":{"x":"1"},"G":{"a":"1\n"}})") << 400;
    QTest::newRow("malformed") << QByteArray(R"({"G":{"a":"1"})") << 400;
    QTest::newRow("not an object") << QByteArray(R"(["G"])") << 400;
    QTest::newRow("number value") << QByteArray(R"({"G":{"a":1}})") << 400;
    QTest::newRow("section not an object") << QByteArray(R"({"G":"a"})") << 400;
}

void TestIniFile::refusedMerge()
{
    QFETCH(QByteArray, json);
    QFETCH(int, status);
    const QByteArray before("[G]\na=0\n; comment\n");
    QVERIFY(writeBytes(path(), before));
    try {
        IniFileHandler::updateIniFileFromJson(path().toStdString(), json.toStdString());
        QFAIL("accepted");
    } catch (const HttpError& error) {
        QCOMPARE(error.status(), status);
    }
    QCOMPARE(readBytes(path()), before);
}

void TestIniFile::jsonViewHidesSecrets()
{
    QVERIFY(writeBytes(path(), "[General]\nKirnetClientPresharedKey=s3cret\nprotocol=ocpp\n"
                               "[interface]\nmodem\\pin=1234\nmodem\\apn=web\n"
                               "[adhoc]\nWebPaymentsSharedSecret=x\n"));
    const HiddenKeys hidden = {{"General", "KirnetClientPresharedKey"},
                               {"interface", "modem\\pin"},
                               {"adhoc", "WebPaymentsSharedSecret"}};
    const QJsonObject view =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(IniFileHandler::iniFileToJson(path().toStdString(), hidden)))
            .object();
    QCOMPARE(view.value("General").toObject(), (QJsonObject{{"protocol", "ocpp"}}));
    QCOMPARE(view.value("interface").toObject(), (QJsonObject{{"modem\\apn", "web"}}));
    QCOMPARE(view.value("adhoc").toObject(), QJsonObject());
    // A merge of the view keeps what it does not name.
    IniFileHandler::updateIniFileFromJson(path().toStdString(),
                                          R"({"General":{"protocol":"none"}})");
    const IniMap map = IniFileHandler::readIniFile(path().toStdString());
    QCOMPARE(IniFileHandler::getValue(map, "General", "KirnetClientPresharedKey"),
             std::string("s3cret"));
    QCOMPARE(IniFileHandler::getValue(map, "interface", "modem\\pin"), std::string("1234"));
    QCOMPARE(IniFileHandler::getValue(map, "General", "protocol"), std::string("none"));
}

void TestIniFile::lockFileIsRespected()
{
    QVERIFY(writeBytes(path(), "[G]\na=0\n"));
    auto held = std::make_unique<QLockFile>(path() + ".lock");
    QVERIFY(held->lock());
    // Another holder of the settings lock: the rewrite waits for it, then gives up.
    QElapsedTimer timer;
    timer.start();
    QVERIFY_THROWS_EXCEPTION(HttpError, IniFileHandler::updateIniFileFromJson(
                                            path().toStdString(), R"({"G":{"a":"1"}})"));
    QVERIFY(timer.elapsed() >= 4000);
    QCOMPARE(readBytes(path()), QByteArray("[G]\na=0\n"));
    held.reset();
    IniFileHandler::updateIniFileFromJson(path().toStdString(), R"({"G":{"a":"1"}})");
    QCOMPARE(readBytes(path()), QByteArray("[G]\na=1\n\n"));
}

void TestIniFile::abandonedEmptyLockIsRemoved()
{
    QVERIFY(writeBytes(path(), "[G]\na=0\n"));
    // A writer killed between creating its lock and writing its id into it.
    const QString lock = path() + ".lock";
    QVERIFY(writeBytes(lock, QByteArray()));
    QFile file(lock);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-5),
                             QFileDevice::FileModificationTime));
    file.close();
    // Without its removal the lock would hold the rewrite past its 5 s wait.
    IniFileHandler::updateIniFileFromJson(path().toStdString(), R"({"G":{"a":"1"}})");
    QCOMPARE(readBytes(path()), QByteArray("[G]\na=1\n\n"));
    QVERIFY(!QFile::exists(lock));
}

void TestIniFile::interruptedRewritesLeaveWholeFiles()
{
    QVERIFY(writeBytes(path(), "[G]\na=0\n"));
    IniFileHandler::updateIniFileFromJson(path().toStdString(), R"({"G":{"a":"0"}})");
    QByteArray big;
    for (int i = 0; i < 2000; ++i)
        big += "\"k" + QByteArray::number(i) + "\":\"" + QByteArray(40, 'v') + "\",";
    const std::string json = "{\"G\":{" + big.toStdString() + "\"a\":\"X\"}}";
    const std::string plain = R"({"G":{"a":"0"}})";
    for (int round = 0; round < 30; ++round) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                IniFileHandler::updateIniFileFromJson(path().toStdString(), i % 2 ? json : plain);
        }
        ::usleep(QRandomGenerator::global()->bounded(1000, 20000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const QByteArray text = readBytes(path());
        QVERIFY2(text.startsWith("[G]\n") && text.endsWith("\n\n"),
                 qPrintable(QString::number(round)));
        const IniMap map = IniFileHandler::readIniFile(path().toStdString());
        const std::string a = IniFileHandler::getValue(map, "G", "a");
        QVERIFY(a == "0" || a == "X");
        // A killed writer leaves its lock file; the next one takes it over once stale.
        QFile::remove(path() + ".lock");
    }
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
