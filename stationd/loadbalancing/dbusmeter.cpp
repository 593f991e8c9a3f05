/*
 * Reads one meter over D-Bus and keeps its latest values for synchronous getters. A timer starts a
 * poll for the values, and the reply lands in holders that were given the value time-out, so the
 * getters never wait for the bus. The meter's identity is asked for separately and repeated after
 * a delay until a usable text arrives. One pending flag for each kind of call keeps requests from
 * piling up behind a slow peer.
 */
#include "dbusmeter.h"

#include "busnames.h"
#include "kntimings.h"
#include "logging.h"
#include "peercalls.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <cmath>

namespace kirnet::energy_meter {

namespace {
// A number the outlet daemon sent; an absent entry or one of another type (a text) is NaN,
// which leaves the holder as it was.
double numberOf(const QVariantMap& values, const QString& key)
{
    const QVariant value = values.value(key);
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return value.toDouble();
    default:
        return std::nan("");
    }
}
} // namespace

DbusMeter::DbusMeter(const QString& path, int valueTimeout, QObject* parent)
    : QObject(parent)
    , m_path(path)
    , m_proxy(new MeasurementManagerProxy(BusNames::SlaveController,
                                          SlaveControllerPaths::MeasurementManager,
                                          QDBusConnection::systemBus(), this))
    , m_valueTimeout(valueTimeout)
    , m_frequency(valueTimeout)
    , m_totalEnergy(valueTimeout)
    , m_power(valueTimeout)
{
    // Done before the first calls below, so that they are already covered by it.
    PeerCalls::bind(*m_proxy);
    m_currents = phaseHolders(valueTimeout);
    m_voltages = phaseHolders(valueTimeout);
    m_pollTimer.setInterval(KnTimings::MeterPoll);
    connect(&m_pollTimer, &QTimer::timeout, this, &DbusMeter::_updateMetervalues);
    m_pollTimer.start();
    // Both first requests go out at once; otherwise there would be no reading until the timer
    // first fires.
    _updateMetervalues();
    _updateInfo();
}

DbusMeter::~DbusMeter()
{
    // The outlet daemon stops polling a Modbus meter nobody reads any more.
    m_proxy->setDisabled(m_path, true);
}

double DbusMeter::current(Phase phase) const
{
    return phaseValue(m_currents, phase);
}

double DbusMeter::voltage(Phase phase) const
{
    return phaseValue(m_voltages, phase);
}

std::optional<std::int32_t> DbusMeter::totalEnergy() const
{
    return toWattHours(m_totalEnergy.get());
}

double DbusMeter::power() const
{
    return valueOrNaN(m_power.get());
}

double DbusMeter::frequency() const
{
    return valueOrNaN(m_frequency.get());
}

QString DbusMeter::info() const
{
    // Before an identity has arrived both parts are empty and the result is a lone colon.
    return m_meterId + QLatin1Char(':') + m_deviceId;
}

MeterStatus DbusMeter::status() const
{
    // The status rests on two facts: whether the power holder still has a value, and whether at
    // least one of the two ids is known.
    return statusFrom(m_power.get().has_value(), !m_meterId.isEmpty() || !m_deviceId.isEmpty());
}

void DbusMeter::_updateMetervalues()
{
    // A poll that finds the last one unanswered is skipped, not queued; the next timer tick tries
    // again.
    if (m_valuesPending)
        return;
    m_valuesPending = true;
    // The watcher is a child of the meter, so destroying the meter also ends the wait and the
    // lambda cannot run on a deleted object.
    auto* watcher = new QDBusPendingCallWatcher(m_proxy->metervalues(m_path), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Cleared before the reply is examined, so an error or an empty map does not block later
        // polls.
        m_valuesPending = false;
        const QDBusPendingReply<QVariantMap> reply = *watcher;
        // The outlet daemon answers a path it has no meter for with an empty map: no reading,
        // not a meter at 0 A.
        if (reply.isError() || reply.value().isEmpty())
            return;
        _storeMetervalues(reply.value());
    });
}

void DbusMeter::_storeMetervalues(const QVariantMap& values)
{
    for (int i = 0; i < 3; ++i) {
        // The keys count from 1 and the phases from 0: the first phase reads current1 and
        // voltage1, the third current3 and voltage3.
        const Phase phase = allPhases().at(i);
        m_currents[phase].set(numberOf(values, QStringLiteral("current%1").arg(i + 1)));
        m_voltages[phase].set(numberOf(values, QStringLiteral("voltage%1").arg(i + 1)));
    }
    m_totalEnergy.set(numberOf(values, QStringLiteral("total_energy")));
    m_frequency.set(numberOf(values, QStringLiteral("frequency")));
    m_power.set(numberOf(values, QStringLiteral("power")));
    const QVariant stamp = values.value(QStringLiteral("last_update"));
    bool ok = false;
    // A text is refused even if it holds digits, as toLongLong would convert it. A text, a missing
    // stamp or one that cannot be converted ends as 0, the start of the clock's epoch.
    const qint64 seconds = stamp.typeId() == QMetaType::QString ? 0 : stamp.toLongLong(&ok);
    m_lastUpdate = WallTime(std::chrono::seconds(ok ? seconds : 0));
}

void DbusMeter::_updateInfo()
{
    if (m_infoPending)
        return;
    qCDebug(lcKnDbusMeter) << "_updateInfo";
    m_infoPending = true;
    auto* watcher = new QDBusPendingCallWatcher(m_proxy->info(m_path), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Must be cleared before _retryInfo, or the repeated _updateInfo would return at its first
        // check.
        m_infoPending = false;
        const QDBusPendingReply<QString> reply = *watcher;
        // An unusable text is treated like a failed call. Once an id is stored no retry is
        // started, so the identity is not asked for again.
        if (reply.isError() || !_storeInfo(reply.value()))
            _retryInfo();
    });
}

bool DbusMeter::_storeInfo(const QString& text)
{
    qCDebug(lcKnDbusMeter) << "_updateInfo"
                           << "Meter info:" << text;
    if (text.isEmpty() || text == QLatin1String("N/A")) {
        qCWarning(lcKnDbusMeter) << "void kirnet::energy_meter::DbusMeter::_updateInfo()"
                                 << "No meter info provided";
        return false;
    }
    if (!text.contains(QLatin1Char(':'))) {
        qCCritical(lcKnDbusMeter) << "void kirnet::energy_meter::DbusMeter::_updateInfo()"
                                  << "Unexpected format: " << text;
        return false;
    }
    const QStringList parts = text.split(QLatin1Char(':'));
    // Exactly one colon is accepted: "A1:77" gives meter id A1 and device id 77, while "A1:77:x"
    // has three parts and leaves the stored ids untouched.
    if (parts.size() != 2)
        return false;
    m_meterId = parts.at(0);
    m_deviceId = parts.at(1);
    // One id is enough, so ":77" counts as identified; a lone ":" does not and leads to a retry.
    return !m_meterId.isEmpty() || !m_deviceId.isEmpty();
}

void DbusMeter::_retryInfo()
{
    // With this object as the context, the delayed call is dropped if the meter is destroyed
    // first.
    QTimer::singleShot(KnTimings::MeterInfoRetry, this, &DbusMeter::_updateInfo);
}

} // namespace kirnet::energy_meter
