#pragma once

#include "authenticator.h"
#include "webserver.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace auth {

class AuthFileHandler;
class EndpointAuthorizer;
class RateLimiter;
class SessionManager;

// Authorizes every request for the endpoint the router picked: its level from the table, the
// user by session cookie, then Basic, and the user's rights; hands "username" and "authlevel"
// to the endpoint.
class Interceptor : public RequestInterceptor {
public:
    Interceptor(std::shared_ptr<RateLimiter> limiter, std::shared_ptr<AuthFileHandler> users,
                std::shared_ptr<SessionManager> sessions,
                std::shared_ptr<EndpointAuthorizer> authorizer);

    // Enters every endpoint of the controller; the first entry for a key stays.
    void buildEndpointLevels(const AuthorizationLevelApiController& controller);
    void intercept(RequestContext& request, const Endpoint& endpoint) override;
    std::string authenticate(const RequestContext& request) const;
    // The level entered for an endpoint, 0 when it has none.
    int endpointLevel(const std::string& path, const std::string& method) const;

private:
    std::unordered_map<std::string, int> m_levels;
    std::shared_ptr<EndpointAuthorizer> m_authorizer;
    std::vector<std::shared_ptr<Authenticator>> m_authenticators;
};

} // namespace auth

std::string makeEndpointKey(const std::string& path, const std::string& method);
