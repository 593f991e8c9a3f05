/*
 * Keeps the latest readings of one kna meter and serves them through the EnergyMeter interface; it
 * also chooses the meter class for a path. The MQTT client made in the constructor emits one
 * signal per accepted value, and the matching slot stores it in a holder with a time-out. The
 * getters read those holders, so a value that has run out shows as missing instead of as an old
 * number.
 */
#include "knairmeter.h"

#include "dbusmeter.h"
#include "knairmqtt.h"
#include "knclock.h"
#include "logging.h"

#include <cmath>

namespace kirnet::energy_meter {

KnAirMeter::KnAirMeter(int fallbackTimeout, const QString& knaId, QObject* parent)
    : QObject(parent)
    , m_fallbackTimeout(fallbackTimeout)
    , m_powerIn(fallbackTimeout)
    , m_powerOut(fallbackTimeout)
    , m_energy(fallbackTimeout)
    , m_frequency(fallbackTimeout)
    , m_knaId(knaId)
{
    qCInfo(lcKnKnAirMeter) << "KnAirMeter"
                           << "Fallback timeout:" << fallbackTimeout;
    m_currents = phaseHolders(fallbackTimeout);
    m_voltages = phaseHolders(fallbackTimeout);
    m_mqtt = new KnAirMqtt(knaId, this);
    connect(m_mqtt, &KnAirMqtt::updateCurrent, this, &KnAirMeter::updateCurrent);
    connect(m_mqtt, &KnAirMqtt::updateVoltage, this, &KnAirMeter::updateVoltage);
    connect(m_mqtt, &KnAirMqtt::updatePowerIn, this, &KnAirMeter::updatePowerIn);
    connect(m_mqtt, &KnAirMqtt::updatePowerOut, this, &KnAirMeter::updatePowerOut);
    connect(m_mqtt, &KnAirMqtt::updateEnergy, this, &KnAirMeter::updateEnergy);
    connect(m_mqtt, &KnAirMqtt::updateInterval, this, &KnAirMeter::updateInterval);
    connect(m_mqtt, &KnAirMqtt::updateId, this, &KnAirMeter::updateMeterId);
    connect(m_mqtt, &KnAirMqtt::updateType, this, &KnAirMeter::updateMeterType);
    connect(m_mqtt, &KnAirMqtt::updateVendor, this, &KnAirMeter::updateVendor);
    connect(m_mqtt, &KnAirMqtt::updateKnaId, this, &KnAirMeter::updateKnaId);
}

KnAirMeter::~KnAirMeter()
{
    // Not from inside one of its own signals.
    m_mqtt->setParent(nullptr);
    // Detached first, because the QObject destructor would otherwise delete the child at once. The
    // event loop deletes it later, after any signal handler now running has returned.
    m_mqtt->deleteLater();
}

double KnAirMeter::current(Phase phase) const
{
    return phaseValue(m_currents, phase);
}

double KnAirMeter::voltage(Phase phase) const
{
    return phaseValue(m_voltages, phase);
}

std::optional<std::int32_t> KnAirMeter::totalEnergy() const
{
    return toWattHours(m_energy.get());
}

double KnAirMeter::power() const
{
    return valueOrNaN(m_powerIn.get());
}

double KnAirMeter::frequency() const
{
    return valueOrNaN(m_frequency.get());
}

QString KnAirMeter::info() const
{
    return QStringLiteral("KN AIR: ") + m_knaId;
}

// Vendor "V", id "42" and type "T" give "V 42 T". The parts come from meterinfo messages, so until
// one arrives only the two spaces are left.
QString KnAirMeter::path() const
{
    return m_vendor + QLatin1Char(' ') + m_meterId + QLatin1Char(' ') + m_meterType;
}

// The first flag says that a power reading is still valid, the second that one has ever arrived;
// together they tell a silent meter from one never heard. Only updatePowerIn moves m_lastUpdate,
// so currents or voltages alone do not count.
MeterStatus KnAirMeter::status() const
{
    return statusFrom(m_powerIn.get().has_value(), m_lastUpdate != WallTime{});
}

void KnAirMeter::updateCurrent(Phase phase, double phaseCurrent)
{
    // Without this test, operator[] would insert a new holder for a phase that phaseHolders did
    // not create.
    if (m_currents.contains(phase))
        m_currents[phase].set(phaseCurrent);
}

void KnAirMeter::updateVoltage(Phase phase, double voltage)
{
    if (m_voltages.contains(phase))
        m_voltages[phase].set(voltage);
}

// Takes watts; the client has already converted from the kilowatts of the message.
void KnAirMeter::updatePowerIn(double power)
{
    m_powerIn.set(power);
    m_lastUpdate = KnClock::wallTimePoint();
}

void KnAirMeter::updatePowerOut(double power)
{
    m_powerOut.set(power);
}

void KnAirMeter::updateEnergy(double energy)
{
    m_energy.set(energy);
}

void KnAirMeter::updateInterval(int interval)
{
    if (interval != m_interval)
        qCInfo(lcKnKnAirMeter) << "updateInterval"
                               << "Interval changed to" << interval;
    m_interval = interval;
    // With a time-out of 22, an interval of 30 lets values run out between two reports, while 10
    // or 22 gives no warning. The warning comes with each such message, the info line above only
    // on a change.
    if (m_fallbackTimeout < interval)
        qCWarning(lcKnKnAirMeter)
            << "updateInterval"
            << "Meter report interval is higher than timeout threshold! Interval:" << interval
            << "Timeout:" << m_fallbackTimeout;
}

void KnAirMeter::updateMeterId(const QString& id)
{
    m_meterId = id;
}

void KnAirMeter::updateMeterType(const QString& type)
{
    m_meterType = type;
}

void KnAirMeter::updateVendor(const QString& vendor)
{
    m_vendor = vendor;
}

void KnAirMeter::updateKnaId(const QString& id)
{
    m_knaId = id;
}

// The prefix is compared in lower case, but the id is cut from the path as written, because the
// client compares ids with case. "KNAIR/Ab1" splits into two parts and gives the id "Ab1"; plain
// "knair" gives an empty id, so the client takes the first kna it hears.
EnergyMeter* createMeter(const QString& path)
{
    if (path.toLower().startsWith(QLatin1String("knair"))) {
        const QStringList parts = path.split(QLatin1Char('/'));
        // A time-out of 22 outlasts two reports at the default interval of 10, so one lost report
        // does not make the values run out.
        return new KnAirMeter(22, parts.size() == 2 ? parts.at(1) : QString(), nullptr);
    }
    return new DbusMeter(path, 5, nullptr);
}

} // namespace kirnet::energy_meter
