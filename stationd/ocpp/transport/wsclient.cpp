/*
 * Opens the WebSocket link, watches it with pings, schedules the next attempt when it ends and
 * works out why it ended. Control runs through signals: attemptConnect calls _connect, the
 * socket's state changes stop or restart the reconnect countdown, and its time-out leads back to
 * attemptConnect. Received text goes straight out as incomingMessage, while send writes one frame
 * or, without a connection, only logs. The slots that see a connection end share m_closeCause,
 * which _logClosed prints and empties. Two duplicated descriptors outlast the socket's own, one to
 * read the TCP end state and one to drain the peer.
 */
#include "wsclient.h"

#include "logging.h"
#include "ocppsetting.h"
#include "ocpptimings.h"
#include "sysmanagercalls.h"
#include "systemlog.h"

#include <QMetaEnum>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <QWebSocketHandshakeOptions>

#include <QTcpSocket>

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Ocpp {
namespace {
// Below this a non-zero ping interval is raised, so a mistyped value cannot flood the link.
constexpr int MinimumPingIntervalS = 5;

// Falls back to "Unknown" because valueToKey returns null for a number the enum does not declare,
// and the callers stream the result or build a string from it.
template <typename Enum> const char* enumName(Enum value)
{
    const char* name = QMetaEnum::fromType<Enum>().valueToKey(int(value));
    return name ? name : "Unknown";
}
} // namespace

WsClient::WsClient(const QString& endpoint, QObject* parent)
    : QObject(parent)
    , m_socket(QString(), QWebSocketProtocol::Version13)
    , m_endpoint(endpoint)
{
    qCDebug(lcWsClient) << "WsClient"
                        << "init";
    // Both limits are needed: a message may be split over many frames, each of them within the
    // frame limit.
    m_socket.setMaxAllowedIncomingMessageSize(MaxIncomingMessageBytes);
    m_socket.setMaxAllowedIncomingFrameSize(MaxIncomingMessageBytes);

    const OcppTimings& timings = OcppTimings::current();
    // Read once here, so a changed setting takes effect only in a new client. With 0 the ping and
    // pong timers are not even connected.
    m_pingInterval = effectivePingInterval(setting(Setting::WebSocketPingInterval).toInt());
    if (m_pingInterval != 0) {
        connect(&m_pingTimer, &QTimer::timeout, this, &WsClient::_sendPing);
        connect(&m_pongTimer, &QTimer::timeout, this, &WsClient::_onPongTimeout);
        m_pingTimer.setInterval(m_pingInterval * timings.pingSecondMs);
        m_pongTimer.setInterval(timings.pongTimeoutMs);
    }
    connect(&m_reconnectTimer, &ClockTimer::timeout, this, &WsClient::attemptConnect);
    m_reconnectTimer.setInterval(_baseReconnectInterval());
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &ClockTimer::timeout, this,
            [this] { abortConnection("No connection within the time-out"); });
    m_lingerTimer.setSingleShot(true);
    m_lingerTimer.setInterval(LingerMs);
    connect(&m_lingerTimer, &QTimer::timeout, this, [this] { _endLinger(true); });
}

WsClient::~WsClient()
{
    // The timers stop and the socket's signals are cut before the abort; otherwise its state
    // change would run slots of an object being destroyed and start the reconnect countdown again.
    m_reconnectTimer.stop();
    m_connectTimer.stop();
    m_socket.disconnect(this);
    m_socket.abort();
    // Called to close the probe descriptor; the cause is not wanted. It goes before _endLinger
    // because a duplicate left open would keep the connection alive past the reset meant there.
    _takeTcpCause();
    _endLinger(true);
}

int WsClient::effectivePingInterval(int configuredSeconds)
{
    // 0 stays 0, 3 becomes 5, 30 stays 30, and a negative value also becomes 5.
    return configuredSeconds == 0 ? 0 : std::max(configuredSeconds, MinimumPingIntervalS);
}

void WsClient::setPreferredSubprotocols(const QStringList& subprotocols)
{
    m_preferredSubprotocols = subprotocols;
}

void WsClient::attemptConnect()
{
    if (isConnected())
        return;
    // The last attempt has had the whole interval: it is given up, and the back-off goes on.
    if (m_socket.state() != QAbstractSocket::UnconnectedState) {
        // The abort brings the socket to Unconnected, where _handleSocketStateChanged starts the
        // next countdown. No new attempt is made in this call; it comes with the following
        // time-out.
        abortConnection(m_socket.state() == QAbstractSocket::ClosingState
                            ? "Close not finished within the time-out"
                            : "No connection within the time-out");
        return;
    }
    qCInfo(lcWsClient) << "attemptConnect"
                       << "Attempting to connect to endpoint:" << m_endpoint;
    _connect();
}

void WsClient::_connect()
{
    // The same socket object serves every attempt, so it is wired once; wiring it again would run
    // each slot several times per signal.
    if (!m_signalsWired) {
        connect(&m_socket, &QWebSocket::connected, this, &WsClient::_onOpen);
        connect(&m_socket, &QWebSocket::textMessageReceived, this, &WsClient::_onMessage);
        connect(&m_socket, &QWebSocket::disconnected, this, &WsClient::_onClosed);
        connect(&m_socket, &QWebSocket::sslErrors, this, &WsClient::_sslErrors);
        connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                &WsClient::_onFailure);
        connect(&m_socket, &QWebSocket::pong, &m_pongTimer, &QTimer::stop);
        connect(&m_socket, &QWebSocket::stateChanged, this, &WsClient::_handleSocketStateChanged);
        // Direct: it runs after the close frame is written and before the socket is closed.
        connect(&m_socket, &QWebSocket::aboutToClose, this, &WsClient::_onAboutToClose,
                Qt::DirectConnection);
        // Which side a close frame came from is known only to the socket's frame reader; its
        // signals come after the socket has acted on them, before the close is logged.
        for (QObject* child : m_socket.findChildren<QObject*>()) {
            // The class is internal to Qt and has no public header, hence the match by name and
            // the string-based connects. If no child matches, the two slots are not called and the
            // guess made in _onAboutToClose stands.
            if (qstrcmp(child->metaObject()->className(), "QWebSocketDataProcessor") != 0)
                continue;
            connect(child, SIGNAL(closeReceived(QWebSocketProtocol::CloseCode, QString)), this,
                    SLOT(_onCloseFrame(QWebSocketProtocol::CloseCode, QString)));
            connect(child, SIGNAL(errorEncountered(QWebSocketProtocol::CloseCode, QString)), this,
                    SLOT(_onFrameFault(QWebSocketProtocol::CloseCode, QString)));
        }
        m_signalsWired = true;
    }
    if (!m_timeSynced) {
        // At once when the system manager has published it, else once it answers; the
        // connection does not wait for it.
        fetchTimeSynchronized([client = QPointer<WsClient>(this)](bool synced) {
            // The answer can come after the client is gone, which is why a guarded pointer is
            // captured instead of this.
            if (!client || client->m_timeSynced == synced)
                return;
            client->m_timeSynced = synced;
            qCDebug(lcWsClient) << "_connect"
                                << "TimeSync went:" << (synced ? "true" : "false");
            // Also acts on a countdown already running: one started with 60000 begins anew with
            // 10000 once the clock is reported synchronized.
            client->_setReconnectInterval(client->_baseReconnectInterval());
        });
    }
    _setReconnectInterval(_baseReconnectInterval());
    // The queued log of the previous connection has not run yet. It is written now, before its
    // cause and m_opened are cleared for the new attempt; the queued call then finds the flag down
    // and does nothing.
    if (m_closeLogPending)
        _logClosed();
    m_closeCause.clear();
    m_opened = false;

    QWebSocketHandshakeOptions options;
    options.setSubprotocols(m_preferredSubprotocols);
    const QUrl url(m_endpoint, QUrl::TolerantMode);
    QNetworkRequest request(url);
    qCDebug(lcWsClient) << "_connect"
                        << "Configured endpoint:" << url;
    qCDebug(lcWsClient) << "_connect"
                        << "Preferred sub protocols:" << m_preferredSubprotocols;

    // Only an endpoint starting with lower-case "wss" gets the TLS configuration and the
    // credentials. With any other scheme the Authorization header is left out even when a key is
    // set.
    if (m_endpoint.startsWith(QLatin1String("wss"))) {
        m_socket.setSslConfiguration(QSslConfiguration::defaultConfiguration());
        qCInfo(lcWsClient) << "Ssl configured." << url;
        const QString key = setting(Setting::AuthorizationKey).toString();
        if (!key.isEmpty()) {
            // The key is stored as hexadecimal and sent as the bytes it stands for: identity CP1
            // with key 4142 gives "CP1:AB" before the base64 step.
            const QByteArray credentials = setting(Setting::ChargeBoxIdentity).toString().toUtf8() +
                                           ':' + QByteArray::fromHex(key.toLatin1());
            // Never logged: it carries the key.
            request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
        }
    }
    m_socket.open(request, options);
    // A retry is timed by the reconnect countdown, whose time-out finds the attempt unfinished in
    // attemptConnect. An attempt without a running countdown needs this timer, set to the same
    // length.
    if (!m_reconnectTimer.isActive())
        m_connectTimer.start(m_reconnectTimer.interval());
}

void WsClient::_onOpen()
{
    m_connectTimer.stop();
    const QString accepted = m_socket.subprotocol();
    // A server that picks a subprotocol the station did not offer speaks something else.
    if (accepted.isEmpty() || !m_preferredSubprotocols.contains(accepted)) {
        qCCritical(lcWsClient) << "_onOpen"
                               << "Websocket connection rejected, subprotocol negotiation failed:"
                               << accepted;
        // Set before the abort, since _onClosed fills in a cause only where none is found. A
        // server that names no subprotocol at all ends here too, and clientConnected is not
        // emitted for it.
        if (m_closeCause.isEmpty())
            m_closeCause = QStringLiteral("Aborted: Subprotocol negotiation failed");
        m_socket.abort();
        return;
    }
    m_opened = true;
    // Closes a probe left from an earlier connection, whose descriptor would otherwise be lost
    // when m_probeFd is overwritten.
    _takeTcpCause();
    // The duplicate is made while the connection is up, as the socket's own descriptor is gone by
    // the time the end is examined. Close-on-exec keeps child processes from inheriting it and
    // holding the connection open. If fcntl fails, m_probeFd is -1 and the TCP state simply yields
    // no cause.
    if (QTcpSocket* tcp = _tcpSocket())
        m_probeFd = ::fcntl(int(tcp->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    qCInfo(lcWsClient) << "_onOpen"
                       << "Websocket connection established, subprotocol:" << accepted;
    emit clientConnected();
    if (m_pingInterval != 0) {
        qCInfo(lcWsClient) << "_onOpen"
                           << "Start sending ping, interval =" << m_pingInterval;
        m_pingTimer.start();
    }
}

void WsClient::_onClosed()
{
    // Taken even if a cause is already known, because this also closes the probe, which would hold
    // the TCP connection open.
    const QString tcpCause = _takeTcpCause();
    if (m_closeCause.isEmpty())
        m_closeCause = tcpCause;
    // Logged once the socket has said all it will: the frame reader and a refused connect
    // speak after the disconnection.
    if (!m_closeLogPending) {
        m_closeLogPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_closeLogPending)
                    _logClosed();
            },
            Qt::QueuedConnection);
    }
    m_pingTimer.stop();
    m_pongTimer.stop();
    // The socket is normally Unconnected by now, so this call serves to emit clientDisconnected.
    _resetconnection();
}

void WsClient::_logClosed()
{
    m_closeLogPending = false;
    // Emptied as it is read, so that the cause cannot be reported for a later connection.
    const QString cause = std::exchange(m_closeCause, QString());
    qCWarning(lcWsClient).noquote()
        << (m_opened ? "Websocket connection was closed!" : "Websocket connection attempt failed!")
        << (cause.isEmpty() ? QStringLiteral("Connection lost without a close frame") : cause);
}

QString WsClient::_takeTcpCause()
{
    // Each probe can be asked once: the call closes it, and a further call returns an empty text
    // until _onOpen makes a new one.
    if (m_probeFd < 0)
        return {};
    // Other states, such as an established connection that the station aborts, leave the cause
    // empty, and the caller's own finding is used.
    tcp_info info{};
    socklen_t length = sizeof info;
    QString cause;
    if (::getsockopt(m_probeFd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) {
        // The socket reads a reset as an end of stream; the kernel knows better.
        if (info.tcpi_state == TCP_CLOSE)
            cause = QStringLiteral("Reset by the central system");
        else if (info.tcpi_state == TCP_CLOSE_WAIT)
            cause = QStringLiteral("Closed by the central system without a close frame");
    }
    ::close(std::exchange(m_probeFd, -1));
    return cause;
}

void WsClient::_onMessage(const QString& message)
{
    emit incomingMessage(message);
    // Queued behind the message's handling, which a queued receiver does later; without it the
    // heap keeps the pages of a large parse.
    if (message.size() >= TrimAfterChars)
        QMetaObject::invokeMethod(
            this, [] { malloc_trim(0); }, Qt::QueuedConnection);
}

void WsClient::_onFailure(QAbstractSocket::SocketError error)
{
    // The socket tells a reset as an orderly close.
    const QString tcpCause =
        error == QAbstractSocket::RemoteHostClosedError ? _takeTcpCause() : QString();
    // The TCP cause, when there is one, takes the place of the socket's error text, which would
    // report an ordinary close.
    qCCritical(lcWsClient) << "_onFailure"
                           << "Socket error: " << enumName(error)
                           << (tcpCause.isEmpty() ? m_socket.errorString() : tcpCause);
    // Must be kept here: the probe is used up, so _onClosed can no longer learn it. For other
    // errors the probe is left for _onClosed.
    if (m_closeCause.isEmpty())
        m_closeCause = tcpCause;
    if (m_closeCause.isEmpty())
        m_closeCause = QStringLiteral("Socket error: %1 %2")
                           .arg(QLatin1String(enumName(error)), m_socket.errorString());
    // A handshake the socket refuses itself (a subprotocol not offered) can leave it hanging
    // in Connecting; abort it so that the back-off goes on.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The state is read when the queued call runs, not when the error came. An attempt
            // still looking up, connecting or closing is aborted; one already down or open is left
            // alone.
            if (m_socket.state() != QAbstractSocket::UnconnectedState &&
                m_socket.state() != QAbstractSocket::ConnectedState)
                m_socket.abort();
        },
        Qt::QueuedConnection);
}

void WsClient::_sendPing()
{
    // The last ping has had no answer for a whole interval, which may be shorter than the
    // pong time-out: the link is as good as silent.
    if (m_pongTimer.isActive()) {
        // Matters with short intervals: at 5 seconds the next ping falls due at about the same
        // moment as the 5000 ms pong time-out. Stopping the timer keeps the same silence from
        // being reported twice.
        m_pongTimer.stop();
        _onPongTimeout();
        return;
    }
    // The counter is only a payload and wraps from 65535 to 0. Pongs are not compared with it:
    // whichever arrives stops m_pongTimer.
    m_socket.ping(QByteArray::number(m_pingCounter));
    ++m_pingCounter;
    m_pongTimer.setSingleShot(true);
    m_pongTimer.start();
}

void WsClient::_onPongTimeout()
{
    // Emitted before the abort, so directly connected receivers run before the connection is torn
    // down; clientDisconnected follows from _onClosed.
    emit pongTimeout();
    abortConnection("No pong within the time-out");
}

void WsClient::abortConnection(const char* reason)
{
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return;
    qCWarning(lcWsClient) << "abortConnection" << reason << "- closing the connection";
    // Recorded before the abort, whose signals lead to _onClosed; that slot would otherwise put
    // the TCP state's cause here. An earlier cause is kept.
    if (m_closeCause.isEmpty())
        m_closeCause = QStringLiteral("Aborted: %1").arg(QLatin1String(reason));
    m_pingTimer.stop();
    m_pongTimer.stop();
    m_socket.abort();
}

void WsClient::_onAboutToClose()
{
    if (m_closeCause.isEmpty()) {
        // The leading "Code: " marks the text as a guess. _onCloseFrame and _onFrameFault test for
        // exactly this prefix before replacing it, so the wording must change in all three places
        // together. A close named by m_ownCloseWhy starts differently and therefore stays.
        const QString frame = QStringLiteral("Code: %1 Reason: %2")
                                  .arg(int(m_socket.closeCode()))
                                  .arg(m_socket.closeReason());
        // Without the frame reader's word, a close the station did not make is the peer's.
        m_closeCause = m_ownCloseWhy ? QStringLiteral("Closed by the station (%1), %2")
                                           .arg(QLatin1String(m_ownCloseWhy), frame)
                                     : frame;
    }
    _lingerAfterClose();
}

void WsClient::_onCloseFrame(QWebSocketProtocol::CloseCode code, const QString& reason)
{
    // Only what the close itself guessed gives way: an answer to the station's own close
    // leaves the station's cause.
    if (!m_closeCause.isEmpty() && !m_closeCause.startsWith(QLatin1String("Code: ")))
        return;
    m_closeCause = QStringLiteral("Close frame from the central system, Code: %1 Reason: %2")
                       .arg(int(code))
                       .arg(reason);
}

// The socket itself refused what it read and closes for it, for example with code 1009 for a
// message over MaxIncomingMessageBytes. The station is named as the closing side, though
// m_ownCloseWhy is not set.
void WsClient::_onFrameFault(QWebSocketProtocol::CloseCode code, const QString& reason)
{
    if (!m_closeCause.isEmpty() && !m_closeCause.startsWith(QLatin1String("Code: ")))
        return;
    m_closeCause =
        QStringLiteral("Closed by the station, Code: %1 Reason: %2").arg(int(code)).arg(reason);
}

QTcpSocket* WsClient::_tcpSocket() const
{
    QTcpSocket* tcp = nullptr;
    // A socket waiting for deletion has no descriptor any more and is passed over; the result is
    // null when none has one.
    for (QTcpSocket* each : m_socket.findChildren<QTcpSocket*>())
        if (each->socketDescriptor() >= 0)
            tcp = each;
    return tcp;
}

void WsClient::_lingerAfterClose()
{
    // One connection lingers at a time: an earlier one still draining is reset to free the
    // descriptor, notifier and timer.
    _endLinger(true);
    QTcpSocket* tcp = _tcpSocket();
    if (!tcp)
        return;
    // Pushes the close frame from the socket's buffer to the kernel before the write side is shut.
    tcp->flush();
    m_lingerFd = ::fcntl(int(tcp->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (m_lingerFd < 0)
        return;
    // The descriptors share the connection: it stays open while this one does, whatever the
    // socket does with its own.
    ::fcntl(m_lingerFd, F_SETFL, ::fcntl(m_lingerFd, F_GETFL) | O_NONBLOCK);
    // Shutting down with bytes still in the socket's buffer would cut them off, perhaps in the
    // middle of the close frame. In that case the write side stays open.
    if (tcp->bytesToWrite() == 0)
        ::shutdown(m_lingerFd, SHUT_WR);
    m_lingerNotifier = new QSocketNotifier(m_lingerFd, QSocketNotifier::Read, this);
    connect(m_lingerNotifier, &QSocketNotifier::activated, this, [this] {
        char buffer[64 * 1024];
        // A bounded share of the loop per wake-up, however fast the peer writes.
        for (int i = 0; i < 16; ++i) {
            // At most 16 reads of 64 KiB, so 1 MiB per wake-up; the notifier fires again if more
            // is waiting. The descriptor must be non-blocking, or the read after the last byte
            // would stall the event loop.
            const ssize_t got = ::read(m_lingerFd, buffer, sizeof buffer);
            if (got > 0)
                continue;
            // Nothing more for now, or an interrupted read: the linger goes on until the peer
            // closes or LingerMs runs out.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            // A read of 0 is the peer's end of stream, after which an ordinary close is enough;
            // other errors end here as well. The return must follow, since the descriptor is
            // closed now.
            _endLinger(false);
            return;
        }
    });
    m_lingerTimer.start();
}

void WsClient::_endLinger(bool abort)
{
    // Callable at any time, also with nothing lingering: timer, notifier and descriptor are each
    // released only if present.
    m_lingerTimer.stop();
    // It may be the notifier whose signal runs now.
    if (QSocketNotifier* notifier = std::exchange(m_lingerNotifier, nullptr)) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    if (m_lingerFd < 0)
        return;
    if (abort) {
        // Lingering switched on with zero seconds makes the close drop the connection with a reset
        // instead of waiting for the peer.
        const linger reset{1, 0};
        ::setsockopt(m_lingerFd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(std::exchange(m_lingerFd, -1));
}

void WsClient::_sslErrors(const QList<QSslError>& errors)
{
    // Only reports: the errors are not ignored on the socket, so the handshake fails and the retry
    // path takes over. Of several errors just the first is logged.
    if (errors.isEmpty())
        return;
    const QSslError& first = errors.first();
    qCInfo(lcWsClient) << "sslErrors:" << enumName(first.error()) << first.errorString();
    SystemLog::alert("Failed to connect to backend server: %s", first.errorString());
}

void WsClient::_handleSocketStateChanged(QAbstractSocket::SocketState state)
{
    // Indexed by the numeric value of QAbstractSocket::SocketState, so the order must follow that
    // enum.
    static const char* const Names[] = {"Unconnected", "HostLookup", "Connecting", "Connected",
                                        "Bound",       "Listening",  "Closing"};
    if (int(state) >= 0 && int(state) < int(std::size(Names)))
        qCDebug(lcWsClient).noquote()
            << "_handleSocketStateChanged"
            << QStringLiteral("State changed to: %1").arg(QLatin1String(Names[int(state)]));
    if (state == QAbstractSocket::UnconnectedState) {
        m_connectTimer.stop();
        int interval = m_reconnectTimer.interval();
        // A countdown still running means that a retry failed, and its interval is doubled up to
        // reconnectMaxMs: 10000 gives 20000, while 400000 gives 600000. After an open connection
        // or a first attempt it is not running, and the interval is used as it stands.
        if (m_reconnectTimer.isActive()) {
            interval = std::min(2 * interval, OcppTimings::current().reconnectMaxMs);
            m_reconnectTimer.stop();
        }
        m_reconnectTimer.start(interval);
        qCInfo(lcWsClient) << "_handleSocketStateChanged"
                           << "Will attempt reconnect in" << interval / 1000 << "seconds";
    } else if (state == QAbstractSocket::ConnectedState) {
        // Once connected the countdown must stop, or its time-out would go on calling
        // attemptConnect. The interval set here is the one a later drop starts from.
        if (m_reconnectTimer.isActive()) {
            m_reconnectTimer.stop();
            m_reconnectTimer.setInterval(OcppTimings::current().reconnectSyncedMs);
        }
    }
}

QString WsClient::send(const OcppMessage& message)
{
    // Nothing is queued: the message is dropped and its id returned just as after a write. The
    // result does not tell whether it was sent, so a caller that needs to know checks isConnected
    // first.
    if (!isConnected()) {
        qCCritical(lcWsClient) << "send"
                               << "Websocket not ready!";
        return message.uniqueId();
    }
    const QString text = message.toString();
    const qint64 sent = m_socket.sendTextMessage(text);
    qCInfo(lcWsClient).noquote() << ">"
                                 << SystemLog::bounded(m_logFilter ? m_logFilter(message) : text);
    // sendTextMessage counts UTF-8 bytes, not characters: a text with one "é" is a byte longer
    // than its QString size. A mismatch is only logged; the frame is not sent again.
    const qsizetype length = text.toUtf8().size();
    if (sent != length)
        qCCritical(lcWsClient).noquote()
            << "send"
            << QStringLiteral("Unknown error, bytesSent: %1 does not match message length %2")
                   .arg(sent)
                   .arg(length);
    return message.uniqueId();
}

bool WsClient::isConnected() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

QString WsClient::subprotocol() const
{
    return m_socket.subprotocol();
}

void WsClient::resetBackoff()
{
    qCInfo(lcWsClient) << "resetBackoff";
    // A countdown in progress is restarted, so the next attempt is due one full base interval from
    // this call.
    _setReconnectInterval(_baseReconnectInterval());
}

// The pointer why is kept until the queued step runs, so it must outlive this call, as a string
// literal does. clientDisconnected is emitted at once and whatever the state; when the station
// closes an open connection it comes again from _onClosed, and receivers must bear that.
void WsClient::_resetconnection(const char* why)
{
    qCCritical(lcWsClient) << "_resetconnection"
                           << "Resetting connection";
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        QMetaObject::invokeMethod(
            this,
            [this, why] {
                // The state is looked at again because it may have changed since the call was
                // queued. An attempt that is not open yet has no close handshake to make and is
                // aborted instead.
                if (m_socket.state() == QAbstractSocket::ConnectingState ||
                    m_socket.state() == QAbstractSocket::HostLookupState) {
                    abortConnection(why);
                    return;
                }
                if (m_socket.state() != QAbstractSocket::ConnectedState)
                    return;
                // Set only around close, which emits aboutToClose before it returns;
                // _onAboutToClose reads it there to tell the station's close from one the peer
                // began.
                m_ownCloseWhy = why;
                m_socket.close(QWebSocketProtocol::CloseCodeNormal, QString());
                m_ownCloseWhy = nullptr;
            },
            Qt::QueuedConnection);
    emit clientDisconnected();
}

int WsClient::_baseReconnectInterval() const
{
    const OcppTimings& timings = OcppTimings::current();
    // The clock counts as unsynchronized until fetchTimeSynchronized reports otherwise, so a new
    // client starts with the longer base.
    return m_timeSynced ? timings.reconnectSyncedMs : timings.reconnectUnsyncedMs;
}

// A running countdown starts over with the new interval.
void WsClient::_setReconnectInterval(int milliseconds)
{
    // With 4 seconds left of a 20000 ms countdown, a call with 10000 makes the next attempt due 10
    // seconds from now.
    if (m_reconnectTimer.isActive())
        m_reconnectTimer.start(milliseconds);
    else
        m_reconnectTimer.setInterval(milliseconds);
}

} // namespace Ocpp
