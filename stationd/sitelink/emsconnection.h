#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class ExternalLimit;
class MqttClient;
class QTimer;

// Keeps one fuse's external limit up to date from the site's energy-management system over
// MQTT. Owned by its limit; while the system is not heard the limit is offline and the station
// shows that an energy-management system is offline.
class EmsConnection : public QObject {
    Q_OBJECT
public:
    // By the endpoint of the limit: "ehub:" an energy hub, "mqtt:" a generic system; null for
    // any other endpoint.
    static EmsConnection* createConnection(ExternalLimit* limit, const QVariantMap& settings);

    ~EmsConnection() override;

    // Null when the address was no IP address: then nothing is ever sent.
    MqttClient* client() const { return m_client; }

    // The station's alarm follows all connections: raised while any of them lost its system,
    // cleared when none has. Tests install their own reporter; empty restores the station's.
    using AlarmReporter = std::function<void(bool raised)>;
    static void setAlarmReporter(AlarmReporter reporter);

protected Q_SLOTS:
    virtual void _onConnected();
    virtual void _onDisconnected();
    virtual void _onSubscribed(int id);
    virtual void _onReceived(const QByteArray& message, const QString& topic) = 0;
    virtual void _onTimeout();

protected:
    explicit EmsConnection(ExternalLimit* limit);

    // Builds the client towards the address and the time-out timer, and wires both.
    void _createClient(const QString& address, int timeoutMs);
    void _connectToBroker();
    // Called before every attempt, the first and each reconnect.
    virtual void _prepareConnect() {}
    // A valid message arrived: the limit is online and the time-out starts again.
    void _confirmOnline();
    void _raiseAlarm();
    void _clearAlarm();

    MqttClient* m_client = nullptr;
    ExternalLimit* m_limit = nullptr;
    QTimer* m_timeoutTimer = nullptr;
};
