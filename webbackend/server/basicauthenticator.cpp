#include "basicauthenticator.h"

#include "authfilehandler.h"
#include "base64.h"
#include "httperror.h"
#include "loginsupport.h"
#include "ratelimiter.h"
#include "requestcontext.h"
#include "textutils.h"

namespace auth {

BasicAuthenticator::BasicAuthenticator(std::shared_ptr<RateLimiter> limiter,
                                       std::shared_ptr<AuthFileHandler> users)
    : m_limiter(std::move(limiter))
    , m_users(std::move(users))
{}

std::optional<std::string> BasicAuthenticator::authenticate(const RequestContext& request)
{
    const std::string header = request.header("Authorization");
    if (header.size() < 7 || header.compare(0, 6, "Basic ") != 0)
        return std::nullopt;
    const std::string address = getClientAddress(request);
    checkRateLimit(address, *m_limiter);
    const std::vector<std::string> credentials =
        splitString(decodeBase64(header.substr(6)), ":", false, 2);
    if (credentials.size() != 2)
        return std::nullopt;
    const std::string& user = credentials[0];

    auto refuse = [&](int status, const char* message) {
        m_limiter->registerFailedAttempt(address);
        logLoginAttempt(user, address, false);
        checkRateLimit(address, *m_limiter);
        throw HttpError(status, message);
    };
    // Refused before the password is looked at, so the answer tells nothing about it.
    const auto record = m_users->findUser(user);
    if (record && (record->oem || record->cs) && !isConfigPortRequest(request))
        refuse(403, "Authorization failed");
    if (!m_users->verifyPassword(user, credentials[1]))
        refuse(401, "Invalid username-password combination");
    m_limiter->resetClient(address);
    logLoginAttempt(user, address, true);
    return user;
}

} // namespace auth
