// The web server frame for load tests against it: the status endpoint isalive at level USER
// behind the interceptor, and the web interface's files from a folder through the static-file
// controller. vt-bench-webserver <port> <static folder> [<certificate> <key>]
// Prints the cookie of a session for 127.0.0.1 on a line beginning with "session=".
#include "authfilehandler.h"
#include "config.h"
#include "endpoint.h"
#include "endpointauthorizer.h"
#include "interceptor.h"
#include "ratelimiter.h"
#include "requestcontext.h"
#include "sessionmanager.h"
#include "staticcontroller.h"
#include "webserver.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
class StatusController : public AuthorizationLevelApiController {
public:
    StatusController()
    {
        // As the station's isalive: a look at the security warning file, then the answer.
        addEndpoint("isalive", "GET", "/api/status/isalive", [](RequestContext& request) {
            struct stat status;
            const bool alert = ::stat("/mnt/data/secure/securitywarning", &status) == 0;
            request.answerJson(200, alert ? R"({"status":"OK","securityStatus":"ALERT"})"
                                          : R"({"status":"OK","securityStatus":"OK"})");
        });
    }
    int defaultAuthLevel() const override { return 2; }
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s <port> <static folder> [<certificate> <key>]\n", argv[0]);
        return 2;
    }
    char folder[] = "/tmp/vt-bench-webserver-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string passwords = std::string(folder) + "/auth";
    std::ofstream(passwords) << "bench, "
                             << *auth::AuthFileHandler::hashPassword(
                                    "bench", "benchpass", auth::AuthFileHandler::HashType::SHA512)
                             << ", 0, 0, SHA512\n";
    const std::string configFile = std::string(folder) + "/config.json";
    std::ofstream(configFile) << R"({"server":{}})";
    auto config = std::make_shared<Config>(configFile, false);
    config->staticFilePath = argv[2];
    auto users = std::make_shared<auth::AuthFileHandler>(passwords, "", "", nullptr);
    ::unlink(passwords.c_str());
    ::unlink(configFile.c_str());
    ::rmdir(folder);
    auto sessions = std::make_shared<auth::SessionManager>();
    auto interceptor =
        std::make_shared<auth::Interceptor>(std::make_shared<auth::RateLimiter>(), users, sessions,
                                            std::make_shared<auth::EndpointAuthorizer>(users));
    auto controller = std::make_shared<StatusController>();
    auto router = std::make_shared<HttpRouter>();
    router->addController(controller);
    interceptor->buildEndpointLevels(*controller);
    router->addController(std::make_shared<StaticController>(config));

    // wrk opens every connection from one address.
    ServerLimits limits;
    limits.maxPerAddress = limits.maxConnections;
    WebServer server(router, limits);
    server.setInterceptor(interceptor);
    ListenerSettings settings;
    settings.address = "127.0.0.1";
    settings.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    if (argc == 5) {
        settings.tls = true;
        settings.certificateFile = argv[3];
        settings.privateKeyFile = argv[4];
    }
    std::string error;
    if (!server.open(settings, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("session=%s\n", sessions->createSession("bench", "127.0.0.1")->c_str());
    std::fflush(stdout);
    server.run();
    return 0;
}
