#include "kestrandrun.h"
#include "testbus.h"
#include "webtestsupport.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Shortened so the test waits seconds: request, idle and thread linger, in milliseconds.
constexpr int requestTimeoutMs = 3000;
constexpr int idleTimeoutMs = 2000;
constexpr int threadLingerMs = 3000;

int threadsOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression pattern(QStringLiteral("Threads:\\s+(\\d+)"));
    return pattern.match(QString::fromLatin1(status.readAll())).captured(1).toInt();
}

// A client that opens its TLS handshake and then sends one byte at a time: the record it
// announces never completes.
class Trickler {
public:
    Trickler(QString address, quint16 port)
        : m_address(std::move(address))
        , m_port(port)
    {}

    void open()
    {
        m_socket = std::make_unique<QTcpSocket>();
        m_socket->bind(QHostAddress(m_address));
        m_socket->connectToHost(QStringLiteral("127.0.0.1"), m_port);
        m_sent = 0;
    }

    // One byte more; a connection the server ended is opened again.
    void tick()
    {
        if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState) {
            ++m_reopened;
            open();
            return;
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        static const char recordHead[] = {0x16, 0x03, 0x01, 0x02, 0x00};
        const char next = m_sent < int(sizeof recordHead) ? recordHead[m_sent] : 0x01;
        m_socket->write(&next, 1);
        ++m_sent;
    }

    void close() { m_socket.reset(); }
    int reopened() const { return m_reopened; }

private:
    QString m_address;
    quint16 m_port;
    std::unique_ptr<QTcpSocket> m_socket;
    int m_sent = 0;
    int m_reopened = 0;
};

} // namespace

// Kestrand under a flood of connections that trickle bytes: other clients are served, and the
// threads the flood took are given back.
class TestConnectionFlood : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void tricklingClientsLeaveOthersServed();

private:
    TestBus m_bus;
    QTemporaryDir m_root;
    KestrandRun m_kestrand;
};

void TestConnectionFlood::initTestCase()
{
    QVERIFY(m_bus.start());
    QProcessEnvironment environment;
    environment.insert(
        QStringLiteral("VT_WEB_SERVER_TIMES"),
        QStringLiteral("%1,%2,%3").arg(requestTimeoutMs).arg(idleTimeoutMs).arg(threadLingerMs));
    QString error;
    QVERIFY2(m_kestrand.start(m_root.path(), QStringLiteral("127.0.0.1"), &error, environment),
             qPrintable(error));
}

void TestConnectionFlood::cleanupTestCase()
{
    m_kestrand.stop();
}

void TestConnectionFlood::tricklingClientsLeaveOthersServed()
{
    const QString url =
        QStringLiteral("https://127.0.0.1:%1/api/open/ready").arg(m_kestrand.httpsPort());
    QCOMPARE(curl({url}).status, 200);
    QTest::qWait(threadLingerMs + 1000);
    const int idleThreads = threadsOf(m_kestrand.pid());
    QVERIFY(idleThreads > 0);

    // 600 connections from ten addresses, more than the server has threads for.
    std::vector<Trickler> flood;
    for (int i = 0; i < 600; ++i)
        flood.emplace_back(QStringLiteral("127.0.0.%1").arg(10 + i % 10), m_kestrand.httpsPort());
    for (Trickler& client : flood)
        client.open();

    QElapsedTimer held;
    held.start();
    qint64 slowest = 0;
    int answered = 0;
    while (held.elapsed() < 3 * requestTimeoutMs) {
        for (Trickler& client : flood)
            client.tick();
        QTest::qWait(300);
        QElapsedTimer asked;
        asked.start();
        const CurlAnswer answer = curl({QStringLiteral("--interface"), QStringLiteral("127.0.0.2"),
                                        QStringLiteral("--max-time"), QStringLiteral("5"), url});
        slowest = std::max(slowest, asked.elapsed());
        QCOMPARE(answer.status, 200);
        ++answered;
    }
    int reopened = 0;
    for (const Trickler& client : flood)
        reopened += client.reopened();
    qInfo("open/ready answered %d times, the slowest in %lld ms; the flood reopened %d "
          "connections",
          answered, slowest, reopened);
    QVERIFY2(slowest < 2000, qPrintable(QString::number(slowest)));
    // The server ended the trickling connections it admitted and refused the rest.
    QVERIFY(reopened > 0);

    flood.clear();
    QElapsedTimer returned;
    returned.start();
    int threads = threadsOf(m_kestrand.pid());
    while (threads > idleThreads + 10 && returned.elapsed() < 30000) {
        QTest::qWait(200);
        threads = threadsOf(m_kestrand.pid());
    }
    qInfo("threads: %d idle, %d after the flood, back in %lld ms", idleThreads, threads,
          returned.elapsed());
    QVERIFY2(threads <= idleThreads + 10, qPrintable(QString::number(threads)));
    QVERIFY(returned.elapsed() < requestTimeoutMs + idleTimeoutMs + threadLingerMs + 3000);
}

QTEST_GUILESS_MAIN(TestConnectionFlood)
#include "tst_connectionflood.moc"
