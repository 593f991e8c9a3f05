#include "externallimit.h"

#include "logging.h"

#include <QDebug>

#include <cmath>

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
    m_endpoint = endpoint;
    // The old connection goes first: it must not report into the new one's alarm.
    m_connection.reset();
    if (EmsConnectionFactory factory = emsConnectionFactory()) {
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
    return m_kind == Kind::ModbusControl ? false : m_offline;
}

int ExternalLimit::phaseLimit(Phase phase) const
{
    return isRealPhase(phase) ? m_phaseLimits[phaseIndex(phase)] : 0;
}

bool ExternalLimit::hasPowerLimit() const
{
    return !std::isnan(m_powerLimit);
}
