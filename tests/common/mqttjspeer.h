#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>

// A third-party MQTT client for the tests: MQTT.js (tests/common/mqttjs) in a node process,
// driven over its stdin and stdout. Set up like MqttClient; the process starts at the first
// connection and serves every connection of the peer after it. It never reconnects by itself
// and drops what is published while it is not connected.
class MqttJsPeer : public QObject {
    Q_OBJECT
public:
    enum State { Disconnected = 0, Connecting = 1, Connected = 2 };
    Q_ENUM(State)
    enum ProtocolVersion { Mqtt311 = 4, Mqtt5 = 5 };

    struct Message {
        QString topic;
        QByteArray payload;
        int qos = 0;
        bool retained = false;
    };

    explicit MqttJsPeer(QObject* parent = nullptr);
    ~MqttJsPeer() override;

    void setHostname(const QString& host) { m_host = host; }
    void setPort(int port) { m_port = port; }
    void setClientId(const QString& id) { m_clientId = id; }
    void setProtocolVersion(ProtocolVersion version) { m_version = version; }
    void setUsername(const QString& user) { m_username = user; }
    void setPassword(const QString& password) { m_password = password; }
    // TLS with a pre-shared key given as hexadecimal text; an empty identity turns TLS off.
    void setPsk(const QString& identity, const QString& hexKey);

    // Starts node with the script; false with error() set, and a warning that says why.
    bool start();
    QString error() const { return m_error; }
    State state() const { return m_state; }
    // What the client last reported going wrong (a refused connection, a TLS failure).
    QString lastError() const { return m_lastError; }

    // Starts the attempt; connected() or disconnected() tells how it ended.
    bool connectToHost();
    // Connects and waits for the outcome: true once connected.
    bool connectAndWait(int timeoutMs = 5000);
    void disconnectFromHost();

    // Each waits for the broker's answer (SUBACK, PUBACK) or, for QoS 0, for the write; false
    // when not connected, refused or out of time.
    bool subscribe(const QString& filter, int qos = 0, bool noLocal = false);
    bool publish(const QString& topic, const QByteArray& payload, int qos = 0, bool retain = false);

    // Every message received, in order.
    const QList<Message>& messages() const { return m_messages; }
    void clearMessages() { m_messages.clear(); }

    // Waits while the event loop runs.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs);

signals:
    void stateChanged(MqttJsPeer::State state);
    void connected();
    // Also after an attempt that failed.
    void disconnected();
    void messageReceived(const QByteArray& payload, const QString& topic, bool retained);

private:
    struct Done {
        bool ok = false;
        QString error;
    };
    Done _command(QJsonObject command, int timeoutMs = 5000);
    void _readOutput();
    void _setState(State state);

    QProcess m_process;
    QByteArray m_buffer;
    QString m_error;
    QString m_lastError;
    QString m_host = QStringLiteral("127.0.0.1");
    int m_port = 1883;
    QString m_clientId;
    ProtocolVersion m_version = Mqtt311;
    QString m_username;
    QString m_password;
    QString m_pskIdentity;
    QString m_pskKey;
    State m_state = Disconnected;
    bool m_ready = false;
    int m_nextSeq = 1;
    QHash<int, Done> m_done;
    QList<Message> m_messages;
};
