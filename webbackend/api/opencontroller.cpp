#include "opencontroller.h"

#include "authfilehandler.h"
#include "config.h"
#include "dtobody.h"
#include "genericreplies.h"
#include "logger.h"
#include "loginsupport.h"
#include "platformdtos.h"

OpenController::OpenController(std::shared_ptr<auth::AuthFileHandler> users,
                               std::shared_ptr<const Config> config)
    : m_users(std::move(users))
    , m_config(std::move(config))
    , m_isDevImage(m_config->isDevImage)
{
    using api::bind;
    api::addOpenAuthLevel(addEndpoint("GetApiOpenGetdevimagetext", "GET",
                                      "/api/open/getdevimagetext",
                                      bind(this, &OpenController::devImageText)));
    api::addOpenAuthLevel(addEndpoint("GetApiOpenGetimagetype", "GET", "/api/open/getimagetype",
                                      bind(this, &OpenController::imageType)));
    api::addConfigAuthLevel(addEndpoint("GetApiOpenRestorefactorypassword", "GET",
                                        "/api/open/restorefactorypassword",
                                        bind(this, &OpenController::restoreFactoryPassword)));
    api::addOpenAuthLevel(addEndpoint("GetApiOpenReady", "GET", "/api/open/ready",
                                      bind(this, &OpenController::ready)));
}

void OpenController::devImageText(RequestContext& request)
{
    auto reply = DevImageTextDto::createShared();
    reply->header = QStringLiteral("ORVEX E-MOBILITY Internal Only");
    reply->text = QStringLiteral("NEVER to be deployed in field!");
    dto::answer(request, 200, reply);
}

void OpenController::imageType(RequestContext& request)
{
    auto reply = ImageTypeDto::createShared();
    reply->imagetype = m_isDevImage ? QStringLiteral("dev") : QStringLiteral("standard");
    dto::answer(request, 200, reply);
}

void OpenController::restoreFactoryPassword(RequestContext& request)
{
    // Resets every password of the station: whoever asked is kept in the log.
    logf(LogWarning, "GetApiOpenRestorefactorypassword", "Factory password restore requested by %s",
         getClientAddress(request).c_str());
    if (m_users->restoreFactoryPassword()) {
        dto::answer(request, 400, dto::String(QStringLiteral("failed to reset password")));
        return;
    }
    auto reply = StatusReasonDTOResponse::createShared();
    reply->status = QStringLiteral("OK");
    dto::answer(request, 200, reply);
}

void OpenController::ready(RequestContext& request)
{
    request.answerText(200, "OK");
}
