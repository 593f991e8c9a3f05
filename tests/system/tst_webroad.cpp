// The web road with the real programs: Kestrand over HTTPS on loopback beside Vantrel and
// Portvane on the control-unit simulator, walked with curl as the README does it, from login to
// logout, with a charging session followed through the API on the way.

#include "busnames.h"
#include "childguard.h"
#include "kestrandrun.h"
#include "programrunner.h"
#include "sessionsteps.h"
#include "stationrun.h"
#include "testpaths.h"
#include "webapptestsupport.h"
#include "webdbustestsupport.h"
#include "webtestsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <memory>

namespace {
// Bare uid, without a prefix. The web API takes and lists it as "0x04A1B2C3", while getTags on the
// bus gives it as it stands here.
const QString Tag = QStringLiteral("04A1B2C3");
// Outlets count from one, but the arrays of getoutletstates count from zero, so this outlet is
// read there with at(0).
constexpr int Port = 1;
// Upper bound for each polled step. The QTRY macros go on as soon as the condition holds, so only
// a failing step takes this long.
constexpr int StepTimeoutMs = 15000;
// Kestrand's bus call time-out in this test.
constexpr int CallTimeoutMs = 2000;

QString iniValue(const QString& file, const QString& line)
{
    const QByteArray text = readBytes(file);
    for (const QByteArray& row : text.split('\n')) {
        // The '=' belongs to the match, so a longer key that merely begins with the same text is
        // not taken.
        if (row.startsWith(line.toLatin1() + '='))
            return QString::fromLatin1(row.mid(line.size() + 1)).trimmed();
    }
    return QStringLiteral("<none>");
}
} // namespace

// Qt Test runs the slots in the order declared here, and they build on each other: loginAndRead
// fills the cookie jar for the rest, tagReachesListAndBus stores the tag that the session test
// presents, and the logout comes last because it ends the session.
class TestWebRoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void loginAndRead();
    void belowItsLevelTouchesNothing();
    void settingReachesFileAndBus();
    void tagReachesListAndBus();
    void sessionFollowedAndCleared();
    void systemManagerHung();
    void daemonKilledAndBack_data();
    void daemonKilledAndBack();
    void logoutClosesTheSession();

private:
    QString _url(const QString& path) const
    {
        // The path goes in last, so a percent sequence in it is not taken for a place marker.
        return QStringLiteral("https://127.0.0.1:%1/api/%2").arg(m_kestrand.httpsPort()).arg(path);
    }
    // Sends the jar's cookies but never writes the jar, so only _post can change the session held
    // there.
    CurlAnswer _get(const QString& path) { return curl({"-b", m_jar, _url(path)}); }
    CurlAnswer _post(const QString& path, const QByteArray& body)
    {
        // With -b and -c on the same file, a cookie set by the answer is kept for the next
        // request. Giving data makes curl send a POST, even when the body is empty. A body
        // beginning with '@' would be read as a file name.
        return curl(
            {"-b", m_jar, "-c", m_jar, "--data-binary", QString::fromUtf8(body), _url(path)});
    }
    // A missing key gives an empty array, and at(0) on that gives an undefined value that reads as
    // "" or 0. Polling with it therefore just tries again.
    QJsonArray _outletStates(const char* key)
    {
        return jsonOf(_get(QStringLiteral("status/getoutletstates"))).value(key).toArray();
    }
    // Rows in the accounting table, or -1 when the database cannot be opened or queried, so a
    // failure is not mistaken for an empty table.
    int _storedSessions();

    // Declared before m_kestrand and so destroyed after it: the root that Kestrand was started on
    // outlives it.
    StationRun m_station;
    KestrandRun m_kestrand;
    QString m_jar;
};

void TestWebRoad::initTestCase()
{
    StationRun::Options options;
    // No random wait before the first charge of a just-started station.
    options.generalSettings = "DelayedChargingRandomRange=0\n";
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));

    QTRY_VERIFY_WITH_TIMEOUT(!m_station.vantrel()
                                  .errorLines()
                                  .filter(QStringLiteral("Enabling charging after reset"))
                                  .isEmpty(),
                             StepTimeoutMs);

    // Written before Kestrand starts, so the account exists from its first request on.
    // loginAndRead uses the same name and password.
    QVERIFY(writeUsersFile(m_station.etc() + QStringLiteral("/zadevivezava.auth"),
                           {{"admin", "vantrel-web"}}));
    QProcessEnvironment environment;
    // systemManagerHung measures its waiting time against this same constant, so the two must stay
    // together.
    environment.insert(QStringLiteral("VT_WEB_DBUS_TIMEOUTS"), QString::number(CallTimeoutMs));
    QVERIFY2(m_kestrand.start(m_station.root(), QStringLiteral("127.0.0.1"), &error, environment),
             qPrintable(error));
    m_jar = m_station.root() + QStringLiteral("/cookies");
}

// Qt Test calls this after a failed initTestCase too, so the station may be only partly started
// here.
void TestWebRoad::cleanupTestCase()
{
    m_station.stopPrograms();
}

int TestWebRoad::_storedSessions()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("road"));
    db.setDatabaseName(m_station.etc() + QStringLiteral("/db/vantrel.db"));
    // The running station owns this database. Opening it read-only also keeps SQLite from creating
    // an empty file when there is none yet.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    int count = -1;
    if (db.open()) {
        // The query lives only in this block, so it is gone before the connection is removed
        // below.
        QSqlQuery query(QStringLiteral("SELECT count(*) FROM accounting"), db);
        if (query.next())
            count = query.value(0).toInt();
    }
    // removeDatabase wants no handle left on the connection, so this one is emptied first. The
    // name "road" is then free for the next call, which matters because this method is polled.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("road"));
    return count;
}

void TestWebRoad::loginAndRead()
{
    // Nothing opens before the login, and a wrong password gets no cookie.
    QCOMPARE(_get(QStringLiteral("status/isalive")).status, 401);
    const CurlAnswer wrong =
        _post(QStringLiteral("status/login"), R"({"username":"admin","password":"nope"})");
    QCOMPARE(wrong.status, 401);
    QVERIFY(!wrong.headers.contains(QStringLiteral("set-cookie")));

    const CurlAnswer login =
        _post(QStringLiteral("status/login"), R"({"username":"admin","password":"vantrel-web"})");
    QCOMPARE(login.status, 200);
    QVERIFY(login.headers.value(QStringLiteral("set-cookie")).startsWith("session="));
    QCOMPARE(_get(QStringLiteral("status/isalive")).body,
             QByteArray(R"({"status":"OK","securityStatus":"OK"})"));
    // The whole array is compared, so a missing or additional outlet fails as well.
    QTRY_COMPARE_WITH_TIMEOUT(_outletStates("outletstates"), QJsonArray({"Available", "Available"}),
                              StepTimeoutMs);
    QCOMPARE(_outletStates("outletmodes"), QJsonArray({"State A", "State A"}));
}

void TestWebRoad::belowItsLevelTouchesNothing()
{
    // The development user is no OEM: the factory's endpoints refuse it before any bus call.
    const QString etc = m_station.etc() + QStringLiteral("/");
    const QByteArray settings = readBytes(etc + QStringLiteral("vantrel.ini"));
    const QByteArray platform = readBytes(etc + QStringLiteral("platform.ini"));
    // Messages on the bus carry the sender's unique name, so the monitor is given that instead of
    // the well-known one.
    const QString kestrand =
        QDBusConnection::systemBus().interface()->serviceOwner(BusNames::WebBackend);
    BusMonitor monitor;
    // Has to listen before the first request, or an early call would go unseen.
    QVERIFY(monitor.start(m_station.bus().address(), kestrand, BusNames::SysManager));
    for (const char* path : {"sysutils/factoryreset", "sysutils/factorysnapshot",
                             "sysutils/forceenableevses", "ptm/test/rfid"})
        QCOMPARE(_get(QString::fromLatin1(path)).status, 403);
    const QList<QPair<const char*, QByteArray>> posts{
        {"platformcfg/setvendor", R"({"vendor":"other"})"},
        {"platformcfg/update", R"({"hwfeatures":{"rfid_devices":"0"}})"},
        {"sysutils/writemodbusregister", R"({"address":1,"register":1,"value":1})"},
        {"kirnet/mil/resetpermanentlock", "{}"},
    };
    for (const auto& [path, body] : posts)
        QCOMPARE(_post(QString::fromLatin1(path), body).status, 403);
    // Only calls with "Factory" in them count as a failure; other traffic to the system manager is
    // let through.
    for (const QString& call : monitor.calls())
        QVERIFY2(!call.contains(QLatin1String("Factory")), qPrintable(call));
    QCOMPARE(readBytes(etc + QStringLiteral("vantrel.ini")), settings);
    QCOMPARE(readBytes(etc + QStringLiteral("platform.ini")), platform);
}

void TestWebRoad::settingReachesFileAndBus()
{
    const QString ini = m_station.etc() + QStringLiteral("/vantrel.ini");
    const CurlAnswer set =
        _post(QStringLiteral("config/userLimits"), R"({"outlet1":{"min":"6","max":"16"}})");
    QCOMPARE(set.status, 200);
    QCOMPARE(jsonOf(set).value("status").toString(), QStringLiteral("OK"));
    QCOMPARE(jsonOf(_get(QStringLiteral("config/userLimits"))).value("outlet1").toObject(),
             QJsonObject({{"min", "6"}, {"max", "16"}}));
    // The same setting has three spellings: outlet1.max in the API, 1\UserMaxAssignment in the
    // file and outlet/1/UserMaxAssignment on the bus. The maximum is checked in the file and the
    // minimum over the bus.
    QCOMPARE(iniValue(ini, QStringLiteral("1\\UserMaxAssignment")), QStringLiteral("16"));
    QDBusInterface config(BusNames::StationCore, StationCorePaths::ConfigurationManager,
                          StationCoreInterfaces::ConfigurationManager,
                          QDBusConnection::systemBus());
    const QDBusReply<QString> value =
        config.call(QStringLiteral("valueString"), QStringLiteral("outlet/1/UserMinAssignment"));
    QCOMPARE(value.value(), QStringLiteral("6"));

    // A negative limit is refused whole: the other outlet's value is not sent either.
    QCOMPARE(
        _post(QStringLiteral("config/userLimits"), R"({"outlet1":{"min":5},"outlet2":{"max":-1}})")
            .status,
        400);
    // Still the 6 from the accepted request, not the 5 that was valid by itself but came with the
    // refused -1.
    QCOMPARE(iniValue(ini, QStringLiteral("1\\UserMinAssignment")), QStringLiteral("6"));

    const CurlAnswer update =
        _post(QStringLiteral("config/update"), R"({"General":{"LogLevel":"debug"}})");
    QCOMPARE(update.status, 200);
    QCOMPARE(jsonOf(update).value("General").toObject().value("LogLevel").toString(),
             QStringLiteral("debug"));
    QCOMPARE(iniValue(ini, QStringLiteral("LogLevel")), QStringLiteral("debug"));

    // A secret goes to the write-only file and comes back nowhere: only whether it is set.
    const QByteArray secret = "hub-Secret-4711";
    // The secret is spliced into the JSON unescaped, so it must hold no quote or backslash.
    const CurlAnswer writeOnly =
        _post(QStringLiteral("config/updatewriteonly"),
              R"({"ems":{"EhubPassword":{"changeValue":true,"value":")" + secret + R"("}}})");
    QCOMPARE(writeOnly.status, 200);
    QCOMPARE(iniValue(m_station.etc() + QStringLiteral("/writeonly.ini"),
                      QStringLiteral("EhubPassword")),
             QString::fromLatin1(secret));
    const CurlAnswer listed = _get(QStringLiteral("config/getwriteonly"));
    QCOMPARE(listed.status, 200);
    QCOMPARE(jsonOf(listed).value("ems").toObject().value("EhubPassword").toObject(),
             QJsonObject({{"isSet", true}}));
    // Searches the raw body, so the secret would be found under any other key too.
    QVERIFY(!listed.body.contains(secret));
    const QDBusReply<QString> hidden =
        config.call(QStringLiteral("valueString"), QStringLiteral("ems/EhubPassword"));
    // A failed call would give an empty value as well, so the reply must be valid before its
    // emptiness means anything.
    QVERIFY(hidden.isValid());
    QCOMPARE(hidden.value(), QString());
}

void TestWebRoad::tagReachesListAndBus()
{
    // The evseid goes in as the number 0 and comes back from the list as the string "0".
    const CurlAnswer added =
        _post(QStringLiteral("tags/addtag"), R"({"tag":"0x)" + Tag.toLatin1() + R"(","evseid":0})");
    QCOMPARE(added.body, QByteArray(R"({"status":"OK"})"));
    QCOMPARE(jsonOf(_get(QStringLiteral("tags/getlist"))).value("tags").toArray(),
             QJsonArray({QJsonObject({{"uid", "0x" + Tag}, {"evseid", "0"}})}));
    QDBusInterface tokens(BusNames::StationCore, StationCorePaths::DatabaseManagerTokens,
                          StationCoreInterfaces::DatabaseManagerTokens,
                          QDBusConnection::systemBus());
    const QDBusMessage listed = tokens.call(QStringLiteral("getTags"));
    QCOMPARE(listed.type(), QDBusMessage::ReplyMessage);
    // Nested D-Bus containers arrive packed, so both the list and each map in it need qdbus_cast.
    const QVariantList entries = qdbus_cast<QVariantList>(listed.arguments().value(0));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(qdbus_cast<QVariantMap>(entries.first()).value(QStringLiteral("uid")).toString(), Tag);
}

// Plays one charge in order: tag, vehicle connected (CpB), vehicle drawing (CpC), the tag again,
// vehicle gone (CpA). Each state is awaited before the next signal, so no step overtakes the
// station.
void TestWebRoad::sessionFollowedAndCleared()
{
    QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
    QTRY_VERIFY_WITH_TIMEOUT(
        SessionSteps::reached(m_station.vantrel().errorLines(), Port, QStringLiteral("Authorized")),
        StepTimeoutMs);
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpB));
    QTRY_VERIFY_WITH_TIMEOUT(
        SessionSteps::reached(m_station.vantrel().errorLines(), Port, QStringLiteral("EvseReady")),
        StepTimeoutMs);
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpC));
    QTRY_COMPARE_WITH_TIMEOUT(_outletStates("outletstates").at(0).toString(),
                              QStringLiteral("Charging"), StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(_outletStates("outletassignments").at(0).toInt() > 0, StepTimeoutMs);
    // This answer is keyed by outlet number, so outlet 1 is "1" here and not index 0.
    const QJsonObject energy = jsonOf(_get(QStringLiteral("energy/outlets")));
    QCOMPARE(energy.value("1").toObject().value("outlet").toObject().value("state_v").toString(),
             QStringLiteral("Charging"));

    // The running session is on the bus and its row is stored.
    QDBusInterface sessions(BusNames::StationCore, StationCorePaths::SessionManager,
                            StationCoreInterfaces::SessionManager, QDBusConnection::systemBus());
    const QDBusReply<QStringList> running = sessions.call(QStringLiteral("sessions"));
    // value() is an empty list after a failed call, so a size of 1 also shows that the call went
    // through.
    QCOMPARE(running.value().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(_storedSessions(), 1, StepTimeoutMs);

    // The same tag ends it; the outlet waits for the vehicle to leave.
    QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
    QTRY_COMPARE_WITH_TIMEOUT(_outletStates("outletstates").at(0).toString(),
                              QStringLiteral("Finished"), StepTimeoutMs);
    // The stored rows are cleared only once no session is left on the bus.
    QTRY_VERIFY_WITH_TIMEOUT(
        qvariant_cast<QStringList>(sessions.call(QStringLiteral("sessions")).arguments().value(0))
            .isEmpty(),
        StepTimeoutMs);
    QCOMPARE(_get(QStringLiteral("sysutils/clearcachedtransactions")).body,
             QByteArray(R"({"status":"OK"})"));
    // Read once and not polled: the row must be gone by the time the OK has come back.
    QCOMPARE(_storedSessions(), 0);
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpA));
    QTRY_COMPARE_WITH_TIMEOUT(_outletStates("outletstates").at(0).toString(),
                              QStringLiteral("Available"), StepTimeoutMs);
}

void TestWebRoad::systemManagerHung()
{
    const QString hungPath = QStringLiteral("networking/haswanconnection");
    // Shows that the endpoint works beforehand, so the 503 further down comes from the hang.
    QCOMPARE(_get(hungPath).status, 200);
    QVERIFY(succeeded(m_station.sysManager().control().SetHung(true)));
    QElapsedTimer clock;
    clock.start();
    // A process of its own, because the test has to send other requests while this one is still
    // unanswered.
    QProcess waiting;
    ChildGuard::guard(waiting);
    waiting.start(QStringLiteral("curl"),
                  {"-sk", "-b", m_jar, "-o", "/dev/null", "-w", "%{http_code}", _url(hungPath)});
    QVERIFY(waiting.waitForStarted());
    // Gives the request time to reach Kestrand and start waiting on the bus.
    QTest::qWait(200);
    // Sent while the call above waits: none of them waits with it.
    for (const char* path : {"status/isalive", "config/get", "tags/getlist", "energy/outlets"}) {
        QCOMPARE(_get(QString::fromLatin1(path)).status, 200);
        // Had the waiting request already ended, the answer just read would prove nothing about
        // waiting side by side.
        QVERIFY2(waiting.state() == QProcess::Running, path);
    }
    QVERIFY(waiting.waitForFinished(3 * CallTimeoutMs));
    const qint64 waited = clock.elapsed();
    // Released before the checks below, so a failing one does not leave the system manager hung
    // for the later functions.
    QVERIFY(succeeded(m_station.sysManager().control().SetHung(false)));
    QCOMPARE(waiting.readAllStandardOutput(), QByteArray("503"));
    // Coarse timers may end the bus call a little early.
    QVERIFY2(waited >= CallTimeoutMs * 9 / 10 && waited < 2 * CallTimeoutMs,
             qPrintable(QString::number(waited)));
    QTRY_COMPARE_WITH_TIMEOUT(_get(hungPath).status, 200, StepTimeoutMs);
}

// The program name both picks the process to kill and is expected in the 503 message, so it must
// match the name Kestrand reports.
void TestWebRoad::daemonKilledAndBack_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("path");
    QTest::newRow("station controller") << "Vantrel"
                                        << "config/userLimits";
    QTest::newRow("outlet daemon, outlet states") << "Portvane"
                                                  << "status/getoutletstates";
    QTest::newRow("outlet daemon, energy") << "Portvane"
                                           << "energy/outlets";
}

void TestWebRoad::daemonKilledAndBack()
{
    QFETCH(QString, program);
    QFETCH(QString, path);
    // A reference to the station's own pointer, so the reset below empties the station's slot and
    // not a copy.
    std::unique_ptr<ProgramRunner>& runner = m_station.program(program);
    QCOMPARE(_get(path).status, 200);
    runner->process().kill();
    // Once the process is gone its bus connection is closed, so the next request meets no owner of
    // the name.
    QVERIFY(runner->process().waitForFinished(5000));
    runner.reset();

    const CurlAnswer gone = _get(path);
    QCOMPARE(gone.status, 503);
    QCOMPARE(messageOf(gone), "No answer from " + program.toUtf8());
    // What needs no daemon answers as before, and so does the one still running.
    QCOMPARE(_get(QStringLiteral("status/isalive")).status, 200);
    // The tag list comes from Vantrel, so it fails in that row and still answers when Portvane is
    // the one killed.
    QCOMPARE(_get(QStringLiteral("tags/getlist")).status,
             program == QLatin1String("Vantrel") ? 503 : 200);

    QString error;
    QVERIFY2(m_station.startProgram(program, &error), qPrintable(error));
    // Polled, since a started program needs a while before it answers on the bus. It also leaves
    // the station whole for the next row.
    QTRY_COMPARE_WITH_TIMEOUT(_get(path).status, 200, StepTimeoutMs);
}

void TestWebRoad::logoutClosesTheSession()
{
    // Shows the session still valid right before the logout, so the 401 afterwards is the logout's
    // doing.
    QCOMPARE(_get(QStringLiteral("status/isalive")).status, 200);
    QCOMPARE(_post(QStringLiteral("status/logout"), "").status, 200);
    const CurlAnswer after = _get(QStringLiteral("status/isalive"));
    QCOMPARE(after.status, 401);
    QCOMPARE(messageOf(after), QByteArray("Invalid session"));
}

// Provides a QCoreApplication, which the D-Bus calls and processes need, without asking for a
// display.
QTEST_GUILESS_MAIN(TestWebRoad)
#include "tst_webroad.moc"
