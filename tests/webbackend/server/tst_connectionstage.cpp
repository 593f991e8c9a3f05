#include "requestcontext.h"
#include "webtestsupport.h"

#include <QTcpSocket>
#include <QtTest>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/epoll.h>
#include <sys/resource.h>

#include <atomic>
#include <map>
#include <mutex>

namespace {

// The kernel refuses to watch a socket when the watches run out: the n-th registration of a
// connection's socket after arming fails so, once.
std::mutex g_failMutex;
int g_failOnAdd = 0;
std::map<int, int> g_adds;

void failNthAdd(int n)
{
    std::lock_guard lock(g_failMutex);
    g_failOnAdd = n;
    g_adds.clear();
}

bool failsNow(int op, int fd)
{
    if (op != EPOLL_CTL_ADD)
        return false;
    std::lock_guard lock(g_failMutex);
    if (g_failOnAdd == 0 || ++g_adds[fd] != g_failOnAdd)
        return false;
    g_failOnAdd = 0;
    return true;
}

// The lowest descriptor number free: a limit at it leaves no room for another.
rlim_t lowestFreeDescriptor()
{
    for (int fd = 0;; ++fd)
        if (fcntl(fd, F_GETFD) < 0)
            return rlim_t(fd);
}

class TestController : public ApiController {
public:
    TestController()
    {
        addEndpoint("echo", "GET", "/test/echo",
                    [](RequestContext& request) { request.answerText(200, "hello"); });
    }
};

const QByteArray request = "GET /test/echo HTTP/1.1\r\nHost: a\r\n\r\n";

// Waits for the server to end the connection; false when it stays open past the wait.
bool endedBy(QTcpSocket& socket, int waitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < waitMs)
        socket.waitForReadyRead(50);
    return socket.state() != QAbstractSocket::ConnectedState;
}

} // namespace

extern "C" int epoll_ctl(int epfd, int op, int fd, epoll_event* event)
{
    using Real = int (*)(int, int, int, epoll_event*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "epoll_ctl"));
    if (failsNow(op, fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(epfd, op, fd, event);
}

// The event loops of the connections when the system refuses them what they need.
class TestConnectionStage : public QObject {
    Q_OBJECT
private slots:
    void unwatchedConnectionClosed_data();
    void unwatchedConnectionClosed();
    void noDescriptorsNoServer();
};

void TestConnectionStage::unwatchedConnectionClosed_data()
{
    QTest::addColumn<int>("failedAdd");
    QTest::addColumn<bool>("answered");
    QTest::newRow("admitted") << 1 << false;
    // Served, the connection goes back to the loops for its next request.
    QTest::newRow("back from its thread") << 2 << true;
}

// The connection the stage cannot watch is closed at once, and the server goes on serving.
void TestConnectionStage::unwatchedConnectionClosed()
{
    QFETCH(int, failedAdd);
    QFETCH(bool, answered);
    ServerLimits limits;
    // Longer than the test waits: only the failed registration ends the connection.
    limits.idleTimeout = std::chrono::seconds(30);
    limits.requestTimeout = std::chrono::seconds(30);
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<TestController>());
    TestServer server(router, false, limits);
    QVERIFY(server.start());

    failNthAdd(failedAdd);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    QVERIFY(endedBy(socket, 10000));
    QCOMPARE(socket.readAll().startsWith("HTTP/1.1 200 OK\r\n"), answered);
    QCOMPARE(server.server().unregisteredConnections(), std::size_t(1));

    QTcpSocket next;
    next.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(next.waitForConnected(5000));
    next.write(request);
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    while (!received.contains("hello") && timer.elapsed() < 5000) {
        next.waitForReadyRead(50);
        received += next.readAll();
    }
    QVERIFY2(received.startsWith("HTTP/1.1 200 OK\r\n"), received.constData());
    QCOMPARE(next.state(), QAbstractSocket::ConnectedState);
}

// Without a descriptor for its event loops a server does not open, and says so.
void TestConnectionStage::noDescriptorsNoServer()
{
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<TestController>());
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    WebServer server(router);
    ListenerSettings settings;
    settings.address = "127.0.0.1";
    std::string error;
    rlimit lowered = saved;
    lowered.rlim_cur = lowestFreeDescriptor();
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const bool opened = server.open(settings, &error);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);
    QVERIFY(!opened);
    QCOMPARE(error, std::string("No event loop for the connections"));

    TestServer other(router, false);
    QVERIFY(other.start());
}

QTEST_GUILESS_MAIN(TestConnectionStage)
#include "tst_connectionstage.moc"
