#pragma once

#include "knenergymeter.h"
#include "measurementmanagerproxy.h"

#include <QMap>
#include <QObject>
#include <QTimer>

namespace kirnet::energy_meter {

// A meter the outlet daemon reads, polled once a second over its measurement service. Every
// call is asynchronous and bounded by the peer-call time-out, and no poll is sent while the
// previous one is pending, so a stopped or hung outlet daemon never holds the event loop.
class DbusMeter : public QObject, public EnergyMeter {
    Q_OBJECT
public:
    DbusMeter(const QString& path, int valueTimeout, QObject* parent = nullptr);
    ~DbusMeter() override;

    double current(Phase phase) const override;
    double voltage(Phase phase) const override;
    std::optional<std::int32_t> totalEnergy() const override;
    WallTime lastUpdate() const override { return m_lastUpdate; }
    double power() const override;
    double frequency() const override;
    QString meterId() const override { return m_meterId; }
    QString deviceId() const override { return m_deviceId; }
    int interval() const override { return 1; }
    QString info() const override;
    QString path() const override { return m_path; }
    MeterStatus status() const override;
    int valueTimeout() const override { return m_valueTimeout; }

private slots:
    void _updateMetervalues();
    void _updateInfo();

private:
    void _storeMetervalues(const QVariantMap& values);
    // True when the text identified the meter.
    bool _storeInfo(const QString& text);
    void _retryInfo();

    QString m_path;
    MeasurementManagerProxy* m_proxy;
    QString m_meterId;
    QString m_deviceId;
    int m_valueTimeout;
    QMap<Phase, TimedValue> m_currents;
    QMap<Phase, TimedValue> m_voltages;
    TimedValue m_frequency;
    TimedValue m_totalEnergy;
    TimedValue m_power;
    WallTime m_lastUpdate{};
    QTimer m_pollTimer;
    bool m_valuesPending = false;
    bool m_infoPending = false;
};

} // namespace kirnet::energy_meter
