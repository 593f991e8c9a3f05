/*
 * Runs a libmosquitto client on the Qt event loop, without a thread of its own. connectToHost()
 * resolves the host, _startHandle() sets up the library handle, and socket notifiers plus a timer
 * drive _service(), which runs the library's loop. The library's callbacks only queue events
 * through _push(); _dispatch() later turns them into state changes and signals. Each event carries
 * the generation of its connection attempt, and the counter rises on every connect, failure and
 * disconnect, so leftovers of an ended attempt are dropped. Handle, wire, TLS context and
 * subscriptions last for one connection, and _closeHandle() ends them together.
 */
#include "mqttclient.h"

#include "mqttwire.h"

#include <QHostInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

Q_LOGGING_CATEGORY(lcMqtt, "mqtt")

namespace {
// The library takes a TLS handshake on a connection that was refused for one still going, until
// the attempt times out; the socket's own state tells.
bool connectionFailed(int socket)
{
    // A missing socket or a failed query counts as "not failed"; only a connection the kernel
    // reports as closed does.
    tcp_info info{};
    socklen_t length = sizeof info;
    return socket >= 0 && getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}
} // namespace

MqttSubscription::MqttSubscription(const QString& filter, int qos, QObject* parent)
    : QObject(parent)
    , m_filter(filter)
    , m_qos(qos)
{}

void MqttSubscription::_setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

// The library calls these from inside its own calls; they only record what happened, and the
// client acts on it from the event loop.
struct MqttCallbacks {
    static void onConnect(mosquitto*, void* self, int rc, int, const mosquitto_property*)
    {
        auto* c = static_cast<MqttClient*>(self);
        // A refusal arrives here as well, with rc other than 0; _dispatch() tells the two apart.
        c->_push({MqttClient::Event::Connack, c->m_generation, rc});
    }
    static void onDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*)
    {
        auto* c = static_cast<MqttClient*>(self);
        c->_push({MqttClient::Event::Lost, c->m_generation, rc});
    }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* m,
                          const mosquitto_property*)
    {
        auto* c = static_cast<MqttClient*>(self);
        MqttClient::Event e{MqttClient::Event::Message, c->m_generation};
        e.topic = QString::fromUtf8(m->topic);
        // A deep copy: the library frees the message once the callback returns, long before the
        // event is dispatched.
        e.payload = QByteArray(static_cast<const char*>(m->payload), m->payloadlen);
        e.extra = m->retain ? 1 : 0;
        c->_push(std::move(e));
    }
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                            const mosquitto_property*)
    {
        auto* c = static_cast<MqttClient*>(self);
        // The message id travels in code, where _dispatch() compares it with the id that
        // subscribe() stored.
        MqttClient::Event e{MqttClient::Event::Suback, c->m_generation, mid};
        for (int i = 0; i < count; ++i)
            e.granted.append(granted[i]);
        c->_push(std::move(e));
    }
    static void onPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*)
    {
        auto* c = static_cast<MqttClient*>(self);
        c->_push({MqttClient::Event::Puback, c->m_generation, mid, reason});
    }
    static void onSslInfo(const SSL* ssl, int where, int ret)
    {
        // Both bits are needed: SSL_CB_READ limits this to alerts that came from the broker,
        // leaving out those sent to it.
        if (!(where & SSL_CB_ALERT) || !(where & SSL_CB_READ))
            return;
        // OpenSSL packs the level into the high byte and the description into the low one: 0x0228
        // is level 2, description 40.
        const int level = (ret >> 8) & 0xff;
        if (level != 2) // only fatal alerts end an attempt
            return;
        auto* c = static_cast<MqttClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        if (c)
            c->_push({MqttClient::Event::Alert, c->m_generation, level, ret & 0xff});
    }
    static unsigned int onPsk(SSL* ssl, const char*, char* identity, unsigned int maxIdentity,
                              unsigned char* psk, unsigned int maxPsk)
    {
        auto* c = static_cast<MqttClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        // The identity must fit with its terminating zero, which is copied below. Returning 0
        // tells OpenSSL that there is no key, and the handshake fails.
        if (!c || c->m_pskIdentityBytes.size() + 1 > qsizetype(maxIdentity) ||
            c->m_pskBytes.size() > qsizetype(maxPsk))
            return 0;
        memcpy(identity, c->m_pskIdentityBytes.constData(), c->m_pskIdentityBytes.size() + 1);
        memcpy(psk, c->m_pskBytes.constData(), c->m_pskBytes.size());
        return unsigned(c->m_pskBytes.size());
    }
};

MqttClient::MqttClient(QObject* parent)
    : QObject(parent)
{
    // The library's global set-up must run once before any handle is made, however many clients
    // there are.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    m_miscTimer.setInterval(1000);
    connect(&m_miscTimer, &QTimer::timeout, this, &MqttClient::_service);
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        qCWarning(lcMqtt) << "Connection attempt to" << m_host << m_port << "timed out";
        _fail();
    });
}

MqttClient::~MqttClient()
{
    // The lookup's callback uses this object, so it is called off first. Closing the handle here
    // emits no disconnected().
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    _closeHandle();
}

void MqttClient::setPsk(const QString& identity, const QString& hexKey)
{
    // Only stored: the values are used when the next handle is set up, and a running connection
    // keeps its own bytes.
    m_pskIdentity = identity;
    m_pskKey = hexKey;
}

bool MqttClient::connectToHost()
{
    if (m_state != Disconnected)
        return false;
    // Raised before anything is queued, so that what follows carries the new number.
    ++m_generation;
    _setStateQueued(Connecting);
    // One timer spans the whole attempt, from name lookup through TCP and TLS to the broker's
    // acceptance, which stops it.
    m_connectTimer.start(m_connectTimeoutMs);
    QHostAddress literal;
    // An address given in digits needs no lookup, but still takes the queue, so the caller has the
    // return value before anything else happens. The generation check discards the call if the
    // attempt was given up meanwhile.
    if (literal.setAddress(m_host)) {
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(
            this,
            [this, literal, generation] {
                if (generation == m_generation && m_state == Connecting)
                    _resolved(literal);
            },
            Qt::QueuedConnection);
        return true;
    }
    m_lookupId = QHostInfo::lookupHost(m_host, this, [this](const QHostInfo& info) {
        // The lookup is over, and _fail() must not abort an id that is no longer running.
        m_lookupId = -1;
        if (m_state != Connecting)
            return;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            qCWarning(lcMqtt) << "Cannot resolve" << m_host << info.errorString();
            _fail();
            return;
        }
        // IPv4 first: the brokers on the site listen there.
        QHostAddress chosen = info.addresses().first();
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                chosen = a;
                break;
            }
        }
        _resolved(chosen);
    });
    return true;
}

void MqttClient::_resolved(const QHostAddress& address)
{
    // Through the queue, so an alert met on the way is told before the failure.
    if (const int rc = _startHandle(address); rc != MOSQ_ERR_SUCCESS)
        _push({Event::Lost, m_generation, rc});
}

// An early return leaves the handle and the TLS context where they are: the Lost event queued by
// _resolved() leads to _fail(), which frees them.
int MqttClient::_startHandle(const QHostAddress& address)
{
    const QByteArray id = m_clientId.toUtf8();
    // With a null id the library makes one up, which it allows only for a clean session.
    m_mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), m_cleanSession, this);
    if (!m_mosq) {
        qCWarning(lcMqtt) << "Cannot create a client";
        return MOSQ_ERR_NOMEM;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION,
                         m_version == Mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_connect_v5_callback_set(m_mosq, &MqttCallbacks::onConnect);
    mosquitto_disconnect_v5_callback_set(m_mosq, &MqttCallbacks::onDisconnect);
    mosquitto_message_v5_callback_set(m_mosq, &MqttCallbacks::onMessage);
    mosquitto_subscribe_v5_callback_set(m_mosq, &MqttCallbacks::onSubscribe);
    mosquitto_publish_v5_callback_set(m_mosq, &MqttCallbacks::onPublish);
    if (!m_username.isEmpty()) {
        const QByteArray u = m_username.toUtf8();
        const QByteArray p = m_password.toUtf8();
        mosquitto_username_pw_set(m_mosq, u.constData(),
                                  m_password.isEmpty() ? nullptr : p.constData());
    }
    if (!m_pskIdentity.isEmpty()) {
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
        // fromHex skips characters that are no hex digits, so a mistyped key would silently become
        // a different one. A valid "0a1F" becomes the two bytes 0x0A 0x1F.
        if (!hex.match(m_pskKey).hasMatch()) {
            qCWarning(lcMqtt) << "The pre-shared key is empty or not hexadecimal";
            return MOSQ_ERR_TLS;
        }
        // Kept in members, since onPsk() reads them during the handshake, after this function has
        // returned.
        m_pskBytes = QByteArray::fromHex(m_pskKey.toLatin1());
        m_pskIdentityBytes = m_pskIdentity.toUtf8();
        // An own context: the library's defaults would not tell us the alerts we receive.
        m_sslCtx = SSL_CTX_new(TLS_client_method());
        if (!m_sslCtx)
            return MOSQ_ERR_TLS;
        // onSslInfo() and onPsk() get no user pointer; they find the client through this entry.
        SSL_CTX_set_app_data(m_sslCtx, this);
        SSL_CTX_set_info_callback(m_sslCtx, &MqttCallbacks::onSslInfo);
        SSL_CTX_set_psk_client_callback(m_sslCtx, &MqttCallbacks::onPsk);
        SSL_CTX_set_cipher_list(m_sslCtx, "PSK");
        SSL_CTX_set_verify(m_sslCtx, SSL_VERIFY_NONE, nullptr);
        mosquitto_int_option(m_mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
        mosquitto_void_option(m_mosq, MOSQ_OPT_SSL_CTX, m_sslCtx);
    }
    const QByteArray host = address.toString().toLatin1();
    if (m_version == Mqtt5) {
        // MQTT 5 tells the broker the bound, so that it drops larger packets itself. The library
        // takes CONNECT properties only in its blocking connect; it keeps them before it checks
        // the port, so a call with none stores them for the attempt below.
        mosquitto_property* properties = nullptr;
        mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                     uint32_t(MaxPacketSize));
        mosquitto_connect_bind_v5(m_mosq, host.constData(), -1, m_keepAlive, nullptr, properties);
        mosquitto_property_free_all(&properties);
    }
    // Success only means that the attempt has begun. Whether it works out is told later by a
    // Connack or Lost event, or by the connect timer.
    const int rc = mosquitto_connect_async(m_mosq, host.constData(), m_port, m_keepAlive);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCWarning(lcMqtt) << "Cannot connect to" << m_host << m_port << mosquitto_strerror(rc);
        return rc;
    }
    // Polled briefly while connecting: the library does not always ask for the socket's
    // writability while its TLS handshake waits on a TCP connection still being made.
    m_miscTimer.start(50);
    _updateNotifiers();
    return MOSQ_ERR_SUCCESS;
}

void MqttClient::_overflowed()
{
    qCWarning(lcMqtt) << "Dropping the connection to" << m_host << m_port
                      << ": a packet larger than" << MaxPacketSize << "bytes";
    // Queued instead of failing at once: _fail() destroys the wire, which is still emitting the
    // signal that led here.
    _push({Event::Lost, m_generation, MOSQ_ERR_OVERSIZE_PACKET});
}

// Brings wire and notifiers in line with the library's current socket. It must follow each call
// that may open or close the socket or leave data to be written.
void MqttClient::_updateNotifiers()
{
    const int socket = m_mosq ? mosquitto_socket(m_mosq) : -1;
    if (socket != m_socket) {
        // The library reads any packet whole, up to the 256 MiB its length field allows: it
        // gets the broker's bytes through a wire that stops at the bound.
        m_wire.reset();
        if (socket >= 0) {
            // The wire takes over the socket before the notifiers are made, so no byte is read
            // past the bound.
            m_wire = std::make_unique<MqttWire>(MaxPacketSize);
            if (!m_wire->takeOver(socket)) {
                qCWarning(lcMqtt) << "Cannot bound the connection to" << m_host << m_port;
                m_wire.reset();
                _push({Event::Lost, m_generation, MOSQ_ERR_NOMEM});
                return;
            }
            connect(m_wire.get(), &MqttWire::overflowed, this, &MqttClient::_overflowed);
        }
        m_readNotifier.reset();
        m_writeNotifier.reset();
        m_socket = socket;
        if (socket >= 0) {
            m_readNotifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
            connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &MqttClient::_service);
            m_writeNotifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
            connect(m_writeNotifier.get(), &QSocketNotifier::activated, this,
                    &MqttClient::_service);
        }
    }
    // A writable socket would fire this notifier without pause, so it is on only while the library
    // has something to send.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
}

// One pass of the library's own loop with no wait: it finishes the TLS handshake, reads,
// writes and keeps the connection alive.
void MqttClient::_service()
{
    if (!m_mosq)
        return;
    // _push() sets the flag from within the loop call below. Cleared first, it tells whether this
    // very pass completed a packet, which the wire has to know.
    m_packetDone = false;
    const int rc = mosquitto_loop(m_mosq, 0, 1);
    if (m_packetDone && m_wire)
        m_wire->packetDone();
    // onDisconnect() may have queued the same loss already. That does no harm: handling the first
    // raises the generation, and _dispatch() skips the second.
    if (rc != MOSQ_ERR_SUCCESS)
        _push({Event::Lost, m_generation, rc});
    else if (m_sslCtx && m_state != Connected &&
             connectionFailed(m_wire ? m_wire->wireSocket() : -1))
        _push({Event::Lost, m_generation, MOSQ_ERR_CONN_LOST});
    // The loop may have closed the socket or emptied its output, and both change what the
    // notifiers should watch.
    _updateNotifiers();
}

void MqttClient::_push(Event event)
{
    // The library's text for a system error reads errno, which is gone by the time it is told.
    if (event.kind == Event::Lost && event.code == MOSQ_ERR_ERRNO)
        event.extra = errno;
    // Every event but an alert ends a packet the library read whole.
    if (event.kind != Event::Alert)
        m_packetDone = true;
    m_events.push_back(std::move(event));
    // A burst of events shares one queued call: three messages read in one pass lead to a single
    // _dispatch().
    if (m_dispatchQueued)
        return;
    m_dispatchQueued = true;
    QMetaObject::invokeMethod(this, &MqttClient::_dispatch, Qt::QueuedConnection);
}

void MqttClient::_dispatch()
{
    // Cleared before any slot runs, so an event pushed meanwhile queues another pass. The swap
    // keeps the list being walked apart from the one that grows.
    m_dispatchQueued = false;
    std::vector<Event> events;
    events.swap(m_events);
    // A slot may delete the client, after which no member may be touched; the guarded pointer
    // notices.
    QPointer<MqttClient> alive(this);
    for (Event& e : events) {
        if (!alive)
            return;
        // An alert tells why the attempt that just ended failed: delivered even then.
        if (e.kind == Event::Alert) {
            qCWarning(lcMqtt) << "TLS alert" << e.code << e.extra << "from" << m_host;
            emit tlsAlert(e.code, e.extra);
            continue;
        }
        // If the first event of generation 4 ends the connection, the counter stands at 5 and the
        // rest of the batch is skipped.
        if (e.generation != m_generation || m_state == Disconnected)
            continue;
        switch (e.kind) {
        case Event::Connack:
            if (e.code != 0) {
                qCWarning(lcMqtt) << "Connection to" << m_host << m_port << "refused:" << e.code;
                _fail();
            } else if (m_state == Connecting) {
                m_connectTimer.stop();
                // The notifiers carry the traffic from here on; the slower tick remains for the
                // keep-alive, which must work on a silent socket too.
                m_miscTimer.start(1000);
                _setState(Connected);
                // Checked again, because stateChanged() has just run foreign slots.
                if (alive)
                    emit connected();
            }
            break;
        case Event::Lost:
            qCInfo(lcMqtt) << "Connection to" << m_host << m_port << "ended:"
                           << (e.code == MOSQ_ERR_ERRNO
                                   ? qt_error_string(e.extra)
                                   : QString::fromUtf8(mosquitto_strerror(e.code)));
            _fail();
            break;
        case Event::Alert:
            break;
        case Event::Message: {
            // Emitted for each message, whether or not a subscription matches; the matching ones
            // emit their own signal afterwards.
            emit messageReceived(e.payload, e.topic, e.extra != 0);
            const QByteArray topic = e.topic.toUtf8();
            // A copy, since a slot may subscribe or unsubscribe while the loop runs. The guarded
            // pointers turn null for objects deleted on the way.
            const auto subscriptions = m_subscriptions;
            for (const QPointer<MqttSubscription>& s : subscriptions) {
                if (!alive)
                    return;
                // Until the broker's confirmation has been dispatched, a message reaches only the
                // client's own signal.
                if (!s || s->m_state != MqttSubscription::Subscribed)
                    continue;
                bool match = false;
                const QByteArray filter = s->m_filter.toUtf8();
                if (mosquitto_topic_matches_sub(filter.constData(), topic.constData(), &match) ==
                        MOSQ_ERR_SUCCESS &&
                    match)
                    emit s->messageReceived(e.payload, e.topic, e.extra != 0);
            }
            break;
        }
        case Event::Suback:
            for (const QPointer<MqttSubscription>& s : std::as_const(m_subscriptions)) {
                if (s && s->m_mid == e.code) {
                    // Granted values 0 to 2 are the QoS and codes from 0x80 up are refusals: 1 is
                    // accepted, 0x87 is not. An answer without any code counts as refused.
                    const bool refused = e.granted.isEmpty() || e.granted.first() >= 0x80;
                    if (refused)
                        qCWarning(lcMqtt) << "Subscription to" << s->m_filter << "refused";
                    s->_setState(refused ? MqttSubscription::Refused
                                         : MqttSubscription::Subscribed);
                    // Leaving at once matters: a slot of stateChanged() may have altered the list
                    // being walked.
                    break;
                }
            }
            break;
        case Event::Puback:
            // The same id that publish() returned, so a sender can match the two.
            emit messageSent(e.code);
            break;
        }
    }
}

void MqttClient::_closeHandle()
{
    m_miscTimer.stop();
    m_connectTimer.stop();
    // The notifiers go before the handle, because destroying it closes the socket they watch.
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_socket = -1;
    if (m_mosq) {
        // Destroying the handle drops whatever was not acknowledged, so nothing stale is
        // sent after a later connection.
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    // Wire and context outlive the handle on purpose: the library uses both until it is destroyed.
    m_wire.reset();
    if (m_sslCtx) {
        SSL_CTX_free(m_sslCtx);
        m_sslCtx = nullptr;
    }
    for (const QPointer<MqttSubscription>& s : std::as_const(m_subscriptions)) {
        if (s) {
            // Subscriptions do not carry over to the next connection; the user subscribes again
            // after connected(). Deletion is deferred, as one of these objects may be emitting
            // right now.
            s->_setState(MqttSubscription::Unsubscribed);
            s->deleteLater();
        }
    }
    m_subscriptions.clear();
}

void MqttClient::_fail()
{
    if (m_state == Disconnected)
        return;
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    // Raised before the clean-up, so events still queued from this attempt no longer count.
    ++m_generation;
    _closeHandle();
    _setState(Disconnected);
    // Last of all: handle and state are already reset, so a slot may call connectToHost() straight
    // away.
    emit disconnected();
}

void MqttClient::disconnectFromHost()
{
    if (m_state == Disconnected)
        return;
    if (m_mosq && m_state == Connected) {
        // This only hands the DISCONNECT packet to the library. One pass of the loop writes it and
        // the flush pushes it through the wire, before the handle is destroyed below.
        mosquitto_disconnect(m_mosq);
        mosquitto_loop(m_mosq, 0, 1);
        if (m_wire)
            m_wire->flush();
    }
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    // Also silences the event that onDisconnect() queued during the loop above, which would
    // otherwise report the end a second time.
    ++m_generation;
    _closeHandle();
    // Set without a signal: the caller sees the new state on return, and the signals follow from
    // the event loop unless a new attempt has begun by then.
    m_state = Disconnected;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_state != Disconnected)
                return;
            emit stateChanged(Disconnected);
            emit disconnected();
        },
        Qt::QueuedConnection);
}

void MqttClient::_setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void MqttClient::_setStateQueued(State state)
{
    // The state counts at once, so a second connectToHost() is turned away, while the signal
    // waits. It is left out if the attempt has ended or moved on, for example from Connecting to
    // Connected.
    m_state = state;
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, state, generation] {
            if (generation == m_generation && m_state == state)
                emit stateChanged(state);
        },
        Qt::QueuedConnection);
}

MqttSubscription* MqttClient::subscribe(const QString& filter, int qos, bool noLocal)
{
    if (m_state != Connected || !m_mosq)
        return nullptr;
    const QByteArray f = filter.toUtf8();
    // MQTT 3.1.1 has no subscription options: the bit would break the request.
    const int options = noLocal && m_version == Mqtt5 ? MQTT_SUB_OPT_NO_LOCAL : 0;
    int mid = -1;
    // Success means the request was taken, not granted; the broker's answer decides the state of
    // the returned object.
    const int rc = mosquitto_subscribe_v5(m_mosq, &mid, f.constData(), qos, options, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCWarning(lcMqtt) << "Cannot subscribe to" << filter << mosquitto_strerror(rc);
        return nullptr;
    }
    auto* s = new MqttSubscription(filter, qos, this);
    // Set in time in any case: the answer is dispatched through the event loop, never during this
    // call. The client owns the object and deletes it on unsubscribe() or when the connection
    // ends.
    s->m_mid = mid;
    m_subscriptions.append(s);
    _updateNotifiers();
    return s;
}

void MqttClient::unsubscribe(const QString& filter)
{
    for (qsizetype i = 0; i < m_subscriptions.size(); ++i) {
        QPointer<MqttSubscription> s = m_subscriptions.at(i);
        if (s && s->m_filter == filter) {
            // Taken off the list before the signal, so a slot no longer finds it there.
            m_subscriptions.removeAt(i);
            s->_setState(MqttSubscription::Unsubscribed);
            s->deleteLater();
            break;
        }
    }
    // The request goes out even when no object with this filter was found.
    if (m_state == Connected && m_mosq) {
        const QByteArray f = filter.toUtf8();
        mosquitto_unsubscribe(m_mosq, nullptr, f.constData());
        _updateNotifiers();
    }
}

int MqttClient::publish(const QString& topic, const QByteArray& payload, int qos, bool retain)
{
    if (m_state != Connected || !m_mosq)
        return -1;
    const QByteArray t = topic.toUtf8();
    int mid = -1;
    // The returned id confirms only that the library accepted the message; messageSent() reports
    // its completion. A failure gives -1 and nothing is kept for a retry.
    const int rc = mosquitto_publish_v5(m_mosq, &mid, t.constData(), int(payload.size()),
                                        payload.constData(), qos, retain, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCWarning(lcMqtt) << "Cannot publish to" << topic << mosquitto_strerror(rc);
        return -1;
    }
    // Turns the write notifier on if the library could not send everything at once.
    _updateNotifiers();
    return mid;
}
