// Authorize and the vendor's extended authorize; the idTagInfo of every answer.
#include "centralsystem.h"

#include "authorizationhandler.h"
#include "idtoken.h"
#include "logging.h"
#include "ocppwirenames.h"

namespace Ocpp {
namespace {
AuthorizationStatus decodeAuthorizationString(const QString& text)
{
    static const char* const Texts[] = {"Accepted", "Blocked", "ConcurrentTx", "Expired",
                                        "Invalid"};
    for (int i = 0; i < int(std::size(Texts)); ++i)
        if (text == QLatin1String(Texts[i]))
            return AuthorizationStatus(i);
    qCCritical(lcBackendBase) << "decodeAuthorizationString"
                              << "Received garbage AuthorizationStatus:" << text;
    return AuthorizationStatus::Invalid;
}
} // namespace

void CentralSystem::authorize(std::shared_ptr<IdToken> token)
{
    if (!token)
        return;
    if (!isRegistered()) {
        qCCritical(lcBackendBase) << "authorize"
                                  << "No backend available";
        return;
    }
    if (m_extendedAuthorize) {
        _extendedAuthorize(token);
        return;
    }
    if (m_rememberedToken->isValid()) {
        qCCritical(lcBackendBase) << "authorize"
                                  << "Already trying to authorize a tag";
        return;
    }
    m_rememberedToken = token;
    _warnIfTooLong("idTag", token->toString(), 20);
    _queueMessage(Request::Authorize, {{QStringLiteral("idTag"), token->toString()}});
}

void CentralSystem::_extendedAuthorize(std::shared_ptr<IdToken> token)
{
    if (m_rememberedToken->isValid()) {
        qCCritical(lcBackendBase) << "_extendedAuthorize"
                                  << "Already trying to authorize a tag";
        return;
    }
    m_rememberedToken = token;
    qCInfo(lcBackendBase) << "_extendedAuthorize" << token->toString();
    _sendDataTransfer(AuthorizeExtendedRequest,
                      QStringLiteral("%1,%2").arg(0).arg(m_rememberedToken->toString()),
                      WireNames::HalvernVendor);
}

void CentralSystem::_decodeAuthorizeResponse(const QJsonObject& payload)
{
    const std::shared_ptr<IdToken> token =
        decodeIdTagInfo(m_rememberedToken, payload.value(QLatin1String("idTagInfo")).toObject());
    token->setAuthorizationSource(IdToken::AuthorizationSource::CentralSystem);
    onAuthorizeResponse(token);
}

std::shared_ptr<IdToken> CentralSystem::decodeIdTagInfo(std::shared_ptr<IdToken> token,
                                                        const QJsonObject& idTagInfo)
{
    if (!token)
        return token;
    token->setStatus(
        decodeAuthorizationString(idTagInfo.value(QLatin1String("status")).toString()));
    if (idTagInfo.contains(QLatin1String("parentIdTag")))
        token->setParentIdTag(idTagInfo.value(QLatin1String("parentIdTag")).toString());
    if (idTagInfo.contains(QLatin1String("expiryDate"))) {
        const QString text = idTagInfo.value(QLatin1String("expiryDate")).toString();
        const QDateTime expiry = QDateTime::fromString(text, Qt::ISODateWithMs);
        // An unreadable date must not turn into "never expires".
        if (expiry.isValid())
            token->setExpiryDate(expiry);
        else
            qCWarning(lcBackendBase) << "decodeIdTagInfo"
                                     << "Unreadable expiryDate, keeping the previous one:" << text;
    }
    return token;
}

void CentralSystem::onAuthorizeResponse(std::shared_ptr<IdToken> token)
{
    m_rememberedToken = std::make_shared<IdToken>();
    if (!token || !token->isValid()) {
        qCCritical(lcBackendBase) << "onAuthorizeResponse"
                                  << "Called with invalid token!";
        return;
    }
    if (token->status() != AuthorizationStatus::Accepted)
        qCWarning(lcBackendBase).noquote()
            << "ID tag: " + token->toString() + " rejected by CentralSystem";
    emit authorizeResponse(token);
    AuthorizationHandler::instance().updateCache(token);
}

void CentralSystem::onExtendedAuthorizeResponse(const QString& data)
{
    const std::shared_ptr<IdToken> token =
        std::exchange(m_rememberedToken, std::make_shared<IdToken>());
    const QStringList parts = data.split(QLatin1Char(','));
    if (parts.size() < 2) {
        qCCritical(lcBackendBase) << "onExtendedAuthorizeResponse"
                                  << "Malformed response!";
        // The authorization handler waits for an outcome: this is a failed one.
        emit authorizeFailed();
        return;
    }
    token->setEvseId(parts.at(0).toInt());
    token->setAuthorizationSource(IdToken::AuthorizationSource::CentralSystem);
    token->setStatus(parts.at(1).toLower() == QLatin1String("accepted")
                         ? AuthorizationStatus::Accepted
                         : AuthorizationStatus::Invalid);
    emit authorizeResponse(token);
    AuthorizationHandler::instance().updateCache(token);
}

void CentralSystem::_authorizeFailed(const QString& reason)
{
    m_rememberedToken = std::make_shared<IdToken>();
    _onRequestError(reason);
    emit authorizeFailed();
}

} // namespace Ocpp
