// The configuration endpoints over HTTPS against the real Vantrel: the settings file, its
// profiles, the write-only secrets, the charging profiles and the user limits, with bad input
// leaving every file as it was, and the level of every endpoint.

#include "apiendpoints.h"
#include "authlevel.h"
#include "busnames.h"
#include "config.h"
#include "configcontroller.h"
#include "controllers.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "httprouter.h"
#include "interceptor.h"
#include "stationrun.h"
#include "webdbustestsupport.h"
#include "webdbustypes.h"
#include "webtestsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ends in a dot so that a method name with its signature can be appended, giving the form in which
// the bus monitor lists calls.
const QString ConfigIface = QStringLiteral("com.halvern.stationcore.ConfigurationManager.");

// Masks off the file type and keeps the permission bits with setuid, setgid and sticky. A file
// that cannot be read with stat gives 0, so a comparison with 0660 fails instead of passing on a
// missing file.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(path.toLocal8Bit().constData(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// Anything that is not a JSON object, broken text included, becomes an empty object. A check on a
// field then fails as a missing value.
QJsonObject jsonOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

// One stored profile as the station writes profiles.json, without a final line end.
const QByteArray StoredProfiles(
    R"([{"connectorId":0,"chargingProfileId":1,"stackLevel":1,)"
    R"("chargingProfilePurpose":"ChargePointMaxProfile","chargingProfileKind":"Absolute",)"
    R"("chargingSchedule":{"chargingRateUnit":"A","startSchedule":"2026-06-10T09:00:00Z",)"
    R"("chargingSchedulePeriod":[{"startPeriod":0,"limit":12}]}}])");

} // namespace

// The real station program runs beside a web server inside this process that holds just the
// configuration controller. The slots run in the order declared and share the station's files, so
// some lean on earlier ones: the rows of userLimits() build on each other, and chargingProfiles()
// creates the profiles.json that later slots read. The shared server has no interceptor, so its
// requests need no login; levels() and refusedRequestTouchesNothing() cover access with an
// interceptor of their own.
class TestConfigController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void userLimits_data();
    void userLimits();
    void chargingProfiles();
    void settingsView();
    void settingsViewHidesSecrets_data();
    void settingsViewHidesSecrets();
    void badUpdates_data();
    void badUpdates();
    void postedValuesReadBack();
    void uploadRefusals_data();
    void uploadRefusals();
    void downloadAndUpload();
    void uploadTaken_data();
    void uploadTaken();
    void cfgProfiles_data();
    void cfgProfiles();
    void writeOnly();
    void badWriteOnly_data();
    void badWriteOnly();
    void mergeWhileStationSaves();
    void levels();
    void refusedRequestTouchesNothing();
    void sideDoorRefusals_data();
    void sideDoorRefusals();
    void fullDisk();

private:
    bool startVantrel();
    // Writes the body to one fixed file and lets curl send it, so two posts must not overlap.
    // mergeWhileStationSaves() uses a file of its own for that reason.
    CurlAnswer post(const QString& path, const QByteArray& body, const QStringList& extra = {});
    CurlAnswer get(const QString& path);
    QString etc(const QString& name) const { return m_station.root() + "/mnt/data/etc/" + name; }

    StationRun m_station;
    // A reference to the slot that m_station keeps for the program, so it still names the right
    // runner after postedValuesReadBack() restarts it. It must stay declared after m_station,
    // which has to be constructed first.
    std::unique_ptr<ProgramRunner>& m_vantrel = m_station.program(QStringLiteral("Vantrel"));
    QTemporaryDir m_work;
    // Used by the controller and also by the tests, which go through it to ask or set the station
    // directly and so check the web answers against a second source.
    std::shared_ptr<DBusInterfaces> m_interfaces;
    std::shared_ptr<Config> m_config;
    std::unique_ptr<TestServer> m_server;
};

// The error text is dropped; callers print the program's own error output when this returns false.
bool TestConfigController::startVantrel()
{
    QString error;
    return m_station.startProgram(QStringLiteral("Vantrel"), &error);
}

void TestConfigController::initTestCase()
{
    StationRun::Options options;
    options.outletDaemonStandIn = true;
    options.rfidReader = false;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    QVERIFY(QDir().mkpath(m_station.root() + "/tmp"));
    // Qt can only marshal custom D-Bus types that are registered, so this comes before the first
    // call that might carry one.
    registerWebBackendDBusTypes();
    DBusTimings::set({3000, 3000, 3000});
    QVERIFY2(startVantrel(), qPrintable(m_vantrel->errorOutput()));

    // Has to be set before the Config below is built. The comparison of its vantrelIni with the
    // path under the station's root proves that it took effect; without it the tests could write
    // to the machine's own files.
    qputenv("VT_ROOT", m_station.root().toLocal8Bit());
    const QString configFile = m_work.filePath(QStringLiteral("config.json"));
    // An empty server section leaves every path at its default. fullDisk() uses the same section
    // to point vantrelIni elsewhere.
    QVERIFY(writeBytes(configFile, "{\"server\":{}}"));
    m_config = std::make_shared<Config>(configFile.toStdString(), false);
    QCOMPARE(QString::fromStdString(*m_config->vantrelIni), etc("vantrel.ini"));
    m_interfaces = std::make_shared<DBusInterfaces>();
    // No interceptor is installed on this server, which is why post() and get() send no
    // credentials.
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<ConfigController>(m_config, m_interfaces));
    m_server = std::make_unique<TestServer>(router);
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestConfigController::cleanupTestCase()
{
    // Taken down in the order of use: the server whose controller holds the interfaces, then the
    // interfaces, then the station they talk to. The runner may be null if the set-up failed
    // early.
    m_server.reset();
    m_interfaces.reset();
    if (m_vantrel)
        m_vantrel->stop();
}

CurlAnswer TestConfigController::post(const QString& path, const QByteArray& body,
                                      const QStringList& extra)
{
    // Sent with --data-binary because curl's plain --data drops line ends when it reads a file,
    // and several tests compare stored content byte for byte. The extra arguments go in front, for
    // example a header asking for chunked transfer.
    const QString file = m_work.filePath(QStringLiteral("body"));
    writeBytes(file, body);
    return curl(extra + QStringList{"-H", "Content-Type: application/json", "--data-binary",
                                    "@" + file, m_server->url(path)});
}

CurlAnswer TestConfigController::get(const QString& path)
{
    return curl({m_server->url(path)});
}

// The limits column is what the station must hold after the row, in the order min1, max1, min2,
// max2. A refused row therefore repeats the list of the row before it, and moving, adding or
// removing a row that is taken means adjusting all rows after it. An empty answer means that the
// body of the reply is not checked.
void TestConfigController::userLimits_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("limits");

    // Starts from min1 "6", max1 "16", min2 "", max2 "" and carries on row by row.
    QTest::newRow("6.5 refused, never rounded")
        << QByteArray(R"({"outlet1":{"min":6.5}})") << 400 << "FailedToSetUserLimits"
        << QStringList{"6", "16", "", ""};
    QTest::newRow("7 taken") << QByteArray(R"({"outlet1":{"min":7}})") << 200 << "OK"
                             << QStringList{"7", "16", "", ""};
    // Whole amperes as the station's rule reads them: digits only, the whole text.
    QTest::newRow("text 016 refused") << QByteArray(R"({"outlet1":{"min":"016"}})") << 400
                                      << "FailedToSetUserLimits" << QStringList{"7", "16", "", ""};
    // A sign, a blank, a fraction or a line feed are all forms that a lenient number parser could
    // read as 6, so each has its own row.
    QTest::newRow("text +6 refused") << QByteArray(R"({"outlet1":{"min":"+6"}})") << 400
                                     << "FailedToSetUserLimits" << QStringList{"7", "16", "", ""};
    QTest::newRow("text with a blank refused")
        << QByteArray(R"({"outlet1":{"min":" 6"}})") << 400 << "FailedToSetUserLimits"
        << QStringList{"7", "16", "", ""};
    QTest::newRow("text 6.0 refused") << QByteArray(R"({"outlet1":{"min":"6.0"}})") << 400
                                      << "FailedToSetUserLimits" << QStringList{"7", "16", "", ""};
    QTest::newRow("text with a newline refused")
        << QByteArray(R"({"outlet1":{"min":"6\n"}})") << 400 << "FailedToSetUserLimits"
        << QStringList{"7", "16", "", ""};
    QTest::newRow("letters refused") << QByteArray(R"({"outlet1":{"min":"abc"}})") << 400
                                     << "FailedToSetUserLimits" << QStringList{"7", "16", "", ""};
    // A parser that stops at the first odd character would take 20.5 from this text and ignore the
    // rest.
    QTest::newRow("text with a number in front refused")
        << QByteArray(R"({"outlet1":{"max":" 20.5x"}})") << 400 << "FailedToSetUserLimits"
        << QStringList{"7", "16", "", ""};
    // A boolean must not be turned into 1.
    QTest::newRow("true refused") << QByteArray(R"({"outlet2":{"max":true}})") << 400
                                  << "FailedToSetUserLimits" << QStringList{"7", "16", "", ""};
    // Nothing given means nothing to change, and that counts as success.
    QTest::newRow("empty object") << QByteArray("{}") << 200 << "OK"
                                  << QStringList{"7", "16", "", ""};
    // Both values lie within the outlet's rating, so only the comparison of the posted pair with
    // each other can refuse this one.
    QTest::newRow("min above max refused")
        << QByteArray(R"({"outlet1":{"min":20,"max":6}})") << 400 << "FailedToSetUserLimits"
        << QStringList{"7", "16", "", ""};
    // Only min is posted, so 17 has to be compared with the max of 16 that the station already
    // holds. The next row does the reverse, with a max of 6 against the stored min of 7.
    QTest::newRow("min above the station's max refused")
        << QByteArray(R"({"outlet1":{"min":"17"}})") << 400 << "FailedToSetUserLimits"
        << QStringList{"7", "16", "", ""};
    QTest::newRow("max below the station's min refused")
        << QByteArray(R"({"outlet1":{"max":6}})") << 400 << "FailedToSetUserLimits"
        << QStringList{"7", "16", "", ""};
    // userLimits() looks for the word "rating" in the row name and then also wants the refusal to
    // name the setting. Renaming such a row silently drops that check.
    QTest::newRow("max 1000 above the outlet's rating refused")
        << QByteArray(R"({"outlet1":{"max":1000}})") << 400 << "FailedToSetUserLimits"
        << QStringList{"7", "16", "", ""};
    // Outlet 2 has no limits stored at this point, so 33 cannot clash with a max; it is the first
    // whole number above the 32 A rating.
    QTest::newRow("min above the outlet's rating refused")
        << QByteArray(R"({"outlet2":{"min":"33"}})") << 400 << "FailedToSetUserLimits"
        << QStringList{"7", "16", "", ""};
    QTest::newRow("text 20.5 refused") << QByteArray(R"({"outlet1":{"max":"20.5"}})") << 400
                                       << "FailedToSetUserLimits" << QStringList{"7", "16", "", ""};
    // Integers and digit texts may be mixed in one request, and min equal to max is allowed:
    // outlet 2 ends up with 8 and 8.
    QTest::newRow("text number, integer, whole pair")
        << QByteArray(R"({"outlet1":{"max":"21"},"outlet2":{"min":8,"max":"8"}})") << 200 << "OK"
        << QStringList{"7", "21", "8", "8"};
    // All values are checked before the first one is sent. Otherwise outlet 1 would already have
    // been given 5 when the -1 of outlet 2 is refused, and the list would no longer start with 7.
    QTest::newRow("-1 refused, none sent")
        << QByteArray(R"({"outlet1":{"min":5},"outlet2":{"max":-1}})") << 400
        << "FailedToSetUserLimits" << QStringList{"7", "21", "8", "8"};
    // An empty text and null differ: the text clears min2, which goes from 8 to empty, while null
    // counts as not given and leaves max2 at 8.
    QTest::newRow("empty text clears") << QByteArray(R"({"outlet2":{"min":"","max":null}})") << 200
                                       << "OK" << QStringList{"7", "21", "", "8"};
    // This body and the next two fail before any limit is looked at, so the answer has no
    // FailedToSetUserLimits status to compare.
    QTest::newRow("null body") << QByteArray("null") << 400 << ""
                               << QStringList{"7", "21", "", "8"};
    QTest::newRow("malformed") << QByteArray("{\"outlet1\":") << 400 << ""
                               << QStringList{"7", "21", "", "8"};
    QTest::newRow("wrong type") << QByteArray(R"({"outlet1":5})") << 400 << ""
                                << QStringList{"7", "21", "", "8"};
    // 70000 digits in otherwise correct JSON, so the size is the one thing wrong with it.
    QTest::newRow("oversized") << QByteArray(R"({"outlet1":{"min":")") + QByteArray(70000, '1') +
                                      "\"}}"
                               << 413 << "" << QStringList{"7", "21", "", "8"};
}

void TestConfigController::userLimits()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, answer);
    QFETCH(QStringList, limits);
    // The first row puts the station into the known starting state, found by its exact name.
    // Running a later row on its own starts from whatever the station holds.
    if (QByteArray(QTest::currentDataTag()) == "6.5 refused, never rounded") {
        auto config = m_interfaces->getConfigurationManagerIf();
        QVERIFY(config->setParameter("outlet/1/UserMinAssignment", "6"));
        QVERIFY(config->setParameter("outlet/1/UserMaxAssignment", "16"));
        QVERIFY(config->setParameter("outlet/2/UserMinAssignment", ""));
        QVERIFY(config->setParameter("outlet/2/UserMaxAssignment", ""));
    }
    // Started after the starting values are set, because those are setParameter calls of this same
    // process and the first row expects to see none. The web server runs in this process too, so
    // the monitor sees what the controller sends to the station.
    BusMonitor monitor;
    QVERIFY(
        monitor.start(m_station.bus().address(), BusMonitor::thisProcess(), BusNames::StationCore));
    const CurlAnswer reply = post("/api/config/userLimits", body);
    QCOMPARE(reply.status, status);
    // Success is compared byte for byte, including the null reason; a refusal is compared by
    // field, because its reason is free text that starts with the outlet.
    if (answer == QLatin1String("OK")) {
        QCOMPARE(reply.body,
                 QByteArray("{\"status\":\"" + answer.toUtf8() + "\",\"reason\":null}"));
        QCOMPARE(reply.headers.value("content-type"), QStringLiteral("application/json"));
    } else if (!answer.isEmpty()) {
        // A refusal names the outlet and the cause.
        const QJsonObject refusal = jsonOf(reply.body);
        QCOMPARE(refusal.value("status").toString(), answer);
        QVERIFY2(refusal.value("reason").toString().startsWith("outlet"), reply.body.constData());
        if (QByteArray(QTest::currentDataTag()).contains("rating"))
            QVERIFY2(refusal.value("reason").toString().contains("UserM"), reply.body.constData());
    }
    // Reading the limits back would not notice a value that was sent and then put back, or one
    // that the station turned down. This shows that the controller asked for no change at all.
    if (status != 200)
        QVERIFY(monitor.calls().filter("setParameter").isEmpty());

    // Read after every row, refused or not. The bytes are compared as a whole, which also fixes
    // the order of the fields and that a limit not set reads as an empty text.
    const CurlAnswer read = get("/api/config/userLimits");
    QCOMPARE(read.status, 200);
    const QByteArray expected =
        QStringLiteral(R"({"outlet1":{"min":"%1","max":"%2"},"outlet2":{"min":"%3","max":"%4"}})")
            .arg(limits[0], limits[1], limits[2], limits[3])
            .toUtf8();
    QCOMPARE(read.body, expected);
}

void TestConfigController::chargingProfiles()
{
    // Removed first, so that the answer for a missing file is tested whatever the station left
    // here.
    const QString file = etc("profiles.json");
    QFile::remove(file);
    QCOMPARE(get("/api/config/getChargingProfiles").status, 500);
    QCOMPARE(get("/api/config/getChargingProfiles").body,
             QByteArray("Failed to open profiles.json file."));

    // Started after the reads above, so the first calls it lists belong to the post.
    BusMonitor monitor;
    QVERIFY(
        monitor.start(m_station.bus().address(), BusMonitor::thisProcess(), BusNames::StationCore));
    // Profiles the station reads, without a final line end: stored byte for byte.
    const QByteArray content = StoredProfiles;
    const CurlAnswer reply = post("/api/config/setChargingProfiles", content);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"status":"OK"})"));
    QCOMPARE(readBytes(file), content);
    // Owner and group may read and write, others nothing. writeOnly() expects the same of the file
    // with the secrets.
    QCOMPARE(modeOf(file), mode_t(0660));
    // The order matters: the station judges the list before it is told to reload it.
    QCOMPARE(monitor.calls(2), (QStringList{ConfigIface + "checkChargingProfiles(s)",
                                            ConfigIface + "reloadChargingProfiles()"}));
    const CurlAnswer back = get("/api/config/getChargingProfiles");
    // The stored bytes come back unchanged, and the reply carries no content type.
    QCOMPARE(back.body, content);
    QVERIFY(!back.headers.contains("content-type"));

    QCOMPARE(get("/api/config/reloadChargingProfiles").body, QByteArray(R"({"status":"OK"})"));

    // Too large: 413, nothing written.
    QCOMPARE(post("/api/config/setChargingProfiles", QByteArray(1024 * 1024 + 1, 'x')).status, 413);
    // Still the list stored above, so the 413 came before anything was written.
    QCOMPARE(readBytes(file), content);

    // The folder cannot take the file: "FAILED", the old file stays.
    const QString etcDir = m_station.root() + "/mnt/data/etc";
    // A directory under the file's own name makes the write fail for the superuser as well, whom
    // permission bits would not stop. The empty list "[]" is valid, so the 500 comes from storing
    // it and not from the check. The old file is put back afterwards because later tests read it.
    QVERIFY(QFile::rename(file, m_work.filePath("profiles.keep")));
    QVERIFY(QDir().mkdir(file));
    const CurlAnswer failed = post("/api/config/setChargingProfiles", "[]");
    QCOMPARE(failed.status, 500);
    QCOMPARE(failed.body, QByteArray(R"({"status":"FAILED"})"));
    QVERIFY(QDir().rmdir(file));
    QVERIFY(QFile::rename(m_work.filePath("profiles.keep"), file));
    Q_UNUSED(etcDir);
}

// An empty update is accepted and must not even reformat the file. After that, one request adds a
// key and removes another.
void TestConfigController::settingsView()
{
    const QString ini = etc("vantrel.ini");
    const QByteArray before = readBytes(ini);
    QCOMPARE(post("/api/config/update", "{}").status, 200);
    QCOMPARE(readBytes(ini), before);

    // A null in place of a value removes the key, so HostName is gone from both the view and the
    // file. A null in place of a whole section is refused, as badUpdates() shows.
    const CurlAnswer added =
        post("/api/config/update", R"({"adhoc":{"Currency":"EUR"},"General":{"HostName":null}})");
    QCOMPARE(added.status, 200);
    const QJsonObject view = jsonOf(added.body);
    QCOMPARE(view.value("adhoc").toObject().value("Currency").toString(), QStringLiteral("EUR"));
    QVERIFY(!view.value("General").toObject().contains("HostName"));
    QVERIFY(!readBytes(ini).contains("HostName="));
    // The answer to an update is the same view that a separate read gives, so a client need not
    // ask again.
    QCOMPARE(jsonOf(get("/api/config/get").body), view);
}

// Each row names a secret that is kept in the main settings file. The doubled backslash is C++
// escaping: the key in the file is modem\pin below [interface].
void TestConfigController::settingsViewHidesSecrets_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::newRow("preshared key") << "General"
                                   << "KirnetClientPresharedKey";
    QTest::newRow("payments secret") << "adhoc"
                                     << "WebPaymentsSharedSecret";
    QTest::newRow("modem pin") << "interface"
                               << "modem\\pin";
    QTest::newRow("modem password") << "interface"
                                    << "modem\\apn\\password";
    QTest::newRow("ppp password") << "interface"
                                  << "ppp0\\password";
}

void TestConfigController::settingsViewHidesSecrets()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    const QString ini = etc("vantrel.ini");
    // An ordinary key from the same section, posted together with the secret. Its presence in the
    // view shows that the secret alone was held back, not the section as a whole.
    const QMap<QString, QString> besides{
        {"General", "HostName"}, {"adhoc", "Currency"}, {"interface", "modem\\apn"}};
    const QString beside = besides.value(section);
    // Hexadecimal, as the shared secrets must be.
    const QString secret = "5ec2e75ec2e75ec2e7ab";
    const QJsonObject set{{section, QJsonObject{{key, secret}, {beside, "1"}}}};
    const CurlAnswer merged = post("/api/config/update", QJsonDocument(set).toJson());
    QCOMPARE(merged.status, 200);
    const QJsonObject view = jsonOf(merged.body).value(section).toObject();
    QVERIFY(!view.contains(key));
    QCOMPARE(view.value(beside).toString(), QStringLiteral("1"));
    // The secret has to be in the file but in neither answer, the one to the update and the one to
    // a later read. Without the look into the file, a secret that was simply dropped would pass.
    QVERIFY(readBytes(ini).contains(secret.toUtf8()));
    QVERIFY(!get("/api/config/get").body.contains(secret.toUtf8()));

    // Removes both keys again with null, which also shows that a secret can be deleted although it
    // cannot be read.
    const QJsonObject removed{
        {section, QJsonObject{{key, QJsonValue::Null}, {beside, QJsonValue::Null}}}};
    QCOMPARE(post("/api/config/update", QJsonDocument(removed).toJson()).status, 200);
    QVERIFY(!readBytes(ini).contains(secret.toUtf8()));
}

void TestConfigController::badUpdates_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("malformed") << QByteArray("{\"General\":") << 400;
    // Settings are texts, so a bare JSON number is refused even where its digits would be a valid
    // value.
    QTest::newRow("number value") << QByteArray(R"({"General":{"fuse":32}})") << 400;
    QTest::newRow("null body") << QByteArray("null") << 400;
    QTest::newRow("null section") << QByteArray(R"({"General":null})") << 400;
    // JSON decodes the \n, so writing this value as it is would add a second line, x=2, to the
    // file and with it a setting nobody checked.
    QTest::newRow("line feed in value") << QByteArray(R"({"General":{"fuse":"1\nx=2"}})") << 400;
    // In the file the line would read a=b=1, and the key would end at the first equals sign: a
    // would be set to "b=1".
    QTest::newRow("= in key") << QByteArray(R"({"General":{"a=b":"1"}})") << 400;
    // The bracket would close the section header early, after "a".
    QTest::newRow("] in section") << QByteArray(R"({"a]b":{"k":"1"}})") << 400;
    QTest::newRow("an array") << QByteArray("[]") << 400;
    QTest::newRow("oversized") << QByteArray(R"({"General":{"fuse":")") + QByteArray(70000, '1') +
                                      "\"}}"
                               << 413;
}

void TestConfigController::badUpdates()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const QString ini = etc("vantrel.ini");
    const QByteArray before = readBytes(ini);
    QCOMPARE(post("/api/config/update", body).status, status);
    // Compared byte for byte after each refusal, so even a rewrite with the same settings would
    // show.
    QCOMPARE(readBytes(ini), before);
    if (status == 413) {
        // Without an announced length the limit holds while the body arrives.
        QCOMPARE(post("/api/config/update", body, {"-H", "Transfer-Encoding: chunked"}).status,
                 413);
        QCOMPARE(readBytes(ini), before);
    }
}

// The values are ones that an ini file can easily distort: a comma that may be read as a list,
// blanks at both ends, a leading @, and a backslash, semicolon and quotes in one text. They are
// read back through the station, because a reader that shares the writer's mistakes would not
// notice them.
void TestConfigController::postedValuesReadBack()
{
    const CurlAnswer reply = post(
        "/api/config/update",
        R"({"General":{"chargeboxidentity":"A,B","kncidentity":"  padded  ","HostName":"st-1.lan"},)"
        R"("adhoc":{"WebPaymentsURLTemplate":"@back\\slash;x=\"q\"","SupportedLanguages":"en,de"},)"
        R"("Automation":{"MqttPort":"65535"},"interface":{"wlan0\\channel":"36"},)"
        R"("outlet":{"1\\UserMaxAssignment":"32"}})");
    QCOMPARE(reply.status, 200);
    const QJsonObject general = jsonOf(reply.body).value("General").toObject();
    QCOMPARE(general.value("chargeboxidentity").toString(), QStringLiteral("A,B"));
    QCOMPARE(general.value("kncidentity").toString(), QStringLiteral("  padded  "));

    // The restart makes the station read the file anew, so the comparisons below cannot be met
    // from what it held in memory.
    m_vantrel->stop();
    QVERIFY2(startVantrel(), qPrintable(m_vantrel->errorOutput()));
    // The restarted station needs a moment to return to the bus, so both the interface and the
    // first value are waited for. Once that value is right, the others can be compared directly.
    QTRY_VERIFY(m_interfaces->getConfigurationManagerIf() != nullptr);
    auto config = m_interfaces->getConfigurationManagerIf();
    QTRY_COMPARE(config->valueString("chargeboxidentity"), std::string("A,B"));
    QCOMPARE(config->valueString("kncidentity"), std::string("  padded  "));
    QCOMPARE(config->valueString("adhoc/WebPaymentsURLTemplate"),
             std::string("@back\\slash;x=\"q\""));
    // Taken at the start as they were written.
    QCOMPARE(config->valueString("HostName"), std::string("st-1.lan"));
    QCOMPARE(config->valueString("Automation/MqttPort"), std::string("65535"));
    // The backslash that parts the key in the file becomes a slash in the station's names:
    // wlan0\channel in [interface] is interface/wlan0/channel.
    QCOMPARE(config->valueString("interface/wlan0/channel"), std::string("36"));
    QCOMPARE(config->valueString("outlet/1/UserMaxAssignment"), std::string("32"));
    QCOMPARE(config->valueString("adhoc/SupportedLanguages"), std::string("en,de"));
    // The station logs nothing about an invalid or replaced value, so it took the values as
    // written and did not fall back to defaults that happen to be equal.
    QVERIFY(m_vantrel->errorOutput().indexOf("not valid") < 0);
    QVERIFY(m_vantrel->errorOutput().indexOf("Replacing") < 0);
    // Both ways of writing a list.
    QCOMPARE(post("/api/config/update", R"({"adhoc":{"SupportedLanguages":"en, de"}})").status,
             200);
}

// The reason column is the text after "Invalid settings file: ", up to the end of its line.
void TestConfigController::uploadRefusals_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("JSON") << QByteArray(R"({"General":{"fuse":"16"}})")
                          << QByteArray("line 1 is neither a section nor a key");
    QTest::newRow("HTML") << QByteArray("<!DOCTYPE html>\n<html></html>\n")
                          << QByteArray("line 1 is neither a section nor a key");
    // The length of 6 keeps the two NUL bytes, which would otherwise end the text after the fourth
    // byte.
    QTest::newRow("binary") << QByteArray("PK\x03\x04\x00\x00", 6)
                            << QByteArray("the file is not text");
    QTest::newRow("not UTF-8") << QByteArray("[General]\nfuse=\xff\xfe\n")
                               << QByteArray("the file is not text");
    QTest::newRow("empty") << QByteArray() << QByteArray("the file is empty");
    // Headers and comments do not count as settings. A file made of them alone would leave the
    // station with nothing but defaults.
    QTest::newRow("only sections")
        << QByteArray("[General]\n; nothing\n") << QByteArray("the file holds no setting");
    QTest::newRow("unclosed section")
        << QByteArray("[General\nfuse=16\n") << QByteArray("line 1 is an unclosed section header");
    QTest::newRow("key without value sign") << QByteArray("[General]\nfuse 16\n")
                                            << QByteArray("line 2 is neither a section nor a key");
    // The station would ignore the key or run on the default in place of the value.
    QTest::newRow("unknown key") << QByteArray("[General]\nfuse=16\nfusee=16\n")
                                 << QByteArray("unknown key fusee");
    QTest::newRow("key of the platform file")
        << QByteArray("[General]\nfuse=16\n[outlet]\nsize=1\n")
        << QByteArray("unknown key outlet/size");
    // fuse is a valid name, but only in [General]. Keys of that section are reported bare, as in
    // the row with fusee, and all others with their section in front.
    QTest::newRow("plain key behind ocpp/")
        << QByteArray("[ocpp]\nfuse=16\n") << QByteArray("unknown key ocpp/fuse");
    // The fuse above it is good, yet one bad value refuses the whole file.
    QTest::newRow("bad value") << QByteArray("[General]\nfuse=16\n[ocpp]\nLightIntensity=150\n")
                               << QByteArray("invalid value of ocpp/LightIntensity");
    QTest::newRow("port out of range") << QByteArray("[Automation]\nMqttPort=70000\n")
                                       << QByteArray("invalid value of Automation/MqttPort");
    // The outlets are rated 32 A, so 40 is a proper number that is refused only because of the
    // outlet it is meant for.
    QTest::newRow("user max above the outlet's rating")
        << QByteArray("[outlet]\n1\\UserMaxAssignment=40\n")
        << QByteArray("invalid value of outlet/1/UserMaxAssignment");
    // The first entry is a known measurand and the second is not, so each entry of the list has to
    // be checked.
    QTest::newRow("bad measurand")
        << QByteArray("[ocpp]\nMeterValuesSampledData=\"Energy.Active.Import.Register, Watts\"\n")
        << QByteArray("invalid value of ocpp/MeterValuesSampledData");
}

void TestConfigController::uploadRefusals()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, reason);
    const QString ini = etc("vantrel.ini");
    const QByteArray before = readBytes(ini);
    const QString upload = m_work.filePath("refused.ini");
    QVERIFY(writeBytes(upload, content));
    const CurlAnswer reply = curl({"-F", "upload=@" + upload, m_server->url("/api/config/upload")});
    QCOMPARE(reply.status, 400);
    // The line feed at the end of the expected text makes the reason match in full; a longer key
    // or an added remark would fail.
    QVERIFY2(reply.body.contains("message=Invalid settings file: " + reason + "\n"),
             reply.body.constData());
    QCOMPARE(readBytes(ini), before);
    // The refused upload must not leave its temporary copy behind.
    QVERIFY(QDir(m_station.root() + "/tmp").entryList({"tmpfile_*"}).isEmpty());
}

// Keys of the outlet daemon and lists as a hand-written file holds them are taken too.
void TestConfigController::uploadTaken_data()
{
    QTest::addColumn<QByteArray>("content");
    // Every key the station writes, with its value as written (the defaults it filled in).
    QTest::newRow("as the station wrote it") << readBytes(etc("vantrel.ini"));
    // EvseMinCurrent is read by another program than the station, but it lives in the same file
    // and so must not count as unknown.
    QTest::newRow("outlet daemon key")
        << QByteArray("[General]\nfuse=16\n[Evse]\nEvseMinCurrent=6\n");
    // No quotes and a blank after the comma, as people write a list by hand.
    QTest::newRow("list of measurands") << QByteArray(
        "[ocpp]\nMeterValuesSampledData=Energy.Active.Import.Register, Current.Import\n");
}

void TestConfigController::uploadTaken()
{
    QFETCH(QByteArray, content);
    const QString ini = etc("vantrel.ini");
    const QByteArray before = readBytes(ini);
    const QString upload = m_work.filePath("taken.ini");
    QVERIFY(writeBytes(upload, content));
    const CurlAnswer reply = curl({"-F", "upload=@" + upload, m_server->url("/api/config/upload")});
    QVERIFY2(reply.status == 200, reply.body.constData());
    // The upload is stored as sent, without reordering or quoting. The former content is then put
    // back for the next row.
    QCOMPARE(readBytes(ini), content);
    QVERIFY(writeBytes(ini, before));
}

void TestConfigController::downloadAndUpload()
{
    const QString ini = etc("vantrel.ini");
    QCOMPARE(get("/api/config/download").body, readBytes(ini));

    const QString upload = m_work.filePath("upload.ini");
    // The last line has no line end on purpose: a server that tidied the file would add one, and
    // the comparison with the download would fail.
    const QByteArray lines("[General]\nfuse=16\n[ocpp]\nLightIntensity=50");
    QVERIFY(writeBytes(upload, lines));
    // Taken before the upload, because replacing a file can easily give the new one the mode of a
    // temporary file.
    const mode_t mode = modeOf(ini);
    const CurlAnswer reply = curl({"-F", "upload=@" + upload, m_server->url("/api/config/upload")});
    QVERIFY2(reply.status == 200, reply.body.constData());
    QCOMPARE(reply.body, QByteArray(R"({"status":"OK"})"));
    QCOMPARE(get("/api/config/download").body, lines);
    QCOMPARE(modeOf(ini), mode);

    // Refusals leave the file: too large, no such part, not multipart.
    QVERIFY(writeBytes(upload, QByteArray(65536, 'x')));
    const CurlAnswer large = curl({"-F", "upload=@" + upload, m_server->url("/api/config/upload")});
    // An uploaded file over the limit gives 400 with its own text, while a JSON body over its
    // limit gives 413.
    QCOMPARE(large.status, 400);
    QVERIFY(large.body.contains("File is too large"));
    // Sent under the part name "other". The answer complains about the missing upload part, so
    // this content is never judged.
    QVERIFY(writeBytes(upload, "[a]\nb=c\n"));
    const CurlAnswer other = curl({"-F", "other=@" + upload, m_server->url("/api/config/upload")});
    QCOMPARE(other.status, 400);
    QVERIFY(other.body.contains("upload is null"));
    QCOMPARE(readBytes(ini), lines);
    // Covers the successful upload as well as the refused ones: no temporary file is left by any
    // of them.
    QVERIFY(QDir(m_station.root() + "/tmp").entryList({"tmpfile_*"}).isEmpty());

    // With the file gone, a download is a 404, but the view is an empty object, so a client still
    // gets something it can parse. The file is put back at the end, still holding the uploaded
    // lines.
    QVERIFY(QFile::rename(ini, m_work.filePath("vantrel.keep")));
    const CurlAnswer missing = get("/api/config/download");
    QCOMPARE(missing.status, 404);
    QCOMPARE(missing.body, QByteArray("File not found."));
    QCOMPARE(get("/api/config/get").body, QByteArray("{}"));
    QVERIFY(QFile::rename(m_work.filePath("vantrel.keep"), ini));
}

// The applied column tells whether vantrel.ini must afterwards hold the profile or its former
// content.
void TestConfigController::cfgProfiles_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("applied");

    const QString list = "/api/config/getcfgprofiles";
    const QString apply = "/api/config/applycfgprofile";
    // The code is matched without regard to case: ACME finds the folder acme. The list names every
    // profile in the metadata, including those whose file is missing or would be refused, because
    // these are looked at only when one is applied.
    QTest::newRow("list upper-case code")
        << list << QByteArray(R"({"code":"ACME"})") << 200
        << QByteArray(R"({"status":"OK","company":"Acme","profiles":)"
                      R"(["Home","Missing","Out","Banana","Unknown"]})")
        << false;
    QTest::newRow("list empty code")
        << list << QByteArray(R"({"code":""})") << 200
        << QByteArray(R"({"status":"NoCfgCode","company":null,"profiles":null})") << false;
    QTest::newRow("list unknown code")
        << list << QByteArray(R"({"code":"nope"})") << 200
        << QByteArray(R"({"status":"InvalidCode","company":null,"profiles":null})") << false;
    // Would lead out of the templates folder. The answer is the same as for an unknown code, so it
    // tells nothing about what lies there.
    QTest::newRow("list traversal")
        << list << QByteArray(R"({"code":"../acme"})") << 200
        << QByteArray(R"({"status":"InvalidCode","company":null,"profiles":null})") << false;
    QTest::newRow("list null body") << list << QByteArray("null") << 400 << QByteArray() << false;
    QTest::newRow("list wrong type")
        << list << QByteArray(R"({"code":5})") << 400 << QByteArray() << false;
    // Profile names, unlike codes, have to match exactly: "home" does not find "Home".
    QTest::newRow("apply name case")
        << apply << QByteArray(R"({"code":"acme","profile":"home"})") << 200
        << QByteArray(R"({"status":"InvalidProfileName"})") << false;
    QTest::newRow("apply no profile") << apply << QByteArray(R"({"code":"acme"})") << 200
                                      << QByteArray(R"({"status":"NoCfgCodeOrProfile"})") << false;
    QTest::newRow("apply missing file")
        << apply << QByteArray(R"({"code":"acme","profile":"Missing"})") << 200
        << QByteArray(R"({"status":"fileNotOpened"})") << false;
    // From templates/acme, the metadata's "../../vantrel.ini" leads to the settings file in etc.
    // That file exists, so the refusal can only come from where it lies; a file that is absent
    // gives fileNotOpened, as in the row above.
    QTest::newRow("apply file outside")
        << apply << QByteArray(R"({"code":"acme","profile":"Out"})") << 200
        << QByteArray(R"({"status":"InvalidProfileName"})") << false;
    QTest::newRow("apply") << apply << QByteArray(R"({"code":"Acme","profile":"Home"})") << 200
                           << QByteArray(R"({"status":"OK"})") << true;
    // A profile passes the same checks as an upload and is refused with the same message, although
    // it was found on the station itself.
    QTest::newRow("apply refused value")
        << apply << QByteArray(R"({"code":"acme","profile":"Banana"})") << 400
        << QByteArray("message=Invalid settings file: invalid value of fuse\n") << false;
    QTest::newRow("apply unknown key")
        << apply << QByteArray(R"({"code":"acme","profile":"Unknown"})") << 400
        << QByteArray("message=Invalid settings file: unknown key NoSuchKey\n") << false;
}

void TestConfigController::cfgProfiles()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(bool, applied);
    const QString dir = m_station.root() + "/mnt/data/etc/templates/acme/";
    const QByteArray profile("[General]\nfuse=20\n");
    // Written again for each row, so every row can run alone. The metadata also names missing.ini,
    // which is deliberately never created.
    QVERIFY(writeBytes(dir + "metadata.json",
                       R"({"company":"Acme","profiles":[{"name":"Home","file":"home.ini"},)"
                       R"({"name":"Missing","file":"missing.ini"},)"
                       R"({"name":"Out","file":"../../vantrel.ini"},)"
                       R"({"name":"Banana","file":"banana.ini"},)"
                       R"({"name":"Unknown","file":"unknown.ini"}]})"));
    QVERIFY(writeBytes(dir + "home.ini", profile));
    QVERIFY(writeBytes(dir + "banana.ini", "[General]\nfuse=banana\n"));
    QVERIFY(writeBytes(dir + "unknown.ini", "[General]\nfuse=20\nNoSuchKey=1\n"));
    const QString ini = etc("vantrel.ini");
    const QByteArray before = readBytes(ini);

    const CurlAnswer reply = post(endpoint, body);
    QCOMPARE(reply.status, status);
    // The body of a 400 has more in it than the message, so that is searched for; the status
    // objects of a 200 are compared in full.
    if (!answer.isEmpty() && status == 400)
        QVERIFY2(reply.body.contains(answer), reply.body.constData());
    else if (!answer.isEmpty())
        QCOMPARE(reply.body, answer);
    // One check for both outcomes: the profile's bytes if it was applied, otherwise the content
    // from before the request.
    QCOMPARE(readBytes(ini), applied ? profile : before);
    if (applied)
        QVERIFY(writeBytes(ini, before));
}

void TestConfigController::writeOnly()
{
    const QString file = etc("writeonly.ini");
    // Starts without the file, which reads as an empty object and not as an error. The first
    // update then has to create it.
    QFile::remove(file);
    QCOMPARE(get("/api/config/getwriteonly").body, QByteArray("{}"));

    // 32 times the letter a, which is also a hexadecimal digit, as the rules for the authorization
    // key demand.
    const QByteArray key(32, 'a');
    // Four cases in one request: a new value, a value set to empty, changeValue false, and
    // changeValue absent, which counts as false. The unknown field "extra" is ignored. The last
    // two must leave no key behind.
    const CurlAnswer set =
        post("/api/config/updatewriteonly",
             R"({"ocpp":{"AuthorizationKey":{"changeValue":true,"value":")" + key +
                 R"("}},)"
                 R"("Automation":{"MqttPassword":{"changeValue":true,"value":""}},)"
                 R"("ems":{"EhubPassword":{"changeValue":false,"value":"x"}},)"
                 R"("interface":{"wlan0\\passphrase":{"value":"y","extra":1}}})");
    QCOMPARE(set.status, 200);
    QCOMPARE(set.body, QByteArray(R"({"status":"OK"})"));
    QCOMPARE(modeOf(file), mode_t(0660));
    // The view gives only isSet for each stored key. A password set to the empty text is present
    // with isSet false, while keys that were never stored are missing altogether.
    const QJsonObject view = jsonOf(get("/api/config/getwriteonly").body);
    QCOMPARE(view.value("ocpp").toObject().value("AuthorizationKey").toObject(),
             QJsonObject({{"isSet", true}}));
    QCOMPARE(view.value("Automation").toObject().value("MqttPassword").toObject(),
             QJsonObject({{"isSet", false}}));
    QVERIFY(!view.value("ems").toObject().contains("EhubPassword"));
    QVERIFY(!view.value("interface").toObject().contains("wlan0\\passphrase"));
    QVERIFY(!get("/api/config/getwriteonly").body.contains(key));

    // changeValue false leaves the key; a value with a comma reads back whole.
    QCOMPARE(post("/api/config/updatewriteonly",
                  R"({"ocpp":{"AuthorizationKey":{"changeValue":false,"value":"9"}},)"
                  R"("Automation":{"MqttPassword":{"changeValue":true,"value":"a,b"}}})")
                 .status,
             200);
    // Still the first key and not the posted "9", because changeValue was false.
    QVERIFY(readBytes(file).contains("AuthorizationKey=" + key + "\n"));
    // The quotes keep the comma from splitting the value into a list when the file is read.
    QVERIFY(readBytes(file).contains("MqttPassword=\"a,b\"\n"));
    // Checked a second time because this update rewrote an existing file, where the first one
    // created it.
    QCOMPARE(modeOf(file), mode_t(0660));
}

void TestConfigController::badWriteOnly_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray invalid(R"({"status":"InvalidJSONPayload"})");
    QTest::newRow("null body") << QByteArray("null") << 200 << invalid;
    // The first section is well formed, but the null beside it refuses the request as a whole, so
    // k must not reach the file.
    QTest::newRow("null section, other sections too")
        << QByteArray(R"({"a":{"k":{"changeValue":true,"value":"1"}},"b":null})") << 200 << invalid;
    QTest::newRow("null key") << QByteArray(R"({"a":{"k":null}})") << 200 << invalid;
    // Written as it is, the value would go on in a new line with the section header [x], and
    // everything after it would belong there. A null gives status 200 with this same answer, a
    // character that would break the file gives 400.
    QTest::newRow("line feed in value")
        << QByteArray(R"({"a":{"k":{"changeValue":true,"value":"1\n[x]"}}})") << 400 << invalid;
    QTest::newRow("= in key") << QByteArray(R"({"a":{"k=v":{"changeValue":true,"value":"1"}}})")
                              << 400 << invalid;
    // Wrong types fail in the parser, before the controller's own check, so the answer is not the
    // InvalidJSONPayload object and only the status is compared.
    QTest::newRow("changeValue text")
        << QByteArray(R"({"a":{"k":{"changeValue":"yes","value":"1"}}})") << 400 << QByteArray();
    QTest::newRow("value number") << QByteArray(R"({"a":{"k":{"changeValue":true,"value":1}}})")
                                  << 400 << QByteArray();
    QTest::newRow("section text") << QByteArray(R"({"a":"x"})") << 400 << QByteArray();
    QTest::newRow("malformed") << QByteArray("{\"a\":") << 400 << QByteArray();
    // The station controller's rules for its secrets; the answer names the key, never the
    // value.
    const auto refused = [](const char* name, const QByteArray& body, const char* cause) {
        QTest::newRow(name) << body << 400 << QByteArray("message=Invalid setting: ") + cause;
    };
    // Refused even though the section is empty and nothing would be written.
    refused("unknown section", R"({"nosuch":{}})", "unknown section nosuch");
    refused("unknown key", R"({"ocpp":{"NoSuchKey":{"changeValue":true,"value":"1"}}})",
            "unknown key ocpp/NoSuchKey");
    // The modem's PIN is a valid setting, but of vantrel.ini. Stored here it would do nothing, so
    // it counts as unknown.
    refused("a key of the main file",
            R"({"interface":{"modem\\pin":{"changeValue":true,"value":"1234"}}})",
            "unknown key interface/modem/pin");
    // badWriteOnly() searches every answer for exactly this value, so the two texts have to be
    // changed together.
    refused("authorization key not hex",
            R"({"ocpp":{"AuthorizationKey":{"changeValue":true,"value":"secret-not-hex"}}})",
            "invalid value of ocpp/AuthorizationKey");
    // Too short for a WPA passphrase, which has at least 8 characters; the next row, with 100, is
    // too long.
    refused("passphrase of 3",
            R"({"interface":{"wlan0\\passphrase":{"changeValue":true,"value":"abc"}}})",
            "invalid value of interface/wlan0/passphrase");
    refused("passphrase of 100",
            R"({"interface":{"wlan0\\passphrase":{"changeValue":true,"value":")" +
                QByteArray(100, 'p') + R"("}}})",
            "invalid value of interface/wlan0/passphrase");
    // Whether a secret may be emptied depends on the key: writeOnly() does it with MqttPassword,
    // but this one has to hold something.
    refused("emptied password that must be set",
            R"({"ems":{"EhubPassword":{"changeValue":true,"value":""}}})",
            "invalid value of ems/EhubPassword");
    QTest::newRow("oversized") << QByteArray(R"({"a":{"k":{"changeValue":true,"value":")") +
                                      QByteArray(70000, '1') + "\"}}}"
                               << 413 << QByteArray();
}

void TestConfigController::badWriteOnly()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    const QString file = etc("writeonly.ini");
    const QByteArray before = readBytes(file);
    const CurlAnswer reply = post("/api/config/updatewriteonly", body);
    QCOMPARE(reply.status, status);
    // The prefix in the table selects the check. With it, the whole message has to match; without
    // it, the whole body does, and an empty answer means that only the status counts.
    if (answer.startsWith("message="))
        QCOMPARE("message=" + messageOf(reply), answer);
    else if (!answer.isEmpty())
        QCOMPARE(reply.body, answer);
    // An error that quoted the refused value would give away the secret, for instance in a log.
    QVERIFY(!reply.body.contains("secret-not-hex"));
    QCOMPARE(readBytes(file), before);
}

void TestConfigController::mergeWhileStationSaves()
{
    // The station controller rewrites vantrel.ini on each accepted setting; a merge at the same
    // time must not lose either change.
    for (int round = 0; round < 10; ++round) {
        // Every round uses new values, host0 to host9 and 10 to 19, so a line left over from an
        // earlier round cannot satisfy the checks. No value begins with another one either, which
        // matters because the file is only searched for the text.
        const QString host = QStringLiteral("host%1").arg(round);
        const QString limit = QString::number(10 + round);
        QProcess client;
        const QString body = m_work.filePath(QStringLiteral("merge"));
        QVERIFY(writeBytes(body,
                           QStringLiteral(R"({"General":{"HostName":"%1"}})").arg(host).toUtf8()));
        // Started and not waited for, so that the merge runs while the setting below goes to the
        // station over the bus. Waiting here would put the two writers one after the other and
        // test nothing. The -k lets curl accept the test server's certificate.
        client.start("curl",
                     {"-sk", "--data-binary", "@" + body, m_server->url("/api/config/update")});
        const CallOutcome outcome = runOffMain([&] {
            return QVariant(m_interfaces->getConfigurationManagerIf()->setParameter(
                "outlet/1/UserMaxAssignment", limit.toStdString()));
        });
        QVERIFY(!outcome.threw);
        QVERIFY(outcome.value.toBool());
        QVERIFY(client.waitForFinished(20000));
        // Vantrel saves after its reply; wait until its change is in the file.
        QTRY_VERIFY(readBytes(etc("vantrel.ini")).contains("UserMaxAssignment=" + limit.toUtf8()));
        // Looked at only after the station's own save is in the file, because that save is what
        // could write an older HostName over the merged one.
        QVERIFY2(readBytes(etc("vantrel.ini")).contains("HostName=" + host.toUtf8()),
                 qPrintable(host));
    }
}

void TestConfigController::levels()
{
    // Every endpoint of the program's table with the level it must have.
    QMap<QString, int> expected;
    for (const ApiEndpoint& endpoint : apiEndpoints())
        expected.insert(QStringLiteral("%1 %2").arg(endpoint.method, endpoint.path),
                        endpoint.level);
    // Pins the size of the table, so adding or removing an endpoint has to be repeated here on
    // purpose. A method and path listed twice would fall together in the map and show up as a
    // smaller number.
    QCOMPARE(expected.size(), 112);
    // Nothing but the configuration is filled in: the controllers are asked for their endpoints
    // here, and none of them is called.
    AppComponent components;
    components.config = m_config;
    const ApiAssembly assembly = makeApiControllers(components);
    auto users = std::make_shared<auth::AuthFileHandler>("", "", "", nullptr);
    auth::Interceptor interceptor(std::make_shared<auth::RateLimiter>(), users,
                                  std::make_shared<auth::SessionManager>(),
                                  std::make_shared<auth::EndpointAuthorizer>(users));
    QMap<QString, int> found;
    for (const auto& controller : assembly.controllers) {
        // Has to come before endpointLevel() is asked about this controller's endpoints.
        interceptor.buildEndpointLevels(*controller);
        for (const auto& endpoint : controller->endpoints()) {
            const QString key = QString::fromStdString(endpoint->method + " " + endpoint->path);
            // Two controllers claiming the same method and path would otherwise overwrite each
            // other in the map without notice.
            QVERIFY2(!found.contains(key), qPrintable(key));
            found.insert(key, interceptor.endpointLevel(endpoint->path, endpoint->method));
        }
    }
    // Comparing whole maps finds an endpoint without a table entry, an entry without an endpoint,
    // and a wrong level.
    QCOMPARE(found, expected);
}

void TestConfigController::refusedRequestTouchesNothing()
{
    // The user file is never created, so no credentials can succeed and each request must stop at
    // the interceptor.
    auto users = std::make_shared<auth::AuthFileHandler>(m_work.filePath("none.auth").toStdString(),
                                                         "", "", nullptr);
    auto interceptor = std::make_shared<auth::Interceptor>(
        std::make_shared<auth::RateLimiter>(), users, std::make_shared<auth::SessionManager>(),
        std::make_shared<auth::EndpointAuthorizer>(users));
    auto controller = std::make_shared<ConfigController>(m_config, m_interfaces);
    interceptor->buildEndpointLevels(*controller);
    auto router = std::make_shared<HttpRouter>();
    router->addController(controller);
    TestServer server(router);
    // Installed before the server starts, so no request can get past it. The requests below would
    // change something if they reached the controller.
    server.server().setInterceptor(interceptor);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    BusMonitor monitor;
    QVERIFY(
        monitor.start(m_station.bus().address(), BusMonitor::thisProcess(), BusNames::StationCore));
    const QByteArray ini = readBytes(etc("vantrel.ini"));
    const QByteArray profiles = readBytes(etc("profiles.json"));
    const QList<QPair<QString, QByteArray>> requests{
        {"/api/config/userLimits", R"({"outlet1":{"min":3}})"},
        {"/api/config/setChargingProfiles", "[]"},
        {"/api/config/update", R"({"General":{"fuse":"1"}})"},
    };
    // Each request is sent twice, without credentials and then with a wrong password, and must
    // give 401 both times.
    for (const auto& [path, body] : requests) {
        const QString file = m_work.filePath("refused");
        writeBytes(file, body);
        const CurlAnswer reply = curl({"--data-binary", "@" + file, server.url(path)});
        QCOMPARE(reply.status, 401);
        const CurlAnswer basic =
            curl({"-u", "admin:wrong", "--data-binary", "@" + file, server.url(path)});
        QCOMPARE(basic.status, 401);
    }
    // A plain GET, but it would make the station reload its profiles, so it needs a login as well.
    QCOMPARE(curl({server.url("/api/config/reloadChargingProfiles")}).status, 401);
    // The list must be empty, reads included: a refused request may not even ask the station
    // something.
    QVERIFY(monitor.calls().isEmpty());
    QCOMPARE(readBytes(etc("vantrel.ini")), ini);
    QCOMPARE(readBytes(etc("profiles.json")), profiles);
}

// Every door that writes a settings file checks as the upload does: a refusal names its cause
// and the file stays as it was.
void TestConfigController::sideDoorRefusals_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("reason");
    const QString update = "/api/config/update";
    const QString profiles = "/api/config/setChargingProfiles";
    QTest::newRow("unknown key") << update << QByteArray(R"({"General":{"NoSuchKey":"1"}})")
                                 << "vantrel.ini" << QByteArray("unknown key NoSuchKey");
    QTest::newRow("unknown section") << update << QByteArray(R"({"nosuch":{"a":"1"}})")
                                     << "vantrel.ini" << QByteArray("unknown section nosuch");
    // An empty object changes no setting, yet the unknown section name alone is refused.
    QTest::newRow("unknown empty section") << update << QByteArray(R"({"nosuch":{}})")
                                           << "vantrel.ini" << QByteArray("unknown section nosuch");
    QTest::newRow("fuse banana") << update << QByteArray(R"({"General":{"fuse":"banana"}})")
                                 << "vantrel.ini" << QByteArray("invalid value of fuse");
    QTest::newRow("LogLevel loud") << update << QByteArray(R"({"General":{"LogLevel":"loud"}})")
                                   << "vantrel.ini" << QByteArray("invalid value of LogLevel");
    QTest::newRow("protocol FOO") << update << QByteArray(R"({"General":{"protocol":"FOO"}})")
                                  << "vantrel.ini" << QByteArray("invalid value of protocol");
    // Values the station would take differently from what was written, or not at all.
    QTest::newRow("MQTT port 70000")
        << update << QByteArray(R"({"Automation":{"MqttPort":"70000"}})") << "vantrel.ini"
        << QByteArray("invalid value of Automation/MqttPort");
    // The other end of the range: 0 is refused like 70000, while postedValuesReadBack() has 65535
    // accepted.
    QTest::newRow("MQTT port 0") << update << QByteArray(R"({"Automation":{"MqttPort":"0"}})")
                                 << "vantrel.ini"
                                 << QByteArray("invalid value of Automation/MqttPort");
    QTest::newRow("host name of 200 characters")
        << update << QByteArray(R"({"General":{"HostName":")") + QByteArray(200, 'h') + R"("}})"
        << "vantrel.ini" << QByteArray("invalid value of HostName");
    QTest::newRow("host name with a blank")
        << update << QByteArray(R"({"General":{"HostName":"my station"}})") << "vantrel.ini"
        << QByteArray("invalid value of HostName");
    QTest::newRow("Wi-Fi channel 999")
        << update << QByteArray(R"({"interface":{"wlan0\\channel":"999"}})") << "vantrel.ini"
        << QByteArray("invalid value of interface/wlan0/channel");
    QTest::newRow("user max 1000")
        << update << QByteArray(R"({"outlet":{"1\\UserMaxAssignment":"1000"}})") << "vantrel.ini"
        << QByteArray("invalid value of outlet/1/UserMaxAssignment");
    // The example station's outlets are rated 32 A in its platform file.
    QTest::newRow("user max above the outlet's rating")
        << update << QByteArray(R"({"outlet":{"2\\UserMaxAssignment":"33"}})") << "vantrel.ini"
        << QByteArray("invalid value of outlet/2/UserMaxAssignment");
    QTest::newRow("languages by name")
        << update << QByteArray(R"({"adhoc":{"SupportedLanguages":"english"}})") << "vantrel.ini"
        << QByteArray("invalid value of adhoc/SupportedLanguages");
    // The fuse of 25 would be accepted alone. The unchanged file shows that no part of a request
    // is stored when another part is refused.
    QTest::newRow("a good value beside a refused one")
        << update << QByteArray(R"({"General":{"fuse":"25"},"ocpp":{"LightIntensity":"150"}})")
        << "vantrel.ini" << QByteArray("invalid value of ocpp/LightIntensity");
    // The text after the colon comes from the JSON parser, so only the part in front of it is
    // fixed here. The same goes for the profile without its schedule.
    QTest::newRow("profiles not JSON") << profiles << QByteArray("{not json") << "profiles.json"
                                       << QByteArray("Invalid charging profiles: ");
    QTest::newRow("profiles not a list") << profiles << QByteArray("{}") << "profiles.json"
                                         << QByteArray("Invalid charging profiles: not an array");
    QTest::newRow("profile without its schedule")
        << profiles << QByteArray(R"([{"connectorId":0,"chargingProfileId":1}])") << "profiles.json"
        << QByteArray("Invalid charging profiles: ");
    // The length of 3 counts the bracket, the NUL and the closing bracket; without it the body
    // would be just "[".
    QTest::newRow("profiles not text")
        << profiles << QByteArray("[\0]", 3) << "profiles.json"
        << QByteArray("Invalid charging profiles: the file is not text");
}

void TestConfigController::sideDoorRefusals()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, file);
    QFETCH(QByteArray, reason);
    // Written for every row, so that the rows about profiles have a known file to protect,
    // whatever ran before.
    QVERIFY(writeBytes(etc("profiles.json"), StoredProfiles));
    const QByteArray before = readBytes(etc(file));
    const CurlAnswer reply = post(path, body);
    QCOMPARE(reply.status, 400);
    // Refused settings share one prefix, which the table leaves out. The profile rows carry theirs
    // in the reason itself.
    const QByteArray prefix = file == "vantrel.ini" ? "message=Invalid setting: " : "message=";
    QVERIFY2(reply.body.contains(prefix + reason), reply.body.constData());
    QCOMPARE(readBytes(etc(file)), before);
}

// A settings write on a full disk says so at once; the file stays whole.
void TestConfigController::fullDisk()
{
    if (::geteuid() != 0)
        QSKIP("Making a full disk needs a tmpfs mount, which only the superuser may make");
    // Below the station's root, which the configured paths are taken from.
    const QString mount = m_station.root() + "/full";
    QVERIFY(QDir().mkpath(mount));
    if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", mount}) != 0)
        QSKIP("This machine does not let the test mount a tmpfs");
    // Set up once the mount has succeeded, because a failed check returns from the middle of the
    // function. The server and the filler file are declared later and so are destroyed earlier,
    // which means they no longer hold anything open below the mount when it goes.
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {mount}); });
    const QString ini = mount + "/vantrel.ini";
    const QByteArray content("[General]\nfuse=16\n");
    QVERIFY(writeBytes(ini, content));
    // Fills what is left.
    QFile filler(mount + "/filler");
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    // The flush is what finds the full disk: QFile collects writes in a buffer, so write() alone
    // can report success for blocks that never fit.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    const QString configFile = m_work.filePath("full.json");
    QVERIFY(writeBytes(configFile, R"({"server":{"vantrelIni":"/full/vantrel.ini"}})"));
    auto config = std::make_shared<Config>(configFile.toStdString(), false);
    // Confirms that "/full/vantrel.ini" was taken below the station's root. If it were not, the
    // requests would go to some other disk and the test would prove nothing.
    QCOMPARE(QString::fromStdString(*config->vantrelIni), ini);
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<ConfigController>(config, m_interfaces));
    TestServer server(router);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));

    // Runs over the merge alone. An answer within 2 seconds shows that the failed write is
    // reported directly and not after some wait or series of retries.
    QElapsedTimer clock;
    clock.start();
    writeBytes(m_work.filePath("body"), R"({"General":{"fuse":"25"}})");
    const CurlAnswer merged =
        curl({"-H", "Content-Type: application/json", "--data-binary",
              "@" + m_work.filePath("body"), server.url("/api/config/update")});
    // HTTP 507, Insufficient Storage, sets a full disk apart from the 400 for a bad request: the
    // posted value itself is valid.
    QCOMPARE(merged.status, 507);
    QVERIFY2(merged.body.contains("The disk is full"), merged.body.constData());
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));

    // The file to upload lies in the work directory, not on the full disk, so the part that fails
    // is the server storing it.
    const QString upload = m_work.filePath("full.ini");
    QVERIFY(writeBytes(upload, "[General]\nfuse=20\n"));
    const CurlAnswer uploaded = curl({"-F", "upload=@" + upload, server.url("/api/config/upload")});
    QCOMPARE(uploaded.status, 507);
    QVERIFY2(uploaded.body.contains("The disk is full"), uploaded.body.constData());
    // Checked after both attempts. A write that truncated the file before it found no room would
    // have lost the settings here.
    QCOMPARE(readBytes(ini), content);
}

// Creates a QCoreApplication, so D-Bus, timers and processes have an event loop and no display is
// needed.
QTEST_GUILESS_MAIN(TestConfigController)
#include "tst_configcontroller.moc"
