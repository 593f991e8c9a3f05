#pragma once

#include "authenticator.h"

#include <memory>

namespace auth {

class AuthFileHandler;
class RateLimiter;

// HTTP Basic credentials on any request; each one counts as a login.
class BasicAuthenticator : public Authenticator {
public:
    BasicAuthenticator(std::shared_ptr<RateLimiter> limiter,
                       std::shared_ptr<AuthFileHandler> users);
    std::optional<std::string> authenticate(const RequestContext& request) override;

private:
    std::shared_ptr<RateLimiter> m_limiter;
    std::shared_ptr<AuthFileHandler> m_users;
};

} // namespace auth
