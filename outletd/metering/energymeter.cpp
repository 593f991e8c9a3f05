/*
 * Holds what the meters have in common and finds the meter for a port or a path. A sign of life
 * through markAlive() stamps the time, sets the status to OK and starts a timer; when that runs
 * out, the status becomes ERROR_CONNECTION. meterValues() puts status, time and measured values
 * into one map. The identity texts are separate from this and guarded by a mutex.
 */
#include "energymeter.h"

#include "clock.h"
#include "clocktimer.h"
#include "modbusmanager.h"
#include "modbusunit.h"
#include "nullmeter.h"

#include <QDebug>
#include <QHostAddress>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QThread>

#include <cmath>
#include <limits>

namespace {

using Status = EvseManagerTypes::EnergyMeterStatus;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Read at each markAlive(), so a new value counts from a meter's next sign of life; a timer
// already running keeps its period.
std::atomic<int> connectionTimeoutMs{20000};

// A static inside a function is built on first use, so the source can be set or asked for whatever
// the order in which the program's globals are initialised.
std::function<EnergyMeter*(int)>& platformMeterSource()
{
    static std::function<EnergyMeter*(int)> source;
    return source;
}

// Whole seconds, the rest is dropped: 1999 ms gives 1.
quint32 now()
{
    return quint32(Clock::wallMs() / 1000);
}

const char* statusText(Status status)
{
    return QMetaEnum::fromType<Status>().valueToKey(int(status));
}

} // namespace

EnergyMeter::EnergyMeter(const std::string& name)
    : m_log("meter." + name)
    , m_lastUpdate(now())
    , m_connectionTimer(new ClockTimer(this))
{
    // The timer is set up but not started: the first markAlive() does that, so a meter that has
    // never answered gets no ERROR_CONNECTION from it.
    m_connectionTimer->setSingleShot(true);
    connect(m_connectionTimer, &ClockTimer::timeout, this,
            [this] { _updateStatus(Status::ERROR_CONNECTION); });
}

EnergyMeter::~EnergyMeter() = default;

// This and the other session calls change nothing here; the log entry is the only sign that a
// meter without its own implementation was asked.
void EnergyMeter::initSession(const QVariantMap& parameters)
{
    qCCritical(m_log) << "updateSession"
                      << "EnergyMeter::initSession: Base class implementation";
}

void EnergyMeter::startSession(const QVariantMap& parameters)
{
    qCCritical(m_log) << "startSession"
                      << "EnergyMeter::startSession: Base class implementation";
}

void EnergyMeter::stopSession()
{
    qCCritical(m_log) << "stopSession"
                      << "EnergyMeter::stopSession: Base class implementation";
}

void EnergyMeter::completeSession()
{
    qCCritical(m_log) << "completeSession"
                      << "EnergyMeter::completeSession: Base class implementation";
}

void EnergyMeter::acknowledgeOpenChargeMeterFileReceived()
{
    qCCritical(m_log) << "acknowledgeOpenChargeMeterFileReceived"
                      << "EnergyMeter::acknowledgeOpenChargeMeterFileReceived: Base class "
                         "implementation";
}

// The answer is a sentence, not an empty string, so isEmpty() does not tell a caller that there is
// no file.
QString EnergyMeter::openChargeMeterFile() const
{
    return QStringLiteral("No open charge meter file content exist");
}

void EnergyMeter::updateBacklight(bool on) {}

QString EnergyMeter::publicKey() const
{
    QMutexLocker lock(&m_textMutex);
    return m_publicKey;
}

// In both lists entry 0 is the measuring part and entry 1 the communication part; the setters must
// be given that order.
QString EnergyMeter::measureVersion() const
{
    return _listEntry(m_versions, 0);
}

QString EnergyMeter::communicationVersion() const
{
    return _listEntry(m_versions, 1);
}

QString EnergyMeter::measureRevision() const
{
    return _listEntry(m_revisions, 0);
}

QString EnergyMeter::communicationRevision() const
{
    return _listEntry(m_revisions, 1);
}

void EnergyMeter::setPublicKey(const QString& key)
{
    QMutexLocker lock(&m_textMutex);
    m_publicKey = key;
}

void EnergyMeter::setModuleVersions(const QStringList& versions)
{
    QMutexLocker lock(&m_textMutex);
    m_versions = versions;
}

void EnergyMeter::setModuleRevisions(const QStringList& revisions)
{
    QMutexLocker lock(&m_textMutex);
    m_revisions = revisions;
}

// The list comes by reference so that its contents are read only under the lock. A missing entry
// gives an empty string, as for communicationVersion() when just one version was set.
QString EnergyMeter::_listEntry(const QStringList& list, int index) const
{
    QMutexLocker lock(&m_textMutex);
    return list.value(index);
}

void EnergyMeter::markAlive()
{
    // The status and its timer belong to the main thread.
    if (QThread::currentThread() != thread()) {
        // The whole call is repeated on the meter's thread, so the time stamped is when it runs
        // there, not when the answer arrived.
        QMetaObject::invokeMethod(this, &EnergyMeter::markAlive, Qt::QueuedConnection);
        return;
    }
    m_lastUpdate = now();
    _updateStatus(Status::OK);
    // Each sign of life moves the deadline: with 20000 ms, a meter last heard at second 100 turns
    // to ERROR_CONNECTION at second 120.
    m_connectionTimer->start(connectionTimeoutMs);
}

void EnergyMeter::_updateStatus(Status status)
{
    // markAlive() comes here with OK each time; without this test each call would write a log
    // entry.
    if (status == m_status)
        return;
    if (status == Status::OK)
        qCInfo(m_log) << "_updateStatus"
                      << "Status changed to" << statusText(status);
    else
        qCWarning(m_log) << "_updateStatus"
                         << "Status changed to" << statusText(status);
    m_status = status;
}

QVariantMap EnergyMeter::meterValues() const
{
    // Read once, so that the number and the name in the map describe the same status even if it
    // changes meanwhile.
    const Status state = m_status;
    QString statusName = QStringLiteral("NotFound");
    if (state == Status::OK)
        statusName = QStringLiteral("Connected");
    else if (state == Status::ERROR_CONNECTION)
        statusName = QStringLiteral("Faulty");

    return {
        {QStringLiteral("last_update"), uint(m_lastUpdate)},
        {QStringLiteral("energymeter_status"), int(state)},
        {QStringLiteral("total_energy"), totalEnergy()},
        {QStringLiteral("total_energy_exported"), totalEnergyExported()},
        {QStringLiteral("session_energy"), sessionEnergy()},
        {QStringLiteral("session_energy_exported"), sessionEnergyExported()},
        {QStringLiteral("power"), power()},
        {QStringLiteral("current1"), current(1)},
        {QStringLiteral("current2"), current(2)},
        {QStringLiteral("current3"), current(3)},
        {QStringLiteral("voltage1"), voltage(1)},
        {QStringLiteral("voltage2"), voltage(2)},
        {QStringLiteral("voltage3"), voltage(3)},
        {QStringLiteral("power_factor1"), powerFactor(1)},
        {QStringLiteral("power_factor2"), powerFactor(2)},
        {QStringLiteral("power_factor3"), powerFactor(3)},
        {QStringLiteral("frequency"), frequency()},
        {QStringLiteral("status"), statusName},
    };
}

// The sign is dropped and phases without a value are skipped: -12, 5 and NaN give 12. If all three
// are NaN the result is NaN, which callers must test for, as DerivedTemperature does.
double EnergyMeter::maxPhaseCurrent() const
{
    double largest = NaN;
    for (int phase = 1; phase <= 3; ++phase) {
        const double magnitude = std::fabs(current(phase));
        if (std::isnan(magnitude))
            continue;
        // A comparison with NaN is false, so the first usable phase needs the isnan() test to get
        // in.
        if (std::isnan(largest) || magnitude > largest)
            largest = magnitude;
    }
    return largest;
}

// A type that yields no meter is logged and answered with the NullMeter, so callers need not
// handle null; NoMeter gets the same object without the error.
EnergyMeter* EnergyMeter::getMeterForOutlet(int port, EnergyMeterType type)
{
    EnergyMeter* meter = nullptr;
    switch (type) {
    case EnergyMeterType::NoMeter:
        return NullMeter::instance();
    case EnergyMeterType::PlatformMeter:
    case EnergyMeterType::PlatformMeterAlternate:
        // Calling an empty std::function throws, so it is tested before use.
        if (platformMeterSource())
            meter = platformMeterSource()(port);
        break;
    case EnergyMeterType::ModbusMeter:
    case EnergyMeterType::ModbusMeterAlternate:
        meter = ModbusManager::instance()->getMeterForPort(port);
        break;
    case EnergyMeterType::ControlUnitMeter:
        // The cast gives null when there is no unit or the unit is not an EnergyMeter; both then
        // take the fallback below.
        meter =
            dynamic_cast<EnergyMeter*>(ModbusManager::instance()->getOcu(ModbusPath::ocu(port)));
        break;
    case EnergyMeterType::ModbusTcpMeter:
        break;
    }
    if (!meter) {
        qCritical() << "static EnergyMeter* EnergyMeter::getMeterForOutlet(int, EnergyMeterType)"
                    << "Energy meter could not be initialized!";
        return NullMeter::instance();
    }
    return meter;
}

// Unlike getMeterForOutlet(), a path that cannot be resolved gives null, and callers must check
// for it. The number of parts decides the kind of Modbus meter: three name a channel and a unit,
// two an IP address.
EnergyMeter* EnergyMeter::getMeterForPath(const QString& path)
{
    static constexpr char Signature[] =
        "static EnergyMeter* EnergyMeter::getMeterForPath(const QString&)";
    // Even an empty path splits into one empty part, so first() is valid and the path ends as
    // unknown.
    const QStringList parts = path.split(u'/');
    const QString& kind = parts.first();

    if (kind == u"modbus") {
        if (parts.size() == 3) {
            bool ok = false;
            const int digit = parts.at(1).toInt(&ok);
            if (!ok) {
                qCritical() << Signature << parts.at(1) << " not a number!";
                return nullptr;
            }
            const int address = parts.at(2).toInt(&ok);
            if (!ok) {
                qCritical() << Signature << parts.at(2) << " not a number!";
                return nullptr;
            }
            // Cut to 8 bits, 257 would name the meter at 1.
            if (address < 0 || address > 255) {
                qCritical() << Signature << parts.at(2) << " is not a valid address";
                return nullptr;
            }
            Modbus::Channel channel = Modbus::Invalid;
            // The digit is translated, not cast to the enum: "modbus/1/80" is unit 80 on External,
            // "modbus/2/80" the one on Internal, and 0 is refused.
            if (digit == 1)
                channel = Modbus::External;
            else if (digit == 2)
                channel = Modbus::Internal;
            else {
                qCritical() << Signature << "Invalid modbus channel: " << digit;
                return nullptr;
            }
            return ModbusManager::instance()->getMeter({channel, quint8(address)});
        }
        if (parts.size() == 2) {
            const QHostAddress address(parts.at(1));
            if (address.isNull()) {
                qCritical() << Signature << parts.at(1) << "is not a valid IP address!";
                return nullptr;
            }
            // Passes on the parsed address written out again, not the text from the path.
            return ModbusManager::instance()->tcpMeter(address.toString());
        }
        qCritical() << Signature << "Incorrect path: " << path;
        return nullptr;
    }

    const bool trafo = kind == u"trafo";
    if (trafo || kind == u"pulse") {
        if (parts.size() != 2) {
            qCritical() << Signature << "Incorrect path: " << path;
            return nullptr;
        }
        bool ok = false;
        parts.at(1).toInt(&ok);
        if (!ok) {
            qCritical() << Signature << parts.at(1) << " not a number";
            return nullptr;
        }
        qWarning() << Signature << "Unimplemented code.";
        qCritical() << Signature
                    << (trafo ? "Upstream trafo measurement not implemented"
                              : "Upstream pulse/trafo measurement not implemented");
        return nullptr;
    }

    qCritical() << Signature << "Unknown path: " << path;
    return nullptr;
}

// Replaces the earlier source; meters already handed out are not affected.
void EnergyMeter::setPlatformMeterSource(std::function<EnergyMeter*(int)> source)
{
    platformMeterSource() = std::move(source);
}

void EnergyMeter::setConnectionTimeout(int milliseconds)
{
    connectionTimeoutMs = milliseconds;
}
