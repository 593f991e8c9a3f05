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

#include <functional>
#include <memory>
#include <vector>

class DBusInterfaces;
class FileSystemSync;
class FwEnvironment;
class OutletStateCache;
class WebBackendAdaptor;

// The process-wide objects the request path and the controllers share, in the order they are
// built; released in reverse.
struct AppComponent {
    std::shared_ptr<Config> config;
    // The bus layer, made once the settings are loaded; the platform seams go through it.
    std::shared_ptr<DBusInterfaces> interfaces;
    // What the outlet-states page shows, kept from the daemons' answers and signals; without
    // it, each request asks the daemons.
    std::shared_ptr<OutletStateCache> outletStates;
    std::shared_ptr<WebBackendAdaptor> webBackend;
    std::shared_ptr<FileSystemSync> fileSystemSync;
    std::shared_ptr<FwEnvironment> fwEnvironment;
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

// What the program's API adds to the router: level-aware controllers, then the unprotected
// ones, and what they share, kept until the event loop ends.
struct ApiAssembly {
    std::vector<std::shared_ptr<AuthorizationLevelApiController>> controllers;
    std::vector<std::shared_ptr<ApiController>> unprotected;
    std::shared_ptr<void> keep;
};
using ApiFactory = std::function<ApiAssembly(AppComponent&)>;
// Fills the bus layer and the seams of the components; without one, the seams make a proxy
// for each call.
using BusFactory = std::function<void(AppComponent&)>;

// The program: start-up, then the event loop; the exit status.
int runKestrand(int argc, char** argv, const ApiFactory& api = {}, const BusFactory& bus = {});
