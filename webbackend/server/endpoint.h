#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class RequestContext;

// Requirement name to its scope list; a null list is a requirement that names no scopes.
using SecurityRequirements = std::map<std::string, std::shared_ptr<const std::vector<std::string>>>;

struct Endpoint {
    std::string name;
    std::string method;
    std::string path;
    SecurityRequirements securityRequirements;
    std::function<void(RequestContext&)> handler;
};

// A group of endpoints added to a router together.
class ApiController {
public:
    virtual ~ApiController() = default;
    const std::vector<std::shared_ptr<Endpoint>>& endpoints() const { return m_endpoints; }

protected:
    // An empty path is "/". A path ending in "/*" takes every path below it.
    Endpoint& addEndpoint(std::string name, std::string method, std::string path,
                          std::function<void(RequestContext&)> handler);

private:
    std::vector<std::shared_ptr<Endpoint>> m_endpoints;
};

// A controller whose endpoints carry authorization levels; endpoints without a requirement of
// their own take the controller's default.
class AuthorizationLevelApiController : public ApiController {
public:
    virtual int defaultAuthLevel() const = 0;
};
