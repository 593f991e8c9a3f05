#pragma once

#include "dtobody.h"
#include "endpoint.h"
#include "requestcontext.h"

#include <cstddef>
#include <functional>
#include <string>

// The level every controller of the API has unless its own says otherwise.
class UserLevelApiController : public AuthorizationLevelApiController {
public:
    int defaultAuthLevel() const override;
};

namespace api {

// Longest JSON or INI text an endpoint takes, and the longest profiles.json.
inline constexpr std::size_t maxTextBody = 64 * 1024;
inline constexpr std::size_t maxProfilesBody = 1024 * 1024;

// The body whole: 413 when its announced length or what arrives goes beyond the limit.
std::string readTextBody(RequestContext& request, std::size_t limit);
// Checks an announced length before a data-object body is read.
void checkAnnouncedLength(const RequestContext& request, std::size_t limit);

// A handler calling one member of the controller.
template <typename C>
std::function<void(RequestContext&)> member(C* controller, void (C::*method)(RequestContext&))
{
    return [controller, method](RequestContext& request) {
        (controller->*method)(request);
    };
}

// Adds the endpoint's own level requirement.
void addOemAuthLevel(Endpoint& endpoint);
void addOpenAuthLevel(Endpoint& endpoint);
void addConfigAuthLevel(Endpoint& endpoint);

// A member of the controller as an endpoint's handler.
template <typename C>
std::function<void(RequestContext&)> bind(C* self, void (C::*method)(RequestContext&))
{
    return [self, method](RequestContext& request) {
        (self->*method)(request);
    };
}

// A JSON data-object body within the text limit, announced or as it arrives.
template <typename X>
std::shared_ptr<X> readJsonBody(RequestContext& request, const char* name = "requestData")
{
    checkAnnouncedLength(request, maxTextBody);
    return dto::readBody<X>(request, name, maxTextBody);
}

} // namespace api
