#pragma once

#include "phase.h"

#include <QObject>
#include <QString>
#include <QTimer>

class MqttClient;

namespace kirnet::energy_meter {

// The client of one kna meter on the station's broker: subscribes to the kna's topics (or to
// every kna's until one is heard, whose id it then keeps), checks each message and emits its
// values. It connects again 5 s after every loss, for ever.
class KnAirMqtt : public QObject {
    Q_OBJECT
public:
    explicit KnAirMqtt(const QString& knaId, QObject* parent = nullptr);
    ~KnAirMqtt() override;

    QString knaId() const { return m_knaId; }
    QString clientId() const;
    bool isConnected() const;

    // Largest payload taken; anything longer is refused unread.
    static constexpr int MaxPayloadBytes = 4096;

signals:
    void updateCurrent(Phase phase, double current);
    void updateVoltage(Phase phase, double voltage);
    void updatePowerIn(double power);
    void updatePowerOut(double power);
    void updateEnergy(double energy);
    void updateInterval(int interval);
    void updateId(QString id);
    void updateType(QString type);
    void updateVendor(QString vendor);
    void updateKnaId(QString id);
    // Tests follow the subscription through this.
    void subscribed();

private slots:
    void _delayedConnect();
    void _onConnected();
    void _onDisconnected();
    void _onReceived(const QByteArray& message, const QString& topic, bool retained);

private:
    // False with the reason when the message is refused; nothing is emitted then.
    bool _handleMeterPayload(const QByteArray& message, const QString& topic, bool retained,
                             QString* reason);
    bool _handleMeterdata(const QByteArray& message, QString* reason);
    bool _handleMeterinfo(const QByteArray& message, QString* reason);

    MqttClient* m_client;
    QString m_knaId;
    // An id that cannot stand in a topic filter: the client never subscribes.
    bool m_refused = false;
    QTimer m_reconnect;
};

} // namespace kirnet::energy_meter
