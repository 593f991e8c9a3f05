/*
 * Starts the server process and runs it until the Qt event loop ends. Options and configuration
 * come first, then the shared components, each built after those it needs, then the listening
 * socket, the controllers and at last the server's thread. With HTTPS a second server on the HTTP
 * port serves the redirect controller. A failed start ends with a status of its own: 2 for a named
 * configuration file that cannot be opened, 3 for a listener, 4 for a level declaration, or the
 * one ConfigFatal carries.
 */
#include "kestrand.h"

#include "filesystemsync.h"
#include "logger.h"
#include "redirectcontroller.h"
#include "shareddbustypes.h"
#include "startoptions.h"

#include <QCoreApplication>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fstream>

#include <malloc.h>

namespace {

void logBanner()
{
    logf(LogInfo, "main", "Application Version: %s", VT_WEB_VERSION);
    logf(LogInfo, "main", "%s", VT_WEB_REVISION);
    logf(LogInfo, "main", "Copyright (C) 2026 the Vantrel developers");
    logf(LogInfo, "main", "Built with Qt %s running on %s", QT_VERSION_STR, qVersion());
    logf(LogInfo, "main", "Build date: %s @ %s", __DATE__, __TIME__);
}

ListenerSettings mainListener(const Config& config)
{
    ListenerSettings settings;
    // An address, certificate or key that is not configured is passed on as an empty text.
    settings.address = config.address.value_or("");
    if (config.https) {
        settings.port = config.httpsPort;
        settings.ipv4Only = false;
        settings.tls = true;
        settings.certificateFile = config.httpsCertificatCrtFile.value_or("");
        settings.privateKeyFile = config.httpsPrivateKeyPemFile.value_or("");
    } else {
        settings.port = config.httpPort;
    }
    return settings;
}

QThread* startServerThread(QCoreApplication* app, std::shared_ptr<WebServer> server,
                           const char* tag, const char* line)
{
    // The thread's function holds its own share of the server, so the server lives at least as
    // long as run() does. The tag and line are captured as bare pointers and must outlive the
    // thread, as string literals do.
    QThread* thread = QThread::create([server, tag, line] {
        if (line)
            logf(LogDebug, tag, "%s", line);
        server->run();
    });
    thread->setParent(app);
    thread->start(QThread::InheritPriority);
    return thread;
}

} // namespace

void setupServer(AppComponent& components,
                 const std::vector<std::shared_ptr<AuthorizationLevelApiController>>& controllers,
                 const std::vector<std::shared_ptr<ApiController>>& unprotected)
{
    // The protected controllers are added before the others: the router keeps the first endpoint
    // of an exact route, so an unprotected one with the same method and path cannot take its
    // place.
    for (const auto& controller : controllers)
        components.router->addController(controller);
    for (const auto& controller : controllers)
        components.interceptor->buildEndpointLevels(*controller);
    // These get no entry of their own in the level table; endpointLevel then answers 0 and the
    // interceptor asks for no user.
    for (const auto& controller : unprotected)
        components.router->addController(controller);
    components.server->setInterceptor(components.interceptor);
    logf(LogInfo, "setupServer", "Server configured to run on port %s",
         std::to_string(components.server->port()).c_str());
}

int runKestrand(int argc, char** argv, const ApiFactory& api, const BusFactory& bus)
{
    // Each connection thread would take an arena of its own, and a burst of them leaves the
    // heap spread over many; two keep the busy threads apart from the event loop's.
    mallopt(M_ARENA_MAX, 2);
    // OpenSSL writes to a TLS client's socket with write(): a client that reset its connection
    // must cost that connection, not the process. The programs it starts get the default back
    // (QProcess restores it in the child).
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    registerSharedDBusTypes();

    const StartOptions options = parseStartOptions(app.arguments());
    // Only a path given as an option is probed; the default one is left to Config. The logger is
    // not installed yet, so the message goes to stderr.
    if (options.configPath) {
        std::ifstream probe(*options.configPath);
        if (!probe) {
            std::fprintf(stderr, "Config file not found: %s\n", options.configPath->c_str());
            return 2;
        }
    }
    Logger::install(std::make_shared<Logger>());
    logBanner();

    AppComponent components;
    try {
        components.config = std::make_shared<Config>(
            options.configPath.value_or(VT_WEB_DEFAULT_CONFIG), options.dev);
    } catch (const ConfigFatal& fatal) {
        return fatal.exitStatus;
    }
    const Config& config = *components.config;
    if (bus)
        bus(components);
    // The two roles are filled together: when the bus factory has set only one of them, that one
    // is replaced too, and a single SystemManagerSync serves both.
    if (!components.fileSystemSync || !components.fwEnvironment) {
        auto systemManager = std::make_shared<SystemManagerSync>();
        components.fileSystemSync = systemManager;
        components.fwEnvironment = systemManager;
    }
    components.ubootEnv = std::make_shared<UbootEnv>(components.fwEnvironment);
    components.authFileHandler = std::make_shared<auth::AuthFileHandler>(
        config.authFile.value_or(""), config.authFileFactory.value_or(""),
        config.authFileRead.value_or(""), components.fileSystemSync);
    components.rateLimiter = std::make_shared<auth::RateLimiter>();
    components.sessionManager = std::make_shared<auth::SessionManager>();
    components.endpointAuthorizer =
        std::make_shared<auth::EndpointAuthorizer>(components.authFileHandler);
    components.interceptor = std::make_shared<auth::Interceptor>(
        components.rateLimiter, components.authFileHandler, components.sessionManager,
        components.endpointAuthorizer);

    logf(LogDebug, "AppComponent", config.https ? "Using HTTPS" : "Using HTTP");
    components.router = std::make_shared<HttpRouter>();
    components.server =
        std::make_shared<WebServer>(components.router, ServerLimits::fromEnvironment());
    std::string error;
    // Opened before the controllers are made, so a listener that fails ends the start early, while
    // no server thread is running and a plain return is enough.
    if (!components.server->open(mainListener(config), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 3;
    }
    ApiAssembly assembly;
    if (api)
        assembly = api(components);
    try {
        setupServer(components, assembly.controllers, assembly.unprotected);
    } catch (const std::invalid_argument& error) {
        // A level declaration the table cannot take.
        std::fprintf(stderr, "%s\n", error.what());
        return 4;
    }
    // Started only now, when the routes, levels and interceptor are in place: the router and the
    // level table are filled without a lock and must not change while requests read them.
    QThread* serverThread =
        startServerThread(&app, components.server, "ServerThread", "Running OATPP server");

    std::shared_ptr<WebServer> redirect;
    if (config.https) {
        logf(LogDebug, "RedirectThread", "Running secondary OATPP server");
        auto redirectRouter = std::make_shared<HttpRouter>();
        // Takes the port from the main server, which is already open here. This second server is
        // given no interceptor, so its requests pass no level check.
        redirectRouter->addController(
            std::make_shared<RedirectController>(components.server->port()));
        redirect = std::make_shared<WebServer>(redirectRouter, ServerLimits::fromEnvironment());
        ListenerSettings settings;
        settings.address = config.address.value_or("");
        settings.port = config.httpPort;
        if (!redirect->open(settings, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            // _Exit does not promise to flush the C streams, so the message is pushed out first.
            std::fflush(stderr);
            // The main server's thread is running: end without unwinding it.
            std::_Exit(3);
        }
        startServerThread(&app, redirect, "RedirectThread", nullptr);
    }

    const int status = app.exec();
    // The server is told to stop before the wait, because wait() blocks until the thread's
    // function, and with it run(), has returned.
    components.server->stop();
    serverThread->quit();
    serverThread->wait();
    return status;
}
