/*
 * Couples a limit's offline state and the station's alarm to what is heard over MQTT. A connection
 * starts offline; a subclass builds the client with _createClient, connects, and calls
 * _confirmOnline for each message it accepts. A disconnect or a silent interval puts the limit
 * offline and enters the connection in a set shared by all connections, which decides when the
 * alarm may end.
 */
#include "emsconnection.h"

#include "alarmtypes.h"
#include "embeddedstation.h"
#include "emsconnectionehub.h"
#include "emsconnectiongeneral.h"
#include "externallimit.h"
#include "logging.h"
#include "mqttclient.h"
#include "sitelinktimings.h"
#include "stationports.h"

#include <QHostAddress>
#include <QSet>
#include <QTimer>

namespace {
EmsConnection::AlarmReporter& alarmReporter()
{
    static EmsConnection::AlarmReporter reporter;
    return reporter;
}

// The connections that lost their system; the alarm stays while one is left.
QSet<const EmsConnection*>& lostConnections()
{
    static QSet<const EmsConnection*> lost;
    return lost;
}

// An installed reporter replaces the station entirely. With neither a reporter nor a station the
// change is dropped.
void reportAlarm(bool raised)
{
    if (const EmsConnection::AlarmReporter& reporter = alarmReporter()) {
        reporter(raised);
        return;
    }
    EmbeddedStation* station = EmbeddedStation::instance();
    if (!station)
        return;
    if (raised)
        station->raiseAlarm(Alarms::AlarmType::KnEmsOffline);
    else
        station->clearAlarm(Alarms::AlarmType::KnEmsOffline);
}
} // namespace

EmsConnection* EmsConnection::createConnection(ExternalLimit* limit, const QVariantMap& settings)
{
    // Checked first because the endpoint is read from the limit and the constructor uses it
    // unchecked.
    if (!limit) {
        qCCritical(lcKnServer) << "createConnection"
                               << "cannot create connection parent EMS object is nullptr!";
        return nullptr;
    }
    const QString endpoint = limit->endpoint();
    // The prefix is cut off and the rest passed on as the address. An endpoint containing both
    // prefixes counts as an energy hub.
    if (endpoint.contains(QLatin1String("ehub:"))) {
        return new EmsConnectionEhub(QString(endpoint).remove(QLatin1String("ehub:")), limit,
                                     settings);
    }
    if (endpoint.contains(QLatin1String("mqtt:")))
        return new EmsConnectionGeneral(QString(endpoint).remove(QLatin1String("mqtt:")), limit);
    qCCritical(lcKnServer) << "createConnection"
                           << "unknown EMS endpoint:" << endpoint;
    return nullptr;
}

void EmsConnection::setAlarmReporter(AlarmReporter reporter)
{
    alarmReporter() = std::move(reporter);
}

EmsConnection::EmsConnection(ExternalLimit* limit)
    : m_limit(limit)
{
    // The limit stays offline until _confirmOnline runs, so a system that has not yet spoken is
    // not relied on.
    m_limit->setOffline(true);
}

EmsConnection::~EmsConnection()
{
    // A destroyed connection must leave the shared set, or its stale pointer would keep the alarm
    // raised for good.
    _clearAlarm();
}

void EmsConnection::_createClient(const QString& address, int timeoutMs)
{
    m_client = new MqttClient(this);
    m_client->setHostname(QHostAddress(address).toString());
    m_client->setPort(StationPorts::emsBroker());
    connect(m_client, &MqttClient::connected, this, &EmsConnection::_onConnected);
    connect(
        m_client, &MqttClient::messageReceived, this,
        [this](const QByteArray& payload, const QString& topic) { _onReceived(payload, topic); });
    connect(m_client, &MqttClient::disconnected, this, &EmsConnection::_onDisconnected);
    m_timeoutTimer = new QTimer(this);
    m_timeoutTimer->setInterval(timeoutMs);
    connect(m_timeoutTimer, &QTimer::timeout, this, &EmsConnection::_onTimeout);
    // Started before any connection exists, so a system that never answers is noticed too. The
    // timer repeats, and _onTimeout runs again after each further silent interval.
    m_timeoutTimer->start();
}

void EmsConnection::_connectToBroker()
{
    qCInfo(lcKnEmsMqtt) << "_setupClient"
                        << "Connecting to" << m_client->hostname() << "port" << m_client->port();
    _prepareConnect();
    m_client->connectToHost();
}

void EmsConnection::_onConnected()
{
    // Online again only with the first valid message.
    _clearAlarm();
}

void EmsConnection::_onDisconnected()
{
    m_limit->setOffline(true);
    qCWarning(lcKnServerMqtt) << "_onDisconnected"
                              << "Disconnected from EMS, using fallback current:"
                              << m_limit->fallbackCurrent();
    // The set takes a connection once, however often attempts fail, but each failure reports the
    // alarm again.
    _raiseAlarm();
    // A failed attempt ends here too, so attempts follow each other at this pace.
    QTimer::singleShot(SiteLinkTimings::current().emsReconnect, this, [this] {
        if (!m_client)
            return;
        _prepareConnect();
        m_client->connectToHost();
    });
}

void EmsConnection::_onSubscribed(int id)
{
    qCDebug(lcKnEmsMqtt) << "_onSubscribed"
                         << "Subscribed to: " << id;
}

void EmsConnection::_onTimeout()
{
    // Raised even when the limit is already offline: _onConnected clears the alarm, so a broker
    // that accepts the connection but delivers no valid message must bring it back here.
    _raiseAlarm();
    if (m_limit->isOffline())
        return;
    m_limit->setOffline(true);
    qCDebug(lcKnEmsMqtt) << "_onTimeout"
                         << "connection timed out, setting EMS as offline. using fallback current:"
                         << m_limit->fallbackCurrent();
}

void EmsConnection::_confirmOnline()
{
    if (m_limit->isOffline()) {
        qCDebug(lcKnEmsMqtt) << "_onReceived"
                             << "switched EMS to online, using EMS capacity";
        _clearAlarm();
        m_limit->setOffline(false);
    }
    // Starting a running timer restarts it, so the interval counts from the latest valid message.
    if (m_timeoutTimer)
        m_timeoutTimer->start();
}

void EmsConnection::_raiseAlarm()
{
    lostConnections().insert(this);
    reportAlarm(true);
}

void EmsConnection::_clearAlarm()
{
    QSet<const EmsConnection*>& lost = lostConnections();
    // Only a connection that was in the set can end the alarm, and only as the last one. With two
    // lost, the first to return leaves it raised and the second clears it.
    if (lost.remove(this) && lost.isEmpty())
        reportAlarm(false);
}
