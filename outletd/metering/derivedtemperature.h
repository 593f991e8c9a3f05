#pragma once

#include "itemperature.h"
#include "namedloggingcategory.h"

#include <QList>
#include <QObject>

#include <functional>
#include <string>

class ClockTimer;
class EnergyMeter;

// Estimates the temperature of a part no sensor measures (the supply fuse, an outlet's meter)
// from the hottest measured temperature and the heat of the currents through it: a first-order
// model stepped every five seconds.
class DerivedTemperature : public QObject, public ITemperature {
    Q_OBJECT
public:
    struct Parameters {
        double initialEstimate;
        double heatingCoefficient;
        double coolingCoefficient;
    };
    // The outlet's assigned current, taken where its meter has no fresh reading.
    using AssignedCurrent = std::function<int()>;

    // One assigned current per current probe, in the same order. Logs to
    // "<name>.temperature".
    DerivedTemperature(const std::string& name, const Parameters& parameters,
                       const QList<ITemperature*>& sources, const QList<EnergyMeter*>& probes,
                       const QList<AssignedCurrent>& assignedCurrents, QObject* parent = nullptr);

    double estimate() const { return m_estimate; }
    double temperature() const override { return m_estimate; }

    // The model's step, in seconds, and by default the timer's period.
    static constexpr int Interval = 5;
    // Lets a test step the model faster than in real time; the step stays Interval.
    static void setTimerPeriod(int milliseconds);

private Q_SLOTS:
    void _update();

private:
    NamedLoggingCategory m_log;
    double m_estimate;
    const double m_heating;
    const double m_cooling;
    QList<double> m_currents;
    QList<double> m_sourceTemperatures;
    const QList<ITemperature*> m_sources;
    const QList<EnergyMeter*> m_probes;
    const QList<AssignedCurrent> m_assignedCurrents;
    ClockTimer* m_timer;
};
