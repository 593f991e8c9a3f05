#pragma once

#include "knenergymeter.h"

#include <QMap>
#include <QObject>

namespace kirnet::energy_meter {

class KnAirMqtt;

// An external kna meter that reports over MQTT to the station's broker; its values stay
// readable for the fallback time-out.
class KnAirMeter : public QObject, public EnergyMeter {
    Q_OBJECT
public:
    KnAirMeter(int fallbackTimeout, const QString& knaId, QObject* parent = nullptr);
    ~KnAirMeter() override;

    double current(Phase phase) const override;
    double voltage(Phase phase) const override;
    std::optional<std::int32_t> totalEnergy() const override;
    WallTime lastUpdate() const override { return m_lastUpdate; }
    double power() const override;
    double frequency() const override;
    QString meterId() const override { return m_meterId; }
    QString deviceId() const override { return m_knaId; }
    int interval() const override { return m_interval; }
    QString info() const override;
    QString path() const override;
    MeterStatus status() const override;
    int valueTimeout() const override { return m_fallbackTimeout; }

    KnAirMqtt* client() const { return m_mqtt; }

public slots:
    void updateCurrent(Phase phase, double phaseCurrent);
    void updateVoltage(Phase phase, double voltage);
    void updatePowerIn(double power);
    void updatePowerOut(double power);
    void updateEnergy(double energy);
    void updateInterval(int interval);
    void updateMeterId(const QString& id);
    void updateMeterType(const QString& type);
    void updateVendor(const QString& vendor);
    void updateKnaId(const QString& id);

private:
    QMap<Phase, TimedValue> m_voltages;
    QMap<Phase, TimedValue> m_currents;
    int m_fallbackTimeout;
    int m_interval = 10;
    TimedValue m_powerIn;
    TimedValue m_powerOut;
    TimedValue m_energy;
    TimedValue m_frequency;
    QString m_meterId;
    QString m_meterType;
    QString m_vendor;
    QString m_knaId;
    WallTime m_lastUpdate{};
    KnAirMqtt* m_mqtt;
};

// A new meter without parent for a meter path of the tree file: "knair" or "knair/<id>" (any
// case) is a kna meter, anything else a meter of the outlet daemon. Never null.
EnergyMeter* createMeter(const QString& path);

} // namespace kirnet::energy_meter
