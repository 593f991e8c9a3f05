#include "authfilehandler.h"
#include "authlevel.h"
#include "endpointauthorizer.h"
#include "interceptor.h"
#include "ratelimiter.h"
#include "sessionmanager.h"
#include "webtestsupport.h"

#include <QtTest>

namespace {

class Controller : public AuthorizationLevelApiController {
public:
    explicit Controller(int level)
        : m_level(level)
    {
        addEndpoint("plain", "GET", "/t/plain", [](RequestContext&) {});
        addEndpoint("open", "POST", "/t/open", [](RequestContext&) {}).securityRequirements = {
            {auth::authLevelRequirement, auth::openScopes()}};
        addEndpoint("oem", "GET", "/t/oem", [](RequestContext&) {}).securityRequirements = {
            {auth::authLevelRequirement, auth::oemScopes()}};
        addEndpoint("config", "GET", "/t/config", [](RequestContext&) {}).securityRequirements = {
            {auth::authLevelRequirement, auth::configScopes()}};
    }
    int defaultAuthLevel() const override { return m_level; }

private:
    int m_level;
};

using Scopes = std::vector<std::string>;

} // namespace

Q_DECLARE_METATYPE(Scopes)

class TestAuthorizer : public QObject {
    Q_OBJECT
private slots:
    void levelNames_data();
    void levelNames();
    void requirements_data();
    void requirements();
    void requirementWithoutScopes();
    void endpointTable();
};

void TestAuthorizer::levelNames_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("name");
    QTest::newRow("OPEN") << 1 << "OPEN";
    QTest::newRow("USER") << 2 << "USER";
    QTest::newRow("OEM") << 4 << "OEM";
    QTest::newRow("CS") << 8 << "CS";
    QTest::newRow("CONFIG") << 16 << "CONFIG";
    QTest::newRow("combined") << 6 << "";
    QTest::newRow("none") << 0 << "";
    QTest::newRow("unknown") << 32 << "";
}

void TestAuthorizer::levelNames()
{
    QFETCH(int, level);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(auth::authLevelToString(level)), name);
}

void TestAuthorizer::requirements_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<Scopes>("scopes");
    QTest::addColumn<int>("level");
    QTest::addColumn<QStringList>("logLines");
    QTest::newRow("none: the default") << false << Scopes{} << 2 << QStringList{};
    QTest::newRow("lower case") << true << Scopes{"oem"} << 4 << QStringList{};
    QTest::newRow("mixed case") << true << Scopes{"Oem", "cs"} << 12 << QStringList{};
    QTest::newRow("OPEN wins") << true << Scopes{"USER", "OPEN"} << 1 << QStringList{};
    QTest::newRow("every bit") << true << Scopes{"USER", "OEM", "CS", "CONFIG"} << 30
                               << QStringList{};
    QTest::newRow("unknown one ignored") << true << Scopes{"FOO", "CONFIG"} << 16 << QStringList{};
    QTest::newRow("only unknown") << true << Scopes{"FOO"} << -1
                                  << QStringList{"<3>[parseSecurityRequirements] No valid "
                                                 "authorization level set. Found:",
                                                 "<3>[parseSecurityRequirements] - Scope: FOO"};
    QTest::newRow("empty list") << true << Scopes{} << -1
                                << QStringList{"<3>[parseSecurityRequirements] No valid "
                                               "authorization level set. Found:"};
}

void TestAuthorizer::requirements()
{
    QFETCH(bool, present);
    QFETCH(Scopes, scopes);
    QFETCH(int, level);
    QFETCH(QStringList, logLines);
    SecurityRequirements requirements{{"other", nullptr}};
    if (present)
        requirements[auth::authLevelRequirement] = std::make_shared<const Scopes>(scopes);
    LogCapture log;
    try {
        QCOMPARE(auth::EndpointAuthorizer::parseSecurityRequirements(requirements, 2), level);
    } catch (const std::invalid_argument& error) {
        QCOMPARE(level, -1);
        QCOMPARE(QByteArray(error.what()), QByteArray("No correct authorization level set"));
    }
    QCOMPARE(log.lines(), logLines);
}

void TestAuthorizer::requirementWithoutScopes()
{
    try {
        auth::EndpointAuthorizer::parseSecurityRequirements({{auth::authLevelRequirement, nullptr}},
                                                            2);
        QFAIL("accepted");
    } catch (const std::invalid_argument& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("No authorization level set"));
    }
}

void TestAuthorizer::endpointTable()
{
    auto users = std::make_shared<auth::AuthFileHandler>("/nonexistent", "", "", nullptr);
    auth::Interceptor interceptor(std::make_shared<auth::RateLimiter>(), users,
                                  std::make_shared<auth::SessionManager>(),
                                  std::make_shared<auth::EndpointAuthorizer>(users));
    Controller production(auth::OEM);
    Controller user(auth::USER);
    interceptor.buildEndpointLevels(production);
    // The first entry for a key stays.
    interceptor.buildEndpointLevels(user);
    QCOMPARE(interceptor.endpointLevel("/t/plain", "GET"), int(auth::OEM));
    QCOMPARE(interceptor.endpointLevel("/t/open", "POST"), int(auth::OPEN));
    QCOMPARE(interceptor.endpointLevel("/t/oem", "GET"), int(auth::OEM));
    QCOMPARE(interceptor.endpointLevel("/t/config", "GET"), int(auth::CONFIG));
    QCOMPARE(interceptor.endpointLevel("/t/open", "GET"), 0);
    QCOMPARE(QString::fromStdString(makeEndpointKey("/api/status/login", "POST")),
             QStringLiteral("/api/status/login:POST"));
}

QTEST_GUILESS_MAIN(TestAuthorizer)
#include "tst_authorizer.moc"
