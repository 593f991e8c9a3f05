/*
 * Listens on the station's own broker for one kna meter and turns its messages into signals. The
 * constructor checks the id, starts the broker once per process and connects; each connect
 * subscribes anew, and each loss starts a single-shot timer that connects again. A message passes
 * from _onReceived to _handleMeterPayload, which checks topic, id and size before the part for its
 * kind reads the content. With no id configured, the first accepted message fixes the id for the
 * rest of the object's life.
 */
#include "knairmqtt.h"

#include "dbusmanager.h"
#include "kntimings.h"
#include "logging.h"
#include "mdnsservice.h"
#include "mqttclient.h"
#include "stationbroker.h"
#include "stationports.h"
#include "stationsetting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace kirnet::energy_meter {

namespace {
// Readings no meter of a home or a site can give: a message carrying one is refused whole.
constexpr double MaxCurrentA = 2000.0;
// Voltage is checked from 0 up, while current and power may be negative down to the same size of
// limit.
constexpr double MaxVoltageV = 1000.0;
// In watts, but messages carry kilowatts, so _handleMeterdata compares against 10000.
constexpr double MaxPowerW = 10e6;
// Both ends are allowed: 1 and 3600 pass, 0 and 3601 are refused.
constexpr int MinIntervalS = 1;
constexpr int MaxIntervalS = 3600;

// Counts the clients ever made in this process. It is not lowered when one is destroyed, so a
// number is not given out twice.
int& clientCount()
{
    static int count = 0;
    return count;
}

// Once per process: the broker's record for the kna devices, and the broker itself.
void setUpEnvironment()
{
    static bool done = false;
    if (done)
        return;
    // Set before the work starts, so a further call returns at once even if the LAN address has
    // not been answered yet.
    done = true;
    DBusManager::instance();
    const QString identity = stationSetting(Setting::ChargeBoxIdentity).toString();
    const QStringList head{
        QStringLiteral("service=mqtt"),
        QStringLiteral("fw=") + stationSetting(Setting::FirmwareVersion).toString(),
        QStringLiteral("serialno=") + stationSetting(Setting::SystemProductSerial).toString() +
            QLatin1Char('/') + stationSetting(Setting::SerialNo).toString(),
    };
    // The record outlives the meter that asked for it.
    StationBroker::askLanAddress(
        &mdns::MDnsService::instance(), [identity, head](std::optional<QString> address) {
            // Without an address the record is still published, with "N/A" as ip and in the
            // endpoint. The callback holds copies of identity and head, as it may run after this
            // function has returned.
            const QString ip = address.value_or(QStringLiteral("N/A"));
            const int port = 1883;
            QStringList txt = head;
            txt << QStringLiteral("ip=") + ip << QStringLiteral("port=%1").arg(port)
                << QStringLiteral("identity=") + identity
                << QStringLiteral("endpoint=mqtt://") + ip;
            mdns::MDnsService::instance().publishService(MdnsServiceType::KnHome, identity,
                                                         quint16(port), txt);
        });
    qCInfo(lcKnKnAirMqtt) << "KnAirEnvironmentSetup"
                          << "starting MQTT broker";
    StationBroker::startOnce();
}

bool isNumberInRange(const QJsonValue& value, double low, double high)
{
    return std::isfinite(value.toDouble()) && value.toDouble() >= low && value.toDouble() <= high;
}

// Both arrays are checked before anything is emitted.
bool phaseArrayInRange(const QJsonObject& object, const char* key, double low, double high)
{
    const QJsonValue member = object.value(QLatin1String(key));
    // A missing member, or an array without exactly three elements, is no reason to refuse the
    // message: emitPhases makes the same test and skips it. The two tests must stay alike, or
    // values could be emitted that were not checked here.
    if (!member.isArray() || member.toArray().size() != 3)
        return true;
    for (const QJsonValue& element : member.toArray()) {
        // Elements that are no numbers are passed over, so [6, null, 8] is fine, while [6, null,
        // 9000] fails for current.
        if (element.isDouble() && !isNumberInRange(element, low, high))
            return false;
    }
    return true;
}
} // namespace

KnAirMqtt::KnAirMqtt(const QString& knaId, QObject* parent)
    : QObject(parent)
    , m_client(new MqttClient(this))
    , m_knaId(knaId)
{
    // The first client is "KnAirMqtt", the second "KnAirMqtt-2", and so on.
    const int number = ++clientCount();
    m_client->setHostname(StationBroker::LocalHost);
    m_client->setPort(StationPorts::mqttPlain());
    // Two clients of one id would throw each other off the broker.
    m_client->setClientId(number == 1 ? QStringLiteral("KnAirMqtt")
                                      : QStringLiteral("KnAirMqtt-%1").arg(number));
    connect(m_client, &MqttClient::connected, this, &KnAirMqtt::_onConnected);
    connect(m_client, &MqttClient::disconnected, this, &KnAirMqtt::_onDisconnected);
    connect(m_client, &MqttClient::messageReceived, this, &KnAirMqtt::_onReceived);
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &KnAirMqtt::_delayedConnect);

    // The id becomes one level of the topic filter. A "/" would split it into two levels, and "+"
    // or "#" would match topics of other knas.
    for (const QChar c : knaId) {
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') ||
            c == QChar(0)) {
            m_refused = true;
            break;
        }
    }
    if (m_refused) {
        qCCritical(lcKnKnAirMqtt) << "KnAirMqtt"
                                  << "Refused KNA id with a topic wildcard or separator:" << knaId;
        // Leaves before connectToHost, so the client never connects, and the broker is not started
        // on behalf of a refused id.
        return;
    }
    if (knaId.isEmpty())
        qCWarning(lcKnKnAirMqtt) << "KnAirMqtt"
                                 << "No KNA id configured: taking the first KNA heard";

    // Must come before connecting, because it starts the broker this client connects to.
    setUpEnvironment();
    m_client->connectToHost();
}

KnAirMqtt::~KnAirMqtt() = default;

QString KnAirMqtt::clientId() const
{
    return m_client->clientId();
}

bool KnAirMqtt::isConnected() const
{
    return m_client->state() == MqttClient::Connected;
}

void KnAirMqtt::_delayedConnect()
{
    m_client->connectToHost();
}

void KnAirMqtt::_onConnected()
{
    // "+" stands for exactly one topic level, so an empty id hears every kna. Once an id has been
    // taken, the next reconnect subscribes to that one alone; until then the wide subscription
    // stays and _handleMeterPayload refuses the others.
    const QString id = m_knaId.isEmpty() ? QStringLiteral("+") : m_knaId;
    const QString filter = QStringLiteral("orvex/kna/%1/#").arg(id);
    qCDebug(lcKnKnAirMqtt) << "_onConnected"
                           << "Connected, subscribing to KN Air topics:" << filter;
    // Runs on every connect, so each subscription object gets its own handler. If none is
    // returned, subscribed() is not emitted for this connection.
    if (MqttSubscription* subscription = m_client->subscribe(filter, 0)) {
        connect(subscription, &MqttSubscription::stateChanged, this,
                [this](MqttSubscription::State state) {
                    if (state == MqttSubscription::Subscribed)
                        emit subscribed();
                });
    }
}

void KnAirMqtt::_onDisconnected()
{
    qCDebug(lcKnKnAirMqtt) << "_onDisconnected"
                           << "Disconnected";
    // The timer fires once per loss; the next try after that is started by the next disconnected
    // signal.
    m_reconnect.start(KnTimings::KnaReconnect);
}

void KnAirMqtt::_onReceived(const QByteArray& message, const QString& topic, bool retained)
{
    QString reason;
    if (_handleMeterPayload(message, topic, retained, &reason))
        return;
    // Only the first 256 bytes are logged, which keeps a huge payload out of the log.
    qCWarning(lcKnKnAirMqtt) << "_onReceived"
                             << "failed to handle topic" << topic << reason << "with payload"
                             << message.left(256);
}

// The checks run from topic to id to size, so nothing is parsed for a foreign or oversized
// message. The retained flag counts for meterdata only: a stored interval or meterinfo is still
// taken.
bool KnAirMqtt::_handleMeterPayload(const QByteArray& message, const QString& topic, bool retained,
                                    QString* reason)
{
    const QStringList levels = topic.split(QLatin1Char('/'));
    // "orvex/kna/ab1/meterdata" gives four levels, with the id third and the kind last. The "#" in
    // the filter also lets through shorter and deeper topics, which are refused here.
    if (levels.size() != 4 || levels.at(0) != QLatin1String("orvex") ||
        levels.at(1) != QLatin1String("kna")) {
        *reason = QStringLiteral("Unknown topic");
        return false;
    }
    const QString id = levels.at(2);
    const QString kind = levels.at(3);
    if (!m_knaId.isEmpty() && m_knaId != id) {
        qCDebug(lcKnKnAirMqtt) << "_handleMeterPayload"
                               << "Message from wrong KNA. Was: " << id << "expected:" << m_knaId;
        *reason = QStringLiteral("from another KNA");
        return false;
    }
    // 4096 bytes still pass, 4097 do not.
    if (message.size() > MaxPayloadBytes) {
        *reason = QStringLiteral("payload over 4 KiB");
        return false;
    }

    if (kind == QLatin1String("interval")) {
        bool ok = false;
        // Surrounding white space is dropped first, so "10" followed by a newline reads as 10.
        const int interval = message.trimmed().toInt(&ok, 10);
        if (ok) {
            if (interval < MinIntervalS || interval > MaxIntervalS) {
                *reason = QStringLiteral("interval out of range");
                return false;
            }
            emit updateInterval(interval);
        }
    } else if (kind == QLatin1String("meterinfo")) {
        if (!_handleMeterinfo(message, reason))
            return false;
    } else if (kind == QLatin1String("meterdata")) {
        // The broker's stored copy of an old reading is no measurement of now.
        if (retained) {
            *reason = QStringLiteral("stale meterdata delivered retained");
            return false;
        }
        if (!_handleMeterdata(message, reason))
            return false;
    } else {
        *reason = QStringLiteral("Unknown kind");
        return false;
    }

    // Stands after the content checks so that a refused message cannot fix the id. If kna A sends
    // a reading out of range and kna B then a good one, B is taken. From then on the id check
    // above refuses messages from A.
    if (m_knaId.isEmpty()) {
        m_knaId = id;
        qCInfo(lcKnKnAirMqtt) << "_handleMeterPayload"
                              << "Selecting KNA with id:" << m_knaId;
        emit updateKnaId(m_knaId);
    }
    return true;
}

// Each field is optional: {"vendor":"V"} emits updateVendor alone, and the meter keeps the id and
// type it had. A field that is not a string is skipped in the same way.
bool KnAirMqtt::_handleMeterinfo(const QByteArray& message, QString* reason)
{
    qCDebug(lcKnKnAirMqtt) << "_handleMeterPayload"
                           << "Meterinfo:" << message;
    const QJsonDocument document = QJsonDocument::fromJson(message);
    if (!document.isObject()) {
        *reason = QStringLiteral("Expected a JSON object");
        return false;
    }
    const QJsonObject object = document.object();
    if (object.value(QLatin1String("meterId")).isString())
        emit updateId(object.value(QLatin1String("meterId")).toString());
    if (object.value(QLatin1String("meterType")).isString())
        emit updateType(object.value(QLatin1String("meterType")).toString());
    if (object.value(QLatin1String("vendor")).isString())
        emit updateVendor(object.value(QLatin1String("vendor")).toString());
    return true;
}

// Works in two passes, first checking every value and then emitting, so a message with one bad
// value changes nothing in the meter.
bool KnAirMqtt::_handleMeterdata(const QByteArray& message, QString* reason)
{
    qCDebug(lcKnKnAirMqtt) << "_handleMeterPayload"
                           << "Meterdata:" << message;
    const QJsonDocument document = QJsonDocument::fromJson(message);
    if (!document.isObject()) {
        *reason = QStringLiteral("Expected a JSON object");
        return false;
    }
    const QJsonObject object = document.object();
    // A missing member is not a double, so it is skipped by the check as well as by the emit.
    const QJsonValue powerIn = object.value(QLatin1String("activePowerIn"));
    const QJsonValue powerOut = object.value(QLatin1String("activePowerOut"));
    const double maxKw = MaxPowerW / 1000.0;
    // The numbers here are still kilowatts. One value outside its range refuses the whole message:
    // an activePowerIn of 10001 also drops the good currents beside it.
    if ((powerIn.isDouble() && !isNumberInRange(powerIn, -maxKw, maxKw)) ||
        (powerOut.isDouble() && !isNumberInRange(powerOut, -maxKw, maxKw)) ||
        !phaseArrayInRange(object, "current", -MaxCurrentA, MaxCurrentA) ||
        !phaseArrayInRange(object, "voltage", 0.0, MaxVoltageV)) {
        *reason = QStringLiteral("value out of range");
        return false;
    }

    // 1.5 kW in the message is emitted as 1500 W.
    if (powerIn.isDouble())
        emit updatePowerIn(powerIn.toDouble() * 1000.0);
    if (powerOut.isDouble())
        emit updatePowerOut(powerOut.toDouble() * 1000.0);
    // Pairs element i with the phase at index i of allPhases() and skips elements that are no
    // numbers: [6, null, 8] emits the first and third phase, and the second keeps its earlier
    // reading until that runs out.
    const auto emitPhases = [&object](const char* key, auto emitOne) {
        const QJsonValue member = object.value(QLatin1String(key));
        if (!member.isArray() || member.toArray().size() != 3)
            return;
        const QJsonArray values = member.toArray();
        for (int i = 0; i < 3; ++i) {
            if (values.at(i).isDouble())
                emitOne(allPhases().at(i), values.at(i).toDouble());
        }
    };
    emitPhases("current", [this](Phase phase, double value) { emit updateCurrent(phase, value); });
    emitPhases("voltage", [this](Phase phase, double value) { emit updateVoltage(phase, value); });
    return true;
}

} // namespace kirnet::energy_meter
