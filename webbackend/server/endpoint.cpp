/*
 * Builds an endpoint and shares it with the controller's list, so the returned reference stays
 * valid as the list grows.
 */
#include "endpoint.h"

Endpoint& ApiController::addEndpoint(std::string name, std::string method, std::string path,
                                     std::function<void(RequestContext&)> handler)
{
    auto endpoint = std::make_shared<Endpoint>();
    endpoint->name = std::move(name);
    endpoint->method = std::move(method);
    endpoint->path = path.empty() ? std::string("/") : std::move(path);
    endpoint->handler = std::move(handler);
    m_endpoints.push_back(endpoint);
    return *endpoint;
}
