#pragma once

#include <optional>
#include <string>

class RequestContext;

namespace auth {

// One way of telling who sent a request: no value when it does not apply, HttpError when it
// refuses the request.
class Authenticator {
public:
    virtual ~Authenticator() = default;
    virtual std::optional<std::string> authenticate(const RequestContext& request) = 0;
};

} // namespace auth
