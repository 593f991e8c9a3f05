/*
 * Derives a fuse's phase limits from the free current an energy hub publishes. Each message is
 * parsed completely before it counts; the free current plus the fuse's own measured current forms
 * a sample, and samples from a short time window decide the limit. Limits rise one ampere per
 * message but fall straight to the window's mean. The base class handles reconnecting and the
 * offline state, which a valid message ends.
 */
#include "emsconnectionehub.h"

#include "configurationmanager.h"
#include "externallimit.h"
#include "knnode.h"
#include "logging.h"
#include "mqttclient.h"
#include "sitelinktimings.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr auto kHubTopic = "extapi/data/ehub";
constexpr auto kHubUser = "extapi";
constexpr int kMaxSamples = 60;

std::int64_t filterWindowFrom(const QVariantMap& settings)
{
    // The window is returned in milliseconds, 10 s when not configured. Text that is no number
    // parses as 0 and is raised to 2 s, while "90" is lowered to 60 s.
    const auto found = settings.constFind(QStringLiteral("emsfilterwindow"));
    if (found == settings.constEnd())
        return 10000;
    const qint64 seconds = found->toString().trimmed().toLongLong();
    return std::clamp<qint64>(seconds, 2, 60) * 1000;
}

bool debugEms()
{
    ConfigurationManager* configuration = ConfigurationManager::instance();
    return configuration && configuration->valueBool(Setting::DevelopmentDebugEMS);
}
} // namespace

EmsConnectionEhub::EmsConnectionEhub(const QString& address, ExternalLimit* limit,
                                     const QVariantMap& settings)
    : EmsConnection(limit)
{
    limit->setKind(ExternalLimit::Kind::EnergyHub);
    // Without a usable address no client is built, so the limit stays offline as the base class
    // left it.
    if (QHostAddress(address).isNull()) {
        qCCritical(lcKnEmsMqtt) << "EmsConnectionEhub"
                                << "could not determine ip-address for ems ehub endpoint";
        return;
    }
    _setupClient(address);
    m_filterWindowMs = filterWindowFrom(settings);
    qCDebug(lcKnEmsMqtt) << "EmsConnectionEhub"
                         << "Filter window:" << m_filterWindowMs << "ms";
}

QString EmsConnectionEhub::defaultPassword()
{
    return Setting::defaultValue(Setting::EmsHubPassword).toString();
}

void EmsConnectionEhub::_setupClient(const QString& address)
{
    _createClient(address, int(SiteLinkTimings::current().emsHubTimeout.count()));
    m_client->setUsername(QLatin1String(kHubUser));
    _connectToBroker();
}

void EmsConnectionEhub::_prepareConnect()
{
    // Read at each attempt, so that a changed password counts from the next connection on.
    ConfigurationManager* configuration = ConfigurationManager::instance();
    m_client->setPassword(configuration ? configuration->valueString(Setting::EmsHubPassword)
                                        : defaultPassword());
}

void EmsConnectionEhub::_onConnected()
{
    qCDebug(lcKnEmsMqtt) << "_onConnected"
                         << "Connected to E-Hub";
    // Requested at every connection, so a reconnect does not depend on the broker remembering the
    // subscription.
    m_client->subscribe(QLatin1String(kHubTopic), 1);
    EmsConnection::_onConnected();
}

void EmsConnectionEhub::_rejectMessage(const char* warning)
{
    // Once per run of bad messages.
    if (m_dataValid)
        qCWarning(lcKnEmsMqtt) << "_onReceived" << warning;
    m_dataValid = false;
}

void EmsConnectionEhub::_onReceived(const QByteArray& message, const QString& topic)
{
    Q_UNUSED(topic)
    const QJsonDocument document = QJsonDocument::fromJson(message);
    // Text that is no JSON, or an empty document, is ignored without a warning; it does not
    // restart the time-out either.
    if (document.isNull() || document.isEmpty())
        return;
    const QJsonObject top = document.object();
    const QLatin1String current("iavbl");
    const QLatin1String fallback("iavblq");
    if (!top.contains(current) && !top.contains(fallback)) {
        _rejectMessage("recieved json does not contain correct data");
        return;
    }
    // The first key has priority, and the second is read only when the first is absent.
    const QJsonObject values = top.value(top.contains(current) ? current : fallback).toObject();
    PhaseCurrents available;
    for (Phase phase : allPhases()) {
        const QJsonValue value = values.value(phaseToString(phase));
        bool ok = false;
        const double amps = value.isString() ? value.toString().toDouble(&ok) : 0.0;
        if (!ok || !std::isfinite(amps)) {
            _rejectMessage("could not parse json data");
            return;
        }
        available.set(phase, amps);
    }
    if (debugEms())
        qCDebug(lcKnEmsMqtt) << "_onReceived"
                             << "EMS data:" << top;
    qCDebug(lcKnEmsMqtt) << "_onReceived"
                         << "From EHUB:" << available.toString();
    // The new values are in place before the limit goes online, so it does not come back with old
    // ones.
    _updateLimit(available);
    _confirmOnline();
    m_dataValid = true;
}

void EmsConnectionEhub::_updateLimit(const PhaseCurrents& available)
{
    // NaN stands for not measured. It fails the comparisons below, so a phase with a NaN sample in
    // the window keeps its limit.
    PhaseCurrents measured(std::nan(""), std::nan(""), std::nan(""));
    KnNode* node = m_limit->node();
    if (node)
        measured = node->measuredCurrents();
    // What the fuse may carry lies within 0 A and its rating, whatever the hub says: a sample
    // below 0 would drive the limit negative, one above the rating wind it up.
    const int rating = node ? std::max(0, node->rating()) : std::numeric_limits<int>::max();
    // The station's own draw is added back because the hub reports what is left beside it: 4 A
    // free while 10 A flow means the fuse may carry 14 A.
    PhaseCurrents sample = available + measured;
    for (Phase phase : allPhases()) {
        const double amps = sample.value(phase);
        if (amps < 0 || amps > rating)
            sample.set(phase, std::clamp(amps, 0.0, double(rating)));
    }
    m_samples.append(sample);
    // The newest sample stays whatever its age, so the mean below never divides by zero.
    while (m_samples.size() > 1 &&
           (m_samples.size() > kMaxSamples || m_samples.first().ageMs() > m_filterWindowMs))
        m_samples.removeFirst();

    for (Phase phase : allPhases()) {
        // A stored limit outside the range is brought within it before the comparison.
        const int limit = std::clamp(m_limit->phaseLimit(phase), 0, rating);
        bool allAbove = true;
        bool allBelow = true;
        double sum = 0;
        for (const PhaseCurrents& sample : std::as_const(m_samples)) {
            const double value = sample.value(phase);
            // Whole amperes are compared, and every sample must agree. At a limit of 10, samples
            // of 12.4 and 11.2 raise it to 11, while 10.6 and 12 leave it, since 10 is not above
            // 10.
            const double rounded = std::floor(value);
            allAbove = allAbove && rounded > limit;
            allBelow = allBelow && rounded < limit;
            sum += value;
        }
        if (allAbove && limit < rating) {
            m_limit->setPhaseLimit(int(phase), limit + 1);
            qCDebug(lcKnEmsMqtt) << "_updateLimit"
                                 << "Phase:" << int(phase) << "New limit:" << limit + 1
                                 << "Increase";
        } else if (allBelow) {
            // The mean uses the unrounded samples and is rounded down afterwards: at a limit of
            // 10, samples of 9.8 and 7.5 average 8.65 and set 8.
            const int mean = std::max(0, int(std::floor(sum / m_samples.size())));
            m_limit->setPhaseLimit(int(phase), mean);
            qCDebug(lcKnEmsMqtt) << "_updateLimit"
                                 << "Phase:" << int(phase) << "New limit:" << mean << "Decrease";
        }
    }
}
