// The system utilities over HTTPS: against the system-manager stand-in (soft reset, station
// state, reboot, factory calls, clock, sync), the real Vantrel (stored sessions) and the real
// Portvane on the control-unit simulator (one Modbus register), the password rules with the
// rate limiter (an OEM user over the config port, in a network namespace of the test, may set
// another's), and the parse and range table of the Modbus endpoints.

#include "busnames.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "httprouter.h"
#include "loginsupport.h"
#include "orgvantrelsimcontrolinterface.h"
#include "ratelimiter.h"
#include "stationrun.h"
#include "sysutilscontroller.h"
#include "webapptestsupport.h"
#include "webdbustestsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The soft reset's budget: long enough that a station back after 1 s is surely within it.
constexpr int SoftResetMs = 5000;

// The request bodies below repeat these names and passwords as literals, so a change here has to
// be made there too.
const TestUser Admin{"admin", "adminpass1"};
const TestUser Other{"other", "otherpass1"};
const TestUser Oem{"oem", "Oempassword-1", true};
// Set once in main() before the application object exists, and read by
// oemSetsAnotherUsersPassword(), which skips itself when it is false.
bool g_namespace = false;
const QString Management = QStringLiteral("com.orvex.Management");
const QString SimManagement = QStringLiteral("org.vantrel.sim.Management");

// Runs the sqlite3 command line tool on the file and returns its trimmed standard output, waiting
// at most 10 s. A failed statement shows only as empty output, so callers compare with a value
// that an empty string cannot give.
QString sqlite(const QString& file, const QString& statement)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {file, statement});
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

class TestSysutilsController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void softReset_data();
    void softReset();
    void stationState_data();
    void stationState();
    void systemManagerCalls();
    void clock();
    void clearCachedTransactions();
    void modbusRegister();
    void modbusInput_data();
    void modbusInput();
    void password_data();
    void password();
    void passwordChangeKeepsHandEdits();
    void passwordLockout();
    void oemSetsAnotherUsersPassword();
    void otherEndpoints();

private:
    CurlAnswer get(const QString& path);
    // An empty session stands for m_session, the Admin's.
    CurlAnswer post(const QString& path, const QByteArray& body, const QString& session = {});
    CurlAnswer postPlain(const QString& path, const QByteArray& body);
    QString login(const TestUser& user) { return m_app->session(user); }
    QStringList managerCalls();
    void setManagement(const QString& interface, const char* name, const QVariant& value);

    // Has to stay declared before the references below, because their initialisers call it and
    // members are initialised in the order of declaration.
    StationRun m_station;
    // A reference to the pointer the station itself holds: the station keeps the ownership, and an
    // object put there later is seen here.
    std::unique_ptr<StandIn>& m_sysManager = m_station.standIn(QStringLiteral("vt-sim-sysmanager"));
    std::unique_ptr<ProgramRunner>& m_portvane = m_station.program(QStringLiteral("Portvane"));
    std::unique_ptr<ProgramRunner>& m_vantrel = m_station.program(QStringLiteral("Vantrel"));
    // Working directory of the app, and the place of the "body" file that carries each POST.
    QTemporaryDir m_work;
    std::unique_ptr<TestApp> m_app;
    std::unique_ptr<TestServer> m_plain;
    QString m_session;
};

// The order counts. The users file goes into the root that prepare() has set up, the timings are
// set before the programs and the app start, and VT_ROOT is in the environment before the app is
// created. The login comes last, as it needs the running app.
void TestSysutilsController::initTestCase()
{
    StationRun::Options options;
    options.rfidReader = false;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    // softReset() reads the start reason file from this directory.
    QVERIFY(QDir().mkpath(m_station.root() + "/tmp"));
    QVERIFY(
        writeUsersFile(m_station.root() + "/mnt/data/etc/zadevivezava.auth", {Admin, Other, Oem}));
    // The fourth value is the soft reset's budget, against which softReset() measures the time of
    // each answer.
    DBusTimings::set({3000, 3000, 3000, SoftResetMs, 100});
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    qputenv("VT_ROOT", m_station.root().toLocal8Bit());
    m_app = std::make_unique<TestApp>();
    QVERIFY2(m_app->start(m_work.path(), {}, &error), qPrintable(error));
    m_session = login(Admin);
    QVERIFY(!m_session.isEmpty());
    // The OEM endpoints' work, on a server without the level check.
    auto router = std::make_shared<HttpRouter>();
    // The second server's controller works on the app's own objects, so both servers share the
    // users, the failure counts and the bus interfaces.
    const AppComponent& c = m_app->components();
    router->addController(std::make_shared<SysutilsController>(c.authFileHandler, c.rateLimiter,
                                                               c.interfaces, c.ubootEnv));
    m_plain = std::make_unique<TestServer>(router);
    QVERIFY(m_plain->start());
}

void TestSysutilsController::cleanupTestCase()
{
    // The plain server goes first because its controller uses components of m_app. The station's
    // programs stop last, when no server can call them any more.
    m_plain.reset();
    m_app.reset();
    m_station.stopPrograms();
}

CurlAnswer TestSysutilsController::get(const QString& path)
{
    return curl({"-b", m_session, m_app->url("/api/sysutils/" + path)});
}

// The body travels through a file with --data-binary, so curl sends its bytes unchanged, line
// breaks included, and makes the request a POST. Each call overwrites the same file, so two posts
// must not run at the same time.
CurlAnswer TestSysutilsController::post(const QString& path, const QByteArray& body,
                                        const QString& session)
{
    const QString file = m_work.filePath("body");
    writeBytes(file, body);
    return curl({"-b", session.isEmpty() ? m_session : session, "--data-binary", "@" + file,
                 m_app->url("/api/sysutils/" + path)});
}

// Sends no cookie, as the server behind m_plain has no level check. It shares the body file with
// post().
CurlAnswer TestSysutilsController::postPlain(const QString& path, const QByteArray& body)
{
    const QString file = m_work.filePath("body");
    writeBytes(file, body);
    return curl({"--data-binary", "@" + file, m_plain->url("/api/sysutils/" + path)});
}

// Returns the calls logged since the last time and empties the log, so a test calls it once at its
// start to drop what earlier tests left. Both bus calls are waited for: the first so that the
// reply holds its value, the second so that the log is empty before the next request.
QStringList TestSysutilsController::managerCalls()
{
    QDBusPendingReply<QStringList> reply = m_sysManager->control().Calls();
    reply.waitForFinished();
    m_sysManager->control().ClearCalls().waitForFinished();
    QStringList calls = reply.value();
    // Property reads of the state are the poll, not the calls under test.
    calls.removeIf([](const QString& call) { return call.contains("Properties.Get"); });
    return calls;
}

void TestSysutilsController::setManagement(const QString& interface, const char* name,
                                           const QVariant& value)
{
    QVERIFY(succeeded(m_sysManager->control().SetProperty(
        SysManagerPaths::Management, interface, QString::fromLatin1(name), QDBusVariant(value))));
}

void TestSysutilsController::softReset_data()
{
    QTest::addColumn<int>("downMs");
    QTest::addColumn<int>("backTo");
    QTest::addColumn<int>("laterReady"); // ms after the request, -1 for never
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("reason");
    const QString timedOut =
        QStringLiteral("Timed out while waiting for the station to come online");
    QTest::newRow("1, 0, 1") << 100 << 1 << -1 << "OK"
                             << "";
    // 60000 ms lies far beyond the budget of 5000 ms, so the state is still the initial 1 when
    // time runs out. Code that took this 1 for the end of the reset would answer OK and fail the
    // row.
    QTest::newRow("never leaves 1") << 60000 << 1 << -1 << "FAILED" << timedOut;
    QTest::newRow("stays 0") << 100 << -1 << -1 << "FAILED" << timedOut;
    // State 2 is reported only once the budget is used up, because the services may still recover.
    // The next row shows why: the state turns from 2 to 1 after 1000 ms and the answer is OK.
    QTest::newRow("2") << 100 << 2 << -1 << "FAILED"
                       << "Required services did not start correctly";
    QTest::newRow("2, then 1") << 100 << 2 << 1000 << "OK"
                               << "";
}

// Sends the request from a second thread, since it is answered only when the reset has succeeded
// or timed out, while this thread may have to change the state in between. The answer, its
// duration, the start reason file and the logged call are then checked together.
void TestSysutilsController::softReset()
{
    QFETCH(int, downMs);
    QFETCH(int, backTo);
    QFETCH(int, laterReady);
    QFETCH(QString, status);
    QFETCH(QString, reason);
    // Each row starts from a ready station, whatever state the row before ended in.
    setManagement(Management, "StationState", 1);
    setManagement(SimManagement, "SoftResetDownMs", downMs);
    setManagement(SimManagement, "SoftResetBackTo", backTo);
    const QString startReason = m_station.root() + "/tmp/vt-start-reason";
    // Removed so that the content checked below can only come from this request.
    QFile::remove(startReason);
    managerCalls();
    QElapsedTimer clock;
    clock.start();
    auto answer = std::async(std::launch::async, [this] { return get("softreset"); });
    // Only "2, then 1" gets here: after 1000 ms the state goes from 2 to 1 while the request is
    // still waiting.
    if (laterReady > 0) {
        QTest::qWait(laterReady);
        setManagement(Management, "StationState", 1);
    }
    // Blocks until the request has been answered, so the time taken below covers all of it.
    const CurlAnswer reply = answer.get();
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(jsonOf(reply), (QJsonObject{{"status", status}, {"reason", reason}}));
    // Back within the budget only when the station came back.
    QCOMPARE(elapsed < SoftResetMs, status == QStringLiteral("OK"));
    // A timed-out reset may take up to 3 s more than its budget, which leaves room for the bus
    // calls and the HTTPS request around the wait.
    QVERIFY2(elapsed < SoftResetMs + 3000, qPrintable(QString::number(elapsed)));
    // The start reason is written for failed resets as well: the check holds for all rows.
    QCOMPARE(readBytes(startReason), QByteArray("webreset\n"));
    QCOMPARE(
        managerCalls(),
        QStringList{
            R"(com.orvex.Management.SoftResetSystem("Kestrand: User requested a soft reset."))"});
    // The later tests expect a station in state 1, and a reset that comes back to it.
    setManagement(SimManagement, "SoftResetBackTo", 1);
    setManagement(Management, "StationState", 1);
}

void TestSysutilsController::stationState_data()
{
    QTest::addColumn<int>("state"); // -1: the system manager does not answer
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("0") << 0 << QByteArray("Initializing");
    QTest::newRow("1") << 1 << QByteArray("Ready");
    QTest::newRow("2") << 2 << QByteArray("Failed");
    // 7 stands for a value with no text of its own. It gives "Unknown" rather than an error.
    QTest::newRow("7") << 7 << QByteArray("Unknown");
    // No answer from the system manager reads the same as state 0, so the client still gets status
    // 200 and a text.
    QTest::newRow("absent") << -1 << QByteArray("Initializing");
}

void TestSysutilsController::stationState()
{
    QFETCH(int, state);
    QFETCH(QByteArray, text);
    if (state >= 0)
        setManagement(Management, "StationState", state);
    else
        QVERIFY(succeeded(m_sysManager->control().SetHung(true)));
    const CurlAnswer answer = get("stationstate");
    if (state < 0)
        QVERIFY(succeeded(m_sysManager->control().SetHung(false)));
    setManagement(Management, "StationState", 1);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, text);
    // The text is sent bare, without a content type.
    QVERIFY(!answer.headers.contains("content-type"));
}

// Sends each request and then compares the whole call log, so a call that is missing, doubled or
// out of order fails the test as well as a wrong one.
void TestSysutilsController::systemManagerCalls()
{
    // Drops the calls of earlier tests, as the comparison below is with the complete list.
    managerCalls();
    QCOMPARE(jsonOf(get("reboot")), (QJsonObject{{"status", "OK"}}));
    // The endpoint takes a POST and pays no attention to its body.
    QCOMPARE(jsonOf(curl({"-b", m_session, "-X", "POST", "-d", "ignored",
                          m_app->url("/api/sysutils/filesystem/sync")})),
             (QJsonObject{{"status", "OK"}}));
    // The factory calls go to the plain server, as the Admin's session lacks the level for them.
    for (const char* member : {"factoryreset", "factorysnapshot"})
        QCOMPARE(jsonOf(curl({m_plain->url(QStringLiteral("/api/sysutils/") + member)})),
                 (QJsonObject{{"status", "OK"}, {"error", ""}}));
    QCOMPARE(
        managerCalls(),
        (QStringList{R"(com.orvex.Management.ResetSystem("Kestrand: User requested a reboot."))",
                     "com.orvex.System.SyncFileSystem()", "com.orvex.Factory.FactoryReset()",
                     "com.orvex.Factory.FactorySnapshot()"}));
    // From here the factory calls return -1. The endpoint turns a nonzero result into FAILED and
    // passes the number on as text, where a success has an empty error.
    for (const char* member : {"FactoryReset", "FactorySnapshot"})
        QVERIFY(succeeded(m_sysManager->control().SetAnswer(
            SysManagerPaths::System, "com.orvex.Factory", member, {}, {}, {-1}, 0)));
    for (const char* member : {"factoryreset", "factorysnapshot"})
        QCOMPARE(jsonOf(curl({m_plain->url(QStringLiteral("/api/sysutils/") + member)})),
                 (QJsonObject{{"status", "FAILED"}, {"error", "-1"}}));
    for (const char* member : {"FactoryReset", "FactorySnapshot"})
        m_sysManager->control()
            .ClearAnswer(SysManagerPaths::System, "com.orvex.Factory", member)
            .waitForFinished();
    // The boot environment's hardware revision, empty without one.
    QCOMPARE(jsonOf(get("gethwrev")), (QJsonObject{{"hwrev", "A1"}}));
}

// The time text is passed to the system manager as it came, after a check of its presence, length
// and characters. A refused text must not lead to a bus call, which the empty call log proves.
void TestSysutilsController::clock()
{
    managerCalls();
    QCOMPARE(jsonOf(post("syncdatetime", R"({"datetime":"2026-12-19 15:00:00"})")),
             (QJsonObject{{"status", "OK"}}));
    QCOMPARE(managerCalls(), QStringList{R"(com.orvex.Time.SetTime("2026-12-19 15:00:00"))"});
    // In turn: an empty text, no text at all, a line break within the text, and 65 characters,
    // which is too long.
    const QList<QByteArray> refused{R"({"datetime":""})", R"({})",
                                    R"({"datetime":"2026-12-19\n15:00"})",
                                    "{\"datetime\":\"" + QByteArray(65, '1') + "\"}"};
    for (const QByteArray& body : refused)
        QCOMPARE(jsonOf(post("syncdatetime", body)), (QJsonObject{{"status", "FAILED"}}));
    QCOMPARE(managerCalls(), QStringList{});
    // A request without a body is answered in another way than a body without the field: with a
    // message that names the parameter, not with a status.
    QCOMPARE(messageOf(post("syncdatetime", "")),
             QByteArray("Missing valid body parameter 'syncDateTimeDTO'"));
    // The system manager may itself refuse the time. Its false has to reach the client as FAILED.
    QVERIFY(succeeded(m_sysManager->control().SetAnswer(SysManagerPaths::System, "com.orvex.Time",
                                                        "SetTime", {}, {}, {false}, 0)));
    QCOMPARE(jsonOf(post("syncdatetime", R"({"datetime":"x"})")),
             (QJsonObject{{"status", "FAILED"}}));
    m_sysManager->control()
        .ClearAnswer(SysManagerPaths::System, "com.orvex.Time", "SetTime")
        .waitForFinished();
    // The time is read back in another form than it is set: 2026.12.19-15:00:00, with dots and a
    // dash, against 2026-12-19 15:00:00.
    const QString now = jsonOf(get("systemtime")).value("datetime").toString();
    QVERIFY2(
        QRegularExpression("^\\d{4}\\.\\d\\d\\.\\d\\d-\\d\\d:\\d\\d:\\d\\d$").match(now).hasMatch(),
        qPrintable(now));
}

// Adds a row to the session table behind the program's back, asks the endpoint to clear it and
// counts again.
void TestSysutilsController::clearCachedTransactions()
{
    // The database is found by its "accounting" table, so the test does not depend on a file name.
    // The .tables command prints names in columns, hence the split at any run of white space.
    QString database;
    for (const QFileInfo& file :
         QDir(m_station.root() + "/mnt/data/etc/db").entryInfoList({"*"}, QDir::Files)) {
        if (sqlite(file.filePath(), ".tables")
                .split(QRegularExpression("\\s+"))
                .contains("accounting"))
            database = file.filePath();
    }
    QVERIFY2(!database.isEmpty(), "no session table");
    // Makes sure there is something to clear, even when no session was ever stored.
    sqlite(database, "INSERT INTO accounting DEFAULT VALUES");
    // Also catches a failed insert or query: empty output converts to 0 and fails here.
    QVERIFY(sqlite(database, "SELECT count(*) FROM accounting").toInt() > 0);
    QCOMPARE(jsonOf(get("clearcachedtransactions")), (QJsonObject{{"status", "OK"}}));
    // Compared as text, because an empty output from a failed query would pass as the number 0.
    QCOMPARE(sqlite(database, "SELECT count(*) FROM accounting"), QStringLiteral("0"));
}

// Gives the simulated control unit a known value and reads it back through the endpoint and
// Portvane. The address is decimal text but the register is hexadecimal, with or without 0x, so
// "10" means register 16.
void TestSysutilsController::modbusRegister()
{
    // The control unit of outlet 1 answers at unit address 81; register 16 is its RCD type.
    OrgVantrelSimControlInterface ocu(QStringLiteral("org.vantrel.sim.ocu"), QStringLiteral("/sim"),
                                      QDBusConnection::systemBus());
    QVERIFY(
        succeeded(ocu.SetProperty(QStringLiteral("/ocu/1"), QStringLiteral("org.vantrel.sim.Ocu"),
                                  QStringLiteral("RcdType"), QDBusVariant(3))));
    // The third form shows that blanks in front are skipped and that reading stops at the first
    // character that is no digit.
    for (const char* reg : {"10", "0x10", " 10 trailing"}) {
        const QJsonObject body{{"address", "81"}, {"register", reg}};
        QCOMPARE(jsonOf(postPlain("readmodbusregister", QJsonDocument(body).toJson())),
                 (QJsonObject{{"data", 3}}));
    }
    // Register 6 takes the bits to clear.
    QCOMPARE(
        jsonOf(postPlain("writemodbusregister", R"({"address":"81","register":"6","data":"0"})")),
        (QJsonObject{{"status", "OK"}}));
}

// Text that is no number gives the parse message, a number too large for its field the range
// message, both with status 400. A field left out is answered with status 200 and a bare FAILED.
void TestSysutilsController::modbusInput_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    const QByteArray parse = "Could not parse input values";
    const QByteArray range = "Value out of range";
    QTest::newRow("address not a number")
        << "readmodbusregister" << QByteArray(R"({"address":"x1","register":"1"})") << 400 << parse;
    // A sign is refused as such. C's unsigned conversions would accept it and wrap -1 to a huge
    // number, which would then give the range message.
    QTest::newRow("address with a sign")
        << "readmodbusregister" << QByteArray(R"({"address":"-1","register":"1"})") << 400 << parse;
    // 247 is the highest unit address in Modbus, so 248 is the first one out of range.
    QTest::newRow("address 248") << "readmodbusregister"
                                 << QByteArray(R"({"address":"248","register":"1"})") << 400
                                 << range;
    // Cut to 8 bits, 70000 would become 112, a valid address. The range has to be checked before
    // the value is narrowed.
    QTest::newRow("address 70000")
        << "readmodbusregister" << QByteArray(R"({"address":"70000","register":"1"})") << 400
        << range;
    // Nine hexadecimal digits: 0x123456789 needs 33 bits, and its lower 32 bits alone would be
    // another number.
    QTest::newRow("register beyond 32 bits")
        << "readmodbusregister" << QByteArray(R"({"address":"1","register":"123456789"})") << 400
        << range;
    // Read as hexadecimal, 10000 is 65536, one more than a 16-bit register number can hold. Read
    // as decimal it would be in range.
    QTest::newRow("register 0x10000")
        << "readmodbusregister" << QByteArray(R"({"address":"1","register":"10000"})") << 400
        << range;
    QTest::newRow("no register") << "readmodbusregister" << QByteArray(R"({"address":"1"})") << 200
                                 << QByteArray("FAILED");
    QTest::newRow("data with a sign")
        << "writemodbusregister" << QByteArray(R"({"address":"1","register":"1","data":"+5"})")
        << 400 << parse;
    // A register holds 16 bits, so 0xFFFF is the largest value and 0x10000 the first that does not
    // fit.
    QTest::newRow("data 0x10000") << "writemodbusregister"
                                  << QByteArray(
                                         R"({"address":"1","register":"1","data":"0x10000"})")
                                  << 400 << range;
    QTest::newRow("no data") << "writemodbusregister"
                             << QByteArray(R"({"address":"1","register":"1"})") << 200
                             << QByteArray("FAILED");
}

// Checks the answer and also that refused input never becomes a call to the slave controller.
void TestSysutilsController::modbusInput()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    // Has to listen before the request is sent. It watches the calls of this process, as the web
    // server under test runs inside it.
    BusMonitor monitor;
    QVERIFY(monitor.start(m_station.bus().address(), BusMonitor::thisProcess(),
                          BusNames::SlaveController));
    const CurlAnswer reply = postPlain(endpoint, body);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, answer);
    QCOMPARE(monitor.calls(0, 300), QStringList{});
}

// The last column names the user whose password has changed by the end, and is empty for a
// refusal. Both the old and the new password are wrong in the first row, and its reason shows that
// the repetition is compared before the old password.
void TestSysutilsController::password_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QJsonValue>("reason");
    QTest::addColumn<QString>("changed");
    QTest::newRow("no repeat match, old wrong")
        << QByteArray(R"({"user":"admin","old":"bad","new":"newpass123","new_repeat":"x"})")
        << "FAILED" << QJsonValue("Password did not match") << QString();
    QTest::newRow("no user") << QByteArray(R"({"old":"a","new":"b","new_repeat":"b"})")
                             << "INCORRECT DATA" << QJsonValue(QJsonValue::Null) << QString();
    QTest::newRow("old wrong")
        << QByteArray(
               R"({"user":"admin","old":"bad","new":"newpass123","new_repeat":"newpass123"})")
        << "FAILED" << QJsonValue("Wrong password") << QString();
    // Gives the same reason as a wrong old password, so the answer does not tell whether the user
    // exists.
    QTest::newRow("unknown user")
        << QByteArray(
               R"({"user":"nobody","old":"bad","new":"newpass123","new_repeat":"newpass123"})")
        << "FAILED" << QJsonValue("Wrong password") << QString();
    // The old password is the proof, as at a login, whoever is logged in.
    QTest::newRow("another user")
        << QByteArray(
               R"({"user":"other","old":"otherpass1","new":"newpass123","new_repeat":"newpass123"})")
        << "OK" << QJsonValue(QJsonValue::Null) << "other";
    // The old password is right here, so the reason can only be the rule for new ones.
    QTest::newRow("weak")
        << QByteArray(R"({"user":"admin","old":"adminpass1","new":"short","new_repeat":"short"})")
        << "FAILED" << QJsonValue("Invalid new password") << QString();
    QTest::newRow("changed")
        << QByteArray(
               R"({"user":"admin","old":"adminpass1","new":"newpass123","new_repeat":"newpass123"})")
        << "OK" << QJsonValue(QJsonValue::Null) << "admin";
}

// A refused change must leave the users file as it was, byte for byte. An accepted one is proved
// by a login with the new password and then undone, as every row starts from the same passwords.
void TestSysutilsController::password()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, status);
    QFETCH(QJsonValue, reason);
    QFETCH(QString, changed);
    const QString users = m_station.root() + "/mnt/data/etc/zadevivezava.auth";
    const QByteArray before = readBytes(users);
    const CurlAnswer answer = post("updatepassword", body);
    // Only a wrong old password, or an unknown user, counts as a failed attempt. A mismatched
    // repetition, a missing field or a weak new password leaves the limiter without an entry for
    // the client.
    QCOMPARE(m_app->components().rateLimiter->trackedClients(),
             std::size_t(reason == QJsonValue("Wrong password") ? 1 : 0));
    // Without this the failures of several rows would add up and could end in a lockout.
    m_app->components().rateLimiter->resetClient("127.0.0.1");
    QCOMPARE(answer.status, 200);
    QCOMPARE(jsonOf(answer), (QJsonObject{{"status", status}, {"reason", reason}}));
    if (status != QStringLiteral("OK")) {
        QCOMPARE(readBytes(users), before);
        return;
    }
    // Kept in a local variable because constData() points into it while the login runs.
    const QByteArray name = changed.toLatin1();
    QVERIFY(!login(TestUser{name.constData(), "newpass123"}).isEmpty());
    // The file alone is not enough: the handler has to reload it, or it would go on with the
    // changed password.
    QVERIFY(writeBytes(users, before));
    m_app->components().authFileHandler->reload();
}

// Adds a user to the file without telling the handler and then changes another user's password.
// The new user survives only if the change is based on the file as it is now, not on the users
// loaded earlier.
void TestSysutilsController::passwordChangeKeepsHandEdits()
{
    const QString users = m_station.root() + "/mnt/data/etc/zadevivezava.auth";
    const QByteArray before = readBytes(users);
    QVERIFY(writeUsersFile(users, {Admin, Other, Oem, TestUser{"added", "addedpass1"}}));
    const CurlAnswer answer =
        post("updatepassword",
             R"({"user":"admin","old":"adminpass1","new":"newpass123","new_repeat":"newpass123"})");
    QCOMPARE(jsonOf(answer).value("status").toString(), QStringLiteral("OK"));
    // The login shows that the running handler knows the added user, the next line that the
    // rewritten file still has the entry.
    QVERIFY(!login(TestUser{"added", "addedpass1"}).isEmpty());
    QVERIFY(readBytes(users).contains("added, "));
    QVERIFY(writeBytes(users, before));
    m_app->components().authFileHandler->reload();
}

// With n as the limiter's constant, the first n - 1 wrong attempts get the usual answer and the
// n-th gets 429. This relies on a count of zero at the start, which password() leaves behind.
void TestSysutilsController::passwordLockout()
{
    const QByteArray wrong =
        R"({"user":"admin","old":"bad","new":"newpass123","new_repeat":"newpass123"})";
    for (int i = 1; i < auth::RateLimiter::firstLockoutFailures; ++i)
        QCOMPARE(jsonOf(post("updatepassword", wrong)).value("reason").toString(),
                 QStringLiteral("Wrong password"));
    const CurlAnswer locked = post("updatepassword", wrong);
    QCOMPARE(locked.status, 429);
    // During the lockout the right old password is refused too.
    const CurlAnswer right =
        post("updatepassword",
             R"({"user":"admin","old":"adminpass1","new":"newpass123","new_repeat":"newpass123"})");
    QCOMPARE(right.status, 429);
    // All requests from the loopback address share this count, so later tests would be locked out
    // too.
    m_app->components().rateLimiter->resetClient("127.0.0.1");
}

// Points the load endpoint at a directory of the test in place of the system's /proc, and goes
// through a missing file, a good one and a malformed one.
void TestSysutilsController::otherEndpoints()
{
    QCOMPARE(jsonOf(curl({m_plain->url("/api/sysutils/forceenableevses")})),
             (QJsonObject{{"status", "FAILED"}}));
    // Still empty at this point, so there is no loadavg file to read.
    QTemporaryDir proc;
    qputenv("VT_PROC_ROOT", proc.path().toLocal8Bit());
    const CurlAnswer missing = curl({m_plain->url("/api/sysutils/load")});
    QCOMPARE(missing.status, 500);
    QCOMPARE(missing.body, QByteArray("Failed to get average load"));
    // The layout of Linux's /proc/loadavg: the averages over 1, 5 and 15 minutes, followed by two
    // fields that the answer does not use.
    QVERIFY(writeBytes(proc.filePath("loadavg"), "0.52 0.58 0.59 1/123 4567\n"));
    const QJsonObject load = jsonOf(curl({m_plain->url("/api/sysutils/load")}));
    QCOMPARE(load.value("1min").toDouble(), 0.52);
    QCOMPARE(load.value("5min").toDouble(), 0.58);
    QCOMPARE(load.value("15min").toDouble(), 0.59);
    // One unreadable average spoils the whole answer. The two good ones are not sent alone.
    QVERIFY(writeBytes(proc.filePath("loadavg"), "0.52 x 0.59\n"));
    QCOMPARE(curl({m_plain->url("/api/sysutils/load")}).status, 500);
    qunsetenv("VT_PROC_ROOT");
    // The OEM endpoints refuse a USER session.
    QCOMPARE(get("load").status, 403);
}

// The OEM logs in and posts over the config port, and the changed password is then tried from the
// ordinary side.
void TestSysutilsController::oemSetsAnotherUsersPassword()
{
    if (!g_namespace)
        QSKIP("the config port needs a network namespace of its own (root)");
    // Makes curl send from this local address, so the server sees a client of the config port. The
    // login and the change both need it.
    const QStringList route{"--interface", "192.168.7.1"};
    const QString session = m_app->session(Oem, route);
    QVERIFY(!session.isEmpty());
    const QString users = m_station.root() + "/mnt/data/etc/zadevivezava.auth";
    const QByteArray before = readBytes(users);
    const QString file = m_work.filePath("body");
    writeBytes(
        file,
        R"({"user":"other","old":"otherpass1","new":"newpass123","new_repeat":"newpass123"})");
    const CurlAnswer answer =
        curl(route + QStringList{"-b", session, "--data-binary", "@" + file,
                                 m_app->url("/api/sysutils/updatepassword",
                                            QString::fromStdString(ConfigPort::stationAddress))});
    QCOMPARE(jsonOf(answer), (QJsonObject{{"status", "OK"}, {"reason", QJsonValue::Null}}));
    QVERIFY(!m_app->session(TestUser{"other", "newpass123"}).isEmpty());
    QVERIFY(writeBytes(users, before));
    m_app->components().authFileHandler->reload();
}

// Written out by hand because QTEST_MAIN has no place for a step ahead of the application object.
int main(int argc, char** argv)
{
    // Before any thread exists, so every thread and child shares the namespace.
    g_namespace = enterConfigPortNamespace({"192.168.7.2/32", "192.168.7.1/32"});
    QCoreApplication app(argc, argv);
    TestSysutilsController test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sysutilscontroller.moc"
