/*
 * Names single authorization bits and hands out shared one-entry scope lists, each built on first
 * use and then the same object for every caller.
 */
#include "authlevel.h"

namespace auth {

std::string authLevelToString(int level)
{
    switch (level) {
    case OPEN:
        return "OPEN";
    case USER:
        return "USER";
    case OEM:
        return "OEM";
    case CS:
        return "CS";
    case CONFIG:
        return "CONFIG";
    default:
        return {};
    }
}

Scopes openScopes()
{
    // The vector is built from a count and a value: one entry, "OPEN".
    static const Scopes scopes = std::make_shared<const std::vector<std::string>>(1, "OPEN");
    return scopes;
}

Scopes oemScopes()
{
    static const Scopes scopes = std::make_shared<const std::vector<std::string>>(1, "OEM");
    return scopes;
}

Scopes configScopes()
{
    static const Scopes scopes = std::make_shared<const std::vector<std::string>>(1, "CONFIG");
    return scopes;
}

} // namespace auth
