#pragma once

#include "endpoint.h"

// The plain-HTTP server's one route: every GET is sent on to the HTTPS address.
class RedirectController : public ApiController {
public:
    RedirectController();
};
