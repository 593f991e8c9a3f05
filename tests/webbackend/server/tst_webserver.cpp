/*
 * Tests the HTTP server over real loopback connections: routing, error answers, when a connection
 * stays open or ends, the cap on threads, and the redirect to HTTPS. initTestCase starts two
 * servers that many slots share, a TLS one with TestController and a plain one that only
 * redirects; slots that need their own limits, interceptor or counters start another. Requests go
 * through curl, the httplib client, a Qt socket or a raw TLS socket, depending on how closely the
 * bytes sent must be controlled. Handlers run on the server's threads while the tests watch, so
 * the flags they share are atomic.
 */
#include "httperror.h"
#include "redirectcontroller.h"
#include "requestcontext.h"
#include "webtestsupport.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>

namespace {

// Offers one endpoint for each behaviour under test. An answer comes either from the request
// object or from an exception, which the server has to turn into an error answer.
class TestController : public ApiController {
public:
    TestController()
    {
        addEndpoint("echo", "GET", "/test/echo",
                    [](RequestContext& request) { request.answerText(200, "hello"); });
        addEndpoint("json", "GET", "/test/json",
                    [](RequestContext& request) { request.answerJson(200, R"({"a":1})"); });
        // The handler accepts at most 1024 bytes; the row that sends 2000 expects 413 from this
        // call.
        addEndpoint("body", "POST", "/test/body", [](RequestContext& request) {
            request.answerText(200, "got:" + request.body(1024));
        });
        // Leaves the body unread, so the server itself has to get it out of the way before the
        // next request on the connection.
        addEndpoint("ignoresBody", "POST", "/test/ignore",
                    [](RequestContext& request) { request.answerText(200, "ignored"); });
        addEndpoint("refuse", "GET", "/test/refuse",
                    [](RequestContext&) { throw HttpError(403, "Authorization failed"); });
        addEndpoint("crash", "GET", "/test/crash",
                    [](RequestContext&) { throw std::runtime_error("stoi"); });
        // An int is not a std::exception and has no message, so the server needs a separate catch
        // for it; the expected text is "Unhandled Error".
        addEndpoint("unknown", "GET", "/test/unknown", [](RequestContext&) { throw 5; });
        addEndpoint("guarded", "POST", "/test/guarded", [](RequestContext& request) {
            request.answerText(200, "got:" + request.body(1024));
        });
        // The counter shows whether a request reached its handler at all, even if no answer to it
        // was seen.
        addEndpoint("count", "GET", "/test/count", [this](RequestContext& request) {
            ++counted;
            request.answerText(200, "counted");
        });
        // Reports that it is running, then holds its thread until the test releases it. The loop
        // gives up after 1000 waits of 10 ms, about 10 s, so a failed test cannot block shutdown
        // forever.
        addEndpoint("block", "GET", "/test/block", [this](RequestContext& request) {
            blocked = true;
            for (int i = 0; i < 1000 && !released; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            request.answerText(200, "released");
        });
    }
    std::atomic<int> counted{0};
    std::atomic<bool> blocked{false};
    std::atomic<bool> released{false};
};

// Refuses the guarded endpoint as the station's interceptor does: 401 without a cookie, 403 to
// a user below its level.
class LevelInterceptor : public RequestInterceptor {
public:
    // Returning lets the endpoint run, throwing refuses the request before its body is read. Only
    // the endpoint registered as "guarded" is checked.
    void intercept(RequestContext& request, const Endpoint& endpoint) override
    {
        if (endpoint.name != "guarded")
            return;
        const std::string cookie = request.header("Cookie");
        if (cookie.empty())
            throw HttpError(401, "Unauthorized");
        // The whole header has to match, so "level=user" or an additional cookie is refused with
        // 403.
        if (cookie != "level=admin")
            throw HttpError(403, "Authorization failed");
    }
};

struct TlsExchange {
    QByteArray received;
    // The server ended the connection within the wait.
    bool closed = false;
};

// Sends the bytes in one TLS write and reads until the server closes or 5 s pass.
TlsExchange tlsExchange(int port, const QByteArray& bytes)
{
    TlsExchange exchange;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Limits each wait for data to 5 s, so a server that keeps the connection open makes SSL_read
    // fail instead of hanging the test.
    const timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    // Reading starts only if connecting, the handshake and the complete write all succeeded;
    // otherwise the result stays empty with closed false.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1 &&
        SSL_write(ssl, bytes.constData(), int(bytes.size())) == int(bytes.size())) {
        char buffer[4096];
        for (;;) {
            const int got = SSL_read(ssl, buffer, int(sizeof buffer));
            if (got > 0) {
                exchange.received.append(buffer, got);
                continue;
            }
            // Has to come straight after SSL_read, before another call changes errno or OpenSSL's
            // error queue, as the next lines look at both.
            const int error = SSL_get_error(ssl, got);
            // Either the peer announced the end of TLS, or the socket ended without that. EAGAIN
            // is the expired receive time-out and EINTR a signal, so neither counts as a close.
            exchange.closed = error == SSL_ERROR_ZERO_RETURN ||
                              (error == SSL_ERROR_SYSCALL && errno != EAGAIN && errno != EINTR);
            break;
        }
    }
    // SSL_set_fd does not hand over ownership of the descriptor, so it is closed separately after
    // the TLS objects are freed.
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(fd);
    return exchange;
}

// Reads the thread count from Linux's /proc. It covers the whole process, the test's own threads
// included, so callers compare it with an earlier reading. If the pattern does not match, the
// result is 0.
int processThreads()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    const QByteArray text = status.readAll();
    const QRegularExpression pattern(QStringLiteral("Threads:\\s+(\\d+)"));
    return pattern.match(QString::fromLatin1(text)).captured(1).toInt();
}

// Builds the error text the server is expected to send, one name=value pair per line. The version
// comes from the httplib header, so the expectation follows an update of the library.
QByteArray errorBody(int status, const char* description, const QByteArray& message)
{
    return "server=cpp-httplib/" CPPHTTPLIB_VERSION "\ncode=" + QByteArray::number(status) +
           "\ndescription=" + description + "\nmessage=" + message + "\n";
}

} // namespace

class TestWebServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void answers_data();
    void answers();
    void interimAnswerNotHeld();
    void testClient();
    void keepAliveBeyondFiveRequests();
    void headsInPiecesAndPipelined();
    void errorClosesConnection();
    void unreadBodyDoesNotLeakIntoNextRequest();
    void closingAnswerEndsConnection_data();
    void closingAnswerEndsConnection();
    void blockingHandlerDelaysNoOther();
    void connectionThreadsCapped();
    void redirect_data();
    void redirect();

private:
    // Kept apart from the router so that tests can reach the flags of the handlers the shared
    // server runs.
    std::shared_ptr<TestController> m_controller;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestServer> m_redirect;
};

void TestWebServer::initTestCase()
{
    m_controller = std::make_shared<TestController>();
    auto router = std::make_shared<HttpRouter>();
    router->addController(m_controller);
    m_server = std::make_unique<TestServer>(router);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));

    auto redirectRouter = std::make_shared<HttpRouter>();
    // 443 is the default port of HTTPS, so the expected locations name no port.
    redirectRouter->addController(std::make_shared<RedirectController>(443));
    m_redirect = std::make_unique<TestServer>(redirectRouter, false);
    QVERIFY2(m_redirect->start(&error), qPrintable(error));
}

void TestWebServer::cleanupTestCase()
{
    // Frees a handler that is still blocked after a failed test, so that stopping the server does
    // not have to wait for it.
    m_controller->released = true;
    m_server.reset();
    m_redirect.reset();
}

void TestWebServer::answers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // An empty type stands for a missing header: looking up a key that is not there gives a null
    // string, which compares equal to an empty one.
    QTest::addColumn<QString>("contentType");

    QTest::newRow("text") << QStringList{} << "/test/echo" << 200 << QByteArray("hello") << "";
    QTest::newRow("json") << QStringList{} << "/test/json" << 200 << QByteArray(R"({"a":1})")
                          << "application/json";
    // The query is cut off before the route is looked up.
    QTest::newRow("query cut") << QStringList{} << "/test/echo?x=1" << 200 << QByteArray("hello")
                               << "";
    // %65 is the letter e, so the path has to be decoded before it is matched.
    QTest::newRow("percent-encoded")
        << QStringList{} << "/test/%65cho" << 200 << QByteArray("hello") << "";
    // curl switches to POST when it is given data with -d.
    QTest::newRow("body") << QStringList{"-d", "abc"} << "/test/body" << 200
                          << QByteArray("got:abc") << "";
    QTest::newRow("chunked body") << QStringList{"-H", "Transfer-Encoding: chunked", "-d", "xyz"}
                                  << "/test/body" << 200 << QByteArray("got:xyz") << "";
    QTest::newRow("body too large")
        << QStringList{"-d", QString(2000, 'a')} << "/test/body" << 413
        << errorBody(413, "Payload Too Large", "Request body is too large") << "";
    QTest::newRow("http error") << QStringList{} << "/test/refuse" << 403
                                << errorBody(403, "Forbidden", "Authorization failed") << "";
    QTest::newRow("exception") << QStringList{} << "/test/crash" << 500
                               << errorBody(500, "Internal Server Error", "stoi") << "";
    QTest::newRow("not an exception")
        << QStringList{} << "/test/unknown" << 500
        << errorBody(500, "Internal Server Error", "Unhandled Error") << "";
    QTest::newRow("no route") << QStringList{} << "/test/none" << 404
                              << errorBody(404, "Not Found",
                                           "No mapping for HTTP-method: 'GET', URL: '/test/none'")
                              << "";
    // Paths match exactly: a slash at the end makes another path.
    QTest::newRow("trailing slash") << QStringList{} << "/test/echo/" << 404
                                    << errorBody(404, "Not Found",
                                                 "No mapping for HTTP-method: 'GET', URL: "
                                                 "'/test/echo/'")
                                    << "";
    // The method is part of the match, and a known path with another method gives 404, not 405.
    QTest::newRow("POST to a GET route")
        << QStringList{"-d", "x"} << "/test/echo" << 404
        << errorBody(404, "Not Found", "No mapping for HTTP-method: 'POST', URL: '/test/echo'")
        << "";
    QTest::newRow("PUT") << QStringList{"-X", "PUT"} << "/test/echo" << 404
                         << errorBody(404, "Not Found",
                                      "No mapping for HTTP-method: 'PUT', URL: '/test/echo'")
                         << "";
    QTest::newRow("OPTIONS") << QStringList{"-X", "OPTIONS"} << "/test/echo" << 404
                             << errorBody(404, "Not Found",
                                          "No mapping for HTTP-method: 'OPTIONS', URL: "
                                          "'/test/echo'")
                             << "";
    // HEAD would otherwise run the GET endpoint; its answer has no body.
    QTest::newRow("HEAD") << QStringList{"-I"} << "/test/echo" << 404 << QByteArray() << "";
}

void TestWebServer::interimAnswerNotHeld()
{
    // Answers are held until complete; the interim "100 Continue" must not be, or the client
    // waits its whole time-out before it sends the body. The second request shares the
    // connection, whose answers are held by then.
    QElapsedTimer timer;
    timer.start();
    // Two addresses in one curl run share a connection. The 20 s is how long curl would hold back
    // the body if the interim answer did not arrive.
    const CurlAnswer answer =
        curl({"-H", "Expect: 100-continue", "--expect100-timeout", "20", "-d", "abc",
              m_server->url("/test/body"), m_server->url("/test/body")});
    QCOMPARE(answer.status, 200);
    // The body collected here holds everything after the first answer's head, so the second
    // request's interim and final heads appear in the middle of it.
    QVERIFY2(answer.body.startsWith("got:abcHTTP/1.1 100 Continue\r\n") &&
                 answer.body.endsWith("\r\n\r\ngot:abc"),
             answer.body.constData());
    // Well under the 20 s, so neither request can have sat out curl's wait.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
}

void TestWebServer::answers()
{
    QFETCH(QStringList, options);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, contentType);
    const CurlAnswer answer = curl(options + QStringList{m_server->url(path)});
    QCOMPARE(answer.exitCode, 0);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, body);
    QCOMPARE(answer.headers.value(QStringLiteral("content-type")), contentType);
    QVERIFY(!answer.headers.contains(QStringLiteral("keep-alive")));
    // Every error names the library in its server header and announces that the connection will
    // close.
    if (status >= 400) {
        QCOMPARE(answer.headers.value(QStringLiteral("server")),
                 QStringLiteral("cpp-httplib/" CPPHTTPLIB_VERSION));
        QCOMPARE(answer.headers.value(QStringLiteral("connection")), QStringLiteral("close"));
    }
}

void TestWebServer::testClient()
{
    httplib::SSLClient client("127.0.0.1", m_server->port());
    client.enable_server_certificate_verification(false);
    const httplib::Result result = client.Get("/test/echo");
    // The result is empty if no answer came, and it may be dereferenced only after this check. A
    // 403 further down is still an answer, so it passes the same check.
    QVERIFY(result);
    QCOMPARE(result->status, 200);
    QCOMPARE(QByteArray::fromStdString(result->body), QByteArray("hello"));
    const httplib::Result refused = client.Get("/test/refuse");
    QVERIFY(refused);
    QCOMPARE(refused->status, 403);
}

void TestWebServer::keepAliveBeyondFiveRequests()
{
    // With -v curl reports each new connection on its error output, so one "Connected to" for
    // twelve requests proves that the connection was kept.
    QStringList urls{"-v"};
    for (int i = 0; i < 12; ++i)
        urls << m_server->url(QStringLiteral("/test/echo"));
    const CurlAnswer answer = curl(urls);
    QCOMPARE(answer.exitCode, 0);
    QCOMPARE(answer.errorOutput.count("Connected to"), 1);
}

// A head that comes in pieces, its blank line split between them, and two requests sent at
// once are all answered on the one connection.
void TestWebServer::headsInPiecesAndPipelined()
{
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<TestController>());
    TestServer server(router, false);
    QVERIFY(server.start());
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray request = "GET /test/echo HTTP/1.1\r\nHost: a\r\n\r\n";
    // The last piece is the blank line's last byte.
    for (const QByteArray& piece : {request.left(10), request.mid(10, request.size() - 11)}) {
        socket.write(piece);
        QVERIFY(socket.waitForBytesWritten(5000));
        // Gives the server time to react to the incomplete head; no byte may have come back by
        // then.
        QTest::qWait(100);
        QCOMPARE(socket.bytesAvailable(), 0);
    }
    socket.write(request.right(1));
    // The first answer has begun before two further requests go out in a single write, so the
    // server finds both in its buffer at once.
    QVERIFY(socket.waitForReadyRead(5000));
    socket.write(request + request);
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // TCP may deliver the answers in any number of parts, so the loop collects until the third
    // body is there or 10 s have passed.
    while (received.count("hello") < 3 && timer.elapsed() < 10000) {
        socket.waitForReadyRead(100);
        received += socket.readAll();
    }
    QCOMPARE(received.count("HTTP/1.1 200 OK"), 3);
    QCOMPARE(received.count("hello"), 3);
}

void TestWebServer::errorClosesConnection()
{
    // The server closes by itself: a client that keeps the socket open sees the end.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_redirect->port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n");
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // The loop ends when the server closes; its 10 s limit only matters if the server does not.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 10000) {
        socket.waitForReadyRead(100);
        received += socket.readAll();
    }
    // Bytes that came together with the close are still in the socket's buffer after the loop.
    received += socket.readAll();
    QVERIFY(received.startsWith("HTTP/1.1 404 Not Found\r\n"));
    QVERIFY(received.endsWith("message=No mapping for HTTP-method: 'POST', URL: '/x'\n"));
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
}

void TestWebServer::unreadBodyDoesNotLeakIntoNextRequest()
{
    // The body is itself a valid request. Left in the stream, it would be parsed as the next one
    // and answered by the crash endpoint with "stoi".
    QStringList urls{"-v", "-d", "GET /test/crash HTTP/1.1\r\n\r\n"};
    urls << m_server->url(QStringLiteral("/test/ignore"));
    urls << m_server->url(QStringLiteral("/test/ignore"));
    const CurlAnswer answer = curl(urls);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.exitCode, 0);
    QVERIFY(!answer.body.contains("stoi"));
}

void TestWebServer::closingAnswerEndsConnection_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("status");
    // The number of answers expected on the connection. With 1, the count request behind the first
    // must never be served.
    QTest::addColumn<int>("answers");
    // The request that must not get through: if it is served, the controller's counter goes up.
    const QByteArray second = "GET /test/count HTTP/1.1\r\nHost: a\r\n\r\n";
    // Completes a head by declaring the length of the second request and appending that request as
    // the body. It is 37 bytes long, so the line reads "Content-Length: 37".
    const auto withBody = [&second](const char* head) {
        return QByteArray(head) + "Content-Length: " + QByteArray::number(second.size()) +
               "\r\n\r\n" + second;
    };
    // The second request rides in the body of the first, which is refused before it is read.
    QTest::newRow("401 without a cookie")
        << withBody("POST /test/guarded HTTP/1.1\r\nHost: a\r\n") << QByteArray("401") << 1;
    QTest::newRow("403 at a lower level")
        << withBody("POST /test/guarded HTTP/1.1\r\nHost: a\r\nCookie: level=user\r\n")
        << QByteArray("403") << 1;
    QTest::newRow("GET with a body")
        << withBody("GET /test/echo HTTP/1.1\r\nHost: a\r\n") << QByteArray("400") << 1;
    // The same body as a chunk, whose size is written in hexadecimal: 37 bytes become 25.
    QTest::newRow("chunked GET") << "GET /test/echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
                                    "chunked\r\n\r\n" +
                                        QByteArray::number(second.size(), 16) + "\r\n" + second
                                 << QByteArray("400") << 1;
    // Here the second request is no body but follows directly, as a client that sends ahead would
    // do it.
    QTest::newRow("refused by its endpoint")
        << "GET /test/refuse HTTP/1.1\r\nHost: a\r\n\r\n" + second << QByteArray("403") << 1;
    QTest::newRow("malformed line") << "NONSENSE\r\n\r\n" + second << QByteArray("400") << 1;
    QTest::newRow("no route") << "GET /test/none HTTP/1.1\r\nHost: a\r\n\r\n" + second
                              << QByteArray("404") << 1;
    // Answered, the first keeps the connection for the second.
    QTest::newRow("admitted")
        << withBody("POST /test/guarded HTTP/1.1\r\nHost: a\r\nCookie: level=admin\r\n") +
               "GET /test/count HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"
        << QByteArray("200") << 2;
}

// After an answer that announces the close, nothing the client sent with it is served, though
// TLS read it in with the first request.
void TestWebServer::closingAnswerEndsConnection()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, status);
    QFETCH(int, answers);
    // A controller of its own starts the counter at zero for each row, whatever the shared server
    // has handled.
    auto controller = std::make_shared<TestController>();
    auto router = std::make_shared<HttpRouter>();
    router->addController(controller);
    TestServer server(router);
    server.server().setInterceptor(std::make_shared<LevelInterceptor>());
    QVERIFY(server.start());
    const TlsExchange exchange = tlsExchange(server.port(), first);
    QVERIFY2(exchange.received.startsWith("HTTP/1.1 " + status + " "),
             exchange.received.constData());
    QCOMPARE(exchange.received.count("HTTP/1.1 "), answers);
    QVERIFY(exchange.closed);
    // The first request never counts, so the counter is one below the number of answers: 0 after a
    // refusal, 1 for the admitted row.
    QCOMPARE(controller->counted.load(), answers - 1);
}

void TestWebServer::blockingHandlerDelaysNoOther()
{
    // The controller is shared, so both flags are put back before the blocking request starts.
    m_controller->released = false;
    m_controller->blocked = false;
    // curl waits for its answer, so this request needs a thread of its own. If a check below
    // fails, the future's destructor still waits for it, for as long as the handler blocks.
    auto blocked = std::async(std::launch::async, [this] {
        return curl({m_server->url(QStringLiteral("/test/block"))});
    });
    // Waits until the handler really runs; before that, a quick second answer would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->blocked, 10000);
    QElapsedTimer timer;
    timer.start();
    const CurlAnswer other = curl({m_server->url(QStringLiteral("/test/echo"))});
    QCOMPARE(other.status, 200);
    QVERIFY(timer.elapsed() < 3000);
    // Must come before get, which would otherwise wait until the handler gives up by itself.
    m_controller->released = true;
    QCOMPARE(blocked.get().body, QByteArray("released"));
}

void TestWebServer::connectionThreadsCapped()
{
    ServerLimits limits;
    limits.maxConnections = 128;
    // The pool's cap, not the one per address, is under test here.
    limits.maxPerAddress = 500;
    // Long enough that the idle connections are all still open when they ask.
    limits.idleTimeout = std::chrono::seconds(20);
    limits.readTimeout = std::chrono::seconds(1);
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<TestController>());
    TestServer server(router, false, limits);
    QVERIFY(server.start());
    // Read after the start, so threads the server already has are part of the baseline.
    const int before = processThreads();

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // 500 connections are almost four times the 128 allowed to be served at once, so most have to
    // wait for a free thread.
    for (int i = 0; i < 500; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
        idle.push_back(std::move(socket));
    }
    for (auto& socket : idle)
        QVERIFY(socket->waitForConnected(5000));
    // Connections without a request wait without a thread.
    QTRY_COMPARE_WITH_TIMEOUT(server.server().waitingConnections(), std::size_t(500), 5000);
    QCOMPARE(server.server().activeConnections(), std::size_t(0));
    // The open connections may not have added a single thread.
    QCOMPARE(processThreads(), before);

    // All ask at once and are served as threads free up.
    for (auto& socket : idle)
        socket->write("GET /test/echo HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    int answered = 0;
    QElapsedTimer timer;
    timer.start();
    while (answered < 500 && timer.elapsed() < 60000) {
        // Each round counts anew. The answers are never read, so a socket that has data stays
        // counted in later rounds.
        answered = 0;
        for (auto& socket : idle) {
            // A wait of zero lets the socket take in what has arrived without holding up the loop
            // over the others.
            socket->waitForReadyRead(0);
            if (socket->bytesAvailable() > 0)
                ++answered;
        }
        // Checked in every round, because the peak can come at any point while the 500 requests
        // are worked off.
        QVERIFY(processThreads() <= before + 128);
        // Runs the event loop, which also sends requests still held in the sockets' write buffers.
        QTest::qWait(20);
    }
    QCOMPARE(answered, 500);
}

void TestWebServer::redirect_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("location");
    // The port of the Host header is dropped, while path and query are carried over.
    QTest::newRow("with port and query")
        << QStringList{"-H", "Host: 127.0.0.1:8080"} << "/api/anything?x=1" << 301
        << "https://127.0.0.1/api/anything?x=1";
    QTest::newRow("root") << QStringList{"-H", "Host: 127.0.0.1"} << "/" << 301
                          << "https://127.0.0.1/";
    // The location takes its host from somewhere other than the Host header, and the target keeps
    // its escapes and dots undecoded.
    QTest::newRow("target as received") << QStringList{"-H", "Host: evil.example.com"}
                                        << "/a%20b/..%2f" << 301 << "https://127.0.0.1/a%20b/..%2f";
    // Only GET is redirected; POST and, in the next row, HEAD find no route.
    QTest::newRow("POST") << QStringList{"-d", "x"} << "/api" << 404 << QString();
    QTest::newRow("HEAD") << QStringList{"-I"} << "/api" << 404 << QString();
}

void TestWebServer::redirect()
{
    QFETCH(QStringList, options);
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QString, location);
    // Without --path-as-is curl resolves dot segments itself, and the server would not see the
    // target as the row gives it.
    const CurlAnswer answer = curl(options + QStringList{"--path-as-is", m_redirect->url(target)});
    QCOMPARE(answer.status, status);
    // For the 404 rows location is null, which equals the value of a header that is not there.
    QCOMPARE(answer.headers.value(QStringLiteral("location")), location);
    if (status == 301)
        QVERIFY(answer.body.isEmpty());
}

QTEST_GUILESS_MAIN(TestWebServer)
#include "tst_webserver.moc"
