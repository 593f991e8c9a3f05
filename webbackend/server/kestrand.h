#pragma once

#include "authfilehandler.h"
#include "config.h"
#include "endpointauthorizer.h"
#include "httprouter.h"
#include "interceptor.h"
#include "ratelimiter.h"
#include "sessionmanager.h"
#include "ubootenv.h"
#include "webserver.h"

#include <memory>

// The process-wide objects the request path and the controllers share, in the order they are
// built; released in reverse.
struct AppComponent {
    std::shared_ptr<Config> config;
    std::shared_ptr<UbootEnv> ubootEnv;
    std::shared_ptr<auth::AuthFileHandler> authFileHandler;
    std::shared_ptr<auth::RateLimiter> rateLimiter;
    std::shared_ptr<auth::SessionManager> sessionManager;
    std::shared_ptr<auth::EndpointAuthorizer> endpointAuthorizer;
    std::shared_ptr<auth::Interceptor> interceptor;
    std::shared_ptr<HttpRouter> router;
    std::shared_ptr<WebServer> server;
};

// Adds the controllers to the router in order, enters the level-aware ones into the
// interceptor's table, installs it and logs the bound port.
void setupServer(AppComponent& components,
                 const std::vector<std::shared_ptr<AuthorizationLevelApiController>>& controllers,
                 const std::vector<std::shared_ptr<ApiController>>& unprotected = {});

// The program: start-up, then the event loop; the exit status.
int runKestrand(int argc, char** argv);
