#include "apicontroller.h"

#include "authlevel.h"
#include "dtobody.h"
#include "genericreplies.h"
#include "httperror.h"

#include <cerrno>
#include <cstdlib>

int UserLevelApiController::defaultAuthLevel() const
{
    return auth::USER;
}

namespace api {

void checkAnnouncedLength(const RequestContext& request, std::size_t limit)
{
    const std::string length = request.header("Content-Length");
    if (length.empty())
        return;
    errno = 0;
    char* end = nullptr;
    const unsigned long long announced = std::strtoull(length.c_str(), &end, 10);
    if (errno == ERANGE || (end && *end == '\0' && announced > limit))
        throw HttpError(413, "Request body is too large");
}

std::string readTextBody(RequestContext& request, std::size_t limit)
{
    checkAnnouncedLength(request, limit);
    return request.body(limit);
}

void answerStatus(RequestContext& request, int status, const QString& text)
{
    auto reply = StatusDTOResponse::createShared();
    reply->status = text;
    dto::answer(request, status, reply);
}

void addOemAuthLevel(Endpoint& endpoint)
{
    endpoint.securityRequirements[auth::authLevelRequirement] = auth::oemScopes();
}

void addOpenAuthLevel(Endpoint& endpoint)
{
    endpoint.securityRequirements[auth::authLevelRequirement] = auth::openScopes();
}

void addConfigAuthLevel(Endpoint& endpoint)
{
    endpoint.securityRequirements[auth::authLevelRequirement] = auth::configScopes();
}

} // namespace api
