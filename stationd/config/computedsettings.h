#pragma once

#include "measurementmanagerproxy.h"
#include "setting.h"
#include "settingvalue.h"
#include "stationlink.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class ConfigurationManager;
class SettingsStore;

// The settings no file holds: answered from the station, the outlet daemon's meters, the
// platform's identity and the system manager at each read.
class ComputedSettings {
public:
    ComputedSettings(const ConfigurationManager& manager, const SettingsStore& store,
                     MeasurementManagerProxy& measurements, StationSource station);

    // An invalid value for a number that is no computed setting.
    SettingValue read(Setting setting) const;
    // Only the heartbeat interval is written, to the station; false without one.
    bool write(Setting setting, const QVariant& value);

    // The meters the outlet daemon reads; empty when it cannot be asked.
    QStringList modbusMeters() const;

    // A meter reading in kWh as whole Wh, cut toward zero; none for no number or one beyond
    // range.
    static std::optional<qint64> wattHoursOf(double kiloWattHours);

private:
    QString _readMeterSerial(const QString& meter) const;
    QString _readMeterTotalEnergy(const QString& meter) const;
    QString _readMeterCurrent(const QString& meter) const;
    QString _readModel() const;
    QString _readModelVersion() const;
    QString _readVendor() const;
    QString _readMeterPublicKey(int port) const;
    QString _readContactorCycleCount(int port) const;
    QStringList _readPhaseSequence() const;
    QString _readConnectorPhaseRotation() const;
    QString _readCustomizationCtrlSupported() const;
    QString _readModemFirmware() const;

    const ConfigurationManager& m_manager;
    const SettingsStore& m_store;
    MeasurementManagerProxy& m_measurements;
    StationSource m_station;
};
