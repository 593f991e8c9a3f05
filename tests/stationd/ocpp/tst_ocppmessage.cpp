/*
 * Checks the JSON text of OCPP messages: each data row gives a message's parts and the exact frame
 * they must produce, and one shared slot builds the message and compares both the QString and the
 * std::string form. The id is then read back out of the expected frame with Qt's own parser, so a
 * row with wrong escaping cannot pass. Call errors and generated ids have tests of their own,
 * because their spacing and random value do not fit the table.
 */
#include "ocppmessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using Ocpp::OcppMessage;

class TestOcppMessage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void frames_data();
    void frames();
    void callErrorKeepsSeparators();
    void freshIds();
};

void TestOcppMessage::frames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("frame");

    QTest::newRow("call, empty payload")
        << 2 << "1"
        << "Heartbeat" << QByteArray("{}") << "[2,\"1\",\"Heartbeat\",{}]";
    QTest::newRow("call, nested payload compact")
        << 2 << "7"
        << "DataTransfer" << QByteArray("{ \"a\" : [1, {\"b\": \"c d\"}] }")
        << "[2,\"7\",\"DataTransfer\",{\"a\":[1,{\"b\":\"c d\"}]}]";
    // The id contains a place marker. A frame built with chained QString::arg calls would replace
    // %3 by a later argument instead of sending it.
    QTest::newRow("result repeats an id with %3") << 3 << "id%3x"
                                                  << "" << QByteArray("{\"status\":\"Accepted\"}")
                                                  << "[3,\"id%3x\",{\"status\":\"Accepted\"}]";
    QTest::newRow("result escapes a quote") << 3 << "a\"b\\c"
                                            << "" << QByteArray("{}") << "[3,\"a\\\"b\\\\c\",{}]";
}

void TestOcppMessage::frames()
{
    QFETCH(int, type);
    QFETCH(QString, id);
    QFETCH(QString, action);
    QFETCH(QByteArray, payload);
    QFETCH(QString, frame);

    OcppMessage message(type);
    message.setUniqueId(id);
    // For type 3 the action is empty and must leave no gap in the frame: [3,id,payload].
    message.setAction(action);
    message.setPayload(QJsonDocument::fromJson(payload).object());
    QCOMPARE(message.toString(), frame);
    QCOMPARE(QString::fromStdString(message.toStdString()), frame);
    // What the central system reads back is the id as it was.
    QCOMPARE(QJsonDocument::fromJson(frame.toUtf8()).array().at(1).toString(), id);
}

void TestOcppMessage::callErrorKeepsSeparators()
{
    OcppMessage message(OcppMessage::CallResult);
    message.makeCallError(QStringLiteral("c\"1"), QStringLiteral("NotImplemented"),
                          QStringLiteral("Requested Action is not known by receiver"));
    // The message starts as type 3 and must come out as type 4. This frame has a blank after the
    // second and third commas, unlike the compact ones above, and the comparison is exact.
    QCOMPARE(message.toString(), QStringLiteral("[4,\"c\\\"1\", \"NotImplemented\", \"Requested "
                                                "Action is not known by receiver\",{}]"));
}

void TestOcppMessage::freshIds()
{
    const OcppMessage first(OcppMessage::Call);
    const OcppMessage second(OcppMessage::Call);
    QVERIFY(first.uniqueId() != second.uniqueId());
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QVERIFY2(uuid.match(first.uniqueId()).hasMatch(), qPrintable(first.uniqueId()));
    // 32 hex digits and 4 hyphens, so the braces that QUuid::toString adds by default must be
    // gone.
    QCOMPARE(first.uniqueId().size(), 36);
    QVERIFY(uuid.match(Ocpp::newUniqueId()).hasMatch());
}

QTEST_GUILESS_MAIN(TestOcppMessage)
#include "tst_ocppmessage.moc"
