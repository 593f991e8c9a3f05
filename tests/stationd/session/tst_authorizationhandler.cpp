// AuthorizationHandler: the chain every identifier runs (programming mode, running session,
// local list and cache with the offline rules, central system), what the outlets and the
// reader's LEDs are told, the central system's answers, vehicle MAC addresses, remote tags and
// the tag programming mode.

#include "authorizationcache.h"
#include "authorizationhandler.h"
#include "busnames.h"
#include "idtoken.h"
#include "recordingbackend.h"
#include "tokendbmanager.h"

#include "authstation.h"
#include "messagelog.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusVariant>
#include <QSet>
#include <QTest>

#include <memory>

namespace {
using TokenPtr = std::shared_ptr<IdToken>;

const QString Tag = QStringLiteral("04A1B2C3");
const QString ReaderText = QStringLiteral("0x04A1B2C3");
const QString IndicateRfid = QStringLiteral("com.halvern.ledmanager.indicateRfid(");

// "Status[@outlet][!]": a stored entry; "!" for an expiry that has passed.
TokenPtr storedEntry(const QString& id, const QString& spec, bool withExpiry)
{
    static const QHash<QString, AuthorizationStatus> Statuses{
        {QStringLiteral("Accepted"), AuthorizationStatus::Accepted},
        {QStringLiteral("Blocked"), AuthorizationStatus::Blocked},
        {QStringLiteral("Invalid"), AuthorizationStatus::Invalid},
    };
    QString rest = spec;
    const bool expired = rest.endsWith(QLatin1Char('!'));
    if (expired)
        rest.chop(1);
    const QStringList parts = rest.split(QLatin1Char('@'));
    auto entry = std::make_shared<IdToken>(id);
    entry->setStatus(Statuses.value(parts.first()));
    if (parts.size() > 1)
        entry->setEvseId(parts.at(1).toInt());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (expired)
        entry->setExpiryDate(now.addSecs(-3600));
    else if (withExpiry)
        entry->setExpiryDate(now.addDays(1));
    return entry;
}
} // namespace

class TestAuthorizationHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void tagChain_data();
    void tagChain();
    void centralSystemAnswer_data();
    void centralSystemAnswer();
    void readerTextBecomesTheToken_data();
    void readerTextBecomesTheToken();
    void vehicleMacAddress_data();
    void vehicleMacAddress();
    void remoteTagIsHandledAfterTheCall();
    void tagFromTheReaderDaemon();
    void programmingModeCyclesTheEntry_data();
    void programmingModeCyclesTheEntry();
    void programmingModeOnlyWithoutCentralSystem();

private:
    void _build(const AuthStation::Platform& platform, const QVariantMap& settings);
    void _connectBackend(const QString& state);
    QList<int> _rfidIndications();

    TestBus m_bus;
    StandIn m_leds{QStringLiteral("vt-sim-ledmanager"), BusNames::LedManager};
    std::unique_ptr<AuthStation> m_station;
    AuthorizationHandler* m_handler = nullptr;
    std::unique_ptr<RecordingBackend> m_backend;
    QStringList m_events;
    TokenPtr m_authorized;
    QSet<QString> m_running;
    QStringList m_stationIndications;
    QList<int> m_deauthorized;
};

void TestAuthorizationHandler::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY2(m_leds.start(), qPrintable(m_leds.errorOutput()));
}

void TestAuthorizationHandler::init()
{
    m_events.clear();
    m_authorized.reset();
    m_running.clear();
    m_stationIndications.clear();
    m_deauthorized.clear();
}

void TestAuthorizationHandler::cleanup()
{
    m_handler = nullptr;
    m_station.reset();
    m_backend.reset();
}

void TestAuthorizationHandler::_build(const AuthStation::Platform& platform,
                                      const QVariantMap& settings)
{
    m_station = std::make_unique<AuthStation>(platform);
    QVariantMap all{{"outlet/1/authmode", 1},
                    {"outlet/2/authmode", 1},
                    {"ocpp/AllowOfflineTxForUnknownId", false}};
    all.insert(settings);
    QVERIFY(m_station->set(all));
    m_handler = &m_station->handler();

    connect(m_handler, &AuthorizationHandler::authorizedTag, this, [this](int port, TokenPtr tag) {
        m_events << QStringLiteral("authorizedTag %1 %2").arg(port).arg(tag->toString());
        m_authorized = tag;
    });
    connect(m_handler, &AuthorizationHandler::authorizeFailure, this,
            [this](int port) { m_events << QStringLiteral("authorizeFailure %1").arg(port); });
    connect(m_handler, &AuthorizationHandler::authorizeStarted, this,
            [this](int port) { m_events << QStringLiteral("authorizeStarted %1").arg(port); });
    connect(m_handler, &AuthorizationHandler::authorizeCancelled, this,
            [this](int port) { m_events << QStringLiteral("authorizeCancelled %1").arg(port); });
    m_handler->setLinks({
        [this](const IdToken& tag) { return m_running.contains(tag.toString()); },
        [this](int port, int indication) {
            m_stationIndications << QStringLiteral("%1@%2").arg(indication).arg(port);
        },
        [this](int port) { m_deauthorized << port; },
    });
    QVERIFY(succeeded(m_leds.control().ClearCalls()));
}

void TestAuthorizationHandler::_connectBackend(const QString& state)
{
    if (state == QLatin1String("none"))
        return;
    m_backend = std::make_unique<RecordingBackend>();
    m_backend->setRegistrationStatus(state == QLatin1String("online") ? Backend::OnlineAccepted
                                                                      : Backend::Offline);
    m_handler->setBackend(m_backend.get());
}

QList<int> TestAuthorizationHandler::_rfidIndications()
{
    QDBusPendingReply<QStringList> reply = m_leds.control().Calls();
    reply.waitForFinished();
    QList<int> indications;
    for (const QString& call : reply.value()) {
        if (call.startsWith(IndicateRfid))
            indications << call.mid(IndicateRfid.size()).chopped(1).toInt();
    }
    return indications;
}

void TestAuthorizationHandler::tagChain_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<int>("readers");
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("listEntry");
    QTest::addColumn<QString>("cacheEntry");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<int>>("indications");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("cachedAfter");

    const QVariantMap none;
    const QVariantMap unknownIdsAllowed{{"ocpp/AllowOfflineTxForUnknownId", true},
                                        {"protocol", "OCPP16J"}};
    const QString accepted1 = QStringLiteral("authorizedTag 1 ") + Tag;
    const int fromList = int(IdToken::AuthorizationSource::LocalList);
    const int unset = int(IdToken::AuthorizationSource::Unset);
    const int noToken = -1;

    QTest::newRow("shared reader, entry for outlet 1")
        << none << 1 << "none"
        << "Accepted@1"
        << "" << false << 2 << QStringList{"authorizeCancelled 2", accepted1} << QList<int>{1}
        << fromList << "";
    QTest::newRow("shared reader, entry for outlet 2")
        << none << 1 << "none"
        << "Accepted@2"
        << "" << false << 1 << QStringList{"authorizeCancelled 1", "authorizedTag 2 " + Tag}
        << QList<int>{1} << fromList << "";
    QTest::newRow("shared reader, entry for any outlet")
        << none << 1 << "none"
        << "Accepted"
        << "" << false << 2 << QStringList{"authorizedTag 0 " + Tag} << QList<int>{1} << fromList
        << "";
    QTest::newRow("shared reader, entry for an outlet it does not serve")
        << none << 1 << "none"
        << "Accepted@3"
        << "" << false << 1 << QStringList{"authorizeFailure 0"} << QList<int>{2} << noToken << "";
    QTest::newRow("own readers, entry for outlet 2 read at outlet 1")
        << none << 2 << "none"
        << "Accepted@2"
        << "" << false << 1 << QStringList{"authorizeFailure 1"} << QList<int>{2} << noToken << "";
    QTest::newRow("tag of a running session, blocked in the list")
        << none << 2 << "online"
        << "Blocked"
        << "" << true << 1 << QStringList{accepted1} << QList<int>{1} << unset << "";
    QTest::newRow("online, listed")
        << none << 2 << "online"
        << "Accepted"
        << "" << false << 1 << QStringList{accepted1} << QList<int>{1} << fromList << "";
    QTest::newRow("online, listed, no local pre-authorization")
        << QVariantMap{{"ocpp/LocalPreAuthorize", false}} << 2 << "online"
        << "Accepted"
        << "" << false << 1 << QStringList{"authorizeStarted 1"} << QList<int>{0} << noToken << "";
    QTest::newRow("online, cached")
        << none << 2 << "online"
        << ""
        << "Accepted" << false << 1 << QStringList{accepted1} << QList<int>{1}
        << int(IdToken::AuthorizationSource::Cache) << "Accepted";
    QTest::newRow("online, unknown")
        << none << 2 << "online"
        << ""
        << "" << false << 1 << QStringList{"authorizeStarted 1"} << QList<int>{0} << noToken << "";
    QTest::newRow("offline, blocked in the list, unknown ids allowed")
        << unknownIdsAllowed << 2 << "offline"
        << "Blocked"
        << "" << false << 1 << QStringList{"authorizeFailure 1"} << QList<int>{2} << noToken << "";
    QTest::newRow("offline, listed but expired, cached")
        << none << 2 << "offline"
        << "Accepted!"
        << "Accepted" << false << 1 << QStringList{"authorizeFailure 1"} << QList<int>{2} << noToken
        << "Accepted";
    QTest::newRow("offline, cached but expired, unknown ids allowed")
        << unknownIdsAllowed << 2 << "offline"
        << ""
        << "Accepted!" << false << 1 << QStringList{"authorizeFailure 1"} << QList<int>{2}
        << noToken << "Expired";
    QTest::newRow("offline, blocked in the cache")
        << none << 2 << "offline"
        << ""
        << "Blocked" << false << 1 << QStringList{"authorizeFailure 1"} << QList<int>{2} << noToken
        << "Blocked";
    QTest::newRow("offline, unknown, unknown ids allowed")
        << unknownIdsAllowed << 2 << "offline"
        << ""
        << "" << false << 1 << QStringList{accepted1} << QList<int>{1}
        << int(IdToken::AuthorizationSource::OfflineUnknownId) << "";
    QTest::newRow("offline, unknown, unknown ids allowed without a central system")
        << QVariantMap{{"ocpp/AllowOfflineTxForUnknownId", true}, {"protocol", "NONE"}} << 2
        << "offline"
        << ""
        << "" << false << 1 << QStringList{"authorizeFailure 1"} << QList<int>{2} << noToken << "";
    QTest::newRow("no backend, unknown, unknown ids allowed")
        << unknownIdsAllowed << 2 << "none"
        << ""
        << "" << false << 1 << QStringList{accepted1} << QList<int>{1}
        << int(IdToken::AuthorizationSource::OfflineUnknownId) << "";
    QTest::newRow("offline, listed, no local authorization offline")
        << QVariantMap{{"ocpp/LocalAuthorizeOffline", false}} << 2 << "offline"
        << "Accepted"
        << "" << false << 1 << QStringList{"authorizeFailure 1"} << QList<int>{2} << noToken << "";
    QTest::newRow("offline, no local authorization offline, unknown ids allowed")
        << QVariantMap{{"ocpp/LocalAuthorizeOffline", false},
                       {"ocpp/AllowOfflineTxForUnknownId", true},
                       {"protocol", "OCPP16J"}}
        << 2 << "offline"
        << "Accepted"
        << "" << false << 1 << QStringList{accepted1} << QList<int>{1} << unset << "";
    QTest::newRow("outlet without authorization")
        << QVariantMap{{"outlet/1/authmode", 0}} << 2 << "online"
        << ""
        << "" << false << 1 << QStringList() << QList<int>() << noToken << "";
}

void TestAuthorizationHandler::tagChain()
{
    QFETCH(QVariantMap, settings);
    QFETCH(int, readers);
    QFETCH(QString, backend);
    QFETCH(QString, listEntry);
    QFETCH(QString, cacheEntry);
    QFETCH(bool, running);
    QFETCH(int, port);
    QFETCH(QStringList, events);
    QFETCH(int, source);
    QFETCH(QString, cachedAfter);

    AuthStation::Platform platform;
    platform.readers = readers;
    _build(platform, settings);
    if (!listEntry.isEmpty())
        m_station->tokens().listInsertToken(storedEntry(Tag, listEntry, false));
    if (!cacheEntry.isEmpty())
        m_station->tokens().cacheInsert(storedEntry(Tag, cacheEntry, true));
    if (running)
        m_running << Tag;
    _connectBackend(backend);

    m_handler->_validateRfidTag(port, ReaderText);

    QCOMPARE(m_events, events);
    QTEST(_rfidIndications(), "indications");
    const bool asked = events.contains(QStringLiteral("authorizeStarted %1").arg(port));
    QCOMPARE(m_backend ? m_backend->authorizedTokens.size() : 0, asked ? 1 : 0);
    if (asked)
        QCOMPARE(m_backend->authorizedTokens.first()->toString(), Tag);
    QCOMPARE(m_authorized ? int(m_authorized->authorizationSource()) : -1, source);
    if (!cachedAfter.isEmpty()) {
        AuthorizationCache cache(&m_station->tokens());
        QCOMPARE(authorizationStatusToString(cache.retrieve(storedEntry(Tag, "", false))->status()),
                 cachedAfter);
    }
}

void TestAuthorizationHandler::centralSystemAnswer_data()
{
    QTest::addColumn<QString>("answered");
    QTest::addColumn<AuthorizationStatus>("status");
    QTest::addColumn<int>("evse");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("indication");

    const QString accepted = QStringLiteral("authorizedTag 1 ") + Tag;
    const QString refused = QStringLiteral("authorizeFailure 1");
    QTest::newRow("accepted") << Tag << AuthorizationStatus::Accepted << 0 << false << accepted
                              << 1;
    QTest::newRow("accepted, id in lower case")
        << Tag.toLower() << AuthorizationStatus::Accepted << 1 << false << accepted << 1;
    QTest::newRow("accepted for the other outlet")
        << Tag << AuthorizationStatus::Accepted << 2 << false << refused << 2;
    QTest::newRow("blocked") << Tag << AuthorizationStatus::Blocked << 0 << false << refused << 2;
    QTest::newRow("answer for another tag")
        << "FFFF0000" << AuthorizationStatus::Accepted << 0 << false << refused << 2;
    QTest::newRow("request failed")
        << Tag << AuthorizationStatus::Accepted << 0 << true << refused << 2;
}

void TestAuthorizationHandler::centralSystemAnswer()
{
    QFETCH(QString, answered);
    QFETCH(AuthorizationStatus, status);
    QFETCH(int, evse);
    QFETCH(bool, failed);
    QFETCH(QString, outcome);
    QFETCH(int, indication);

    _build({}, {});
    _connectBackend(QStringLiteral("online"));
    // A backend handed over again is not connected twice.
    m_handler->setBackend(m_backend.get());
    m_handler->_validateRfidTag(1, ReaderText);
    QCOMPARE(m_backend->authorizedTokens.size(), 1);

    auto answer = std::make_shared<IdToken>(answered);
    answer->setStatus(status);
    answer->setEvseId(evse);
    MessageLog log;
    if (failed)
        emit m_backend->authorizeFailed();
    else
        emit m_backend->authorizeResponse(answer);

    QCOMPARE(m_events, (QStringList{"authorizeStarted 1", outcome}));
    QCOMPARE(_rfidIndications(), (QList<int>{0, indication}));
    if (m_authorized)
        QCOMPARE(m_authorized.get(), answer.get());
    QCOMPARE(log.contains(QtCriticalMsg, QStringLiteral("did not match remembered token")),
             answered != Tag && answered != Tag.toLower());
}

void TestAuthorizationHandler::readerTextBecomesTheToken_data()
{
    QTest::addColumn<bool>("rfidFormat");
    QTest::addColumn<QString>("readerText");
    QTest::addColumn<QString>("token");

    QTest::newRow("bytes reversed") << false << ReaderText << "C3B2A104";
    QTest::newRow("as sent") << true << ReaderText << Tag;
    QTest::newRow("three bytes reversed, upper-cased") << false << "0xabcdef"
                                                       << "EFCDAB";
    QTest::newRow("odd digit count reversed") << false << "0xABCDEFG"
                                              << "FGCDEAB";
    QTest::newRow("lead-in only") << true << "0x"
                                  << "";
    QTest::newRow("shorter than the lead-in") << false << "7"
                                              << "";
}

void TestAuthorizationHandler::readerTextBecomesTheToken()
{
    QFETCH(bool, rfidFormat);
    QFETCH(QString, readerText);
    QFETCH(QString, token);

    AuthStation::Platform platform;
    platform.rfidFormat = rfidFormat;
    // Unknown identifiers would be let in offline: an empty one must not be.
    _build(platform, {{"ocpp/AllowOfflineTxForUnknownId", true}, {"protocol", "OCPP16J"}});
    _connectBackend(QStringLiteral("online"));
    m_handler->_validateRfidTag(1, readerText);

    if (token.isEmpty()) {
        QCOMPARE(m_events, QStringList{"authorizeFailure 1"});
        QVERIFY(m_backend->authorizedTokens.isEmpty());
        return;
    }
    QCOMPARE(m_backend->authorizedTokens.size(), 1);
    QCOMPARE(m_backend->authorizedTokens.first()->toString(), token);
}

void TestAuthorizationHandler::vehicleMacAddress_data()
{
    QTest::addColumn<bool>("autoCharge");
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<int>>("indications");

    const QString accepted = QStringLiteral("authorizedTag 1 VID:AA:BB:CC:DD:EE:FF");
    QTest::newRow("auto charge off, listed")
        << false << "offline" << true << false << QStringList() << QList<int>();
    QTest::newRow("listed") << true << "offline" << true << false << QStringList{accepted}
                            << QList<int>{1};
    QTest::newRow("refused everywhere, dropped quietly")
        << true << "offline" << false << false << QStringList() << QList<int>();
    QTest::newRow("vehicle already charging")
        << true << "online" << true << true << QStringList() << QList<int>();
    QTest::newRow("unknown, online")
        << true << "online" << false << false << QStringList{"authorizeStarted 1"} << QList<int>{0};
}

void TestAuthorizationHandler::vehicleMacAddress()
{
    QFETCH(bool, autoCharge);
    QFETCH(QString, backend);
    QFETCH(bool, listed);
    QFETCH(bool, running);

    _build({}, {{"Iso15118AutoChargeEnabled", autoCharge}});
    const QString mac = QStringLiteral("VID:AA:BB:CC:DD:EE:FF");
    if (listed)
        m_station->tokens().listInsertToken(storedEntry(mac, QStringLiteral("Accepted"), false));
    if (running)
        m_running << mac;
    _connectBackend(backend);

    emit m_handler->gotMacAddressToken(1, QStringLiteral("aa:bb:cc:dd:ee:ff"));

    QTEST(m_events, "events");
    QTEST(_rfidIndications(), "indications");
    if (m_authorized)
        QCOMPARE(m_authorized->type(), IdToken::Type::MacAddress);
}

void TestAuthorizationHandler::remoteTagIsHandledAfterTheCall()
{
    // A remote start needs no authorization mode on the outlet.
    _build({}, {{"outlet/2/authmode", 0}});
    _connectBackend(QStringLiteral("online"));
    m_handler->authorizeRemoteTag(2, QStringLiteral("abcd"));
    QVERIFY(m_events.isEmpty());
    QTRY_COMPARE(m_events, QStringList{"authorizeStarted 2"});
    QCOMPARE(m_backend->authorizedTokens.first()->toString(), QStringLiteral("ABCD"));
}

void TestAuthorizationHandler::tagFromTheReaderDaemon()
{
    StandIn reader(QStringLiteral("vt-sim-rfidd"), BusNames::Rfidd);
    QVERIFY2(reader.start(), qPrintable(reader.errorOutput()));
    _build({}, {});
    _connectBackend(QStringLiteral("online"));

    QVERIFY(
        succeeded(reader.control().EmitSignal(RfiddPaths::Rfid, RfiddInterfaces::Rfid,
                                              QStringLiteral("TagsReceived"), {2, ReaderText, 3})));
    QTRY_COMPARE(m_events, QStringList{"authorizeStarted 2"});
    QCOMPARE(m_backend->authorizedTokens.first()->toString(), Tag);
}

void TestAuthorizationHandler::programmingModeCyclesTheEntry_data()
{
    QTest::addColumn<int>("readers");
    QTest::addColumn<int>("port");
    QTest::addColumn<QList<int>>("bindings");
    QTest::addColumn<QList<int>>("indications");
    QTest::addColumn<QStringList>("station");

    const int absent = -1;
    QTest::newRow("one reader for two outlets")
        << 1 << 2 << QList<int>{0, 1, 2, absent} << QList<int>{3, 5, 5, 5, 6, 4}
        << QStringList{"6@0", "6@1", "6@2", "7@0"};
    QTest::newRow("reader of outlet 2")
        << 2 << 2 << QList<int>{0, 2, absent, 0} << QList<int>{3, 5, 5, 6, 5, 4}
        << QStringList{"6@0", "6@2", "7@0", "6@0"};
    QTest::newRow("reader of outlet 1")
        << 2 << 1 << QList<int>{0, 1, absent, 0} << QList<int>{3, 5, 5, 6, 5, 4}
        << QStringList{"6@0", "6@1", "7@0", "6@0"};
}

void TestAuthorizationHandler::programmingModeCyclesTheEntry()
{
    QFETCH(int, readers);
    QFETCH(int, port);
    QFETCH(QList<int>, bindings);
    QFETCH(QStringList, station);

    AuthStation::Platform platform;
    platform.readers = readers;
    _build(platform, {{"progtags", QStringList{"11112222", " deadbeef"}}, {"protocol", "NONE"}});
    TokenDBManager& tokens = m_station->tokens();

    m_handler->_validateRfidTag(port, QStringLiteral("0xDEADBEEF"));
    QVERIFY(m_handler->isInTagProgrammingMode());
    const auto tag = std::make_shared<IdToken>(Tag);
    QList<int> seen;
    for (int i = 0; i < bindings.size(); ++i) {
        m_handler->_validateRfidTag(port, ReaderText);
        seen << (tokens.listContains(tag) ? tokens.listRetrieveToken(tag)->evseId() : -1);
    }
    m_handler->_validateRfidTag(port, QStringLiteral("0xdeadbeef"));
    QVERIFY(!m_handler->isInTagProgrammingMode());

    QCOMPARE(seen, bindings);
    QTEST(_rfidIndications(), "indications");
    QCOMPARE(m_stationIndications, station);
    const int handledAt = readers == 1 ? 0 : port;
    QCOMPARE(m_deauthorized, QList<int>(bindings.size(), handledAt));
    // Nothing was authorized or refused while the mode was on.
    QVERIFY(m_events.isEmpty());
    QCOMPARE(tokens.listCount(), std::optional<int>(bindings.last() == -1 ? 0 : 1));
}

void TestAuthorizationHandler::programmingModeOnlyWithoutCentralSystem()
{
    const QVariantMap progTag{{"progtags", "DEADBEEF"}};
    const QString progText = QStringLiteral("0xDEADBEEF");

    // Configured for a central system: the programming tag is an ordinary tag.
    _build({}, {{"progtags", "DEADBEEF"}, {"protocol", "OCPP16"}});
    _connectBackend(QStringLiteral("online"));
    m_handler->_validateRfidTag(1, progText);
    QVERIFY(!m_handler->isInTagProgrammingMode());
    QCOMPARE(m_events, QStringList{"authorizeStarted 1"});
    QVERIFY(!m_station->tokens().enterTagProgrammingMode());
    cleanup();
    init();

    // Without one, the tag tables' bus methods switch the mode.
    _build({}, progTag);
    QVERIFY(m_station->tokens().enterTagProgrammingMode());
    QVERIFY(m_handler->isInTagProgrammingMode());
    QVERIFY(m_station->tokens().exitTagProgrammingMode());
    QVERIFY(!m_handler->isInTagProgrammingMode());
    QCOMPARE(_rfidIndications(), (QList<int>{3, 4}));
    cleanup();
    init();

    // With the reader switched off there is no mode, and the programming tag is refused.
    _build({}, {{"progtags", "DEADBEEF"}, {"RfidEnabled", false}});
    QVERIFY(!m_station->tokens().enterTagProgrammingMode());
    m_handler->_validateRfidTag(1, progText);
    QVERIFY(!m_handler->isInTagProgrammingMode());
    QCOMPARE(m_events, QStringList{"authorizeFailure 1"});
}

QTEST_GUILESS_MAIN(TestAuthorizationHandler)
#include "tst_authorizationhandler.moc"
