#include "modbusdeviceidentification.h"

#include "outletlogging.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>

#include <atomic>

namespace {
std::atomic<quint16> identificationPort{502};
std::atomic<int> retryIntervalMs{30000};

constexpr int WaitMs = 1000;
constexpr int HeaderLength = 6;
// Up to the object count: MBAP header, unit, function, MEI type, code, conformity, more
// follows, next object id, number of objects.
constexpr int ObjectsAt = 14;
constexpr quint8 EncapsulatedInterface = 0x2B;
constexpr quint8 ReadDeviceIdentification = 0x0E;

const QByteArray Request = QByteArray::fromHex("abcd00000005ff2b0e0100");
} // namespace

void ModbusDeviceIdentification::setPort(quint16 port)
{
    identificationPort = port;
}

quint16 ModbusDeviceIdentification::port()
{
    return identificationPort;
}

void ModbusDeviceIdentification::setRetryInterval(int milliseconds)
{
    retryIntervalMs = milliseconds;
}

QString ModbusDeviceIdentification::objectName(int objectId)
{
    switch (objectId) {
    case 0:
        return QStringLiteral("VendorName");
    case 1:
        return QStringLiteral("ProductCode");
    case 2:
        return QStringLiteral("MajorMinorRevision");
    default:
        return QStringLiteral("Unknown");
    }
}

ModbusDeviceIdentification::ModbusDeviceIdentification(const QString& host, QObject* parent)
    : ModbusDeviceIdentification(host, quint16(0), parent)
{}

ModbusDeviceIdentification::ModbusDeviceIdentification(const QString& host, quint16 port,
                                                       QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
{
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &ClockTimer::timeout, this, &ModbusDeviceIdentification::_connect);
    _connect();
}

ModbusDeviceIdentification::~ModbusDeviceIdentification()
{
    delete m_socket;
}

void ModbusDeviceIdentification::_connect()
{
    _releaseSocket();
    qCInfo(lcModbusDeviceInfo) << "ModbusDeviceIdentification"
                               << "connecting to" << m_host;
    // A new connection each time, released once it is done with.
    m_socket = new QTcpSocket;
    connect(m_socket, &QTcpSocket::connected, this, &ModbusDeviceIdentification::_connected);
    connect(m_socket, &QTcpSocket::disconnected, this, &ModbusDeviceIdentification::_disconnected);
    connect(m_socket, &QTcpSocket::stateChanged, this, &ModbusDeviceIdentification::_stateChanged);
    m_socket->connectToHost(QHostAddress(m_host), m_port ? m_port : identificationPort.load(),
                            QIODevice::ReadWrite);
}

void ModbusDeviceIdentification::_releaseSocket()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void ModbusDeviceIdentification::_connected()
{
    qCDebug(lcModbusDeviceInfo) << "_connected"
                                << "connected to" << m_host;
    m_state = _retrieve() ? Received : Failed;
    // A peer that closed while the answer was awaited has started a retry: the request was
    // made, and its outcome is final.
    m_retryTimer.stop();
    if (m_socket)
        m_socket->disconnectFromHost();
}

void ModbusDeviceIdentification::_disconnected()
{
    qCDebug(lcModbusDeviceInfo) << "_disconnected"
                                << "disconnected!";
}

void ModbusDeviceIdentification::_stateChanged(QAbstractSocket::SocketState state)
{
    qCDebug(lcModbusDeviceInfo) << "_stateChanged" << state;
    if (state != QAbstractSocket::UnconnectedState)
        return;
    // Done with this connection; one that never got through is tried again later.
    QTcpSocket* done = m_socket;
    QMetaObject::invokeMethod(
        this,
        [this, done] {
            if (m_socket == done)
                _releaseSocket();
        },
        Qt::QueuedConnection);
    if (m_state == NotCompleted)
        m_retryTimer.start(retryIntervalMs.load());
}

bool ModbusDeviceIdentification::_retrieve()
{
    qCWarning(lcModbusDeviceInfo) << "_retrieve"
                                  << "attempting to retrieve device identification from" << m_host;
    m_socket->write(Request);
    if (!m_socket->waitForBytesWritten(WaitMs)) {
        qCWarning(lcModbusDeviceInfo) << "_retrieve"
                                      << "failed to send request to" << m_host;
        return false;
    }
    // Until the header's length is complete, within one wait: an answer may come in pieces.
    m_response.clear();
    QDeadlineTimer deadline(WaitMs);
    const auto complete = [this] {
        return m_response.size() >= HeaderLength &&
               m_response.size() >=
                   HeaderLength + (quint8(m_response.at(4)) << 8 | quint8(m_response.at(5)));
    };
    while (!complete() && !deadline.hasExpired()) {
        if (m_socket->bytesAvailable() == 0 &&
            !m_socket->waitForReadyRead(int(deadline.remainingTime())))
            break;
        m_response += m_socket->readAll();
    }
    if (m_response.isEmpty()) {
        qCWarning(lcModbusDeviceInfo) << "_retrieve"
                                      << "failed to get response from" << m_host;
        return false;
    }
    return _parseResponse();
}

bool ModbusDeviceIdentification::_parseResponse()
{
    const QByteArray& r = m_response;
    const auto byte = [&r](int at) {
        return quint8(r.at(at));
    };
    if (r.size() < ObjectsAt) {
        qCWarning(lcModbusDeviceInfo) << "_parseResponse"
                                      << "got an unexpected response length";
        return false;
    }
    if (byte(0) != 0xab || byte(1) != 0xcd) {
        qCWarning(lcModbusDeviceInfo)
            << "_parseResponse"
            << "response frame transaction id did not match request transaction id";
        return false;
    }
    if (byte(5) < 8) {
        qCWarning(lcModbusDeviceInfo) << "_parseResponse"
                                      << "got an unexpected response length";
        return false;
    }
    if (byte(7) != EncapsulatedInterface || byte(8) != ReadDeviceIdentification) {
        qCWarning(lcModbusDeviceInfo) << "_parseResponse"
                                      << "not a device identification answer";
        return false;
    }
    if (byte(11) == 0xff) {
        qCWarning(lcModbusDeviceInfo) << "_parseResponse"
                                      << "can not yet handle \"More Follows\"";
        return false;
    }
    const quint8 next = byte(12);
    const quint8 count = byte(13);
    qCDebug(lcModbusDeviceInfo) << "_parseResponse"
                                << "response contains" << count << "objects";
    int at = ObjectsAt;
    quint8 expected = next;
    for (int i = 0; i < count; ++i, ++expected) {
        // Never beyond what arrived: an overrun fails, the complete objects stay.
        if (at + 2 > r.size() || at + 2 + byte(at + 1) > r.size()) {
            qCWarning(lcModbusDeviceInfo) << "_parseResponse"
                                          << "object list runs beyond the response";
            return false;
        }
        const quint8 id = byte(at);
        if (id != expected) {
            qCWarning(lcModbusDeviceInfo)
                << "_parseResponse"
                << "object id" << id << "in list does not match next object id:" << expected;
        }
        const int length = byte(at + 1);
        _setObjectValue(id, QString::fromUtf8(r.mid(at + 2, length)));
        at += length + 2;
    }
    return true;
}

void ModbusDeviceIdentification::_setObjectValue(int objectId, const QString& text)
{
    if (m_objects.contains(objectId)) {
        qCDebug(lcModbusDeviceInfo) << "_setObjectValue"
                                    << "objectId" << objectName(objectId) << "is already set as"
                                    << m_objects.value(objectId) << "(will be overwritten)";
    }
    m_objects.insert(objectId, text);
    qCDebug(lcModbusDeviceInfo) << "_setObjectValue"
                                << "objectId" << objectName(objectId) << "=" << text;
}
