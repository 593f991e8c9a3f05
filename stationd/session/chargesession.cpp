/*
 * Keeps the readings, times and stop reason of one charging session consistent. Starting sets the
 * start and stop readings to the same value; later readings, given as register values or as energy
 * since the start, move the stop reading, and the charged energy is the difference. A reading that
 * would lower the stop reading is logged and dropped, leaving the record as it was.
 */
#include "chargesession.h"

#include "logging.h"
#include "sessionsettings.h"
#include "timeutil.h"

#include <QDebug>

#include <cstdlib>

namespace {
// A Modbus meter may report a start near 0 Wh before it has been read for real.
constexpr int ModbusMeterType = 2;
// Compared by magnitude: 9 and -9 Wh are implausible, 10 and -10 Wh are accepted.
constexpr qint32 MinPlausibleModbusStartWh = 10;

double kiloWattHours(Energy energy)
{
    return energy.wattHours() / 1000.0;
}
} // namespace

ChargeSession::ChargeSession()
    : m_tag(std::make_shared<IdToken>())
    , m_openChargeMeterRawData(QLatin1String(""))
{}

void ChargeSession::start(Energy importReading, Energy exportReading)
{
    setStartEnergy(importReading);
    setStartEnergyExport(exportReading);
    m_id = QUuid::createUuid();
    m_startTime = QDateTime::currentDateTimeUtc();
}

void ChargeSession::stop(Energy reading, StopReason reason)
{
    // A valid stop time is what marks the session as stopped, so one set through setStopTime()
    // blocks this as well.
    if (m_stopTime.isValid()) {
        qWarning() << "void ChargeSession::stop(Energy, StopReason)"
                   << "Trying to stop already stopped session";
        return;
    }
    // A refused reading does not hold up the stop: the time is still set, and the last accepted
    // reading remains as the stop reading.
    setStopEnergy(reading);
    setStopReason(reason);
    m_stopTime = QDateTime::currentDateTimeUtc();
}

void ChargeSession::setStartEnergy(Energy reading)
{
    if (!reading.isValid())
        return;
    m_startEnergy = reading;
    // Both readings begin equal, so energy() is 0 Wh until a higher reading arrives.
    m_stopEnergy = reading;
}

void ChargeSession::setStartEnergyExport(Energy reading)
{
    // No validity check here: a missing reading overwrites earlier ones, and exportEnergy() then
    // gives 0 Wh.
    m_startEnergyExport = reading;
    m_stopEnergyExport = reading;
}

void ChargeSession::setStopEnergy(Energy reading)
{
    _setRegisterReading(m_startEnergy, m_stopEnergy, reading, "setStopEnergy");
}

void ChargeSession::setStopEnergyExport(Energy reading)
{
    _setRegisterReading(m_startEnergyExport, m_stopEnergyExport, reading, "setStopEnergyExport");
}

void ChargeSession::setSessionEnergy(Energy energy)
{
    _setSessionReading(m_startEnergy, m_stopEnergy, energy);
}

void ChargeSession::setSessionEnergyExport(Energy energy)
{
    _setSessionReading(m_startEnergyExport, m_stopEnergyExport, energy);
}

void ChargeSession::_setRegisterReading(Energy& start, Energy& stop, Energy reading,
                                        const char* operation)
{
    if (!reading.isValid())
        return;
    if (stop.isValid()) {
        // An equal reading passes, since a meter that stands still is normal.
        if (stop > reading) {
            qCCritical(lcSession) << operation << "Tried to decrease energy!";
            return;
        }
        if (!_isStartPlausible()) {
            // Moves the start up so that the jump from a false start is not counted. With a Modbus
            // start of 3 Wh and a reading of 12000, both become 12000; a next reading of 12500
            // gives 500 Wh, not 12497.
            start = reading;
        } else if (stop < start) {
            // Readings put in by restoreReadings() are unchecked, so a stop below the start can
            // turn up here; both then stay as they are.
            qCCritical(lcSession) << operation
                                  << "Stop energy unreasonable. Start was: " << kiloWattHours(start)
                                  << " KWh."
                                  << "Stop was: " << kiloWattHours(stop) << " KWh";
            return;
        }
    }
    stop = reading;
}

void ChargeSession::_setSessionReading(Energy& start, Energy& stop, Energy energy)
{
    if (!energy.isValid())
        return;
    // Counting from 0 makes the stop reading equal to the session energy.
    if (!start.isValid())
        start = Energy(0);
    // With start 12000 and stop 12500 the current energy is 500 Wh: 700 moves the stop to 12700,
    // 400 is refused.
    const Energy current = stop.isValid() ? stop - start : Energy(0);
    if (energy < current) {
        qCCritical(lcSession) << "Tried to decrease energy";
        return;
    }
    stop = start + energy;
}

// The import start decides for the export readings as well: both come from the same meter.
bool ChargeSession::_isStartPlausible() const
{
    if (!m_startEnergy.isValid())
        return false;
    // Any connector other than 1, the initial 0 included, reads the second outlet's setting, so
    // the connector id has to be set before readings are judged.
    const Setting meterSetting =
        m_connectorId == 1 ? Setting::Outlet1EnergyMeter : Setting::Outlet2EnergyMeter;
    if (SessionSettings::value(meterSetting).toInt() != ModbusMeterType)
        return true;
    const qint32 start = m_startEnergy.wattHours();
    return start >= MinPlausibleModbusStartWh || start <= -MinPlausibleModbusStartWh;
}

void ChargeSession::setTag(std::shared_ptr<IdToken> tag)
{
    // A missing token stands for no identifier, so that every holder can read the text.
    if (!tag)
        tag = std::make_shared<IdToken>();
    m_tag = std::move(tag);
    qCDebug(lcSession) << "setTag"
                       << "setting tag to" << m_tag->toString();
}

void ChargeSession::setStopReason(StopReason reason)
{
    // The flag decides, not the value, because Other is also what m_stopReason holds before a
    // reason is given.
    if (m_hasStopReason)
        return;
    qCInfo(lcSession) << "setStopReason" << stopReasonToString(reason);
    m_stopReason = reason;
    m_hasStopReason = true;
}

Energy ChargeSession::energy() const
{
    if (m_startEnergy.isValid() && m_stopEnergy.isValid())
        return m_stopEnergy - m_startEnergy;
    return Energy(0);
}

Energy ChargeSession::exportEnergy() const
{
    if (m_startEnergyExport.isValid() && m_stopEnergyExport.isValid())
        return m_stopEnergyExport - m_startEnergyExport;
    return Energy(0);
}

int ChargeSession::duration() const
{
    if (!m_startTime.isValid())
        return 0;
    // Both ends come from the system clock, so a clock change during the session shifts the
    // result.
    const QDateTime end = m_stopTime.isValid() ? m_stopTime : QDateTime::currentDateTimeUtc();
    return static_cast<int>(m_startTime.secsTo(end));
}

bool ChargeSession::hasUnreasonableTime() const
{
    // A missing time does not count as unreasonable; only a time that is set is checked.
    if (m_startTime.isValid() && !TimeUtil::isValidTime(m_startTime))
        return true;
    return m_stopTime.isValid() && !TimeUtil::isValidTime(m_stopTime);
}

bool ChargeSession::operator==(const ChargeSession& other) const
{
    // msecsTo is 0 when either time is invalid, so a missing time matches any time.
    const auto withinSecond = [](const QDateTime& a, const QDateTime& b) {
        // The absolute value makes the order irrelevant: 999 ms apart is equal, 1000 ms is not.
        return std::llabs(a.msecsTo(b)) < 1000;
    };
    // Whether a reason was given is not compared: a session stopped with Other matches one without
    // a reason.
    return m_id == other.m_id && withinSecond(m_startTime, other.m_startTime) &&
           withinSecond(m_stopTime, other.m_stopTime) && m_connectorId == other.m_connectorId &&
           m_startEnergy == other.m_startEnergy && m_stopEnergy == other.m_stopEnergy &&
           m_tag->toString() == other.m_tag->toString() &&
           m_ocppTransaction == other.m_ocppTransaction &&
           m_reservationId == other.m_reservationId && m_stopReason == other.m_stopReason &&
           m_stationIdentity == other.m_stationIdentity;
}
