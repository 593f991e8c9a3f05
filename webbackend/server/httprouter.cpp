/*
 * Looks a request up in two steps: first an exact match on method and path in a hash map, then a
 * scan of the prefix routes.
 */
#include "httprouter.h"

namespace {
std::string routeKey(const std::string& method, const std::string& path)
{
    return method + ' ' + path;
}
} // namespace

void HttpRouter::addController(std::shared_ptr<ApiController> controller)
{
    for (const auto& endpoint : controller->endpoints()) {
        const std::string& path = endpoint->path;
        if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/*") == 0) {
            m_prefixes.push_back(
                {endpoint->method, {path.substr(0, path.size() - 1), endpoint.get()}});
        } else {
            m_exact.emplace(routeKey(endpoint->method, path), endpoint.get());
        }
    }
    m_controllers.push_back(std::move(controller));
}

const Endpoint* HttpRouter::route(const std::string& method, const std::string& path) const
{
    const auto exact = m_exact.find(routeKey(method, path));
    if (exact != m_exact.end())
        return exact->second;
    for (const auto& [routeMethod, prefix] : m_prefixes) {
        if (routeMethod == method && path.compare(0, prefix.first.size(), prefix.first) == 0)
            return prefix.second;
    }
    return nullptr;
}
