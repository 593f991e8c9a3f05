#pragma once

#include "clocktimer.h"
#include "ocppmessage.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketProtocol>

namespace Ocpp {

// The station's one WebSocket connection to the central system: subprotocol offer, TLS and
// Basic authentication for wss, keep-alive pings and the reconnect back-off. It hands received
// text on unchanged and knows nothing of OCPP beyond writing a frame.
class WsClient : public QObject {
    Q_OBJECT
public:
    // A larger message closes the socket with 1009 before any of it is read. The largest message
    // the station takes is a SendLocalList of SendLocalListMaxLength (500) entries, written out
    // with every field at its schema length: about 110 kB, 140 kB escaped inside the vendor's
    // DataTransfer. 1 MiB leaves room for white space and escapes, and for a load-balancing file
    // in base64.
    static constexpr qint64 MaxIncomingMessageBytes = 1024 * 1024;
    // After a message this large the heap gives its free pages back.
    static constexpr qsizetype TrimAfterChars = 64 * 1024;
    // How long a closed connection is drained before it is reset.
    static constexpr int LingerMs = 2000;

    explicit WsClient(const QString& endpoint, QObject* parent = nullptr);
    // The ping interval in seconds for a configured one: 0 sends none, any other value below
    // 5 is raised to 5.
    static int effectivePingInterval(int configuredSeconds);
    ~WsClient() override;

    void setPreferredSubprotocols(const QStringList& subprotocols);
    // How a sent frame is written to the log; the frame text unless set.
    using LogFilter = QString (*)(const OcppMessage&);
    void setLogFilter(LogFilter filter) { m_logFilter = filter; }
    QStringList preferredSubprotocols() const { return m_preferredSubprotocols; }
    void attemptConnect();
    // Virtual for a test double that records what would be sent.
    virtual QString send(const OcppMessage& message);
    virtual bool isConnected() const;
    QString subprotocol() const;
    void resetBackoff();
    // The station gives the connection up: a close with 1000 when it stands, and why goes to
    // the log.
    void _resetconnection(const char* why = "Given up by the backend");
    // A link that stopped carrying anything: closed at once, without waiting for a close
    // handshake that cannot come, and the reconnect begins.
    void abortConnection(const char* reason);

    // For tests: the reconnect countdown and the interval it uses.
    int reconnectInterval() const { return m_reconnectTimer.interval(); }
    bool isReconnectScheduled() const { return m_reconnectTimer.isActive(); }
    int pingInterval() const { return m_pingInterval; }
    void setPingCounter(quint16 counter) { m_pingCounter = counter; }

Q_SIGNALS:
    void incomingMessage(const QString& message);
    void pongTimeout();
    void clientConnected();
    void clientDisconnected();

private Q_SLOTS:
    void _connect();
    void _onOpen();
    void _onClosed();
    void _onMessage(const QString& message);
    void _onFailure(QAbstractSocket::SocketError error);
    void _sendPing();
    void _onPongTimeout();
    void _sslErrors(const QList<QSslError>& errors);
    void _handleSocketStateChanged(QAbstractSocket::SocketState state);
    void _onAboutToClose();
    void _onCloseFrame(QWebSocketProtocol::CloseCode code, const QString& reason);
    void _onFrameFault(QWebSocketProtocol::CloseCode code, const QString& reason);

private:
    // After the station's close frame: the write side is shut so the frame and a FIN reach the
    // peer, and what the peer still sends is read and thrown away for a bounded time. Closing
    // with unread data at once would reset the connection, and the peer would never see the
    // frame.
    void _lingerAfterClose();
    void _endLinger(bool abort);

    // The socket of the present connection, beside an earlier one that may wait for deletion.
    QTcpSocket* _tcpSocket() const;
    // How the connection ended as its TCP state tells it, read from a duplicate of its socket
    // that keeps the state after the socket's own descriptor is closed; the duplicate is closed.
    QString _takeTcpCause();
    void _logClosed();

    int _baseReconnectInterval() const;
    void _setReconnectInterval(int milliseconds);

    QWebSocket m_socket;
    QString m_endpoint;
    QTimer m_pingTimer;
    QTimer m_pongTimer;
    quint16 m_pingCounter = 0;
    int m_pingInterval = 0;
    ClockTimer m_reconnectTimer;
    // An attempt that has not opened within the reconnect interval is given up; the reconnect
    // countdown does it for an attempt of its own, this one for the first.
    ClockTimer m_connectTimer;
    bool m_signalsWired = false;
    QStringList m_preferredSubprotocols;
    bool m_timeSynced = false;
    LogFilter m_logFilter = nullptr;
    // Why the present connection ended, as the log tells it; empty while it is up. The first
    // cause found holds, but a close frame read or refused replaces what the close itself
    // guessed.
    QString m_closeCause;
    // Set while the station closes the connection itself, with why.
    const char* m_ownCloseWhy = nullptr;
    // The connection opened: its end is a close, not a failed attempt.
    bool m_opened = false;
    bool m_closeLogPending = false;
    int m_probeFd = -1;
    // A duplicate of a closed connection's socket while it lingers, and its reader.
    int m_lingerFd = -1;
    QSocketNotifier* m_lingerNotifier = nullptr;
    QTimer m_lingerTimer;
};

} // namespace Ocpp
