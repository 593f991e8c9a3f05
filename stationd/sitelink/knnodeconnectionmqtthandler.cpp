/*
 * Incoming reports and outgoing settings meet here on one broker connection. The constructor asks
 * for the broker, wires the client's signals and connects; a disconnection arms a timer that
 * connects again. After subscribing, each message has its topic read, its outlet looked up in the
 * shared map and its payload passed to the handler for its kind. Handlers write into the outlet
 * and may ask the controller for a scheduling pass. A Version report is answered with the
 * station's time-out and fallback settings before its outlet is looked up, so that the assignments
 * of the following pass come after them.
 */
#include "knnodeconnectionmqtthandler.h"

#include "chargestate.h"
#include "firmwareinfo.h"
#include "firmwareserver.h"
#include "knfuse.h"
#include "knoutlet.h"
#include "knutil.h"
#include "logging.h"
#include "mqttclient.h"
#include "phase.h"
#include "sitelinktimings.h"
#include "sitelinkwire.h"
#include "stationbroker.h"
#include "stationports.h"
#include "stationsetting.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace {
// At least once delivery: a message can arrive twice, so handling the same report again must do no
// harm. Most handlers simply set a value; a repeated Version costs a second answer and a second
// pass.
constexpr int Qos = 1;
const QString AllTopics = QStringLiteral("ZEV/#");
// Upper bound for State payloads. It relies on Unknown being the highest enumerator: a state added
// after it would be refused until this line changes.
constexpr int LastChargeState = int(EvseManagerTypes::ChargeState::Unknown);

// A whole number not below 0, as the configuration's numbers must be.
bool wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    // JSON numbers are doubles, so 16.0 passes while 16.5, -1 and 3000000000 fail. The check
    // matters because toInt() turns a number that is not a whole int into 0, which would then look
    // like a real setting.
    const double number = value.toDouble();
    return number >= 0 && number <= std::numeric_limits<int>::max() && std::floor(number) == number;
}

// Strict decimal reading for plain payloads: "16" gives 16 and "0" gives 0, while an empty
// payload, "16.5" and "-5" give no value, so callers can tell a real zero from an unreadable
// report.
std::optional<int> wholePayload(const QByteArray& payload)
{
    bool ok = false;
    const int value = payload.toInt(&ok, 10);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

QString flag(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

// requestUpdate and writeNodeConfig stay empty here, and tests may leave out others, so each use
// of a hook in this class checks that it is set before calling it.
KnNodeConnectionMqttHandler::Hooks KnNodeConnectionMqttHandler::Hooks::embedded()
{
    Hooks hooks;
    // One broker per process, in the mode of the controller's security setting.
    hooks.startBroker = [](int) {
        return StationBroker::startOnce();
    };
    hooks.raiseAlarm = [](Alarms::AlarmType alarm) {
        KnControllerServices::instance().raiseAlarm(alarm, QString());
    };
    hooks.lanAddress = [](QObject* context, std::function<void(const QString&)> done) {
        StationBroker::askLanAddress(context,
                                     [done = std::move(done)](std::optional<QString> address) {
                                         // A missing address becomes an empty string, the form
                                         // _initiateFirmwareUpgrade checks for.
                                         done(address.value_or(QString()));
                                     });
    };
    hooks.servedFirmwareVersion = [](int platform) {
        return FirmwareServer::instance().firmwareVersion(platform);
    };
    return hooks;
}

// The identity, key and security mode are read once, here. A changed setting therefore has no
// effect on this handler's later reconnects.
KnNodeConnectionMqttHandler::KnNodeConnectionMqttHandler(Hooks hooks)
    : m_hooks(std::move(hooks))
    , m_client(new MqttClient(this))
    , m_stationIdentity(stationSetting(Setting::ChargeBoxIdentity).toString())
    , m_keyText(stationSetting(Setting::KirnetClientPresharedKey).toString())
    , m_security(stationSetting(Setting::KirnetControllerSecurity).toKnSecuritySetting())
{
    // These are the two modes _connectToBroker can connect with; in another mode no broker is
    // started and no connection is tried. The start comes before the first connection attempt at
    // the end of the constructor.
    if ((m_security == KnSecuritySetting::None || m_security == KnSecuritySetting::Psk) &&
        m_hooks.startBroker)
        m_hooks.startBroker(int(m_security));
    m_client->setProtocolVersion(MqttClient::Mqtt5);
    if (m_security == KnSecuritySetting::Psk && m_keyText.isEmpty()) {
        qCCritical(lcKnServerMqtt) << "KnNodeConnectionMqttHandler"
                                   << "Kirnet PSK enabled but password is malformed";
        if (m_hooks.raiseAlarm)
            m_hooks.raiseAlarm(Alarms::AlarmType::KnClientIncorrectPSK);
    }
    // The client talks to the broker on this same station, over loopback, so the link does not
    // depend on a LAN address.
    m_client->setHostname(QStringLiteral("127.0.0.1"));
    m_client->setClientId(QStringLiteral("KNC_") + m_stationIdentity);
    // One attempt per disconnection: the timer runs again when _onDisconnected starts it, not by
    // itself.
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this,
            &KnNodeConnectionMqttHandler::_connectToBroker);
    connect(m_client, &MqttClient::connected, this, &KnNodeConnectionMqttHandler::_onConnected);
    connect(m_client, &MqttClient::disconnected, this,
            &KnNodeConnectionMqttHandler::_onDisconnected);
    connect(m_client, &MqttClient::tlsAlert, this, &KnNodeConnectionMqttHandler::_onTlsAlert);
    // Last on purpose: the signals must be connected before the client can report its first
    // connection or an alert.
    _connectToBroker();
}

KnNodeConnectionMqttHandler::~KnNodeConnectionMqttHandler()
{
    // The client is a child object, deleted by the QObject base after this body has run, so it
    // still exists here and can leave the broker in an orderly way.
    if (m_client->state() != MqttClient::Disconnected) {
        qCDebug(lcKnServerMqtt) << "~KnNodeConnectionMqttHandler"
                                << "disconnecting from MQTT broker";
        m_client->disconnectFromHost();
    }
}

// Translates the client's states into the link's own values, so callers need not know the MQTT
// client. A value outside the enumeration counts as disconnected.
int KnNodeConnectionMqttHandler::clientState() const
{
    switch (m_client->state()) {
    case MqttClient::Disconnected:
        return Disconnected;
    case MqttClient::Connecting:
        return Connecting;
    case MqttClient::Connected:
        return Connected;
    }
    return Disconnected;
}

// Outlet 2 of station "A" has the key "A:2". Received topics are looked up by the same form, so a
// change here must be matched in what SiteLinkWire::readReportTopic returns.
QString KnNodeConnectionMqttHandler::_key(KnOutlet* outlet)
{
    return QStringLiteral("%1:%2").arg(outlet->name()).arg(outlet->evseId());
}

// The map holds plain pointers and this class does not delete them, so an outlet must stay alive
// while the handler can reach it. Adding the same key again replaces the entry and clears
// stationInfoSent, so its station settings are sent anew.
void KnNodeConnectionMqttHandler::addKnOutlet(KnOutlet* outlet)
{
    const QString key = _key(outlet);
    m_outlets.insert(key, Entry{outlet, false});
    qCDebug(lcKnServerMqtt) << "addKnOutlet"
                            << "Added outlet to handler:" << key;
    outlet->setConnectionHandler(this);
}

// With perOutlet false the outlet number is left out of the topic: the message then concerns the
// station as a whole, whichever of its outlets was passed in.
QString KnNodeConnectionMqttHandler::buildTopic(KnOutlet* outlet, const QString& kind,
                                                bool perOutlet) const
{
    return perOutlet ? SiteLinkWire::outletTopic(outlet->name(), outlet->evseId(), kind)
                     : SiteLinkWire::stationTopic(outlet->name(), kind);
}

void KnNodeConnectionMqttHandler::_connectToBroker()
{
    // A timer that fires while the client is connecting or connected must not start a second
    // attempt.
    if (m_client->state() != MqttClient::Disconnected)
        return;
    if (m_security == KnSecuritySetting::None) {
        qCInfo(lcKnServer) << "_connectToBroker"
                           << "Connecting to KIRNET MQTT broker without security (Not using PSK)";
        m_client->setPsk({}, {});
    } else if (m_security == KnSecuritySetting::Psk) {
        qCInfo(lcKnServer) << "_connectToBroker"
                           << "Connecting to KIRNET MQTT broker with security (Using PSK)";
        m_client->setPsk(QStringLiteral("KNC_") + m_stationIdentity, m_keyText);
    } else {
        qCWarning(lcKnServer) << "_connectToBroker"
                              << "Unknown client security setting:" << int(m_security);
        // Leaves the client disconnected with no timer running. As m_security does not change
        // after construction, nothing here would try again.
        return;
    }
    // The port depends on the security mode, so it has to agree with the credentials set just
    // above; both are set before connecting.
    m_client->setPort(KnUtil::brokerPortFor(m_security));
    m_client->connectToHost();
}

// The numbers are those of the TLS alert protocol. Of all alerts, only a fatal one of type 20
// raises an alarm; the others are logged.
void KnNodeConnectionMqttHandler::_onTlsAlert(int level, int type)
{
    constexpr int Warning = 1;
    constexpr int Fatal = 2;
    constexpr int BadRecordMac = 20;
    if (level == Warning) {
        qCWarning(lcKnServer) << "onAlertReceived - Warning" << type;
    } else if (level == Fatal) {
        qCCritical(lcKnServer) << "onAlertReceived - Fatal" << type;
        // With differing pre-shared keys the two sides derive different record keys, and the first
        // protected record fails its integrity check. That is why this alert is read as wrong
        // credentials.
        if (type == BadRecordMac) {
            qCCritical(lcKnServer) << "onAlertReceived"
                                   << "Failed to communicate with broker (incorrect credentials?)";
            if (m_hooks.raiseAlarm)
                m_hooks.raiseAlarm(Alarms::AlarmType::KnClientConnectionRefused);
        }
    } else {
        qCInfo(lcKnServer) << "onAlertReceived"
                           << "onAlertReceived - Unknown"
                           << " type: " << type;
    }
}

void KnNodeConnectionMqttHandler::_onConnected()
{
    qCDebug(lcKnServerMqtt) << "_onConnected"
                            << "connected to" << m_client->hostname();
    MqttSubscription* subscription = m_client->subscribe(AllTopics, Qos, true);
    // Without a subscription no report can arrive. m_subscribedBefore keeps its value, so a failed
    // first attempt does not count as the first subscription.
    if (!subscription) {
        qCCritical(lcKnServerMqtt).noquote()
            << "_onConnected" << QStringLiteral("Failed to subscribe to \"%1\"!").arg(AllTopics);
        return;
    }
    qCDebug(lcKnServerMqtt).noquote()
        << "_onConnected" << QStringLiteral("Subscribed to topic \"%1\"").arg(AllTopics);
    connect(subscription, &MqttSubscription::messageReceived, this,
            [this](const QByteArray& payload, const QString& topic) {
                _onMessageReceived(payload, topic);
            });
    // The controller starts no pass while the broker is away: without one now, a site whose
    // states did not change would stay in fallback after the broker came back.
    if (m_subscribedBefore && m_hooks.requestUpdate)
        m_hooks.requestUpdate();
    // Set after the check above: the first subscription starts no pass, the second and later ones
    // each start one.
    m_subscribedBefore = true;
}

void KnNodeConnectionMqttHandler::_onDisconnected()
{
    qCWarning(lcKnServerMqtt) << "_onDisconnected"
                              << "Disconnected from MQTT broker at" << m_client->hostname();
    // Starting a running timer restarts it, so several disconnections in a row lead to one
    // attempt, counted from the last.
    m_reconnectTimer.start(SiteLinkTimings::current().controllerReconnect);
}

// Order matters here: a Version is answered first for the whole station, then the outlet must be
// known, then pending station settings go out, and last the report itself is handled by its kind.
void KnNodeConnectionMqttHandler::_onMessageReceived(const QByteArray& payload,
                                                     const QString& topic)
{
    const SiteLinkWire::ReportTopic read = SiteLinkWire::readReportTopic(topic);
    if (!read.valid) {
        qCWarning(lcKnServerMqtt) << "_onMessageReceived"
                                  << "Malformed topic" << topic;
        return;
    }
    // The fallback settings tell the station that this controller hears it: what it is
    // assigned after them counts, what was sent while it was away does not. Every outlet of
    // the station in the tree hears them, outlet 1 or not. The site's time-out goes first: a
    // station that restarted holds its assignments no longer than that.
    if (read.kind == u"Version") {
        // Cuts at the last colon, so a name that contains colons survives: "A:B:2" gives the
        // station "A:B".
        const QString station = read.outlet.left(read.outlet.lastIndexOf(u':'));
        bool timeoutSent = false;
        for (const Entry& each : std::as_const(m_outlets)) {
            if (each.outlet->name() != station)
                continue;
            // The time-out goes to a station topic, so one message serves all its outlets. A
            // station with outlets 1 and 2 gets one CommunicationTimeout and two FallbackCurrent
            // messages. An outlet whose time-out is 0 is passed over, and the next one may supply
            // it.
            if (!timeoutSent && each.outlet->communicationTimeout() > 0) {
                sendCommunicationTimeout(each.outlet);
                timeoutSent = true;
            }
            sendFallback(each.outlet);
        }
    }
    auto entry = m_outlets.find(read.outlet);
    if (entry == m_outlets.end()) {
        qCWarning(lcKnServerMqtt) << "_onMessageReceived"
                                  << "Message received for non-existent outlet" << topic;
        return;
    }
    KnOutlet* outlet = entry->outlet;
    // Whatever the first report's kind, it shows that the station is there to be told. Both
    // publishers act for outlet 1 alone, so for another outlet the flag is set and nothing is
    // sent.
    if (!entry->stationInfoSent) {
        _publishMessageStationFuse(outlet);
        _publishMessageStationPhaseRotation(outlet);
        entry->stationInfoSent = true;
    }
    const QString& kind = read.kind;
    // Called just by the kinds that carry a phase, so other topics cause no warning about a
    // missing one. The range check also keeps Phase(0), no phase, away from the per-phase setters.
    const auto phase = [&]() -> std::optional<Phase> {
        if (read.phase < 1 || read.phase > 3) {
            qCWarning(lcKnServerMqtt) << "_onMessageReceived"
                                      << "could not parse Phase from topic:" << topic;
            return std::nullopt;
        }
        return Phase(read.phase);
    };
    // Shared by the kinds whose payload is one whole number. An unreadable payload is logged and
    // the outlet keeps its former value.
    const auto number = [&]() {
        const std::optional<int> value = wholePayload(payload);
        if (!value)
            qCWarning(lcKnServerMqtt) << "_onMessageReceived"
                                      << "could not parse number from payload:" << payload;
        return value;
    };
    if (kind == u"State") {
        _handleMessageState(outlet, payload);
    } else if (kind == u"EvUsesPhase") {
        if (const std::optional<Phase> which = phase())
            _handleMessageEvUsesPhase(outlet, *which, payload);
    } else if (kind == u"MaxAllowedCurrent") {
        if (const std::optional<int> value = number())
            outlet->setMaxAllowedAssignment(*value);
    } else if (kind == u"Current") {
        if (const std::optional<Phase> which = phase())
            _handleMessageCurrent(outlet, *which, payload);
    } else if (kind == u"Configuration") {
        _handleMessageConfiguration(outlet, payload);
    } else if (kind == u"Version") {
        // Cleared after the check above has run, so it is the outlet's next report that sends the
        // station fuse and phase rotation again.
        entry->stationInfoSent = false;
        _handleMessageFirmwareVersion(outlet, payload);
        // A station sends its version each time it connects: it hears its assignment now, also
        // when it comes back after this controller's own pass, not only at the next pass.
        if (m_hooks.requestUpdate)
            m_hooks.requestUpdate();
    } else if (kind == u"HeldCurrent") {
        // What the node holds at the outlet: an assignment or a fallback confirmed.
        if (const std::optional<int> value = number()) {
            // Sits inside the check: a HeldCurrent that cannot be read does not count as a sign of
            // life, unlike an unreadable State.
            outlet->updateLastSeen();
            outlet->setHeldCurrent(*value);
        }
    } else if (kind == u"MinAllowedCurrent") {
        if (const std::optional<int> value = number())
            outlet->setMinAllowedCurrent(*value);
    } else if (kind == u"FuseRating") {
        if (const std::optional<int> value = number())
            outlet->setRating(*value);
    } else {
        qCWarning(lcKnServerMqtt) << "_onMessageReceived"
                                  << "could not parse KIRNET message type from topic:" << topic;
    }
}

// A payload that is no charge state still shows the node is alive, but changes nothing.
void KnNodeConnectionMqttHandler::_handleMessageState(KnOutlet* outlet, const QByteArray& payload)
{
    outlet->updateLastSeen();
    bool ok = false;
    const int value = payload.toInt(&ok, 10);
    if (!ok || value < 0 || value > LastChargeState) {
        qCWarning(lcKnServerMqtt) << "_handleMessageState"
                                  << "could not parse number from payload:" << payload;
        return;
    }
    const auto state = EvseManagerTypes::ChargeState(value);
    // A repeated state ends here, so a node that reports the same state ten times causes one
    // scheduling pass at most. The time it was last seen has already been updated.
    if (state == outlet->chargeState())
        return;
    qCDebug(lcKnServerMqtt) << "_handleMessageState" << outlet->name() << outlet->evseId() << "="
                            << toChargeStateString(state);
    // The new state is stored before the pass is requested, since the pass has to work with it.
    outlet->setChargeState(state);
    if (m_hooks.requestUpdate)
        m_hooks.requestUpdate();
}

void KnNodeConnectionMqttHandler::_handleMessageCurrent(KnOutlet* outlet, Phase phase,
                                                        const QByteArray& payload)
{
    bool ok = false;
    const double current = payload.toDouble(&ok);
    if (!ok) {
        qCWarning(lcKnServerMqtt) << "_handleMessageCurrent"
                                  << "could not parse number from payload" << payload;
        // An unreadable measurement replaces the old one with NaN, so a stale current is not taken
        // for a fresh one. NaN compares unequal even to itself, so whoever reads the value has to
        // test with std::isnan.
        outlet->setMeasuredCurrent(phase, std::nan(""));
        return;
    }
    outlet->setMeasuredCurrent(phase, current);
}

void KnNodeConnectionMqttHandler::_handleMessageEvUsesPhase(KnOutlet* outlet, Phase phase,
                                                            const QByteArray& payload)
{
    bool ok = false;
    const int value = payload.toInt(&ok, 10);
    if (!ok) {
        qCWarning(lcKnServerMqtt) << "_handleMessageEvUsesPhase"
                                  << "could not parse number from payload" << payload;
        // Takes no phase: one unreadable report drops what is known of the vehicle's phase use,
        // not just the phase named in the topic.
        outlet->clearEvUsesPhase();
        return;
    }
    // Just 1 means the phase is used; 0, 2 or a negative number all mean it is not.
    outlet->setEvUsesPhase(phase, value == 1);
}

// Runs before any setter, so a refused configuration leaves the outlet untouched instead of half
// updated. {"PrimaryPhase":4} and {"FuseRating":16.5} are refused.
bool KnNodeConnectionMqttHandler::_validConfiguration(const QJsonObject& object)
{
    for (const char* key : {"FuseRating", "MinAllowedCurrent", "PrimaryPhase"}) {
        // A key that is absent is undefined and accepted; a key present with null or a string is
        // not a number and is refused.
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isUndefined() && !wholeNumber(value))
            return false;
    }
    // The primary phase names a phase, none included.
    return object.value(QLatin1String("PrimaryPhase")).toInt() <= 3;
}

void KnNodeConnectionMqttHandler::_handleMessageConfiguration(KnOutlet* outlet,
                                                              const QByteArray& payload)
{
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    if (!_validConfiguration(object)) {
        qCWarning(lcKnServerMqtt) << "_handleMessageConfiguration"
                                  << "could not parse number from payload:" << payload;
        return;
    }
    const auto log = [outlet](const QString& what) {
        qCInfo(lcKnServerMqtt).noquote()
            << "_handleMessageConfiguration" << outlet->name() << outlet->evseId() << what;
    };
    // Collects every difference, so one report leads to one write of the node configuration
    // however many settings changed.
    bool changed = false;
    // An absent key reads as 0, so a report replaces the settings rather than adding to them:
    // {"FuseRating":16} also sets a minimum current of 6 to 0. The same holds below for the
    // switches, where absent reads as false.
    const int rating = object.value(QLatin1String("FuseRating")).toInt();
    if (rating != outlet->rating()) {
        log(QStringLiteral("setting fuse rating to %1").arg(rating));
        outlet->setRating(rating);
        changed = true;
    }
    const int minimum = object.value(QLatin1String("MinAllowedCurrent")).toInt();
    if (minimum != outlet->minAllowedCurrent()) {
        log(QStringLiteral("setting minAllowedAssignment to %1").arg(minimum));
        outlet->setMinAllowedCurrent(minimum);
        changed = true;
    }
    // A fixed outlet draws where the tree wires it; the station's view of its phases is its own.
    for (int each = 1; each <= 3 && !outlet->hasTreePhases(); ++each) {
        const Phase phase = Phase(each);
        const bool connected = object.value(QStringLiteral("PhaseConnectedL%1").arg(each)).toBool();
        if (connected != outlet->hasPhase(phase)) {
            log(QStringLiteral("setting PhaseConnected %1 to %2")
                    .arg(phaseToString(phase), flag(connected)));
            outlet->setPhaseConnected(phase, connected);
            changed = true;
        }
    }
    // The cast is within range because _validConfiguration let through 0 to 3 at most.
    const Phase primary = Phase(object.value(QLatin1String("PrimaryPhase")).toInt());
    if (primary != outlet->primaryPhase() && !outlet->hasTreePhases()) {
        log(QStringLiteral("setting primaryPhase to %1").arg(phaseToString(primary)));
        outlet->setPrimaryPhase(primary);
        changed = true;
    }
    // This setting decides whether sendAssignment and sendFallback send an output message beside
    // the current.
    const bool switching = object.value(QLatin1String("PhaseSwitching")).toBool();
    if (switching != outlet->phaseSwitching()) {
        log(QStringLiteral("setting PhaseSwitching to %1").arg(flag(switching)));
        outlet->setPhaseSwitching(switching);
        changed = true;
    }
    // Unlike the settings above, a missing platform keeps the known one. The firmware check on a
    // Version uses the platform held at that moment, so a platform reported later does not affect
    // a check already made.
    if (object.contains(QLatin1String("Platform")) && outlet->evseId() == 1) {
        const int platform = int(
            FirmwareInfo::clientTypeFromString(object.value(QLatin1String("Platform")).toString()));
        if (platform != outlet->platform()) {
            outlet->setPlatform(platform);
            changed = true;
        }
    }
    // The type is not compared with the former one, so a report that carries it is stored even
    // when nothing differs.
    const bool typed = object.contains(QLatin1String("OutletType"));
    if (typed)
        outlet->setOutletType(object.value(QLatin1String("OutletType")).toString());
    // The write itself happens in this condition: it is reached when there is something to store
    // and a hook to do it, and the warning follows when the hook returns false.
    if ((typed || changed) && m_hooks.writeNodeConfig && !m_hooks.writeNodeConfig(outlet))
        qCWarning(lcKnServerMqtt) << "_handleMessageConfiguration"
                                  << "failed to store configuration to file!";
}

void KnNodeConnectionMqttHandler::_handleMessageFirmwareVersion(KnOutlet* outlet,
                                                                const QByteArray& payload)
{
    // Firmware belongs to the station as a whole and is tracked at outlet 1; a Version from
    // another outlet changes no firmware data.
    if (outlet->evseId() != 1)
        return;
    outlet->setFirmwareVersion(QString::fromUtf8(payload));
    // Without a hook, or with no firmware for the platform, the string is empty and no upgrade is
    // started.
    const QString served = m_hooks.servedFirmwareVersion
                               ? m_hooks.servedFirmwareVersion(outlet->platform())
                               : QString();
    if (!served.isEmpty() && outlet->needFirmwareUpgrade(served))
        _initiateFirmwareUpgrade(outlet);
}

// The address is asked for without blocking; without one the node is asked again at its next
// Version.
void KnNodeConnectionMqttHandler::_initiateFirmwareUpgrade(KnOutlet* outlet)
{
    if (!m_hooks.lanAddress)
        return;
    // The answer may come later, so the key is kept instead of the pointer and the outlet is
    // looked up again then. An entry replaced in the meantime yields its new outlet.
    const QString key = _key(outlet);
    m_hooks.lanAddress(this, [this, key](const QString& address) {
        const auto entry = m_outlets.constFind(key);
        if (entry == m_outlets.constEnd())
            return;
        KnOutlet* target = entry->outlet;
        if (address.isEmpty()) {
            qCCritical(lcKnServerMqtt)
                << "_initiateFirmwareUpgrade"
                << "No LAN address, not sending FirmwareUpgrade command to" << target->name();
            return;
        }
        qCDebug(lcKnServerMqtt) << "_initiateFirmwareUpgrade"
                                << "sending FirmwareUpgrade command to" << target->name();
        _publish(buildTopic(target, QStringLiteral("Command"), false),
                 SiteLinkWire::firmwareUpgradeCommand(address, target->platform() == 0,
                                                      StationPorts::firmware()));
    });
}

void KnNodeConnectionMqttHandler::_publishMessageStationFuse(KnOutlet* outlet)
{
    if (outlet->evseId() != 1)
        return;
    // The station's fuse is the one directly above outlet 1 in the tree. Without a parent there is
    // no rating to tell, and nothing is sent.
    KnFuse* fuse = outlet->parentFuse();
    if (!fuse) {
        qCWarning(lcKnServerMqtt) << "_publishMessageStationFuse"
                                  << "Outlet" << outlet->name() << "has no parent";
        return;
    }
    _publish(buildTopic(outlet, QStringLiteral("StationFuse"), false),
             QByteArray::number(fuse->rating()));
}

void KnNodeConnectionMqttHandler::_publishMessageStationPhaseRotation(KnOutlet* outlet)
{
    if (outlet->evseId() != 1)
        return;
    const int rotation = outlet->stationPhaseRotation();
    // 0 stands for a rotation that was not set. It is not sent, so the node does not take it for a
    // real one.
    if (rotation == 0) {
        qCWarning(lcKnServerMqtt) << "_publishMessageStationPhaseRotation"
                                  << "cannot report phase rotation to" << outlet->name()
                                  << "it is unknown/unset.";
        return;
    }
    _publish(buildTopic(outlet, QStringLiteral("StationPhaseRotation"), false),
             QByteArray::number(rotation));
}

void KnNodeConnectionMqttHandler::_publish(const QString& topic, const QByteArray& payload)
{
    m_client->publish(topic, payload, Qos, false);
}

// The current and the output are separate messages. For a phase-switching outlet the output goes
// first and the current last; for another outlet the current is all there is.
void KnNodeConnectionMqttHandler::sendAssignment(KnOutlet* outlet)
{
    if (outlet->phaseSwitching()) {
        _publish(buildTopic(outlet, QStringLiteral("PhaseOutput"), true),
                 QByteArray::number(int(outlet->phaseAssignment())));
    }
    _publish(buildTopic(outlet, QStringLiteral("AssignedCurrent"), true),
             QByteArray::number(outlet->usableCurrent()));
}

// Here the current goes first, the reverse of sendAssignment. Besides outside callers, a Version
// report calls this for each outlet of the station.
void KnNodeConnectionMqttHandler::sendFallback(KnOutlet* outlet)
{
    _publish(buildTopic(outlet, QStringLiteral("FallbackCurrent"), true),
             QByteArray::number(outlet->fallbackCurrent()));
    if (outlet->phaseSwitching()) {
        _publish(buildTopic(outlet, QStringLiteral("FallbackOutput"), true),
                 QByteArray::number(int(outlet->fallbackOutput())));
    }
}

// Sends the value as it stands, 0 included; the test for a value above 0 is made by the Version
// branch, not here.
void KnNodeConnectionMqttHandler::sendCommunicationTimeout(KnOutlet* outlet)
{
    _publish(buildTopic(outlet, QStringLiteral("CommunicationTimeout"), false),
             QByteArray::number(qint64(outlet->communicationTimeout())));
}
