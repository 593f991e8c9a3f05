/*
 * Owns the daemon's settings and is the object that other processes call over D-Bus. Reads and
 * writes split by storage kind: virtual settings go to ComputedSettings, the others to
 * SettingsStore, while OCPP keys, RFID rules, backend creation and station verbs are passed to
 * their own parts. A change is validated, stored and, for the main file, announced by a signal.
 * setup() must follow construction: it loads the files, applies them through applySettings() and
 * then starts the remaining services. Value getters that take a text key go through _valueOfKey(),
 * which holds back sensitive settings.
 */
#include "configurationmanager.h"

#include "backendcreation.h"
#include "backendfactory.h"
#include "busnames.h"
#include "comhalvernstationcoreconfigurationmanageradaptor.h"
#include "computedsettings.h"
#include "dbusmanager.h"
#include "dbusservicebackend.h"
#include "kntreefile.h"
#include "knutil.h"
#include "logging.h"
#include "ocppconfigurationkeys.h"
#include "peercalls.h"
#include "propertyhelper.h"
#include "rfidpolicy.h"
#include "secretsettings.h"
#include "settingsmigration.h"
#include "settingsstore.h"
#include "settingvalidation.h"
#include "setupservices.h"
#include "stationlink.h"
#include "stationpaths.h"
#include "sysmanagercalls.h"
#include "systemclock.h"
#include "systemverbs.h"

#include <QDBusError>

namespace {
// Joins list entries with commas, so "a" and "b" give "a,b"; other values use their own text form.
QString textOf(const SettingValue& value)
{
    // A list converts to no text of its own.
    if (value.variant().typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// What the station shows once set-up has applied every setting.
constexpr int SetupDoneIndication = 5;

// Returned by reference so that callers can assign it. A static inside a function is set up by the
// first call, whatever order the statics of other files are set up in.
ConfigurationManager*& publishedInstance()
{
    static ConfigurationManager* manager = nullptr;
    return manager;
}

// Shared by all managers and independent of them, so a provider can be set before one is
// constructed.
ConfigurationManager::StationProvider& stationProvider()
{
    static ConfigurationManager::StationProvider provider;
    return provider;
}

// A value as the log shows it: lists in list form, everything else as text.
struct Logged {
    // A reference: a Logged may live no longer than the log statement that builds it.
    const QVariant& value;
};

QDebug operator<<(QDebug debug, const Logged& logged)
{
    if (logged.value.typeId() == QMetaType::QStringList)
        return debug << logged.value.toStringList();
    return debug << logged.value.toString();
}

} // namespace

// Creates and owns its services; the next constructor borrows them, and its caller must keep them
// alive as long as the manager.
ConfigurationManager::ConfigurationManager(QObject* parent)
    : ConfigurationManager(nullptr, std::make_unique<SetupServices>(), parent)
{}

ConfigurationManager::ConfigurationManager(SetupServices& services, QObject* parent)
    : ConfigurationManager(&services, nullptr, parent)
{}

// Exactly one of services and ownServices is set. m_setupServices points at whichever it is, so
// m_ownSetupServices has to be initialised before it.
ConfigurationManager::ConfigurationManager(SetupServices* services,
                                           std::unique_ptr<SetupServices> ownServices,
                                           QObject* parent)
    : QObject(parent)
    , m_store(std::make_unique<SettingsStore>(*this))
    , m_startTime(SystemClock::current().currentUtc())
    , m_ownSetupServices(std::move(ownServices))
    , m_setupServices(services ? services : m_ownSetupServices.get())
{
    Setting::registerMetaTypes();
    // Reads through value(), so computed settings are served as well as stored ones.
    setSettingReader([](ConfigurationManager* manager, Setting setting) {
        return manager->value(setting).variant();
    });

    QDBusConnection& bus = DBusManager::instance().connection();
    m_propertyHelper = std::make_unique<PropertyHelper>(
        StationCorePaths::ConfigurationManager, StationCoreInterfaces::ConfigurationManager, &bus);

    qCDebug(lcConfig) << "ConfigurationManager" << int(Setting::KeyRangeEnd)
                      << " supported vantrel.ini settings";

    SettingsStore& store = *m_store;
    // A path that is already set is kept; an empty one takes the built-in default.
    if (store.mainPath().isEmpty()) {
        store.setMainPath(StationPaths::mainSettingsFile());
        qCWarning(lcConfig) << "Using compiled in configuration path: " << store.mainPath();
    }
    if (store.platformPath().isEmpty()) {
        store.setPlatformPath(StationPaths::platformSettingsFile());
        qCWarning(lcConfig) << "Using compiled in platform path: " << store.platformPath();
    }
    if (store.writeOnlyPath().isEmpty()) {
        store.setWriteOnlyPath(StationPaths::writeOnlySettingsFile());
        qCWarning(lcConfig) << "Using compiled in writeonly path:" << store.writeOnlyPath();
    }

    // The adaptor only describes the published interface; the bus reaches this object itself.
    m_adaptor = new ConfigurationManagerAdaptor(this);
    // Remembered so that the destructor takes back only a registration that succeeded.
    m_registered =
        DBusManager::instance().registerObject(StationCorePaths::ConfigurationManager, this);

    m_measurements = std::make_unique<MeasurementManagerProxy>(
        BusNames::SlaveController, SlaveControllerPaths::MeasurementManager, bus);
    PeerCalls::bind(*m_measurements);
    _setUpParts();
}

// Needs m_store and m_measurements to exist already. The parts get the function _station() rather
// than a pointer, so a station built later, in applySettings(), is found without telling them.
void ConfigurationManager::_setUpParts()
{
    m_computed = std::make_unique<ComputedSettings>(*this, *m_store, *m_measurements, &_station);
    m_ocppKeys = std::make_unique<OcppConfigurationKeys>(*this, *m_measurements, &_station);
    m_rfid = std::make_unique<RfidPolicy>(*this, *m_setupServices, &_station);
    m_backends = std::make_unique<BackendCreation>(*m_setupServices, &_station);
    // Relays the signal, so listeners need not know which part creates the backends.
    connect(m_backends.get(), &BackendCreation::created, this,
            &ConfigurationManager::backendCreated);
    m_verbs = std::make_unique<SystemVerbs>(*this, &_station);
}

ConfigurationManager::~ConfigurationManager()
{
    // Only when this manager is the published one, so that destroying another leaves the published
    // one in place.
    if (publishedInstance() == this)
        publishedInstance() = nullptr;
    // Before the members go, so that no call reaches a half-destroyed object.
    if (m_registered)
        DBusManager::instance().unregisterObject(StationCorePaths::ConfigurationManager);
    m_propertyHelper.reset();
    // BackendCreation keeps a reference to the setup services, so it goes while they still exist.
    m_backends.reset();
}

ConfigurationManager* ConfigurationManager::instance()
{
    return publishedInstance();
}

void ConfigurationManager::setInstance(ConfigurationManager* manager)
{
    publishedInstance() = manager;
}

void ConfigurationManager::setConfigPath(const QString& path)
{
    m_store->setMainPath(path);
}

void ConfigurationManager::setPlatformPath(const QString& path)
{
    m_store->setPlatformPath(path);
}

QString ConfigurationManager::configPath() const
{
    return m_store->mainPath();
}

QString ConfigurationManager::platformPath() const
{
    return m_store->platformPath();
}

QString ConfigurationManager::writeOnlyPath() const
{
    return m_store->writeOnlyPath();
}

QStringList ConfigurationManager::ownBackendHosts()
{
    return SettingsMigration::ownBackendHosts();
}

void ConfigurationManager::setOwnBackendHosts(const QStringList& fragments)
{
    SettingsMigration::setOwnBackendHosts(fragments);
}

void ConfigurationManager::setFileSystemSync(FileSystemSync sync)
{
    SettingsStore::setFileSystemSync(std::move(sync));
}

void ConfigurationManager::setSaveRetryDelays(int firstMs, int maxMs)
{
    SettingsStore::setSaveRetryDelays(firstMs, maxMs);
}

void ConfigurationManager::flushPendingSaves()
{
    m_store->flushPendingSaves();
}

void ConfigurationManager::setup()
{
    qCInfo(lcConfig) << "void ConfigurationManager::setup()"
                     << " -- ENTERING";
    // Comes first, because applySettings() reads the identity, protocol and endpoint from what is
    // loaded here.
    m_store->load(m_propertyHelper.get());
    applySettings();

    SetupServices& services = *m_setupServices;
    // Asked for after applySettings(), which has the services build the station. One refused key
    // gives "a not valid"; three give "a and 2 more not valid".
    if (StationLink* station = _station()) {
        station->indicate(0, SetupDoneIndication);
        // The info of a status notification is short: the first key, and how many more.
        if (const QStringList& refused = m_store->refusedAtLoad(); !refused.isEmpty())
            station->raiseConfigurationAlarm(
                refused.size() == 1 ? QStringLiteral("%1 not valid").arg(refused.first())
                                    : QStringLiteral("%1 and %2 more not valid")
                                          .arg(refused.first())
                                          .arg(refused.size() - 1));
    }
    m_alarmService = services.createAlarmService(this);
    restartEvseManager();
    if (KnUtil::isKirnetEnabled()) {
        qCDebug(lcConfig) << "setup"
                          << "Kirnet Controller, starting scheduling";
        services.startLoadBalancingController();
    }
    services.createDiagnosticManager(this);
    m_backends->setBackendStatus(new DBusServiceBackend(this));
    m_loadBalancingStatus = services.createLoadBalancingStatus(this);
}

// --- Reading and changing ---

SettingValue ConfigurationManager::value(Setting setting) const
{
    // Virtual settings are worked out at each read, which can mean a blocking bus call; the rest
    // come from the store.
    if (setting.storage() == Setting::Virtual)
        return m_computed->read(setting);
    return m_store->value(setting);
}

StationLink* ConfigurationManager::_station()
{
    // Null both when no provider is set and when the provider has no station, so callers check one
    // thing.
    const StationProvider& provider = stationProvider();
    return provider ? provider() : nullptr;
}

void ConfigurationManager::setStationProvider(StationProvider provider)
{
    stationProvider() = std::move(provider);
}

QStringList ConfigurationManager::modbusMeters() const
{
    return m_computed->modbusMeters();
}

// Derives settings from the wiring described by the arguments and returns them without storing
// them; the map holds just the phase rotation.
QMap<Setting, QString> ConfigurationManager::stationSettingsFromTree(int outletCount,
                                                                     const QString& connection1,
                                                                     const QString& connection2,
                                                                     int phaseCount1,
                                                                     int phaseCount2)
{
    QMap<Setting, QString> settings;
    settings.insert(Setting::PhaseRotation,
                    KnTreeFile::derivedPhaseRotation(outletCount, connection1, connection2,
                                                     phaseCount1, phaseCount2));
    return settings;
}

// The value is checked before its storage is looked at, so a virtual setting passes the same
// validation as a stored one. Only a setting of the main file is announced, and only after it was
// stored. A write that fails on the file also sends an error reply when the call came over the
// bus.
bool ConfigurationManager::setValue(Setting setting, const QVariant& value)
{
    // For a secret the log gets the setting's number and an empty text in place of the value.
    if (isSecretValue(setting))
        qCInfo(lcConfig) << "setValue" << int(setting.type()) << QString();
    else
        qCInfo(lcConfig) << "setValue" << int(setting.type()) << Logged{value};

    if (!validateValue(setting, value, this)) {
        qCCritical(lcConfig) << "setValue"
                             << "Setting" << setting.keyName() << "didn't validate!";
        return false;
    }

    if (setting.storage() == Setting::Virtual)
        return m_computed->write(setting, value);
    const SettingsStore::WriteResult written = m_store->write(setting, value);
    // NotStored ends quietly, while the failures below are reported as errors.
    if (written == SettingsStore::WriteResult::NotStored)
        return false;
    if (written != SettingsStore::WriteResult::Stored) {
        _refuseUnwritten(setting.keyName(), written == SettingsStore::WriteResult::DiskFull);
        return false;
    }
    // Announced as it reads back, so a list given as one text arrives as its entries.
    if (setting.storage() == Setting::Main)
        emit m_notifier.settingUpdated(setting.type(), setting.valueKind() == Setting::ListKind
                                                           ? m_store->value(setting)
                                                           : SettingValue(value));
    return true;
}

QStringList ConfigurationManager::unknownKeys(const QStringList& keys) const
{
    return m_ocppKeys->unknownKeys(keys);
}

bool ConfigurationManager::setParameter(const QString& key, const QString& value)
{
    // Refused until the store has loaded the main file.
    if (!m_store->isMainLoaded()) {
        qCCritical(lcConfig) << "setParameter"
                             << "Could not set value";
        return false;
    }
    const Setting setting(Setting::fromKey(key));
    // Restricts this entry point to the main file; setValue() alone does not make that
    // distinction.
    if (setting.storage() != Setting::Main) {
        qCCritical(lcConfig) << "setParameter"
                             << "Missing parameter from settings";
        return false;
    }
    return setValue(setting, value);
}

// Accepts a key only when the write-only settings already hold it, so no new key can be made this
// way. A message may name the key but leaves out the value. Each refusal is logged and, for a bus
// call, answered with an error.
void ConfigurationManager::setWriteOnly(const QString& key, const QString& value)
{
    if (!m_store->isWriteOnlyLoaded()) {
        _refuseWriteOnly(QStringLiteral("Writeonly handling not yet instantiated"));
        return;
    }
    if (!m_store->writeOnlyHolds(key)) {
        _refuseWriteOnly(QStringLiteral("Parameter not present in writeonly settings: ") + key);
        return;
    }
    // A secret that would read back as the default is not stored at all.
    if (!validateValue(Setting(Setting::fromKey(key)), value, this)) {
        _refuseWriteOnly(QStringLiteral("Setting ") + key + QStringLiteral(" didn't validate!"));
        return;
    }
    if (const SettingsStore::WriteResult written = m_store->writeWriteOnly(key, value);
        written != SettingsStore::WriteResult::Stored)
        _refuseUnwritten(key, written == SettingsStore::WriteResult::DiskFull);
}

// Gives a full disk its own error name, so that a caller can tell it from another write failure.
void ConfigurationManager::_refuseUnwritten(const QString& key, bool diskFull)
{
    const QString message =
        diskFull ? QStringLiteral("The disk is full: %1 was not stored").arg(key)
                 : QStringLiteral("The settings file of %1 could not be written").arg(key);
    qCCritical(lcConfig) << "setValue" << qUtf8Printable(message);
    // Outside a bus call there is no message to reply to. sendErrorReply() also suppresses the
    // normal reply, so the false that setValue() returns does not reach the bus caller.
    if (calledFromDBus())
        sendErrorReply(diskFull ? StationCoreErrors::DiskFull
                                : QDBusError::errorString(QDBusError::Failed),
                       message);
}

// Counterpart of _refuseUnwritten() for requests turned down before a write is tried.
void ConfigurationManager::_refuseWriteOnly(const QString& message)
{
    qCCritical(lcConfig) << "setWriteOnly" << qUtf8Printable(message);
    if (calledFromDBus())
        sendErrorReply(QDBusError::Failed, message);
}

bool ConfigurationManager::changeModemWanType(const QString& connectionType, const QString& apn)
{
    qCCritical(lcConfig) << "changeModemWanType"
                         << "Trying to change modem type wan";
    if (connectionType != u"modem") {
        qCCritical(lcConfig) << "changeModemWanType"
                             << "Trying to set modem connection type to: " << connectionType;
        return false;
    }
    qCCritical(lcConfig) << "changeModemWanType"
                         << "Trying to change modem type wan";
    bool stored = setValue(Setting::Wan, connectionType);
    // An empty APN leaves the stored one as it is. setValue() stands to the left of &&, so the APN
    // is tried even when the connection type was not stored, and the result is true only if both
    // were.
    if (!apn.isEmpty())
        stored = setValue(Setting::InterfaceModemApn, apn) && stored;
    return stored;
}

int ConfigurationManager::getProgramUptime()
{
    const QDateTime now = SystemClock::current().currentUtc();
    // The wall clock may have been set back since the start: started at 12:00 and now 11:00 gives
    // 0, and counting goes on from 11:00.
    if (m_startTime > now) {
        qCWarning(lcConfig) << "getProgramUptime"
                            << "Correcting startup time";
        m_startTime = now;
    }
    return int(m_startTime.secsTo(now));
}

QString ConfigurationManager::currency() const
{
    // Uses the overload that takes a Setting, so the filter in _valueOfKey() plays no part.
    return valueString(Setting(Setting::fromKey(QStringLiteral("adhoc/Currency"))));
}

// --- Bus interface ---

SettingValue ConfigurationManager::_valueOfKey(const QString& key) const
{
    const Setting setting(Setting::fromKey(key));
    // Secrets never leave the daemon; an unknown key reads as no value.
    if (setting.isSensitive() || !setting.isKey())
        return SettingValue();
    return value(setting);
}

QStringList ConfigurationManager::keys() const
{
    return m_store->mainKeys();
}

bool ConfigurationManager::isSettingSet(const QString& key)
{
    return m_store->mainHolds(key);
}

QString ConfigurationManager::valueString(Setting setting) const
{
    return textOf(value(setting));
}

// The caller cannot tell a withheld key from an unknown one: both reach textOf() as an empty
// value.
QString ConfigurationManager::valueString(const QString& key) const
{
    return textOf(_valueOfKey(key));
}

bool ConfigurationManager::valueBool(const QString& key) const
{
    return _valueOfKey(key).toBool();
}

int ConfigurationManager::valueInt(const QString& key) const
{
    return _valueOfKey(key).toInt();
}

// Sets up the station and the backend link from the current settings. The order counts: the
// station must exist before it gets its identity, and both come before a backend made at once is
// handed over.
void ConfigurationManager::applySettings()
{
    qCDebug(lcConfig) << "applySettings";
    SetupServices& services = *m_setupServices;
    services.buildStation();
    const QString identity = valueString(Setting::ChargeBoxIdentity);
    if (StationLink* station = _station())
        station->setStationIdentity(identity);

    const QList<BackendProtocol> protocols = value(Setting::Protocol).toProtocols();
    const QString url = BackendCreation::centralSystemUrl(valueString(Setting::Endpoint), identity);
    // The previous factory, with the backend it keeps, goes at the end of this applying.
    const std::unique_ptr<BackendFactory> previous = m_backends->create(protocols, url);

    services.prepareFirmwareUpgrade();
    // A status file left by an upgrade leads to a reboot only if the services also report that one
    // is required.
    if (services.upgradeStatusFileExists()) {
        if (services.isRebootRequired()) {
            qCInfo(lcConfig) << "applySettings"
                             << "Rebooting the station as there's been a previous FW upgrade.";
            resetSystem(QStringLiteral(
                "vantrel: Rebooting the station as there's been a previous FW upgrade."));
        } else {
            qCInfo(lcConfig)
                << "applySettings"
                << "Not rebooting the station although there's been a previous FW upgrade.";
        }
    }

    m_ocppKeys->apply(Setting::DevelopmentCoreDump);
    _listSettings();
}

// Logs the settings at each applying. A secret is reduced to whether it has its default value, and
// a virtual setting is named without being read, since a read could mean station or bus calls.
void ConfigurationManager::_listSettings()
{
    const bool debug = lcConfig().isDebugEnabled();
    for (const Setting& setting : Setting::all()) {
        const QString name = setting.ocppKey();
        if (isSecretValue(setting)) {
            // Saves reading the secret when the line would not be printed.
            if (!debug)
                continue;
            // Both sides are compared as text, so a stored "1" equals a default of the number 1.
            const bool isDefault =
                value(setting).toString() == QVariant(setting.defaultValue()).toString();
            qCDebug(lcConfig) << "applySettings" << name
                              << (isDefault ? "has the default value" : "has been set");
            continue;
        }
        if (setting.storage() == Setting::Virtual) {
            qCDebug(lcConfig) << "applySettings" << name << "virtual";
            continue;
        }
        const SettingValue current = value(setting);
        qCDebug(lcConfig) << "applySettings" << name << "=" << Logged{current.variant()} << "AKA"
                          << setting.keyName()
                          << (setting.storage() == Setting::Platform ? "P" : "C")
                          << (setting.isReadOnly() ? "RO" : "RW");
    }
}

void ConfigurationManager::setBackendStatus(DBusServiceBackend* backendStatus)
{
    // Replaces the object set by setup(); backends created from then on report to it.
    m_backends->setBackendStatus(backendStatus);
}

// --- RFID reader ---

bool ConfigurationManager::outletUsesRfidReader(int port, bool includePending) const
{
    return m_rfid->outletUsesReader(port, includePending);
}

bool ConfigurationManager::isRfidReaderNeeded(bool includePending) const
{
    return m_rfid->isReaderNeeded(includePending);
}

bool ConfigurationManager::isRfidReaderShared() const
{
    return m_rfid->isReaderShared();
}

void ConfigurationManager::applyRfidEnabled()
{
    m_rfid->applyEnabled();
}

// --- OCPP configuration keys ---

bool ConfigurationManager::isParameterFiltered(Setting setting) const
{
    return m_ocppKeys->isFiltered(setting);
}

QList<KeyValue> ConfigurationManager::ocppGetConfigurationWithNoKeys()
{
    return m_ocppKeys->getAll();
}

QList<KeyValue> ConfigurationManager::ocppGetConfiguration(const QStringList& keys)
{
    return m_ocppKeys->get(keys);
}

int ConfigurationManager::changeConfiguration(const QString& key, const QString& value)
{
    return m_ocppKeys->change(key, value);
}

// --- Station verbs ---

QString ConfigurationManager::outletState(int port) const
{
    return m_verbs->outletState(port);
}

QString ConfigurationManager::outletMode(int port) const
{
    return m_verbs->outletMode(port);
}

int ConfigurationManager::numOutlets() const
{
    return m_verbs->numOutlets();
}

void ConfigurationManager::reloadChargingProfiles()
{
    m_verbs->reloadChargingProfiles();
}

QString ConfigurationManager::checkChargingProfiles(const QString& content)
{
    return m_verbs->checkChargingProfiles(content);
}

// Answers in two ways. A local call waits for the connection state and returns the full map; a bus
// call returns an empty map that Qt discards, and the real reply is sent from the callback.
QVariantMap ConfigurationManager::systemStatus()
{
    QVariantMap status = m_verbs->status(m_backends->backendStatus());
    const QString internet = QStringLiteral("hasInternetConnection");
    if (!calledFromDBus()) {
        status.insert(internet, hasWanConnection());
        return status;
    }
    // The connection state comes from the system manager: answered once it is known, without
    // holding the event loop for it.
    setDelayedReply(true);
    // The callback owns copies of the request, the connection and the map and does not use this
    // manager, so it may run after this method has returned. It is mutable because it adds the
    // connection state to its own copy.
    fetchWanConnection(
        [request = message(), bus = connection(), status, internet](bool wan) mutable {
            status.insert(internet, wan);
            bus.send(request.createReply(QVariant::fromValue(status)));
        });
    return {};
}

void ConfigurationManager::rebootSystem()
{
    m_verbs->reboot();
}

void ConfigurationManager::softwareUpgrade(const QString& url)
{
    m_verbs->softwareUpgrade(url);
}

void ConfigurationManager::alwaysFail()
{
    m_verbs->alwaysFail();
}

void ConfigurationManager::regularFail()
{
    m_verbs->regularFail();
}

void ConfigurationManager::disconnectNow()
{
    m_verbs->disconnectNow();
}

// Both must hold: ISO 15118 is the outlet's preferred charge mode, and a PLC modem is there to
// carry it.
bool ConfigurationManager::runsIso(uint port)
{
    return getChargeModePriority(port) == u"iso15118" && hasPlc(port);
}

// A capable outlet still has no PLC when its modem setting is empty or "none".
bool ConfigurationManager::hasPlc(uint port)
{
    if (!getPlcCapable(port))
        return false;
    const QString modem = getPlcModem(port);
    return !modem.isEmpty() && modem != u"none";
}

QString ConfigurationManager::getChargeModePriority(uint port)
{
    // The port becomes part of the key: port 2 reads outlet/2/charge_mode_priority. A port for
    // which no such key exists reads as no value.
    return valueString(QStringLiteral("outlet/%1/charge_mode_priority").arg(port));
}

QString ConfigurationManager::getRoaming(uint port)
{
    // Here the port is a suffix, so port 1 reads adhoc/WebPaymentsRoamingEvseId1.
    return valueString(QStringLiteral("adhoc/WebPaymentsRoamingEvseId%1").arg(port));
}

bool ConfigurationManager::getPlcCapable(uint port) const
{
    return valueBool(QStringLiteral("outlet/%1/plc_capable").arg(port));
}

QString ConfigurationManager::getPlcModem(uint port)
{
    return valueString(QStringLiteral("outlet/%1/plc_modem").arg(port));
}

ModelVersion ConfigurationManager::getModelVersion()
{
    const QString version = valueString(Setting::ChargingStationModelVersion);
    // The version texts count for this model alone: "v2" on another model gives Unknown, as does a
    // version of this model that is not listed below.
    if (valueString(Setting::ChargingStationModel) != u"Halvern Arc")
        return ModelVersion::Unknown;
    if (version == u"v2")
        return ModelVersion::ArcV2;
    if (version == u"v3")
        return ModelVersion::ArcV3;
    if (version == u"v3m")
        return ModelVersion::ArcV3m;
    return ModelVersion::Unknown;
}

bool ConfigurationManager::useSignedMeterData() const
{
    return valueBool(Setting::SignedMeterDataSignedMeterCapable);
}
