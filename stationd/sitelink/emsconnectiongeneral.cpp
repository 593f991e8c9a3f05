#include "emsconnectiongeneral.h"

#include "externallimit.h"
#include "knnode.h"
#include "logging.h"
#include "mqttclient.h"
#include "phase.h"
#include "sitelinktimings.h"

#include <QHostAddress>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {
constexpr auto kCurrentLimit = "/CurrentLimit";
constexpr auto kMeasuredCurrent = "/MeasuredCurrent";
constexpr auto kAssignedCurrent = "/AssignedCurrent";
} // namespace

EmsConnectionGeneral::EmsConnectionGeneral(const QString& address, ExternalLimit* limit)
    : EmsConnection(limit)
{
    limit->setKind(ExternalLimit::Kind::EnergyManagement);
    if (QHostAddress(address).isNull()) {
        qCCritical(lcKnEmsMqtt) << "EmsConnectionGeneral"
                                << "could not determine HostAddress for EMS endpoint";
        return;
    }
    _setupClient(address);
}

void EmsConnectionGeneral::_setupClient(const QString& address)
{
    m_baseTopic = QStringLiteral("ORVEX/%1").arg(m_limit->nodeName());
    _createClient(address, int(SiteLinkTimings::current().emsGeneralTimeout.count()));
    connect(&m_publishTimer, &QTimer::timeout, this, [this] {
        _publishMeasuredCurrent();
        _publishAssignedCurrent();
    });
    m_publishTimer.start(SiteLinkTimings::current().emsPublish);
    qCInfo(lcKnEmsMqtt) << "_setupClient"
                        << "Using base-topic for EMS:" << m_baseTopic;
    _connectToBroker();
}

void EmsConnectionGeneral::_onConnected()
{
    qCDebug(lcKnEmsMqtt) << "_onConnected"
                         << "Connected to EMS";
    m_client->subscribe(m_baseTopic + QLatin1String(kCurrentLimit), 1);
    EmsConnection::_onConnected();
}

void EmsConnectionGeneral::_onReceived(const QByteArray& message, const QString& topic)
{
    Q_UNUSED(topic)
    const QString text = QString::fromUtf8(message);
    if (text.isEmpty())
        return;
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return;
    // All three or nothing, as the hub's values; a negative limit is none at all.
    int amps[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const double value = parts.at(i).toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return;
        amps[i] = int(std::clamp(std::trunc(value), 0.0, 1e6));
    }
    for (Phase phase : allPhases())
        m_limit->setPhaseLimit(int(phase), amps[phaseIndex(phase)]);
    _confirmOnline();
}

void EmsConnectionGeneral::_publishCurrents(const char* subtopic, const int (&amps)[3])
{
    const QString payload = QStringLiteral("%1,%2,%3").arg(amps[0]).arg(amps[1]).arg(amps[2]);
    m_client->publish(m_baseTopic + QLatin1String(subtopic), payload.toLocal8Bit(), 0, false);
}

void EmsConnectionGeneral::_publishMeasuredCurrent()
{
    KnNode* node = m_limit->node();
    if (!node || !m_client)
        return;
    const PhaseCurrents measured = node->measuredCurrents();
    const int amps[3] = {truncatedAmps(measured.value(Phase::L1)),
                         truncatedAmps(measured.value(Phase::L2)),
                         truncatedAmps(measured.value(Phase::L3))};
    _publishCurrents(kMeasuredCurrent, amps);
}

void EmsConnectionGeneral::_publishAssignedCurrent()
{
    KnNode* node = m_limit->node();
    if (!node || !m_client)
        return;
    const int amps[3] = {node->assignedCurrent(Phase::L1), node->assignedCurrent(Phase::L2),
                         node->assignedCurrent(Phase::L3)};
    _publishCurrents(kAssignedCurrent, amps);
}
