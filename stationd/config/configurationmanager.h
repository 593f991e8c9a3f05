#pragma once

#include "configurationupdatenotifier.h"
#include "keyvalue.h"
#include "measurementmanagerproxy.h"
#include "setting.h"
#include "settingvalue.h"
#include "storagereserve.h"

#include <QDateTime>
#include <QDBusContext>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <bitset>
#include <functional>
#include <memory>
#include <optional>

class Backend;
class BackendCreation;
class BackendFactory;
class ComputedSettings;
class ConfigurationManagerAdaptor;
class DBusServiceBackend;
class OcppConfigurationKeys;
class PropertyHelper;
class RfidPolicy;
class SettingsStore;
class SetupServices;
class StationLink;
class SystemVerbs;

// The hardware model version, from the model settings. Not a bus type.
enum class ModelVersion {
    Unknown = 0,
    ArcV2 = 1,
    ArcV3 = 2,
    ArcV3m = 3,
};

// The station controller's one configuration store: the main, platform and write-only INI
// files and the platform environment map. Reads are served from memory; every write reaches
// its file through a crash-safe save that keeps the file's owner, group and mode.
// On the bus it exports exactly its public slots and signals; everything else stays inside.
// It coordinates parts of its own, one per concern: the files (SettingsStore), the central
// system's keys (OcppConfigurationKeys), the computed settings (ComputedSettings), the RFID
// reader (RfidPolicy), the backend (BackendCreation) and the station verbs (SystemVerbs).
class ConfigurationManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.halvern.stationcore.ConfigurationManager")
public:
    // Set-up builds only the store itself, through services of its own that build nothing.
    explicit ConfigurationManager(QObject* parent = nullptr);
    // Set-up builds the station and the rest through services, which outlive the manager.
    explicit ConfigurationManager(SetupServices& services, QObject* parent = nullptr);
    ~ConfigurationManager() override;

    // The daemon's configuration store, published once by the main routine.
    static ConfigurationManager* instance();
    static void setInstance(ConfigurationManager* manager);

    // Only before setup.
    void setConfigPath(const QString& path);
    void setPlatformPath(const QString& path);
    QString configPath() const;
    QString platformPath() const;
    QString writeOnlyPath() const;

    // Loads the settings files, applies the settings (which builds the station and the
    // central-system backend) and creates set-up's bus objects. Throws ExceptionConfig when a
    // required file is missing or unreadable; then nothing after the loading runs.
    void setup();

    // Never fails: a missing or invalid stored value reads as the setting's default; an
    // invalid value only for a number that is no setting.
    SettingValue value(Setting setting) const;
    // A list setting as its entries joined with ",", as GetConfiguration gives it.
    QString valueString(Setting setting) const;
    int valueInt(Setting setting) const { return value(setting).toInt(); }
    bool valueBool(Setting setting) const { return value(setting).toBool(); }

    // Validates, stores, saves and, for a main-file setting, announces the value. False when
    // it did not validate, its file is not loaded or the file could not be written; a bus
    // caller gets the last as an error (StationCoreErrors::DiskFull for a full disk).
    bool setValue(Setting setting, const QVariant& value);

    // The OCPP key names that name no setting, in their order. After ocppGetConfiguration of the
    // same names, a meter it answered is not among them.
    QStringList unknownKeys(const QStringList& keys) const;

    // The central system's view of the configuration. Secrets and settings of hardware the
    // station lacks are never listed; meters of the outlet daemon appear as read-only keys.
    enum ConfigurationStatus {
        Accepted = 0,
        Rejected = 1,
        RebootRequired = 2,
        NotSupported = 3,
    };
    // In request order; an empty list asks for everything reportable.
    QList<KeyValue> ocppGetConfiguration(const QStringList& keys);
    QList<KeyValue> ocppGetConfigurationWithNoKeys();
    // A ConfigurationStatus.
    int changeConfiguration(const QString& key, const QString& value);
    // The setting belongs to hardware this station does not have.
    bool isParameterFiltered(Setting setting) const;

    // Whether the RFID reader serves an outlet; includePending counts an outlet whose switch to
    // inoperative is still pending.
    bool isRfidReaderNeeded(bool includePending) const;
    bool outletUsesRfidReader(int port, bool includePending) const;
    // One reader serves both outlets.
    bool isRfidReaderShared() const;
    // Switches the reader's LEDs to match and restarts the reader daemon.
    void applyRfidEnabled();

    // How long a changed RFID, authorization-mode or log-level setting waits before it acts.
    static constexpr int DelayedEffectMs = 1000;

    ConfigurationUpdateNotifier* notifier() { return &m_notifier; }

    QString currency() const;
    // Not a slot: its result has no bus type.
    ModelVersion getModelVersion();

    // The station model the computed settings and station methods ask. Until one is installed
    // the station reads as one without outlets.
    using StationProvider = std::function<StationLink*()>;
    static void setStationProvider(StationProvider provider);

    // The backend-status object whose state the system status reports; none until set-up.
    void setBackendStatus(DBusServiceBackend* backendStatus);

    // The meters the outlet daemon reads; empty when it cannot be asked.
    QStringList modbusMeters() const;

    // The station's PhaseRotation as the load-balancing tree works it out from the outlets of
    // this station in the tree: their number, connection texts ("switch" or a phase list) and
    // phase counts.
    static QMap<Setting, QString> stationSettingsFromTree(int outletCount,
                                                          const QString& connection1,
                                                          const QString& connection2,
                                                          int phaseCount1, int phaseCount2);

    // Whole seconds since the manager was built; follows a clock that was set back.
    int getProgramUptime();

    // Parts of the host names of the maker's own central systems; a main file without the
    // central-system extensions setting gets them when its endpoint names one of these.
    static QStringList ownBackendHosts();
    static void setOwnBackendHosts(const QStringList& fragments);

    // The flush of the saved file's folder that ends every save (the writer flushes the file
    // itself; nothing else is flushed). Tests count it; an empty function restores the real one.
    using FileSystemSync = std::function<void()>;
    static void setFileSystemSync(FileSystemSync sync);

    // A save that fails is tried again after firstMs, the wait doubling up to maxMs, until it
    // succeeds. Tests shorten the waits; 0 or less restores a default (1 s, 60 s).
    static void setSaveRetryDelays(int firstMs, int maxMs);
    // Writes what is waiting to be saved now: a requested save of the main file and every
    // save waiting for its retry. The orderly stop calls it.
    void flushPendingSaves();

Q_SIGNALS:
    // Declared for the interface's listeners; this object never sends them.
    void PubliclyReachable();
    void timeChanged();
    // Each time a new backend has been handed to the station and the other holders.
    void backendCreated();

    // The bus interface as its XML describes it, in its order: every public slot and signal is
    // served. Keys are looked up exactly, with or without "ocpp/"; secrets read as empty, false
    // or 0.
public Q_SLOTS:
    QStringList keys() const;
    bool isSettingSet(const QString& key);
    QString valueString(const QString& key) const;
    bool valueBool(const QString& key) const;
    int valueInt(const QString& key) const;
    void applySettings();
    bool changeModemWanType(const QString& connectionType, const QString& pppApn);
    // A main-file setting by its key text.
    bool setParameter(const QString& key, const QString& _iniPathValue);
    // A key the write-only file already holds; a value that does not validate is refused.
    // Refusals are logged and, for a bus caller, answered with an error.
    void setWriteOnly(const QString& key, const QString& _iniPathValue);
    QString outletState(int port) const;
    QString outletMode(int port) const;
    int numOutlets() const;
    void reloadChargingProfiles();
    // Why the station would not load the text as its profiles file, empty when it would.
    QString checkChargingProfiles(const QString& content);
    QVariantMap systemStatus();
    void rebootSystem();
    void softwareUpgrade(const QString& url);
    void alwaysFail();
    void regularFail();
    void disconnectNow();
    // The station's own questions, on the bus as well; the web backend and the service tool do
    // not use them.
    bool runsIso(uint port);
    bool hasPlc(uint port);
    QString getChargeModePriority(uint port);
    QString getRoaming(uint port);
    bool getPlcCapable(uint port) const;
    QString getPlcModem(uint port);
    bool useSignedMeterData() const;

private:
    // services when given, else ownServices.
    ConfigurationManager(SetupServices* services, std::unique_ptr<SetupServices> ownServices,
                         QObject* parent);
    void _setUpParts();
    SettingValue _valueOfKey(const QString& key) const;
    static StationLink* _station();
    void _refuseWriteOnly(const QString& message);
    // Logs a write its file did not take and answers a bus caller with the error.
    void _refuseUnwritten(const QString& key, bool diskFull);
    void _listSettings();

    ConfigurationUpdateNotifier m_notifier;
    std::unique_ptr<SettingsStore> m_store;
    QDateTime m_startTime;
    std::unique_ptr<PropertyHelper> m_propertyHelper;
    ConfigurationManagerAdaptor* m_adaptor = nullptr;
    bool m_registered = false;
    std::unique_ptr<MeasurementManagerProxy> m_measurements;
    // The services of a manager built without any; they build nothing.
    std::unique_ptr<SetupServices> m_ownSetupServices;
    SetupServices* m_setupServices = nullptr;
    std::unique_ptr<ComputedSettings> m_computed;
    std::unique_ptr<OcppConfigurationKeys> m_ocppKeys;
    std::unique_ptr<RfidPolicy> m_rfid;
    std::unique_ptr<BackendCreation> m_backends;
    std::unique_ptr<SystemVerbs> m_verbs;
    QPointer<QObject> m_alarmService;
    QPointer<QObject> m_loadBalancingStatus;
};
