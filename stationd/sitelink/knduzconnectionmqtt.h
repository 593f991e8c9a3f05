#pragma once

#include "alarmtypes.h"
#include "knduzconnection.h"
#include "knnodemessage.h"
#include "networkmdnsservice.h"
#include "settingvalue.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QTimer>

#include <functional>
#include <optional>

class MqttClient;

// One controller a node may connect to, from the lookup.
struct KnControllerCandidate {
    quint16 port = 0;
    QString host;
    QString identity;
};

// The node's side of the site link over MQTT: finds the site's controller, publishes what the
// node power controller hands it and turns the controller's messages into calls on that
// controller, settings, a soft reset or a firmware download.
class KnDuzConnectionMqtt : public KnDuzConnection {
    Q_OBJECT
public:
    // What the link reaches of the station; the running station's by default.
    struct Station {
        std::function<QList<Outlet*>()> outlets;
        std::function<void(Alarms::AlarmType)> raiseAlarm;
        std::function<void()> softReset;
        // The controllers announced on the network.
        std::function<QFuture<QList<NetworkMdnsService>>()> lookUpControllers;
        // Whether a command's address is one of this station's own.
        std::function<bool(const QString& address)> isLocalAddress;
        static Station embedded();
    };

    explicit KnDuzConnectionMqtt(QObject* parent = nullptr, Station station = Station::embedded());
    ~KnDuzConnectionMqtt() override;

    void publishState(Outlet* outlet) override;
    void publishMaxAllowedCurrent(int port, Ampacity current) override;
    void publishEvUsesPhase(Outlet* outlet) override;
    void publishConfiguration(Outlet* outlet) override;
    void publishCurrent(Outlet* outlet) override;
    void publishHeldCurrent(Outlet* outlet) override;
    // The controller answers every Version with the fallback settings.
    void requestResync() override { publishVersion(); }
    QString controllerIdentity() const override { return m_controllerIdentity; }
    const QString& identity() const { return m_controllerIdentity; }

    void publishVersion();

private Q_SLOTS:
    void _onConnected();
    void _onDisconnected();
    void _onReceived(const QByteArray& message, const QString& topic);
    void _onTlsAlert(int level, int type);

private:
    void _lookForController();
    void _onLookupResult(const QList<NetworkMdnsService>& services);
    void _connect();
    void _handleKnMessage(const KnNodeMessage& message);
    void _handleAssignedCurrent(int port, int current);
    void _handlePhaseOutput(int port, int output);
    void _handleFallbackCurrent(int port, int current);
    void _handleFallbackOutput(int port, int output);
    void _handlePhaseRotation(int code);
    void _handleStationFuse(int current);
    void _handleCommand(const QString& text);
    bool _isControllerAddress(const QString& address) const;
    Outlet* _outlet1() const;
    void _publish(const QString& topic, const QByteArray& payload, bool retain = false);

    Station m_station;
    QString m_stationIdentity;
    QString m_keyText;
    KnSecuritySetting m_security;
    MqttClient* m_client;
    QString m_controllerIdentity;
    QString m_controllerHost;
    QList<KnControllerCandidate> m_candidates;
    QHash<int, QByteArray> m_lastConfiguration;
    QTimer m_retryTimer;
};
