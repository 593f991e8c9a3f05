#include "externalcontrolmodbustcpregister.h"

#include "externallimit.h"
#include "logging.h"
#include "modbusapiversion.h"
#include "modbustcptimings.h"

#include <algorithm>

namespace {
constexpr quint16 Version2Base = 0x3000;
constexpr int PowerOffset = 3;

// Kilowatts of a current on every phase, rounded up: read back and written again, it holds
// the same current.
int kilowattsOf(int amps)
{
    const double watts = amps * ExternalLimit::SiteVoltage * ExternalLimit::SitePhases;
    return int((watts + 999.0) / 1000.0);
}
} // namespace

ExternalControlModbusTCPRegister::ExternalControlModbusTCPRegister(QObject* parent)
    : QObject(parent)
{
    for (Phase phase : allPhases())
        m_phaseLimits.insert(phase, std::nullopt);
    const ModbusApiVersion api = ModbusApiVersion::fromSetting(
        Setting::AutomationModbusTcpKirnetControlApiVersion, Version2Base,
        lcModbusTcpServerKirnet(), "ExternalControlModbusTCPRegister");
    m_apiVersion = api.version;
    m_base = api.base;
    m_lease.setSingleShot(true);
    connect(&m_lease, &QTimer::timeout, this, &ExternalControlModbusTCPRegister::_lapse);
}

int ExternalControlModbusTCPRegister::_ceiling(int offset) const
{
    if (!m_limit)
        return 0xffff;
    if (offset != PowerOffset)
        return m_limit->restingLimit(Phase(offset + 1));
    int amps = 0;
    for (Phase phase : allPhases())
        amps = std::max(amps, m_limit->restingLimit(phase));
    return kilowattsOf(amps);
}

int ExternalControlModbusTCPRegister::readValue(int address, int, bool* ok)
{
    const int offset = address - m_base;
    *ok = offset >= 0 && offset <= PowerOffset;
    if (!*ok)
        return 0;
    const std::optional<quint16> held =
        offset == PowerOffset ? m_powerLimit : m_phaseLimits.value(Phase(offset + 1));
    if (held)
        return *held;
    return m_limit ? _ceiling(offset) : 0;
}

int ExternalControlModbusTCPRegister::checkWrite(int address, int, int value)
{
    const int offset = address - m_base;
    if (offset < 0 || offset > PowerOffset)
        return IllegalAddress;
    return value >= 0 && value <= _ceiling(offset) ? 0 : IllegalValue;
}

bool ExternalControlModbusTCPRegister::writeValue(int address, int unit, int value)
{
    if (checkWrite(address, unit, value) != 0)
        return false;
    const int offset = address - m_base;
    const quint16 limit = quint16(value);
    m_lease.start(ModbusTcpTimings::current().leaseMs.load());
    int untold = 0;
    if (offset == PowerOffset) {
        if (m_powerLimit != limit) {
            if (m_changeLines.admit(&untold))
                qCInfo(lcModbusTcpServerKirnet)
                    << "writeValue"
                    << "External control set limit to" << limit << "kW." << Untold{untold};
            Q_EMIT gotNewPowerLimitTotal(limit);
            m_powerLimit = limit;
        }
        return true;
    }
    const Phase phase = Phase(offset + 1);
    if (m_phaseLimits.value(phase) != limit) {
        if (m_changeLines.admit(&untold))
            qCInfo(lcModbusTcpServerKirnet) << "writeValue"
                                            << "External control set limit on phase" << int(phase)
                                            << "to" << limit << "A." << Untold{untold};
        Q_EMIT gotNewCurrentLimit(phase, limit);
        m_phaseLimits[phase] = limit;
    }
    return true;
}

void ExternalControlModbusTCPRegister::_lapse()
{
    qCWarning(lcModbusTcpServerKirnet)
        << "_lapse"
        << "External control limits lapsed: no client wrote them within"
        << ModbusTcpTimings::current().leaseMs.load() << "ms";
    for (auto it = m_phaseLimits.begin(); it != m_phaseLimits.end(); ++it)
        *it = std::nullopt;
    m_powerLimit.reset();
    Q_EMIT leaseLapsed();
}

QString ExternalControlModbusTCPRegister::name() const
{
    return QStringLiteral("KirnetExternalControl");
}

QList<quint16> ExternalControlModbusTCPRegister::addresses() const
{
    return {m_base, quint16(m_base + 1), quint16(m_base + 2), quint16(m_base + 3)};
}
