#pragma once

#include "elapsedtimer.h"
#include "limitationtype.h"

#include <QString>

#include <memory>
#include <optional>
#include <span>

// Turns one sensor's temperature into a current limit in amperes: a proportional-integral
// controller around a temperature setpoint. Far below the setpoint it allows more than any
// outlet draws; above it the limit drops at once by the proportional part and then steadily by
// the integral part. Its time base is the time between two updates on the program clock.
class DeratingController {
public:
    // NaN for a maximum means no cap. initialIntegral is the integral part (A) of the first
    // update. Without a timer of its own the controller makes one.
    DeratingController(double kp, double ki, double maxProportional, double maxIntegral,
                       double setpoint, double initialIntegral,
                       std::shared_ptr<ElapsedTimer> elapsed = {});

    // One step; the result may be negative or far above any rating.
    double update(double temperature);
    // The integral part after this step.
    double integrate(double error);
    double proportional(double error) const;

private:
    double m_kp;
    double m_ki;
    double m_proportionalCap;
    double m_integralCap;
    double m_setpoint;
    double m_integral;
    std::shared_ptr<ElapsedTimer> m_elapsed;
};

// A sensor of the outlet that derates, with its controller's constants.
struct DeratingSensor {
    int location;         // also the location given to Outlet::setTemperatureLimit
    const char* name;     // key in the outlet daemon's temperature map
    LimitationType limit; // the limit kind the sensor drives
    double kp;
    double ki;
    double maxProportional;
    double maxIntegral;
    double setpoint;

    // The sensors in the order they are evaluated: fuse, energy meter, control unit.
    static std::span<const DeratingSensor> all();
    static std::optional<DeratingSensor> at(int location);
};

// "QLB1" and "QLB2" for the outlet boards 1 and 2, "Unknown" for anything else.
QString boardName(int boardId);
