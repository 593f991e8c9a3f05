#include "knduzconnectionmqtt.h"

#include "chargestate.h"
#include "configurationmanager.h"
#include "embeddedstation.h"
#include "energymeter.h"
#include "firmwaredownload.h"
#include "knpowercontroller.h"
#include "knutil.h"
#include "logging.h"
#include "mdnsservice.h"
#include "mqttclient.h"
#include "outlet.h"
#include "phaseoutput.h"
#include "settingranges.h"
#include "sitelinktimings.h"
#include "sitelinkwire.h"
#include "stationsetting.h"

#include <QNetworkInterface>

#include <algorithm>
#include <cmath>

namespace {
constexpr int SubscriptionQos = 1;
constexpr int HighestPhaseRotation = 45;
const QString FirmwareUpgradeWord = QStringLiteral("FirmwareUpgrade");

bool storeSetting(Setting setting, const QVariant& value)
{
    ConfigurationManager* manager = ConfigurationManager::instance();
    return manager && manager->setValue(setting, value);
}
} // namespace

KnDuzConnectionMqtt::Station KnDuzConnectionMqtt::Station::embedded()
{
    Station station;
    // None before the start-up built the station and after it went.
    station.outlets = [] {
        EmbeddedStation* station = EmbeddedStation::instance();
        return station ? station->outlets() : QList<Outlet*>();
    };
    station.raiseAlarm = [](Alarms::AlarmType alarm) {
        if (EmbeddedStation* station = EmbeddedStation::instance())
            station->raiseAlarm(alarm);
    };
    station.softReset = [] {
        if (EmbeddedStation* station = EmbeddedStation::instance())
            station->softReset();
    };
    station.lookUpControllers = [] {
        return mdns::MDnsService::instance().resolveServiceType(MdnsServiceType::Knc);
    };
    station.isLocalAddress = [](const QString& address) {
        const QHostAddress wanted(address);
        return !wanted.isNull() &&
               (wanted.isLoopback() || QNetworkInterface::allAddresses().contains(wanted));
    };
    return station;
}

KnDuzConnectionMqtt::KnDuzConnectionMqtt(QObject* parent, Station station)
    : KnDuzConnection(parent)
    , m_station(std::move(station))
    , m_stationIdentity(stationSetting(Setting::ChargeBoxIdentity).toString())
    , m_keyText(stationSetting(Setting::KirnetClientPresharedKey).toString())
    , m_security(stationSetting(Setting::KirnetControllerSecurity).toKnSecuritySetting())
    , m_client(new MqttClient(this))
{
    if (m_security == KnSecuritySetting::Psk && m_keyText.isEmpty()) {
        qCCritical(lcKnClientMqtt) << "KnDuzConnectionMqtt"
                                   << "Kirnet PSK enabled but password is malformed";
        m_station.raiseAlarm(Alarms::AlarmType::KnClientIncorrectPSK);
    }
    m_client->setClientId(QStringLiteral("KN_") + m_stationIdentity);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &KnDuzConnectionMqtt::_lookForController);
    connect(m_client, &MqttClient::connected, this, &KnDuzConnectionMqtt::_onConnected);
    connect(m_client, &MqttClient::disconnected, this, &KnDuzConnectionMqtt::_onDisconnected);
    connect(
        m_client, &MqttClient::messageReceived, this,
        [this](const QByteArray& payload, const QString& topic) { _onReceived(payload, topic); });
    connect(m_client, &MqttClient::tlsAlert, this, &KnDuzConnectionMqtt::_onTlsAlert);
    _lookForController();
}

KnDuzConnectionMqtt::~KnDuzConnectionMqtt() = default;

void KnDuzConnectionMqtt::_lookForController()
{
    qCDebug(lcKnClientMqtt) << "_lookForController";
    if (KnUtil::isKirnetEnabled()) {
        m_candidates.append(
            {quint16(KnUtil::brokerPort()), QStringLiteral("localhost"), m_stationIdentity});
        _connect();
        return;
    }
    m_station.lookUpControllers().then(
        this, [this](const QList<NetworkMdnsService>& services) { _onLookupResult(services); });
}

void KnDuzConnectionMqtt::_onLookupResult(const QList<NetworkMdnsService>& services)
{
    qCDebug(lcKnClientMqtt) << "Service lookup complete";
    if (services.isEmpty()) {
        qCInfo(lcKnClientMqtt) << "No Kirnet controller found";
    } else {
        m_candidates.clear();
        for (const NetworkMdnsService& service : services)
            m_candidates.append({service.port, service.address, service.name});
        const QString wanted = stationSetting(Setting::KncIdentity).toString();
        if (!wanted.isEmpty()) {
            m_candidates.removeIf(
                [&wanted](const KnControllerCandidate& each) { return each.identity != wanted; });
        }
    }
    _connect();
}

void KnDuzConnectionMqtt::_connect()
{
    if (m_candidates.isEmpty()) {
        m_retryTimer.start(SiteLinkTimings::current().lookupRetry);
        return;
    }
    if (m_security != KnSecuritySetting::None && m_security != KnSecuritySetting::Psk) {
        qCWarning(lcKnClientMqtt) << "_connect"
                                  << "Unknown client security setting:" << int(m_security);
        return;
    }
    const KnControllerCandidate candidate = m_candidates.takeFirst();
    m_controllerIdentity = candidate.identity;
    m_controllerHost = candidate.host;
    m_client->setHostname(candidate.host);
    m_client->setPort(candidate.port);
    if (m_security == KnSecuritySetting::None) {
        qCInfo(lcKnClientMqtt) << "_connect"
                               << "Connecting to Kirnet without security." << candidate.identity
                               << candidate.host << candidate.port;
        m_client->setPsk({}, {});
    } else {
        qCInfo(lcKnClientMqtt) << "_connect"
                               << "Connecting to Kirnet using PSK." << candidate.identity
                               << candidate.host << candidate.port;
        m_client->setPsk(QStringLiteral("KN_") + m_stationIdentity, m_keyText);
    }
    m_client->connectToHost();
}

void KnDuzConnectionMqtt::_onTlsAlert(int level, int type)
{
    // Levels and types as TLS numbers them; 20 is a bad record MAC, what mismatched keys give.
    constexpr int Warning = 1;
    constexpr int Fatal = 2;
    constexpr int BadRecordMac = 20;
    if (level == Warning) {
        qCWarning(lcKnClientMqtt) << "Received alert! type:" << type;
    } else if (level == Fatal) {
        qCCritical(lcKnClientMqtt) << "Received fatal alert! type:" << type;
        if (type == BadRecordMac) {
            qCCritical(lcKnClientMqtt) << "onAlertReceived"
                                       << "Failed to communicate with broker (incorrect "
                                          "credentials?)";
            m_station.raiseAlarm(Alarms::AlarmType::KnClientConnectionRefused);
        }
    } else {
        qCWarning(lcKnClientMqtt) << "Received alert with unknown level:" << level
                                  << ", type:" << type;
    }
}

void KnDuzConnectionMqtt::_onConnected()
{
    qCDebug(lcKnClientMqtt) << "_onConnected"
                            << "Connected";
    m_candidates.clear();
    emit connectedToController();
    if (Outlet* outlet = _outlet1())
        outlet->clearAlarm(Alarms::AlarmType::KnClientLostConnection);
    for (const char* kind :
         {"Command", "StationPhaseRotation", "StationFuse", "CommunicationTimeout"}) {
        const QString topic =
            SiteLinkWire::stationTopic(m_stationIdentity, QString::fromLatin1(kind));
        qCDebug(lcKnClientMqtt) << "_onConnected"
                                << "Subscribe to" << topic;
        m_client->subscribe(topic, SubscriptionQos);
    }
    const QList<Outlet*> outlets = m_station.outlets();
    for (Outlet* outlet : outlets) {
        for (const char* kind :
             {"AssignedCurrent", "PhaseOutput", "FallbackCurrent", "FallbackOutput"}) {
            m_client->subscribe(SiteLinkWire::outletTopic(m_stationIdentity, outlet->port(),
                                                          QString::fromLatin1(kind)),
                                SubscriptionQos);
        }
        m_lastConfiguration.remove(outlet->port());
        publishConfiguration(outlet);
    }
    publishVersion();
}

void KnDuzConnectionMqtt::_onDisconnected()
{
    m_controllerIdentity.clear();
    m_controllerHost.clear();
    if (Outlet* outlet = _outlet1())
        outlet->raiseAlarm(Alarms::AlarmType::KnClientLostConnection);
    qCWarning(lcKnClientMqtt) << "_onDisconnected"
                              << "Disconnected from DUZ!";
    _connect();
}

void KnDuzConnectionMqtt::_publish(const QString& topic, const QByteArray& payload, bool retain)
{
    m_client->publish(topic, payload, 0, retain);
}

void KnDuzConnectionMqtt::publishVersion()
{
    _publish(SiteLinkWire::stationTopic(m_stationIdentity, QStringLiteral("Version")),
             stationSetting(Setting::FirmwareVersion).toString().toLatin1(), true);
}

void KnDuzConnectionMqtt::publishState(Outlet* outlet)
{
    _publish(SiteLinkWire::outletTopic(m_stationIdentity, outlet->port(), QStringLiteral("State")),
             QByteArray::number(chargeStateToInt(outlet->chargeState())));
}

void KnDuzConnectionMqtt::publishMaxAllowedCurrent(int port, Ampacity current)
{
    _publish(
        SiteLinkWire::outletTopic(m_stationIdentity, port, QStringLiteral("MaxAllowedCurrent")),
        QByteArray::number(current));
}

void KnDuzConnectionMqtt::publishEvUsesPhase(Outlet* outlet)
{
    for (int phase = 1; phase <= 3; ++phase) {
        _publish(SiteLinkWire::phaseTopic(m_stationIdentity, outlet->port(),
                                          QStringLiteral("EvUsesPhase"), phase),
                 outlet->canUsePhase(phase) ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
    }
}

void KnDuzConnectionMqtt::publishCurrent(Outlet* outlet)
{
    double currents[3];
    EnergyMeter* meter = outlet->energyMeter();
    for (int phase = 1; phase <= 3; ++phase)
        currents[phase - 1] = meter ? meter->current(phase) : std::nan("");
    for (int phase = 1; phase <= 3; ++phase) {
        _publish(SiteLinkWire::phaseTopic(m_stationIdentity, outlet->port(),
                                          QStringLiteral("Current"), phase),
                 SiteLinkWire::currentPayload(currents[phase - 1]));
    }
}

void KnDuzConnectionMqtt::publishHeldCurrent(Outlet* outlet)
{
    // What the outlet daemon was given: the assignment as capped here, or the fallback.
    _publish(
        SiteLinkWire::outletTopic(m_stationIdentity, outlet->port(), QStringLiteral("HeldCurrent")),
        QByteArray::number(outlet->appliedCurrentLimit()));
}

void KnDuzConnectionMqtt::publishConfiguration(Outlet* outlet)
{
    SiteLinkWire::OutletConfiguration configuration;
    const int port = outlet->port();
    configuration.fuseRating = outlet->limit(LIMIT_FUSE);
    configuration.minAllowedCurrent = outlet->minimumCurrent();
    const QList<int> phases = outlet->phases();
    for (int phase = 1; phase <= 3; ++phase)
        configuration.phaseConnected[phase - 1] = phases.contains(phase);
    configuration.phaseSwitching =
        stationSetting(port == 1 ? Setting::Outlet1ACPhaseSwitchingSupported
                                 : Setting::Outlet2ACPhaseSwitchingSupported)
            .toBool();
    configuration.primaryPhase = phases.isEmpty() ? 0 : phases.first();
    switch (outlet->connectorType()) {
    case EvseManagerTypes::ConnectorType::Schuko:
        configuration.outletType = QStringLiteral("Schuko");
        break;
    case EvseManagerTypes::ConnectorType::SAE1772:
    case EvseManagerTypes::ConnectorType::MennekesCable:
    case EvseManagerTypes::ConnectorType::MennekesOutlet:
        configuration.outletType = QStringLiteral("Evse");
        break;
    default:
        configuration.outletType = QStringLiteral("Unknown");
    }
    const QByteArray text = SiteLinkWire::configurationPayload(configuration);
    if (text == m_lastConfiguration.value(port))
        return;
    _publish(SiteLinkWire::outletTopic(m_stationIdentity, port, QStringLiteral("Configuration")),
             text, true);
    m_lastConfiguration.insert(port, text);
}

void KnDuzConnectionMqtt::_onReceived(const QByteArray& message, const QString& topic)
{
    const SiteLinkWire::NodeTopic read = SiteLinkWire::readNodeTopic(topic);
    if (!read.valid) {
        qCCritical(lcKnClientMqtt) << "_onReceived"
                                   << "Topic" << topic << "has invalid format, aborting...";
        return;
    }
    KnNodeMessage received;
    received.payload = message;
    received.resource = knNodeTopicFromString(read.kind);
    if (read.port != 0)
        received.port = read.port;
    _handleKnMessage(received);
}

void KnDuzConnectionMqtt::_handleKnMessage(const KnNodeMessage& message)
{
    qCDebug(lcKnClientMqtt).noquote() << "_handleKnMessage" << message.toString();
    const KnNodeTopic resource = message.resource;
    if (resource == KnNodeTopic::None) {
        qCCritical(lcKnClientMqtt) << "_handleKnMessage"
                                   << "Failed to lookup resource requirements for"
                                   << knNodeTopicName(resource) << ", aborting...";
        return;
    }
    const bool perOutlet =
        resource == KnNodeTopic::AssignedCurrent || resource == KnNodeTopic::PhaseOutput ||
        resource == KnNodeTopic::FallbackCurrent || resource == KnNodeTopic::FallbackOutput;
    if (perOutlet && !message.port) {
        qCCritical(lcKnClientMqtt).noquote()
            << "_handleKnMessage"
            << "No port provided, aborting (" + message.toString() + ")";
        return;
    }
    int value = 0;
    if (resource != KnNodeTopic::Command) {
        bool ok = false;
        value = message.payload.toInt(&ok, 10);
        // Values that would change the station's wiring or its currents must make sense.
        if (ok) {
            switch (resource) {
            case KnNodeTopic::StationFuse:
                ok = value > 0;
                break;
            case KnNodeTopic::StationPhaseRotation:
                ok = value >= 1 && value <= HighestPhaseRotation;
                break;
            case KnNodeTopic::AssignedCurrent:
            case KnNodeTopic::FallbackCurrent:
            case KnNodeTopic::CommunicationTimeout:
                ok = value >= 0;
                break;
            default:
                break;
            }
        }
        if (!ok) {
            qCCritical(lcKnClientMqtt).noquote()
                << "_handleKnMessage"
                << "Invalid message, can not convert to integer (" + message.toString() + ")";
            return;
        }
    }
    const int port = message.port.value_or(0);
    switch (resource) {
    case KnNodeTopic::AssignedCurrent:
        _handleAssignedCurrent(port, value);
        break;
    case KnNodeTopic::PhaseOutput:
        _handlePhaseOutput(port, value);
        break;
    case KnNodeTopic::FallbackCurrent:
        _handleFallbackCurrent(port, value);
        break;
    case KnNodeTopic::CommunicationTimeout:
        emit newCommunicationTimeoutReceived(std::chrono::seconds(value));
        break;
    case KnNodeTopic::FallbackOutput:
        _handleFallbackOutput(port, value);
        break;
    case KnNodeTopic::Command:
        _handleCommand(QString::fromLatin1(message.payload));
        break;
    case KnNodeTopic::StationPhaseRotation:
        _handlePhaseRotation(value);
        break;
    case KnNodeTopic::StationFuse:
        _handleStationFuse(value);
        break;
    case KnNodeTopic::None:
        break;
    }
    emit receivedDuzMessage();
}

void KnDuzConnectionMqtt::_handleAssignedCurrent(int port, int current)
{
    KnPowerController* controller = KnPowerController::instance();
    const Ampacity previous =
        controller ? controller->assignedCurrent(port).value_or(0) : Ampacity(0);
    if (current != previous)
        qCInfo(lcKnClientMqtt) << "_handleAssignedCurrent"
                               << "Port" << port << "assigned current" << current << "A";
    if (controller)
        controller->setAssignedCurrent(port, current);
}

void KnDuzConnectionMqtt::_handlePhaseOutput(int port, int output)
{
    qCInfo(lcKnClientMqtt) << "_handlePhaseOutput"
                           << "Port" << port << "phase output"
                           << phaseOutputToString(PhaseOutput(output));
    if (KnPowerController* controller = KnPowerController::instance())
        controller->assignPhaseOutput(port, PhaseOutput(output));
}

void KnDuzConnectionMqtt::_handleFallbackCurrent(int port, int current)
{
    if (port != 1 && port != 2) {
        qCCritical(lcKnClientMqtt) << "_handleFallbackCurrent"
                                   << "Invalid port" << port;
        return;
    }
    const Setting setting =
        port == 1 ? Setting::Outlet1FallbackCurrent : Setting::Outlet2FallbackCurrent;
    if (stationSetting(setting).toInt() != current) {
        qCInfo(lcKnClientMqtt) << "_handleFallbackCurrent"
                               << "Port" << port << "fallback current" << current << "A";
        storeSetting(setting, current);
    }
    if (KnPowerController* controller = KnPowerController::instance())
        controller->confirmFallback(port);
}

void KnDuzConnectionMqtt::_handleFallbackOutput(int port, int output)
{
    if (port != 1 && port != 2) {
        qCCritical(lcKnClientMqtt) << "_handleFallbackOutput"
                                   << "Invalid port" << port;
        return;
    }
    const Setting setting =
        port == 1 ? Setting::Outlet1FallbackOutput : Setting::Outlet2FallbackOutput;
    if (stationSetting(setting).toInt() == output)
        return;
    qCInfo(lcKnClientMqtt) << "_handleFallbackOutput"
                           << "Port" << port << "fallback output"
                           << phaseOutputToString(PhaseOutput(output));
    storeSetting(setting, output);
}

void KnDuzConnectionMqtt::_handlePhaseRotation(int code)
{
    if (stationSetting(Setting::PhaseRotation).toPhaseRotation() == PhaseRotation(code)) {
        qCInfo(lcKnClientMqtt) << "_handlePhaseRotation"
                               << "Station phase rotation matches duz kirnet.ini";
        return;
    }
    qCWarning(lcKnClientMqtt) << "_handlePhaseRotation"
                              << "Station phase rotation does not match kirnet.ini on duz, "
                                 "updating vantrel.ini and restarting";
    storeSetting(Setting::PhaseRotation, phaseRotationToString(PhaseRotation(code)));
    m_station.softReset();
}

void KnDuzConnectionMqtt::_handleStationFuse(int current)
{
    // A fuse above what the station's outlets draw together limits nothing more than that.
    current = std::min(current, SettingRanges::MaxStationFuse);
    if (stationSetting(Setting::Fuse).toInt() == current)
        return;
    // A refused value restarts nothing: the controller sends it again at every registration.
    if (!storeSetting(Setting::Fuse, current)) {
        qCCritical(lcKnClientMqtt) << "_handleStationFuse"
                                   << "The station fuse" << current << "A is not valid, kept"
                                   << stationSetting(Setting::Fuse).toInt() << "A";
        return;
    }
    qCWarning(lcKnClientMqtt) << "_handleStationFuse"
                              << "Upstream fuse mismatch. Updating setting and perform soft reset";
    m_station.softReset();
}

void KnDuzConnectionMqtt::_handleCommand(const QString& text)
{
    const QStringList fields = text.split(QLatin1Char(','));
    const QString argument = fields.value(1);
    if (fields.first() != FirmwareUpgradeWord) {
        qCCritical(lcKnClientMqtt) << "_handleCommand"
                                   << "Unknown command received:" << text;
        return;
    }
    qCDebug(lcKnClientMqtt) << "_handleCommand"
                            << "Firmware upgrade!";
    // The image is taken only from the controller this node follows.
    if (!_isControllerAddress(argument)) {
        qCCritical(lcKnClientMqtt) << "_handleCommand"
                                   << "Refusing a firmware upgrade from" << argument
                                   << ": not the address of the controller" << m_controllerHost;
        return;
    }
    FirmwareDownload::requestFirmwareDownload(argument);
}

bool KnDuzConnectionMqtt::_isControllerAddress(const QString& address) const
{
    if (m_controllerHost.isEmpty() || address.isEmpty())
        return false;
    if (m_controllerHost == QLatin1String("localhost"))
        return m_station.isLocalAddress && m_station.isLocalAddress(address);
    const QHostAddress wanted(address);
    const QHostAddress controller(m_controllerHost);
    if (wanted.isNull() || controller.isNull())
        return address == m_controllerHost;
    return wanted.isEqual(controller, QHostAddress::ConvertV4MappedToIPv4);
}

Outlet* KnDuzConnectionMqtt::_outlet1() const
{
    const QList<Outlet*> outlets = m_station.outlets();
    for (Outlet* outlet : outlets) {
        if (outlet && outlet->port() == 1)
            return outlet;
    }
    return nullptr;
}
