// Decoding what a peer answered: a peer on the test bus answers each case with its exact wire
// type, and the decoded value, its text and the defaults for wrong types and error replies
// match.

#include "networkmdnsservice.h"
#include "replydecoding.h"
#include "shareddbustypes.h"
#include "testbus.h"
#include "testpeer.h"

#include <QDateTime>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <functional>

namespace {
const QString PeerName = QStringLiteral("org.vantrel.test.Decoding");
const QString PeerPath = QStringLiteral("/answers");
const QString PeerInterface = QStringLiteral("org.vantrel.test.Decoding");

using Answer = TestPeer::Answer;
using Check = std::function<void(const QDBusMessage&)>;

template <typename T> Answer replyWith(const T& value)
{
    return [value](const QDBusMessage& call) {
        return call.createReply(QVariant::fromValue(value));
    };
}
} // namespace

Q_DECLARE_METATYPE(TestPeer::Answer)
Q_DECLARE_METATYPE(Check)

class TestReplyDecoding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void decodes_data();
    void decodes();
    void lookupAndConversion();

private:
    TestBus m_bus;
    std::unique_ptr<TestPeer> m_peer;
};

void TestReplyDecoding::initTestCase()
{
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
    NetworkMdnsService::registerDBusTypes();
    m_peer = std::make_unique<TestPeer>(m_bus.address());
    QVERIFY(m_peer->isConnected());
    QVERIFY(m_peer->own(PeerName));
}

void TestReplyDecoding::cleanupTestCase()
{
    m_peer.reset();
}

void TestReplyDecoding::decodes_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<Check>("check");

    QTest::newRow("i") << replyWith(qint32(-7)) << Check([](const QDBusMessage& call) {
        QCOMPARE(ReplyDecoding::decode<int>(call), -7);
        QCOMPARE(ReplyDecoding::text(ReplyDecoding::firstValue(call)), QStringLiteral("-7"));
    });
    QTest::newRow("b") << replyWith(true) << Check([](const QDBusMessage& call) {
        QCOMPARE(ReplyDecoding::decode<bool>(call), true);
        QCOMPARE(ReplyDecoding::text(ReplyDecoding::firstValue(call)), QStringLiteral("true"));
    });
    QTest::newRow("d") << replyWith(230.5) << Check([](const QDBusMessage& call) {
        QCOMPARE(ReplyDecoding::decode<double>(call), 230.5);
        QCOMPARE(ReplyDecoding::text(ReplyDecoding::firstValue(call)), QStringLiteral("230.5"));
    });
    QTest::newRow("d shortest form") << replyWith(0.1) << Check([](const QDBusMessage& call) {
        QCOMPARE(ReplyDecoding::text(ReplyDecoding::firstValue(call)), QStringLiteral("0.1"));
    });
    QTest::newRow("i read as d") << replyWith(qint32(16)) << Check([](const QDBusMessage& call) {
        QCOMPARE(ReplyDecoding::decode<double>(call), 16.0);
    });
    QTest::newRow("s") << replyWith(QStringLiteral("NONE")) << Check([](const QDBusMessage& call) {
        QCOMPARE(ReplyDecoding::decode<QString>(call), QStringLiteral("NONE"));
    });
    QTest::newRow("as") << replyWith(QStringList{"protocol", "ocpp/MinimumStatusDuration"})
                        << Check([](const QDBusMessage& call) {
                               QCOMPARE(ReplyDecoding::decode<QStringList>(call),
                                        (QStringList{"protocol", "ocpp/MinimumStatusDuration"}));
                               // A list printed as text is empty.
                               QCOMPARE(ReplyDecoding::text(ReplyDecoding::firstValue(call)),
                                        QString());
                           });
    QTest::newRow("empty as") << replyWith(QStringList()) << Check([](const QDBusMessage& call) {
        QVERIFY(ReplyDecoding::decode<QStringList>(call).isEmpty());
    });
    QTest::newRow("av") << replyWith(QVariantList{QVariantMap{{"uid", "04A1B2C3"}}})
                        << Check([](const QDBusMessage& call) {
                               const QVariantList tags = ReplyDecoding::decode<QVariantList>(call);
                               QCOMPARE(tags.size(), 1);
                               const QVariantMap tag = ReplyDecoding::as<QVariantMap>(tags.first());
                               QCOMPARE(ReplyDecoding::text(ReplyDecoding::lookup(tag, "uid")),
                                        QStringLiteral("04A1B2C3"));
                           });
    QTest::newRow("a{sv}") << replyWith(QVariantMap{{"enabled", true},
                                                    {"uptime", qint64(60)},
                                                    {"port", QVariant::fromValue(uchar(2))},
                                                    {"model", "AC22"}})
                           << Check([](const QDBusMessage& call) {
                                  const QVariantMap map = ReplyDecoding::decode<QVariantMap>(call);
                                  using ReplyDecoding::lookup;
                                  using ReplyDecoding::text;
                                  QCOMPARE(text(lookup(map, "enabled")), QStringLiteral("true"));
                                  QCOMPARE(text(lookup(map, "uptime")), QStringLiteral("60"));
                                  QCOMPARE(text(lookup(map, "port")), QStringLiteral("2"));
                                  QCOMPARE(text(lookup(map, "model")), QStringLiteral("AC22"));
                                  QCOMPARE(text(lookup(map, "Model")), QString());
                                  QCOMPARE(ReplyDecoding::number(lookup(map, "missing")), 0.0);
                              });
    QTest::newRow("a{si}") << replyWith(QMap<QString, int>{{"board", 250}, {"cpu", -52}})
                           << Check([](const QDBusMessage& call) {
                                  const auto readings =
                                      ReplyDecoding::decode<QMap<QString, int>>(call);
                                  QCOMPARE(readings.value("board"), 250);
                                  QCOMPARE(readings.value("cpu"), -52);
                              });
    QTest::newRow("aa{sv}") << replyWith(QList<QVariantMap>{{{"power", 230.5}}, {{"info", "x"}}})
                            << Check([](const QDBusMessage& call) {
                                   const auto meters =
                                       ReplyDecoding::decode<QList<QVariantMap>>(call);
                                   QCOMPARE(meters.size(), 2);
                                   QCOMPARE(ReplyDecoding::number(meters.first().value("power")),
                                            230.5);
                               });
    QTest::newRow("a(sssssqas)") << Answer([](const QDBusMessage& call) {
        NetworkMdnsService service;
        service.name = QStringLiteral("station-1");
        service.address = QStringLiteral("192.0.2.7");
        service.port = 502;
        service.txt = {QStringLiteral("fw=1.2")};
        return call.createReply(QVariant::fromValue(QList<NetworkMdnsService>{service}));
    }) << Check([](const QDBusMessage& call) {
        const auto services = ReplyDecoding::decode<QList<NetworkMdnsService>>(call);
        QCOMPARE(services.size(), 1);
        QCOMPARE(services.first().address, QStringLiteral("192.0.2.7"));
        QCOMPARE(services.first().txt, QStringList{QStringLiteral("fw=1.2")});
    });
    QTest::newRow("date-time in a{sv}")
        << replyWith(QVariantMap{
               {"startdate", QDateTime(QDate(2026, 12, 19), QTime(10, 11, 12, 345), Qt::UTC)}})
        << Check([](const QDBusMessage& call) {
               const QVariantMap map = ReplyDecoding::decode<QVariantMap>(call);
               QCOMPARE(ReplyDecoding::text(map.value("startdate")),
                        QStringLiteral("2026-12-19T10:11:12.345Z"));
           });
    QTest::newRow("wrong type") << replyWith(QMap<QString, int>{{"cpu", 1}})
                                << Check([](const QDBusMessage& call) {
                                       QVERIFY(ReplyDecoding::decode<QVariantMap>(call).isEmpty());
                                       QCOMPARE(ReplyDecoding::decode<int>(call), 0);
                                       QVERIFY(ReplyDecoding::decode<QStringList>(call).isEmpty());
                                   });
    QTest::newRow("text for a number")
        << replyWith(QStringLiteral("abc")) << Check([](const QDBusMessage& call) {
               QCOMPARE(ReplyDecoding::decode<int>(call), 0);
               QCOMPARE(ReplyDecoding::decode<bool>(call), false);
           });
    QTest::newRow("error reply") << Answer([](const QDBusMessage& call) {
        return call.createErrorReply(QStringLiteral("org.vantrel.test.Error.Failed"),
                                     QStringLiteral("no"));
    }) << Check([](const QDBusMessage& call) {
        QCOMPARE(ReplyDecoding::decode<QStringList>(call), QStringList());
        QCOMPARE(ReplyDecoding::decode<int>(call), 0);
        QCOMPARE(ReplyDecoding::decode<QString>(call), QString());
        QVERIFY(ReplyDecoding::decode<QVariantMap>(call).isEmpty());
        QVERIFY(ReplyDecoding::decode<QList<NetworkMdnsService>>(call).isEmpty());
    });
}

void TestReplyDecoding::decodes()
{
    QFETCH(Answer, answer);
    QFETCH(Check, check);
    const QString member =
        QString::fromLatin1(QTest::currentDataTag())
            .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
    m_peer->answer(member, answer);
    const QDBusMessage call =
        QDBusMessage::createMethodCall(PeerName, PeerPath, PeerInterface, member);
    check(QDBusConnection::systemBus().call(call, QDBus::Block, 5000));
}

void TestReplyDecoding::lookupAndConversion()
{
    using namespace ReplyDecoding;
    QCOMPARE(text(QVariant(false)), QStringLiteral("false"));
    QCOMPARE(text(QVariant(std::nan(""))), QStringLiteral("nan"));
    QCOMPARE(text(QVariant()), QString());
    QCOMPARE(text(QVariant(QVariantMap{{"a", 1}})), QString());
    QCOMPARE(number(QVariant(quint16(16))), 16.0);
    QCOMPARE(integer(QVariant(std::nan(""))), 0);
    QCOMPARE(boolean(QVariant()), false);
}

QTEST_GUILESS_MAIN(TestReplyDecoding)
#include "tst_replydecoding.moc"
