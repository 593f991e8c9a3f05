/*
 * Computes a current limit from a temperature as the sum of an integral and a proportional part of
 * the error, which is the setpoint minus the temperature. Each update adds the time since the one
 * before to the integral, so one controller object serves one sensor. The constants come from a
 * fixed table that is searched by location.
 */
#include "deratingcontroller.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr double Infinite = std::numeric_limits<double>::max();

constexpr DeratingSensor Sensors[] = {
    {0, "fuse", LIMIT_FUSE_TEMPERATURE, 1.0, 0.0005, 32.0, 32.0, 100.0},
    {1, "energymeter", LIMIT_ENERGY_METER_TEMPERATURE, 1.0, 0.0005, 32.0, 32.0, 80.0},
    {2, "ocu", LIMIT_OCU_TEMPERATURE, 1.0, 0.0005, 32.0, 32.0, 70.0},
};
} // namespace

// The caps are kept in units of the error, not in amperes: with ki 0.0005 and a maximum of 32 A
// the integral stops at 64000. A ki of 0 would divide by zero, so the integral then starts at 0
// and has no cap.
DeratingController::DeratingController(double kp, double ki, double maxProportional,
                                       double maxIntegral, double setpoint, double initialIntegral,
                                       std::shared_ptr<ElapsedTimer> elapsed)
    : m_kp(kp)
    , m_ki(ki)
    , m_proportionalCap(std::isnan(maxProportional) ? Infinite : maxProportional / kp)
    , m_integralCap(std::isnan(maxIntegral) || ki == 0.0 ? Infinite : maxIntegral / ki)
    , m_setpoint(setpoint)
    , m_integral(ki == 0.0 ? 0.0 : initialIntegral / ki)
    , m_elapsed(elapsed ? std::move(elapsed) : std::make_shared<ElapsedTimer>())
{}

double DeratingController::update(double temperature)
{
    const double error = m_setpoint - temperature;
    return integrate(error) + proportional(error);
}

double DeratingController::integrate(double error)
{
    if (!m_elapsed->isValid()) {
        m_elapsed->start();
        return m_ki * m_integral;
    }
    const qint64 milliseconds = m_elapsed->restart();
    // A NaN reading would poison the integral for good; it only skips this step's growth.
    if (!std::isnan(error))
        m_integral = std::min(m_integral + (double(milliseconds) / 1000.0) * error, m_integralCap);
    // Ten degrees above the setpoint for 100 s add -1000 to the integral, which lowers the result
    // by 0.5 A.
    return m_ki * m_integral;
}

double DeratingController::proportional(double error) const
{
    return m_kp * std::min(error, m_proportionalCap);
}

std::span<const DeratingSensor> DeratingSensor::all()
{
    return Sensors;
}

std::optional<DeratingSensor> DeratingSensor::at(int location)
{
    for (const DeratingSensor& sensor : Sensors) {
        if (sensor.location == location)
            return sensor;
    }
    return std::nullopt;
}

QString boardName(int boardId)
{
    switch (boardId) {
    case 1:
        return QStringLiteral("QLB1");
    case 2:
        return QStringLiteral("QLB2");
    }
    return QStringLiteral("Unknown");
}
