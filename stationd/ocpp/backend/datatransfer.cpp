// The channel of the outgoing vendor requests: sending, the answer's status, routing by kind
// with the fall-back to the standard message, and failures.
#include "centralsystem.h"

#include "idtoken.h"
#include "logging.h"
#include "ocppfields.h"

namespace Ocpp {
namespace {
// The table follows the order of DataTransferMessageId, so a new kind must take the same place in
// both. The text goes out as the request's messageId.
QString messageIdText(int kind)
{
    static const char* const Texts[] = {
        "AuthorizeExtendedRequest", "ExtendedStartTransactionRequest",
        "ExtendedStopTransactionRequest", "KnClientStatus", "KNFirmwareStatusNotification"};
    // None is 5, one past the last index, so it gives a null string here just as a negative kind
    // does.
    return kind >= 0 && kind < int(std::size(Texts)) ? QLatin1String(Texts[kind]) : QString();
}
} // namespace

QString CentralSystem::_sendDataTransfer(DataTransferMessageId kind, const QString& data,
                                         const QString& vendorId)
{
    const QJsonObject payload{{QStringLiteral("vendorId"), vendorId},
                              {QStringLiteral("messageId"), messageIdText(kind)},
                              {QStringLiteral("data"), data}};
    // The kind is handed on with the call because the answer carries no messageId: only the unique
    // id leads back to what was asked.
    return _queueMessage(Request::DataTransfer, payload, kind);
}

QString CentralSystem::_sendDataTransfer(DataTransferMessageId kind, const QJsonObject& data,
                                         const QString& vendorId)
{
    // The data field is a string in OCPP 1.6, so the object travels as JSON text inside the JSON
    // payload.
    return _sendDataTransfer(kind, toJsonText(data), vendorId);
}

void CentralSystem::decodeDataTransferResponse(const QJsonObject& payload, const QString& uniqueId)
{
    const QString status = payload.value(QLatin1String("status")).toString();
    const QString data = payload.value(QLatin1String("data")).toString();
    // The index of the match is the status passed on, and onDataTransferResponse takes 0 for
    // Accepted, so "Accepted" must stay first.
    static const char* const Statuses[] = {"Accepted", "Rejected", "UnknownMessageId",
                                           "UnknownVendorId"};
    for (int i = 0; i < int(std::size(Statuses)); ++i) {
        if (status == QLatin1String(Statuses[i])) {
            onDataTransferResponse(i, data, uniqueId);
            return;
        }
    }
    qCCritical(lcBackendBase) << "decodeDataTransferResponse"
                              << "Unknown status returned:" << status;
    // A missing or non-string status reads as empty, matches nothing and ends here too: the
    // request fails without an error code, and the extended form stays switched on.
    _onDataTransferError(uniqueId);
}

// Any status but Accepted, so 1 to 3, means that the vendor request is not supported: its extended
// form is switched off and the same request is made again through the standard method.
void CentralSystem::onDataTransferResponse(int status, const QString& data, const QString& uniqueId)
{
    constexpr int Accepted = 0;
    // An id with no recorded kind reads as None and falls to the default branch, where the answer
    // is only logged.
    const int kind = m_dataTransferKinds.value(uniqueId, None);
    switch (kind) {
    case AuthorizeExtendedRequest:
        if (status == Accepted) {
            onExtendedAuthorizeResponse(data);
        } else {
            qCCritical(lcBackendBase) << "onDataTransferResponse"
                                      << "Backend does not understand extended authorize, "
                                         "disabling...";
            // Cleared ahead of the repeat, so that authorize() already runs with the extended form
            // off.
            m_extendedAuthorize = false;
            // The member gets a fresh token rather than null, while the local pointer keeps the
            // remembered one alive through the new call.
            const std::shared_ptr<IdToken> token =
                std::exchange(m_rememberedToken, std::make_shared<IdToken>());
            authorize(token);
        }
        return;
    case ExtendedStartTransactionRequest:
        if (status == Accepted) {
            _decodeExtendedStartTransactionResponse(data, uniqueId);
        } else {
            qCCritical(lcBackendBase) << "onDataTransferResponse"
                                      << "Backend does not understand extended start "
                                         "transaction, disabling...";
            // One flag covers starts and stops, so a refusal of either switches off both.
            m_extendedTransactions = false;
            // The session is looked up by the refused call's id; if none is found, nothing is
            // repeated.
            if (const std::optional<ChargeSession> session = _takeStart(uniqueId))
                startTransaction(*session);
        }
        return;
    case ExtendedStopTransactionRequest:
        if (status == Accepted) {
            _decodeExtendedStopTransactionResponse(data, uniqueId);
        } else {
            qCCritical(lcBackendBase) << "onDataTransferResponse"
                                      << "Backend does not understand extended stop "
                                         "transaction, disabling...";
            m_extendedTransactions = false;
            if (const std::optional<ChargeSession> session = _takeStop(uniqueId))
                stopTransaction(*session);
        }
        return;
    // No fall-back exists for these two: even a refusal is dropped silently.
    case KnClientStatus:
    case KNFirmwareStatusNotification:
        return;
    default:
        qCCritical(lcBackendBase) << "onDataTransferResponse"
                                  << "got response on unknown DataTransfer!" << data;
    }
}

// Unlike a refusal, a failure leaves the extended flags as they are and repeats nothing here; it
// is passed to the error handler of the request's kind. The error code reaches only the
// transaction handlers, and is empty when the failure did not come from a CALLERROR.
void CentralSystem::_onDataTransferError(const QString& uniqueId, const QString& errorCode)
{
    const int kind = m_dataTransferKinds.value(uniqueId, None);
    qCCritical(lcBackendBase).noquote()
        << "_onDataTransferError"
        << "Could not send dataTransfer request: " << messageIdText(kind);
    switch (kind) {
    case AuthorizeExtendedRequest:
        _authorizeFailed(QStringLiteral("ExtendedAuthorizeError"));
        break;
    case ExtendedStartTransactionRequest:
        _onStartTransactionError(QStringLiteral("ExtendedStartTransactionRequestError"), uniqueId,
                                 errorCode);
        break;
    case ExtendedStopTransactionRequest:
        _onStopTransactionError(QStringLiteral("ExtendedStopTransactionRequestError"), uniqueId,
                                errorCode);
        break;
    default:
        break;
    }
}

} // namespace Ocpp
