#pragma once

#include "energy.h"
#include "sampledvalue.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QVariantMap>

#include <array>
#include <memory>
#include <optional>

class EnergyMeterSession;
class OutletConnection;

// The station controller's view of one outlet's energy meter: the latest value of each
// measurand from the outlet daemon's status updates, with the time it arrived. Readers answer
// only from values younger than FreshSeconds, so a silent daemon reads as no meter data.
// Units as the daemon sends them: A, V, W, kWh; the Energy readers give Wh.
class EnergyMeter : public QObject {
    Q_OBJECT
public:
    // The age limit of every reader that has one.
    static constexpr int FreshSeconds = 120;

    // With "signedMeterData/SignedMeterCapable" set at construction, the meter owns the
    // outlet's signed-metering session.
    EnergyMeter(int port, OutletConnection* connection);
    ~EnergyMeter() override;

    // Entry i names the outlet phase (1 to 3) that meter phase i+1 feeds; 0: not connected.
    void setPhaseMapping(const QList<int>& mapping);
    QList<int> phaseMapping() const { return m_phaseMapping; }

    // Stored with the present time; NaN is ignored and leaves the old value in place.
    void setValue(SampledValue::Measurand measurand, double value);
    // Current.Import, Current.Export and Voltage stand for their three phases, always with
    // FreshSeconds.
    bool isValid(SampledValue::Measurand measurand, int maxAgeSeconds) const;

    // NaN when not fresh.
    double value(SampledValue::Measurand measurand) const;
    // 0 when not fresh.
    double valueOrZero(SampledValue::Measurand measurand) const;
    // Whatever its age; 0 when none ever arrived.
    double rawValue(SampledValue::Measurand measurand) const;
    // A value arrived at some time: the meter has that measurand.
    bool hasReported(SampledValue::Measurand measurand) const
    {
        return m_values.contains(measurand);
    }
    // Grows with every value stored: a larger count holds a newer reading.
    quint64 readingCount() const { return m_readingCount; }

    // Phase 1 to 3; NaN for any other phase or when not fresh.
    double current(int phase) const;
    double currentExport(int phase) const;
    double voltage(int phase) const;
    double powerFactor(int phase) const;
    // The largest phase current that is known; NaN when none is.
    double maxPhaseCurrent() const;
    double frequency() const;
    // W, 0 when not fresh.
    double power() const;

    // The registers in Wh; 0 Wh when not fresh, still marked valid. Callers that must know
    // ask isValid first.
    Energy totalEnergyWh() const;
    Energy totalEnergyExportedWh() const;
    // The last register values whatever their age.
    Energy lastTotalEnergyWh() const;
    Energy lastTotalEnergyExportedWh() const;
    // The daemon's session energies, whatever their age; 0 Wh when none arrived.
    Energy sessionEnergy() const;
    Energy sessionEnergyExported() const;

    // Takes the present import and export registers as the start of the next interval. A
    // register that is not fresh leaves no start, so no interval is measured against it.
    void markIntervalStart();
    // The energy in Wh since markIntervalStart for Energy.Active.Import.Interval or
    // Energy.Active.Export.Interval. Absent unless the register is fresh now and was fresh at
    // the mark, and when the register went backwards (a replaced or reset meter).
    std::optional<double> intervalEnergyWh(SampledValue::Measurand interval) const;

    // Rounded; missing when beyond the counter's range or NaN.
    static Energy toWh(double kWh);

    // Null unless the station has signed-metering meters.
    std::shared_ptr<EnergyMeterSession> session() const { return m_session; }

Q_SIGNALS:
    // A phase current moved by more than 0.5 A since it was last reported.
    void CurrentChanged(int port);

private Q_SLOTS:
    void _updateValues(uchar port, const QVariantMap& values);

private:
    double _phaseValue(SampledValue::Measurand phase1, int phase) const;
    std::optional<double> _freshRegisterWh(SampledValue::Measurand reg) const;

    int m_port;
    OutletConnection* m_connection;
    QList<int> m_phaseMapping{1, 2, 3};
    QMap<SampledValue::Measurand, double> m_values;
    QMap<SampledValue::Measurand, QDateTime> m_timestamps;
    std::array<double, 3> m_lastReportedCurrents{0, 0, 0};
    std::shared_ptr<EnergyMeterSession> m_session;
    std::optional<double> m_intervalStartImportWh;
    std::optional<double> m_intervalStartExportWh;
    quint64 m_readingCount = 0;
};
