/*
 * Checks the text forms of node messages and their topics, and the broker port chosen for a
 * security setting. Topics are converted from number to name and back, while messages are compared
 * as plain text and as debug output.
 */
#include "knnodemessage.h"
#include "knutil.h"

#include <QTest>

class TestKnNodeMessage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void topicNames_data();
    void topicNames();
    void messageText_data();
    void messageText();
    void brokerPort();
};

void TestKnNodeMessage::topicNames_data()
{
    QTest::addColumn<int>("topic");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("parsed");
    QTest::newRow("1") << 1 << "AssignedCurrent" << 1;
    QTest::newRow("4") << 4 << "CommunicationTimeout" << 4;
    QTest::newRow("7") << 7 << "StationPhaseRotation" << 7;
    QTest::newRow("8") << 8 << "StationFuse" << 8;
    QTest::newRow("0") << 0 << "Unknown" << 0;
    // Past the last topic the name is "Unknown", which parses to 0, so 9 does not survive the
    // round trip.
    QTest::newRow("9") << 9 << "Unknown" << 0;
}

void TestKnNodeMessage::topicNames()
{
    QFETCH(int, topic);
    QFETCH(QString, name);
    QFETCH(int, parsed);
    QCOMPARE(knNodeTopicName(KnNodeTopic(topic)), name);
    QCOMPARE(int(knNodeTopicFromString(name)), parsed);
    // Names match by exact case; "assignedcurrent" finds no topic.
    QCOMPARE(int(knNodeTopicFromString(name.toLower())), 0);
}

void TestKnNodeMessage::messageText_data()
{
    QTest::addColumn<int>("resource");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("text");
    QTest::newRow("with port") << 1 << 2 << QByteArray("16")
                               << "Resource: AssignedCurrent, Port: 2, Message: 16";
    QTest::newRow("station-wide") << 8 << -1 << QByteArray("63")
                                  << "Resource: StationFuse, Port: n/a, Message: 63";
    QTest::newRow("no topic") << 0 << 1 << QByteArray() << "Resource: Unknown, Port: 1, Message: ";
}

void TestKnNodeMessage::messageText()
{
    QFETCH(int, resource);
    QFETCH(int, port);
    QFETCH(QByteArray, payload);
    QFETCH(QString, text);
    KnNodeMessage message{payload, KnNodeTopic(resource), std::nullopt};
    // A port of -1 in the data leaves the optional empty, which the text shows as "n/a".
    if (port >= 0)
        message.port = port;
    QCOMPARE(message.toString(), text);
    QString logged;
    QDebug(&logged) << message;
    // QDebug puts quotes round a QString and a blank after it.
    QCOMPARE(logged, QStringLiteral("\"%1\" ").arg(text));
}

void TestKnNodeMessage::brokerPort()
{
    // Only the PSK setting selects 8883; the other settings tried, an invalid one included, give
    // 1883.
    QCOMPARE(KnUtil::brokerPortFor(KnSecuritySetting::Psk), 8883);
    QCOMPARE(KnUtil::brokerPortFor(KnSecuritySetting::None), 1883);
    QCOMPARE(KnUtil::brokerPortFor(KnSecuritySetting::Invalid), 1883);
    // Without a configuration store the setting cannot be read.
    QCOMPARE(KnUtil::brokerPort(), 1883);
}

QTEST_GUILESS_MAIN(TestKnNodeMessage)
#include "tst_knnodemessage.moc"
