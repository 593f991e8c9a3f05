#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The station's MQTT broker: a real mosquitto on loopback. "none" is an anonymous plain
// listener; "PSK" adds a TLS listener pinned to 1.2 that accepts the identities and keys of
// the station's key table. Starting it again in the same mode makes it reread that table.
// Stopping it ends the process: its clients lose the connection and retained messages go.
class MqttBroker {
public:
    MqttBroker() = default;
    ~MqttBroker();

    bool start(bool psk, int plainPort, int pskPort, const QString& keyTable);
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    bool isPsk() const { return m_psk; }

private:
    bool _writeConfig(bool psk, int plainPort, int pskPort, const QString& keyTable);

    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_psk = false;
    int m_plainPort = 0;
    int m_pskPort = 0;
};
