// StartTransaction and StopTransaction with their vendor forms, and their answers written into
// the session, its outlet and the cache.
#include "centralsystem.h"

#include "authorizationhandler.h"
#include "chargesession.h"
#include "chargestation.h"
#include "embeddedstation.h"
#include "idtoken.h"
#include "logging.h"
#include "metervalues.h"
#include "ocppfields.h"
#include "ocppsetting.h"
#include "ocppwirenames.h"
#include "outlet.h"
#include "stopreason.h"

#include <algorithm>

namespace Ocpp {
namespace {
// OCPP 1.6 has no emergency stop or invalid time among its reasons.
QString stopReasonText(StopReason reason)
{
    switch (reason) {
    case StopReason::EmergencyStop:
    case StopReason::InvalidTime:
        return QStringLiteral("Other");
    default:
        return stopReasonToString(reason);
    }
}

QString tagText(const ChargeSession& session)
{
    return session.tag() ? session.tag()->toString() : QString();
}

// The transaction id of an answer, when it is a whole number in range.
std::optional<int> transactionIdOf(const QJsonObject& answer)
{
    try {
        return getInt(answer, QStringLiteral("transactionId"));
    } catch (const OcppWsError::Error&) {
        return std::nullopt;
    }
}

bool isCurrentSession(Outlet* outlet, const ChargeSession& session)
{
    return outlet && outlet->session() && outlet->session()->id() == session.id();
}

bool isWaiting(const QHash<QString, ChargeSession>& inFlight, const QUuid& id)
{
    return std::any_of(inFlight.cbegin(), inFlight.cend(),
                       [&](const ChargeSession& waiting) { return waiting.id() == id; });
}

std::optional<ChargeSession> take(QHash<QString, ChargeSession>& inFlight, const QString& uniqueId)
{
    const auto found = inFlight.find(uniqueId);
    if (found == inFlight.end())
        return std::nullopt;
    ChargeSession session = *found;
    inFlight.erase(found);
    return session;
}
} // namespace

ChargeStation* CentralSystem::_station() const
{
    return m_station ? m_station : EmbeddedStation::instance();
}

void CentralSystem::startTransaction(const ChargeSession& session)
{
    if (!isRegistered()) {
        qCDebug(lcBackendOcppJV16) << "startTransaction"
                                   << "No backend available";
        return;
    }
    // Its answer still comes, for this session; a second call would open a second transaction.
    if (isWaiting(m_startsInFlight, session.id())) {
        qCInfo(lcBackendOcppJV16) << "startTransaction"
                                  << "Start of" << session.id() << "still waits for its answer";
        return;
    }
    const int connector = quint8(session.connectorId());
    if (connector == 0) {
        qCCritical(lcBackendOcppJV16) << "startTransaction"
                                      << "Session has no outlet";
        emit startTransactionResponse(false, session.id(), 0, QString());
        return;
    }
    QString idTag = tagText(session);
    if (idTag.isEmpty()) {
        qCWarning(lcBackendOcppJV16) << "startTransaction"
                                     << "idTag string is empty, defaulting to"
                                     << "Unknown";
        idTag = QStringLiteral("Unknown");
    }
    _warnIfTooLong("idTag", idTag, 20);
    QJsonObject payload{{QStringLiteral("connectorId"), connector},
                        {QStringLiteral("idTag"), idTag},
                        {QStringLiteral("meterStart"), session.startEnergy().wattHours()}};
    if (session.reservationId() != 0)
        payload.insert(QStringLiteral("reservationId"), session.reservationId());
    payload.insert(QStringLiteral("timestamp"), session.startTime().toString(Qt::ISODate));
    qCDebug(lcBackendOcppJV16) << "startTransaction" << payload;
    m_startsInFlight.insert(
        _queueTransactionCall(Request::StartTransaction, ExtendedStartTransactionRequest, payload),
        session);
}

void CentralSystem::_decodeStartTransactionResponse(const QJsonObject& payload,
                                                    const QString& uniqueId)
{
    const auto session = m_startsInFlight.constFind(uniqueId);
    if (session == m_startsInFlight.cend()) {
        qCCritical(lcBackendBase) << "onStartTransactionResponse"
                                  << "No session recorded!";
        return;
    }
    const std::optional<int> transactionId = transactionIdOf(payload);
    if (!transactionId) {
        _onStartTransactionError(QStringLiteral("StartTransaction answer without transactionId"),
                                 uniqueId);
        return;
    }
    const std::shared_ptr<IdToken> token =
        decodeIdTagInfo(session->tag(), payload.value(QLatin1String("idTagInfo")).toObject());
    onStartTransactionResponse(uniqueId, *transactionId, token);
}

void CentralSystem::_decodeExtendedStartTransactionResponse(const QString& data,
                                                            const QString& uniqueId)
{
    const QJsonObject answer = parseJsonObject(data);
    const std::optional<int> transactionId = transactionIdOf(answer);
    if (!transactionId) {
        _onStartTransactionError(QStringLiteral("StartTransaction answer without transactionId"),
                                 uniqueId);
        return;
    }
    std::shared_ptr<IdToken> token;
    const auto session = m_startsInFlight.constFind(uniqueId);
    if (session != m_startsInFlight.cend()) {
        token =
            decodeIdTagInfo(session->tag(), answer.value(QLatin1String("idTagInfo")).toObject());
        if (token)
            token->setEvseId(answer.value(QLatin1String("AuthorizedEvseId")).toInt());
    } else {
        token = std::make_shared<IdToken>();
    }
    onStartTransactionResponse(uniqueId, *transactionId, token);
}

void CentralSystem::onStartTransactionResponse(const QString& uniqueId, int transactionId,
                                               std::shared_ptr<IdToken> token)
{
    const std::optional<ChargeSession> answered = _takeStart(uniqueId);
    if (!answered) {
        qCCritical(lcBackendBase) << "onStartTransactionResponse"
                                  << "No session recorded!";
        return;
    }
    const ChargeSession& session = *answered;
    ChargeStation* station = _station();
    Outlet* outlet = station ? station->outlet(session.connectorId()) : nullptr;
    if (isCurrentSession(outlet, session))
        outlet->updateTransactionId(transactionId);
    const AuthorizationStatus status = token ? token->status() : AuthorizationStatus::Invalid;
    switch (status) {
    case AuthorizationStatus::Blocked:
    case AuthorizationStatus::ConcurrentTx:
    case AuthorizationStatus::Expired:
        abortSession(session, transactionId);
        break;
    case AuthorizationStatus::Invalid:
        if (setting(Setting::StopTransactionOnInvalidId).toBool())
            abortSession(session, transactionId);
        else if (token && isCurrentSession(outlet, session))
            outlet->updateSessionTag(*token);
        break;
    default:
        break;
    }
    if (token)
        AuthorizationHandler::instance().updateCache(token);
    emit startTransactionResponse(true, session.id(), transactionId, QString());
}

void CentralSystem::_onStartTransactionError(const QString& reason, const QString& uniqueId,
                                             const QString& errorCode)
{
    _onRequestError(reason);
    const std::optional<ChargeSession> session = _takeStart(uniqueId);
    if (!session) {
        qCCritical(lcBackendBase) << "_onStartTransactionError"
                                  << "No session recorded!";
        return;
    }
    emit startTransactionResponse(false, session->id(), 0, errorCode);
}

std::optional<ChargeSession> CentralSystem::_takeStart(const QString& uniqueId)
{
    return take(m_startsInFlight, uniqueId);
}

std::optional<ChargeSession> CentralSystem::_takeStop(const QString& uniqueId)
{
    return take(m_stopsInFlight, uniqueId);
}

void CentralSystem::abortSession(const ChargeSession& session, int transactionId)
{
    qCWarning(lcBackendBase).noquote()
        << "abortSession" << session.id().toString(QUuid::WithoutBraces)
        << " with OCPP ID: " << transactionId << " was not clear to charge. Aborting...";
    ChargeStation* station = _station();
    Outlet* outlet = station ? station->outlet(session.connectorId()) : nullptr;
    if (isCurrentSession(outlet, session))
        outlet->stop(StopReason::DeAuthorized);
}

void CentralSystem::stopTransaction(const ChargeSession& session)
{
    qCDebug(lcBackendOcppJV16) << "stopTransaction" << session.ocppTransaction();
    if (session.ocppTransaction() == 0) {
        qCCritical(lcBackendOcppJV16) << "stopTransaction"
                                      << "Session has no transaction. Sending startTransaction";
        startTransaction(session);
        emit stopTransactionResponse(false, session.id(), QString());
        return;
    }
    qCInfo(lcBackendOcppJV16) << "stopTransaction"
                              << "OCPP closeAccountingRecord send stopTransaction" << session.id();
    if (isWaiting(m_stopsInFlight, session.id())) {
        qCInfo(lcBackendOcppJV16) << "stopTransaction"
                                  << "Stop of" << session.id() << "still waits for its answer";
        return;
    }
    _warnIfTooLong("idTag", tagText(session), 20);
    QJsonObject payload{{QStringLiteral("idTag"), tagText(session)},
                        {QStringLiteral("meterStop"), session.stopEnergy().wattHours()},
                        {QStringLiteral("transactionId"), session.ocppTransaction()},
                        {QStringLiteral("timestamp"), session.stopTime().toString(Qt::ISODate)},
                        {QStringLiteral("reason"), stopReasonText(session.stopReason())}};
    const QString ocmf = session.openChargeMeterRawData();
    if (!ocmf.isEmpty())
        payload.insert(QStringLiteral("transactionData"),
                       _encodeMeterValue(
                           MeterValues::fromOcmf(ocmf, session.connectorId(), session.stopTime())));
    qCDebug(lcBackendOcppJV16) << "stopTransaction" << payload;
    if (!isRegistered()) {
        qCWarning(lcBackendOcppJV16) << "stopTransaction"
                                     << "Not clear to send";
        emit stopTransactionResponse(false, session.id(), QString());
        return;
    }
    m_stopsInFlight.insert(
        _queueTransactionCall(Request::StopTransaction, ExtendedStopTransactionRequest, payload),
        session);
}

QString CentralSystem::_queueTransactionCall(Request request, DataTransferMessageId extended,
                                             const QJsonObject& payload)
{
    const QString messageId = m_extendedAuthorize && m_extendedTransactions
                                  ? _sendDataTransfer(extended, payload, WireNames::HalvernVendor)
                                  : _queueMessage(request, payload);
    _markTransactionCall(messageId);
    return messageId;
}

void CentralSystem::_decodeStopTransactionResponse(const QJsonObject& payload,
                                                   const QString& uniqueId)
{
    std::shared_ptr<IdToken> token = std::make_shared<IdToken>();
    const auto session = m_stopsInFlight.constFind(uniqueId);
    if (session != m_stopsInFlight.cend() && payload.contains(QLatin1String("idTagInfo")))
        token =
            decodeIdTagInfo(session->tag(), payload.value(QLatin1String("idTagInfo")).toObject());
    onStopTransactionResponse(uniqueId, token);
}

void CentralSystem::_decodeExtendedStopTransactionResponse(const QString& data,
                                                           const QString& uniqueId)
{
    std::shared_ptr<IdToken> token;
    const auto session = m_stopsInFlight.constFind(uniqueId);
    if (session != m_stopsInFlight.cend()) {
        const QJsonObject answer = parseJsonObject(data);
        token =
            decodeIdTagInfo(session->tag(), answer.value(QLatin1String("idTagInfo")).toObject());
        if (token)
            token->setEvseId(answer.value(QLatin1String("AuthorizedEvseId")).toInt());
    }
    onStopTransactionResponse(uniqueId, token);
}

void CentralSystem::onStopTransactionResponse(const QString& uniqueId,
                                              std::shared_ptr<IdToken> token)
{
    const std::optional<ChargeSession> session = _takeStop(uniqueId);
    if (!session) {
        qCCritical(lcBackendBase) << "stopTransactionSession was nullptr";
        return;
    }
    if (token && token->isValid())
        AuthorizationHandler::instance().updateCache(token);
    emit stopTransactionResponse(true, session->id(), QString());
}

void CentralSystem::_onStopTransactionError(const QString& reason, const QString& uniqueId,
                                            const QString& errorCode)
{
    qCInfo(lcBackendBase) << "_onStopTransactionError";
    _onRequestError(reason);
    const std::optional<ChargeSession> session = _takeStop(uniqueId);
    if (!session) {
        qCCritical(lcBackendBase) << "stopTransactionSession was nullptr";
        return;
    }
    emit stopTransactionResponse(false, session->id(), errorCode);
}

} // namespace Ocpp
