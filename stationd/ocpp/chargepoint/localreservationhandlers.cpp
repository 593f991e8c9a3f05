// The local list and reservation calls.
#include "chargepoint16.h"

#include "alarmtypes.h"
#include "authorizationhandler.h"
#include "chargestate.h"
#include "embeddedstation.h"
#include "idtoken.h"
#include "logging.h"
#include "ocppfields.h"
#include "ocppsetting.h"
#include "outlet.h"

#include <QJsonArray>

namespace Ocpp {
namespace {
using OcppWsError::PropertyConstraintViolation;

QJsonObject status(const char* word)
{
    return {{QStringLiteral("status"), QLatin1String(word)}};
}

// One element of the list: a token to store, or (without idTagInfo) one to remove.
struct ListChange {
    std::shared_ptr<IdToken> token;
    bool remove = false;
};

ListChange readElement(const QJsonObject& element)
{
    requireField(element, QStringLiteral("idTag"));
    ListChange change{
        std::make_shared<IdToken>(getString(element, QStringLiteral("idTag"), MaxLength::IdTag))};
    if (!element.contains(QLatin1String("idTagInfo"))) {
        change.remove = true;
        return change;
    }
    const QJsonObject info = getObject(element, QStringLiteral("idTagInfo"));
    requireField(info, QStringLiteral("status"));
    // In the order of AuthorizationStatus.
    change.token->setStatus(AuthorizationStatus(
        getEnum(info, QStringLiteral("status"),
                {"Accepted", "Blocked", "ConcurrentTx", "Expired", "Invalid"})));
    if (info.contains(QLatin1String("parentIdTag")))
        change.token->setParentIdTag(
            getString(info, QStringLiteral("parentIdTag"), MaxLength::IdTag));
    if (info.contains(QLatin1String("evseId")))
        change.token->setEvseId(getInt(info, QStringLiteral("evseId")));
    if (info.contains(QLatin1String("expiryDate")))
        change.token->setExpiryDate(getDateTime(info, QStringLiteral("expiryDate")));
    return change;
}
} // namespace

QJsonObject ChargePoint16::_handleGetLocalListVersion()
{
    return {{QStringLiteral("listVersion"), AuthorizationHandler::instance().localListVersion()}};
}

// Everything is checked before anything changes; then the list changes in one transaction, so
// a bad element leaves the old list and version, and a long list costs one commit.
QJsonObject ChargePoint16::_handleSendLocalList(QJsonObject payload)
{
    requireField(payload, QStringLiteral("listVersion"));
    requireField(payload, QStringLiteral("updateType"));
    const int listVersion = getInt(payload, QStringLiteral("listVersion"));
    const bool full = getEnum(payload, QStringLiteral("updateType"), {"Differential", "Full"}) == 1;

    AuthorizationHandler& handler = AuthorizationHandler::instance();
    const int current = handler.localListVersion();
    if (current == -1)
        return status("Failed");
    if (!full && current >= listVersion) {
        qCCritical(lcChargepointOcppJV16).noquote()
            << "_handleSendLocalList"
            << QStringLiteral("VersionMismatch: %1 vs local: %2").arg(listVersion).arg(current);
        return status("VersionMismatch");
    }

    const QJsonArray elements = payload.contains(QLatin1String("localAuthorizationList"))
                                    ? getArray(payload, QStringLiteral("localAuthorizationList"))
                                    : QJsonArray();
    const int count = int(elements.size());
    qCDebug(lcChargepointOcppJV16) << "Number of elements" << count;
    const int maxSend = setting(Setting::SendLocalListMaxLength).toInt();
    if (count > maxSend) {
        qCCritical(lcChargepointOcppJV16)
            << "_handleSendLocalList"
            << "Received" << count << "elements but max is" << maxSend;
        throw PropertyConstraintViolation(
            QStringLiteral("Too many idTag's being sent, %1 (%2)").arg(count).arg(maxSend));
    }
    // A full update replaces the list, so only its own elements count then.
    const int kept = full ? 0 : handler.localListSize();
    if (kept + count > setting(Setting::LocalAuthListMaxLength).toInt()) {
        qCCritical(lcChargepointOcppJV16) << "_handleSendLocalList"
                                          << "Resulting local list size would be too large!";
        throw PropertyConstraintViolation(
            QStringLiteral("Too many idTag's to store, %1, (has already %2)").arg(count).arg(kept));
    }
    QList<ListChange> changes;
    changes.reserve(count);
    for (const QJsonValue& element : elements)
        changes << readElement(objectElement(element, QStringLiteral("localAuthorizationList")));
    // A tag the station would not keep of its own (the bus refuses it too) fails the whole list:
    // the central system then knows the station does not hold what it sent. A removal passes,
    // so that an entry stored before this rule can still go.
    const int outlets = m_station ? int(m_station->outlets().size()) : -1;
    for (const ListChange& change : std::as_const(changes)) {
        if (change.remove)
            continue;
        if (const std::optional<QString> refusal =
                change.token->storageRefusal(change.token->evseId(), outlets)) {
            qCCritical(lcChargepointOcppJV16)
                << "_handleSendLocalList" << *refusal << change.token->id().left(MaxLength::IdTag);
            return status("Failed");
        }
    }

    const auto apply = [&] {
        if (full) {
            qCWarning(lcChargepointOcppJV16) << "_handleSendLocalList"
                                             << "Full update, dropping existing users";
            if (!handler.clearLocalList())
                return false;
        }
        // An entry the tables did not take undoes the whole change: the central system is told
        // "Failed" rather than "Accepted" for a list the station does not hold.
        for (const ListChange& change : std::as_const(changes)) {
            const bool kept = change.remove ? handler.removeFromLocalList(change.token)
                                            : handler.addToLocalList(change.token);
            if (!kept)
                return false;
        }
        handler.setLocalListVersion(listVersion);
        return true;
    };
    const bool applied = handler.changeLocalList(apply);
    return status(applied ? "Accepted" : "Failed");
}

QJsonObject ChargePoint16::_handleReserveNow(QJsonObject payload)
{
    for (const char* key : {"connectorId", "expiryDate", "idTag", "reservationId"})
        requireField(payload, QLatin1String(key));
    const int connectorId = getInt(payload, QStringLiteral("connectorId"));
    const QDateTime expiry = getDateTime(payload, QStringLiteral("expiryDate"));
    const QString idTag = getString(payload, QStringLiteral("idTag"), MaxLength::IdTag);
    const int reservationId = getInt(payload, QStringLiteral("reservationId"));
    const QString parent = payload.contains(QLatin1String("parentIdTag"))
                               ? getString(payload, QStringLiteral("parentIdTag"), MaxLength::IdTag)
                               : QString();
    Outlet* outlet = _outlet(connectorId);
    if (!outlet)
        return status("Rejected");
    // No vehicle can present a tag the station would not keep.
    if (const std::optional<QString> refusal = IdToken(idTag).storageRefusal()) {
        qCWarning(lcChargepointOcppJV16)
            << "_handleReserveNow" << *refusal << idTag.left(MaxLength::IdTag);
        return status("Rejected");
    }
    if (outlet->hasAlarm(Alarms::AlarmType::Fuse))
        return status("Faulted");
    const EvseManagerTypes::ChargeState state = outlet->chargeState();
    if (isOccupied(state))
        return status("Occupied");
    if (isDisabled(state))
        return status("Unavailable");
    if (isFaulted(state))
        return status("Faulted");
    if (expiry < QDateTime::currentDateTimeUtc())
        throw PropertyConstraintViolation(
            QStringLiteral("%1 is not a date in the future").arg(expiry.toString(Qt::TextDate)));
    return status(outlet->reserveNow(reservationId, idTag, expiry, parent) ? "Accepted"
                                                                           : "Occupied");
}

QJsonObject ChargePoint16::_handleCancelReservation(QJsonObject payload)
{
    requireField(payload, QStringLiteral("reservationId"));
    const int reservationId = getInt(payload, QStringLiteral("reservationId"));
    if (m_station)
        for (Outlet* outlet : m_station->outlets())
            if (outlet->cancelReservation(reservationId))
                return status("Accepted");
    return status("Rejected");
}

} // namespace Ocpp
