#include "firmwaredownload.h"

#include "firmwareupgrade.h"
#include "logging.h"
#include "sitelinktimings.h"
#include "stationpaths.h"
#include "stationports.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr qint64 ChunkSize = 65536;

FirmwareDownload*& current()
{
    static FirmwareDownload* download = nullptr;
    return download;
}
} // namespace

void FirmwareDownload::requestFirmwareDownload(const QString& host)
{
    if (current()) {
        qCCritical(lcKnClientMqtt) << "requestFirmwareDownload"
                                   << "Firmware download already in progress";
        return;
    }
    current() = new FirmwareDownload(host);
}

bool FirmwareDownload::isRunning()
{
    return current() != nullptr;
}

FirmwareDownload::FirmwareDownload(const QString& host, QObject* parent)
    : QObject(parent)
    , m_host(host)
{
    qCInfo(lcKnClientMqtt) << "FirmwareDownload"
                           << "Starting to download firmware from" << host;
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(SiteLinkTimings::current().transferStall);
    connect(&m_stallTimer, &QTimer::timeout, this,
            [this] { _abandon(QStringLiteral("no data for %1 ms").arg(m_stallTimer.interval())); });
    m_stallTimer.start();
    m_lookupId = QHostInfo::lookupHost(host, this, &FirmwareDownload::_onLookedUp);
}

FirmwareDownload::~FirmwareDownload()
{
    qCDebug(lcKnClientMqtt) << "~FirmwareDownload"
                            << "Firmware download deallocated";
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    _closeSocket();
    m_file.close();
    if (current() == this)
        current() = nullptr;
}

void FirmwareDownload::_onLookedUp(const QHostInfo& info)
{
    m_lookupId = -1;
    m_addresses = info.addresses();
    _tryNextAddress();
}

// Failing to reach the controller is not logged beyond the destructor's line.
void FirmwareDownload::_tryNextAddress()
{
    _closeSocket();
    if (m_addresses.isEmpty()) {
        m_stallTimer.stop();
        deleteLater();
        return;
    }
    const QHostAddress address = m_addresses.takeFirst();
    sockaddr_storage storage{};
    socklen_t size = 0;
    const quint16 port = quint16(StationPorts::firmware());
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6->sin6_addr, &bytes, sizeof bytes);
        v6->sin6_scope_id = address.scopeId().toUInt();
        size = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof *v4;
    }
    m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        _tryNextAddress();
        return;
    }
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&storage), size) == 0) {
        _onConnected();
        return;
    }
    if (errno != EINPROGRESS) {
        _tryNextAddress();
        return;
    }
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
            &FirmwareDownload::_onWritable);
}

void FirmwareDownload::_onWritable()
{
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size);
    m_writeNotifier.reset();
    if (error != 0) {
        _tryNextAddress();
        return;
    }
    _onConnected();
}

// The software cache is cleared only now, so that a controller out of reach costs nothing.
void FirmwareDownload::_onConnected()
{
    m_connected = true;
    m_stallTimer.start();
    FirmwareUpgrade::clearSwCache();
    const QString path = StationPaths::firmwareImage();
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCCritical(lcKnClientMqtt) << "FirmwareDownload"
                                   << "Failed to open firmware file for writing!";
        _closeSocket();
        m_stallTimer.stop();
        deleteLater();
        return;
    }
    m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this,
            &FirmwareDownload::_onReadyRead);
}

void FirmwareDownload::_onReadyRead()
{
    static char chunk[ChunkSize];
    for (;;) {
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            if (m_file.write(chunk, got) != got || !m_file.flush()) {
                _abandon(QStringLiteral("the file could not be written"));
                return;
            }
            m_received += got;
            m_stallTimer.start();
            continue;
        }
        if (got == 0) {
            _finish();
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        _abandon(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
}

void FirmwareDownload::_finish()
{
    _closeSocket();
    m_stallTimer.stop();
    qCDebug(lcKnClientMqtt) << "_onDisconnected"
                            << "Firmware download done. File size:" << m_file.size();
    m_file.close();
    deleteLater();
    if (m_received == 0) {
        qCCritical(lcKnClientMqtt) << "_onDisconnected"
                                   << "The controller sent no image, not installing";
        m_file.remove();
        return;
    }
    emit downloadFinished();
    FirmwareUpgrade::instance().installDownloadedFirmware();
}

void FirmwareDownload::_abandon(const QString& why)
{
    qCCritical(lcKnClientMqtt) << "_onDisconnected"
                               << "Firmware download from" << m_host << "failed:" << why
                               << "- not installing";
    _closeSocket();
    m_stallTimer.stop();
    if (m_file.isOpen()) {
        m_file.close();
        m_file.remove();
    }
    deleteLater();
}

void FirmwareDownload::_closeSocket()
{
    m_readNotifier.reset();
    m_writeNotifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
