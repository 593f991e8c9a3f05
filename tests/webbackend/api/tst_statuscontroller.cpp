// The status and open endpoints over HTTPS with the whole API assembled: login and logout with
// the rate limiter and the logout signal, the status pages against the real Vantrel and the
// stand-ins, and a hung peer holding only its own requests. The test runs in a network
// namespace of its own whose interface "config" carries the config-port addresses.

#include "busnames.h"
#include "config.h"
#include "dbustimings.h"
#include "httprouter.h"
#include "loginsupport.h"
#include "ratelimiter.h"
#include "sessionmanager.h"
#include "stationrun.h"
#include "statuscontroller.h"
#include "webapptestsupport.h"
#include "webbusnames.h"
#include "webdbustestsupport.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <future>
#include <sched.h>
#include <signal.h>

namespace {

bool g_namespace = false;

// Oem and Cs each set one of the two flags. loginMatrix expects such users to get in only through
// the config port, while Admin, with neither flag, gets in on both routes.
const TestUser Admin{"admin", "adminpass1"};
const TestUser Oem{"oem", "Oempassword-1", true};
const TestUser Cs{"cs", "Cspassword-1", false, true};

class LogoutListener : public QObject {
    Q_OBJECT
public:
    // One entry per delivery, as user@ip, so a signal sent twice shows up as a second entry.
    QStringList received;
public Q_SLOTS:
    void onLogout(const QString& user, const QString& ip) { received << user + '@' + ip; }
};

} // namespace

class TestStatusController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void loginLockout();
    void loginMatrix_data();
    void loginMatrix();
    void flaggedLoginsCountNoFailure();
    void fullTablesRefuseNoRightPassword();
    void loginCookie();
    void logout();
    void securityState();
    void tampering();
    void backendConnection();
    void outletStates_data();
    void outletStates();
    void rfidStatus_data();
    void rfidStatus();
    void modbusInfo();
    void securityLog();
    void version_data();
    void version();
    void openEndpoints();
    void restoreFactoryPassword();
    void hungPeerHoldsOnlyItsRequests();
    void silentDaemonNamed_data();
    void silentDaemonNamed();

private:
    QString session(const TestUser& user = Admin) { return m_app->session(user); }
    // The password is passed apart from the user so that a test can pair a known name with a wrong
    // one. The route holds extra curl arguments, such as the interface to send from.
    CurlAnswer login(const TestUser& user, const char* password, const QStringList& route = {})
    {
        return m_app->login(user.name, password, route);
    }
    CurlAnswer get(const QString& path);
    QString root(const QString& path) const { return m_station.root() + path; }
    void setPlatform(const QByteArray& section, const QByteArray& key, const QByteArray& value);

    // Must stay the first of these members, because the initialisers below call it. They are
    // references to the station's own pointers, bound before initTestCase has started anything, so
    // they show whatever the station puts there later.
    StationRun m_station;
    std::unique_ptr<StandIn>& m_sysManager = m_station.standIn(QStringLiteral("vt-sim-sysmanager"));
    std::unique_ptr<StandIn>& m_hwMon = m_station.standIn(QStringLiteral("vt-sim-hwmon"));
    std::unique_ptr<StandIn>& m_rfid = m_station.standIn(QStringLiteral("vt-sim-rfidd"));
    std::unique_ptr<StandIn>& m_outletd = m_station.standIn(QStringLiteral("vt-sim-outletd"));
    std::unique_ptr<ProgramRunner>& m_vantrel = m_station.program(QStringLiteral("Vantrel"));
    QTemporaryDir m_work;
    // Declared after m_work, whose directory it is started in, so it is also destroyed before that
    // directory is removed.
    std::unique_ptr<TestApp> m_app;
    // Cookie text in the form curl's -b option takes. It is set once in initTestCase, and tests
    // that log out use a session of their own.
    QString m_session;
};

// The order matters: directories and the users file come before the programs, and the programs
// before the application. If a step fails, the rest is skipped.
void TestStatusController::initTestCase()
{
    StationRun::Options options;
    options.outletDaemonStandIn = true;
    options.hardwareMonitor = true;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    QVERIFY(QDir().mkpath(root("/tmp")));
    QVERIFY(QDir().mkpath(root("/mnt/data/secure")));
    QVERIFY(writeUsersFile(root("/mnt/data/etc/zadevivezava.auth"), {Admin, Oem, Cs}));
    // hungPeerHoldsOnlyItsRequests allows 1500 + 3000 ms and silentDaemonNamed 3000 ms. Those
    // limits are written out there, so a change here has to be carried over by hand.
    DBusTimings::set({1500, 3000, 3000});
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));

    // Set before the application is created in this process, so that it finds the station's files
    // below the temporary root and no thread of its own is running while the environment changes.
    qputenv("VT_ROOT", m_station.root().toLocal8Bit());
    m_app = std::make_unique<TestApp>();
    QVERIFY2(m_app->start(m_work.path(), {}, &error), qPrintable(error));
    // This login also proves that the users file was accepted. An empty string here would make
    // every request through get() fail later with a less clear message.
    m_session = session();
    QVERIFY(!m_session.isEmpty());
}

void TestStatusController::cleanupTestCase()
{
    // The application goes first, while its peers on the bus still exist. Qt Test runs this even
    // after a failed initTestCase, so the Vantrel pointer may still be null.
    m_app.reset();
    if (m_vantrel)
        m_vantrel->stop();
}

CurlAnswer TestStatusController::get(const QString& path)
{
    // Reads only members that stay unchanged after initTestCase, which is what lets
    // hungPeerHoldsOnlyItsRequests call it from a second thread.
    return curl({"-b", m_session, m_app->url(path)});
}

// Changes one key in one section of platform.ini and keeps the rest of the text. For section
// outlet, key size and value 3, everything up to and including the line "[outlet]" is kept,
// "size=2" in the part before the next "[" becomes "size=3", and the remaining sections are
// appended again.
void TestStatusController::setPlatform(const QByteArray& section, const QByteArray& key,
                                       const QByteArray& value)
{
    const QString path = root("/mnt/data/etc/platform.ini");
    QByteArray text = readBytes(path);
    const QByteArray header = "[" + section + "]\n";
    const qsizetype start = text.indexOf(header);
    // A failed check here marks the test as failed but returns only from this helper; the calling
    // test carries on.
    QVERIFY(start >= 0);
    // With the multiline option ^ and $ match at each line, so the key has to start its line:
    // "size" does not touch a key that merely ends in "size". A key that is not in the section
    // leaves the text as it was.
    const QRegularExpression line("^" + QRegularExpression::escape(key) + "=.*$",
                                  QRegularExpression::MultilineOption);
    QString body = QString::fromUtf8(text.mid(start + header.size()));
    // The section ends at the next "[" wherever it stands, so a value containing that character
    // would cut the section short and hide the keys after it.
    const qsizetype end = body.indexOf('[');
    QString part = end < 0 ? body : body.left(end);
    const QString rest = end < 0 ? QString() : body.mid(end);
    part.replace(line, key + "=" + value);
    QVERIFY(writeBytes(path, text.left(start + header.size()) + part.toUtf8() + rest.toUtf8()));
}

void TestStatusController::loginLockout()
{
    // From an address of its own, so the other tests' logins keep working.
    QStringList route;
    // Without the namespace the route stays empty and the attempts come from loopback, the address
    // the other tests use. The reset at the end of this test then matters for them too.
    if (g_namespace)
        route = {"--interface", "10.9.0.1"};
    // Always logs in as admin; only the password varies. The body goes through a file that is
    // rewritten for each attempt, and --data-binary makes curl send it as a POST with its bytes
    // unchanged.
    const auto attempt = [&](const char* password) {
        const QJsonObject body{{"username", "admin"}, {"password", password}};
        const QString file = m_work.filePath(QStringLiteral("lockout"));
        writeBytes(file, QJsonDocument(body).toJson());
        return curl(route + QStringList{"--data-binary", "@" + file,
                                        m_app->url("/api/status/login",
                                                   g_namespace ? "10.9.0.2" : "127.0.0.1")});
    };
    const QRegularExpression wait("^Rate limit exceeded, wait \\d+:\\d\\d:\\d\\d and try again$");
    // Stops one short of the limit: with a limit of 8, attempts 1 to 7 get the plain 401 and the
    // eighth, made in the next loop, gets 429.
    for (int i = 1; i < auth::RateLimiter::firstLockoutFailures; ++i) {
        const CurlAnswer refused = attempt("wrong");
        QCOMPARE(refused.status, 401);
        QCOMPARE(messageOf(refused), QByteArray("Invalid username-password combination"));
    }
    // The attempt that starts the lockout, and the right password during it.
    for (const char* password : {"wrong", Admin.password}) {
        // The second pass sends the correct password and must still get 429, so a lockout has to
        // win over a valid login.
        const CurlAnswer locked = attempt(password);
        QCOMPARE(locked.status, 429);
        QVERIFY2(wait.match(QString::fromUtf8(messageOf(locked))).hasMatch(),
                 locked.body.constData());
    }
    // Lifts the lockout by hand, since waiting it out would hold up the run and a tracked address
    // would spoil the counts in loginMatrix.
    m_app->components().rateLimiter->resetClient(g_namespace ? "10.9.0.1" : "127.0.0.1");
}

// Builds 28 rows: admin, oem and cs with 2 passwords x 2 login ways x 2 routes give 8 each, and
// nobody, who has no right password, gives 4.
void TestStatusController::loginMatrix_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<bool>("basic");
    QTest::addColumn<bool>("configPort");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("counted");
    const QByteArray invalid = "Invalid username-password combination";
    for (const char* user : {"admin", "oem", "cs", "nobody"}) {
        // The std::string makes this compare the text; two char pointers would compare addresses.
        // nobody counts as flagged too, but has only wrong-password rows, where the flag is not
        // looked at.
        const bool flagged = user != std::string("admin");
        for (const bool right : {true, false}) {
            if (user == std::string("nobody") && right)
                continue;
            for (const bool basic : {false, true}) {
                for (const bool configPort : {false, true}) {
                    int status = 200;
                    QByteArray message;
                    // A wrong password is decided before the route: oem with a wrong password off
                    // the config port gets the same answer as an unknown user, not the one about
                    // the interface.
                    if (!right) {
                        status = 401;
                        message = invalid;
                    } else if (flagged && !configPort) {
                        // Right password, wrong route: the login endpoint answers 401 with its own
                        // text, Basic authentication on a status page answers 403.
                        status = basic ? 403 : 401;
                        message = basic ? "Authorization failed"
                                        : "user is not allowed to login over this interface";
                    }
                    // The last column is the expected failure count. Only a wrong password counts;
                    // a right one refused because of the route does not.
                    QTest::addRow("%s %s %s %s", user, right ? "right" : "wrong",
                                  basic ? "basic" : "login", configPort ? "config port" : "other")
                        << QString::fromLatin1(user) << right << basic << configPort << status
                        << message << !right;
                }
            }
        }
    }
}

void TestStatusController::loginMatrix()
{
    QFETCH(QString, user);
    QFETCH(bool, rightPassword);
    QFETCH(bool, basic);
    QFETCH(bool, configPort);
    QFETCH(int, status);
    QFETCH(QByteArray, message);
    QFETCH(bool, counted);
    if (configPort && !g_namespace)
        QSKIP("the config port needs a network namespace of its own (root)");
    // nobody falls through to Admin, which does no harm because its rows use the fixed wrong
    // password.
    const TestUser& known = user == "oem" ? Oem : user == "cs" ? Cs : Admin;
    const QByteArray name = user.toLatin1();
    const char* password = rightPassword ? known.password : "wrong-Password-1";
    const QStringList route =
        configPort ? QStringList{"--interface", "192.168.7.1"} : QStringList{};
    // The address the server sees the request come from, which is also the key the limiter keeps
    // its failures under.
    const std::string address = configPort ? ConfigPort::clientAddress : "127.0.0.1";
    auth::RateLimiter& limiter = *m_app->components().rateLimiter;
    // Clears this address only, while trackedClients() below counts all of them. The row therefore
    // depends on earlier tests having cleared their own addresses.
    limiter.resetClient(address);
    CurlAnswer answer;
    if (basic) {
        const QString host =
            configPort ? QString::fromStdString(ConfigPort::stationAddress) : "127.0.0.1";
        answer = curl(route + QStringList{"-u", QString::fromLatin1(name + ":" + password),
                                          m_app->url("/api/status/isalive", host)});
    } else {
        answer = login(TestUser{name.constData(), password}, password, route);
    }
    // Read before the reset, which would bring it back to 0. The reset in turn comes before the
    // comparisons, so a failing row does not leave a tracked address to the next one.
    const std::size_t tracked = limiter.trackedClients();
    limiter.resetClient(address);
    QCOMPARE(answer.status, status);
    if (status != 200)
        QCOMPARE(messageOf(answer), message);
    QCOMPARE(tracked, std::size_t(counted ? 1 : 0));
}

void TestStatusController::flaggedLoginsCountNoFailure()
{
    // Eight right-password logins of an OEM user off the config port lock nobody out.
    for (int i = 0; i < auth::RateLimiter::firstLockoutFailures; ++i)
        QCOMPARE(login(Oem, Oem.password).status, 401);
    // Comes from the same address as the refused logins above. Had those been counted, this one
    // would get 429.
    QCOMPARE(login(Admin, Admin.password).status, 200);
}

void TestStatusController::fullTablesRefuseNoRightPassword()
{
    // Failures from 101 other addresses, then a fresh address with the right password.
    auth::RateLimiter& limiter = *m_app->components().rateLimiter;
    // Feeds the limiter directly, with enough failures per address to lock each one out. As i /
    // 250 is 0 for all 101 values, only the last number of the address varies, from 0 to 100.
    for (int i = 0; i < 101; ++i) {
        for (int n = 0; n < auth::RateLimiter::firstLockoutFailures; ++n)
            limiter.registerFailedAttempt("10.7." + std::to_string(i / 250) + "." +
                                          std::to_string(i % 250));
    }
    QCOMPARE(login(Admin, Admin.password).status, 200);
    // 101 sessions of one user leave room for another, and keep the sessions of others.
    auth::SessionManager& sessions = *m_app->components().sessionManager;
    // Each of the 101 calls must return a session, so reaching a limit for one user may not turn
    // into a refusal.
    for (int i = 0; i < 101; ++i)
        QVERIFY(sessions.createSession("oem", "10.8.0.1"));
    QCOMPARE(login(Admin, Admin.password).status, 200);
    // Uses the admin session from initTestCase, the oldest one here, so it would fail if oem's
    // sessions had pushed out another user's.
    QCOMPARE(get("/api/status/isalive").status, 200);
    for (int i = 0; i < 101; ++i)
        limiter.resetClient("10.7." + std::to_string(i / 250) + "." + std::to_string(i % 250));
}

// The pattern fixes the id at 44 base64 characters, which is 32 bytes: 30 bytes fill 40
// characters, and the last 2 bytes give 3 more and one "=". The attributes must match in this
// order and with nothing after them.
void TestStatusController::loginCookie()
{
    const CurlAnswer answer = login(Admin, Admin.password);
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.body.isEmpty());
    QVERIFY(!answer.headers.contains("content-type"));
    const QRegularExpression cookie(
        "^session=[A-Za-z0-9+/]{43}=; HttpOnly; Secure; SameSite=Strict; Path=/;$");
    QVERIFY2(cookie.match(answer.headers.value("set-cookie")).hasMatch(),
             qPrintable(answer.headers.value("set-cookie")));

    // A request with no body is refused as malformed with 400, not as a failed login with 401.
    const CurlAnswer empty = curl({"-X", "POST", m_app->url("/api/status/login")});
    QCOMPARE(empty.status, 400);
    QCOMPARE(messageOf(empty), QByteArray("Missing valid body parameter 'requestData'"));
}

void TestStatusController::logout()
{
    // A named connection of its own makes the listener a separate client, so the signal really has
    // to cross the bus. The same name closes it at the end.
    QDBusConnection listenerBus =
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("listener"));
    LogoutListener listener;
    QVERIFY(listenerBus.connect(BusNames::WebBackend, WebBusPaths::WebBackend,
                                WebBusInterfaces::WebBackend, QStringLiteral("UserLoggedOut"),
                                &listener, SLOT(onLogout(QString, QString))));
    auto& sessions = *m_app->components().sessionManager;
    // Held for another address than the one the requests come from. value() throws if no session
    // was granted, which ends the test here.
    const std::string foreign = sessions.createSession("admin", "10.1.1.1").value();
    const QString valid = session();
    const QString logoutUrl = m_app->url("/api/status/logout");
    // No cookie, an unknown id, an id held for another address, and a valid one. All four get the
    // same empty 200, so the reply does not tell whether a session existed.
    const QList<QStringList> requests{
        {"-X", "POST", logoutUrl},
        {"-X", "POST", "-b", "session=notheld", logoutUrl},
        {"-X", "POST", "-b", "session=" + QString::fromStdString(foreign), logoutUrl},
        {"-X", "POST", "-b", valid, logoutUrl},
    };
    for (const QStringList& request : requests) {
        const CurlAnswer answer = curl(request);
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.body.isEmpty());
    }
    // Only the last request may send the signal. The foreign session belongs to admin as well, so
    // a signal for it would make the list differ. The wait that follows gives a late second signal
    // time to arrive.
    QTRY_COMPARE(listener.received, QStringList{"admin@127.0.0.1"});
    QTest::qWait(200);
    QCOMPARE(listener.received.size(), 1);
    // Every held id is gone, the foreign one too.
    QVERIFY(!sessions.validateSession(foreign, "10.1.1.1"));
    // Sends the logged-out cookie itself, because get() would send m_session, which is still
    // valid.
    QCOMPARE(curl({"-b", valid, m_app->url("/api/status/isalive")}).status, 401);
    QDBusConnection::disconnectFromBus(QStringLiteral("listener"));
}

// The state hangs on whether the warning file exists, not on its content: no file gives OK, an
// empty one gives ALERT.
void TestStatusController::securityState()
{
    const QString warning = root("/mnt/data/secure/security_warning");
    QFile::remove(warning);
    QCOMPARE(jsonOf(get("/api/status/isalive")),
             (QJsonObject{{"status", "OK"}, {"securityStatus", "OK"}}));
    QVERIFY(writeBytes(warning, ""));
    QCOMPARE(jsonOf(get("/api/status/isalive")),
             (QJsonObject{{"status", "OK"}, {"securityStatus", "ALERT"}}));
    QCOMPARE(jsonOf(get("/api/status/getsecuritystatus")),
             (QJsonObject{{"securityStatus", "ALERT"}}));

    QCOMPARE(jsonOf(get("/api/status/clearsecuritystatus")), (QJsonObject{{"done", "OK"}}));
    QVERIFY(succeeded(m_sysManager->control().SetAnswer(
        SysManagerPaths::System, QStringLiteral("com.orvex.System"),
        QStringLiteral("ClearSecurityWarning"), {}, {}, {false}, 0)));
    const CurlAnswer refused = get("/api/status/clearsecuritystatus");
    QCOMPARE(refused.status, 200);
    QCOMPARE(jsonOf(refused), (QJsonObject{{"done", "NOK"}}));
    m_sysManager->control()
        .ClearAnswer(SysManagerPaths::System, QStringLiteral("com.orvex.System"),
                     QStringLiteral("ClearSecurityWarning"))
        .waitForFinished();
}

// The second pass flips the pin and asks again at once, so a state remembered from the first
// request would fail it.
void TestStatusController::tampering()
{
    for (const bool active : {true, false}) {
        QVERIFY(succeeded(m_hwMon->control().SetProperty(
            HardwareMonitorNames::Path, QStringLiteral("org.vantrel.sim.HardwareMonitor"),
            QStringLiteral("TamperPinState"), QDBusVariant(active))));
        QCOMPARE(jsonOf(get("/api/status/tampering")),
                 (QJsonObject{{"status", active ? "active" : "inactive"}}));
    }
}

void TestStatusController::backendConnection()
{
    // No central system is configured.
    const CurlAnswer answer = get("/api/status/hasbackendconnection");
    QCOMPARE(answer.headers.value("content-type"), QStringLiteral("application/json"));
    // The value is the number 0; a JSON false would not compare equal.
    QCOMPARE(jsonOf(answer), (QJsonObject{{"backendconn", 0}}));
}

// The second column is how many outlets carry real data. It follows the configured size up to 2
// and stays there, so size 3 gives 2.
void TestStatusController::outletStates_data()
{
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<int>("shown");
    QTest::newRow("0: no bus call") << QByteArray("0") << 0;
    QTest::newRow("1") << QByteArray("1") << 1;
    QTest::newRow("2") << QByteArray("2") << 2;
    QTest::newRow("3 still shows two") << QByteArray("3") << 2;
}

// The reply always has two entries per list, whatever the size. Entries beyond the configured
// outlets are filled with "N/A" and assignment 0, so size 1 gives one real entry and one filler.
void TestStatusController::outletStates()
{
    QFETCH(QByteArray, size);
    QFETCH(int, shown);
    setPlatform("outlet", "size", size);
    // Both monitors have to run before the request, or its calls would go uncounted. They watch
    // calls from this process, which hosts the application.
    BusMonitor station;
    QVERIFY(
        station.start(m_station.bus().address(), BusMonitor::thisProcess(), BusNames::StationCore));
    BusMonitor outlets;
    QVERIFY(outlets.start(m_station.bus().address(), BusMonitor::thisProcess(),
                          BusNames::SlaveController));
    const QJsonObject answer = jsonOf(get("/api/status/getoutletstates"));
    // Put back before the first comparison, so a failing row cannot leave its size to later tests.
    setPlatform("outlet", "size", "2");
    const QJsonArray modes = answer.value("outletmodes").toArray();
    const QJsonArray states = answer.value("outletstates").toArray();
    const QJsonArray assignments = answer.value("outletassignments").toArray();
    QCOMPARE(modes.size(), 2);
    QCOMPARE(states.size(), 2);
    QCOMPARE(assignments.size(), 2);
    for (int i = shown; i < 2; ++i) {
        QCOMPARE(modes[i].toString(), QStringLiteral("N/A"));
        QCOMPARE(states[i].toString(), QStringLiteral("N/A"));
        // The default of -1 makes an entry that is not a number fail instead of passing as 0.
        QCOMPARE(assignments[i].toInt(-1), 0);
    }
    for (int i = 0; i < shown; ++i)
        QVERIFY(modes[i].toString() != QStringLiteral("N/A"));
    // Each shown outlet costs two calls to the station core and one to the slave controller: 2
    // shown give 4 and 2, 0 shown give none at all.
    QCOMPARE(station.calls(2 * shown).size(), 2 * shown);
    QCOMPARE(outlets.calls(shown).size(), shown);
}

void TestStatusController::rfidStatus_data()
{
    QTest::addColumn<QByteArray>("readers");
    QTest::addColumn<QStringList>("status");
    QTest::newRow("none") << QByteArray("0") << QStringList{};
    QTest::newRow("codes 1 and 7")
        << QByteArray("2") << QStringList{"ERROR", "Not attached / configured."};
    QTest::newRow("code 0") << QByteArray("1") << QStringList{"OK"};
}

void TestStatusController::rfidStatus()
{
    QFETCH(QByteArray, readers);
    QFETCH(QStringList, status);
    const QString presets = QStringLiteral("org.vantrel.sim.Rfid");
    // Only the row with two readers expects error texts, so the length of the expected list is
    // enough to choose the presets. The other rows set both codes to 0, which also clears what
    // that row left.
    const bool errors = status.size() == 2;
    QVERIFY(succeeded(m_rfid->control().SetProperty(RfiddPaths::Rfid, presets, "ReaderError1",
                                                    QDBusVariant(errors ? 1 : 0))));
    QVERIFY(succeeded(m_rfid->control().SetProperty(RfiddPaths::Rfid, presets, "ReaderError2",
                                                    QDBusVariant(errors ? 7 : 0))));
    setPlatform("hwfeatures", "rfid_devices", readers);
    const QJsonObject answer = jsonOf(get("/api/status/getrfidstatus"));
    setPlatform("hwfeatures", "rfid_devices", "1");
    // With 0 readers, an absent field would read as 0 and pass, hence the default of -1.
    QCOMPARE(answer.value("nrreaders").toInt(-1), readers.toInt());
    QCOMPARE(answer.value("readerstatus").toVariant().toStringList(), status);
}

// JSON has no number for NaN, so the page has to send the string "nan" in that phase's place and
// keep the other two voltages as numbers. Channel and address are strings as well, even though
// they look numeric.
void TestStatusController::modbusInfo()
{
    const QString presets = QStringLiteral("org.vantrel.sim.Meter");
    QVERIFY(succeeded(m_outletd->control().SetProperty(SlaveControllerPaths::MeasurementManager,
                                                       presets, "Voltage2",
                                                       QDBusVariant(std::nan("")))));
    QVERIFY(succeeded(m_outletd->control().SetProperty(SlaveControllerPaths::MeasurementManager,
                                                       presets, "Current1", QDBusVariant(6.5))));
    const QJsonObject answer = jsonOf(get("/api/status/getmodbusinfo"));
    QCOMPARE(answer.value("status").toString(), QStringLiteral("OK"));
    const QJsonArray meters = answer.value("modbusmeters").toArray();
    QCOMPARE(meters.size(), 1);
    const QJsonObject meter = meters[0].toObject();
    QCOMPARE(meter.value("info").toString(), QStringLiteral("SIM:00000001"));
    QCOMPARE(meter.value("channel").toString(), QStringLiteral("2"));
    QCOMPARE(meter.value("address").toString(), QStringLiteral("1"));
    QCOMPARE(meter.value("currents").toArray()[0].toDouble(), 6.5);
    QCOMPARE(meter.value("voltages").toArray(), (QJsonArray{230.0, QStringLiteral("nan"), 230.0}));
}

// The rotated file comes first in the download, so the text reads from oldest to newest. The three
// steps cover no file, only the current one, and both; with no file the body is empty.
void TestStatusController::securityLog()
{
    const QString old = root("/mnt/data/secure/secure.log.1");
    const QString current = root("/mnt/data/secure/secure.log");
    QFile::remove(old);
    QFile::remove(current);
    QCOMPARE(get("/api/status/downloadsecuritystatus").body, QByteArray());
    QVERIFY(writeBytes(current, "second\n"));
    QCOMPARE(get("/api/status/downloadsecuritystatus").body, QByteArray("second\n"));
    QVERIFY(writeBytes(old, "first\n"));
    const CurlAnswer both = get("/api/status/downloadsecuritystatus");
    QCOMPARE(both.body, QByteArray("first\nsecond\n"));
    QVERIFY(!both.headers.contains("content-type"));
}

// A version without a second line gives build "-", and no file gives an empty version with build
// "-". In development mode the file is not shown even though it exists, and the fixed pair "-" and
// "." is returned.
void TestStatusController::version_data()
{
    QTest::addColumn<bool>("dev");
    QTest::addColumn<QByteArray>("file"); // "-": no file
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("build");
    QTest::newRow("two lines") << false << QByteArray("4.2.1\nb77\n") << "4.2.1"
                               << "b77";
    QTest::newRow("one line") << false << QByteArray("4.2.1\n") << "4.2.1"
                              << "-";
    QTest::newRow("no file") << false << QByteArray("-") << ""
                             << "-";
    QTest::newRow("development") << true << QByteArray("4.2.1\nb77\n") << "-"
                                 << ".";
}

void TestStatusController::version()
{
    QFETCH(bool, dev);
    QFETCH(QByteArray, file);
    QFETCH(QString, version);
    QFETCH(QString, build);
    const QString path = root("/etc/version");
    QFile::remove(path);
    if (file != "-")
        QVERIFY(writeBytes(path, file));
    // Declared outside the branches because the server of the development case ends with its
    // block, before the answer is compared.
    CurlAnswer answer;
    if (dev) {
        // The development flag is fixed at start-up: a controller of its own.
        auto config = std::make_shared<Config>(m_work.filePath("config.json").toStdString(), true);
        auto router = std::make_shared<HttpRouter>();
        // Only the configuration is filled in, so this request has to be answered without any of
        // the other components. It also carries no session cookie.
        StatusController::Components parts;
        parts.config = config;
        router->addController(std::make_shared<StatusController>(parts));
        TestServer server(router);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        answer = curl({server.url("/api/status/getfwversion")});
    } else {
        answer = get("/api/status/getfwversion");
    }
    QCOMPARE(jsonOf(answer), (QJsonObject{{"version", version}, {"build", build}}));
}

void TestStatusController::openEndpoints()
{
    // These requests carry no cookie, unlike those made through get(), which shows that the open
    // endpoints need no session.
    const CurlAnswer ready = curl({m_app->url("/api/open/ready")});
    QCOMPARE(ready.status, 200);
    QCOMPARE(ready.body, QByteArray("OK"));
    QCOMPARE(jsonOf(curl({m_app->url("/api/open/getimagetype")})),
             (QJsonObject{{"imagetype", "standard"}}));
    QCOMPARE(jsonOf(curl({m_app->url("/api/open/getdevimagetext")})),
             (QJsonObject{{"header", "ORVEX E-MOBILITY Internal Only"},
                          {"text", "NEVER to be deployed in field!"}}));
    // Off the config port even a session does not open it.
    const CurlAnswer refused = get("/api/open/restorefactorypassword");
    QCOMPARE(refused.status, 403);
    QCOMPARE(messageOf(refused), QByteArray("Authorization failed"));
}

void TestStatusController::restoreFactoryPassword()
{
    if (!g_namespace)
        QSKIP("the config port needs a network namespace of its own (root)");
    const QStringList route{"--interface", "192.168.7.1"};
    const QString url = m_app->url("/api/open/restorefactorypassword",
                                   QString::fromStdString(ConfigPort::stationAddress));
    const QString live = root("/mnt/data/etc/zadevivezava.auth");
    // Kept byte for byte, both to prove that a failed restore leaves the live file alone and to
    // put it back at the end.
    const QByteArray users = readBytes(live);
    // No factory file anywhere: the restore fails.
    const CurlAnswer failed = curl(route + QStringList{url});
    QCOMPARE(failed.status, 400);
    // The body is a bare JSON string, so the quotes are part of the expected bytes.
    QCOMPARE(failed.body, QByteArray("\"failed to reset password\""));
    QCOMPARE(failed.headers.value("content-type"), QStringLiteral("application/json"));
    QCOMPARE(readBytes(live), users);

    // The factory copy lies below fab under the full path of the live file. It holds Admin only,
    // so a successful restore visibly changes the live file.
    const QString factory = root("/mnt/data/etc/fab/mnt/data/etc/zadevivezava.auth");
    QVERIFY(writeUsersFile(factory, {Admin}));
    const CurlAnswer restored = curl(route + QStringList{url});
    QCOMPARE(restored.status, 200);
    // The reason must be present and null; an object without it would not compare equal.
    QCOMPARE(jsonOf(restored), (QJsonObject{{"status", "OK"}, {"reason", QJsonValue::Null}}));
    QCOMPARE(readBytes(live), readBytes(factory));
    QVERIFY(writeBytes(live, users));
    // The file was rewritten without the application's part in it, so its handler has to load it
    // again for Oem and Cs to be known to later tests.
    m_app->components().authFileHandler->reload();
}

void TestStatusController::hungPeerHoldsOnlyItsRequests()
{
    QVERIFY(succeeded(m_hwMon->control().SetHung(true)));
    QElapsedTimer clock;
    clock.start();
    // The launch policy must be given. Under a deferred one the request would not start until
    // get(), and wait_for() would report deferred, so waiting() would be true without proving
    // anything.
    auto tamper = std::async(std::launch::async, [&] { return get("/api/status/tampering"); });
    // Sent while the tamper request waits for the hardware monitor.
    QTest::qWait(100);
    // The others are answered while it still waits.
    const auto waiting = [&] {
        // A zero timeout only polls, so asking does not itself delay the quick requests.
        return tamper.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
    };
    // Each of these must finish while the tamper request is still open. The check after each one
    // names the path that took too long.
    const QStringList quick{"/api/status/isalive", "/api/config/get"};
    for (const QString& path : quick) {
        QCOMPARE(get(path).status, 200);
        QVERIFY2(waiting(), qPrintable(path));
    }
    QCOMPARE(login(Admin, Admin.password).status, 200);
    QVERIFY(waiting());

    // Blocks until the hung call has timed out and the server has answered 503. The time is
    // measured from before the request was sent and must stay below 4500 ms in total.
    const CurlAnswer tampered = tamper.get();
    QCOMPARE(tampered.status, 503);
    QCOMPARE(messageOf(tampered), QByteArray("No answer from the hardware monitor"));
    QVERIFY2(clock.elapsed() < 1500 + 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(succeeded(m_hwMon->control().SetHung(false)));
}

// The outlet states need both daemons, so that path appears twice, once for each being silent, and
// the message has to name the right one.
void TestStatusController::silentDaemonNamed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("silent"); // "Portvane": its stand-in hung; "Vantrel": stopped
    QTest::newRow("outlet states, Portvane") << "/api/status/getoutletstates"
                                             << "Portvane";
    QTest::newRow("outlet states, Vantrel") << "/api/status/getoutletstates"
                                            << "Vantrel";
    QTest::newRow("energy of the outlets, Portvane") << "/api/energy/outlets"
                                                     << "Portvane";
    QTest::newRow("tag list, Vantrel") << "/api/tags/getlist"
                                       << "Vantrel";
}

void TestStatusController::silentDaemonNamed()
{
    QFETCH(QString, path);
    QFETCH(QString, silent);
    const bool vantrel = silent == QStringLiteral("Vantrel");
    // A stopped process keeps its connection and its name on the bus, so calls to it go unanswered
    // instead of failing at once as they would after an exit.
    if (vantrel)
        QCOMPARE(::kill(pid_t(m_vantrel->pid()), SIGSTOP), 0);
    else
        QVERIFY(succeeded(m_outletd->control().SetHung(true)));
    QElapsedTimer clock;
    clock.start();
    const CurlAnswer answer = get(path);
    // Taken before the daemon is woken, so the time spent waking it is not counted. Waking it
    // comes before the comparisons, so a failure does not leave it silent for the next row.
    const qint64 elapsed = clock.elapsed();
    if (vantrel)
        ::kill(pid_t(m_vantrel->pid()), SIGCONT);
    else
        QVERIFY(succeeded(m_outletd->control().SetHung(false)));
    QCOMPARE(answer.status, 503);
    QCOMPARE(messageOf(answer), ("No answer from " + silent).toUtf8());
    QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
    // Back at once when it answers again.
    QTRY_COMPARE_WITH_TIMEOUT(get(path).status, 200, 10000);
}

// The addresses form two pairs, one for the config port and one for loginLockout, each with an end
// the server is reached at and an end curl sends from. If the namespace cannot be entered the flag
// stays false, the config-port tests skip themselves and the rest run over loopback.
int main(int argc, char** argv)
{
    // Before any thread exists, so every thread and child shares the namespace.
    g_namespace = enterConfigPortNamespace(
        {"192.168.7.2/32", "192.168.7.1/32", "10.9.0.2/32", "10.9.0.1/32"});
    QCoreApplication app(argc, argv);
    TestStatusController test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_statuscontroller.moc"
