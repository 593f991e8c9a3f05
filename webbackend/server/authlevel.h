#pragma once

#include <memory>
#include <string>
#include <vector>

namespace auth {

// Bits of an endpoint's authorization level; OPEN is never combined.
enum AuthLevel : int {
    OPEN = 1,
    USER = 2,
    OEM = 4,
    CS = 8,
    CONFIG = 16,
};

// The name of a single bit, empty for anything else.
std::string authLevelToString(int level);

// The one-scope lists an endpoint names in its "AuthLevel" requirement.
using Scopes = std::shared_ptr<const std::vector<std::string>>;
Scopes openScopes();
Scopes oemScopes();
Scopes configScopes();

inline const std::string authLevelRequirement = "AuthLevel";

} // namespace auth
