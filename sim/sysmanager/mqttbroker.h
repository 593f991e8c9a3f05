#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

// The station's MQTT broker: a real mosquitto on loopback. "none" is an anonymous plain
// listener; "PSK" adds a TLS listener pinned to 1.2 that accepts the identities and keys of
// the station's key table. Starting it again in the same mode keeps it running; a changed key
// table is reread once the broker is up. Stopping it ends the process: its clients lose the
// connection and retained messages go.
class MqttBroker {
public:
    MqttBroker();
    ~MqttBroker();

    bool start(bool psk, int plainPort, int pskPort, const QString& keyTable);
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    bool isPsk() const { return m_psk; }

private:
    QByteArray _config(bool psk, int plainPort, int pskPort) const;
    bool _writeFile(const QString& name, const QByteArray& content);
    bool _writeFiles(const QByteArray& config, const QByteArray& keys);
    bool _isUp() const;
    bool _catchesHangup() const;
    void _reloadWhenUp();

    QTemporaryDir m_dir;
    QProcess m_process;
    QTimer m_reloadTimer;
    bool m_psk = false;
    int m_plainPort = 0;
    int m_pskPort = 0;
    QByteArray m_config;
    QByteArray m_keys;
};
