#pragma once

#include "mqttclient.h"

#include <QSet>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

// A node of the site: publishes reports, records what the controller sends its station.
struct FakeNode {
    FakeNode(int port, const QString& identity)
    {
        client.setPort(port);
        client.setClientId(QStringLiteral("KN_") + identity);
        QObject::connect(&client, &MqttClient::messageReceived,
                         [this](const QByteArray& payload, const QString& topic) {
                             if (sent.contains(topic))
                                 return;
                             received << topic.section(QLatin1Char('/'), 3) + QLatin1Char('=') +
                                             QString::fromLatin1(payload);
                         });
        station = identity;
    }
    bool start()
    {
        QSignalSpy up(&client, &MqttClient::connected);
        if (!client.connectToHost() || !up.wait(5000))
            return false;
        MqttSubscription* mine = client.subscribe(QStringLiteral("ZEV/%1/#").arg(station), 1);
        return mine &&
               QTest::qWaitFor([mine] { return mine->state() == MqttSubscription::Subscribed; });
    }
    void send(const QString& tail, const QByteArray& payload, bool retain = false)
    {
        const QString topic = QStringLiteral("ZEV/%1/KN-V1/%2").arg(station, tail);
        sent.insert(topic);
        client.publish(topic, payload, 0, retain);
    }
    MqttClient client;
    QString station;
    QSet<QString> sent;
    QStringList received;
};
