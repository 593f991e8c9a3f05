/*
 * Decides whether a request may reach the endpoint the router picked. The table of levels is
 * filled through buildEndpointLevels and has no lock, so it must be complete before requests are
 * served. For each request intercept() looks up the level, checks configuration access, then finds
 * the user and checks the user's rights; an exception from a step skips the ones after it.
 */
#include "interceptor.h"

#include "authlevel.h"
#include "basicauthenticator.h"
#include "endpointauthorizer.h"
#include "httperror.h"
#include "requestcontext.h"
#include "sessionmanager.h"

std::string makeEndpointKey(const std::string& path, const std::string& method)
{
    return path + ":" + method;
}

namespace auth {

Interceptor::Interceptor(std::shared_ptr<RateLimiter> limiter,
                         std::shared_ptr<AuthFileHandler> users,
                         std::shared_ptr<SessionManager> sessions,
                         std::shared_ptr<EndpointAuthorizer> authorizer)
    : m_authorizer(std::move(authorizer))
{
    // The order matters: authenticate() takes the first user it is given, so Basic credentials are
    // looked at only when the session yields none.
    m_authenticators.push_back(std::make_shared<SessionAuthenticator>(std::move(sessions)));
    m_authenticators.push_back(
        std::make_shared<BasicAuthenticator>(std::move(limiter), std::move(users)));
}

void Interceptor::buildEndpointLevels(const AuthorizationLevelApiController& controller)
{
    for (const auto& endpoint : controller.endpoints()) {
        const int level = EndpointAuthorizer::parseSecurityRequirements(
            endpoint->securityRequirements, controller.defaultAuthLevel());
        m_levels.emplace(makeEndpointKey(endpoint->path, endpoint->method), level);
    }
}

int Interceptor::endpointLevel(const std::string& path, const std::string& method) const
{
    const auto found = m_levels.find(makeEndpointKey(path, method));
    return found == m_levels.end() ? 0 : found->second;
}

std::string Interceptor::authenticate(const RequestContext& request) const
{
    for (const auto& authenticator : m_authenticators) {
        if (std::optional<std::string> user = authenticator->authenticate(request))
            return *user;
    }
    throw HttpError(401, "Authorization is needed");
}

void Interceptor::intercept(RequestContext& request, const Endpoint& endpoint)
{
    // The endpoint the router picked, whatever spelling of its path the request used.
    const int level = endpointLevel(endpoint.path, endpoint.method);
    // An endpoint with no entry is treated like an open one; neither "username" nor "authlevel" is
    // set for it.
    if (level == 0 || level == OPEN)
        return;
    std::string levelText = "USER";
    m_authorizer->checkConfigAccess(level, request, levelText);
    // At the CONFIG level checkConfigAccess alone decides, so the endpoint gets "authlevel" but no
    // "username".
    if (level != CONFIG) {
        const std::string user = authenticate(request);
        m_authorizer->checkUserLevel(level, user, request, levelText);
        request.bundle()["username"] = user;
    }
    request.bundle()["authlevel"] = levelText;
}

} // namespace auth
