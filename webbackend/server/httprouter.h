#pragma once

#include "endpoint.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Picks the endpoint of a request by method and decoded path. Of two endpoints for one route
// the one added first wins; a "/*" route takes what no exact route matched, in the order added.
class HttpRouter {
public:
    void addController(std::shared_ptr<ApiController> controller);
    const Endpoint* route(const std::string& method, const std::string& path) const;

private:
    std::vector<std::shared_ptr<ApiController>> m_controllers;
    std::unordered_map<std::string, const Endpoint*> m_exact;
    // (method, path prefix) of the catch-all routes.
    std::vector<std::pair<std::string, std::pair<std::string, const Endpoint*>>> m_prefixes;
};
