// The core-profile calls: configuration, reset, unlock, availability, cache, remote start and
// stop, trigger.
#include "chargepoint16.h"

#include "authorizationhandler.h"
#include "availabilitysetting.h"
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

QJsonObject status(const char* word)
{
    return {{QStringLiteral("status"), QLatin1String(word)}};
}

// A session object may exist without being valid, and both cases count as no session. The outlet
// itself must not be null.
bool hasValidSession(Outlet* outlet)
{
    ChargeSession* session = outlet->session();
    return session && session->isValid();
}

// What ChangeAvailability asks for is stored before anything follows it, so that no answer
// promises what a restart would undo.
bool storeAvailability(const QList<int>& indices, bool operative)
{
    // The whole list is edited in memory and stored with one call, so the entries of several
    // connectors and the station's entry 0 go out together.
    QStringList entries = AvailabilitySetting::entries();
    for (const int index : indices)
        AvailabilitySetting::set(entries, index, operative);
    if (AvailabilitySetting::store(entries))
        return true;
    qCWarning(lcChargepointOcppJV16) << "_handleChangeAvailability"
                                     << "Rejected: the availability could not be stored";
    return false;
}

// A presented identifier matches a reservation as the outlet compares them.
bool matchesReservation(const IdToken& presented, const IdToken& reserved)
{
    // The second test looks at the id text alone and ignores case, so "ab12" matches a reservation
    // for "AB12". An empty reserved id is kept out of it, as it would otherwise match an empty
    // presented one.
    return presented == reserved ||
           (!reserved.id().isEmpty() &&
            presented.id().compare(reserved.id(), Qt::CaseInsensitive) == 0);
}
} // namespace

// Connector 0 means the station as a whole and gives null before the station is asked. A caller
// that accepts 0 must therefore tell it apart from a missing port by the number, not by the
// pointer.
Outlet* ChargePoint16::_outlet(int connectorId) const
{
    return m_station && connectorId > 0 ? m_station->outlet(connectorId) : nullptr;
}

QJsonObject ChargePoint16::_handleChangeConfiguration(QJsonObject payload)
{
    requireField(payload, QStringLiteral("key"));
    requireField(payload, QStringLiteral("value"));
    const QString key = getString(payload, QStringLiteral("key"), MaxLength::CiString50);
    const QString value = getString(payload, QStringLiteral("value"), MaxLength::CiString500);
    ConfigurationManager* configuration = ConfigurationManager::instance();
    // Without a configuration manager any key is answered as NotSupported.
    const int result = configuration ? configuration->changeConfiguration(key, value)
                                     : ConfigurationManager::NotSupported;
    // The result is used as an index, so the words must keep the order of the result codes: 0 is
    // Accepted, 2 is RebootRequired. A value outside 0 to 3 becomes Rejected instead of reading
    // past the array.
    static const char* const Words[] = {"Accepted", "Rejected", "RebootRequired", "NotSupported"};
    return status(result >= 0 && result < 4 ? Words[result] : "Rejected");
}

QJsonObject ChargePoint16::_handleGetConfiguration(QJsonObject payload)
{
    // A missing "key" and an empty list come to the same thing: the query without keys is used.
    const QStringList keys =
        payload.contains(QLatin1String("key"))
            ? getStringList(payload, QStringLiteral("key"), MaxLength::CiString50)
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
    const QStringList unknown = configuration->unknownKeys(keys);
    QJsonObject reply;
    // Empty lists are left out of the reply, so a request whose keys are all unknown is answered
    // with "unknownKey" alone.
    if (!known.isEmpty())
        reply.insert(QStringLiteral("configurationKey"), known);
    if (!unknown.isEmpty())
        reply.insert(QStringLiteral("unknownKey"), QJsonArray::fromStringList(unknown));
    return reply;
}

QJsonObject ChargePoint16::_handleReset(QJsonObject payload)
{
    const bool hard = getEnum(payload, QStringLiteral("type"), {"Hard", "Soft"}) == 0;
    // Exactly one of the two is called, and neither without a station, which then reads as
    // Rejected.
    const bool done = m_station && (hard ? m_station->reboot() : m_station->softReset());
    return status(done ? "Accepted" : "Rejected");
}

QJsonObject ChargePoint16::_handleUnlockConnector(QJsonObject payload)
{
    requireField(payload, QStringLiteral("connectorId"));
    Outlet* outlet = _outlet(getInt(payload, QStringLiteral("connectorId")));
    // The null test also covers connector 0 and ports the station lacks; they get the same
    // NotSupported as an outlet of another type.
    if (!outlet || outlet->connectorType() != EvseManagerTypes::ConnectorType::MennekesOutlet)
        return status("NotSupported");
    return status(outlet->unlockConnector() ? "Unlocked" : "UnlockFailed");
}

// Works in a fixed order: find the targets, store the new availability, then change the outlets.
// For connector 0 the targets are all outlets. The station's own entry, index 0, is written with
// each Operative request, but with an Inoperative one only if no outlet is left in service.
QJsonObject ChargePoint16::_handleChangeAvailability(QJsonObject payload)
{
    requireField(payload, QStringLiteral("connectorId"));
    requireField(payload, QStringLiteral("type"));
    const int connectorId = getInt(payload, QStringLiteral("connectorId"));
    const QString type = getString(payload, QStringLiteral("type"));
    qCInfo(lcChargepointOcppJV16) << "_handleChangeAvailability" << connectorId << type;
    Outlet* outlet = _outlet(connectorId);
    // From here on a null outlet can only mean connector 0, and the code below uses it as the sign
    // for the whole station.
    if ((connectorId != 0 && !outlet) || !m_station)
        return status("Rejected");
    ConfigurationManager* configuration = ConfigurationManager::instance();
    const QList<Outlet*> targets = outlet ? QList<Outlet*>{outlet} : m_station->outlets();
    QList<int> indices;
    for (Outlet* each : targets)
        indices << each->port();
    if (enumIndex(type, {"Inoperative", "Operative"}) == 1) {
        // Connector 0 too: the station itself becomes operative, as per connector.
        indices << 0;
        if (!storeAvailability(indices, true))
            return status("Rejected");
        if (outlet) {
            outlet->enable();
        } else {
            m_station->enable();
        }
        // Enabling a single outlet also brings the station itself back, since its entry 0 has just
        // been stored as operative.
        if (!m_station->isOperative())
            m_station->setOperative();
        if (configuration)
            configuration->applyRfidEnabled();
        return status("Accepted");
    }
    // The targets count as inoperative already, because they are about to be. With outlets 1 and 2
    // and a request for 1, the result is true if 2 is inoperative or pending, and the station
    // follows; if 2 is in service it is false and the station stays as it is.
    bool allInoperative = true;
    for (Outlet* each : m_station->outlets())
        allInoperative =
            allInoperative && (targets.contains(each) || each->isInoperativeOrPending());
    if (!outlet || allInoperative)
        indices << 0;
    if (!storeAvailability(indices, false))
        return status("Rejected");
    bool scheduled = false;
    for (Outlet* each : targets) {
        // An outlet in an active charge state is marked rather than disabled at once. One such
        // outlet is enough to make the whole answer Scheduled, even when the others were disabled
        // straight away.
        if (isActive(each->chargeState())) {
            each->setInoperative();
            scheduled = true;
        } else {
            each->disable();
        }
    }
    // The same condition as for index 0 above, so that the stored entry and the running station
    // agree.
    if (!outlet || allInoperative)
        m_station->setInoperative();
    // Left out while an outlet is still active; the setting is applied here only when the change
    // took effect at once.
    if (!scheduled && configuration)
        configuration->applyRfidEnabled();
    return status(scheduled ? "Scheduled" : "Accepted");
}

// A failure of the authorization cache ends the call before the software cache and the core dumps
// are touched. Once that cache is cleared the answer is Accepted, whether or not the software
// cache was kept.
QJsonObject ChargePoint16::_handleClearCache()
{
    // A cache that stays would go on authorizing the tags the central system meant to drop.
    if (!AuthorizationHandler::instance().clearCache())
        return status("Rejected");
    // The software cache holds a running upgrade's download (Downloading, Downloaded,
    // Installing).
    const int firmware = StationServices::instance().firmwareState();
    // Values 1, 2 and 4 keep the software cache; any other, 3 included, lets it be cleared.
    if (firmware == 1 || firmware == 2 || firmware == 4)
        qCInfo(lcChargepointOcppJV16) << "_handleClearCache"
                                      << "Firmware upgrade running, software cache kept";
    else
        StationServices::instance().clearSoftwareCache();
    clearCoreDumps();
    return status("Accepted");
}

// Payload, tag and outlet are checked before anything is changed. Accepted has two meanings: with
// AuthorizeRemoteTxRequests on, the tag was handed over for authorization and the start is still
// open; with it off, the outlet's remoteStart() succeeded.
QJsonObject ChargePoint16::_handleRemoteStartTransaction(QJsonObject payload)
{
    requireField(payload, QStringLiteral("idTag"));
    // The station picks no connector by itself, so a request without one is answered as Rejected
    // rather than by an exception.
    if (!payload.contains(QLatin1String("connectorId"))) {
        qCCritical(lcChargepointOcppJV16) << "_handleRemoteStartTransaction"
                                          << "ConnectorId not set";
        return status("Rejected");
    }
    const int connectorId = getInt(payload, QStringLiteral("connectorId"));
    const QString idTag = getString(payload, QStringLiteral("idTag"), MaxLength::IdTag);
    const QJsonObject profile = payload.contains(QLatin1String("chargingProfile"))
                                    ? getObject(payload, QStringLiteral("chargingProfile"))
                                    : QJsonObject();
    // A tag the station would not keep as its own would start a transaction no central system
    // can take.
    if (const std::optional<QString> refusal = IdToken(idTag).storageRefusal()) {
        qCWarning(lcChargepointOcppJV16)
            << "_handleRemoteStartTransaction" << *refusal << idTag.left(MaxLength::IdTag);
        return status("Rejected");
    }
    Outlet* outlet = _outlet(connectorId);
    if (!outlet) {
        qCCritical(lcChargepointOcppJV16) << "Connector does not exist:" << connectorId;
        return status("Rejected");
    }
    // Both tests are needed: an outlet can be refused for a session it still holds or for a charge
    // state in which it is not available.
    if (hasValidSession(outlet) || !isAvailable(outlet->chargeState()))
        return status("Rejected");
    // A profile that breaks a rule throws out of this call, so no transaction is started with its
    // profile silently dropped.
    if (payload.contains(QLatin1String("chargingProfile")))
        _handleRemoteStartTransactionProfile(profile, connectorId, outlet);
    if (setting(Setting::AuthorizeRemoteTxRequests).toBool()) {
        qCDebug(lcChargepointOcppJV16) << "Triggering AuthorizeRemoteTxRequests";
        AuthorizationHandler::instance().authorizeRemoteTag(connectorId, idTag);
        return status("Accepted");
    }
    if (outlet->isReserved()) {
        const std::shared_ptr<IdToken> reserved = outlet->reservationToken();
        // A reservation whose token cannot be had refuses the start too, since there is nothing to
        // compare the tag with.
        if (!reserved || !matchesReservation(IdToken(idTag), *reserved))
            return status("Rejected");
    }
    qCDebug(lcChargepointOcppJV16) << "Performing StartTransactionRequest";
    return status(outlet->remoteStart(idTag) ? "Accepted" : "Rejected");
}

// The outlet's mark removes the connector's TxProfiles when its session ends, also when the
// remote start is then refused.
void ChargePoint16::_handleRemoteStartTransactionProfile(const QJsonObject& profile,
                                                         int connectorId, Outlet* outlet)
{
    // Throws for a malformed profile before anything is installed or marked.
    Schedule schedule = getSchedule(profile);
    // The transaction does not exist yet, so the profile cannot name one.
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
    // getSchedule() leaves the connector open; it comes from the start request, not from the
    // profile.
    schedule.setConnectorId(connectorId);
    ScheduleManager* schedules = m_station ? m_station->scheduleManager() : nullptr;
    // Returns without an exception, so the remote start goes on without the profile and the outlet
    // gets no mark.
    if (!schedules) {
        qCWarning(lcChargepointOcppJV16) << "_handleRemoteStartTransactionProfile"
                                         << "No schedule manager: the profile is not installed";
        return;
    }
    schedules->addSchedule(schedule);
    // Set only once the schedule has been added, so the mark is not left behind by a profile that
    // was refused above.
    outlet->setPendingTxProfile(1);
}

// The request names no connector, so the outlets are searched for the one whose valid session
// carries this transaction id. The first match is stopped and ends the search; no match is
// Rejected.
QJsonObject ChargePoint16::_handleRemoteStopTransaction(QJsonObject payload)
{
    requireField(payload, QStringLiteral("transactionId"));
    const int transactionId = getInt(payload, QStringLiteral("transactionId"));
    if (!m_station)
        return status("Rejected");
    for (Outlet* outlet : m_station->outlets()) {
        // The session test must come first, as it guards the pointer used in the second half.
        if (!hasValidSession(outlet) || outlet->session()->ocppTransaction() != transactionId)
            continue;
        outlet->stop(StopReason::Remote);
        // Tells that the stop was requested; the outlet's result is not waited for.
        return status("Accepted");
    }
    return status("Rejected");
}

QJsonObject ChargePoint16::_handleTriggerMessage(QJsonObject payload)
{
    requireField(payload, QStringLiteral("requestedMessage"));
    // The position is later cast to RequestedMessage, so the words must keep the order of that
    // enum; "Heartbeat", for example, is 3.
    const int kind =
        getEnum(payload, QStringLiteral("requestedMessage"),
                {"BootNotification", "DiagnosticsStatusNotification", "FirmwareStatusNotification",
                 "Heartbeat", "MeterValues", "StatusNotification"});
    // -1 stands for a request without a connector and is passed on as such, distinct from 0 for
    // the station.
    int connector = -1;
    if (payload.contains(QLatin1String("connectorId"))) {
        connector = getInt(payload, QStringLiteral("connectorId"));
        // 0 is let through explicitly, because _outlet() returns null for it just as for an
        // unknown port.
        if (connector != 0 && !_outlet(connector))
            return status("Rejected");
    }
    const bool sent = m_station && m_station->triggerMessage(RequestedMessage(kind), connector);
    return status(sent ? "Accepted" : "Rejected");
}

} // namespace Ocpp
