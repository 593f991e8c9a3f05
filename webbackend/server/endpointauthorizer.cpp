/*
 * Turns an endpoint's declared scopes into level bits and checks a request against such a level.
 * One check looks at the port alone, the other at the user's record together with the port. Both
 * refuse with the same 403, so the answer doesn't tell which right was lacking.
 */
#include "endpointauthorizer.h"

#include "authfilehandler.h"
#include "authlevel.h"
#include "httperror.h"
#include "logger.h"
#include "loginsupport.h"

#include <cctype>
#include <stdexcept>

namespace auth {

namespace {
[[noreturn]] void refuse()
{
    throw HttpError(403, "Authorization failed");
}
} // namespace

EndpointAuthorizer::EndpointAuthorizer(std::shared_ptr<AuthFileHandler> users)
    : m_users(std::move(users))
{}

// Scopes combine in any letter case: "user" with "Cs" gives USER | CS, while "USER" with "open"
// gives OPEN. Unknown scopes are skipped as long as a known one is present.
int EndpointAuthorizer::parseSecurityRequirements(const SecurityRequirements& requirements,
                                                  int defaultLevel)
{
    const auto found = requirements.find(authLevelRequirement);
    if (found == requirements.end())
        return defaultLevel;
    if (!found->second)
        throw std::invalid_argument("No authorization level set");
    int level = 0;
    for (const std::string& scope : *found->second) {
        std::string upper = scope;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == "OPEN")
            return OPEN;
        if (upper == "USER")
            level |= USER;
        else if (upper == "OEM")
            level |= OEM;
        else if (upper == "CS")
            level |= CS;
        else if (upper == "CONFIG")
            level |= CONFIG;
    }
    if (level == 0) {
        logf(LogError, "parseSecurityRequirements", "No valid authorization level set. Found:");
        for (const std::string& scope : *found->second)
            logf(LogError, "parseSecurityRequirements", "- Scope: %s", scope.c_str());
        throw std::invalid_argument("No correct authorization level set");
    }
    return level;
}

void EndpointAuthorizer::checkConfigAccess(int requiredLevel, const RequestContext& request,
                                           std::string& levelText) const
{
    if (isConfigPortRequest(request)) {
        levelText += ",CONFIG";
        return;
    }
    // Only a level of CONFIG alone is refused here; one that mixes CONFIG with other bits passes
    // on any port.
    if (requiredLevel == CONFIG)
        refuse();
}

void EndpointAuthorizer::checkUserLevel(int requiredLevel, const std::string& user,
                                        const RequestContext& request, std::string& levelText) const
{
    const auto record = m_users->findUser(user);
    if (!record)
        refuse();
    int granted = USER;
    if (isConfigPortRequest(request)) {
        if (record->oem) {
            levelText += ",OEM";
            granted |= OEM;
        }
    } else if (record->oem || record->cs) {
        // OEM and CS users are turned away altogether off the config port, even where USER would
        // be enough.
        refuse();
    }
    if (record->cs) {
        levelText += ",CS";
        granted |= CS;
    }
    // Every required bit must be granted: USER | CS against a grant of USER leaves CS over and is
    // refused.
    if ((requiredLevel & ~granted) != 0)
        refuse();
}

} // namespace auth
