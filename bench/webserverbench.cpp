// The web server frame alone on one status endpoint at level USER, behind the interceptor, for
// load tests against it: vt-bench-webserver <port> [<certificate> <key>]
// Prints the cookie of a session for 127.0.0.1 as its first line.
#include "authfilehandler.h"
#include "endpoint.h"
#include "endpointauthorizer.h"
#include "interceptor.h"
#include "ratelimiter.h"
#include "requestcontext.h"
#include "sessionmanager.h"
#include "webserver.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {
class StatusController : public AuthorizationLevelApiController {
public:
    StatusController()
    {
        addEndpoint("status", "GET", "/api/status/status", [](RequestContext& request) {
            request.answerJson(200, R"({"status":"OK","securityStatus":"OK"})");
        });
    }
    int defaultAuthLevel() const override { return 2; }
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <port> [<certificate> <key>]\n", argv[0]);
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
    auto users = std::make_shared<auth::AuthFileHandler>(passwords, "", "", nullptr);
    ::unlink(passwords.c_str());
    ::rmdir(folder);
    auto sessions = std::make_shared<auth::SessionManager>();
    auto interceptor =
        std::make_shared<auth::Interceptor>(std::make_shared<auth::RateLimiter>(), users, sessions,
                                            std::make_shared<auth::EndpointAuthorizer>(users));
    auto controller = std::make_shared<StatusController>();
    auto router = std::make_shared<HttpRouter>();
    router->addController(controller);
    interceptor->buildEndpointLevels(*controller);

    WebServer server(router);
    server.setInterceptor(interceptor);
    ListenerSettings settings;
    settings.address = "127.0.0.1";
    settings.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    if (argc == 4) {
        settings.tls = true;
        settings.certificateFile = argv[2];
        settings.privateKeyFile = argv[3];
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
