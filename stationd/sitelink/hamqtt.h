#pragma once

#include "evsemanagertypes.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class MqttClient;

// Publishes the station's outlets and main meter to a home-automation broker. Nothing is
// subscribed; a message met while not connected is dropped, not queued.
class HAMqtt : public QObject {
    Q_OBJECT
public:
    explicit HAMqtt(QObject* parent = nullptr);
    ~HAMqtt() override;

    QString baseTopic() const { return m_baseTopic; }
    MqttClient* client() const { return m_client; }

    // Each is true when the message went out.
    bool publishEvseMeterValues(int port, const QList<float>& currents,
                                const QList<float>& voltages, double power, double frequency,
                                std::optional<int> energyWh, const QDateTime& time);
    bool publishEvseStatus(int port, EvseManagerTypes::ChargeState state, int assigned,
                           const QDateTime& time);
    bool publishEvseMeterInfo(int port, const QString& serial);
    bool publishMainMeterValues(const QList<double>& currents, const QList<double>& voltages,
                                std::optional<int> energyWh, double power, double frequency,
                                const QDateTime& time);
    bool publishMainMeterInfo(const QString& serial);

Q_SIGNALS:
    // Each (re)connection: what the broker keeps is to be sent again.
    void connected();

private Q_SLOTS:
    void _delayedConnect();
    void _onConnected();
    void _onDisconnected();

private:
    bool _publish(const QString& topic, const QByteArray& payload, bool retained = false);

    QString m_stationId;
    MqttClient* m_client = nullptr;
    QString m_baseTopic;
};
