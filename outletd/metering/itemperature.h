#pragma once

// Something that knows a temperature: a measured one (a control unit's sensor) or an
// estimate.
class ITemperature {
public:
    virtual ~ITemperature() = default;
    // Degrees Celsius; NaN when not known.
    virtual double temperature() const = 0;
};
