#pragma once

#include "config.h"
#include "httprouter.h"
#include "webserver.h"

#include <memory>

// The process-wide objects the request path and the controllers share, in the order they are
// built; released in reverse.
struct AppComponent {
    std::shared_ptr<Config> config;
    std::shared_ptr<RequestInterceptor> interceptor;
    std::shared_ptr<HttpRouter> router;
    std::shared_ptr<WebServer> server;
};

// Adds the controllers to the router, installs the interceptor and logs the bound port.
void setupServer(AppComponent& components);

// The program: start-up, then the event loop; the exit status.
int runKestrand(int argc, char** argv);
