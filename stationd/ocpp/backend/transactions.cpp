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
} // namespace

ChargeStation* CentralSystem::_station() const
{
    return m_station ? m_station : EmbeddedStation::instance();
}

void CentralSystem::startTransaction(ChargeSession* session)
{
    if (!session)
        return;
    if (!isRegistered()) {
        qCDebug(lcBackendOcppJV16) << "startTransaction"
                                   << "No backend available";
        return;
    }
    if (m_pendingStartSession) {
        qCDebug(lcBackendOcppJV16) << "startTransaction"
                                   << "Running request";
        return;
    }
    const int connector = quint8(session->connectorId());
    if (connector == 0) {
        qCCritical(lcBackendOcppJV16) << "startTransaction"
                                      << "Session has no outlet";
        emit startTransactionResponse(false);
        return;
    }
    QString idTag = tagText(*session);
    if (idTag.isEmpty()) {
        qCWarning(lcBackendOcppJV16) << "startTransaction"
                                     << "idTag string is empty, defaulting to"
                                     << "Unknown";
        idTag = QStringLiteral("Unknown");
    }
    _warnIfTooLong("idTag", idTag, 20);
    QJsonObject payload{{QStringLiteral("connectorId"), connector},
                        {QStringLiteral("idTag"), idTag},
                        {QStringLiteral("meterStart"), session->startEnergy().wattHours()}};
    if (session->reservationId() != 0)
        payload.insert(QStringLiteral("reservationId"), session->reservationId());
    payload.insert(QStringLiteral("timestamp"), session->startTime().toString(Qt::ISODate));
    qCDebug(lcBackendOcppJV16) << "startTransaction" << payload;
    m_pendingStartSession = session;
    if (m_extendedAuthorize && m_extendedTransactions)
        _markTransactionCall(
            _sendDataTransfer(ExtendedStartTransactionRequest, payload, WireNames::HalvernVendor));
    else
        _markTransactionCall(_queueMessage(Request::StartTransaction, payload));
}

void CentralSystem::_decodeStartTransactionResponse(const QJsonObject& payload)
{
    if (!m_pendingStartSession) {
        qCCritical(lcBackendBase) << "onStartTransactionResponse"
                                  << "No session recorded!";
        return;
    }
    const std::optional<int> transactionId = transactionIdOf(payload);
    if (!transactionId) {
        _onStartTransactionError(QStringLiteral("StartTransaction answer without transactionId"));
        return;
    }
    const std::shared_ptr<IdToken> token = decodeIdTagInfo(
        m_pendingStartSession->tag(), payload.value(QLatin1String("idTagInfo")).toObject());
    onStartTransactionResponse(*transactionId, token);
}

void CentralSystem::_decodeExtendedStartTransactionResponse(const QString& data)
{
    const QJsonObject answer = parseJsonObject(data);
    const std::optional<int> transactionId = transactionIdOf(answer);
    if (!transactionId) {
        _onStartTransactionError(QStringLiteral("StartTransaction answer without transactionId"));
        return;
    }
    std::shared_ptr<IdToken> token;
    if (m_pendingStartSession) {
        token = decodeIdTagInfo(m_pendingStartSession->tag(),
                                answer.value(QLatin1String("idTagInfo")).toObject());
        if (token)
            token->setEvseId(answer.value(QLatin1String("AuthorizedEvseId")).toInt());
    } else {
        token = std::make_shared<IdToken>();
    }
    onStartTransactionResponse(*transactionId, token);
}

void CentralSystem::onStartTransactionResponse(int transactionId, std::shared_ptr<IdToken> token)
{
    ChargeSession* session = m_pendingStartSession;
    if (!session) {
        qCCritical(lcBackendBase) << "onStartTransactionResponse"
                                  << "No session recorded!";
        return;
    }
    session->setOcppTransaction(transactionId);
    ChargeStation* station = _station();
    Outlet* outlet = station ? station->outlet(session->connectorId()) : nullptr;
    if (isCurrentSession(outlet, *session))
        outlet->updateTransactionId(transactionId);
    const AuthorizationStatus status = token ? token->status() : AuthorizationStatus::Invalid;
    switch (status) {
    case AuthorizationStatus::Blocked:
    case AuthorizationStatus::ConcurrentTx:
    case AuthorizationStatus::Expired:
        abortSession(session);
        break;
    case AuthorizationStatus::Invalid:
        if (setting(Setting::StopTransactionOnInvalidId).toBool())
            abortSession(session);
        else if (token && isCurrentSession(outlet, *session))
            outlet->updateSessionTag(*token);
        break;
    default:
        break;
    }
    if (token)
        AuthorizationHandler::instance().updateCache(token);
    m_pendingStartSession = nullptr;
    emit startTransactionResponse(true);
}

void CentralSystem::_onStartTransactionError(const QString& reason)
{
    _onRequestError(reason);
    m_pendingStartSession = nullptr;
    emit startTransactionResponse(false);
}

void CentralSystem::abortSession(ChargeSession* session)
{
    qCWarning(lcBackendBase).noquote()
        << "abortSession" << session->id().toString(QUuid::WithoutBraces)
        << " with OCPP ID: " << session->ocppTransaction()
        << " was not clear to charge. Aborting...";
    ChargeStation* station = _station();
    if (Outlet* outlet = station ? station->outlet(session->connectorId()) : nullptr)
        outlet->stop(StopReason::DeAuthorized);
}

void CentralSystem::stopTransaction(ChargeSession* session)
{
    if (!session)
        return;
    qCDebug(lcBackendOcppJV16) << "stopTransaction" << session->ocppTransaction();
    if (session->ocppTransaction() == 0) {
        qCCritical(lcBackendOcppJV16) << "stopTransaction"
                                      << "Session has no transaction. Sending startTransaction";
        startTransaction(session);
        emit stopTransactionResponse(false);
        return;
    }
    qCInfo(lcBackendOcppJV16) << "stopTransaction"
                              << "OCPP closeAccountingRecord send stopTransaction" << session->id();
    if (m_pendingStopSession) {
        qCCritical(lcBackendOcppJV16) << "stopTransaction"
                                      << "Running stopSession";
        return;
    }
    m_pendingStopSession = session;
    _warnIfTooLong("idTag", tagText(*session), 20);
    QJsonObject payload{{QStringLiteral("idTag"), tagText(*session)},
                        {QStringLiteral("meterStop"), session->stopEnergy().wattHours()},
                        {QStringLiteral("transactionId"), session->ocppTransaction()},
                        {QStringLiteral("timestamp"), session->stopTime().toString(Qt::ISODate)},
                        {QStringLiteral("reason"), stopReasonText(session->stopReason())}};
    const QString ocmf = session->openChargeMeterRawData();
    if (!ocmf.isEmpty())
        payload.insert(QStringLiteral("transactionData"),
                       _encodeMeterValue(MeterValues::fromOcmf(ocmf, session->connectorId(),
                                                               session->stopTime())));
    qCDebug(lcBackendOcppJV16) << "stopTransaction" << payload;
    if (!isRegistered()) {
        qCWarning(lcBackendOcppJV16) << "stopTransaction"
                                     << "Not clear to send";
        m_pendingStopSession = nullptr;
        emit stopTransactionResponse(false);
        return;
    }
    if (m_extendedAuthorize && m_extendedTransactions)
        _markTransactionCall(
            _sendDataTransfer(ExtendedStopTransactionRequest, payload, WireNames::HalvernVendor));
    else
        _markTransactionCall(_queueMessage(Request::StopTransaction, payload));
}

void CentralSystem::_decodeStopTransactionResponse(const QJsonObject& payload)
{
    std::shared_ptr<IdToken> token = std::make_shared<IdToken>();
    if (m_pendingStopSession && payload.contains(QLatin1String("idTagInfo")))
        token = decodeIdTagInfo(m_pendingStopSession->tag(),
                                payload.value(QLatin1String("idTagInfo")).toObject());
    onStopTransactionResponse(token);
}

void CentralSystem::_decodeExtendedStopTransactionResponse(const QString& data)
{
    std::shared_ptr<IdToken> token;
    if (m_pendingStopSession) {
        const QJsonObject answer = parseJsonObject(data);
        token = decodeIdTagInfo(m_pendingStopSession->tag(),
                                answer.value(QLatin1String("idTagInfo")).toObject());
        if (token)
            token->setEvseId(answer.value(QLatin1String("AuthorizedEvseId")).toInt());
    }
    onStopTransactionResponse(token);
}

void CentralSystem::onStopTransactionResponse(std::shared_ptr<IdToken> token)
{
    if (!m_pendingStopSession) {
        qCCritical(lcBackendBase) << "stopTransactionSession was nullptr";
        return;
    }
    if (token && token->isValid())
        AuthorizationHandler::instance().updateCache(token);
    m_pendingStopSession = nullptr;
    emit stopTransactionResponse(true);
}

void CentralSystem::_onStopTransactionError(const QString& reason)
{
    qCInfo(lcBackendBase) << "_onStopTransactionError";
    _onRequestError(reason);
    m_pendingStopSession = nullptr;
    emit stopTransactionResponse(false);
}

} // namespace Ocpp
