// IdToken: parsing, text form, comparison, predicates, JSON; dehexifyIdTag.

#include "idtoken.h"
#include "sessionsettings.h"

#include "messagelog.h"

#include <QJsonDocument>
#include <QTest>

Q_DECLARE_METATYPE(IdToken::Type)
Q_DECLARE_METATYPE(AuthorizationStatus)

class TestIdToken : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { SessionSettings::setReader({}); }

    void parse_data();
    void parse();
    void typedConstructor();
    void compare_data();
    void compare();
    void typeNames();
    void acceptedForEvse_data();
    void acceptedForEvse();
    void expiry();
    void parentGroup();
    void kinds();
    void sharedChangesReachEveryHolder();
    void json_data();
    void json();
    void jsonRoundTrip();
    void dehexify_data();
    void dehexify();
    void dehexifyRefusesNonNumbers();
};

void TestIdToken::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<IdToken::Type>("type");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("printed");

    using T = IdToken::Type;
    QTest::newRow("mac") << "VID:aa:bb:cc:dd:ee:ff" << T::MacAddress << "aa:bb:cc:dd:ee:ff"
                         << "VID:AA:BB:CC:DD:EE:FF";
    QTest::newRow("payment") << "PID:abc123" << T::AdHocPayment << "abc123"
                             << "PID:ABC123";
    QTest::newRow("payment prefix alone") << "PID:" << T::AdHocPayment << ""
                                          << "";
    // The prefix wins over the length rule.
    QTest::newRow("mac of four characters") << "VID:abcd" << T::MacAddress << "abcd"
                                            << "VID:ABCD";
    // A lower-case prefix is part of the id and only looks like a prefix once printed.
    QTest::newRow("lower-case prefix")
        << "vid:aa:bb:cc:dd:ee:ff" << T::Unknown << "vid:aa:bb:cc:dd:ee:ff"
        << "VID:AA:BB:CC:DD:EE:FF";
    QTest::newRow("prefix not at the start") << "xPID:1" << T::Unknown << "xPID:1"
                                             << "XPID:1";
    QTest::newRow("4 characters") << "ABCD" << T::ISO14443 << "ABCD"
                                  << "ABCD";
    QTest::newRow("7 characters") << "abcdefg" << T::ISO14443 << "abcdefg"
                                  << "ABCDEFG";
    QTest::newRow("8 characters") << "04a1b2c3" << T::ISO15693 << "04a1b2c3"
                                  << "04A1B2C3";
    QTest::newRow("14 characters") << "04A1B2C3D4E5F6" << T::Unknown << "04A1B2C3D4E5F6"
                                   << "04A1B2C3D4E5F6";
    QTest::newRow("3 characters") << "ABC" << T::Unknown << "ABC"
                                  << "ABC";
    QTest::newRow("5 characters") << "ABCDE" << T::Unknown << "ABCDE"
                                  << "ABCDE";
    // Characters, not bytes: four letters of two UTF-8 bytes each.
    QTest::newRow("non-ASCII characters") << QString::fromUtf8("äöüé") << T::ISO14443
                                          << QString::fromUtf8("äöüé") << QString::fromUtf8("ÄÖÜÉ");
    QTest::newRow("empty") << "" << T::Unknown << ""
                           << "";
}

void TestIdToken::parse()
{
    QFETCH(QString, text);
    QFETCH(IdToken::Type, type);
    QFETCH(QString, id);
    QFETCH(QString, printed);

    const IdToken token(text);
    QCOMPARE(token.type(), type);
    QCOMPARE(token.id(), id);
    QCOMPARE(token.toString(), printed);
    QCOMPARE(token.isValid(), !id.isEmpty());
    // Defaults of every parsed token.
    QCOMPARE(token.status(), AuthorizationStatus::Accepted);
    QVERIFY(!token.expiryDate().isValid());
    QCOMPARE(token.evseId(), 0);
    QVERIFY(token.parentIdTag().isEmpty());
    QCOMPARE(token.authorizationSource(), IdToken::AuthorizationSource::Unset);
    // The printed text reads back as the same identifier.
    QCOMPARE(IdToken(token.toString()).toString(), printed);
}

void TestIdToken::typedConstructor()
{
    const IdToken mac(QStringLiteral("aa:bb:cc:dd:ee:ff"), IdToken::Type::MacAddress);
    QCOMPARE(mac.toString(), QStringLiteral("VID:AA:BB:CC:DD:EE:FF"));
    QCOMPARE(mac, IdToken(QStringLiteral("VID:AA:BB:CC:DD:EE:FF")));

    // The id is taken as it is, even when it carries a prefix itself.
    const IdToken prefixed(QStringLiteral("VID:aa"), IdToken::Type::MacAddress);
    QCOMPARE(prefixed.id(), QStringLiteral("VID:aa"));
    QCOMPARE(prefixed.toString(), QStringLiteral("VID:VID:AA"));

    const IdToken rfid(QStringLiteral("04a1b2c3d4e5f6"), IdToken::Type::ISO14443);
    QCOMPARE(rfid.type(), IdToken::Type::ISO14443);
    QCOMPARE(rfid.toString(), QStringLiteral("04A1B2C3D4E5F6"));
    QCOMPARE(rfid.authorizationSource(), IdToken::AuthorizationSource::Unset);
}

void TestIdToken::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("case of the id") << "04a1b2c3"
                                    << "04A1B2C3" << true;
    QTest::newRow("payment against plain") << "PID:1234"
                                           << "1234" << false;
    QTest::newRow("mac against lower-case prefix") << "VID:aa:bb:cc:dd:ee:ff"
                                                   << "vid:aa:bb:cc:dd:ee:ff" << true;
    QTest::newRow("mac against payment") << "VID:1234"
                                         << "PID:1234" << false;
    QTest::newRow("other id") << "ABCD"
                              << "ABCE" << false;
    QTest::newRow("empty against prefix alone") << ""
                                                << "PID:" << true;
}

void TestIdToken::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);
    QCOMPARE(IdToken(a) == IdToken(b), equal);
    QCOMPARE(IdToken(b) == IdToken(a), equal);
    QCOMPARE(IdToken(a) != IdToken(b), !equal);
}

void TestIdToken::typeNames()
{
    const QList<std::pair<int, QString>> names{
        {0, "Unknown"}, {1, "Unknown"}, {2, "ISO14443"},   {3, "ISO15693"},
        {4, "Unknown"}, {5, "Unknown"}, {6, "MacAddress"}, {7, "AdHocPayment"},
        {8, "None"},    {9, "Unknown"}, {10, "Unknown"},
    };
    for (const auto& [value, name] : names)
        QCOMPARE(IdToken::typeName(static_cast<IdToken::Type>(value)), name);
    QCOMPARE(IdToken(QStringLiteral("PID:1")).typeName(), QStringLiteral("AdHocPayment"));

    // Walked in ascending type order.
    const QMap<IdToken::Type, QString>& prefixes = IdToken::typePrefixes();
    QCOMPARE(prefixes.keys(),
             (QList<IdToken::Type>{IdToken::Type::MacAddress, IdToken::Type::AdHocPayment}));
    QCOMPARE(prefixes.values(), (QStringList{"VID:", "PID:"}));
}

void TestIdToken::acceptedForEvse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("evseId");
    QTest::addColumn<AuthorizationStatus>("status");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("acceptedForTwo");

    using S = AuthorizationStatus;
    QTest::newRow("unbound") << "ABCD" << 0 << S::Accepted << true << true;
    QTest::newRow("bound to 2") << "ABCD" << 2 << S::Accepted << true << true;
    QTest::newRow("bound to 1") << "ABCD" << 1 << S::Accepted << true << false;
    QTest::newRow("blocked") << "ABCD" << 0 << S::Blocked << false << false;
    QTest::newRow("concurrent") << "ABCD" << 2 << S::ConcurrentTx << false << false;
    QTest::newRow("expired") << "ABCD" << 0 << S::Expired << false << false;
    QTest::newRow("invalid") << "ABCD" << 0 << S::Invalid << false << false;
    QTest::newRow("no id") << "" << 0 << S::Accepted << false << false;
}

void TestIdToken::acceptedForEvse()
{
    QFETCH(QString, text);
    QFETCH(int, evseId);
    QFETCH(AuthorizationStatus, status);
    QFETCH(bool, accepted);
    QFETCH(bool, acceptedForTwo);

    IdToken token(text);
    token.setEvseId(evseId);
    token.setStatus(status);
    QCOMPARE(token.isAccepted(), accepted);
    QCOMPARE(token.isAcceptedForEvse(2), acceptedForTwo);
}

void TestIdToken::expiry()
{
    IdToken token(QStringLiteral("ABCD"));
    QVERIFY(!token.isExpired());
    token.setExpiryDate(QDateTime::currentDateTimeUtc().addSecs(-1));
    QVERIFY(token.isExpired());
    token.setExpiryDate(QDateTime::currentDateTimeUtc().addSecs(60));
    QVERIFY(!token.isExpired());
    // Expiry is a point in time, whatever zone it is written in.
    token.setExpiryDate(QDateTime::currentDateTime().addSecs(-1));
    QVERIFY(token.isExpired());
}

void TestIdToken::parentGroup()
{
    IdToken a(QStringLiteral("AAAA"));
    IdToken b(QStringLiteral("BBBB"));
    QVERIFY(!a.hasParent(b));

    a.setParentIdTag(QStringLiteral("group1"));
    QCOMPARE(a.parentIdTag(), QStringLiteral("GROUP1"));
    QVERIFY(!a.hasParent(b));

    b.setParentIdTag(QStringLiteral("GROUP1"));
    QVERIFY(a.hasParent(b));
    QVERIFY(b.hasParent(a));

    b.setParentIdTag(QStringLiteral("group2"));
    QVERIFY(!a.hasParent(b));
}

void TestIdToken::kinds()
{
    QVERIFY(IdToken(QStringLiteral("ABCD")).isRfid());
    QVERIFY(IdToken(QStringLiteral("04A1B2C3")).isRfid());
    QVERIFY(!IdToken(QStringLiteral("04A1B2C3D4E5F6")).isRfid());
    QVERIFY(!IdToken(QStringLiteral("VID:abcd")).isRfid());
    QVERIFY(!IdToken(QString(), IdToken::Type::ISO14443).isRfid());

    QVERIFY(IdToken(QStringLiteral("PID:1")).isAdHocPayment());
    QVERIFY(!IdToken(QStringLiteral("PID:")).isAdHocPayment());
    QVERIFY(!IdToken(QStringLiteral("pid:1")).isAdHocPayment());
}

void TestIdToken::sharedChangesReachEveryHolder()
{
    auto token = std::make_shared<IdToken>(QStringLiteral("ABCD"));
    const std::shared_ptr<IdToken> holder = token;
    token->setStatus(AuthorizationStatus::Blocked);
    token->setAuthorizationSource(IdToken::AuthorizationSource::LocalList);
    QCOMPARE(holder->status(), AuthorizationStatus::Blocked);
    QCOMPARE(holder->authorizationSource(), IdToken::AuthorizationSource::LocalList);
}

void TestIdToken::json_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expiry");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("evseId");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected");

    const QDateTime noExpiry;
    QTest::newRow("plain") << "abcd" << noExpiry << "" << 0 << 0
                           << QByteArray(R"({"IdToken":"ABCD","idTagInfo":{"EvseId":"0",)"
                                         R"("status":"Accepted"}})");
    QTest::newRow("full") << "VID:aa:bb" << QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6), Qt::UTC)
                          << "grp" << 2 << 1
                          << QByteArray(R"({"IdToken":"VID:AA:BB","idTagInfo":{"EvseId":"2",)"
                                        R"("expiryDate":"2031-02-03T04:05:06Z",)"
                                        R"("parentIdTag":"GRP","status":"Blocked"}})");
    QTest::newRow("concurrent") << "ABCD" << noExpiry << "" << 1 << 2
                                << QByteArray(R"({"IdToken":"ABCD","idTagInfo":{"EvseId":"1",)"
                                              R"("status":"ConcurrentTx"}})");
    QTest::newRow("expired") << "ABCD" << noExpiry << "" << 0 << 3
                             << QByteArray(R"({"IdToken":"ABCD","idTagInfo":{"EvseId":"0",)"
                                           R"("status":"Expired"}})");
    QTest::newRow("invalid") << "ABCD" << noExpiry << "" << 0 << 4
                             << QByteArray(R"({"IdToken":"ABCD","idTagInfo":{"EvseId":"0",)"
                                           R"("status":"Invalid"}})");
    // A status outside the protocol's words is left out rather than invented.
    QTest::newRow("unknown status") << "ABCD" << noExpiry << "" << 0 << 5
                                    << QByteArray(R"({"IdToken":"ABCD","idTagInfo":)"
                                                  R"({"EvseId":"0"}})");
    QTest::newRow("no id") << "" << noExpiry << "" << 0 << 0
                           << QByteArray(R"({"IdToken":"","idTagInfo":{"EvseId":"0",)"
                                         R"("status":"Accepted"}})");
}

void TestIdToken::json()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expiry);
    QFETCH(QString, parent);
    QFETCH(int, evseId);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);

    IdToken token(text);
    token.setExpiryDate(expiry);
    token.setParentIdTag(parent);
    token.setEvseId(evseId);
    token.setStatus(static_cast<AuthorizationStatus>(status));
    QCOMPARE(QJsonDocument(token.toJson()).toJson(QJsonDocument::Compact), expected);
}

void TestIdToken::jsonRoundTrip()
{
    IdToken token(QStringLiteral("PID:pay-77"));
    token.setExpiryDate(QDateTime(QDate(2030, 12, 31), QTime(23, 59, 59), Qt::UTC));
    token.setParentIdTag(QStringLiteral("fleet"));
    token.setEvseId(1);
    token.setStatus(AuthorizationStatus::Expired);

    const QJsonObject json =
        QJsonDocument::fromJson(QJsonDocument(token.toJson()).toJson()).object();
    QCOMPARE(json, token.toJson());

    // What the JSON carries reads back into an equal token with the same info.
    const IdToken back(json.value("IdToken").toString());
    QCOMPARE(back, token);
    QCOMPARE(back.type(), IdToken::Type::AdHocPayment);
    const QJsonObject info = json.value("idTagInfo").toObject();
    QCOMPARE(QDateTime::fromString(info.value("expiryDate").toString(), Qt::ISODate),
             token.expiryDate());
    QCOMPARE(info.value("parentIdTag").toString(), token.parentIdTag());
    QCOMPARE(info.value("EvseId").toString().toInt(), token.evseId());
    QCOMPARE(info.value("status").toString(), authorizationStatusToString(token.status()));
}

void TestIdToken::dehexify_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<QString>("decimal");

    QTest::newRow("as read") << "04A1B2C3" << false << "77705923";
    QTest::newRow("byte order reversed") << "04A1B2C3" << true << "3283263748";
    QTest::newRow("lower case") << "04a1b2c3" << true << "3283263748";
    QTest::newRow("reader lead-in") << "0x04A1B2C3" << false << "77705923";
    // Leading zeros go before the bytes are counted; an odd count leaves a one-digit byte.
    QTest::newRow("odd digit count") << "ABC" << true << "48138";
    QTest::newRow("odd digit count as read") << "ABC" << false << "2748";
    QTest::newRow("leading zeros") << "0000ABC" << true << "48138";
    QTest::newRow("zero") << "0" << true << "0";
    QTest::newRow("64 bits") << "FFFFFFFFFFFFFFFF" << false << "18446744073709551615";
    QTest::newRow("64 bits reversed") << "0102030405060708" << true << "578437695752307201";
}

void TestIdToken::dehexify()
{
    QFETCH(QString, hex);
    QFETCH(bool, reversed);
    QFETCH(QString, decimal);

    SessionSettings::setReader([reversed](Setting setting) {
        return setting == Setting::SystemRfidFormat ? SettingValue(reversed)
                                                    : SettingValue(setting.defaultValue());
    });
    MessageLog log;
    QCOMPARE(dehexifyIdTag(hex), decimal);
    QVERIFY(!log.contains(QtWarningMsg, "Failed conversion"));
}

void TestIdToken::dehexifyRefusesNonNumbers()
{
    // Without a configuration the default applies, which reverses the byte order.
    QCOMPARE(dehexifyIdTag(QStringLiteral("04A1B2C3")), QStringLiteral("3283263748"));

    for (const QString& text : {QStringLiteral("not hex"), QStringLiteral(""),
                                QStringLiteral("04A1G2"), QStringLiteral("1FFFFFFFFFFFFFFFF")}) {
        MessageLog log;
        QCOMPARE(dehexifyIdTag(text), QStringLiteral("0"));
        QCOMPARE(log.entries().first().type, QtWarningMsg);
        QCOMPARE(log.entries().first().category, QStringLiteral("ocpp.util"));
        QCOMPARE(log.entries().first().text,
                 QStringLiteral("dehexifyIdTag Failed conversion of \"%1\" Assuming 0").arg(text));
    }
}

QTEST_GUILESS_MAIN(TestIdToken)
#include "tst_idtoken.moc"
