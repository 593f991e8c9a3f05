#pragma once

#include "keyvalue.h"
#include "measurementmanagerproxy.h"
#include "setting.h"
#include "stationlink.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class ConfigurationManager;

// The central system's view of the configuration: which keys GetConfiguration reports and
// ChangeConfiguration accepts, and what a changed setting does at once. Secrets and settings of
// hardware the station lacks are never listed; meters of the outlet daemon appear as
// read-only keys.
class OcppConfigurationKeys {
public:
    OcppConfigurationKeys(ConfigurationManager& manager, MeasurementManagerProxy& measurements,
                          StationSource station);

    // The key names that name no setting, in their order. After get() of the same names, a
    // meter it answered is not among them.
    QStringList unknownKeys(const QStringList& keys) const;
    // In request order; an empty list asks for everything reportable.
    QList<KeyValue> get(const QStringList& keys);
    QList<KeyValue> getAll();
    // A ConfigurationManager::ConfigurationStatus.
    int change(const QString& key, const QString& value);
    // The setting belongs to hardware this station does not have.
    bool isFiltered(Setting setting) const;
    // Hands the stored value to the station; false when it only acts after a reboot.
    bool apply(Setting setting);

private:
    KeyValue _makeKeyValue(const QString& name, Setting setting);
    std::optional<KeyValue> _meterEnergyEntry(const QString& key, const QString& meter,
                                              const char* operation);

    ConfigurationManager& m_manager;
    MeasurementManagerProxy& m_measurements;
    StationSource m_station;
    // The meters the last GetConfiguration answered, for the unknown keys of the same request.
    QStringList m_lastRequestedKeys;
    QSet<QString> m_answeredMeterKeys;
};
