/*
 * Logs a request in from its Authorization header. The rate limit is checked before anything is
 * decoded, then the password, and last whether this account may be used on this port. No value
 * means the header holds no usable Basic credentials; a refusal is thrown as HttpError.
 */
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
    // Seven characters are "Basic " and at least one more; the scheme name is compared with its
    // case.
    if (header.size() < 7 || header.compare(0, 6, "Basic ") != 0)
        return std::nullopt;
    const std::string address = getClientAddress(request);
    checkRateLimit(address, *m_limiter);
    std::string decoded;
    try {
        decoded = decodeBase64(header.substr(6));
    } catch (const std::invalid_argument& error) {
        // A client's mistake, not a failed password.
        throw HttpError(401, error.what());
    }
    const std::vector<std::string> credentials = splitString(decoded, ":", false, 2);
    if (credentials.size() != 2)
        return std::nullopt;
    const std::string& user = credentials[0];

    // The password first, so that the answer tells nothing about the account.
    if (!checkPasswordLimited(address, user, *m_limiter,
                              [&] { return m_users->verifyPassword(user, credentials[1]); })) {
        logLoginAttempt(user, address, false);
        // Checked again after the failure: if this throws, its error takes the place of the 401
        // below.
        checkRateLimit(address, *m_limiter);
        throw HttpError(401, "Invalid username-password combination");
    }
    // Reached with a correct password only, so a wrong one gets the 401 and does not reveal this
    // restriction.
    if (isFlaggedOffConfigPort(request, *m_users, user))
        throw HttpError(403, "Authorization failed");
    logLoginAttempt(user, address, true);
    return user;
}

} // namespace auth
