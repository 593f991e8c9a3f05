#include "firmwaretransfer.h"

#include "logging.h"
#include "sitelinktimings.h"

#include <QAbstractSocket>
#include <QHostAddress>

namespace {
constexpr qint64 FirstChunk = 65536;
// The node sends nothing; whatever a client sends is left unread in the kernel.
constexpr qint64 ClientReadBuffer = 1024;
} // namespace

FirmwareTransfer::FirmwareTransfer(QAbstractSocket* socket, const QString& imagePath)
    : m_socket(socket)
    , m_file(imagePath)
    , m_peer(socket->peerAddress().toString())
{
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(SiteLinkTimings::current().transferStall);
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        qCCritical(lcKnServer) << "_onBytesWritten"
                               << "Transfer to:" << m_peer << "made no progress, giving up";
        if (m_socket)
            m_socket->abort();
        _end();
    });
}

FirmwareTransfer::~FirmwareTransfer()
{
    if (m_socket)
        m_socket->deleteLater();
    m_file.close();
}

void FirmwareTransfer::start()
{
    if (!m_socket) {
        _end();
        return;
    }
    if (!m_file.open(QIODevice::ReadOnly)) {
        qCCritical(lcKnServer) << "FirmwareTransfer"
                               << "Could not open" << m_file.fileName();
        m_socket->abort();
        _end();
        return;
    }
    if (m_file.size() == 0) {
        qCCritical(lcKnServer) << "FirmwareTransfer" << m_file.fileName()
                               << "is empty, transfer failed";
        m_socket->abort();
        _end();
        return;
    }
    m_socket->setReadBufferSize(ClientReadBuffer);
    connect(m_socket, &QAbstractSocket::bytesWritten, this, &FirmwareTransfer::_onBytesWritten);
    connect(m_socket, &QAbstractSocket::disconnected, this, &FirmwareTransfer::_onDisconnected);
    // The socket goes with its server when that stops serving.
    connect(m_socket, &QObject::destroyed, this, &FirmwareTransfer::_end);
    _onBytesWritten(FirstChunk);
}

void FirmwareTransfer::_onBytesWritten(qint64 bytesWritten)
{
    if (m_ended)
        return;
    m_stallTimer.start();
    if (m_completed)
        return;
    qCInfo(lcKnServer) << "_onBytesWritten"
                       << "Transfer to:" << m_peer << m_file.pos() * 100 / m_file.size()
                       << "% done";
    if (m_file.atEnd()) {
        m_completed = true;
        qCInfo(lcKnServer) << "_onBytesWritten"
                           << "Transfer complete";
        // Ends on the socket's disconnection, once the last bytes have left.
        m_socket->disconnectFromHost();
        if (m_socket && m_socket->state() == QAbstractSocket::UnconnectedState)
            _end();
        return;
    }
    QTimer::singleShot(SiteLinkTimings::current().chunkPacing, this,
                       [this, bytesWritten] { _sendChunk(bytesWritten); });
}

void FirmwareTransfer::_sendChunk(qint64 size)
{
    if (m_ended || m_completed || !m_socket)
        return;
    m_socket->flush();
    const QByteArray chunk = m_file.read(size);
    if (!chunk.isEmpty())
        m_socket->write(chunk);
    else if (m_file.atEnd() && m_socket->bytesToWrite() == 0)
        _onBytesWritten(0);
}

void FirmwareTransfer::_onDisconnected()
{
    if (!m_completed)
        qCCritical(lcKnServer) << "_onDisconnected" << m_peer << "closed connection prematurely";
    _end();
}

void FirmwareTransfer::_end()
{
    if (m_ended)
        return;
    m_ended = true;
    m_stallTimer.stop();
    emit transferEnded();
}
