#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

struct mosquitto;
struct ssl_ctx_st;
class MqttWire;
class QSocketNotifier;

class MqttClient;

// One subscription of a client. It lives until the client's connection ends: then it turns
// Unsubscribed and is deleted later, since a clean session forgets it on the broker too.
class MqttSubscription : public QObject {
    Q_OBJECT
public:
    enum State { Unsubscribed = 0, Pending = 1, Subscribed = 2, Refused = 3 };
    Q_ENUM(State)

    QString topicFilter() const { return m_filter; }
    int qos() const { return m_qos; }
    State state() const { return m_state; }

signals:
    void stateChanged(MqttSubscription::State state);
    // Retained: the broker's stored copy, delivered at subscription.
    void messageReceived(const QByteArray& payload, const QString& topic, bool retained);

private:
    friend class MqttClient;
    MqttSubscription(const QString& filter, int qos, QObject* parent);
    void _setState(State state);
    void _setStateQueued(State state);

    QString m_filter;
    int m_qos;
    int m_mid = -1;
    State m_state = Pending;
};

// A small MQTT client on the thread's event loop: the socket sits on socket notifiers, names
// are resolved asynchronously, and every signal is emitted from the event loop, never from
// inside a call of the user. It never reconnects or queues by itself.
class MqttClient : public QObject {
    Q_OBJECT
public:
    enum State { Disconnected = 0, Connecting = 1, Connected = 2 };
    Q_ENUM(State)
    enum ProtocolVersion { Mqtt311 = 4, Mqtt5 = 5 };
    // The largest packet taken from a broker: the connection is dropped once this much of a
    // larger one has come in, and no more of it is read.
    static constexpr std::int64_t MaxPacketSize = 256 * 1024;

    explicit MqttClient(QObject* parent = nullptr);
    ~MqttClient() override;

    void setHostname(const QString& host) { m_host = host; }
    QString hostname() const { return m_host; }
    void setPort(int port) { m_port = port; }
    int port() const { return m_port; }
    void setClientId(const QString& id) { m_clientId = id; }
    QString clientId() const { return m_clientId; }
    void setProtocolVersion(ProtocolVersion version) { m_version = version; }
    ProtocolVersion protocolVersion() const { return m_version; }
    void setKeepAlive(int seconds) { m_keepAlive = seconds; }
    void setCleanSession(bool clean) { m_cleanSession = clean; }
    void setUsername(const QString& user) { m_username = user; }
    void setPassword(const QString& password) { m_password = password; }
    // TLS authenticated by a pre-shared key given as hexadecimal text; no certificates, so
    // no peer verification. An empty identity turns TLS off.
    void setPsk(const QString& identity, const QString& hexKey);
    // Bounds an attempt that the peer never answers.
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }

    State state() const { return m_state; }

    // False when an attempt or a connection is already under way.
    bool connectToHost();
    void disconnectFromHost();

    // Null while not connected. The no-local option applies to MQTT 5 only.
    MqttSubscription* subscribe(const QString& filter, int qos, bool noLocal = false);
    void unsubscribe(const QString& filter);
    // The message id, or -1 when not connected or refused by the library.
    int publish(const QString& topic, const QByteArray& payload, int qos = 0, bool retain = false);

signals:
    void stateChanged(MqttClient::State state);
    void connected();
    // Also after an attempt that failed.
    void disconnected();
    void messageReceived(const QByteArray& payload, const QString& topic, bool retained);
    void messageSent(int id);
    // A fatal TLS alert received from the peer.
    void tlsAlert(int level, int type);

private:
    struct Event {
        enum Kind { Connack, Lost, Message, Suback, Puback, Alert };
        Event(Kind k, quint64 g, int c = 0, int x = 0)
            : kind(k)
            , generation(g)
            , code(c)
            , extra(x)
        {}
        Kind kind;
        quint64 generation;
        int code = 0;
        int extra = 0;
        QString topic;
        QByteArray payload;
        QList<int> granted;
    };

    friend struct MqttCallbacks;

    void _push(Event event);
    void _dispatch();
    void _resolved(const QHostAddress& address);
    int _startHandle(const QHostAddress& address);
    void _service();
    void _overflowed();
    void _updateNotifiers();
    void _closeHandle();
    void _fail();
    void _setState(State state);
    void _setStateQueued(State state);

    QString m_host = QStringLiteral("127.0.0.1");
    int m_port = 1883;
    QString m_clientId;
    ProtocolVersion m_version = Mqtt311;
    int m_keepAlive = 60;
    bool m_cleanSession = true;
    QString m_username;
    QString m_password;
    QString m_pskIdentity;
    QString m_pskKey;
    QByteArray m_pskBytes;
    QByteArray m_pskIdentityBytes;
    int m_connectTimeoutMs = 30000;

    State m_state = Disconnected;
    quint64 m_generation = 0;
    int m_lookupId = -1;
    mosquitto* m_mosq = nullptr;
    ssl_ctx_st* m_sslCtx = nullptr;
    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_miscTimer;
    QTimer m_connectTimer;
    std::vector<Event> m_events;
    // The library completed a packet in the pass under way.
    bool m_packetDone = false;
    std::unique_ptr<MqttWire> m_wire;
    bool m_dispatchQueued = false;
    QList<QPointer<MqttSubscription>> m_subscriptions;
};
