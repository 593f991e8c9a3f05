/*
 * Plays a node by publishing in its station's topic tree and recording what others publish there.
 * start() subscribes to the whole tree, so the node's own messages come back too; send() notes
 * each topic, and the handler drops those.
 */
#pragma once

#include "mqttjspeer.h"

#include <QSet>
#include <QStringList>

// A node of the site, spoken by a third-party client (MQTT.js): publishes reports, records
// what the controller sends its station.
struct FakeNode {
    FakeNode(int port, const QString& identity)
    {
        client.setPort(port);
        client.setClientId(QStringLiteral("KN_") + identity);
        QObject::connect(&client, &MqttJsPeer::messageReceived,
                         [this](const QByteArray& payload, const QString& topic) {
                             if (sent.contains(topic))
                                 return;
                             // Cuts the first three levels: "5" on ZEV/s1/KN-V1/limit is recorded
                             // as "limit=5".
                             received << topic.section(QLatin1Char('/'), 3) + QLatin1Char('=') +
                                             QString::fromLatin1(payload);
                         });
        station = identity;
    }
    bool start()
    {
        return client.connectAndWait(5000) &&
               client.subscribe(QStringLiteral("ZEV/%1/#").arg(station), 1);
    }
    void send(const QString& tail, const QByteArray& payload, bool retain = false)
    {
        const QString topic = QStringLiteral("ZEV/%1/KN-V1/%2").arg(station, tail);
        sent.insert(topic);
        client.publish(topic, payload, 0, retain);
    }
    MqttJsPeer client;
    QString station;
    // A topic stays here, so later messages from others on it are dropped too.
    QSet<QString> sent;
    QStringList received;
};
