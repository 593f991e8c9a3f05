// The controller's firmware server and a node's download on loopback: byte-identical images,
// the pacing, one connection per client address, no port without a valid image, and a download
// that installs only what a controller sent completely.
#include "busnames.h"
#include "childguard.h"
#include "firmwaredownload.h"
#include "firmwarefixture.h"
#include "firmwareinfo.h"
#include "firmwareserver.h"
#include "freeport.h"
#include "messagelog.h"
#include "sitelinktimings.h"
#include "standin.h"
#include "stationpaths.h"
#include "stationports.h"
#include "testbus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {
const QString PerformUpgrade = QStringLiteral("com.orvex.Upgrade.PerformUpgrade(false)");
const QString Meta = QStringLiteral(R"({"platform": "zev", "version": "2.4.1"})");

int freePort()
{
    return freeServerPort();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A node-side reader of the server: every byte with the time it arrived.
struct Reader {
    explicit Reader(int port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            const QByteArray got = socket.readAll();
            if (data.isEmpty())
                firstArrivalMs = clock.elapsed();
            data += got;
            if (firstChunk == 0)
                firstChunk = data.size();
        });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] {
            data += socket.readAll();
            closed = true;
            closedMs = clock.elapsed();
        });
        clock.start();
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    }
    QTcpSocket socket;
    QElapsedTimer clock;
    QByteArray data;
    qint64 firstChunk = 0;
    qint64 firstArrivalMs = -1;
    qint64 closedMs = -1;
    bool closed = false;
};
} // namespace

class TestFirmwareDistribution : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void serveImage_data();
    void serveImage();
    void newestConnectionWins();
    void noValidImageNoPort();
    void downloadInstalls();
    void downloadInstallsNothing_data();
    void downloadInstallsNothing();

private:
    QStringList _calls();

    TestBus m_bus;
    QTemporaryDir m_root;
    QTemporaryDir m_images;
    StandIn m_sysManager{QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager};
    int m_port = 0;
};

void TestFirmwareDistribution::initTestCase()
{
    qputenv("VT_ROOT", QFile::encodeName(m_root.path()));
    QVERIFY(m_bus.start());
    QVERIFY2(m_sysManager.start(), qPrintable(m_sysManager.errorOutput()));
    QVERIFY(makePackages(m_images.path(),
                         QJsonObject{
                             {"large.bin", QJsonObject{{"meta", Meta}, {"rootfs", 1 << 20}}},
                             {"odd.bin", QJsonObject{{"meta", Meta}, {"cut", 7}}},
                         }));
    QFile(m_images.filePath(QStringLiteral("garbage.bin"))).open(QIODevice::WriteOnly);
    QVERIFY(QFile(m_images.filePath(QStringLiteral("garbage.bin"))).resize(5000));
    QVERIFY(FirmwareInfo(m_images.filePath(QStringLiteral("odd.bin"))).isValid());
    QVERIFY(readFile(m_images.filePath(QStringLiteral("odd.bin"))).size() % 2 == 1);
    QDir().mkpath(QFileInfo(StationPaths::firmwareImage()).absolutePath());
}

void TestFirmwareDistribution::init()
{
    m_port = freePort();
    StationPorts::setPort(StationPorts::Port::Firmware, m_port);
    SiteLinkTimings::current().chunkPacing = 20ms;
    QVERIFY(succeeded(m_sysManager.control().ClearCalls()));
}

void TestFirmwareDistribution::cleanup()
{
    SiteLinkTimings::current() = SiteLinkTimings();
    QTRY_VERIFY(!FirmwareDownload::isRunning());
    QFile::remove(StationPaths::firmwareImage());
}

QStringList TestFirmwareDistribution::_calls()
{
    QDBusPendingReply<QStringList> reply = m_sysManager.control().Calls();
    reply.waitForFinished();
    return reply.value();
}

void TestFirmwareDistribution::serveImage_data()
{
    QTest::addColumn<QString>("image");
    QTest::newRow("about 1 MiB") << QStringLiteral("large.bin");
    QTest::newRow("odd size") << QStringLiteral("odd.bin");
}

void TestFirmwareDistribution::serveImage()
{
    QFETCH(QString, image);
    const QByteArray bytes = readFile(m_images.filePath(image));
    QVERIFY(QFile::copy(m_images.filePath(image), StationPaths::firmwareImage()));
    FirmwareServer server;
    server.addFirmware(int(ClientType::Zev));
    QCOMPARE(server.port(int(ClientType::Zev)), m_port);
    QCOMPARE(server.firmwareVersion(int(ClientType::Zev)), QStringLiteral("2.4.1"));

    Reader reader(m_port);
    QTRY_VERIFY_WITH_TIMEOUT(reader.closed, 20000);
    QCOMPARE(reader.data.size(), bytes.size());
    QVERIFY(reader.data == bytes);
    QVERIFY(reader.firstChunk <= 65536);
    // The first chunk leaves one pacing step after the connection, each later one after the
    // socket reported the previous one written.
    QVERIFY(reader.firstArrivalMs >= 15);
    const qint64 chunks = (bytes.size() + 65535) / 65536;
    QVERIFY2(reader.closedMs >= (chunks - 1) * 15, qPrintable(QString::number(reader.closedMs)));
}

void TestFirmwareDistribution::newestConnectionWins()
{
    QVERIFY(
        QFile::copy(m_images.filePath(QStringLiteral("large.bin")), StationPaths::firmwareImage()));
    const QByteArray bytes = readFile(StationPaths::firmwareImage());
    FirmwareServer server;
    server.addFirmware(int(ClientType::Zev));
    MessageLog log;
    Reader first(m_port);
    QTRY_VERIFY(!first.data.isEmpty());
    Reader second(m_port);
    QTRY_VERIFY(first.closed);
    QVERIFY(first.data.size() < bytes.size());
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Client already connected.")));
    QTRY_VERIFY(log.contains(QtCriticalMsg, QStringLiteral("closed connection prematurely")));
    QTRY_VERIFY_WITH_TIMEOUT(second.closed, 20000);
    QVERIFY(second.data == bytes);
}

void TestFirmwareDistribution::noValidImageNoPort()
{
    QVERIFY(QFile::copy(m_images.filePath(QStringLiteral("garbage.bin")),
                        StationPaths::firmwareImage()));
    FirmwareServer server;
    MessageLog log;
    server.addFirmware(int(ClientType::Zev));
    QCOMPARE(server.port(int(ClientType::Zev)), 0);
    QCOMPARE(server.firmwareVersion(int(ClientType::Zev)), QString());
    QCOMPARE(server.firmwareVersion(int(ClientType::Unknown)), QString());
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("is invalid, not processing")));
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, quint16(m_port));
    QVERIFY(!refused.waitForConnected(2000));

    // Served once valid, kept when registered again, closed when the image turns invalid.
    QFile::remove(StationPaths::firmwareImage());
    QVERIFY(
        QFile::copy(m_images.filePath(QStringLiteral("odd.bin")), StationPaths::firmwareImage()));
    server.addFirmware(int(ClientType::Zev));
    QCOMPARE(server.port(int(ClientType::Zev)), m_port);
    server.addFirmware(int(ClientType::Zev));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("replacing firmware for platform")));
    QCOMPARE(server.port(int(ClientType::Zev)), m_port);
    QFile::remove(StationPaths::firmwareImage());
    server.addFirmware(int(ClientType::Zev));
    QCOMPARE(server.port(int(ClientType::Zev)), 0);
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("stopping running server on port")));
}

void TestFirmwareDistribution::downloadInstalls()
{
    const QString image = m_images.filePath(QStringLiteral("odd.bin"));
    QProcess socat;
    ChildGuard::guard(socat);
    socat.start(QStringLiteral("socat"),
                {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("-u"),
                 QStringLiteral("FILE:") + image,
                 QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(m_port)});
    QVERIFY(socat.waitForStarted());
    QByteArray said;
    QTRY_VERIFY((said += socat.readAllStandardError()).contains("listening on"));
    MessageLog log;
    FirmwareDownload::requestFirmwareDownload(QStringLiteral("127.0.0.1"));
    QVERIFY(FirmwareDownload::isRunning());
    FirmwareDownload::requestFirmwareDownload(QStringLiteral("127.0.0.1"));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Firmware download already in progress")));
    QTRY_VERIFY_WITH_TIMEOUT(_calls().contains(PerformUpgrade), 10000);
    QVERIFY(readFile(StationPaths::firmwareImage()) == readFile(image));
    QTRY_VERIFY(!FirmwareDownload::isRunning());
    socat.waitForFinished(2000);
}

void TestFirmwareDistribution::downloadInstallsNothing_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("nothing listens") << QStringLiteral("refused");
    QTest::newRow("reset mid-way") << QStringLiteral("reset");
    QTest::newRow("stalled") << QStringLiteral("stall");
    QTest::newRow("closed without a byte") << QStringLiteral("empty");
}

void TestFirmwareDistribution::downloadInstallsNothing()
{
    QFETCH(QString, ending);
    SiteLinkTimings::current().transferStall = 300ms;
    QFile old(StationPaths::firmwareImage());
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("kept while no controller answers");
    old.close();

    QTcpServer controller;
    if (ending != u"refused")
        QVERIFY(controller.listen(QHostAddress::LocalHost, quint16(m_port)));
    QPointer<QTcpSocket> accepted;
    connect(&controller, &QTcpServer::newConnection, this, [&] {
        accepted = controller.nextPendingConnection();
        if (ending == u"empty") {
            accepted->disconnectFromHost();
            return;
        }
        accepted->write(QByteArray(1000, 'x'));
        accepted->flush();
        if (ending == u"reset") {
            const linger hard{1, 0};
            ::setsockopt(int(accepted->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard,
                         sizeof hard);
            QTimer::singleShot(50, accepted, [&] { accepted->abort(); });
        }
    });
    MessageLog log;
    FirmwareDownload::requestFirmwareDownload(QStringLiteral("127.0.0.1"));
    QTRY_VERIFY_WITH_TIMEOUT(!FirmwareDownload::isRunning(), 5000);
    QTest::qWait(100);
    QVERIFY(!_calls().contains(PerformUpgrade));
    if (ending == u"refused") {
        // The cache is left as it was when no controller answered.
        QCOMPARE(readFile(StationPaths::firmwareImage()),
                 QByteArray("kept while no controller answers"));
    } else {
        QVERIFY(!QFile::exists(StationPaths::firmwareImage()));
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("not installing")));
    }
}

QTEST_GUILESS_MAIN(TestFirmwareDistribution)
#include "tst_firmwaredistribution.moc"
