/*
 * Checks the session store, the cookie that carries a session identifier, and the authenticator
 * that joins the two. The store runs on a clock read from m_now, so the tests age sessions by
 * adding to that member. The rules tested are ten sessions for a user, a hundred in all, an hour
 * of life from the last use, and a tie to the address that logged in. The cookie and authenticator
 * tests build HTTP requests in memory and need no server.
 */
#include "httperror.h"
#include "requestcontext.h"
#include "sessionmanager.h"

#include <QtTest>

#include <set>

using namespace std::chrono_literals;

class TestSessions : public QObject {
    Q_OBJECT
private slots:
    void init();
    void perUserBound();
    void fullTableReplacesLeastRecentlyUsed();
    void slidingExpiry();
    void boundToAddress();
    void identifiers();
    void cookie_data();
    void cookie();
    void authenticator_data();
    void authenticator();
    void removeForeignOrExpired();

private:
    // The session manager reads this through its clock, so adding to it ages all sessions at once.
    std::chrono::steady_clock::time_point m_now;
    // Shared because the authenticator is handed the same store that the test fills.
    std::shared_ptr<auth::SessionManager> m_sessions;
};

void TestSessions::init()
{
    m_now = std::chrono::steady_clock::now();
    // A new store for each test and each data row, so counts start at zero.
    m_sessions = std::make_shared<auth::SessionManager>([this] { return m_now; });
}

void TestSessions::perUserBound()
{
    // 101 logins of one user keep its ten most recent sessions; nobody else is crowded out.
    const std::string other = *m_sessions->createSession("admin", "10.0.0.9");
    std::vector<std::string> ids;
    for (int i = 0; i < 101; ++i) {
        const auto id = m_sessions->createSession("user", "10.0.0.1");
        QVERIFY(id);
        ids.push_back(*id);
        // Gives each session its own time of last use, which decides the one to give way.
        m_now += 1s;
    }
    // The one added is the admin session, which 101 logins of another user must not push out.
    QCOMPARE(m_sessions->sessionCount(), auth::SessionManager::maxSessionsPerUser + 1);
    QVERIFY(m_sessions->validateSession(other, "10.0.0.9"));
    // Of the identifiers 0 to 100 the last ten, 91 to 100, remain, so 90 is the newest one
    // dropped.
    QVERIFY(!m_sessions->validateSession(ids[90], "10.0.0.1"));
    QVERIFY(m_sessions->validateSession(ids[100], "10.0.0.1"));
    // Use refreshes: the oldest by use gives way, not the oldest by creation.
    QVERIFY(m_sessions->validateSession(ids[91], "10.0.0.1"));
    // Session 91 was the oldest until the check above refreshed it. Now 92 is the longest unused
    // and makes way for the new one.
    QVERIFY(m_sessions->createSession("user", "10.0.0.1"));
    QVERIFY(m_sessions->validateSession(ids[91], "10.0.0.1"));
    QVERIFY(!m_sessions->validateSession(ids[92], "10.0.0.1"));
}

void TestSessions::fullTableReplacesLeastRecentlyUsed()
{
    std::vector<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        // i / 10 spreads the sessions over ten users with ten each. Nobody exceeds the bound per
        // user, so only the total of 100 is at work.
        const auto id = m_sessions->createSession("user" + std::to_string(i / 10), "10.0.0.1");
        QVERIFY(id);
        ids.push_back(*id);
        m_now += 1s;
    }
    // This use moves session 0 to the recent end and leaves session 1 as the next to go.
    QVERIFY(m_sessions->validateSession(ids[0], "10.0.0.1"));
    const auto admin = m_sessions->createSession("admin", "10.0.0.2");
    QVERIFY(admin);
    // The admin login took the place of another user's session, so the total stays at the bound.
    QCOMPARE(m_sessions->sessionCount(), std::size_t(100));
    QVERIFY(m_sessions->validateSession(*admin, "10.0.0.2"));
    QVERIFY(m_sessions->validateSession(ids[0], "10.0.0.1"));
    QVERIFY(!m_sessions->validateSession(ids[1], "10.0.0.1"));
    // Expired ones go first.
    m_now += 3601s;
    // All hundred have been idle for more than an hour by now. Creating a session clears them out,
    // which leaves a count of one.
    QVERIFY(m_sessions->createSession("user", "10.0.0.3"));
    QCOMPARE(m_sessions->sessionCount(), std::size_t(1));
}

void TestSessions::slidingExpiry()
{
    const std::string id = *m_sessions->createSession("user", "10.0.0.1");
    for (int i = 0; i < 5; ++i) {
        // Five steps of 59 minutes come to almost five hours, far beyond one hour, yet each use
        // starts the hour again.
        m_now += 59min;
        QCOMPARE(m_sessions->validateSession(id, "10.0.0.1").value_or(""), std::string("user"));
    }
    m_now += 61min;
    QVERIFY(!m_sessions->validateSession(id, "10.0.0.1"));
    // The failed check also removes the expired session; it is not merely refused.
    QCOMPARE(m_sessions->sessionCount(), std::size_t(0));
}

void TestSessions::boundToAddress()
{
    const std::string id = *m_sessions->createSession("user", "10.0.0.1");
    // Leaves ten minutes of the hour, so the check from the right address below still succeeds and
    // starts a new hour.
    m_now += 50min;
    QVERIFY(!m_sessions->validateSession(id, "10.0.0.2"));
    // A refusal from elsewhere neither removes nor refreshes it.
    QVERIFY(m_sessions->validateSession(id, "10.0.0.1"));
    m_now += 50min;
    QVERIFY(!m_sessions->validateSession(id, "10.0.0.2"));
    // The last valid use is now 61 minutes back. Had the refused try 11 minutes ago counted as a
    // use, the session would still be alive.
    m_now += 11min;
    QVERIFY(!m_sessions->validateSession(id, "10.0.0.1"));
}

void TestSessions::identifiers()
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = generateSessionId();
        // 32 bytes in base64 take eleven groups of four characters, the last one padded with a
        // single '='.
        QCOMPARE(id.size(), std::size_t(44));
        QCOMPARE(id.back(), '=');
        QVERIFY(id.find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
                std::string::npos);
        // insert() reports false for a value already in the set, so a repeated identifier fails
        // here.
        QVERIFY(seen.insert(id).second);
    }
    // The '=' of the padding goes into the cookie as it is, so the parser has to accept it within
    // a value.
    QCOMPARE(QString::fromStdString(createSessionCookie("abc=")),
             QStringLiteral("session=abc=; HttpOnly; Secure; SameSite=Strict; Path=/;"));
}

void TestSessions::cookie_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("id");
    // A null string differs from an empty one here: as a header it means that no Cookie header is
    // set, as an identifier that none is found.
    const QString none;
    QTest::newRow("absent") << none << none;
    QTest::newRow("alone") << "session=abc="
                           << "abc=";
    // Only the first '=' separates name and value; the later ones belong to the identifier.
    QTest::newRow("between others") << "a=1; session=xyz==; b=2"
                                    << "xyz==";
    // Blanks around the name and around the value are dropped.
    QTest::newRow("blanks around") << "a=1 ;  session = xyz= ;b=2"
                                   << "xyz=";
    QTest::newRow("no blanks") << "a=1;session=q;b=2"
                               << "q";
    QTest::newRow("first wins") << "session=one; session=two"
                                << "one";
    QTest::newRow("empty value") << "session=" << none;
    // An empty value does not end the search, so the later cookie of the same name is used. With
    // two filled ones the first counts.
    QTest::newRow("empty value, later one") << "session=; session=two"
                                            << "two";
    // Cookie names are compared with their case.
    QTest::newRow("name case") << "Session=abc" << none;
    QTest::newRow("only separators") << QString(8000, ';') << none;
    // Unlike the null string of the first row, this sends a Cookie header that has nothing in it.
    QTest::newRow("empty header") << "" << none;
}

void TestSessions::cookie()
{
    QFETCH(QString, header);
    QFETCH(QString, id);
    httplib::Request request;
    httplib::Response response;
    if (!header.isNull())
        request.set_header("Cookie", header.toStdString());
    const RequestContext context(request, response, nullptr);
    const std::optional<std::string> found = getSessionIdFromCookie(context);
    // Compared before the value, so that finding nothing is told apart from finding an empty
    // identifier.
    QCOMPARE(found.has_value(), !id.isNull());
    if (found)
        QCOMPARE(QString::fromStdString(*found), id);
}

void TestSessions::authenticator_data()
{
    QTest::addColumn<QString>("cookie");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("status");
    // Status 0 stands for no exception. ID is replaced in the test, as the real identifier exists
    // only once the session is created.
    QTest::newRow("valid") << "session=ID"
                           << "10.0.0.1"
                           << "user" << 0;
    QTest::newRow("no cookie: next authenticator") << QString() << "10.0.0.1" << QString() << 0;
    // A cookie that is present but not valid is an error. Only a request without one goes on to
    // the next authenticator.
    QTest::newRow("unknown") << "session=nope"
                             << "10.0.0.1" << QString() << 401;
    QTest::newRow("other address") << "session=ID"
                                   << "10.0.0.2" << QString() << 401;
    // The session itself is valid here. Without a peer address it cannot be checked, which is
    // reported as a server error and not as a bad session.
    QTest::newRow("no address") << "session=ID"
                                << "" << QString() << 500;
}

void TestSessions::authenticator()
{
    QFETCH(QString, cookie);
    QFETCH(QString, peer);
    QFETCH(QString, user);
    QFETCH(int, status);
    const std::string id = *m_sessions->createSession("user", "10.0.0.1");
    httplib::Request request;
    httplib::Response response;
    request.remote_addr = peer.toStdString();
    if (!cookie.isNull())
        request.set_header("Cookie",
                           cookie.replace("ID", QString::fromStdString(id)).toStdString());
    const RequestContext context(request, response, nullptr);
    auth::SessionAuthenticator authenticator(m_sessions);
    try {
        const std::optional<std::string> found = authenticator.authenticate(context);
        // Reached only without an exception, so a row that expects an error fails here.
        QCOMPARE(status, 0);
        QCOMPARE(QString::fromStdString(found.value_or("")), user.isNull() ? QString("") : user);
        // The line above treats no user and an empty name alike; this one tells them apart.
        QCOMPARE(found.has_value(), !user.isNull());
    } catch (const HttpError& error) {
        QCOMPARE(error.status(), status);
        QCOMPARE(QByteArray(error.what()), status == 401 ? QByteArray("Invalid session")
                                                         : QByteArray("Not able to determine "
                                                                      "client address"));
    }
}

void TestSessions::removeForeignOrExpired()
{
    const std::string foreign = *m_sessions->createSession("other", "10.0.0.9");
    const std::string expired = *m_sessions->createSession("user", "10.0.0.1");
    // Logout: the name is looked up only for the log, the identifier goes whatever it gave.
    QVERIFY(!m_sessions->validateSession(foreign, "10.0.0.1"));
    m_sessions->removeSession(foreign);
    // Removing an unknown identifier does nothing and must not throw.
    m_sessions->removeSession("never-there");
    // Asked from the session's own address, so the refusal means that it is gone and not that the
    // address is wrong.
    QVERIFY(!m_sessions->validateSession(foreign, "10.0.0.9"));
    m_now += 2h;
    m_sessions->removeSession(expired);
    // Counts both sessions, so zero shows that the expired one was removed as well.
    QCOMPARE(m_sessions->sessionCount(), std::size_t(0));
}

QTEST_GUILESS_MAIN(TestSessions)
#include "tst_sessions.moc"
