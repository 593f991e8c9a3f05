#include "authfilehandler.h"
#include "authlevel.h"
#include "endpointauthorizer.h"
#include "interceptor.h"
#include "ratelimiter.h"
#include "requestcontext.h"
#include "sessionmanager.h"
#include "webtestsupport.h"

#include <QProcess>
#include <QtTest>

#include <sched.h>

// Every protected endpoint against every way in: credentials, users and network paths, by curl
// over HTTPS. The test runs in a network namespace of its own whose interface "config" holds
// the config-port addresses and a LAN pair, so the station's real interfaces play no part.
namespace {

bool g_namespace = false;

struct Level {
    const char* path;
    std::vector<std::string> scopes; // empty: the controller's default (USER)
    int bits;
};
const std::vector<Level> levels = {
    {"/m/open", {"OPEN"}, auth::OPEN},
    {"/m/user", {}, auth::USER},
    {"/m/oem", {"OEM"}, auth::OEM},
    {"/m/cs", {"CS"}, auth::CS},
    {"/m/config", {"CONFIG"}, auth::CONFIG},
    {"/m/oemcs", {"OEM", "CS"}, auth::OEM | auth::CS},
    {"/m/userconfig", {"USER", "CONFIG"}, auth::USER | auth::CONFIG},
};

struct User {
    const char* name;
    const char* password;
    bool oem;
    bool cs;
};
const std::vector<User> users = {{"plain", "plainpass1", false, false},
                                 {"oem", "oempass1", true, false},
                                 {"cs", "cspass1", false, true},
                                 {"both", "bothpass1", true, true}};

struct Path {
    const char* name;
    const char* source;
    const char* server;
    const char* host; // nullptr: curl's own
};
const std::vector<Path> paths = {
    {"config port", "192.168.7.1", "192.168.7.2", nullptr},
    {"LAN", "10.9.0.1", "10.9.0.2", nullptr},
    {"7.1 on the LAN address", "192.168.7.1", "10.9.0.2", "192.168.7.2"}};

enum class Credential { None, WrongPassword, Session, Basic, ForeignSession };
const std::vector<std::pair<Credential, const char*>> credentials = {
    {Credential::None, "none"},
    {Credential::WrongPassword, "wrong password"},
    {Credential::Session, "session"},
    {Credential::Basic, "Basic"},
    {Credential::ForeignSession, "session of another address"}};

struct Expected {
    int status;
    QByteArray body; // the answer for 200, the message otherwise
};

// The rules of the levels, written out independently of the interceptor.
Expected expected(const Level& level, const Path& path, const User& user, Credential credential)
{
    const bool configPort = path.name == paths[0].name;
    const Expected forbidden{403, "Authorization failed"};
    if (level.bits == auth::OPEN)
        return {200, "user=-;level=-"};
    if (level.bits == auth::CONFIG)
        return configPort ? Expected{200, "user=-;level=USER,CONFIG"} : forbidden;
    QByteArray text = configPort ? "USER,CONFIG" : "USER";
    switch (credential) {
    case Credential::None:
        return {401, "Authorization is needed"};
    case Credential::ForeignSession:
        return {401, "Invalid session"};
    case Credential::WrongPassword:
        // The password first: a wrong one tells nothing about the account's flags.
        return {401, "Invalid username-password combination"};
    default:
        break;
    }
    if ((user.oem || user.cs) && !configPort)
        return forbidden;
    int granted = auth::USER;
    if (user.oem) {
        text += ",OEM";
        granted |= auth::OEM;
    }
    if (user.cs) {
        text += ",CS";
        granted |= auth::CS;
    }
    if (level.bits & ~granted)
        return forbidden;
    return {200, "user=" + QByteArray(user.name) + ";level=" + text};
}

class MatrixController : public AuthorizationLevelApiController {
public:
    MatrixController()
    {
        for (const Level& level : levels) {
            Endpoint& endpoint = addEndpoint(level.path, "GET", level.path, answer);
            if (!level.scopes.empty())
                endpoint.securityRequirements[auth::authLevelRequirement] =
                    std::make_shared<const std::vector<std::string>>(level.scopes);
        }
    }
    int defaultAuthLevel() const override { return auth::USER; }

private:
    static void answer(RequestContext& request)
    {
        request.answerText(200, "user=" + request.bundleValue("username").value_or("-") +
                                    ";level=" + request.bundleValue("authlevel").value_or("-"));
    }
};

} // namespace

class TestAuthMatrix : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void matrix();
    void spellings();
    void malformedHeaders_data();
    void malformedHeaders();
    void burstOfWrongPasswords();

private:
    CurlAnswer request(const Path& path, const QString& target, const User& user,
                       Credential credential, const QStringList& extra = {});
    QString describe(const Level&, const Path&, const User&, const char* credential) const;

    QTemporaryDir m_dir;
    std::shared_ptr<auth::RateLimiter> m_limiter;
    std::shared_ptr<auth::SessionManager> m_sessions;
    std::map<std::string, std::string> m_sessionIds;
    std::unique_ptr<TestServer> m_server;
};

void TestAuthMatrix::initTestCase()
{
    QByteArray file;
    for (const User& user : users) {
        file += QByteArray(user.name) + ", " +
                QByteArray::fromStdString(*auth::AuthFileHandler::hashPassword(
                    user.name, user.password, auth::AuthFileHandler::HashType::SHA512)) +
                ", " + (user.oem ? "1" : "0") + ", " + (user.cs ? "1" : "0") + ", SHA512\n";
    }
    file += "colon, " +
            QByteArray::fromStdString(
                md5Hex(std::string("colon:") + auth::AuthFileHandler::realm() + ":a:b:c")) +
            ", 0, 0\n";
    QFile out(m_dir.filePath(QStringLiteral("auth")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();

    auto authFile = std::make_shared<auth::AuthFileHandler>(
        m_dir.filePath(QStringLiteral("auth")).toStdString(), "", "", nullptr);
    m_limiter = std::make_shared<auth::RateLimiter>();
    m_sessions = std::make_shared<auth::SessionManager>();
    auto interceptor = std::make_shared<auth::Interceptor>(
        m_limiter, authFile, m_sessions, std::make_shared<auth::EndpointAuthorizer>(authFile));
    auto controller = std::make_shared<MatrixController>();
    auto router = std::make_shared<HttpRouter>();
    router->addController(controller);
    interceptor->buildEndpointLevels(*controller);
    m_server = std::make_unique<TestServer>(router, true, ServerLimits{}, "0.0.0.0");
    m_server->server().setInterceptor(interceptor);
    QVERIFY(m_server->start());
}

void TestAuthMatrix::cleanupTestCase()
{
    m_server.reset();
}

QString TestAuthMatrix::describe(const Level& level, const Path& path, const User& user,
                                 const char* credential) const
{
    return QStringLiteral("%1, %2, user %3, %4").arg(level.path, path.name, user.name, credential);
}

CurlAnswer TestAuthMatrix::request(const Path& path, const QString& target, const User& user,
                                   Credential credential, const QStringList& extra)
{
    QStringList arguments{"--interface", path.source};
    if (path.host)
        arguments << "-H" << QStringLiteral("Host: %1").arg(path.host);
    switch (credential) {
    case Credential::WrongPassword:
        arguments << "-u" << QStringLiteral("%1:wrong").arg(user.name);
        break;
    case Credential::Basic:
        arguments << "-u" << QStringLiteral("%1:%2").arg(user.name, user.password);
        break;
    case Credential::Session:
    case Credential::ForeignSession: {
        const std::string address = credential == Credential::Session ? path.source : "10.99.0.1";
        // One session per user and address: the table holds only 100.
        std::string& id = m_sessionIds[user.name + std::string("@") + address];
        if (id.empty())
            id = m_sessions->createSession(user.name, address).value();
        arguments << "-b" << QStringLiteral("other=1; session=%1").arg(QString::fromStdString(id));
        break;
    }
    case Credential::None:
        break;
    }
    // Every cell starts without counted failures.
    m_limiter->resetClient(path.source);
    return curl(
        arguments + extra +
        QStringList{
            "--path-as-is",
            QStringLiteral("https://%1:%2%3").arg(path.server).arg(m_server->port()).arg(target)});
}

void TestAuthMatrix::matrix()
{
    if (!g_namespace)
        QSKIP("needs a network namespace of its own (root)");
    for (const Level& level : levels) {
        for (const Path& path : paths) {
            for (const User& user : users) {
                for (const auto& [credential, name] : credentials) {
                    const Expected want = expected(level, path, user, credential);
                    const CurlAnswer got = request(path, level.path, user, credential);
                    const QString cell = describe(level, path, user, name);
                    QVERIFY2(got.status == want.status,
                             qPrintable(cell + ": status " + QString::number(got.status)));
                    if (want.status == 200)
                        QVERIFY2(got.body == want.body, qPrintable(cell + ": " + got.body));
                    else
                        QVERIFY2(got.body.endsWith("message=" + want.body + "\n"),
                                 qPrintable(cell + ": " + got.body));
                }
            }
        }
    }
}

void TestAuthMatrix::spellings()
{
    if (!g_namespace)
        QSKIP("needs a network namespace of its own (root)");
    for (const Level& level : levels) {
        QString encoded = QString::fromLatin1(level.path);
        // One letter of the last segment percent-encoded.
        const qsizetype last = encoded.lastIndexOf('/') + 1;
        encoded.replace(
            last, 1,
            QStringLiteral("%%1").arg(int(encoded.at(last).toLatin1()), 2, 16, QLatin1Char('0')));
        for (const Path& path : paths) {
            for (const User& user : {users[0], users[3]}) {
                for (const auto& [credential, name] : {credentials[0], credentials[3]}) {
                    const Expected want = expected(level, path, user, credential);
                    const QString cell = describe(level, path, user, name);
                    for (const QString& target :
                         {QString::fromLatin1(level.path) + "?x=1&session=y", encoded}) {
                        const CurlAnswer got = request(path, target, user, credential);
                        QVERIFY2(
                            got.status == want.status,
                            qPrintable(cell + " " + target + ": " + QString::number(got.status)));
                    }
                    // HEAD and a trailing slash reach no endpoint at all.
                    QCOMPARE(request(path, level.path, user, credential, {"-I"}).status, 404);
                    QCOMPARE(request(path, QString::fromLatin1(level.path) + "/", user, credential)
                                 .status,
                             404);
                }
            }
        }
    }
}

void TestAuthMatrix::malformedHeaders_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("message");
    auto basic = [](const QByteArray& credentials) {
        return QStringList{"-H",
                           "Authorization: Basic " + QString::fromLatin1(credentials.toBase64())};
    };
    QTest::newRow("not Base64") << QStringList{"-H", "Authorization: Basic a!b="} << 401
                                << QByteArray("Invalid Base64 text");
    QTest::newRow("Base64 cut short") << QStringList{"-H", "Authorization: Basic abcde"} << 401
                                      << QByteArray("Invalid Base64 text");
    QTest::newRow("scheme in lower case")
        << QStringList{"-H", "Authorization: basic " +
                                 QString::fromLatin1(QByteArray("plain:plainpass1").toBase64())}
        << 401 << QByteArray("Authorization is needed");
    QTest::newRow("too short") << QStringList{"-H", "Authorization: Basic"} << 401
                               << QByteArray("Authorization is needed");
    QTest::newRow("no user") << basic(":plainpass1") << 401
                             << QByteArray("Authorization is needed");
    QTest::newRow("no password") << basic("plain:") << 401 << QByteArray("Authorization is needed");
    QTest::newRow("no colon") << basic("plain") << 401 << QByteArray("Authorization is needed");
    QTest::newRow("NUL in the user") << basic(QByteArray("pla\0in:plainpass1", 17)) << 401
                                     << QByteArray("Invalid username-password combination");
    QTest::newRow("colons in the password")
        << basic("colon:a:b:c") << 200 << QByteArray("user=colon;level=USER");
    QTest::newRow("cookie of separators") << QStringList{"-H", "Cookie: " + QString(8000, ';')}
                                          << 401 << QByteArray("Authorization is needed");
    QTest::newRow("bad session before good Basic")
        << QStringList{"-H", "Cookie: session=bad"} + basic("plain:plainpass1") << 401
        << QByteArray("Invalid session");
    QTest::newRow("empty session, then Basic")
        << QStringList{"-H", "Cookie: session="} + basic("plain:plainpass1") << 200
        << QByteArray("user=plain;level=USER");
}

void TestAuthMatrix::malformedHeaders()
{
    QFETCH(QStringList, headers);
    QFETCH(int, status);
    QFETCH(QByteArray, message);
    m_limiter->resetClient("127.0.0.1");
    const CurlAnswer got = curl(headers + QStringList{m_server->url("/m/user")});
    QCOMPARE(got.status, status);
    if (status == 200)
        QCOMPARE(got.body, message);
    else
        QVERIFY2(got.body.endsWith("message=" + message + "\n"), got.body.constData());
}

void TestAuthMatrix::burstOfWrongPasswords()
{
    m_limiter->resetClient("127.0.0.1");
    QList<int> statuses;
    QByteArray lockedMessage;
    for (int i = 0; i < 50; ++i) {
        const CurlAnswer got =
            curl({"-u", "plain:wrong-" + QString::number(i), m_server->url("/m/user")});
        statuses << got.status;
        if (i == 7)
            lockedMessage = got.body;
    }
    QCOMPARE(statuses.mid(0, 7), QList<int>(7, 401));
    QCOMPARE(statuses.mid(7), QList<int>(43, 429));
    QVERIFY2(
        QRegularExpression("message=Rate limit exceeded, wait 0:0[01]:[0-9]{2} and try again\n$")
            .match(QString::fromLatin1(lockedMessage))
            .hasMatch(),
        lockedMessage.constData());
    const CurlAnswer right = curl({"-u", "plain:plainpass1", m_server->url("/m/user")});
    QCOMPARE(right.status, 429);
    m_limiter->resetClient("127.0.0.1");
}

int main(int argc, char** argv)
{
    // Before any thread exists, so every thread and child shares the namespace.
    g_namespace = enterConfigPortNamespace(
        {"192.168.7.2/32", "192.168.7.1/32", "10.9.0.2/32", "10.9.0.1/32"});
    QCoreApplication app(argc, argv);
    TestAuthMatrix test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_authmatrix.moc"
