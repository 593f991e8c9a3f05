#pragma once

#include "endpoint.h"

#include <memory>
#include <string>

class RequestContext;

namespace auth {

class AuthFileHandler;

// Works out an endpoint's level from its declaration and checks a request's rights against it.
class EndpointAuthorizer {
public:
    explicit EndpointAuthorizer(std::shared_ptr<AuthFileHandler> users);

    // The "AuthLevel" scopes' bits, OPEN alone when named; the default without the requirement.
    // Throws std::invalid_argument for a requirement without scopes or without a known one.
    static int parseSecurityRequirements(const SecurityRequirements& requirements,
                                         int defaultLevel);
    // Adds ",CONFIG" over the config port; 403 for a CONFIG-only level elsewhere.
    void checkConfigAccess(int requiredLevel, const RequestContext& request,
                           std::string& levelText) const;
    // 403 "Authorization failed" unless the user holds every required bit.
    void checkUserLevel(int requiredLevel, const std::string& user, const RequestContext& request,
                        std::string& levelText) const;

private:
    std::shared_ptr<AuthFileHandler> m_users;
};

} // namespace auth
