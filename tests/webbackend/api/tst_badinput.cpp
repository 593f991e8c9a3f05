// Bad bodies on the endpoints that take one, across controllers, with the system-manager and
// station-core stand-ins: each gets its controller's error, nothing below the root changes but
// the one file an upload owns, and the stand-ins receive no call beyond the reads.

#include "busnames.h"
#include "dbustimings.h"
#include "standin.h"
#include "testbus.h"
#include "webapptestsupport.h"

#include "loginsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// True once main() has moved the process into a namespace holding the config port's addresses.
// When it stays false, initTestCase() skips the factory login and refused() skips the rows flagged
// oem, so a run without root still covers the other endpoints.
bool g_namespace = false;
const TestUser Admin{"admin", "adminpass1"};
const TestUser Factory{"factory", "Factory-pass1", true};
// curl arguments that bind a request to the config port's client address. The factory login and
// the oem rows use them; the admin's requests go out without them.
const QStringList ConfigRoute{"--interface", QString::fromStdString(ConfigPort::clientAddress)};

} // namespace

class TestBadInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void refused_data();
    void refused();

private:
    QString root(const QString& path) const { return m_sysManager->root() + path; }
    // The calls a stand-in received other than property reads.
    static QStringList actions(StandIn& standIn);

    TestBus m_bus;
    QTemporaryDir m_work;
    // Its root doubles as the file system the app works on and as the tree that refused()
    // compares.
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<StandIn> m_stationCore;
    std::unique_ptr<TestApp> m_app;
    QString m_session;
    // Stays empty without the namespace; refused() skips the rows that would send it before it
    // gets that far.
    QString m_oemSession;
};

void TestBadInput::initTestCase()
{
    QVERIFY(m_bus.start());
    DBusTimings::set({3000, 3000, 3000, 2000, 100, 1500, 50});
    QString error;
    QVERIFY2(startStandIns({{&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager},
                            {&m_stationCore, "vt-sim-stationcore", BusNames::StationCore}},
                           &error),
             qPrintable(error));
    // Set before the app is created, so that the station paths resolve under the directory
    // refused() watches and not in the machine's own /etc and /mnt.
    qputenv("VT_ROOT", m_sysManager->root().toLocal8Bit());
    QVERIFY(QDir().mkpath(root("/mnt/data/sw")));
    QVERIFY(QDir().mkpath(root("/tmp")));
    QVERIFY(writeBytes(root("/etc/build"), "DISTRO = x\nMACHINE = imx6ul-gui\n"));
    QVERIFY(writeBytes(root("/var/tmp/platform.conf"), "serialno=1\nmodel=HGM500\n"));
    QVERIFY(writeBytes(root("/mnt/data/etc/platform.ini"), "[hwfeatures]\nrfid_devices=1\n"));
    // The production fuse not blown, so the production upload reads its body.
    QVERIFY(writeBytes(root("/sys/bus/nvmem/devices/imx-ocotp0/nvmem"), QByteArray(256, '\0')));
    // Both accounts have to be in the file before the logins below, which ask the running app for
    // their sessions.
    QVERIFY(writeUsersFile(root("/mnt/data/etc/zadevivezava.auth"), {Admin, Factory}));
    m_app = std::make_unique<TestApp>();
    QVERIFY2(m_app->start(m_work.path(), {}, &error), qPrintable(error));
    m_session = m_app->session(Admin);
    QVERIFY(!m_session.isEmpty());
    // The factory user logs in by way of the config port, and that address exists only inside the
    // namespace.
    if (g_namespace) {
        m_oemSession = m_app->session(Factory, ConfigRoute);
        QVERIFY(!m_oemSession.isEmpty());
    }

    // The bodies the rows send by name.
    const QList<QPair<const char*, QByteArray>> files{
        {"big.json", "{\"username\":\"" + QByteArray(2 * 1024 * 1024, 'a') + "\"}"},
        {"fw-nopart", formOf("upgrade", "upgrade.bin", "image")},
        {"fw-traversal", formOf("fwfile", "../../../etc/x", "image")},
        {"fw-nul", formOf("fwfile", QByteArray("/etc/x\0.bin", 11), "image")},
        {"platform-nopart", formOf("file", "platform.ini", "[hwfeatures]\n")},
        {"platform-big", formOf("upload", "platform.ini", QByteArray(70000, '#'))},
        {"platform-unreadable", formOf("upload", "platform.ini", "[hwfeatures\nrfid_devices=1\n")},
        {"platform-traversal", formOf("upload", "/etc/x", "[hwfeatures]\nrfid_devices=1\n")},
        {"ppa-nopart", formOf("upload", "ppa.bin", "package")},
        {"ppa-big", formOf("file", "ppa.bin", QByteArray(1100 * 1024, 'p'))},
        {"ppa-traversal", formOf("file", "../../../../etc/x", "package")},
    };
    // Bodies live in files because curl reads them by path, which also keeps large and binary ones
    // intact. The name with a NUL is built with an explicit length of 11, six characters of
    // /etc/x, the NUL and four of .bin; without the length the literal would end at the NUL and
    // the row would test an ordinary name.
    for (const auto& [name, bytes] : files)
        QVERIFY(writeBytes(m_work.filePath(QString::fromLatin1(name)), bytes));
}

void TestBadInput::cleanupTestCase()
{
    m_app.reset();
}

QStringList TestBadInput::actions(StandIn& standIn)
{
    QDBusPendingReply<QStringList> reply = standIn.control().Calls();
    reply.waitForFinished();
    QStringList calls = reply.value();
    // Property traffic is left out, so a row lists just the method calls it expects and most rows
    // can expect an empty list.
    calls.removeIf(
        [](const QString& call) { return call.contains("org.freedesktop.DBus.Properties"); });
    return calls;
}

void TestBadInput::refused_data()
{
    using namespace BadBody;
    // The columns have to exist before the first row is added. refused() fetches them by the names
    // path, body, status, text, calls, changed and oem.
    addColumns();
    // Same as row(), with the last argument set so that refused() uses the factory session and the
    // config port, or skips the row when there is none.
    const auto oemRow = [](const char* name, const char* path, const QStringList& body, int status,
                           const char* text, const QStringList& calls = {},
                           const QStringList& changed = {}) {
        row(name, path, body, status, text, calls, changed, true);
    };
    // "@F:" is a placeholder that refused() replaces with "@" and the work directory, so this ends
    // up as curl's form for reading the body from big.json.
    const QStringList big = json("@F:big.json");

    // The offset is where the text ends: the brace, the ten characters of "username" with its
    // quotes and the colon make 12.
    row("login, malformed", "/api/status/login", json("{\"username\":"), 400,
        "unterminated object at offset 12");
    row("login, wrong types", "/api/status/login", json(R"({"username":1,"password":[]})"), 400,
        "username: expected a string");
    row("login, oversized", "/api/status/login", big, 413, "Request body is too large");
    // An empty body gets the message for a missing parameter, not a parse error. The date row that
    // sends the word null expects the same kind of answer.
    row("login, no body", "/api/status/login", json(""), 400,
        "Missing valid body parameter 'requestData'");
    row("login, no password", "/api/status/login", json(R"({"username":"admin"})"), 400,
        "Missing username or password");
    row("password, malformed", "/api/sysutils/updatepassword", json("[1,"), 400,
        "unterminated array at offset 3");
    // Three fields have the wrong type, but the answer names just old, the first of them in the
    // body.
    row("password, wrong types", "/api/sysutils/updatepassword",
        json(R"({"user":"admin","old":5,"newPassword":true,"newRepeat":[]})"), 400,
        "old: expected a string");
    // A body that parses but lacks fields is turned down by the controller with status 200, so the
    // text alone shows the refusal. The date, Wi-Fi and PIN rows with status 200 work the same
    // way.
    row("password, fields missing", "/api/sysutils/updatepassword",
        json(R"({"user":"admin","newPassword":"Newpass-12"})"), 200,
        R"("status":"INCORRECT DATA")");
    row("password, no body", "/api/sysutils/updatepassword", json(""), 400,
        "Missing valid body parameter 'updatePasswordDTO'");
    row("password, oversized", "/api/sysutils/updatepassword", big, 413,
        "Request body is too large");
    row("date, too long", "/api/sysutils/syncdatetime",
        json(QByteArray(R"({"datetime":")" + QByteArray(65, '1') + R"("})")), 200,
        R"({"status":"FAILED"})");
    // The raw string keeps the backslash, so JSON decodes \n and the controller sees a real line
    // feed inside the date.
    row("date, control character", "/api/sysutils/syncdatetime",
        json(R"({"datetime":"2026-12-19\n15:00:00"})"), 200, R"({"status":"FAILED"})");
    row("date, malformed", "/api/sysutils/syncdatetime", json("{"), 400,
        "unterminated object at offset 1");
    row("date, number for text", "/api/sysutils/syncdatetime", json(R"({"datetime":5})"), 400,
        "datetime: expected a string");
    row("date, no body", "/api/sysutils/syncdatetime", json("null"), 400,
        "Missing valid body parameter 'syncDateTimeDTO'");
    row("wifi, malformed", "/api/networking/wifi/connect", json("{"), 400,
        "unterminated object at offset 1");
    row("wifi, wrong types", "/api/networking/wifi/connect", json(R"({"ssid":7,"password":{}})"),
        400, "ssid: expected a string");
    row("wifi, no network", "/api/networking/wifi/connect", json(R"({"passphrase":"x"})"), 200,
        R"("reason":"Missing ssid")");
    row("wifi, oversized", "/api/networking/wifi/connect", big, 413, "Request body is too large");
    row("sim pin, malformed", "/api/networking/unlocksim", json("{"), 400,
        "unterminated object at offset 1");
    row("sim pin, missing", "/api/networking/unlocksim", json("{}"), 200,
        R"("reason":"PIN not provided")");
    row("sim pin, three digits", "/api/networking/unlocksim", json(R"({"pin":"123"})"), 200,
        R"("reason":"Wrong format of PIN")");
    row("sim pin, nine digits", "/api/networking/unlocksim", json(R"({"pin":"123456789"})"), 200,
        R"("reason":"Wrong format of PIN")");
    // Four digits followed by a line feed would pass a pattern whose end anchor also matches
    // before a final line feed.
    row("sim pin, line feed after", "/api/networking/unlocksim", json(R"({"pin":"1234\n"})"), 200,
        R"("reason":"Wrong format of PIN")");
    row("sim pin, number for text", "/api/networking/unlocksim", json(R"({"pin":1234})"), 400,
        "pin: expected a string");

    row("upload firmware, no part", "/api/fw/upload", form("fw-nopart"), 400, "fwfile is null");
    // The header announces 104857600 bytes, 100 MiB, while the body is the small form without an
    // fwfile part. Getting "File is too large" and not "fwfile is null" shows that the announced
    // length is judged before the parts are.
    row("upload firmware, announced too large", "/api/fw/upload",
        QStringList{"-H", "Content-Length: 104857600"} + form("fw-nopart"), 400,
        "File is too large");
    // The upload succeeds, but the client's file name plays no part in where it lands:
    // "../../../etc/x" ends up in the fixed upgrade.bin, the one path allowed to change.
    row("upload firmware, traversal", "/api/fw/upload", form("fw-traversal"), 200,
        R"("status":"OK")", {}, {"/mnt/data/sw/upgrade.bin"});
    row("upload firmware, NUL in name", "/api/fw/upload", form("fw-nul"), 200, R"("status":"OK")",
        {}, {"/mnt/data/sw/upgrade.bin"});
    row("upload node firmware, no part", "/api/fw/upload_knfirmware", form("fw-nopart"), 400,
        "fwfile is null");
    // The expected call carries the fixed path under the root, again without a trace of the
    // client's name. Of the answer, only the presence of a status is checked.
    row("upload node firmware, traversal", "/api/fw/upload_knfirmware", form("fw-traversal"), 200,
        R"("status":)",
        {R"(com.halvern.stationcore.KNFirmwareManager.addFirmware("@ROOT/mnt/data/sw/fwupgrade_temp.bin"))"},
        {"/mnt/data/sw/fwupgrade_temp.bin"});
    row("remove node firmware, wrong type", "/api/fw/remove_knfirmware",
        json(R"({"platform":"../../etc/build"})"), 400, "platform: expected an integer");
    // An empty object has the right types, so it passes the parser and meets the controller's own
    // check, hence a wording different from the row above.
    row("remove node firmware, no platform", "/api/fw/remove_knfirmware", json("{}"), 400,
        "platform needs to be an integer");
    row("remove node firmware, malformed", "/api/fw/remove_knfirmware", json("{\"platform\":"), 400,
        "unterminated object");

    // From here on the endpoints are called with the factory session over the config port.
    oemRow("vendor, missing", "/api/platformcfg/setvendor", json("{}"), 400, R"("no vendor set")");
    oemRow("vendor, unknown", "/api/platformcfg/setvendor", json(R"({"vendor":"../../etc"})"), 400,
           R"("invalid vendor set")");
    oemRow("vendor, number for text", "/api/platformcfg/setvendor", json(R"({"vendor":5})"), 400,
           "vendor: expected a string");
    oemRow("model, empty", "/api/platformcfg/setmodel", json(R"({"model":""})"), 400,
           R"("no model set")");
    oemRow("serial number, missing", "/api/platformcfg/setserialno", json("{}"), 400,
           R"("no serial number set")");
    oemRow("serial number, list for text", "/api/platformcfg/setserialno",
           json(R"({"serialno":[]})"), 400, "serialno: expected a string");
    oemRow("manufacture date, empty", "/api/platformcfg/setmfgdate", json(R"({"mfgdate":""})"), 400,
           R"("no Manufacture date set")");
    oemRow("platform update, malformed", "/api/platformcfg/update", json(R"({"hwfeatures":)"), 400,
           "unterminated object");
    oemRow("platform update, number for text", "/api/platformcfg/update",
           json(R"({"hwfeatures":{"rfid_devices":0}})"), 400, "message=");
    oemRow("platform update, oversized", "/api/platformcfg/update", big, 413,
           "Request body is too large");
    oemRow("platform upload, no part", "/api/platformcfg/upload", form("platform-nopart"), 400,
           "upload is null");
    oemRow("platform upload, oversized", "/api/platformcfg/upload", form("platform-big"), 400,
           "File is too large");
    oemRow("platform upload, not a settings file", "/api/platformcfg/upload",
           form("platform-unreadable"), 400, "Invalid settings file");
    // The name "/etc/x" is absolute, yet the content must land in platform.ini, the same rule as
    // for the firmware uploads.
    oemRow("platform upload, absolute name", "/api/platformcfg/upload", form("platform-traversal"),
           200, R"({"status":"OK"})", {}, {"/mnt/data/etc/platform.ini"});
    // Range errors come back as status 200 with "Failed", type errors as 400. Bank 6 and, further
    // down, word 8 are the first values past the ranges the row names give.
    oemRow("fuses, bank beyond 5", "/api/production/fuses", json(R"({"bank":6,"word":0})"), 200,
           R"("status":"Failed")");
    oemRow("fuses, text for number", "/api/production/fuses", json(R"({"bank":"4","word":6})"), 400,
           "bank: expected an integer");
    oemRow("fuses, word beyond 7", "/api/production/fuses", json(R"({"bank":4,"word":8})"), 200,
           R"("status":"Failed")");
    oemRow("fuses, no word", "/api/production/fuses", json(R"({"bank":4})"), 200,
           R"("status":"Failed")");
    oemRow("fuses, no body", "/api/production/fuses", json(""), 400,
           "Missing valid body parameter 'fusesDTO'");
    oemRow("production package, no part", "/api/production/upload", form("ppa-nopart"), 400,
           "file is null");
    oemRow("production package, oversized", "/api/production/upload", form("ppa-big"), 400,
           "File is too large");
    oemRow("production package, traversal", "/api/production/upload", form("ppa-traversal"), 200,
           R"("status":)", {"com.orvex.Restricted.RunPpa()"}, {"/var/tmp/ppa.bin"});
}

void TestBadInput::refused()
{
    QFETCH(QString, path);
    QFETCH(QStringList, body);
    QFETCH(int, status);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, changed);
    QFETCH(bool, oem);
    if (oem && !g_namespace)
        QSKIP("the config port needs a network namespace of its own (root)");
    // Done here and not in the table, so that the rows need not know the temporary directory.
    body.replaceInStrings(QStringLiteral("@F:"), QStringLiteral("@") + m_work.path() + "/");
    const QString rootPath = m_sysManager->root();
    // The picture of the tree and the cleared call lists must come before the request; taken
    // later, they would hide what it did.
    const QMap<QString, QString> before = fileTree(rootPath);
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
    QVERIFY(succeeded(m_stationCore->control().ClearCalls()));
    const QStringList route = oem ? ConfigRoute : QStringList{};
    const QString host =
        oem ? QString::fromStdString(ConfigPort::stationAddress) : QStringLiteral("127.0.0.1");
    // The host in the URL has to fit the route: the station's config port address for oem rows,
    // loopback for the others.
    const CurlAnswer answer = curl(route + QStringList{"-b", oem ? m_oemSession : m_session} +
                                   body + QStringList{m_app->url(path, host)});
    QVERIFY2(answer.status == status && answer.body.contains(text),
             qPrintable(QString::number(answer.status) + QLatin1Char(' ') + answer.body));
    calls.replaceInStrings(QStringLiteral("@ROOT"), rootPath);
    // System manager calls come first, then those of the station core, whatever their order in
    // time. A row that expects calls to both has to list them that way.
    QCOMPARE(actions(*m_sysManager) + actions(*m_stationCore), calls);

    const QStringList differences = BadBody::differences(before, fileTree(rootPath), changed);
    QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QStringLiteral("; "))));
    // A name that climbed out of the root would reach the machine's real /etc, which the tree
    // comparison cannot see.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/x")));
}

int main(int argc, char** argv)
{
    // Before any thread exists, so every thread and child shares the namespace.
    g_namespace = enterConfigPortNamespace({"192.168.7.2/32", "192.168.7.1/32"});
    QCoreApplication app(argc, argv);
    // Declared after the application object, so the test and everything it holds is destroyed
    // first.
    TestBadInput test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_badinput.moc"
