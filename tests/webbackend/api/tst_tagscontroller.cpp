// The tag endpoints over HTTPS against the real Vantrel without a central system: the id forms,
// the EVSE numbers, the list and its file form read back on the bus, the programming tags of the
// settings file, and the refusals of a station with a backend protocol; with the load-balancing
// endpoints of that station, which runs no load balancing.

#include "busnames.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "httperror.h"
#include "stationrun.h"
#include "tagid.h"
#include "webapptestsupport.h"
#include "webdbustestsupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

const TestUser Admin{"admin", "adminpass1"};

// The local list as the station controller holds it: "uid:evseid" in its order.
QStringList storedTags(DBusInterfaces& interfaces)
{
    QStringList tags;
    // at() throws when an entry lacks one of the two keys, so an incomplete entry fails the test
    // instead of passing as an empty text.
    for (const auto& entry : interfaces.getTokenDatabaseManagerIf()->getTags())
        tags << QString::fromStdString(entry.at("uid") + ":" + entry.at("evseid"));
    return tags;
}

} // namespace

// The tests send tags through the web server and then read the controller's own list over the bus,
// or the settings file, so that an answer of OK is never the only evidence. The station and the
// settings file are shared by all of them, while the local list is emptied before each.
class TestTagsController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test runs this before every test function and every data row, so the rows of a table
    // cannot see each other's tags.
    void init();
    void tagIdForms_data();
    void tagIdForms();
    void addTag_data();
    void addTag();
    void listAndFile();
    void removeTagNormalises();
    void upload();
    void uploadWithoutTags_data();
    void uploadWithoutTags();
    void progTags();
    void programmingMode();
    void withABackendProtocol();
    void firmwareStoreNotOffered();
    void noLoadBalancing();

private:
    CurlAnswer post(const QString& path, const QByteArray& body);
    CurlAnswer get(const QString& path);
    // The part name can be changed to send a form that lacks the expected "tagfile".
    CurlAnswer uploadFile(const QByteArray& content, const char* part = "tagfile");
    QString ini() const { return m_station.root() + "/mnt/data/etc/vantrel.ini"; }
    void setIniValue(const QByteArray& key, const QByteArray& value);

    StationRun m_station;
    std::unique_ptr<ProgramRunner>& m_vantrel = m_station.program(QStringLiteral("Vantrel"));
    QTemporaryDir m_work;
    std::unique_ptr<TestApp> m_app;
    QString m_session;
};

// The platform and users files are written between prepare() and startPrograms(), so that the
// programs find them when they start. VT_ROOT is set before the app is created.
void TestTagsController::initTestCase()
{
    StationRun::Options options;
    options.outletDaemonStandIn = true;
    options.rfidReader = false;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    QVERIFY(QDir().mkpath(m_station.root() + "/tmp"));
    // The load-balancing controller model, so the node firmware endpoints reach the bus.
    QVERIFY(QDir().mkpath(m_station.root() + "/mnt/data/sw"));
    // The model line is appended to what prepare() left there, which keeps the other settings.
    const QString platform = m_station.root() + "/var/tmp/platform.conf";
    QVERIFY(writeBytes(platform, readBytes(platform) + "model=hgm500\n"));
    QVERIFY(writeUsersFile(m_station.root() + "/mnt/data/etc/zadevivezava.auth", {Admin}));
    DBusTimings::set({3000, 3000, 3000});
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    qputenv("VT_ROOT", m_station.root().toLocal8Bit());
    m_app = std::make_unique<TestApp>();
    QVERIFY2(m_app->start(m_work.path(), {}, &error), qPrintable(error));
    m_session = m_app->session(Admin);
    QVERIFY(!m_session.isEmpty());
}

// The web app goes before the controller it talks to. The check covers a set-up that failed before
// the program was started.
void TestTagsController::cleanupTestCase()
{
    m_app.reset();
    if (m_vantrel)
        m_vantrel->stop();
}

void TestTagsController::init()
{
    // Each test starts with an empty local list.
    QDBusMessage clear = QDBusMessage::createMethodCall(
        BusNames::StationCore, StationCorePaths::DatabaseManagerTokens,
        StationCoreInterfaces::DatabaseManagerTokens, QStringLiteral("clearTags"));
    // A call that fails comes back as an error message, not as a reply. It has to stop the test
    // here, or old tags would spoil its comparisons.
    QCOMPARE(QDBusConnection::systemBus().call(clear).type(), QDBusMessage::ReplyMessage);
}

// Sends the body from a file, byte for byte, with the Admin's session.
CurlAnswer TestTagsController::post(const QString& path, const QByteArray& body)
{
    const QString file = m_work.filePath(QStringLiteral("body"));
    writeBytes(file, body);
    return curl({"-b", m_session, "--data-binary", "@" + file, m_app->url("/api/tags/" + path)});
}

CurlAnswer TestTagsController::get(const QString& path)
{
    return curl({"-b", m_session, m_app->url("/api/tags/" + path)});
}

// Sends the content as a multipart form, the way a browser uploads a file.
CurlAnswer TestTagsController::uploadFile(const QByteArray& content, const char* part)
{
    const QString file = m_work.filePath(QStringLiteral("tags.txt"));
    writeBytes(file, content);
    return curl({"-b", m_session, "-F", QString::fromLatin1(part) + "=@" + file,
                 m_app->url("/api/tags/upload")});
}

// Replaces the key's line, or adds one right below [General] when there is none. It works on the
// text itself, so the other lines keep their bytes. An existing line has to end with a line break.
void TestTagsController::setIniValue(const QByteArray& key, const QByteArray& value)
{
    QByteArray text = readBytes(ini());
    // The line break in front ties the match to the start of a line, so a key that merely ends in
    // the same letters is not hit.
    const qsizetype at = text.indexOf("\n" + key + "=");
    if (at < 0) {
        text.replace("[General]\n", "[General]\n" + key + "=" + value + "\n");
    } else {
        // Replaces the line without its two line breaks. If the break before protocol=NONE is at
        // 20 and the one after it at 34, 34 - 20 - 1 = 13 characters are replaced from 21 on.
        const qsizetype end = text.indexOf('\n', at + 1);
        text.replace(at + 1, end - at - 1, key + "=" + value);
    }
    QVERIFY(writeBytes(ini(), text));
}

// The last column holds the normalised id when the text is accepted and the reason code when it is
// not, as the function returns both through the same argument.
void TestTagsController::tagIdForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("out");
    QTest::newRow("hex, case kept") << "0xab12" << true << "ab12";
    // 4660 is 0x1234. The decimal form lists its bytes lowest first, which gives 34 12.
    QTest::newRow("decimal") << "4660" << true << "3412";
    // The largest value of 64 bits. The next row is one higher and is no longer recognised as a
    // number.
    QTest::newRow("decimal, 64 bits") << "18446744073709551615" << true << "FFFFFFFFFFFFFFFF";
    QTest::newRow("decimal beyond 64 bits")
        << "18446744073709551616" << false << "token.invalid.unknown";
    QTest::newRow("zero") << "0" << false << "rfid.integer.invalid.novalue";
    // After the prefix come exactly 12 hexadecimal digits. The two rows below break the length and
    // the digits in turn.
    QTest::newRow("vid") << "VID:0123456789AB" << true << "VID:0123456789AB";
    QTest::newRow("vid short") << "VID:0123" << false << "vid.invalid.length";
    QTest::newRow("vid not hex") << "VID:0123456789AZ" << false << "vid.invalid.format";
    // Without 0x only decimal digits make a number, so a hexadecimal id is not guessed from its
    // letters.
    QTest::newRow("hex without prefix") << "12AB" << false << "token.invalid.unknown";
    QTest::newRow("empty") << "" << false << "token.invalid.unknown";
    QTest::newRow("0x alone") << "0x" << false << "rfid.hexadecimal.invalid.format";
    QTest::newRow("0x not hex") << "0xZZ" << false << "rfid.hexadecimal.invalid.format";
    QTest::newRow("sign") << "-5" << false << "token.invalid.unknown";
}

// Calls the function directly, without a request, so a failure here points at the parsing and not
// at the endpoints.
void TestTagsController::tagIdForms()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, out);
    std::string result;
    QCOMPARE(tags::normaliseTagId(text.toStdString(), result), accepted);
    QCOMPARE(QString::fromStdString(result), out);
}

// Only a tag text that is present but malformed gives 400 with its reason. A missing tag, an
// evseid of the wrong type or a null body gives 200 with FAILED.
void TestTagsController::addTag_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("stored");
    // The station controller keeps ids in upper case; the web side passes "ab12" on.
    QTest::newRow("hex") << QByteArray(R"({"tag":"0xab12"})") << 200 << "OK"
                         << QStringList{"AB12:0"};
    QTest::newRow("decimal, number 1")
        << QByteArray(R"({"tag":"4660","evseid":1})") << 200 << "OK" << QStringList{"3412:1"};
    QTest::newRow("text 1") << QByteArray(R"({"tag":"4660","evseid":"1"})") << 200 << "OK"
                            << QStringList{"3412:1"};
    // The fraction is cut off, not rounded: rounding would give 2.
    QTest::newRow("1.9 is 1") << QByteArray(R"({"tag":"4660","evseid":1.9})") << 200 << "OK"
                              << QStringList{"3412:1"};
    // 3 is no EVSE number here, so the tag is stored under 0 and not refused. The "vid" row shows
    // that 2 is still taken.
    QTest::newRow("number 3 is 0")
        << QByteArray(R"({"tag":"4660","evseid":3})") << 200 << "OK" << QStringList{"3412:0"};
    QTest::newRow("text 3 is 0") << QByteArray(R"({"tag":"4660","evseid":"3"})") << 200 << "OK"
                                 << QStringList{"3412:0"};
    QTest::newRow("vid") << QByteArray(R"({"tag":"VID:0123456789AB","evseid":2})") << 200 << "OK"
                         << QStringList{"VID:0123456789AB:2"};
    // A boolean is neither a number nor a text, so it is refused and not read as 1.
    QTest::newRow("true") << QByteArray(R"({"tag":"4660","evseid":true})") << 200 << "FAILED"
                          << QStringList{};
    QTest::newRow("no tag") << QByteArray(R"({"evseid":1})") << 200 << "FAILED" << QStringList{};
    QTest::newRow("null body") << QByteArray("null") << 200 << "FAILED" << QStringList{};
    QTest::newRow("zero") << QByteArray(R"({"tag":"0"})") << 400 << "rfid.integer.invalid.novalue"
                          << QStringList{};
    QTest::newRow("empty") << QByteArray(R"({"tag":""})") << 400 << "token.invalid.unknown"
                           << QStringList{};
}

// Compares the complete list, which works because init() has emptied it before the row.
void TestTagsController::addTag()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, answer);
    QFETCH(QStringList, stored);
    const CurlAnswer reply = post("addtag", body);
    QCOMPARE(reply.status, status);
    QCOMPARE(jsonOf(reply), (QJsonObject{{"status", answer}}));
    QCOMPARE(storedTags(*m_app->components().interfaces), stored);
}

// Reads the list in both its forms, first empty and then with one tag of each kind.
void TestTagsController::listAndFile()
{
    const CurlAnswer empty = get("download");
    QCOMPARE(empty.status, 200);
    QVERIFY(empty.body.isEmpty());
    QCOMPARE(jsonOf(get("getlist")), (QJsonObject{{"tags", QJsonArray{}}}));

    QCOMPARE(post("addtag", R"({"tag":"0xAB12","evseid":1})").status, 200);
    QCOMPARE(post("addtag", R"({"tag":"VID:0123456789AB"})").status, 200);
    const QJsonArray list = jsonOf(get("getlist")).value("tags").toArray();
    // Plain ids get their 0x back, so an id from the list can be sent to the endpoints again. The
    // EVSE number is text here even though it was sent as a number.
    QCOMPARE(list, (QJsonArray{QJsonObject{{"uid", "0xAB12"}, {"evseid", "1"}},
                               QJsonObject{{"uid", "VID:0123456789AB"}, {"evseid", "0"}}}));
    // One "id, number" line for each tag, with no line break after the last. upload() takes lines
    // of the same form.
    QCOMPARE(get("download").body, QByteArray("0xAB12, 1\nVID:0123456789AB, 0"));
}

// A tag is removed by any form that leads to the stored id: 4660 was stored as 3412 and goes by
// its decimal form again.
void TestTagsController::removeTagNormalises()
{
    QCOMPARE(post("addtag", R"({"tag":"4660"})").status, 200);
    QCOMPARE(post("addtag", R"({"tag":"0xAB12"})").status, 200);
    QCOMPARE(jsonOf(post("removetag", R"({"tag":"4660"})")), (QJsonObject{{"status", "OK"}}));
    QCOMPARE(storedTags(*m_app->components().interfaces), QStringList{"AB12:0"});
    const CurlAnswer refused = post("removetag", R"({"tag":"12AB"})");
    QCOMPARE(refused.status, 400);
    QCOMPARE(jsonOf(refused), (QJsonObject{{"status", "token.invalid.unknown"}}));
    // A body without a tag is a 400 here, whereas addtag answers it with 200 and FAILED.
    QCOMPARE(post("removetag", R"({"other":1})").status, 400);
    QCOMPARE(storedTags(*m_app->components().interfaces), QStringList{"AB12:0"});
}

void TestTagsController::upload()
{
    LogCapture log;
    const CurlAnswer reply = uploadFile(" 0xAB12 , 1 \n4660\nfoo, 1\n\n0x01, 7, extra\n");
    QCOMPARE(reply.status, 200);
    // The answer counts the tags taken and names each line refused.
    QCOMPARE(jsonOf(reply),
             (QJsonObject{{"status", "OK"},
                          {"taken", 3},
                          {"refused", QJsonArray{"line 3: foo (token.invalid.unknown)"}}}));
    QCOMPARE(storedTags(*m_app->components().interfaces),
             (QStringList{"AB12:1", "3412:0", "01:0"}));
    QVERIFY(log.contains("<7>[tags/upload] Failed to parse tag: foo (token.invalid.unknown)"));

    // The file arrives under another part name, so the endpoint finds no "tagfile".
    const CurlAnswer noPart = uploadFile("0x01\n", "other");
    QCOMPARE(noPart.status, 400);
    QVERIFY(noPart.body.endsWith("message=tagfile is null\n"));
    // No temporary file is left behind by either.
    QCOMPARE(QDir(m_station.root() + "/tmp").entryList({"tmpfile_*"}, QDir::Files), QStringList{});
}

// A file of which no line is a tag is refused whole, its lines named.
void TestTagsController::uploadWithoutTags_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("firstRefused");
    // The length is given because the content has zero bytes, at which a plain C string would end.
    // Only the start of the refused line is compared, as control characters follow the PK.
    QTest::newRow("binary") << QByteArray("PK\x03\x04\x14\x00\x08\x00\n\x01\x02", 11)
                            << "line 1: PK";
    QTest::newRow("HTML") << QByteArray("<!DOCTYPE html>\n<html><body>tags</body></html>\n")
                          << "line 1: <!DOCTYPE html> (token.invalid.unknown)";
    // An empty file has no line to name, yet it is refused like the others.
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestTagsController::uploadWithoutTags()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, firstRefused);
    // The list has to be the same afterwards: a refused file must not clear or change it.
    const QStringList before = storedTags(*m_app->components().interfaces);
    const CurlAnswer reply = uploadFile(content);
    QCOMPARE(reply.status, 400);
    const QJsonObject answer = jsonOf(reply);
    QCOMPARE(answer.value("status").toString(), QStringLiteral("FAILED"));
    // The default of -1 keeps a missing "taken" from passing as 0.
    QCOMPARE(answer.value("taken").toInt(-1), 0);
    const QJsonArray refused = answer.value("refused").toArray();
    if (firstRefused.isEmpty())
        QVERIFY(refused.isEmpty());
    else
        QVERIFY2(!refused.isEmpty() && refused.at(0).toString().startsWith(firstRefused),
                 reply.body.constData());
    QCOMPARE(storedTags(*m_app->components().interfaces), before);
    QCOMPARE(QDir(m_station.root() + "/tmp").entryList({"tmpfile_*"}, QDir::Files), QStringList{});
}

// Checks the stored form, the listed form, and that a request which changes nothing does not write
// the file. Such a write would show as another inode.
void TestTagsController::progTags()
{
    setIniValue("progtags", "");
    // The file is replaced whole on every write: a new inode.
    const auto stamp = [this] {
        struct stat status {};
        ::stat(ini().toLocal8Bit().constData(), &status);
        return status.st_ino;
    };
    QCOMPARE(jsonOf(post("addprogtag", R"({"tag":"0xAB12"})")), (QJsonObject{{"status", "OK"}}));
    QVERIFY(readBytes(ini()).contains("progtags=AB12\n"));
    const ino_t first = stamp();
    QTest::qWait(20);
    // Adding a tag that is already there is answered with OK, but the file is left alone.
    QCOMPARE(jsonOf(post("addprogtag", R"({"tag":"0xAB12"})")), (QJsonObject{{"status", "OK"}}));
    QCOMPARE(stamp(), first);
    QCOMPARE(post("addprogtag", R"({"tag":"VID:0123456789AB"})").status, 200);
    // The file holds AB12 and the list shows 0xAB12. A VID id reads the same in both.
    QCOMPARE(jsonOf(get("getprogtaglist")),
             (QJsonObject{{"tags", QJsonArray{"0xAB12", "VID:0123456789AB"}}}));
    const CurlAnswer refused = post("addprogtag", R"({"tag":"zz"})");
    QCOMPARE(refused.status, 400);
    QCOMPARE(jsonOf(refused), (QJsonObject{{"status", "FAILED"}}));

    // With AB12 in the list twice, a single removal has to take out both and leave 01.
    setIniValue("progtags", "AB12,01,AB12");
    QCOMPARE(jsonOf(post("removeprogtag", R"({"tag":"0xAB12"})")), (QJsonObject{{"status", "OK"}}));
    QVERIFY(readBytes(ini()).contains("progtags=01\n"));
    const ino_t before = stamp();
    QTest::qWait(20);
    // Removing a tag that is not in the list succeeds as well, and again without a write.
    QCOMPARE(jsonOf(post("removeprogtag", R"({"tag":"0x77"})")), (QJsonObject{{"status", "OK"}}));
    QCOMPARE(stamp(), before);
    // Unlike addprogtag, which answers 400 with FAILED, this endpoint gives a bad id status 200
    // and the reason.
    const CurlAnswer letters = post("removeprogtag", R"({"tag":"zz"})");
    QCOMPARE(letters.status, 200);
    QCOMPARE(jsonOf(letters), (QJsonObject{{"status", "token.invalid.unknown"}}));
    // The rest of the settings file is still there.
    QVERIFY(readBytes(ini()).contains("protocol=NONE"));
}

// Either result is accepted, so this pins down only the shape of the answer: a single status
// field.
void TestTagsController::programmingMode()
{
    for (const char* path : {"entertagprogmode", "exittagprogmode"}) {
        const QJsonObject answer = jsonOf(get(path));
        QVERIFY2(answer == QJsonObject({{"status", "OK"}}) ||
                     answer == QJsonObject({{"status", "FAILED"}}),
                 path);
    }
}

// With a protocol set, every change of the tags has to be refused before it reaches the station
// controller or the settings file. The bus monitor, the unchanged file and the absent temporary
// files prove the three sides of it.
void TestTagsController::withABackendProtocol()
{
    setIniValue("progtags", "01");
    setIniValue("protocol", "OCPP16J");
    const QByteArray before = readBytes(ini());
    // Starts before the first request and after the settings were changed, so any call it sees
    // belongs to the refused requests.
    BusMonitor monitor;
    QVERIFY(
        monitor.start(m_station.bus().address(), BusMonitor::thisProcess(), BusNames::StationCore));
    for (const char* path : {"addtag", "removetag", "addprogtag", "removeprogtag"}) {
        const CurlAnswer answer = post(path, R"({"tag":"0xAB12"})");
        QCOMPARE(answer.status, 200);
        QCOMPARE(jsonOf(answer), (QJsonObject{{"status", "FAILED"}}));
    }
    const CurlAnswer upload = uploadFile("0xAB12, 1\n");
    QVERIFY2(jsonOf(upload) == QJsonObject({{"status", "FAILED"}}),
             (upload.body + upload.errorOutput).constData());
    QVERIFY(monitor.calls().isEmpty());
    QCOMPARE(readBytes(ini()), before);
    QCOMPARE(QDir(m_station.root() + "/tmp").entryList({"tmpfile_*"}, QDir::Files), QStringList{});
    // The settings file is shared with the other tests, which need a station without a backend
    // protocol.
    setIniValue("protocol", "NONE");
}

void TestTagsController::firmwareStoreNotOffered()
{
    // No program of the station offers it: the real Vantrel answers an unknown object.
    auto store = m_app->components().interfaces->getKnFirmwareManagerIf();
    // One round for each of the two calls, as the first exception ends its try block.
    for (int round = 0; round < 2; ++round) {
        try {
            if (round == 0)
                store->addFirmware(QStringLiteral("/mnt/data/sw/kn.bin"));
            else
                store->removeFirmware(1);
            // Reached only when the call returned normally. QFAIL records the failure and leaves
            // the test.
            QFAIL("no error without a provider");
        } catch (const HttpError& error) {
            QCOMPARE(error.status(), 500);
            QCOMPARE(std::string(error.what()), std::string("DBus error"));
        }
    }
    // The same through the firmware endpoints.
    const QString file = m_work.filePath(QStringLiteral("node.bin"));
    QVERIFY(writeBytes(file, "node"));
    const CurlAnswer upload =
        curl({"-b", m_session, "-F", "fwfile=@" + file, m_app->url("/api/fw/upload_knfirmware")});
    QCOMPARE(upload.status, 500);
    QCOMPARE(messageOf(upload), QByteArray("DBus error"));
    // The same file now serves as the JSON body of the removal.
    writeBytes(file, R"({"platform":1})");
    const CurlAnswer remove = curl(
        {"-b", m_session, "--data-binary", "@" + file, m_app->url("/api/fw/remove_knfirmware")});
    QCOMPARE(remove.status, 500);
    QCOMPARE(messageOf(remove), QByteArray("DBus error"));
}

// Without load balancing the reading endpoints answer with empty lists and a zero, so a page can
// show them as usual. Only the reset, which would have to act, is refused.
void TestTagsController::noLoadBalancing()
{
    const auto call = [this](const char* method, const char* path) {
        return curl({"-b", m_session, "-X", method, m_app->url(QString::fromLatin1(path))});
    };
    const CurlAnswer reset = call("POST", "/api/kirnet/mil/resetfailstate");
    QCOMPARE(reset.status, 405);
    QCOMPARE(reset.body, QByteArray("Not running KIRNET"));
    QCOMPARE(call("GET", "/api/kirnet/status").body, QByteArray(R"({"knstatus":[]})"));
    QCOMPARE(call("GET", "/api/kirnet/mil/breaches").body, QByteArray("[]"));
    QCOMPARE(call("GET", "/api/kirnet/mil/locks").body, QByteArray("[]"));
    QCOMPARE(call("GET", "/api/kirnet/mil/resettimer").body, QByteArray(R"({"timeleft":0})"));
}

// A core application without a GUI is enough: the test needs an event loop, for instance for
// qWait(), but no display.
QTEST_GUILESS_MAIN(TestTagsController)
#include "tst_tagscontroller.moc"
