#pragma once

#include "alarmtypes.h"
#include "kncontrollerservices.h"
#include "settingvalue.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <functional>

class KnOutlet;
class MqttClient;
enum class Phase : int;

// The controller's side of the site link on the controller station: starts the site's broker,
// follows every node's reports into the tree's outlets and sends the nodes their assignments,
// fallback settings, station fuse, phase rotation and firmware commands.
class KnNodeConnectionMqttHandler : public QObject, public KnSiteLink {
    Q_OBJECT
public:
    // What the handler reaches beyond the broker; the running station's by default. The
    // controller's services set requestUpdate and writeNodeConfig when they create the handler.
    struct Hooks {
        std::function<bool(int security)> startBroker;
        std::function<void(Alarms::AlarmType)> raiseAlarm;
        // A scheduling pass of the controller.
        std::function<void()> requestUpdate;
        // Stores the node configuration of the outlet; false when the file was not written.
        std::function<bool(KnOutlet*)> writeNodeConfig;
        // The station's LAN address, handed to done on the context's thread; empty when the
        // address cannot be had.
        std::function<void(QObject* context, std::function<void(const QString&)> done)> lanAddress;
        // The firmware version served for a platform; empty when none.
        std::function<QString(int platform)> servedFirmwareVersion;
        static Hooks embedded();
    };

    explicit KnNodeConnectionMqttHandler(Hooks hooks = Hooks::embedded());
    ~KnNodeConnectionMqttHandler() override;

    int clientState() const override;
    void addKnOutlet(KnOutlet* outlet) override;
    void sendAssignment(KnOutlet* outlet) override;
    void sendFallback(KnOutlet* outlet) override;
    void sendCommunicationTimeout(KnOutlet* outlet) override;
    QString buildTopic(KnOutlet* outlet, const QString& kind, bool perOutlet) const;

    Hooks& hooks() { return m_hooks; }

private Q_SLOTS:
    void _connectToBroker();
    void _onConnected();
    void _onDisconnected();
    void _onMessageReceived(const QByteArray& payload, const QString& topic);
    void _onTlsAlert(int level, int type);

private:
    struct Entry {
        KnOutlet* outlet = nullptr;
        bool stationInfoSent = false;
    };

    void _handleMessageState(KnOutlet* outlet, const QByteArray& payload);
    void _handleMessageCurrent(KnOutlet* outlet, Phase phase, const QByteArray& payload);
    void _handleMessageConfiguration(KnOutlet* outlet, const QByteArray& payload);
    void _handleMessageEvUsesPhase(KnOutlet* outlet, Phase phase, const QByteArray& payload);
    void _handleMessageFirmwareVersion(KnOutlet* outlet, const QByteArray& payload);
    void _initiateFirmwareUpgrade(KnOutlet* outlet);
    void _publishMessageStationFuse(KnOutlet* outlet);
    void _publishMessageStationPhaseRotation(KnOutlet* outlet);
    void _publish(const QString& topic, const QByteArray& payload);
    static bool _validConfiguration(const QJsonObject& object);
    static QString _key(KnOutlet* outlet);

    Hooks m_hooks;
    QMap<QString, Entry> m_outlets;
    MqttClient* m_client;
    QString m_stationIdentity;
    QString m_keyText;
    KnSecuritySetting m_security;
    QTimer m_reconnectTimer;
    bool m_subscribedBefore = false;
};
