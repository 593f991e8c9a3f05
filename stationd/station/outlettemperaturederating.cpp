/*
 * Polls an outlet's temperatures on a timer and, on the models that derate, turns each sensor's
 * reading into a current limit through a controller of its own. The model version, read once at
 * construction, picks the path: a single warning, passing one temperature on as a signal, or
 * derating. handleOcuRevision() starts the timer, whose ticks run updateTemperature(). Controllers
 * and the set of missing sources are both keyed by sensor location, so one failed sensor does not
 * disturb the others' control.
 */
#include "outlettemperaturederating.h"

#include "configurationmanager.h"
#include "constants.h"
#include "outlet.h"
#include "outletsettings.h"

#include <cmath>

namespace {
constexpr int ModelWithoutDerating = 0;
constexpr int ModelWithBoardTemperature = 1;
constexpr int OcuLocation = 2;
constexpr int EnergyMeterLocation = 1;
constexpr int NotDeratedLocation = 3;

bool derates(int modelVersion)
{
    return modelVersion == int(ModelVersion::ArcV3) || modelVersion == int(ModelVersion::ArcV3m);
}

// Truncated toward zero; a result beyond the int range (a controller that started without a
// fuse limit) restricts nothing.
int wholeAmps(double amps)
{
    // Tested before the cast, since converting a double beyond the int range is undefined
    // behaviour.
    if (amps >= double(Constants::NoLimitCurrent))
        return Constants::NoLimitCurrent;
    return int(std::trunc(amps));
}
} // namespace

OutletTemperatureDerating::OutletTemperatureDerating(Outlet& outlet, OutletSettings& settings,
                                                     const QLoggingCategory& category,
                                                     QObject* parent)
    : QObject(parent)
    , m_outlet(outlet)
    , m_settings(settings)
    , m_category(category)
    , m_modelVersion(settings.modelVersion())
{
    m_pollTimer.setInterval(PollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &OutletTemperatureDerating::updateTemperature);

    // Other models get no controllers, so hasControllers() also tells whether this outlet derates.
    if (derates(m_modelVersion)) {
        const double start = double(outlet.limit(LIMIT_FUSE));
        for (const DeratingSensor& sensor : DeratingSensor::all()) {
            m_controllers.emplace(sensor.location,
                                  DeratingController(sensor.kp, sensor.ki, sensor.maxProportional,
                                                     sensor.maxIntegral, sensor.setpoint, start));
        }
    }
}

OutletTemperatureDerating::~OutletTemperatureDerating() = default;

// Counts from the last derating pass, even one in which readings were missing. The division drops
// the fraction: 9999 ms gives 9.
qint64 OutletTemperatureDerating::secondsSinceUpdate() const
{
    return m_deratingElapsed.isValid() ? m_deratingElapsed.elapsed() / 1000 : 0;
}

bool OutletTemperatureDerating::applyLimit(Outlet& outlet, int location, int amps)
{
    if (location == NotDeratedLocation)
        return false;
    const LimitationType kind = location == OcuLocation           ? LIMIT_OCU_TEMPERATURE
                                : location == EnergyMeterLocation ? LIMIT_ENERGY_METER_TEMPERATURE
                                                                  : LIMIT_FUSE_TEMPERATURE;
    // The limit is compared only if one of this kind is entered; otherwise the first one is set
    // even when limit() already returns the same number.
    if (outlet.hasLimitation(kind) && outlet.limit(kind) == amps)
        return false;
    outlet.setAssignmentLimitation(kind, amps);
    return true;
}

void OutletTemperatureDerating::handleOcuRevision(uchar port, int revision)
{
    // A report may concern another outlet, so the port is compared before anything starts.
    if (int(port) != m_outlet.port())
        return;
    switch (revision) {
    case OcuHardwareVersion::RevA:
        qCInfo(m_category) << "QLB is Rev A";
        break;
    case OcuHardwareVersion::RevB:
        qCInfo(m_category) << "QLB is Rev B";
        break;
    case OcuHardwareVersion::RevC:
        qCInfo(m_category) << "QLB is Rev C";
        break;
    case OcuHardwareVersion::RevD:
        qCInfo(m_category) << "QLB is Rev D";
        break;
    default:
        qCWarning(m_category) << "QLB revision is Unknown!";
        break;
    }
    Q_EMIT gotOcuRevision(revision);

    qCInfo(m_category) << "starting temperature updates for QLB";
    // An unknown revision starts the polling as well. A repeated report restarts the interval, and
    // the direct call below gives a first reading without a wait of ten seconds.
    m_pollTimer.start();
    updateTemperature();
}

void OutletTemperatureDerating::updateTemperature()
{
    if (m_modelVersion == ModelWithoutDerating) {
        // The model version is read once: the condition lasts as long as the process.
        if (!m_toldUnknownModel) {
            qCWarning(m_category) << "_updateTemperature"
                                  << "CAUTION! Unknown model version, software temperature "
                                     "derating is off!";
            m_toldUnknownModel = true;
        }
    } else if (m_modelVersion == ModelWithBoardTemperature) {
        const QVariantMap temperatures = m_outlet.getTemperature();
        const float ocu = temperatures.value(QStringLiteral("ocu"), 0.0).toFloat();
        const int location = m_outlet.port() == 1 ? 1 : 2;
        Q_EMIT temperatureUpdated(ocu, HwMon::Location(location));
    } else if (derates(m_modelVersion)) {
        updateTemperatureDerating();
    }
}

void OutletTemperatureDerating::updateTemperatureDerating()
{
    const QVariantMap temperatures = m_outlet.getTemperature();
    const int minimum = m_settings.value(Setting::DevelopmentDeratingMinimum).toInt();

    for (const DeratingSensor& sensor : DeratingSensor::all()) {
        const QString name = QString::fromLatin1(sensor.name);
        const auto controller = m_controllers.find(sensor.location);
        // A reading that is no number says as little as none, and gets the same safe limit.
        bool readable = false;
        const double temperature = double(temperatures.value(name).toFloat(&readable));
        if (!readable || std::isnan(temperature) || controller == m_controllers.end()) {
            // insert() reports true only for a location not yet in the set, so a lasting fault is
            // logged once.
            if (m_missingSources.insert(sensor.location).second)
                qCCritical(m_category) << "_updateTemperatureDerating"
                                       << "temperature source" << sensor.name << "missing";
            // Zero is set directly and bypasses the configured minimum: without a reading the
            // outlet gets no current from this sensor's limit. The controller is not updated
            // either and goes on from its old state when the source returns.
            m_outlet.setTemperatureLimit(HwMon::Location(sensor.location), 0);
            continue;
        }
        if (m_missingSources.erase(sensor.location))
            qCInfo(m_category) << "_updateTemperatureDerating"
                               << "temperature source" << sensor.name << "back";
        const double amps = controller->second.update(temperature);
        if (sensor.location == OcuLocation)
            m_ocuTemperature = temperature;
        // With a minimum of 6, a result of 13.9 gives 13 and one of 5.4 gives 6. A result that is
        // not a number fails the comparison and also ends at the minimum.
        const int limit = amps > double(minimum) ? wholeAmps(amps) : minimum;
        m_outlet.setTemperatureLimit(HwMon::Location(sensor.location), limit);
    }
    m_deratingElapsed.restart();
}
