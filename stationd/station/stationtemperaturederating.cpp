#include "stationtemperaturederating.h"

#include "chargestate.h"
#include "constants.h"
#include "deratingcontroller.h"
#include "logging.h"
#include "outlet.h"
#include "outlettemperaturederating.h"
#include "powercontrol.h"
#include "stationtimings.h"

#include <QTimer>

#include <cmath>

namespace {
constexpr float UnseenTemperature = -1000.0f;
constexpr float ChangeThreshold = 0.5f;
constexpr int NoLimit = Constants::NoLimitCurrent;
constexpr int OcuLocation = 2;
// External sensors read a little off on each board.
constexpr float Board1Correction = 2.0f;
constexpr float Board2Correction = -2.0f;
constexpr int Board1MaxOffset = 5;
constexpr int Board2MaxOffset = 10;

bool hasExternalSensors(int revision)
{
    return revision == OcuHardwareVersion::RevB || revision == OcuHardwareVersion::RevC ||
           revision == OcuHardwareVersion::RevD;
}

// External sensors: the limit for a corrected board temperature; fuseLimit when not derated.
int externalLimit(float t, int fuseLimit)
{
    if (t <= 55.0f)
        return fuseLimit;
    if (t <= 60.0f)
        return 28;
    if (t <= 75.0f)
        return 18;
    if (t <= 80.0f)
        return 13;
    return 0;
}

// Internal sensors: the new station-wide limit from the corrected temperatures and the present
// limit; none keeps the present one.
std::optional<int> internalLimit(float a, float c, int present)
{
    if (present == 0) {
        if (a <= 75.0f && c <= 75.0f)
            return 18;
        return std::nullopt;
    }
    if (a > 80.0f || c > 80.0f)
        return 0;
    if (a >= 60.0f || c >= 60.0f)
        return 18;
    if (a < 50.0f && c < 50.0f)
        return NoLimit;
    if (present < NoLimit) {
        if (a < 55.0f && c < 55.0f)
            return 25;
        return std::nullopt;
    }
    return NoLimit;
}

qint64 msCount(std::chrono::milliseconds duration)
{
    return qint64(duration.count());
}
} // namespace

StationTemperatureDerating::StationTemperatureDerating(Outlets outlets,
                                                       PowerController powerController,
                                                       QObject* parent)
    : QObject(parent)
    , m_outlets(std::move(outlets))
    , m_powerController(std::move(powerController))
{}

StationTemperatureDerating::~StationTemperatureDerating() = default;

Outlet* StationTemperatureDerating::_outlet(int port) const
{
    const QList<Outlet*> outlets = m_outlets();
    return port >= 1 && port <= outlets.size() ? outlets.at(port - 1) : nullptr;
}

float StationTemperatureDerating::_temperature(int board) const
{
    return m_lastTemperature.value(board, 0.0f);
}

bool StationTemperatureDerating::offsetsAdapting() const
{
    return m_offsetsUpdateTimer && m_offsetsUpdateTimer->isActive();
}

void StationTemperatureDerating::setupOffsets(int revision)
{
    if ((revision == OcuHardwareVersion::Unknown || revision == OcuHardwareVersion::RevA) &&
        m_externalSensors) {
        qCWarning(lcStation) << "QLB offsets has already been determined! Station might be "
                                "equipped with mixed QLB revisions.";
        return;
    }
    if (hasExternalSensors(revision)) {
        qCInfo(lcStation) << "setting up derating for QLB with external temperature sensors";
        m_externalSensors = true;
        return;
    }

    if (revision == OcuHardwareVersion::Unknown)
        qCWarning(lcStation) << "QLB hardware revision is unknown!";
    qCInfo(lcStation) << "setting up derating for QLB with internal temperature sensors";
    m_externalSensors = false;
    const qsizetype outlets = m_outlets().size();
    if (outlets == 1) {
        m_temperatureOffsets[0] = 10;
    } else if (outlets == 2) {
        m_temperatureOffsets = {5, 10};
        if (!m_offsetsUpdateTimer) {
            m_offsetsUpdateTimer = std::make_unique<QTimer>();
            connect(m_offsetsUpdateTimer.get(), &QTimer::timeout, this,
                    &StationTemperatureDerating::updateOffsets);
            m_offsetsUpdateTimer->setInterval(StationTimings::current().offsetsUpdate);
            m_offsetsUpdateTimer->start();
        }
    }
}

void StationTemperatureDerating::update(float temperature, int location)
{
    if (!m_lastTemperature.contains(location))
        m_lastTemperature.insert(location, UnseenTemperature);
    QElapsedTimer& timer = m_temperatureTimers[location];

    const float last = m_lastTemperature.value(location);
    const float difference = std::fabs(temperature - last);
    const bool fresh = !timer.isValid() ||
                       timer.elapsed() <= msCount(StationTimings::current().temperatureRefresh);
    if (difference < ChangeThreshold && fresh)
        return;

    const char* trend = temperature > last   ? "has increased to"
                        : temperature < last ? "has decreased to"
                                             : "is";
    qCInfo(lcStation) << "_tempUpdate"
                      << "temperature at" << qUtf8Printable(boardName(location)) << trend
                      << temperature << "degrees";
    m_lastTemperature.insert(location, temperature);
    timer.start();

    if (location == 1 || location == 2) {
        if (m_externalSensors)
            _updateExternalTemperatureLimit(location);
        else
            _updateInternalTemperatureLimit();
    }

    PowerControl* controller = m_powerController();
    if (!m_externalSensors && !controller)
        return;
    for (Outlet* outlet : m_outlets()) {
        const int limit =
            m_externalSensors ? outlet->ocuTemperatureLimit() : controller->tempLimit();
        if (limit == 0)
            outlet->raiseAlarm(Alarms::AlarmType::HighTemperature);
        else
            outlet->clearAlarm(Alarms::AlarmType::HighTemperature);
    }
}

void StationTemperatureDerating::_setOcuLimit(Outlet* outlet, int amps)
{
    const bool lowered = amps < outlet->ocuTemperatureLimit();
    outlet->setTemperatureLimit(HwMon::Location(OcuLocation), amps);
    if (lowered)
        m_limitLowered[outlet->port()].start();
}

void StationTemperatureDerating::_updateExternalTemperatureLimit(int board)
{
    if (board != 1 && board != 2)
        return;
    Outlet* outlet = _outlet(board);
    if (!outlet)
        return;

    const float corrected =
        _temperature(board) + (board == 1 ? Board1Correction : Board2Correction);
    const int limit = externalLimit(corrected, outlet->fuseLimit());

    // A lowered limit is held for a while, so that a board that cools down a little does not
    // make the current swing up and down.
    const QElapsedTimer lowered = m_limitLowered.value(outlet->port());
    if (limit > outlet->ocuTemperatureLimit() && lowered.isValid() &&
        lowered.elapsed() < msCount(StationTimings::current().limitRaiseHold))
        return;
    _setOcuLimit(outlet, limit);

    if (limit != 0)
        return;
    // One board too hot stops both outlets.
    const int otherBoard = board == 1 ? 2 : 1;
    if (Outlet* other = _outlet(otherBoard)) {
        _setOcuLimit(other, 0);
        m_temperatureTimers[otherBoard].start();
    }
}

void StationTemperatureDerating::_updateInternalTemperatureLimit()
{
    PowerControl* controller = m_powerController();
    if (!controller)
        return;
    if (m_outlets().size() == 2 && !offsetsAdapting())
        setupOffsets(OcuHardwareVersion::RevA);

    const float a = _temperature(1) - float(m_temperatureOffsets.at(0));
    const float c = _temperature(2) - float(m_temperatureOffsets.at(1));
    if (const std::optional<int> limit = internalLimit(a, c, controller->tempLimit()))
        controller->setTempLimit(*limit);
}

void StationTemperatureDerating::updateOffsets()
{
    const QList<Outlet*> outlets = m_outlets();
    const bool bothCharging = outlets.size() >= 2 && isCharging(outlets.at(0)->chargeState()) &&
                              isCharging(outlets.at(1)->chargeState());
    const QList<int> before = m_temperatureOffsets;
    if (bothCharging) {
        m_temperatureOffsets[0] = std::max(0, m_temperatureOffsets[0] - 1);
        m_temperatureOffsets[1] = std::max(0, m_temperatureOffsets[1] - 1);
    } else {
        m_temperatureOffsets[0] = std::min(Board1MaxOffset, m_temperatureOffsets[0] + 1);
        m_temperatureOffsets[1] = std::min(Board2MaxOffset, m_temperatureOffsets[1] + 1);
    }
    if (m_temperatureOffsets[0] != before[0])
        qCInfo(lcStation) << "_updateQLBTemperatureOffsets"
                          << "QLB1 Temperature offset changed to" << m_temperatureOffsets[0];
    if (m_temperatureOffsets[1] != before[1])
        qCInfo(lcStation) << "_updateQLBTemperatureOffsets"
                          << "QLB2 Temperature offset changed to" << m_temperatureOffsets[1];
}

std::optional<float> StationTemperatureDerating::recentTemperature(int location) const
{
    const auto timer = m_temperatureTimers.constFind(location);
    if (timer == m_temperatureTimers.cend() || !timer->isValid() ||
        timer->elapsed() >= msCount(StationTimings::current().recentTemperature))
        return std::nullopt;
    return _temperature(location);
}
