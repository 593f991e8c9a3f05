#include "externalcontrolmodbustcpregister.h"

#include "logging.h"
#include "modbusapiversion.h"

namespace {
constexpr quint16 Version2Base = 0x3000;
constexpr int PowerOffset = 3;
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
}

int ExternalControlModbusTCPRegister::readValue(int address, int, bool* ok)
{
    const int offset = address - m_base;
    *ok = offset >= 0 && offset <= PowerOffset;
    if (!*ok)
        return 0;
    if (offset == PowerOffset)
        return m_powerLimit.value_or(0);
    return m_phaseLimits.value(Phase(offset + 1)).value_or(0);
}

bool ExternalControlModbusTCPRegister::writeValue(int address, int, int value)
{
    const int offset = address - m_base;
    if (offset < 0 || offset > PowerOffset)
        return false;
    const quint16 limit = quint16(value);
    if (offset == PowerOffset) {
        if (m_powerLimit != limit) {
            qCInfo(lcModbusTcpServerKirnet) << "writeValue"
                                            << "External control set limit to" << limit << "kW.";
            Q_EMIT gotNewPowerLimitTotal(limit);
            m_powerLimit = limit;
        }
        return true;
    }
    const Phase phase = Phase(offset + 1);
    if (m_phaseLimits.value(phase) != limit) {
        qCInfo(lcModbusTcpServerKirnet)
            << "writeValue"
            << "External control set limit on phase" << int(phase) << "to" << limit << "A.";
        Q_EMIT gotNewCurrentLimit(phase, limit);
        m_phaseLimits[phase] = limit;
    }
    return true;
}

QString ExternalControlModbusTCPRegister::name() const
{
    return QStringLiteral("KirnetExternalControl");
}

QList<quint16> ExternalControlModbusTCPRegister::addresses() const
{
    return {m_base, quint16(m_base + 1), quint16(m_base + 2), quint16(m_base + 3)};
}
