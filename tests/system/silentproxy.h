#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A loopback TCP proxy in front of a server that can fall silent as a broken network does:
// what the connections carry is dropped both ways, and none of them is closed. A connection
// opened while silent waits, unanswered, until the proxy speaks again; one that was open when
// the silence began stays dead. It runs on the test's event loop.
class SilentProxy : public QObject {
    Q_OBJECT
public:
    explicit SilentProxy(quint16 upstreamPort, QObject* parent = nullptr)
        : QObject(parent)
        , m_upstreamPort(upstreamPort)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &SilentProxy::_accept);
    }
    ~SilentProxy() override
    {
        for (const Pair& pair : std::as_const(m_pairs)) {
            delete pair.client;
            delete pair.upstream;
        }
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }

    void setSilent(bool silent)
    {
        m_silent = silent;
        for (Pair& pair : m_pairs) {
            if (silent && pair.upstream)
                pair.dead = true;
            else if (!silent && !pair.upstream)
                _connectUpstream(pair);
        }
    }
    // A stall: nothing is read or forwarded, both ways, until it ends; then what waited goes on.
    void setStalled(bool stalled)
    {
        m_stalled = stalled;
        if (stalled)
            return;
        for (const Pair& pair : std::as_const(m_pairs)) {
            if (pair.client)
                _forward(pair.client);
            if (pair.upstream)
                _forward(pair.upstream);
        }
    }
    // When the station closed a connection of the proxy, in order.
    QList<QDateTime> closes() const { return m_closes; }

private:
    struct Pair {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        bool dead = false;
    };

    void _accept()
    {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            m_pairs.append({client, nullptr, false});
            connect(client, &QTcpSocket::readyRead, this, [this, client] { _forward(client); });
            connect(client, &QTcpSocket::disconnected, this, [this, client] {
                m_closes << QDateTime::currentDateTimeUtc();
                if (Pair* pair = _pairOf(client); pair && pair->upstream)
                    pair->upstream->disconnectFromHost();
            });
            if (!m_silent)
                _connectUpstream(m_pairs.last());
        }
    }

    void _connectUpstream(Pair& pair)
    {
        auto* upstream = new QTcpSocket(this);
        pair.upstream = upstream;
        QTcpSocket* client = pair.client;
        connect(upstream, &QTcpSocket::connected, this, [this, client] { _forward(client); });
        connect(upstream, &QTcpSocket::readyRead, this, [this, upstream] { _forward(upstream); });
        connect(upstream, &QTcpSocket::disconnected, this, [this, upstream] {
            Pair* pair = _pairOf(upstream);
            if (pair && !pair->dead && pair->client)
                pair->client->disconnectFromHost();
        });
        upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }

    // Forwards what the socket has to its peer; a dead pair's traffic is read and dropped.
    void _forward(QTcpSocket* from)
    {
        Pair* pair = _pairOf(from);
        if (!pair || m_stalled)
            return;
        if (pair->dead) {
            from->readAll();
            return;
        }
        QTcpSocket* to = from == pair->client ? pair->upstream.data() : pair->client.data();
        if (to && to->state() == QAbstractSocket::ConnectedState)
            to->write(from->readAll());
    }

    Pair* _pairOf(const QTcpSocket* socket)
    {
        for (Pair& pair : m_pairs)
            if (pair.client == socket || pair.upstream == socket)
                return &pair;
        return nullptr;
    }

    QTcpServer m_server;
    quint16 m_upstreamPort = 0;
    bool m_silent = false;
    bool m_stalled = false;
    QList<Pair> m_pairs;
    QList<QDateTime> m_closes;
};
