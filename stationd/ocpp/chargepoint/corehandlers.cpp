// The core-profile calls: configuration, reset, unlock, availability, cache, remote start and
// stop, trigger.
#include "chargepoint16.h"

#include "authorizationhandler.h"
#include "chargesession.h"
#include "chargestate.h"
#include "chargingprofile.h"
#include "configurationmanager.h"
#include "embeddedstation.h"
#include "idtoken.h"
#include "logging.h"
#include "ocppfields.h"
#include "ocppsetting.h"
#include "outlet.h"
#include "requestedmessage.h"
#include "schedulemanager.h"
#include "stationservices.h"
#include "sysmanagercalls.h"

#include <QJsonArray>

namespace Ocpp {
namespace {
using OcppWsError::PropertyConstraintViolation;
using OcppWsError::TypeConstraintViolation;

// OCPP's CiString50Type of unknownKey.
constexpr qsizetype UnknownKeyLength = 50;

QJsonObject status(const char* word)
{
    return {{QStringLiteral("status"), QLatin1String(word)}};
}

[[noreturn]] void notAnEnumValue(const QString& text)
{
    throw PropertyConstraintViolation(QStringLiteral("%1 is not a valid enum value").arg(text));
}

bool hasValidSession(Outlet* outlet)
{
    ChargeSession* session = outlet->session();
    return session && session->isValid();
}

// A presented identifier matches a reservation as the outlet compares them.
bool matchesReservation(const IdToken& presented, const IdToken& reserved)
{
    return presented == reserved ||
           (!reserved.id().isEmpty() &&
            presented.id().compare(reserved.id(), Qt::CaseInsensitive) == 0);
}
} // namespace

Outlet* ChargePoint16::_outlet(int connectorId) const
{
    return m_station && connectorId > 0 ? m_station->outlet(connectorId) : nullptr;
}

QJsonObject ChargePoint16::_handleChangeConfiguration(QJsonObject payload)
{
    requireField(payload, QStringLiteral("key"));
    requireField(payload, QStringLiteral("value"));
    const QString key = getString(payload, QStringLiteral("key"));
    const QString value = getString(payload, QStringLiteral("value"));
    ConfigurationManager* configuration = ConfigurationManager::instance();
    const int result = configuration ? configuration->changeConfiguration(key, value)
                                     : ConfigurationManager::NotSupported;
    static const char* const Words[] = {"Accepted", "Rejected", "RebootRequired", "NotSupported"};
    return status(result >= 0 && result < 4 ? Words[result] : "Rejected");
}

QJsonObject ChargePoint16::_handleGetConfiguration(QJsonObject payload)
{
    const QStringList keys = payload.contains(QLatin1String("key"))
                                 ? getStringList(payload, QStringLiteral("key"))
                                 : QStringList();
    ConfigurationManager* configuration = ConfigurationManager::instance();
    if (!configuration)
        return {};
    const QList<KeyValue> values = keys.isEmpty() ? configuration->ocppGetConfigurationWithNoKeys()
                                                  : configuration->ocppGetConfiguration(keys);
    QJsonArray known;
    for (const KeyValue& value : values)
        known.append(QJsonObject{{QStringLiteral("key"), value.key()},
                                 {QStringLiteral("readonly"), value.readonly() != 0},
                                 {QStringLiteral("value"), value.value()}});
    // Its schema allows 50 characters: a longer key is reported by its first 50.
    QStringList unknown = configuration->unknownKeys(keys);
    for (QString& key : unknown) {
        if (key.size() > UnknownKeyLength) {
            qCWarning(lcChargepointOcppJV16) << "_handleGetConfiguration"
                                             << "Unknown key longer than" << UnknownKeyLength
                                             << "characters, reported cut:" << key;
            key.truncate(UnknownKeyLength);
        }
    }
    QJsonObject reply;
    if (!known.isEmpty())
        reply.insert(QStringLiteral("configurationKey"), known);
    if (!unknown.isEmpty())
        reply.insert(QStringLiteral("unknownKey"), QJsonArray::fromStringList(unknown));
    return reply;
}

QJsonObject ChargePoint16::_handleReset(QJsonObject payload)
{
    const QString type = getString(payload, QStringLiteral("type"));
    requireField(payload, QStringLiteral("type"));
    bool done = false;
    if (type == QLatin1String("Hard"))
        done = m_station && m_station->reboot();
    else if (type == QLatin1String("Soft"))
        done = m_station && m_station->softReset();
    else
        notAnEnumValue(type);
    return status(done ? "Accepted" : "Rejected");
}

QJsonObject ChargePoint16::_handleUnlockConnector(QJsonObject payload)
{
    requireField(payload, QStringLiteral("connectorId"));
    Outlet* outlet = _outlet(getInt(payload, QStringLiteral("connectorId")));
    if (!outlet || outlet->connectorType() != EvseManagerTypes::ConnectorType::MennekesOutlet)
        return status("NotSupported");
    return status(outlet->unlockConnector() ? "Unlocked" : "UnlockFailed");
}

QJsonObject ChargePoint16::_handleChangeAvailability(QJsonObject payload)
{
    requireField(payload, QStringLiteral("connectorId"));
    requireField(payload, QStringLiteral("type"));
    const int connectorId = getInt(payload, QStringLiteral("connectorId"));
    const QString type = getString(payload, QStringLiteral("type"));
    qCInfo(lcChargepointOcppJV16) << "_handleChangeAvailability" << connectorId << type;
    Outlet* outlet = _outlet(connectorId);
    if ((connectorId != 0 && !outlet) || !m_station)
        return status("Rejected");
    ConfigurationManager* configuration = ConfigurationManager::instance();
    if (type == QLatin1String("Operative")) {
        if (outlet) {
            outlet->enable();
        } else {
            m_station->enable();
        }
        // Connector 0 too: the station itself becomes operative, as per connector.
        if (!m_station->isOperative())
            m_station->setOperative();
        if (configuration)
            configuration->applyRfidEnabled();
        return status("Accepted");
    }
    if (type != QLatin1String("Inoperative"))
        notAnEnumValue(type);
    bool scheduled = false;
    const QList<Outlet*> targets = outlet ? QList<Outlet*>{outlet} : m_station->outlets();
    for (Outlet* each : targets) {
        if (isActive(each->chargeState())) {
            each->setInoperative();
            scheduled = true;
        } else {
            each->disable();
        }
    }
    bool allInoperative = true;
    for (Outlet* each : m_station->outlets())
        allInoperative = allInoperative && each->isInoperativeOrPending();
    if (!outlet || allInoperative)
        m_station->setInoperative();
    if (!scheduled && configuration)
        configuration->applyRfidEnabled();
    return status(scheduled ? "Scheduled" : "Accepted");
}

QJsonObject ChargePoint16::_handleClearCache()
{
    AuthorizationHandler::instance().clearCache();
    // The software cache holds a running upgrade's download (Downloading, Downloaded,
    // Installing).
    const int firmware = StationServices::instance().firmwareState();
    if (firmware == 1 || firmware == 2 || firmware == 4)
        qCInfo(lcChargepointOcppJV16) << "_handleClearCache"
                                      << "Firmware upgrade running, software cache kept";
    else
        StationServices::instance().clearSoftwareCache();
    clearCoreDumps();
    return status("Accepted");
}

QJsonObject ChargePoint16::_handleRemoteStartTransaction(QJsonObject payload)
{
    requireField(payload, QStringLiteral("idTag"));
    if (!payload.contains(QLatin1String("connectorId"))) {
        qCCritical(lcChargepointOcppJV16) << "_handleRemoteStartTransaction"
                                          << "ConnectorId not set";
        return status("Rejected");
    }
    const int connectorId = getInt(payload, QStringLiteral("connectorId"));
    const QString idTag = getString(payload, QStringLiteral("idTag"));
    Outlet* outlet = _outlet(connectorId);
    if (!outlet) {
        qCCritical(lcChargepointOcppJV16) << "Connector does not exist:" << connectorId;
        return status("Rejected");
    }
    if (hasValidSession(outlet) || !isAvailable(outlet->chargeState()))
        return status("Rejected");
    if (payload.contains(QLatin1String("chargingProfile")))
        _handleRemoteStartTransactionProfile(payload, outlet);
    if (setting(Setting::AuthorizeRemoteTxRequests).toBool()) {
        qCDebug(lcChargepointOcppJV16) << "Triggering AuthorizeRemoteTxRequests";
        AuthorizationHandler::instance().authorizeRemoteTag(connectorId, idTag);
        return status("Accepted");
    }
    if (outlet->isReserved()) {
        const std::shared_ptr<IdToken> reserved = outlet->reservationToken();
        if (!reserved || !matchesReservation(IdToken(idTag), *reserved))
            return status("Rejected");
    }
    qCDebug(lcChargepointOcppJV16) << "Performing StartTransactionRequest";
    return status(outlet->remoteStart(idTag) ? "Accepted" : "Rejected");
}

// The outlet's mark removes the connector's TxProfiles when its session ends, also when the
// remote start is then refused.
void ChargePoint16::_handleRemoteStartTransactionProfile(const QJsonObject& payload, Outlet* outlet)
{
    Schedule schedule = getSchedule(payload.value(QLatin1String("chargingProfile")).toObject());
    if (schedule.transactionId() != 0) {
        qCCritical(lcChargepointOcppJV16) << "_handleRemoteStartTransactionProfile"
                                          << "transactionId must not be set";
        throw TypeConstraintViolation(QStringLiteral("transactionId must not be set"));
    }
    if (schedule.purpose() != Schedule::TxProfile) {
        qCCritical(lcChargepointOcppJV16) << "chargingProfilePurpose must be of type TxProfile!";
        throw TypeConstraintViolation(
            QStringLiteral("chargingProfilePurpose must be of type TxProfile"));
    }
    schedule.setConnectorId(getInt(payload, QStringLiteral("connectorId")));
    ScheduleManager* schedules = m_station ? m_station->scheduleManager() : nullptr;
    if (!schedules) {
        qCWarning(lcChargepointOcppJV16) << "_handleRemoteStartTransactionProfile"
                                         << "No schedule manager: the profile is not installed";
        return;
    }
    schedules->addSchedule(schedule);
    outlet->setPendingTxProfile(1);
}

QJsonObject ChargePoint16::_handleRemoteStopTransaction(QJsonObject payload)
{
    requireField(payload, QStringLiteral("transactionId"));
    const int transactionId = getInt(payload, QStringLiteral("transactionId"));
    if (!m_station)
        return status("Rejected");
    for (Outlet* outlet : m_station->outlets()) {
        if (!hasValidSession(outlet) || outlet->session()->ocppTransaction() != transactionId)
            continue;
        outlet->stop(StopReason::Remote);
        return status("Accepted");
    }
    return status("Rejected");
}

QJsonObject ChargePoint16::_handleTriggerMessage(QJsonObject payload)
{
    requireField(payload, QStringLiteral("requestedMessage"));
    const QString text = getString(payload, QStringLiteral("requestedMessage"));
    static const char* const Names[] = {"BootNotification",
                                        "DiagnosticsStatusNotification",
                                        "FirmwareStatusNotification",
                                        "Heartbeat",
                                        "MeterValues",
                                        "StatusNotification"};
    int kind = -1;
    for (int i = 0; i < int(std::size(Names)); ++i)
        if (text == QLatin1String(Names[i]))
            kind = i;
    if (kind < 0)
        notAnEnumValue(text);
    int connector = -1;
    if (payload.contains(QLatin1String("connectorId"))) {
        connector = getInt(payload, QStringLiteral("connectorId"));
        if (connector != 0 && !_outlet(connector))
            return status("Rejected");
    }
    const bool sent = m_station && m_station->triggerMessage(RequestedMessage(kind), connector);
    return status(sent ? "Accepted" : "Rejected");
}

} // namespace Ocpp
