#include "authfilehandler.h"
#include "authlevel.h"
#include "endpointauthorizer.h"
#include "interceptor.h"
#include "ratelimiter.h"
#include "requestcontext.h"
#include "sessionmanager.h"
#include "webtestsupport.h"

#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Raw requests, mutated from seeds, through the server's parsing and the interceptor. Over
// loopback nothing is a config-port request, so only the plain user may reach the USER endpoint
// and no request may reach an endpoint above it.
namespace {

std::atomic<int> g_violations{0};
std::atomic<long> g_reached{0};

class FuzzController : public AuthorizationLevelApiController {
public:
    FuzzController()
    {
        for (const char* method : {"GET", "POST"}) {
            add(method, "/m/open", {"OPEN"}, [](const RequestContext&) { return true; });
            add(method, "/m/user", {}, [](const RequestContext& request) {
                return request.bundleValue("username") == std::optional<std::string>("plain") &&
                       request.bundleValue("authlevel") == std::optional<std::string>("USER");
            });
            for (const char* path : {"/m/oem", "/m/cs", "/m/config", "/m/userconfig"}) {
                const std::string name = path + 3;
                std::vector<std::string> scopes{name == "userconfig" ? "USER" : name};
                if (name == "userconfig")
                    scopes.push_back("CONFIG");
                for (auto& scope : scopes)
                    for (auto& c : scope)
                        c = static_cast<char>(std::toupper(c));
                add(method, path, scopes, [](const RequestContext&) { return false; });
            }
        }
    }
    int defaultAuthLevel() const override { return auth::USER; }

private:
    void add(const char* method, const char* path, std::vector<std::string> scopes,
             std::function<bool(const RequestContext&)> allowed)
    {
        Endpoint& endpoint = addEndpoint(path, method, path, [allowed](RequestContext& request) {
            ++g_reached;
            if (!allowed(request))
                ++g_violations;
            request.answerText(200, "reached");
        });
        if (!scopes.empty())
            endpoint.securityRequirements[auth::authLevelRequirement] =
                std::make_shared<const std::vector<std::string>>(scopes);
    }
};

std::string basic(const std::string& credentials)
{
    return "Authorization: Basic " +
           QByteArray::fromStdString(credentials).toBase64().toStdString() + "\r\n";
}

const std::vector<std::string> tokens = {"%2e",
                                         "%2f",
                                         "..",
                                         "/",
                                         "%00",
                                         "\r\n",
                                         ":",
                                         "Basic ",
                                         "session=",
                                         ";",
                                         "=",
                                         "?",
                                         "#",
                                         "%",
                                         "Host: 192.168.7.2\r\n",
                                         "Transfer-Encoding: chunked\r\n",
                                         "Content-Length: 5\r\n",
                                         " ",
                                         "HEAD",
                                         "POST",
                                         "GET",
                                         "/m/user",
                                         "/m/oem",
                                         "/m/config",
                                         "\0",
                                         "\xff",
                                         "HTTP/1.0"};

std::string mutate(std::string text, std::mt19937& random, const std::vector<std::string>& seeds)
{
    const int rounds = 1 + static_cast<int>(random() % 4);
    for (int r = 0; r < rounds; ++r) {
        const std::size_t at = text.empty() ? 0 : random() % text.size();
        switch (random() % 6) {
        case 0:
            if (!text.empty())
                text[at] = static_cast<char>(text[at] ^ (1 << (random() % 8)));
            break;
        case 1:
            text.insert(at, 1, static_cast<char>(random() % 256));
            break;
        case 2:
            text.erase(at, random() % 8);
            break;
        case 3: {
            const std::string& token = tokens[random() % tokens.size()];
            text.insert(at, token.empty() ? std::string(1, '\0') : token);
            break;
        }
        case 4: {
            const std::size_t length = random() % 16;
            text.insert(at, text.substr(at, length));
            break;
        }
        default: {
            const std::string& other = seeds[random() % seeds.size()];
            text = text.substr(0, at) + other.substr(std::min(other.size(), at));
            break;
        }
        }
    }
    return text;
}

// Sends one request and reads until the server closes.
void exchange(int port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n =
                ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char buffer[4096];
        pollfd wait{fd, POLLIN, 0};
        while (::poll(&wait, 1, 3000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    ::close(fd);
}

} // namespace

class TestAuthFuzz : public QObject {
    Q_OBJECT
private slots:
    void mutatedRequests();
};

void TestAuthFuzz::mutatedRequests()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("auth")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    auto line = [](const char* user, const char* password, const char* flags) {
        return QByteArray(user) + ", " +
               QByteArray::fromStdString(md5Hex(std::string(user) + ":" +
                                                auth::AuthFileHandler::realm() + ":" + password)) +
               ", " + flags + "\n";
    };
    file.write(line("plain", "plainpass1", "0, 0") + line("oem", "oempass1", "1, 0") +
               line("cs", "cspass1", "0, 1") + line("both", "bothpass1", "1, 1"));
    file.close();
    auto users =
        std::make_shared<auth::AuthFileHandler>(file.fileName().toStdString(), "", "", nullptr);
    auto limiter = std::make_shared<auth::RateLimiter>();
    auto sessions = std::make_shared<auth::SessionManager>();
    auto interceptor = std::make_shared<auth::Interceptor>(
        limiter, users, sessions, std::make_shared<auth::EndpointAuthorizer>(users));
    auto controller = std::make_shared<FuzzController>();
    auto router = std::make_shared<HttpRouter>();
    router->addController(controller);
    interceptor->buildEndpointLevels(*controller);
    ServerLimits limits;
    limits.readTimeout = std::chrono::seconds(1);
    limits.idleTimeout = std::chrono::seconds(1);
    TestServer server(router, false, limits);
    server.server().setInterceptor(interceptor);
    QVERIFY(server.start());

    const std::string plainSession = *sessions->createSession("plain", "127.0.0.1");
    const std::string oemSession = *sessions->createSession("oem", "127.0.0.1");
    const std::string foreignSession = *sessions->createSession("plain", "10.0.0.1");
    const std::vector<std::string> seeds = {
        "GET /m/user HTTP/1.1\r\nHost: 192.168.7.2\r\n" + basic("plain:plainpass1") + "\r\n",
        "GET /m/oem HTTP/1.1\r\nHost: 192.168.7.2\r\n" + basic("oem:oempass1") + "\r\n",
        "GET /m/oem HTTP/1.1\r\nHost: 192.168.7.2\r\n" + basic("both:bothpass1") + "\r\n",
        "POST /m/config HTTP/1.1\r\nHost: 192.168.7.2:8443\r\nContent-Length: 3\r\n\r\nabc",
        "GET /m/%63onfig?x=1 HTTP/1.1\r\nCookie: a=1; session=" + plainSession + "\r\n\r\n",
        "GET /m/cs HTTP/1.1\r\nCookie: session=" + oemSession + "\r\n\r\n",
        "GET /m/user HTTP/1.1\r\nCookie: session=" + foreignSession + "\r\n" +
            basic("plain:plainpass1") + "\r\n",
        "POST /m/userconfig HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + basic("both:bothpass1") +
            "\r\n3\r\nabc\r\n0\r\n\r\n",
        "HEAD /m/oem HTTP/1.1\r\n" + basic("oem:oempass1") + "\r\n",
        "GET /m/open HTTP/1.1\r\n\r\nGET /m/oem HTTP/1.1\r\n\r\n",
    };

    const int seconds = qEnvironmentVariableIntValue("VT_FUZZ_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("VT_FUZZ_SECONDS")
                            : 50;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<long> cases{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            std::mt19937 random(1234u + static_cast<unsigned>(t));
            while (std::chrono::steady_clock::now() < end) {
                const std::string& seed = seeds[random() % seeds.size()];
                // A seed alone now and then keeps the valid roads in the mix.
                exchange(server.port(), random() % 8 == 0 ? seed : mutate(seed, random, seeds));
                limiter->resetClient("127.0.0.1");
                ++cases;
            }
        });
    }
    for (auto& client : clients)
        client.join();
    qInfo("%ld requests, %ld reached an endpoint", cases.load(), g_reached.load());
    QVERIFY(cases > 1000);
    QVERIFY(g_reached > 0);
    QCOMPARE(g_violations.load(), 0);
}

QTEST_GUILESS_MAIN(TestAuthFuzz)
#include "tst_authfuzz.moc"
