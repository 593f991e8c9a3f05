#include "configurationmanager.h"

#include "abandonedlock.h"
#include "backend.h"
#include "backendfactory.h"
#include "busnames.h"
#include "chargestate.h"
#include "comhalvernstationcoreconfigurationmanageradaptor.h"
#include "comorvexsysmanagermodeminterface.h"
#include "dbusmanager.h"
#include "dbusservicebackend.h"
#include "exceptionconfig.h"
#include "kntreefile.h"
#include "knutil.h"
#include "logging.h"
#include "peercalls.h"
#include "phaselist.h"
#include "platformenvironment.h"
#include "propertyhelper.h"
#include "settingvalidation.h"
#include "setupservices.h"
#include "stationlink.h"
#include "stationpaths.h"
#include "storagehealth.h"
#include "sysmanagercalls.h"
#include "systemclock.h"
#include "timeutil.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusReply>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <grp.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Beside the settings files: the space held back for their saves on a full disk.
const QString ReserveFileName = QStringLiteral("storage.reserve");

constexpr mode_t NewFileMode = 0640;
// The main and the write-only file hold secrets (the registry's sensitive keys, the modem's
// credentials): never readable by others, whatever mode they had. The web backend writes both,
// so they are shared read-write with the group of the programs that read and write settings.
constexpr mode_t SecretFileMode = 0660;
const char* const SettingsGroup = "configfiles";
constexpr mode_t PermissionBits = 07777;
// What the station shows once set-up has applied every setting.
constexpr int SetupDoneIndication = 5;

ConfigurationManager*& publishedInstance()
{
    static ConfigurationManager* manager = nullptr;
    return manager;
}

ConfigurationManager::FileSystemSync& fileSystemSyncOverride()
{
    static ConfigurationManager::FileSystemSync sync;
    return sync;
}

ConfigurationManager::StationProvider& stationProvider()
{
    static ConfigurationManager::StationProvider provider;
    return provider;
}

struct SaveRetryDelays {
    int firstMs = 1000;
    int maxMs = 60000;
};

SaveRetryDelays& saveRetryDelays()
{
    static SaveRetryDelays delays;
    return delays;
}

// The writer's error status stays once set, so after a failure a write is known by the new
// file that the writer renames into place.
bool writeSettings(QSettings* settings, const QByteArray& nativePath)
{
    struct stat before {};
    const bool existed = ::stat(nativePath.constData(), &before) == 0;
    settings->sync();
    if (settings->status() == QSettings::NoError)
        return true;
    struct stat after {};
    if (::stat(nativePath.constData(), &after) != 0)
        return false;
    return !existed || after.st_ino != before.st_ino || after.st_dev != before.st_dev;
}

// Meter identifiers of the outlet daemon: the site's home meter and the outlets' meters.
const QString HomeMeter = QStringLiteral("modbus/1/222");
const QString Outlet1Meter = QStringLiteral("modbus/2/1");
const QString Outlet2Meter = QStringLiteral("modbus/2/2");

QStringList& ownBackendHostList()
{
    static QStringList hosts{QStringLiteral("ocpp.orvex.example"),
                             QStringLiteral("central.orvex.example")};
    return hosts;
}

void syncFileSystems()
{
    if (const auto& sync = fileSystemSyncOverride())
        sync();
    else
        ::sync();
}

const QRegularExpression& listSeparator()
{
    static const QRegularExpression separator(QStringLiteral(",\\s*"));
    return separator;
}

QStringList splitSingleItem(QStringList items)
{
    if (items.size() != 1)
        return items;
    QStringList parts = items.first().split(listSeparator());
    for (QString& part : parts)
        part = part.trimmed();
    return parts;
}

QString pathFromEnvironment(const char* name)
{
    return QString::fromLatin1(qgetenv(name));
}

QString textOf(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// A value as the log shows it: lists in list form, everything else as text.
struct Logged {
    const QVariant& value;
};

QDebug operator<<(QDebug debug, const Logged& logged)
{
    if (logged.value.typeId() == QMetaType::QStringList)
        return debug << logged.value.toStringList();
    return debug << logged.value.toString();
}

// Values that never leave the daemon: the registry's secrets and the modem's credentials. They
// are left out of the bus announcement, the central system's listing and the log.
bool isSecretValue(Setting setting)
{
    return setting.isSensitive() || setting.type() == Setting::InterfaceModemPin ||
           setting.type() == Setting::InterfaceModemApnPassword;
}

// A meter reading in kWh as whole Wh, cut toward zero; none for no number or one beyond range.
std::optional<qint64> wattHoursOf(double kiloWattHours)
{
    const double wattHours = std::trunc(kiloWattHours * 1000.0);
    if (!std::isfinite(wattHours) || std::abs(wattHours) >= 9.0e18)
        return std::nullopt;
    return qint64(wattHours);
}

// The settings group, or the file's own group where the system has no such group.
gid_t secretFileGroup(gid_t current)
{
    const struct group* shared = ::getgrnam(SettingsGroup);
    return shared ? shared->gr_gid : current;
}

// Created empty with its final mode, so that the writer's temporary copy inherits that mode
// and no secret ever sits in a file others may read.
bool createEmptyFile(const QByteArray& path, mode_t mode)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool modeSet = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return modeSet;
}

// The rename that replaced the file lasts a power loss only once its folder is on disk.
void syncFolderOf(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void removeAbandonedLock(const QString& path)
{
    const QString lockPath = path + QStringLiteral(".lock");
    if (AbandonedLock::removeIfAbandoned(QFile::encodeName(lockPath).toStdString()))
        qCWarning(lcConfig) << "_saveConfig"
                            << "Removed the abandoned lock file" << lockPath;
}

// What a store without the daemon's areas builds: nothing beyond itself.
SetupServices& noSetupServices()
{
    static SetupServices none;
    return none;
}

} // namespace

ConfigurationManager::ConfigurationManager(QObject* parent)
    : ConfigurationManager(noSetupServices(), parent)
{}

ConfigurationManager::ConfigurationManager(SetupServices& services, QObject* parent)
    : QObject(parent)
    , m_mainPath(pathFromEnvironment("VT_VANTRELCONFIG"))
    , m_platformPath(pathFromEnvironment("VT_PLATFORMCONFIGINI"))
    , m_writeOnlyPath(pathFromEnvironment("VT_WRITEONLYCONFIGINI"))
    , m_startTime(SystemClock::current().currentUtc())
    , m_setupServices(&services)
{
    Setting::registerMetaTypes();
    setSettingReader([](ConfigurationManager* manager, Setting setting) {
        return manager->value(setting).variant();
    });

    QDBusConnection& bus = DBusManager::instance().connection();
    m_propertyHelper = std::make_unique<PropertyHelper>(
        StationCorePaths::ConfigurationManager, StationCoreInterfaces::ConfigurationManager, &bus);

    qCDebug(lcConfig) << "ConfigurationManager" << int(Setting::KeyRangeEnd)
                      << " supported vantrel.ini settings";

    if (m_mainPath.isEmpty()) {
        m_mainPath = StationPaths::mainSettingsFile();
        qCWarning(lcConfig) << "Using compiled in configuration path: " << m_mainPath;
    }
    if (m_platformPath.isEmpty()) {
        m_platformPath = StationPaths::platformSettingsFile();
        qCWarning(lcConfig) << "Using compiled in platform path: " << m_platformPath;
    }
    if (m_writeOnlyPath.isEmpty()) {
        m_writeOnlyPath = StationPaths::writeOnlySettingsFile();
        qCWarning(lcConfig) << "Using compiled in writeonly path:" << m_writeOnlyPath;
    }

    // The adaptor only describes the published interface; the bus reaches this object itself.
    m_adaptor = new ConfigurationManagerAdaptor(this);
    m_registered =
        DBusManager::instance().registerObject(StationCorePaths::ConfigurationManager, this);

    m_measurements = std::make_unique<MeasurementManagerProxy>(
        BusNames::SlaveController, SlaveControllerPaths::MeasurementManager, bus);
    PeerCalls::bind(*m_measurements);
}

ConfigurationManager::~ConfigurationManager()
{
    if (publishedInstance() == this)
        publishedInstance() = nullptr;
    // Before the members go, so that no call reaches a half-destroyed object.
    if (m_registered)
        DBusManager::instance().unregisterObject(StationCorePaths::ConfigurationManager);
    m_propertyHelper.reset();
    m_backendFactory.reset();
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
    m_mainPath = path;
}

void ConfigurationManager::setPlatformPath(const QString& path)
{
    m_platformPath = path;
}

QStringList ConfigurationManager::ownBackendHosts()
{
    return ownBackendHostList();
}

void ConfigurationManager::setOwnBackendHosts(const QStringList& fragments)
{
    ownBackendHostList() = fragments;
}

void ConfigurationManager::setFileSystemSync(FileSystemSync sync)
{
    fileSystemSyncOverride() = std::move(sync);
}

void ConfigurationManager::setup()
{
    qCInfo(lcConfig) << "void ConfigurationManager::setup()"
                     << " -- ENTERING";
    _loadSettingsFiles();
    applySettings();

    SetupServices& services = *m_setupServices;
    if (StationLink* station = _station())
        station->indicate(0, SetupDoneIndication);
    m_alarmService = services.createAlarmService(this);
    restartEvseManager();
    if (KnUtil::isKirnetEnabled()) {
        qCDebug(lcConfig) << "setup"
                          << "Kirnet Controller, starting scheduling";
        services.startLoadBalancingController();
    }
    services.createDiagnosticManager(this);
    m_backendStatus = new DBusServiceBackend(this);
    m_loadBalancingStatus = services.createLoadBalancingStatus(this);
}

// --- Loading ---

void ConfigurationManager::_loadSettingsFiles()
{
    _loadPlatformConfig(m_platformPath);
    _loadMainConfig(m_mainPath);
    _loadWriteOnlyConfig(m_writeOnlyPath);
    m_platformMap = environmentMap();
    _forgetCachedValues();
}

void ConfigurationManager::_readConfig(const QString& path, QSettings*& slot, bool required)
{
    qCDebug(lcConfig) << "_readConfig"
                      << "Reading settings from " << path;
    if (slot) {
        slot->deleteLater();
        slot = nullptr;
    }
    _forgetCachedValues();
    if (required && !QFileInfo::exists(path)) {
        qCCritical(lcConfig) << "_readConfig" << ExceptionConfig::FileMissing << path;
        throw ExceptionConfig(ExceptionConfig::FileMissing);
    }
    slot = new QSettings(path, QSettings::IniFormat);
    // Only the manager's saves write the file, so that each keeps owner and mode.
    slot->installEventFilter(this);
    if (slot->status() != QSettings::NoError) {
        qCCritical(lcConfig) << "_readConfig" << ExceptionConfig::AccessError << path;
        throw ExceptionConfig(ExceptionConfig::AccessError);
    }
    if (&slot == &m_mainSettings || &slot == &m_writeOnlySettings)
        _protectSecretFile(path);
    qCDebug(lcConfig) << "_readConfig"
                      << "Settings from " << path << " loaded";
}

// Applied at loading too, so a file left readable by an older release or copied from an
// example is closed before anything is written to it.
void ConfigurationManager::_protectSecretFile(const QString& path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat status {};
    if (::stat(nativePath.constData(), &status) != 0)
        return;
    if ((status.st_mode & PermissionBits) != SecretFileMode &&
        ::chmod(nativePath.constData(), SecretFileMode) != 0)
        qCCritical(lcConfig) << "_saveConfig"
                             << "Failed to set permissions on" << path;
    const gid_t group = secretFileGroup(status.st_gid);
    if (group != status.st_gid && ::chown(nativePath.constData(), uid_t(-1), group) != 0)
        qCCritical(lcConfig) << "_saveConfig"
                             << "Failed to set owner of" << path;
}

void ConfigurationManager::_loadPlatformConfig(const QString& path)
{
    _readConfig(path, m_platformSettings, true);
}

void ConfigurationManager::_loadMainConfig(const QString& path)
{
    // The settings files' share of the disk, beside them, before any save needs it.
    const QString reservePath = QFileInfo(path).absoluteDir().filePath(ReserveFileName);
    if (!m_reserve || m_reserve->filePath() != reservePath)
        m_reserve = std::make_unique<StorageReserve>(reservePath, StorageReserve::DefaultSize);
    _readConfig(path, m_mainSettings, true);
    _manageDeprecatedSettings();
    _fillMissingDefaults();
    _fixListSettings();
    _saveConfigRequest();
}

void ConfigurationManager::_loadWriteOnlyConfig(const QString& path)
{
    _readConfig(path, m_writeOnlySettings, false);
    bool added = false;
    for (const Setting& setting : Setting::all()) {
        if (setting.storage() != Setting::WriteOnly)
            continue;
        const QString key = setting.keyName();
        if (!m_writeOnlySettings->contains(key)) {
            m_writeOnlySettings->setValue(key, setting.defaultValue());
            added = true;
        }
    }
    _forgetCachedValues();
    // Written now, so that the file exists with its keys and its own mode from the start.
    if (added)
        _saveConfig(m_writeOnlySettings, m_writeOnlyPath);
}

void ConfigurationManager::_fillMissingDefaults()
{
    for (const Setting& setting : Setting::all()) {
        if (setting.isDeprecated() || setting.storage() != Setting::Main)
            continue;
        const QString key = setting.keyName();
        if (!m_mainSettings->contains(key)) {
            m_mainSettings->setValue(key, setting.defaultValue());
        } else if (!validateValue(setting, m_mainSettings->value(key), this)) {
            qCWarning(lcConfig) << "_fillMissingDefaults"
                                << "Replacing the invalid value of" << key << "with its default";
            m_mainSettings->setValue(key, setting.defaultValue());
        }
    }
    _forgetCachedValues();
}

void ConfigurationManager::_fixListSettings()
{
    static constexpr Setting::Type ListSettings[] = {
        Setting::CustomizationCtrlEnabled,
        Setting::MeterValuesSampledData,
        Setting::MeterValuesAlignedData,
        Setting::TimeSource,
        Setting::Availability,
        Setting::Protocol,
    };
    for (const Setting::Type type : ListSettings) {
        const QStringList items = value(type).toStringList();
        if (items.size() == 1)
            setValue(type, splitSingleItem(items));
    }
}

// --- Migration of older main files ---

bool ConfigurationManager::_holdsOldLayout() const
{
    for (const Setting& setting : Setting::all()) {
        if (setting.storage() == Setting::Main && setting.isDeprecated() &&
            m_mainSettings->contains(setting.keyName()))
            return true;
    }
    return false;
}

void ConfigurationManager::_manageDeprecatedSettings()
{
    QSettings& file = *m_mainSettings;
    const auto present = [&file](Setting::Type type) {
        return file.contains(Setting::keyName(type));
    };
    QVariantMap changed;
    const auto migrate = [this, &changed](Setting::Type type, const QVariant& newValue) {
        changed.insert(Setting::keyName(type), newValue);
        setValue(type, newValue);
    };

    // Rule 1: the maker's own central systems understand the extensions.
    if (!present(Setting::CustomizationCtrlEnabled)) {
        const QString endpoint = valueString(Setting::Endpoint);
        for (const QString& host : ownBackendHosts()) {
            if (host.isEmpty() || !endpoint.contains(host))
                continue;
            qCInfo(lcConfig) << "_manageDeprecatedSettings"
                             << "Backfilling CustomizationCtrlEnabled as it looks like a Orvex "
                                "backend";
            setValue(Setting::CustomizationCtrlEnabled, QStringLiteral("se.halvern.extendedauth"));
            break;
        }
    }

    // Rule 2: measurands that are no longer offered. Read as stored: the old names do not
    // validate any more, so a validated read would only ever see the default.
    for (const Setting::Type type :
         {Setting::MeterValuesAlignedData, Setting::MeterValuesSampledData}) {
        const QString key = Setting::keyName(type);
        QStringList measurands = splitSingleItem(file.contains(key) ? file.value(key).toStringList()
                                                                    : value(type).toStringList());
        bool listChanged = false;
        for (const char* phase : {"Current.Import.L1", "Current.Import.L2", "Current.Import.L3"}) {
            const QString name = QString::fromLatin1(phase);
            if (measurands.contains(name)) {
                measurands.removeAll(name);
                measurands.append(QStringLiteral("Current.Import"));
                listChanged = true;
            }
        }
        const QString offered = QStringLiteral("Power.Offered");
        if (!measurands.isEmpty() && measurands.contains(offered)) {
            measurands.removeAll(offered);
            listChanged = true;
        }
        if (listChanged) {
            measurands.removeDuplicates();
            setValue(type, measurands);
        }
    }

    // Rule 3: home automation moved out of the development keys.
    if (!present(Setting::AutomationMqttEnabled)) {
        if (valueBool(Setting::DevelopmentHaEnabled))
            setValue(Setting::AutomationMqttEnabled, true);
        const QString server = valueString(Setting::DevelopmentHaMqttServer);
        if (!server.isEmpty())
            setValue(Setting::AutomationMqttServer, server);
        const QString baseTopic = valueString(Setting::DevelopmentHaMqttBaseTopic);
        if (!baseTopic.isEmpty())
            setValue(Setting::AutomationMqttBaseTopic, baseTopic);
    }

    // Rules 4 and 6 carry the old station-wide SSH switch over to the interfaces. A file
    // without any old key is a new one: its firewall keys keep their closed defaults.
    const bool oldLayout = _holdsOldLayout();
    const bool ssh = valueInt(Setting::SshPort) > 0;

    if (oldLayout) {
        for (const Setting::Type type :
             {Setting::InterfaceConfigFirewallSsh, Setting::InterfaceEthFirewallSsh,
              Setting::InterfaceWlan0FirewallSsh}) {
            if (!present(type))
                migrate(type, ssh);
        }
    }

    // Rule 5: the modem has one name whatever its link.
    const QString wan = valueString(Setting::Wan);
    if (wan == u"ppp0" || wan == u"wwan0") {
        qCInfo(lcConfig) << "_manageDeprecatedSettings"
                         << "WAN was set to" << wan << ", migrating to 'modem'";
        migrate(Setting::Wan, QStringLiteral("modem"));
    }

    if (oldLayout && !present(Setting::InterfaceModemFirewallSsh)) {
        qCInfo(lcConfig) << "_manageDeprecatedSettings"
                         << "Modem SSH setting not present, migrating...";
        bool modemSsh = ssh;
        if (present(Setting::InterfaceWwan0FirewallSsh) ||
            present(Setting::InterfacePpp0FirewallSsh)) {
            modemSsh = valueBool(Setting::InterfaceWwan0FirewallSsh) ||
                       valueBool(Setting::InterfacePpp0FirewallSsh);
        }
        migrate(Setting::InterfaceModemFirewallSsh, modemSsh);
    }

    // Rule 7.
    if (!present(Setting::InterfaceModemApn)) {
        qCInfo(lcConfig) << "_manageDeprecatedSettings"
                         << "Modem APN setting not present, migrating...";
        QString apn;
        if (present(Setting::InterfaceWwan0Apn))
            apn = valueString(Setting::InterfaceWwan0Apn);
        if (apn.isEmpty())
            apn = valueString(Setting::InterfacePpp0Apn);
        migrate(Setting::InterfaceModemApn, apn);
    }

    // Rules 8 to 11.
    struct ModemKey {
        Setting::Type newKey;
        Setting::Type oldKey;
        const char* message;
    };
    static constexpr ModemKey ModemKeys[] = {
        {Setting::InterfaceModemPin, Setting::InterfacePpp0Pin,
         "Modem PIN setting not present, migrating..."},
        {Setting::InterfaceModemApnUsername, Setting::InterfacePpp0Username,
         "Modem APN username setting not present, migrating..."},
        {Setting::InterfaceModemApnPassword, Setting::InterfacePpp0Password,
         "Modem APN password setting not present, migrating..."},
        {Setting::InterfaceModemApnRat, Setting::InterfacePpp0Rat,
         "Modem APN RAT setting not present, migrating..."},
    };
    for (const ModemKey& modemKey : ModemKeys) {
        if (present(modemKey.newKey))
            continue;
        qCInfo(lcConfig) << "_manageDeprecatedSettings" << modemKey.message;
        migrate(modemKey.newKey, valueString(modemKey.oldKey));
    }

    if (!m_propertyHelper) {
        qCCritical(lcConfig) << "_manageDeprecatedSettings"
                             << "No property handle!";
        return;
    }
    if (changed.isEmpty()) {
        qCDebug(lcConfig) << "_manageDeprecatedSettings"
                          << "No settings changed!";
        return;
    }
    QVariantMap announced;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        if (!isSecretValue(Setting(Setting::fromKey(it.key()))))
            announced.insert(it.key(), it.value());
    }
    qCInfo(lcConfig) << "_manageDeprecatedSettings"
                     << "Emitting PropertiesChanged" << announced;
    _saveConfig(m_mainSettings, m_mainPath);
    if (!announced.isEmpty())
        m_propertyHelper->emitPropertiesChanged(announced);
}

// --- Saving ---

void ConfigurationManager::_saveConfigRequest()
{
    qCDebug(lcConfig) << "_saveConfigRequest";
    if (m_savePending)
        return;
    m_savePending = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::HighEventPriority);
}

bool ConfigurationManager::event(QEvent* event)
{
    if (event->type() == QEvent::UpdateRequest) {
        // A direct save since the request may already have written everything.
        if (m_savePending && m_mainSettings)
            _saveConfig(m_mainSettings, m_mainPath);
        return true;
    }
    return QObject::event(event);
}

bool ConfigurationManager::eventFilter(QObject* watched, QEvent* event)
{
    // The settings objects would otherwise write themselves from the event loop.
    if (event->type() == QEvent::UpdateRequest && qobject_cast<QSettings*>(watched))
        return true;
    return QObject::eventFilter(watched, event);
}

void ConfigurationManager::_saveConfig(QSettings* settings, const QString& path)
{
    qCInfo(lcConfig) << "_saveConfig"
                     << "Writing config to disk:" << path;
    const QByteArray nativePath = QFile::encodeName(path);
    const bool secret = settings == m_writeOnlySettings || settings == m_mainSettings;

    struct stat before {};
    bool known = ::stat(nativePath.constData(), &before) == 0;
    if (!known && errno == ENOENT &&
        createEmptyFile(nativePath, secret ? SecretFileMode : NewFileMode))
        known = ::stat(nativePath.constData(), &before) == 0;
    if (!known) {
        qCCritical(lcConfig) << "_saveConfig"
                             << "Unable to read file info of" << path;
    } else {
        qCDebug(lcConfig) << "_saveConfig"
                          << "Previous UID/GID" << before.st_uid << "/" << before.st_gid;
        // Narrowed before the content is rewritten, since the new file takes the old mode.
        if (secret) {
            _protectSecretFile(path);
            before.st_gid = secretFileGroup(before.st_gid);
        }
    }

    // The INI writer replaces the file through a synced temporary file in the same folder,
    // so the file is always either the old or the new content.
    removeAbandonedLock(path);
    bool written = writeSettings(settings, nativePath);
    // A full disk: the reserve's space takes the file, so an accepted value survives a kill.
    if (!written && m_reserve && m_reserve->release())
        written = writeSettings(settings, nativePath);
    if (written && m_reserve)
        m_reserve->restore();

    if (known) {
        struct stat after {};
        const bool afterKnown = ::stat(nativePath.constData(), &after) == 0;
        if (!afterKnown || after.st_uid != before.st_uid || after.st_gid != before.st_gid) {
            if (::chown(nativePath.constData(), before.st_uid, before.st_gid) != 0)
                qCCritical(lcConfig) << "_saveConfig"
                                     << "Failed to set owner of" << path;
        }
        const mode_t mode = secret ? SecretFileMode : (before.st_mode & PermissionBits);
        if (!afterKnown || (after.st_mode & PermissionBits) != mode) {
            if (::chmod(nativePath.constData(), mode) != 0)
                qCCritical(lcConfig) << "_saveConfig"
                                     << "Failed to set permissions on" << path;
        }
    }
    syncFolderOf(path);
    syncFileSystems();

    if (settings == m_mainSettings)
        m_savePending = false;
    // Saving also takes in what another program wrote to the file meanwhile.
    _forgetCachedValues();

    auto retry = m_saveRetries.find(path);
    if (!written) {
        StorageHealth::instance().reportFailure(path);
        _retrySave(path);
    } else if (retry != m_saveRetries.end() && retry->delayMs != 0) {
        retry->timer->stop();
        retry->delayMs = 0;
        qCInfo(lcConfig) << "_saveConfig"
                         << "Saved after failed attempts:" << path;
        StorageHealth::instance().reportWritten(path);
        // The writer's error status never clears: a fresh object reads the file just written.
        if (QSettings** slot = _slotOfPath(path)) {
            (*slot)->deleteLater();
            *slot = new QSettings(path, QSettings::IniFormat);
            (*slot)->installEventFilter(this);
        }
    }
}

QSettings** ConfigurationManager::_slotOfPath(const QString& path)
{
    if (path == m_mainPath)
        return &m_mainSettings;
    if (path == m_platformPath)
        return &m_platformSettings;
    if (path == m_writeOnlyPath)
        return &m_writeOnlySettings;
    return nullptr;
}

// The settings object keeps what was accepted and writes it with its next try, so nothing is
// lost while the file cannot be written.
void ConfigurationManager::_retrySave(const QString& path)
{
    SaveRetry& retry = m_saveRetries[path];
    if (!retry.timer) {
        retry.timer = new QTimer(this);
        retry.timer->setSingleShot(true);
        connect(retry.timer, &QTimer::timeout, this, [this, path] {
            if (QSettings** slot = _slotOfPath(path); slot && *slot)
                _saveConfig(*slot, path);
        });
    }
    const SaveRetryDelays delays = saveRetryDelays();
    retry.delayMs = retry.delayMs == 0 ? delays.firstMs : std::min(retry.delayMs * 2, delays.maxMs);
    retry.timer->start(retry.delayMs);
    qCCritical(lcConfig) << "_saveConfig"
                         << "Failed to write" << path << "trying again in" << retry.delayMs << "ms";
}

void ConfigurationManager::setSaveRetryDelays(int firstMs, int maxMs)
{
    SaveRetryDelays& delays = saveRetryDelays();
    delays.firstMs = firstMs > 0 ? firstMs : SaveRetryDelays().firstMs;
    delays.maxMs = std::max(delays.firstMs, maxMs > 0 ? maxMs : SaveRetryDelays().maxMs);
}

void ConfigurationManager::flushPendingSaves()
{
    if (m_savePending && m_mainSettings)
        _saveConfig(m_mainSettings, m_mainPath);
    QStringList failed;
    for (auto it = m_saveRetries.cbegin(); it != m_saveRetries.cend(); ++it) {
        if (it->delayMs != 0)
            failed << it.key();
    }
    for (const QString& path : failed) {
        if (QSettings** slot = _slotOfPath(path); slot && *slot)
            _saveConfig(*slot, path);
    }
}

// --- Reading and changing ---

QSettings* ConfigurationManager::_settingsOf(Setting::Storage storage) const
{
    switch (storage) {
    case Setting::Main:
        return m_mainSettings;
    case Setting::Platform:
        return m_platformSettings;
    case Setting::WriteOnly:
        return m_writeOnlySettings;
    case Setting::EnvironmentMap:
    case Setting::Virtual:
        break;
    }
    return nullptr;
}

void ConfigurationManager::_forgetCachedValues()
{
    m_cached.reset();
}

SettingValue ConfigurationManager::value(Setting setting) const
{
    const int id = setting.type();
    const bool cacheable = id >= 0 && id < Setting::KeyRangeEnd;
    if (cacheable && m_cached.test(id))
        return m_cache[id];

    SettingValue result;
    switch (const Setting::Storage storage = setting.storage()) {
    case Setting::Main:
    case Setting::Platform:
    case Setting::WriteOnly: {
        QSettings* settings = _settingsOf(storage);
        if (!settings) {
            // Such a reader keeps the default for good; it should read in its own set-up.
            if (cacheable && !m_readEarly.test(id)) {
                m_readEarly.set(id);
                qCCritical(lcConfig)
                    << "value"
                    << "Read before the settings files are loaded:" << setting.keyName();
            }
            return SettingValue(setting.defaultValue());
        }
        result = _readSetting(setting, settings);
        break;
    }
    case Setting::EnvironmentMap: {
        if (!m_platformMap)
            return SettingValue(setting.defaultValue());
        const auto entry = m_platformMap->constFind(setting.keyName());
        result = entry != m_platformMap->cend() ? SettingValue(entry.value())
                                                : SettingValue(setting.defaultValue());
        break;
    }
    case Setting::Virtual:
        return _readVirtualSetting(setting);
    }
    m_cache[id] = result;
    m_cached.set(id);
    return result;
}

SettingValue ConfigurationManager::_readSetting(Setting setting, QSettings* settings) const
{
    const QVariant stored = settings->value(setting.keyName());
    if (!stored.isValid())
        return SettingValue(setting.defaultValue());
    // The validator only reads other settings through the manager.
    if (validateValue(setting, stored, const_cast<ConfigurationManager*>(this))) {
        m_rejected.remove(setting.type());
        return SettingValue(stored);
    }
    const QString text = textOf(stored);
    const auto rejected = m_rejected.constFind(setting.type());
    if (rejected == m_rejected.cend() || rejected.value() != text) {
        m_rejected.insert(setting.type(), text);
        if (setting.isSensitive())
            qCWarning(lcConfig) << "_readSetting"
                                << "The stored value of" << setting.keyName()
                                << "is not valid, using the default";
        else
            qCWarning(lcConfig) << "_readSetting"
                                << "The stored value of" << setting.keyName()
                                << "is not valid:" << text << "using the default";
    }
    return SettingValue(setting.defaultValue());
}

SettingValue ConfigurationManager::_readVirtualSetting(Setting setting) const
{
    StationLink* station = _station();
    switch (setting.type()) {
    case Setting::ChargeProfileMaxStackLevel:
    case Setting::ChargingScheduleAllowedChargingRateUnit:
    case Setting::ChargingScheduleMaxPeriods:
    case Setting::LocalAuthListMaxLength:
    case Setting::ReserveConnectorZeroSupported:
    case Setting::ResetRetries:
    case Setting::SendLocalListMaxLength:
    case Setting::StopTxnAlignedData:
    case Setting::StopTxnAlignedDataMaxLength:
    case Setting::StopTxnSampledData:
    case Setting::StopTxnSampledDataMaxLength:
    case Setting::SupportedFeatureProfiles:
    case Setting::SupportedFileTransferProtocols:
        return SettingValue(setting.defaultValue());
    case Setting::ConnectorPhaseRotation:
        return SettingValue(_readConnectorPhaseRotation());
    case Setting::HeartbeatInterval:
        return station ? SettingValue(station->heartbeatInterval())
                       : SettingValue(setting.defaultValue());
    case Setting::GetConfigurationMaxKeys:
        return SettingValue(int(Setting::KeyRangeEnd));
    case Setting::MaxChargingProfilesInstalled:
        return SettingValue(valueInt(Setting::OutletSize) *
                            valueInt(Setting::ChargeProfileMaxStackLevel) * 2);
    case Setting::CustomizationCtrlSupported:
        return SettingValue(_readCustomizationCtrlSupported());
    case Setting::IsLocalController:
        return SettingValue(KnUtil::isKirnetEnabled());
    case Setting::SignedMeterDataMeterPublicKey1:
        return SettingValue(_readMeterPublicKey(1));
    case Setting::SignedMeterDataMeterPublicKey2:
        return SettingValue(_readMeterPublicKey(2));
    case Setting::ConnectedKNCIdentity: {
        const std::optional<QString> identity =
            station ? station->connectedControllerIdentity() : std::nullopt;
        return identity ? SettingValue(*identity) : SettingValue(setting.defaultValue());
    }
    case Setting::KnHomeMeterCurrent:
        return SettingValue(_readMeterCurrent(HomeMeter));
    case Setting::KnHomeMeterSerialNo:
        return SettingValue(_readMeterSerial(HomeMeter));
    case Setting::KnHomeMeterTotalEnergy:
        return SettingValue(_readMeterTotalEnergy(HomeMeter));
    case Setting::Outlet1ContactorCycleCount:
        return SettingValue(_readContactorCycleCount(1));
    case Setting::Outlet1MeterSerialNo:
        return SettingValue(_readMeterSerial(Outlet1Meter));
    case Setting::Outlet1MeterTotalEnergy:
        return SettingValue(_readMeterTotalEnergy(Outlet1Meter));
    case Setting::Outlet2ContactorCycleCount:
        return SettingValue(_readContactorCycleCount(2));
    case Setting::Outlet2MeterSerialNo:
        return SettingValue(_readMeterSerial(Outlet2Meter));
    case Setting::Outlet2MeterTotalEnergy:
        return SettingValue(_readMeterTotalEnergy(Outlet2Meter));
    case Setting::PhaseSequence:
        return SettingValue(_readPhaseSequence());
    case Setting::ModemFirmware:
        return SettingValue(_readModemFirmware());
    case Setting::ChargingStationModel:
        return SettingValue(_readModel());
    case Setting::ChargingStationModelVersion:
        return SettingValue(_readModelVersion());
    case Setting::ChargingStationVendor:
        return SettingValue(_readVendor());
    case Setting::FirmwareVersion:
        return SettingValue(readVersionFile());
    default:
        break;
    }
    return SettingValue();
}

bool ConfigurationManager::_writeVirtualSetting(Setting setting, const QVariant& value)
{
    if (setting.type() != Setting::HeartbeatInterval)
        return false;
    StationLink* station = _station();
    if (!station) {
        qCWarning(lcConfig) << "_writeVirtualSetting"
                            << "No station for the heartbeat interval";
        return false;
    }
    station->setHeartbeatInterval(value.toInt());
    return true;
}

StationLink* ConfigurationManager::_station()
{
    const StationProvider& provider = stationProvider();
    return provider ? provider() : nullptr;
}

void ConfigurationManager::setStationProvider(StationProvider provider)
{
    stationProvider() = std::move(provider);
}

void ConfigurationManager::setBackendStatus(DBusServiceBackend* backendStatus)
{
    m_backendStatus = backendStatus;
}

// --- Computed settings ---

QStringList ConfigurationManager::modbusMeters() const
{
    PeerCalls::bind(*m_measurements);
    // Every meter query asks for the list first, so a hung daemon costs one time-out here.
    QDBusPendingReply<QStringList> reply = m_measurements->meterList();
    if (!PeerCalls::await(reply, BusNames::SlaveController)) {
        qCWarning(lcConfig) << "modbusMeters"
                            << "Invalid qdbus reply: " << reply.error();
        return {};
    }
    return reply.value();
}

QString ConfigurationManager::_readMeterSerial(const QString& meter) const
{
    if (!modbusMeters().contains(meter))
        return {};
    const QDBusReply<QString> reply = m_measurements->info(meter);
    if (!reply.isValid()) {
        qCWarning(lcConfig) << "_readMeterSerial"
                            << "Invalid qdbus reply: " << reply.error();
        return {};
    }
    const QStringList parts = reply.value().split(QLatin1Char(':'));
    return parts.size() == 2 ? parts.at(1) : QString();
}

QString ConfigurationManager::_readMeterTotalEnergy(const QString& meter) const
{
    if (!modbusMeters().contains(meter))
        return {};
    const QDBusReply<double> reply = m_measurements->totalEnergy(meter);
    if (!reply.isValid())
        return {};
    // A reading beyond the int range or no number at all is no reading.
    const std::optional<qint64> wattHours = wattHoursOf(reply.value());
    if (!wattHours || *wattHours < 0 || *wattHours > std::numeric_limits<int>::max())
        return {};
    return QString::number(*wattHours);
}

QString ConfigurationManager::_readMeterCurrent(const QString& meter) const
{
    if (!modbusMeters().contains(meter))
        return {};
    QString text;
    for (int phase = 1; phase <= 3; ++phase) {
        const QDBusReply<double> reply = m_measurements->current(meter, phase);
        if (!reply.isValid()) {
            qCWarning(lcConfig) << "_readMeterCurrent"
                                << "Invalid qdbus reply: " << reply.error();
            continue;
        }
        text += QString::number(reply.value(), 'g', 6) + QLatin1Char(' ');
    }
    return text + QLatin1Char('A');
}

QString ConfigurationManager::_readPlatformIdentity(const QString& mapKey,
                                                    const QString& iniKey) const
{
    if (m_platformMap) {
        const auto entry = m_platformMap->constFind(mapKey);
        if (entry != m_platformMap->cend())
            return entry.value();
    }
    if (!iniKey.isEmpty() && m_platformSettings && m_platformSettings->contains(iniKey))
        return m_platformSettings->value(iniKey).toString();
    return QStringLiteral("N/A");
}

QString ConfigurationManager::_readModel() const
{
    return _readPlatformIdentity(QStringLiteral("model"), QStringLiteral("system/model"));
}

QString ConfigurationManager::_readModelVersion() const
{
    return _readPlatformIdentity(QStringLiteral("modelversion"), QString());
}

QString ConfigurationManager::_readVendor() const
{
    return _readPlatformIdentity(QStringLiteral("vendor"), QStringLiteral("system/vendor"));
}

QString ConfigurationManager::_readMeterPublicKey(int port) const
{
    StationLink* station = _station();
    const std::optional<QString> key = station ? station->meterPublicKey(port) : std::nullopt;
    return key.value_or(QString());
}

QString ConfigurationManager::_readContactorCycleCount(int port) const
{
    StationLink* station = _station();
    const std::optional<QList<int>> counts =
        station ? station->contactorCycleCounts(port) : std::nullopt;
    if (!counts)
        return QStringLiteral("0,0");
    return QString::number(counts->value(0, 0)) + QLatin1Char(',') +
           QString::number(counts->value(1, 0));
}

QStringList ConfigurationManager::_readPhaseSequence() const
{
    StationLink* station = _station();
    QStringList sequence;
    const int outlets = station ? station->outletCount() : 0;
    for (int port = 1; port <= outlets; ++port) {
        QString direction;
        switch (station->phaseSequence(port)) {
        case 1:
            direction = QStringLiteral("Clockwise");
            break;
        case 2:
            direction = QStringLiteral("CounterClockwise");
            break;
        default:
            direction = QStringLiteral("Inapplicable");
            break;
        }
        sequence.append(QString::number(port) + QLatin1Char('.') + direction);
    }
    return sequence;
}

QString ConfigurationManager::_readConnectorPhaseRotation() const
{
    const PhaseRotation stationRotation = value(Setting::PhaseRotation).toPhaseRotation();
    QString text = QStringLiteral("0.") + phaseRotationToString(stationRotation);
    PhaseList stationPhases{1, 2, 3};
    applyPhaseRotation(stationPhases, stationRotation);
    const int outlets = valueInt(Setting::OutletSize);
    for (int port = 1; port <= outlets; ++port) {
        const bool first = port == 1;
        PhaseList phases = stationPhases;
        applyPhaseRotation(phases, value(first ? Setting::Outlet1EvsePhaseRotation
                                               : Setting::Outlet2EvsePhaseRotation)
                                       .toPhaseRotation());
        applyPhaseRotation(phases, value(first ? Setting::Outlet1ConnectorPhaseRotation
                                               : Setting::Outlet2ConnectorPhaseRotation)
                                       .toPhaseRotation());
        text += QLatin1Char(',') + QString::number(port) + QLatin1Char('.') + phaseLetters(phases);
    }
    return text;
}

QString ConfigurationManager::_readCustomizationCtrlSupported() const
{
    QString text = Setting::defaultValue(Setting::CustomizationCtrlSupported).toString();
    if (valueBool(Setting::IsLocalController))
        text += QStringLiteral(",com.orvex.knclientstatus");
    return text;
}

QString ConfigurationManager::_readModemFirmware() const
{
    const QVariant version =
        readSysManagerProperty(DBusManager::instance().modem(), QStringLiteral("FirmwareVersion"));
    return version.isValid() ? version.toString() : QString();
}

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

bool ConfigurationManager::setValue(Setting setting, const QVariant& value)
{
    if (isSecretValue(setting))
        qCInfo(lcConfig) << "setValue" << int(setting.type()) << QString();
    else
        qCInfo(lcConfig) << "setValue" << int(setting.type()) << Logged{value};

    if (!validateValue(setting, value, this)) {
        qCCritical(lcConfig) << "setValue"
                             << "Setting" << setting.keyName() << "didn't validate!";
        return false;
    }

    const QString key = setting.keyName();
    switch (setting.storage()) {
    case Setting::Main:
        if (!m_mainSettings)
            return false;
        m_mainSettings->setValue(key, value);
        _forgetCachedValues();
        _saveConfigRequest();
        emit m_notifier.settingUpdated(setting.type(), SettingValue(value));
        return true;
    case Setting::Platform:
        if (!m_platformSettings)
            return false;
        m_platformSettings->setValue(key, value);
        _forgetCachedValues();
        _saveConfig(m_platformSettings, m_platformPath);
        return true;
    case Setting::WriteOnly:
        if (!m_writeOnlySettings)
            return false;
        m_writeOnlySettings->setValue(key, value);
        _forgetCachedValues();
        _saveConfig(m_writeOnlySettings, m_writeOnlyPath);
        return true;
    case Setting::EnvironmentMap:
        return false;
    case Setting::Virtual:
        return _writeVirtualSetting(setting, value);
    }
    return false;
}

QStringList ConfigurationManager::unknownKeys(const QStringList& keys) const
{
    const bool sameRequest = keys == m_lastRequestedKeys;
    QStringList unknown;
    for (const QString& key : keys) {
        if (Setting::fromOcppKey(key) != Setting::Invalid)
            continue;
        if (sameRequest && m_answeredMeterKeys.contains(key))
            continue;
        unknown.append(key);
    }
    return unknown;
}

bool ConfigurationManager::setParameter(const QString& key, const QString& value)
{
    if (!m_mainSettings) {
        qCCritical(lcConfig) << "setParameter"
                             << "Could not set value";
        return false;
    }
    const Setting setting(Setting::fromKey(key));
    if (setting.storage() != Setting::Main) {
        qCCritical(lcConfig) << "setParameter"
                             << "Missing parameter from settings";
        return false;
    }
    return setValue(setting, value);
}

void ConfigurationManager::setWriteOnly(const QString& key, const QString& value)
{
    if (!m_writeOnlySettings) {
        _refuseWriteOnly(QStringLiteral("Writeonly handling not yet instantiated"));
        return;
    }
    if (!m_writeOnlySettings->contains(key)) {
        _refuseWriteOnly(QStringLiteral("Parameter not present in writeonly settings: ") + key);
        return;
    }
    // A secret that would read back as the default is not stored at all.
    if (!validateValue(Setting(Setting::fromKey(key)), value, this)) {
        _refuseWriteOnly(QStringLiteral("Setting ") + key + QStringLiteral(" didn't validate!"));
        return;
    }
    m_writeOnlySettings->setValue(key, value);
    _forgetCachedValues();
    _saveConfig(m_writeOnlySettings, m_writeOnlyPath);
}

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
    if (!apn.isEmpty())
        stored = setValue(Setting::InterfaceModemApn, apn) && stored;
    return stored;
}

int ConfigurationManager::getProgramUptime()
{
    const QDateTime now = SystemClock::current().currentUtc();
    if (m_startTime > now) {
        qCWarning(lcConfig) << "getProgramUptime"
                            << "Correcting startup time";
        m_startTime = now;
    }
    return int(m_startTime.secsTo(now));
}

QString ConfigurationManager::currency() const
{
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
    return m_mainSettings ? m_mainSettings->allKeys() : QStringList();
}

bool ConfigurationManager::isSettingSet(const QString& key)
{
    return m_mainSettings && m_mainSettings->contains(key);
}

QString ConfigurationManager::valueString(const QString& key) const
{
    return _valueOfKey(key).toString();
}

bool ConfigurationManager::valueBool(const QString& key) const
{
    return _valueOfKey(key).toBool();
}

int ConfigurationManager::valueInt(const QString& key) const
{
    return _valueOfKey(key).toInt();
}

void ConfigurationManager::applySettings()
{
    qCDebug(lcConfig) << "applySettings";
    SetupServices& services = *m_setupServices;
    services.buildStation();
    const QString identity = valueString(Setting::ChargeBoxIdentity);
    if (StationLink* station = _station())
        station->setStationIdentity(identity);

    const QList<BackendProtocol> protocols = value(Setting::Protocol).toProtocols();
    const QString url = _centralSystemUrl(valueString(Setting::Endpoint), identity);
    // The previous factory and the backend it keeps go once the new creation has begun, so a
    // backend made at once is handed over before its predecessor disappears.
    const std::unique_ptr<BackendFactory> previous = std::move(m_backendFactory);
    m_backendFactory = services.createBackendFactory(protocols, url);
    if (m_backendFactory) {
        connect(m_backendFactory.get(), &BackendFactory::finished, this,
                &ConfigurationManager::onBackendCreated);
        m_backendFactory->beginCreateBackend();
    } else {
        qCCritical(lcConfig) << "applySettings"
                             << "No backend factory; the station has no central-system link";
    }

    services.prepareFirmwareUpgrade();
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

    _applySetting(Setting::DevelopmentCoreDump);
    _listSettings();
}

QString ConfigurationManager::_centralSystemUrl(const QString& endpoint, const QString& identity)
{
    // Encoded, so that no identity can reach into the address's host, path or query.
    QString segment = QString::fromLatin1(QUrl::toPercentEncoding(identity));
    if (segment == u"." || segment == u"..")
        segment.replace(QLatin1Char('.'), QStringLiteral("%2E"));
    if (endpoint.endsWith(QLatin1Char('/')))
        return endpoint + segment;
    return endpoint + QLatin1Char('/') + segment;
}

void ConfigurationManager::_listSettings()
{
    const bool debug = lcConfig().isDebugEnabled();
    for (const Setting& setting : Setting::all()) {
        const QString name = setting.ocppKey();
        if (isSecretValue(setting)) {
            if (!debug)
                continue;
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

void ConfigurationManager::onBackendCreated()
{
    qCDebug(lcConfig) << "onBackendCreated"
                      << "Backend created";
    Backend* backend = m_backendFactory ? m_backendFactory->backend() : nullptr;
    if (!backend) {
        qCCritical(lcConfig) << "onBackendCreated"
                             << "The factory made no backend";
        return;
    }
    backend->start();
    SetupServices& services = *m_setupServices;
    services.handBackendToSessionManager(backend);
    if (StationLink* station = _station())
        station->setBackend(backend);
    services.handBackendToFirmwareUpgrade(backend);
    if (m_backendStatus)
        connect(backend, &Backend::backendRegistrationNotification, m_backendStatus.data(),
                &DBusServiceBackend::onBackendStatusChanged);
    emit backendCreated();
}

bool ConfigurationManager::_applySetting(Setting setting)
{
    const Setting::Type type = setting.type();
    if (type > Setting::Invalid) {
        qCCritical(lcConfig) << "_applySetting"
                             << "Unimplemented custom handling of " << setting.keyName();
        return false;
    }
    StationLink* station = _station();
    const SettingValue current = value(setting);
    bool converted = false;
    // The two settings that report a value which is no number.
    const auto applyNumber = [&](const char* name, void (StationLink::*apply)(int)) {
        const int number = current.toInt(&converted);
        if (!converted) {
            qCCritical(lcConfig) << name << "could not be applied:" << current.toString();
            return false;
        }
        if (station)
            (station->*apply)(number);
        return true;
    };

    switch (type) {
    // Read where they are used.
    case Setting::AllowOfflineTxForUnknownId:
    case Setting::AuthorizationKey:
    case Setting::AuthorizeRemoteTxRequests:
    case Setting::LocalAuthorizeOffline:
    case Setting::LocalPreAuthorize:
    case Setting::MaxEnergyOnInvalidId:
    case Setting::StopTransactionOnEVSideDisconnect:
    case Setting::StopTransactionOnInvalidId:
    case Setting::TransactionMessageAttempts:
    case Setting::TransactionMessageRetryInterval:
    case Setting::AllowOfflineTxWithoutId:
        return true;
    case Setting::ClockAlignedDataInterval:
        if (station)
            station->setClockAlignedDataInterval(current.toInt());
        return true;
    case Setting::ConnectionTimeOut: {
        const uint seconds = current.variant().toUInt(&converted);
        if (!converted)
            return false;
        if (station)
            station->setConnectionTimeOut(seconds);
        return true;
    }
    case Setting::HeartbeatInterval:
        return applyNumber("HeartbeatInterval", &StationLink::setHeartbeatInterval);
    case Setting::LightIntensity:
        return applyNumber("LightIntensity", &StationLink::setLightIntensity);
    case Setting::MeterValuesAlignedData:
    case Setting::MeterValuesSampledData:
        _fixListSettings();
        return true;
    case Setting::MeterValueSampleInterval:
        if (station)
            station->setMeterValueSampleInterval(current.toInt());
        return true;
    case Setting::MinimumStatusDuration:
        if (Backend* backend = station ? station->backend() : nullptr)
            backend->reSetMinimumStatusDuration();
        return true;
    case Setting::UnlockConnectorOnEVSideDisconnect:
        if (station)
            station->setUnlockConnectorOnEVSideDisconnect(current.toBool());
        return true;
    case Setting::AdhocWebPaymentsURLTemplate:
    case Setting::AdhocWebPaymentsRoamingEvseId1:
    case Setting::AdhocWebPaymentsRoamingEvseId2:
    case Setting::AdhocWebPaymentsChargingStationId:
    case Setting::AdhocWebPaymentsValidityTime:
    case Setting::AdhocWebPaymentsSharedSecret:
    case Setting::AdhocWebPaymentsLength:
        qCInfo(lcConfig) << "_applySetting"
                         << "Qr code parameter modified";
        if (station)
            station->reloadQrCodeParameters();
        return true;
    case Setting::Outlet1AuthMode:
    case Setting::Outlet2AuthMode:
    case Setting::RfidEnabled:
        QTimer::singleShot(DelayedEffectMs, this, &ConfigurationManager::applyRfidEnabled);
        return true;
    case Setting::LogLevel:
        // Without a context: the journal restarts even when the store is gone by then.
        QTimer::singleShot(DelayedEffectMs,
                           [] { restartService(QStringLiteral("SystemdJournald")); });
        return true;
    case Setting::DevelopmentCoreDump:
        if (current.toBool())
            setupCoreDumps();
        else
            disableCoreDumps();
        return true;
    case Setting::Protocol:
    case Setting::TimeSource:
        _fixListSettings();
        return false;
    default:
        break;
    }
    return false;
}

// --- RFID reader ---

bool ConfigurationManager::outletUsesRfidReader(int port, bool includePending) const
{
    if (port < 1 || valueInt(Setting::OutletSize) < port)
        return false;
    // Only the first two outlets have an authorization mode.
    if (port > 2)
        return false;
    if (valueInt(port == 1 ? Setting::Outlet1AuthMode : Setting::Outlet2AuthMode) == 0)
        return false;
    const QString operative = QString::number(port) + QStringLiteral(".Operative");
    if (value(Setting::Availability).toStringList().contains(operative))
        return true;
    if (!includePending)
        return false;
    StationLink* station = _station();
    return station && station->isAvailabilityChangePending(port);
}

bool ConfigurationManager::isRfidReaderNeeded(bool includePending) const
{
    if (!valueBool(Setting::RfidEnabled) || valueInt(Setting::HwFeaturesRfidDevices) == 0)
        return false;
    switch (valueInt(Setting::OutletSize)) {
    case 1:
        return outletUsesRfidReader(1, includePending);
    case 2:
        return outletUsesRfidReader(1, includePending) || outletUsesRfidReader(2, includePending);
    default:
        return true;
    }
}

bool ConfigurationManager::isRfidReaderShared() const
{
    return valueInt(Setting::HwFeaturesRfidDevices) == 1 && valueInt(Setting::OutletSize) > 1;
}

void ConfigurationManager::applyRfidEnabled()
{
    m_setupServices->setRfidLedsEnabled(isRfidReaderNeeded(true));
    restartRfidcd();
}

// --- OCPP configuration keys ---

bool ConfigurationManager::isParameterFiltered(Setting setting) const
{
    if (setting.keyName().startsWith(QStringLiteral("adhoc/")) ||
        setting.type() == Setting::MaxDisplayBrightness)
        return !valueBool(Setting::HwFeaturesHasDisplay);
    switch (setting.type()) {
    case Setting::SignedMeterDataMeterPublicKey1:
    case Setting::SignedMeterDataMeterPublicKey2:
    case Setting::SignedMeterDataPublicKeyWithSignedMeterValue:
    case Setting::SignedMeterDataSampledDataSignReadings:
        return !valueBool(Setting::SignedMeterDataSignedMeterCapable);
    case Setting::Iso15118AutoChargeEnabled:
        return !getPlcCapable(1) && !getPlcCapable(2);
    case Setting::Outlet1PlcModem:
    case Setting::Outlet1ChargeModePriority:
        return !getPlcCapable(1);
    case Setting::Outlet2PlcModem:
    case Setting::Outlet2ChargeModePriority:
        return !getPlcCapable(2);
    default:
        return false;
    }
}

KeyValue ConfigurationManager::_makeKeyValue(const QString& name, Setting setting)
{
    KeyValue entry(name, QString(), setting.isReadOnly() ? 1 : 0);
    const SettingValue current = value(setting);
    if (setting.valueKind() == Setting::BooleanKind)
        entry.setValue(current.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    else if (current.variant().typeId() == QMetaType::QStringList)
        entry.setValue(current.toStringList().join(QLatin1Char(',')));
    else
        entry.setValue(current.toString());
    return entry;
}

std::optional<KeyValue> ConfigurationManager::_meterEnergyEntry(const QString& key,
                                                                const QString& meter,
                                                                const char* operation)
{
    PeerCalls::bind(*m_measurements);
    const QDBusReply<double> reply = m_measurements->totalEnergy(meter);
    if (!reply.isValid()) {
        qCWarning(lcConfig) << operation << "Invalid qdbus reply: " << reply.error();
        return std::nullopt;
    }
    const std::optional<qint64> wattHours = wattHoursOf(reply.value());
    if (!wattHours) {
        qCWarning(lcConfig) << operation << "Meter reading out of range:" << meter;
        return std::nullopt;
    }
    return KeyValue(key, QString::number(*wattHours), 1);
}

QList<KeyValue> ConfigurationManager::ocppGetConfigurationWithNoKeys()
{
    static constexpr char Operation[] = "ocppGetConfigurationWithNoKeys";
    QList<KeyValue> entries;
    for (const Setting& setting : Setting::all()) {
        const QString name = setting.ocppKey();
        if (setting.isDeprecated()) {
            qCDebug(lcConfig) << Operation << "Skipping deprecated parameter:" << name;
        } else if (isSecretValue(setting)) {
            qCDebug(lcConfig) << Operation << "Skipping writeonly parameter:" << name;
        } else if (isParameterFiltered(setting)) {
            qCDebug(lcConfig) << Operation << "skipping filtered parameter:" << name;
        } else {
            entries.append(_makeKeyValue(name, setting));
        }
    }
    for (const QString& meter : modbusMeters()) {
        if (const std::optional<KeyValue> energy = _meterEnergyEntry(meter, meter, Operation))
            entries.append(*energy);
        PeerCalls::bind(*m_measurements);
        const QDBusReply<double> rate = m_measurements->getErrorRate(meter);
        if (!rate.isValid()) {
            qCWarning(lcConfig) << Operation << "Invalid qdbus reply: " << rate.error();
            continue;
        }
        entries.append(KeyValue(meter + QStringLiteral("/error_rate"),
                                QString::number(rate.value(), 'g', 6), 1));
    }
    return entries;
}

QList<KeyValue> ConfigurationManager::ocppGetConfiguration(const QStringList& keys)
{
    static constexpr char Operation[] = "ocppGetConfiguration";
    if (keys.isEmpty())
        return ocppGetConfigurationWithNoKeys();

    m_lastRequestedKeys = keys;
    m_answeredMeterKeys.clear();
    QList<KeyValue> entries;
    for (const QString& name : keys) {
        // Only meter names are asked of the outlet daemon; a question that fails leaves the
        // name to the settings.
        if (name.startsWith(QStringLiteral("modbus"), Qt::CaseInsensitive)) {
            const QString meter = name.toLower();
            PeerCalls::bind(*m_measurements);
            QDBusPendingReply<bool> exists = m_measurements->meterExists(meter);
            if (!PeerCalls::await(exists, BusNames::SlaveController)) {
                qCWarning(lcConfig) << Operation << "Invalid qdbus reply: " << exists.error();
            } else if (exists.value()) {
                if (const std::optional<KeyValue> energy =
                        _meterEnergyEntry(name, meter, Operation)) {
                    entries.append(*energy);
                    m_answeredMeterKeys.insert(name);
                    continue;
                }
            }
        }
        const Setting setting(Setting::fromOcppKey(name));
        if (isSecretValue(setting)) {
            qCDebug(lcConfig) << Operation << "Skipping writeonly parameter:" << name;
        } else if (!setting.isKey()) {
            qCCritical(lcConfig) << Operation << "Unknown key:" << name;
        } else if (isParameterFiltered(setting)) {
            qCCritical(lcConfig) << Operation << "trying to read a filtered parameter:" << name;
        } else {
            entries.append(_makeKeyValue(name, setting));
        }
    }
    return entries;
}

int ConfigurationManager::changeConfiguration(const QString& key, const QString& value)
{
    const Setting setting(Setting::fromOcppKey(key));
    if (!setting.isKey())
        return NotSupported;
    if (isParameterFiltered(setting) || setting.isReadOnly())
        return Rejected;
    if (!setValue(setting, value))
        return Rejected;
    return _applySetting(setting) ? Accepted : RebootRequired;
}

QString ConfigurationManager::outletState(int port) const
{
    StationLink* station = _station();
    const auto state = station ? station->chargeState(port) : std::nullopt;
    return state ? toChargeStateString(*state) : QStringLiteral("N/A");
}

QString ConfigurationManager::outletMode(int port) const
{
    StationLink* station = _station();
    const auto state = station ? station->chargeState(port) : std::nullopt;
    return state ? toCpStateString(*state) : QStringLiteral("N/A");
}

int ConfigurationManager::numOutlets() const
{
    StationLink* station = _station();
    return station ? station->outletCount() : 0;
}

namespace {
// The station methods of the bus do nothing but log while there is no station.
StationLink* stationFor(const char* operation, StationLink* station)
{
    if (!station)
        qCWarning(lcConfig) << operation << "No station";
    return station;
}
} // namespace

void ConfigurationManager::reloadChargingProfiles()
{
    if (StationLink* station = stationFor("reloadChargingProfiles", _station()))
        station->reloadChargingProfiles();
}

QString ConfigurationManager::checkChargingProfiles(const QString& content)
{
    if (StationLink* station = stationFor("checkChargingProfiles", _station()))
        return station->chargingProfilesError(content);
    return QStringLiteral("no station to read the profiles");
}

QVariantMap ConfigurationManager::systemStatus()
{
    QVariantMap status;
    const QString internet = QStringLiteral("hasInternetConnection");
    status.insert(QStringLiteral("uptime"), TimeUtil::systemUptime());
    StationLink* station = _station();
    status.insert(QStringLiteral("enabled"), station && station->hasOperativeOutlet());
    if (m_backendStatus)
        status.insert(QStringLiteral("hasBackendConnection"),
                      m_backendStatus->connectedToBackend());
    const struct {
        const char* key;
        Setting::Type setting;
    } Entries[] = {
        {"model", Setting::ChargingStationModel},
        {"serialno", Setting::SerialNo},
        {"mfgdate", Setting::MfgDate},
        {"hwrev", Setting::HwRev},
        {"swrev", Setting::FirmwareVersion},
        {"vendor", Setting::ChargingStationVendor},
        {"rfidreaders", Setting::HwFeaturesRfidDevices},
        {"mcuversion", Setting::HwFeaturesMcuVersion},
        {"littleendianrfid", Setting::SystemRfidFormat},
    };
    for (const auto& entry : Entries)
        status.insert(QString::fromLatin1(entry.key), value(entry.setting).variant());
    if (!calledFromDBus()) {
        status.insert(internet, hasWanConnection());
        return status;
    }
    // The connection state comes from the system manager: answered once it is known, without
    // holding the event loop for it.
    setDelayedReply(true);
    fetchWanConnection(
        [request = message(), bus = connection(), status, internet](bool wan) mutable {
            status.insert(internet, wan);
            bus.send(request.createReply(QVariant::fromValue(status)));
        });
    return {};
}

void ConfigurationManager::rebootSystem()
{
    if (StationLink* station = stationFor("rebootSystem", _station()))
        station->reboot();
}

void ConfigurationManager::softwareUpgrade(const QString& url)
{
    if (StationLink* station = stationFor("softwareUpgrade", _station()))
        station->upgradeFirmware(url);
}

void ConfigurationManager::alwaysFail()
{
    if (StationLink* station = stationFor("alwaysFail", _station()))
        station->debugAlwaysFail(true);
}

void ConfigurationManager::regularFail()
{
    if (StationLink* station = stationFor("regularFail", _station()))
        station->debugAlwaysFail(false);
}

void ConfigurationManager::disconnectNow()
{
    if (StationLink* station = stationFor("disconnectNow", _station()))
        station->forceConnectionLost();
}

bool ConfigurationManager::runsIso(uint port)
{
    return getChargeModePriority(port) == u"iso15118" && hasPlc(port);
}

bool ConfigurationManager::hasPlc(uint port)
{
    if (!getPlcCapable(port))
        return false;
    const QString modem = getPlcModem(port);
    return !modem.isEmpty() && modem != u"none";
}

QString ConfigurationManager::getChargeModePriority(uint port)
{
    return valueString(QStringLiteral("outlet/%1/charge_mode_priority").arg(port));
}

QString ConfigurationManager::getRoaming(uint port)
{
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
