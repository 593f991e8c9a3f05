// Authorize and the vendor's extended authorize against the strict central system, with the
// real authorization handler and token tables.
#include "authorizationhandler.h"
#include "chargesession.h"
#include "databasemanager.h"
#include "idtoken.h"
#include "linkfixture.h"
#include "plainstationservices.h"
#include "sessionsettings.h"
#include "tokendbmanager.h"

#include <QJsonArray>
#include <QTemporaryDir>

namespace {
const QString Tag = QStringLiteral("04A2B3C4");
// LinkFixture appends these lines behind its own settings, which places them in the [ocpp]
// section.
const QByteArray CacheOn =
    QByteArrayLiteral("AuthorizationCacheEnabled=true\nLocalPreAuthorize=true\n");
// Handed to LinkFixture as the customizations, it becomes the value of CustomizationCtrlEnabled.
const QByteArray Extended = QByteArrayLiteral("se.halvern.extendedauth");
} // namespace

class TestAuthorizeMessages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void acceptedFillsCacheAndPreAuthorizes();
    void lowerCaseAcceptedIsInvalid();
    void secondInFlightAndTimeout();
    void expiryKeptWhenUnreadable();
    void extendedData_data();
    void extendedData();
    void extendedUnknownVendorFallsBack();

private:
    PlainStationServices m_plainServices;
    bool _connect(LinkFixture& link);
    LinkBus m_bus;
    std::unique_ptr<StandIn> m_leds;
    std::unique_ptr<StandIn> m_rfid;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseManager> m_database;
    std::unique_ptr<TokenDBManager> m_tokens;
};

void TestAuthorizeMessages::initTestCase()
{
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    // The bus has to be running before these are started on it.
    QVERIFY2(startStandIns({{&m_leds, "vt-sim-ledmanager", BusNames::LedManager},
                            {&m_rfid, "vt-sim-rfidd", BusNames::Rfidd}},
                           &error),
             qPrintable(error));
    shortenOcppTimings();
    // One token store for the run: the process-wide handler keeps what it was given.
    m_dir = std::make_unique<QTemporaryDir>();
    // Folder, database and tokens build on one another; the members are declared in the same
    // order, so they go in reverse.
    m_database = std::make_unique<DatabaseManager>(m_dir->path());
    m_tokens = std::make_unique<TokenDBManager>(m_database.get());
}

void TestAuthorizeMessages::init() {}

void TestAuthorizeMessages::cleanup()
{
    // Runs after a failed test too. The test's link was a local and is gone by now, so neither the
    // process-wide handler nor the settings reader may go on pointing at its backend and
    // configuration.
    AuthorizationHandler::instance().setBackend(nullptr);
    SessionSettings::setReader({});
}

// Connects the link, waits until it is accepted and only then makes its configuration and backend
// the ones in use process-wide. On failure nothing is registered and the caller's QVERIFY ends the
// test.
bool TestAuthorizeMessages::_connect(LinkFixture& link)
{
    if (!link.connect() || !link.waitForStatus(Backend::OnlineAccepted))
        return false;
    ConfigurationManager* config = link.config->manager.get();
    SessionSettings::setReader([config](Setting setting) { return config->value(setting); });
    AuthorizationHandler::instance().setDatabase(m_tokens.get());
    AuthorizationHandler::instance().setBackend(link.backend.get());
    return true;
}

void TestAuthorizeMessages::acceptedFillsCacheAndPreAuthorizes()
{
    LinkFixture link(CacheOn);
    QVERIFY(_connect(link));
    link.peer->setAnswer("Authorize", {{"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    AuthorizationHandler& handler = AuthorizationHandler::instance();
    QSignalSpy authorized(&handler, &AuthorizationHandler::authorizedTag);
    QSignalSpy responses(link.backend.get(), &Backend::authorizeResponse);
    // The tag enters through the handler's signal and not through the backend's authorize, so that
    // the cache lookup is part of the path tested.
    emit handler.validateRemoteTag(1, Tag);
    QTRY_COMPARE_WITH_TIMEOUT(authorized.size(), 1, 3000);
    QCOMPARE(link.peer->stationCalls("Authorize").size(), 1);
    QCOMPARE(link.peer->stationCalls("Authorize").first().at(3).toObject(),
             (QJsonObject{{"idTag", Tag}}));
    const auto token = responses.first().at(0).value<std::shared_ptr<IdToken>>();
    QCOMPARE(token->status(), AuthorizationStatus::Accepted);
    QCOMPARE(token->authorizationSource(), IdToken::AuthorizationSource::CentralSystem);
    // A new token object with the same text is found, so the cache goes by the tag and not by the
    // object.
    QVERIFY(m_tokens->cacheContains(std::make_shared<IdToken>(Tag)));
    // Online again: the cache settles it.
    emit handler.validateRemoteTag(1, Tag);
    QTRY_COMPARE_WITH_TIMEOUT(authorized.size(), 2, 3000);
    // Leaves time for an unwanted second Authorize to reach the peer; compared at once, the count
    // could be 1 merely because the call was still on its way.
    QTest::qWait(100);
    QCOMPARE(link.peer->stationCalls("Authorize").size(), 1);
}

// Strict mode will not send the word, so the answer goes raw.
void TestAuthorizeMessages::lowerCaseAcceptedIsInvalid()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    QSignalSpy responses(link.backend.get(), &Backend::authorizeResponse);
    auto token = std::make_shared<IdToken>(Tag);
    link.backend->authorize(token);
    // The event carries the id of the open call, which the hand-written answer must repeat to be
    // matched to it.
    const QJsonObject ask = link.peer->waitForEvent(
        "ask", [](const QJsonObject& e) { return e.value("action") == "Authorize"; });
    QVERIFY(!ask.isEmpty());
    // Has to be announced before the answer goes out. The test also fails if the line is never
    // logged.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Received garbage AuthorizationStatus"));
    link.peer->sendRaw(QStringLiteral("[3,\"%1\",{\"idTagInfo\":{\"status\":\"accepted\"}}]")
                           .arg(ask.value("id").toString()));
    QTRY_VERIFY_WITH_TIMEOUT(!responses.isEmpty(), 3000);
    // Compares the pointers: the very object passed to authorize comes back, with its status
    // filled in.
    QCOMPARE(responses.first().at(0).value<std::shared_ptr<IdToken>>(), token);
    // Status words of the standard answer are case-sensitive, unlike those of the extended one,
    // where ACCEPTED is taken too.
    QCOMPARE(token->status(), AuthorizationStatus::Invalid);
}

void TestAuthorizeMessages::secondInFlightAndTimeout()
{
    LinkFixture link;
    QVERIFY(_connect(link));
    // Keeps the peer from answering, so the first call stays open until its time-out.
    link.peer->hold("Authorize");
    QSignalSpy failed(link.backend.get(), &Backend::authorizeFailed);
    link.backend->authorize(std::make_shared<IdToken>(Tag));
    QTest::ignoreMessage(QtCriticalMsg, "authorize Already trying to authorize a tag");
    link.backend->authorize(std::make_shared<IdToken>(QStringLiteral("0A0B0C0D")));
    // Failed at the call's time-out.
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 10000);
    // One call, carrying the first tag: the second authorize was refused and not queued for later.
    QCOMPARE(link.peer->stationCalls("Authorize").size(), 1);
    QCOMPARE(link.peer->stationCalls("Authorize").first().at(3).toObject().value("idTag"), Tag);
    // Free again once failed.
    link.backend->authorize(std::make_shared<IdToken>(QStringLiteral("0A0B0C0D")));
    QTRY_COMPARE(link.peer->stationCalls("Authorize").size(), 2);
}

void TestAuthorizeMessages::expiryKeptWhenUnreadable()
{
    auto token = std::make_shared<IdToken>(Tag);
    // Differs from the date in the second answer below, so a kept date and an overwritten one can
    // be told apart.
    const QDateTime before(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
    token->setExpiryDate(before);
    // decodeIdTagInfo is static and needs no link. The unreadable date is passed over without a
    // trace in the token, which keeps 2030-01-01.
    Ocpp::CentralSystem::decodeIdTagInfo(token, {{"status", "Accepted"}, {"expiryDate", "soon"}});
    QCOMPARE(token->expiryDate(), before);
    Ocpp::CentralSystem::decodeIdTagInfo(
        token,
        {{"status", "Blocked"}, {"expiryDate", "2031-02-03T04:05:06Z"}, {"parentIdTag", "P"}});
    QCOMPARE(token->expiryDate(), QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6), Qt::UTC));
    QCOMPARE(token->status(), AuthorizationStatus::Blocked);
    QCOMPARE(token->parentIdTag(), QStringLiteral("P"));
}

// The answer's data reads as EVSE, comma, status. An EVSE that is no number becomes 0, the status
// is compared without regard to case, and a third field is ignored: "1,accepted,more" gives EVSE
// 1, Accepted.
void TestAuthorizeMessages::extendedData_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("evse");
    QTest::addColumn<int>("status");
    QTest::newRow("2,Accepted") << "2,Accepted" << true << 2 << int(AuthorizationStatus::Accepted);
    QTest::newRow("2,ACCEPTED") << "2,ACCEPTED" << true << 2 << int(AuthorizationStatus::Accepted);
    QTest::newRow("x,accepted") << "x,accepted" << true << 0 << int(AuthorizationStatus::Accepted);
    // Blocked ends as Invalid here, while decodeIdTagInfo keeps it as Blocked.
    QTest::newRow("1,Blocked") << "1,Blocked" << true << 1 << int(AuthorizationStatus::Invalid);
    QTest::newRow("1,accepted,more")
        << "1,accepted,more" << true << 1 << int(AuthorizationStatus::Accepted);
    // Without a comma the authorization fails; the last two columns are then not looked at.
    QTest::newRow("no comma") << "Accepted" << false << 0 << 0;
}

void TestAuthorizeMessages::extendedData()
{
    QFETCH(QString, data);
    QFETCH(bool, answered);
    QFETCH(int, evse);
    QFETCH(int, status);
    LinkFixture link(QByteArray(), Extended);
    QVERIFY(_connect(link));
    link.peer->setAnswer("DataTransfer", {{"status", "Accepted"}, {"data", data}});
    QSignalSpy responses(link.backend.get(), &Backend::authorizeResponse);
    QSignalSpy failed(link.backend.get(), &Backend::authorizeFailed);
    link.backend->authorize(std::make_shared<IdToken>(Tag));
    const QJsonObject sent = link.peer->waitForStationCall("DataTransfer").at(3).toObject();
    // The tag goes out behind a leading zero, here as "0,04A2B3C4".
    QCOMPARE(sent, (QJsonObject{{"vendorId", "se.halvern"},
                                {"messageId", "AuthorizeExtendedRequest"},
                                {"data", "0," + Tag}}));
    // Waits for whichever signal comes first, so a wrong one fails in the next line instead of
    // running into the time limit.
    QTRY_COMPARE_WITH_TIMEOUT(responses.size() + failed.size(), 1, 3000);
    QCOMPARE(responses.size(), answered ? 1 : 0);
    if (answered) {
        const auto token = responses.first().at(0).value<std::shared_ptr<IdToken>>();
        QCOMPARE(token->evseId(), evse);
        QCOMPARE(int(token->status()), status);
    }
    // Even unusable data brings no standard Authorize after it; the fallback belongs to the
    // refused vendor, tested below.
    QVERIFY(link.peer->stationCalls("Authorize").isEmpty());
}

void TestAuthorizeMessages::extendedUnknownVendorFallsBack()
{
    LinkFixture link(QByteArray(), Extended);
    QVERIFY(_connect(link));
    link.peer->setAnswer("DataTransfer", {{"status", "UnknownVendorId"}});
    link.peer->setAnswer("Authorize", {{"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    // Set ahead for the transaction at the end of the test.
    link.peer->setAnswer("StartTransaction", {{"transactionId", 3},
                                              {"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    link.peer->setAnswer("StopTransaction", {});
    QSignalSpy responses(link.backend.get(), &Backend::authorizeResponse);
    auto token = std::make_shared<IdToken>(Tag);
    link.backend->authorize(token);
    QTRY_VERIFY_WITH_TIMEOUT(!responses.isEmpty(), 3000);
    QCOMPARE(responses.first().at(0).value<std::shared_ptr<IdToken>>(), token);
    QCOMPARE(link.peer->stationCalls("DataTransfer").size(), 1);
    QCOMPARE(link.peer->stationCalls("Authorize").first().at(3).toObject().value("idTag"), Tag);
    // The refusal turns the extended form off for this backend, so the start and stop below add no
    // further DataTransfer.
    QVERIFY(!link.backend->usesExtendedAuthorize());
    // Transactions follow in the standard form.
    ChargeSession session;
    session.setConnectorId(1);
    session.setTag(token);
    session.setStartTime(QDateTime::currentDateTimeUtc());
    QSignalSpy started(link.backend.get(), &Backend::startTransactionResponse);
    link.backend->startTransaction(session);
    QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), 3000);
    // The third argument of the signal is the transaction id, 3 from the peer's answer, and has to
    // be in the session before it is stopped.
    session.setOcppTransaction(started.first().at(2).toInt());
    session.setStopTime(QDateTime::currentDateTimeUtc());
    QSignalSpy stopped(link.backend.get(), &Backend::stopTransactionResponse);
    link.backend->stopTransaction(session);
    QTRY_VERIFY_WITH_TIMEOUT(!stopped.isEmpty(), 3000);
    QCOMPARE(link.peer->stationCalls("StartTransaction").size(), 1);
    QCOMPARE(link.peer->stationCalls("StopTransaction").size(), 1);
    // Still the one from the authorization, which shows that neither transaction message tried the
    // vendor's form again.
    QCOMPARE(link.peer->stationCalls("DataTransfer").size(), 1);
}

// Runs on a QCoreApplication: the waits get their event loop and no display is needed.
QTEST_GUILESS_MAIN(TestAuthorizeMessages)
#include "tst_authorizemessages.moc"
