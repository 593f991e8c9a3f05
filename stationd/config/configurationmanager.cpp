#include "configurationmanager.h"

#include "busnames.h"
#include "dbusmanager.h"
#include "exceptionconfig.h"
#include "logging.h"
#include "platformenvironment.h"
#include "propertyhelper.h"
#include "settingvalidation.h"
#include "stationpaths.h"
#include "systemclock.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t NewFileMode = 0640;
// The write-only file holds secrets: only its owner may read it.
constexpr mode_t SecretFileMode = 0600;
constexpr mode_t PermissionBits = 07777;
constexpr qint64 AbandonedLockAgeMs = 1000;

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

// Values left out of the bus announcement and its log line, beside the registry's secrets.
bool isAnnouncedSecret(Setting setting)
{
    return setting.isSensitive() || setting.type() == Setting::InterfaceModemPin ||
           setting.type() == Setting::InterfaceModemApnPassword;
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

// The INI writer takes a lock file beside the file and writes its process id into it right
// after creating it. A writer killed in between leaves the lock empty, and the next writer
// would wait half a minute for it to age; an empty lock that is not brand-new is such a
// leftover.
void removeAbandonedLock(const QString& path)
{
    const QString lockPath = path + QStringLiteral(".lock");
    const QFileInfo lock(lockPath);
    if (!lock.exists() || lock.size() != 0)
        return;
    const qint64 age = lock.lastModified().msecsTo(QDateTime::currentDateTime());
    if (qAbs(age) < AbandonedLockAgeMs)
        return;
    if (QFile::remove(lockPath))
        qCWarning(lcConfig) << "_saveConfig"
                            << "Removed the abandoned lock file" << lockPath;
}

} // namespace

ConfigurationManager::ConfigurationManager(QObject* parent)
    : QObject(parent)
    , m_mainPath(pathFromEnvironment("VT_VANTRELCONFIG"))
    , m_platformPath(pathFromEnvironment("VT_PLATFORMCONFIGINI"))
    , m_writeOnlyPath(pathFromEnvironment("VT_WRITEONLYCONFIGINI"))
    , m_startTime(SystemClock::current().currentUtc())
{
    Setting::registerMetaTypes();
    setSettingReader([](ConfigurationManager* manager, Setting setting) {
        return manager->value(setting).variant();
    });

    m_propertyHelper = std::make_unique<PropertyHelper>(StationCorePaths::ConfigurationManager,
                                                        StationCoreInterfaces::ConfigurationManager,
                                                        &DBusManager::instance().connection());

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
}

ConfigurationManager::~ConfigurationManager()
{
    if (publishedInstance() == this)
        publishedInstance() = nullptr;
    m_propertyHelper.reset();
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
    qCDebug(lcConfig) << "_readConfig"
                      << "Settings from " << path << " loaded";
}

void ConfigurationManager::_loadPlatformConfig(const QString& path)
{
    _readConfig(path, m_platformSettings, true);
}

void ConfigurationManager::_loadMainConfig(const QString& path)
{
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
        if (!isAnnouncedSecret(Setting(Setting::fromKey(it.key()))))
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
    const bool secret = settings == m_writeOnlySettings;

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
        if (secret && (before.st_mode & PermissionBits) != SecretFileMode)
            ::chmod(nativePath.constData(), SecretFileMode);
    }

    // The INI writer replaces the file through a synced temporary file in the same folder,
    // so the file is always either the old or the new content.
    removeAbandonedLock(path);
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qCCritical(lcConfig) << "_saveConfig"
                             << "Failed to write" << path;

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
        if (!settings)
            return SettingValue(setting.defaultValue());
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
    // Computed settings need the station model and the outlet daemon; until they are worked
    // out, each reads as its default (a number that is no key as an invalid value).
    return SettingValue(setting.defaultValue());
}

bool ConfigurationManager::_writeVirtualSetting(Setting setting, const QVariant& value)
{
    // The heartbeat interval is the station's; nothing computed can be written yet.
    return false;
}

bool ConfigurationManager::setValue(Setting setting, const QVariant& value)
{
    if (setting.isSensitive())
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
    QStringList unknown;
    for (const QString& key : keys) {
        if (Setting::fromOcppKey(key) == Setting::Invalid)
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
