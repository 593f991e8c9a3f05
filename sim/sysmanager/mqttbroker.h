#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The station's MQTT broker: a real mosquitto on loopback. "none" is an anonymous plain
// listener; "PSK" adds a TLS listener pinned to 1.2 that accepts the identities and keys of
// the station's key table. Starting it again in the same mode makes it reread that table.
class MqttBroker {
public:
    MqttBroker() = default;
    ~MqttBroker();

    bool start(bool psk, int plainPort, int pskPort, const QString& keyTable);

private:
    bool _writeConfig(bool psk, int plainPort, int pskPort, const QString& keyTable);

    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_psk = false;
    int m_plainPort = 0;
    int m_pskPort = 0;
};
