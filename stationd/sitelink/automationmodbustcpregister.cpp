/*
 * Maps Modbus reads and writes onto an outlet, taking each address as an offset from m_base. Reads
 * answer from the outlet, its meter and its limits, or from settings cached per unit. A write
 * stores a cap in m_caps; _give hands it to the outlet, while _service, run after a write and by
 * the timer, delivers delayed caps and ends expired ones. The timer is armed for the earliest
 * deadline, so delays and leases need a running Qt event loop.
 */
#include "automationmodbustcpregister.h"

#include "energymeter.h"
#include "limitationtype.h"
#include "logging.h"
#include "modbusapiversion.h"
#include "modbustcptimings.h"
#include "outlet.h"
#include "stationsetting.h"

#include <cmath>
#include <optional>

namespace {
constexpr quint16 Version2Base = 0x2000;
constexpr int SerialFirst = 3;
constexpr int SerialLast = 8;
constexpr int EnergyHigh = 256;
constexpr int EnergyLow = 257;
constexpr int CurrentL1 = 258;
constexpr int VoltageL1 = 261;
constexpr int Power = 264;
constexpr int AutomationLimit = 512;
constexpr int OutletLimit = 513;

// Truncated toward zero into 32 bits, unknown and negative as 0, then its low 16 bits.
quint16 registerValue(double value)
{
    // Written as a negation so that NaN, which fails every comparison, also reads as 0.
    if (!(value > 0))
        return 0;
    // From 2^32 on the conversion to quint32 would be undefined, so the register saturates
    // instead.
    if (value >= 4294967296.0)
        return quint16(0xffff);
    // Above 65535 the value wraps: 70000.9 becomes 70000 and reads as 4464.
    return quint16(quint32(value));
}
} // namespace

AutomationModbusTCPRegister::AutomationModbusTCPRegister(std::function<Outlet*(int)> outletOf,
                                                         std::function<void()> rescheduled)
    : m_outletOf(std::move(outletOf))
    , m_rescheduled(std::move(rescheduled))
{
    const ModbusApiVersion api = ModbusApiVersion::fromSetting(
        Setting::AutomationModbusTcpAutomationApiVersion, Version2Base,
        lcModbusTcpServerAutomation(), "AutomationModbusTCPRegister");
    m_apiVersion = api.version;
    m_base = api.base;
    // Single shot, because _service works out a new delay each time it runs.
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { _service(); });
}

Outlet* AutomationModbusTCPRegister::_outlet(int unit) const
{
    if (unit < 1 || unit > 2 || !m_outletOf)
        return nullptr;
    return m_outletOf(unit);
}

quint16 AutomationModbusTCPRegister::_meterType(int unit)
{
    // The setting is read once per unit and then kept, so a later change does not show in this
    // object. Text that is no number is kept as 0.
    auto known = m_meterTypes.constFind(unit);
    if (known == m_meterTypes.constEnd()) {
        const QString text =
            stationSetting(unit == 1 ? Setting::Outlet1EnergyMeter : Setting::Outlet2EnergyMeter)
                .toString();
        bool ok = false;
        const qlonglong number = text.toLongLong(&ok);
        known = m_meterTypes.insert(unit, ok ? quint16(quint32(number)) : 0);
    }
    return *known;
}

quint16 AutomationModbusTCPRegister::_serialRegister(int unit, int index)
{
    auto known = m_serialNumbers.constFind(unit);
    if (known == m_serialNumbers.constEnd()) {
        QString text = stationSetting(unit == 1 ? Setting::Outlet1MeterSerialNo
                                                : Setting::Outlet2MeterSerialNo)
                           .toString();
        // The setting is computed from the meter; none known yet reads as its default.
        if (text.isEmpty())
            text = QStringLiteral("N/A");
        known = m_serialNumbers.insert(unit, text.toUtf8());
    }
    const QByteArray& bytes = *known;
    // Each register holds two bytes, the first one high: "ABC" gives 0x4142, then 0x4300, then 0.
    // The six registers carry 12 bytes, and a longer text is cut there.
    const qsizetype high = 2 * qsizetype(index);
    if (high >= bytes.size())
        return 0;
    const quint8 low = high + 1 < bytes.size() ? quint8(bytes.at(high + 1)) : 0;
    // The casts to quint8 keep the sign of a char of 0x80 or more from spreading into the high
    // bits.
    return quint16(quint8(bytes.at(high)) << 8 | low);
}

quint16 AutomationModbusTCPRegister::_currentLimit(Outlet& outlet)
{
    // The lowest limit set on the outlet wins, leaving out the three kinds skipped below: 16 and
    // 10 give 10. The -1 means none found yet, so a real limit of 0 still counts as the lowest.
    // The loop needs the enumerators to stay consecutive between its two ends.
    int lowest = -1;
    for (int kind = LIMIT_ASSIGNMENT; kind <= SUSPENDED_MANUAL; ++kind) {
        const auto type = LimitationType(kind);
        if (type == LIMIT_ASSIGNMENT || type == SUSPENDED || type == SUSPENDED_EVDISCONNECTED ||
            !outlet.hasLimitation(type))
            continue;
        const int amps = outlet.limit(type);
        if (lowest < 0 || amps < lowest)
            lowest = amps;
    }
    return lowest < 0 ? 0 : quint16(lowest);
}

// Sets ok to false for a unit without outlet and for an offset that matches no branch. A register
// that exists but has no meter behind it reads as 0 with ok true.
int AutomationModbusTCPRegister::readValue(int address, int unit, bool* ok)
{
    Outlet* outlet = _outlet(unit);
    *ok = outlet != nullptr;
    if (!outlet)
        return 0;
    const int offset = address - m_base;
    const EnergyMeter* meter = outlet->energyMeter();
    if (offset == 0)
        return m_apiVersion;
    if (offset == 1)
        return outlet->energyMeterCommunicationState() != 0 ? 1 : 0;
    if (offset == 2)
        return _meterType(unit);
    if (offset >= SerialFirst && offset <= SerialLast)
        return _serialRegister(unit, offset - SerialFirst);
    if (offset == EnergyHigh || offset == EnergyLow) {
        // The total is split over two registers, high word first: 100000 Wh reads as 1 and 34464.
        const quint32 wh = meter ? quint32(meter->totalEnergyWh().wattHours()) : 0;
        return offset == EnergyHigh ? int(wh >> 16) : int(wh & 0xffff);
    }
    // The meter counts phases from 1, so offset 258 asks for phase 1. A current of 16.5 reads as
    // 16500, and a voltage of 230.5 as 2305.
    if (offset >= CurrentL1 && offset < CurrentL1 + 3)
        return meter ? registerValue(meter->current(offset - CurrentL1 + 1) * 1000) : 0;
    if (offset >= VoltageL1 && offset < VoltageL1 + 3)
        return meter ? registerValue(meter->voltage(offset - VoltageL1 + 1) * 10) : 0;
    if (offset == Power)
        return meter ? registerValue(meter->power()) : 0;
    if (offset == AutomationLimit) {
        // While a lease runs, the client reads back what it wrote, even if the outlet has not been
        // given it yet.
        const auto written = m_caps.constFind(unit);
        return written != m_caps.constEnd() ? written->amps : _currentLimit(*outlet);
    }
    if (offset == OutletLimit)
        return _currentLimit(*outlet);
    *ok = false;
    return 0;
}

int AutomationModbusTCPRegister::checkWrite(int address, int unit, int value)
{
    // Only one register can be written. The address is checked before the value, and 0 means the
    // write is acceptable.
    if (!_outlet(unit) || address - m_base != AutomationLimit)
        return IllegalAddress;
    return value >= 0 && value <= MaxCurrentLimit ? 0 : IllegalValue;
}

// The first write goes to the outlet at once, later ones wait until a second has passed since the
// last delivery. Writes of 10 at 0 ms, 12 at 300 ms and 14 at 600 ms give the outlet 10 at once
// and 14 at about 1000 ms; 12 is replaced before it is due.
bool AutomationModbusTCPRegister::writeValue(int address, int unit, int value)
{
    if (checkWrite(address, unit, value) != 0)
        return false;
    const Clock::time_point now = Clock::now();
    Cap& cap = m_caps[unit];
    cap.amps = quint16(value);
    // Every accepted write renews the lease, also one that repeats the old value.
    cap.expires = now + std::chrono::milliseconds(ModbusTcpTimings::current().leaseMs.load());
    cap.pending = true;
    // A flood of writes reaches the outlet, and its log, once a second.
    if (!cap.given || now - cap.givenAt >= std::chrono::seconds(1))
        _give(unit, cap, now);
    _service();
    return true;
}

void AutomationModbusTCPRegister::_give(int unit, Cap& cap, Clock::time_point now)
{
    cap.pending = false;
    cap.given = true;
    cap.givenAt = now;
    Outlet* outlet = _outlet(unit);
    if (!outlet)
        return;
    // The limitation is set before the callback runs, so a new scheduling round already finds it.
    outlet->setAssignmentLimitation(LIMIT_AUTOMATION, cap.amps);
    if (m_rescheduled)
        m_rescheduled();
}

void AutomationModbusTCPRegister::_service()
{
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    const auto wake = [&next](Clock::time_point at) {
        if (!next || at < *next)
            next = at;
    };
    for (auto it = m_caps.begin(); it != m_caps.end();) {
        const int unit = it.key();
        Cap& cap = *it;
        // Expiry is tested before delivery, so a lapsed cap that is still pending is dropped.
        // Erasing the entry also makes the next write count as a first one.
        if (now >= cap.expires) {
            qCWarning(lcModbusTcpServerAutomation)
                << "_service"
                << "automation current limit of outlet" << unit
                << "lapsed: no client wrote it within" << ModbusTcpTimings::current().leaseMs.load()
                << "ms";
            if (Outlet* outlet = _outlet(unit)) {
                outlet->removeAssignmentLimitation(LIMIT_AUTOMATION);
                if (m_rescheduled)
                    m_rescheduled();
            }
            it = m_caps.erase(it);
            continue;
        }
        if (cap.pending) {
            const Clock::time_point due = cap.givenAt + std::chrono::seconds(1);
            if (now >= due)
                _give(unit, cap, now);
            else
                wake(due);
        }
        wake(cap.expires);
        ++it;
    }
    if (!next) {
        m_timer.stop();
        return;
    }
    // Rounded up, so that the timer does not aim before the deadline: 0.4 ms left becomes 1 ms,
    // where 0 would make it fire again and again.
    m_timer.start(int(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count()));
}

QString AutomationModbusTCPRegister::name() const
{
    return QStringLiteral("HomeAutomation");
}

QList<quint16> AutomationModbusTCPRegister::addresses() const
{
    // The offsets must match those readValue answers: 0 to 8, 256 to 264, 512 and 513.
    QList<quint16> result;
    for (int offset = 0; offset <= SerialLast; ++offset)
        result << quint16(m_base + offset);
    for (int offset = EnergyHigh; offset <= Power; ++offset)
        result << quint16(m_base + offset);
    result << quint16(m_base + AutomationLimit) << quint16(m_base + OutletLimit);
    return result;
}
