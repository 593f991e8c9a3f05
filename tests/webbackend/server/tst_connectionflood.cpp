#include "busnames.h"
#include "kestrandrun.h"
#include "testbus.h"
#include "webapptestsupport.h"
#include "webtestsupport.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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
constexpr int floodSize = 600;
// The burst: two clients of 300 requests, each 150 at once, so that the handshakes stay well
// within their time-out on a busy machine.
constexpr int burstParts = 2;
constexpr int burstAtOnce = 150;
// Other clients are answered within this during a flood.
constexpr qint64 answerBoundMs = 2000;
// The flood's threads are given back within this once it ends.
constexpr qint64 threadsBackMs = 10000;
// What a flood or a large answer may leave in the resident size, and how long it has to go.
constexpr qint64 keptBoundKiB = 5 * 1024;
constexpr qint64 memoryBackMs = 30000;
constexpr int tagCount = 100000;
constexpr TestUser Admin{"admin", "flood-Password-1"};

qint64 statusField(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression pattern(QLatin1String(field) + QStringLiteral(":\\s+(\\d+)"));
    return pattern.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

int threadsOf(qint64 pid)
{
    return int(statusField(pid, "Threads"));
}

qint64 residentKiB(qint64 pid)
{
    return statusField(pid, "VmRSS");
}

// The n-th of count source addresses on loopback, apart from the probe's 127.0.0.2.
QString sourceAddress(int n, int count)
{
    const int k = n % count;
    return QStringLiteral("127.1.%1.%2").arg(k / 250).arg(1 + k % 250);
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

    int reopened() const { return m_reopened; }

private:
    QString m_address;
    quint16 m_port;
    std::unique_ptr<QTcpSocket> m_socket;
    int m_sent = 0;
    int m_reopened = 0;
};

// The station's tag list, as large as a store of years may hold.
class ManyTags : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.halvern.stationcore.DatabaseManager.tokens")
public Q_SLOTS:
    QVariantList getTagPage(int first, int count)
    {
        QVariantList page;
        for (int i = first; i < std::min(first + count, tagCount); ++i)
            page << QVariantMap{{QStringLiteral("uid"), QString::asprintf("%08X", i + 1)},
                                {QStringLiteral("evseid"), i % 3}};
        return page;
    }
};

} // namespace

// Kestrand under floods of connections: other clients are served, and the threads and the
// memory a flood or a large answer took are given back.
class TestConnectionFlood : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void tricklingClientsLeaveOthersServed_data();
    void tricklingClientsLeaveOthersServed();
    void memoryBackAfterBurstAndLargeList();

private:
    QString _url(const QString& path) const;
    // Waits for the resident size to come within the bound of the idle one.
    void _expectMemoryBack(const char* after);

    TestBus m_bus;
    QTemporaryDir m_root;
    KestrandRun m_kestrand;
    ManyTags m_tags;
    QString m_jar;
    int m_idleThreads = 0;
    qint64 m_idleKiB = 0;
};

QString TestConnectionFlood::_url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1/api/%2").arg(m_kestrand.httpsPort()).arg(path);
}

void TestConnectionFlood::initTestCase()
{
    QVERIFY(m_bus.start());
    QDBusConnection bus = QDBusConnection::systemBus();
    QVERIFY(bus.registerService(BusNames::StationCore));
    QVERIFY(bus.registerObject(StationCorePaths::DatabaseManagerTokens, &m_tags,
                               QDBusConnection::ExportAllSlots));
    QVERIFY(
        writeUsersFile(m_root.filePath(QStringLiteral("mnt/data/etc/zadevivezava.auth")), {Admin}));
    QProcessEnvironment environment;
    environment.insert(
        QStringLiteral("VT_WEB_SERVER_TIMES"),
        QStringLiteral("%1,%2,%3").arg(requestTimeoutMs).arg(idleTimeoutMs).arg(threadLingerMs));
    QString error;
    QVERIFY2(m_kestrand.start(m_root.path(), QStringLiteral("127.0.0.1"), &error, environment),
             qPrintable(error));

    // Idle once it has answered, its threads have ended and what they freed is back.
    m_jar = m_root.filePath(QStringLiteral("cookies"));
    QCOMPARE(curl({_url(QStringLiteral("open/ready"))}).status, 200);
    QCOMPARE(curl({"-b", m_jar, "-c", m_jar, "--data-binary",
                   QStringLiteral(R"({"username":"%1","password":"%2"})")
                       .arg(QLatin1String(Admin.name), QLatin1String(Admin.password)),
                   _url(QStringLiteral("status/login"))})
                 .status,
             200);
    QTest::qWait(threadLingerMs + 2000);
    m_idleThreads = threadsOf(m_kestrand.pid());
    m_idleKiB = residentKiB(m_kestrand.pid());
    QVERIFY(m_idleThreads > 0 && m_idleKiB > 0);
    qInfo("idle: %d threads, %lld KiB resident", m_idleThreads, m_idleKiB);
}

void TestConnectionFlood::cleanupTestCase()
{
    m_kestrand.stop();
}

void TestConnectionFlood::_expectMemoryBack(const char* after)
{
    QElapsedTimer waited;
    waited.start();
    const qint64 pid = m_kestrand.pid();
    const qint64 peak = residentKiB(pid);
    qint64 resident = peak;
    // Threads still lingering hold their stacks: the figure counts once they have ended.
    while ((resident - m_idleKiB > keptBoundKiB || threadsOf(pid) > m_idleThreads) &&
           waited.elapsed() < memoryBackMs) {
        QTest::qWait(250);
        resident = residentKiB(pid);
    }
    qInfo("resident after %s: %lld KiB at its end, %lld KiB %lld ms later (idle %lld KiB)", after,
          peak, resident, waited.elapsed(), m_idleKiB);
    QVERIFY2(resident - m_idleKiB <= keptBoundKiB,
             qPrintable(QStringLiteral("%1 KiB idle, %2 KiB").arg(m_idleKiB).arg(resident)));
}

void TestConnectionFlood::tricklingClientsLeaveOthersServed_data()
{
    QTest::addColumn<int>("addresses");
    // Ten hold their cap each; from forty on, the cap per address leaves all of them in.
    QTest::newRow("10 addresses") << 10;
    QTest::newRow("40 addresses") << 40;
    QTest::newRow("600 addresses") << 600;
}

void TestConnectionFlood::tricklingClientsLeaveOthersServed()
{
    QFETCH(int, addresses);
    const QString url = _url(QStringLiteral("open/ready"));

    // More connections than the server has threads for.
    std::vector<Trickler> flood;
    for (int i = 0; i < floodSize; ++i)
        flood.emplace_back(sourceAddress(i, addresses), m_kestrand.httpsPort());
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
          "connections, %d threads",
          answered, slowest, reopened, threadsOf(m_kestrand.pid()));
    QVERIFY2(slowest < answerBoundMs, qPrintable(QString::number(slowest)));
    // The server ended the trickling connections it admitted and refused the rest.
    QVERIFY(reopened > 0);

    flood.clear();
    QElapsedTimer returned;
    returned.start();
    int threads = threadsOf(m_kestrand.pid());
    while (threads > m_idleThreads + 10 && returned.elapsed() < 30000) {
        QTest::qWait(200);
        threads = threadsOf(m_kestrand.pid());
    }
    qInfo("threads: %d idle, %d after the flood, back in %lld ms", m_idleThreads, threads,
          returned.elapsed());
    QVERIFY2(threads <= m_idleThreads + 10, qPrintable(QString::number(threads)));
    QVERIFY(returned.elapsed() < threadsBackMs);
    _expectMemoryBack("the trickling flood");
}

void TestConnectionFlood::memoryBackAfterBurstAndLargeList()
{
    // A burst of whole requests at once, so that the connection threads take their share.
    std::vector<std::unique_ptr<QProcess>> bursts;
    for (int part = 0; part < burstParts; ++part) {
        QStringList arguments{"--parallel", "--parallel-immediate", "--parallel-max",
                              QString::number(burstAtOnce)};
        for (int i = 0; i < floodSize / burstParts; ++i) {
            if (i > 0)
                arguments << "--next";
            arguments << "-sk"
                      << "--max-time"
                      << "20"
                      << "-o"
                      << "/dev/null"
                      << "-w"
                      << "%{http_code} %{errormsg}\\n"
                      << "--interface" << sourceAddress(part * floodSize / burstParts + i, 40)
                      << _url(QStringLiteral("open/ready"));
        }
        bursts.push_back(std::make_unique<QProcess>());
        bursts.back()->start(QStringLiteral("curl"), arguments);
    }
    int answered = 0;
    QMap<QByteArray, int> failures;
    for (const auto& burst : bursts) {
        QVERIFY(burst->waitForFinished(60000));
        for (const QByteArray& line : burst->readAllStandardOutput().split('\n')) {
            if (line == "200 ")
                ++answered;
            else if (!line.isEmpty())
                ++failures[line];
        }
    }
    qInfo("burst: %d of %d answered", answered, floodSize);
    for (auto failure = failures.cbegin(); failure != failures.cend(); ++failure)
        qInfo("  %d times: %s", failure.value(), failure.key().constData());
    QCOMPARE(answered, floodSize);
    _expectMemoryBack("the burst");
    if (QTest::currentTestFailed())
        return;

    // The list, read while this process answers the bus.
    QProcess list;
    const QString file = m_root.filePath(QStringLiteral("list.json"));
    list.start(QStringLiteral("curl"), {"-sk", "-o", file, "-w", "%{http_code}", "--max-time", "60",
                                        "-b", m_jar, _url(QStringLiteral("tags/getlist"))});
    QTRY_VERIFY_WITH_TIMEOUT(list.state() == QProcess::NotRunning, 60000);
    QCOMPARE(list.readAllStandardOutput(), QByteArray("200"));
    const QJsonArray tags =
        QJsonDocument::fromJson(readBytes(file)).object().value("tags").toArray();
    QCOMPARE(tags.size(), tagCount);
    _expectMemoryBack("the list");
}

QTEST_GUILESS_MAIN(TestConnectionFlood)
#include "tst_connectionflood.moc"
