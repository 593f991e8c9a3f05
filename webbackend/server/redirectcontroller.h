#pragma once

#include "endpoint.h"

#include <cstdint>

// The plain-HTTP server's one route: every GET is sent on to the HTTPS server.
class RedirectController : public ApiController {
public:
    explicit RedirectController(std::uint16_t httpsPort);
};
