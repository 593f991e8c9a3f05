// The web server frame alone on one status endpoint, for load tests against it:
// vt-bench-webserver <port> [<certificate> <key>]
#include "endpoint.h"
#include "requestcontext.h"
#include "webserver.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
class StatusController : public ApiController {
public:
    StatusController()
    {
        addEndpoint("status", "GET", "/api/status/status", [](RequestContext& request) {
            request.answerJson(200, R"({"status":"OK","securityStatus":"OK"})");
        });
    }
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <port> [<certificate> <key>]\n", argv[0]);
        return 2;
    }
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<StatusController>());
    WebServer server(router);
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
    server.run();
    return 0;
}
