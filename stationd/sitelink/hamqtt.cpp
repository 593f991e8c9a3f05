#include "hamqtt.h"

#include "chargestate.h"
#include "configurationmanager.h"
#include "logging.h"
#include "mqttclient.h"
#include "sitelinktimings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cmath>

namespace {
QString setting(Setting key)
{
    ConfigurationManager* configuration = ConfigurationManager::instance();
    return configuration ? configuration->valueString(key) : QString();
}

QJsonValue numberOrNull(double value)
{
    return std::isnan(value) ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

template <typename T> QJsonArray numbers(const QList<T>& values)
{
    QJsonArray array;
    for (T value : values)
        array.append(numberOrNull(double(value)));
    return array;
}

QString timestamp(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODate);
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
} // namespace

HAMqtt::HAMqtt(QObject* parent)
    : QObject(parent)
    , m_stationId(setting(Setting::ChargeBoxIdentity))
{
    QString host = setting(Setting::AutomationMqttServer).remove(QLatin1String("mqtt://"));
    if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    const int port = quint16(setting(Setting::AutomationMqttPort).toInt());
    QString base = setting(Setting::AutomationMqttBaseTopic);
    if (base.isEmpty())
        base = QStringLiteral("Orvex");
    m_baseTopic = base + QLatin1Char('/') + m_stationId;

    m_client = new MqttClient(this);
    m_client->setHostname(host);
    m_client->setPort(port);
    m_client->setClientId(QStringLiteral("HA_") + m_stationId);
    const QString login = setting(Setting::AutomationMqttLogin);
    if (!login.isEmpty())
        m_client->setUsername(login);
    // Sent as its UTF-8 bytes, whatever characters it holds.
    const QString password = setting(Setting::AutomationMqttPassword);
    if (!password.isEmpty())
        m_client->setPassword(password);
    connect(m_client, &MqttClient::connected, this, &HAMqtt::_onConnected);
    connect(m_client, &MqttClient::disconnected, this, &HAMqtt::_onDisconnected);

    qCInfo(lcHa) << "HAMqtt"
                 << "Using base-topic for reporting metering/evses:" << m_baseTopic;
    qCInfo(lcHa) << "HAMqtt"
                 << "Connecting to " << host << port;
    m_client->connectToHost();
}

HAMqtt::~HAMqtt() = default;

void HAMqtt::_delayedConnect()
{
    m_client->connectToHost();
}

void HAMqtt::_onConnected()
{
    qCDebug(lcHa) << "_onConnected"
                  << "Connected";
    emit connected();
}

void HAMqtt::_onDisconnected()
{
    qCDebug(lcHa) << "_onDisconnected"
                  << "Disconnected";
    QTimer::singleShot(SiteLinkTimings::current().haReconnect, this, &HAMqtt::_delayedConnect);
}

bool HAMqtt::_publish(const QString& topic, const QByteArray& payload, bool retained)
{
    if (m_client->state() != MqttClient::Connected)
        return false;
    return m_client->publish(topic, payload, 0, retained) >= 0;
}

bool HAMqtt::publishEvseMeterValues(int port, const QList<float>& currents,
                                    const QList<float>& voltages, double power, double frequency,
                                    std::optional<int> energyWh, const QDateTime& time)
{
    QJsonObject object{{QStringLiteral("current"), numbers(currents)},
                       {QStringLiteral("voltage"), numbers(voltages)},
                       {QStringLiteral("power"), numberOrNull(power)},
                       {QStringLiteral("energy"), energyWh.value_or(0)},
                       {QStringLiteral("timestamp"), timestamp(time)}};
    if (!std::isnan(frequency))
        object.insert(QStringLiteral("frequency"), frequency);
    return _publish(QStringLiteral("%1/evse%2/em").arg(m_baseTopic).arg(port), compact(object));
}

bool HAMqtt::publishEvseStatus(int port, EvseManagerTypes::ChargeState state, int assigned,
                               const QDateTime& time)
{
    const QJsonObject object{{QStringLiteral("state"), toChargeStateCode(state)},
                             {QStringLiteral("assigned"), assigned},
                             {QStringLiteral("timestamp"), timestamp(time)}};
    return _publish(QStringLiteral("%1/evse%2/status").arg(m_baseTopic).arg(port), compact(object));
}

bool HAMqtt::publishEvseMeterInfo(int port, const QString& serial)
{
    return _publish(QStringLiteral("%1/evse%2/meterinfo").arg(m_baseTopic).arg(port),
                    compact({{QStringLiteral("serialno"), serial}}), true);
}

bool HAMqtt::publishMainMeterValues(const QList<double>& currents, const QList<double>& voltages,
                                    std::optional<int> energyWh, double power, double frequency,
                                    const QDateTime& time)
{
    QJsonObject object{{QStringLiteral("current"), numbers(currents)},
                       {QStringLiteral("voltage"), numbers(voltages)},
                       {QStringLiteral("power"), numberOrNull(power)},
                       {QStringLiteral("energy"),
                        energyWh ? QJsonValue(double(*energyWh)) : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("timestamp"), timestamp(time)}};
    if (!std::isnan(frequency))
        object.insert(QStringLiteral("frequency"), frequency);
    return _publish(m_baseTopic + QLatin1String("/mainMeter/em"), compact(object));
}

bool HAMqtt::publishMainMeterInfo(const QString& serial)
{
    return _publish(m_baseTopic + QLatin1String("/mainMeter/meterinfo"),
                    compact({{QStringLiteral("serialno"), serial}}), true);
}
