/*
 * Works out the current allowed on each phase from a resting limit, an optional leased limit that
 * replaces it, and an optional power limit that can only lower the result. The limits come in
 * through setters, from an EMS connection or Modbus control. The code that creates the connection
 * or takes up Modbus control is installed beforehand through process-wide function pointers.
 */
#include "externallimit.h"

#include "logging.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

// NaN marks the absence of a power limit, so 0 W stays usable as a real limit.
ExternalLimit::ExternalLimit(int fallbackCurrent)
    : m_fallbackCurrent(fallbackCurrent)
    , m_powerLimit(std::nan(""))
{}

ExternalLimit::ExternalLimit()
    : ExternalLimit(0)
{}

ExternalLimit::~ExternalLimit() = default;

namespace {
ExternalLimit::EmsConnectionFactory& emsConnectionFactory()
{
    // A function-local static exists from its first use, so the factory can be installed at any
    // point of start-up.
    static ExternalLimit::EmsConnectionFactory factory = nullptr;
    return factory;
}
} // namespace

void ExternalLimit::setEmsConnectionFactory(EmsConnectionFactory factory)
{
    emsConnectionFactory() = factory;
}

void ExternalLimit::setPhaseLimit(int phase, int amps)
{
    if (isRealPhase(Phase(phase)))
        m_phaseLimits[phaseIndex(Phase(phase))] = amps;
}

bool ExternalLimit::setEmsEndpoint(const QString& endpoint, const QVariantMap& groupKeys)
{
    // Stored before the factory runs, which is handed this object and the keys but not the
    // endpoint.
    m_endpoint = endpoint;
    // The old connection goes first: it must not report into the new one's alarm.
    m_connection.reset();
    if (EmsConnectionFactory factory = emsConnectionFactory()) {
        // This object owns the connection; a null one from the factory is reported as false.
        m_connection.reset(factory(this, groupKeys));
        return m_connection != nullptr;
    }
    if (!endpoint.startsWith(QLatin1String("ehub:")) &&
        !endpoint.startsWith(QLatin1String("mqtt:"))) {
        qCCritical(lcKnServer) << "createConnection"
                               << "unknown EMS endpoint:" << endpoint;
    }
    return false;
}

namespace {
ExternalLimit::ModbusControlHook& modbusControlHook()
{
    static ExternalLimit::ModbusControlHook hook = nullptr;
    return hook;
}
} // namespace

void ExternalLimit::setModbusControlHook(ModbusControlHook hook)
{
    modbusControlHook() = hook;
}

void ExternalLimit::enableModbusControl()
{
    m_kind = Kind::ModbusControl;
    if (ModbusControlHook hook = modbusControlHook())
        hook(this);
}

bool ExternalLimit::isOffline() const
{
    // Under Modbus control the offline flag is ignored.
    return m_kind == Kind::ModbusControl ? false : m_offline;
}

void ExternalLimit::setLeasedPhaseLimit(int phase, int amps)
{
    if (isRealPhase(Phase(phase)))
        m_leasedLimits[phaseIndex(Phase(phase))] = amps;
}

void ExternalLimit::endLease()
{
    // The power limit ends with the leased currents, so phaseLimit falls back to the resting
    // limits.
    m_leasedLimits.fill(std::nullopt);
    m_powerLimit = std::nan("");
}

int ExternalLimit::restingLimit(Phase phase) const
{
    return isRealPhase(phase) ? m_phaseLimits[phaseIndex(phase)] : 0;
}

int ExternalLimit::phaseLimit(Phase phase) const
{
    if (!isRealPhase(phase))
        return 0;
    const std::size_t index = phaseIndex(phase);
    // A leased limit replaces the resting one even when it is higher.
    int amps = m_leasedLimits[index].value_or(m_phaseLimits[index]);
    // A fuse without a meter of its own follows a power limit only as a current.
    if (hasPowerLimit()) {
        // Rounded down so that the phases together stay within the power. If the site had 3 phases
        // of 230 V, 11000 W would give 15.9 and so 15 A; a leased 10 A would stay 10, and a
        // negative power gives 0.
        const double perPhase = m_powerLimit / (SiteVoltage * SitePhases);
        amps = std::min(amps, std::max(0, int(std::floor(perPhase))));
    }
    return amps;
}

bool ExternalLimit::hasPowerLimit() const
{
    return !std::isnan(m_powerLimit);
}
