#include "settingsstore.h"

#include "abandonedlock.h"
#include "atomicfile.h"
#include "configurationmanager.h"
#include "exceptionconfig.h"
#include "logging.h"
#include "platformenvironment.h"
#include "settingsmigration.h"
#include "settingvalidation.h"
#include "storagehealth.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Beside the settings files: the space held back for their saves on a full disk.
const QString ReserveFileName = QStringLiteral("storage.reserve");

constexpr mode_t NewFileMode = AtomicFile::SharedSettingsMode;
// The main and the write-only file hold secrets (the registry's sensitive keys, the modem's
// credentials): never readable by others, whatever mode they had. The web backend writes both,
// so they are shared read-write with the group of the programs that read and write settings.
constexpr mode_t SecretFileMode = AtomicFile::SharedSettingsMode;
const char* const SettingsGroup = AtomicFile::SettingsGroup;
constexpr mode_t PermissionBits = 07777;

std::function<void()>& fileSystemSyncOverride()
{
    static std::function<void()> sync;
    return sync;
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

// The writer has flushed the file itself; what is left is the rename in its folder.
void syncFolderOf(const QString& path)
{
    if (const auto& sync = fileSystemSyncOverride())
        sync();
    else
        AtomicFile::syncFolderOf(QFile::encodeName(path).toStdString());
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

// Several entries of a list setting, given as one text (as every default is), go to the file as
// the list a loaded file holds, so a list is written and read back in one form.
QVariant storedForm(Setting setting, const QVariant& value)
{
    if (setting.valueKind() != Setting::ListKind || value.typeId() == QMetaType::QStringList)
        return value;
    const QStringList entries = SettingValue::of(setting, value).toStringList();
    return entries.size() > 1 ? QVariant(entries) : value;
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

bool keepOwnerAndGroup(const QByteArray& path, const struct stat& before)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool kept = AtomicFile::keepOwnerAndGroup(fd, before.st_uid, before.st_gid);
    ::close(fd);
    return kept;
}

// A station links its secrets' file into the settings folder from a folder of their own: the
// settings object works on the file itself, so its lock, temporary file and flush are there.
QString followLink(const QString& path)
{
    const QFileInfo info(path);
    return info.isSymLink() ? info.symLinkTarget() : path;
}

void removeAbandonedLock(const QString& path)
{
    const QString lockPath = path + QStringLiteral(".lock");
    if (AbandonedLock::removeIfAbandoned(QFile::encodeName(lockPath).toStdString()))
        qCWarning(lcConfig) << "_saveConfig"
                            << "Removed the abandoned lock file" << lockPath;
}

} // namespace

SettingsStore::SettingsStore(ConfigurationManager& manager)
    : m_manager(manager)
    , m_mainPath(pathFromEnvironment("VT_VANTRELCONFIG"))
    , m_platformPath(pathFromEnvironment("VT_PLATFORMCONFIGINI"))
    , m_writeOnlyPath(pathFromEnvironment("VT_WRITEONLYCONFIGINI"))
{}

SettingsStore::~SettingsStore() = default;

void SettingsStore::setFileSystemSync(std::function<void()> sync)
{
    fileSystemSyncOverride() = std::move(sync);
}

// --- Loading ---

void SettingsStore::load(PropertyHelper* announcer)
{
    m_writeOnlyPath = followLink(m_writeOnlyPath);
    m_refusedAtLoad.clear();
    _loadPlatformConfig(m_platformPath);
    _loadMainConfig(m_mainPath, announcer);
    _noteRefusedPlatformValues();
    _loadWriteOnlyConfig(m_writeOnlyPath);
    m_platformMap = environmentMap();
    _forgetCachedValues();
}

void SettingsStore::_readConfig(const QString& path, QSettings*& slot, bool required)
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
void SettingsStore::_protectSecretFile(const QString& path)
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

void SettingsStore::_loadPlatformConfig(const QString& path)
{
    _readConfig(path, m_platformSettings, true);
}

void SettingsStore::_loadMainConfig(const QString& path, PropertyHelper* announcer)
{
    // The settings files' share of the disk, beside them, before any save needs it.
    const QString reservePath = QFileInfo(path).absoluteDir().filePath(ReserveFileName);
    if (!m_reserve || m_reserve->filePath() != reservePath)
        m_reserve = std::make_unique<StorageReserve>(reservePath, StorageReserve::DefaultSize);
    _readConfig(path, m_mainSettings, true);
    // The migration's changes go to the file with the one save that ends the loading.
    m_loading = true;
    SettingsMigration(m_manager, *this, announcer).run();
    _fillMissingDefaults();
    SettingsMigration::fixListSettings(m_manager, this);
    m_loading = false;
    _saveConfigRequest();
}

void SettingsStore::_loadWriteOnlyConfig(const QString& path)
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

void SettingsStore::_fillMissingDefaults()
{
    for (const Setting& setting : Setting::all()) {
        if (setting.isDeprecated() || setting.storage() != Setting::Main)
            continue;
        const QString key = setting.keyName();
        if (!m_mainSettings->contains(key)) {
            m_mainSettings->setValue(key, storedForm(setting, setting.defaultValue()));
        } else if (const QVariant stored = m_mainSettings->value(key);
                   !validateValue(setting, stored, &m_manager)) {
            if (setting.isSensitive())
                qCWarning(lcConfig) << "_fillMissingDefaults"
                                    << "The stored value of" << key
                                    << "is not valid, replacing it with the default";
            else
                qCWarning(lcConfig)
                    << "_fillMissingDefaults"
                    << "The stored value of" << key << "is not valid:" << textOf(stored)
                    << "replacing it with the default";
            m_refusedAtLoad.append(key);
            m_mainSettings->setValue(key, storedForm(setting, setting.defaultValue()));
        }
    }
    _forgetCachedValues();
}

// The platform file is the factory's: a refused value is reported when read, never replaced.
void SettingsStore::_noteRefusedPlatformValues()
{
    if (!m_platformSettings)
        return;
    for (const Setting& setting : Setting::all()) {
        const QString key = setting.keyName();
        if (setting.storage() == Setting::Platform && m_platformSettings->contains(key) &&
            !validateValue(setting, m_platformSettings->value(key), &m_manager))
            m_refusedAtLoad.append(key);
    }
}

// --- Saving ---

void SettingsStore::_saveConfigRequest()
{
    qCDebug(lcConfig) << "_saveConfigRequest";
    if (m_savePending)
        return;
    m_savePending = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::HighEventPriority);
}

bool SettingsStore::event(QEvent* event)
{
    if (event->type() == QEvent::UpdateRequest) {
        // A direct save since the request may already have written everything.
        if (m_savePending && m_mainSettings)
            _saveConfig(m_mainSettings, m_mainPath);
        return true;
    }
    return QObject::event(event);
}

bool SettingsStore::eventFilter(QObject* watched, QEvent* event)
{
    // The settings objects would otherwise write themselves from the event loop.
    if (event->type() == QEvent::UpdateRequest && qobject_cast<QSettings*>(watched))
        return true;
    return QObject::eventFilter(watched, event);
}

bool SettingsStore::_saveConfig(QSettings* settings, const QString& path)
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
    // After a failure the writer's error status stays, and a writer that holds no change (one
    // taken back) skips the file: a key set again makes it write, so that a success shows.
    if (const auto failed = m_saveRetries.constFind(path);
        failed != m_saveRetries.cend() && failed->delayMs != 0) {
        if (const QStringList keys = settings->allKeys(); !keys.isEmpty())
            settings->setValue(keys.constFirst(), settings->value(keys.constFirst()));
    }
    bool written = writeSettings(settings, nativePath);
    // A full disk: the reserve's space takes the file, so an accepted value survives a kill.
    if (!written && m_reserve && m_reserve->release())
        written = writeSettings(settings, nativePath);
    if (written && m_reserve)
        m_reserve->restore();

    if (known) {
        struct stat after {};
        const bool afterKnown = ::stat(nativePath.constData(), &after) == 0;
        // The web backend writes these files too: the owner is the last writer's unless this
        // one is root, the shared group always.
        if (afterKnown && !keepOwnerAndGroup(nativePath, before))
            qCCritical(lcConfig) << "_saveConfig"
                                 << "Failed to set owner of" << path << qt_error_string(errno);
        const mode_t mode = secret ? SecretFileMode : (before.st_mode & PermissionBits);
        if (!afterKnown || (after.st_mode & PermissionBits) != mode) {
            if (::chmod(nativePath.constData(), mode) != 0)
                qCCritical(lcConfig) << "_saveConfig"
                                     << "Failed to set permissions on" << path;
        }
    }
    // The rename that replaced the file lasts a power loss only once its folder is on disk.
    syncFolderOf(path);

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
    return written;
}

QSettings** SettingsStore::_slotOfPath(const QString& path)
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
void SettingsStore::_retrySave(const QString& path)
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

void SettingsStore::setSaveRetryDelays(int firstMs, int maxMs)
{
    SaveRetryDelays& delays = saveRetryDelays();
    delays.firstMs = firstMs > 0 ? firstMs : SaveRetryDelays().firstMs;
    delays.maxMs = std::max(delays.firstMs, maxMs > 0 ? maxMs : SaveRetryDelays().maxMs);
}

void SettingsStore::flushPendingSaves()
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

QSettings* SettingsStore::_settingsOf(Setting::Storage storage) const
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

void SettingsStore::_forgetCachedValues()
{
    m_cached.reset();
}

SettingValue SettingsStore::value(Setting setting) const
{
    const int id = setting.type();
    const bool cacheable = id >= 0 && id < Setting::KeyRangeEnd;
    if (cacheable && m_cached.test(id))
        return m_cache[id];

    QVariant result;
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
            return SettingValue::defaultOf(setting);
        }
        result = _readSetting(setting, settings);
        break;
    }
    case Setting::EnvironmentMap: {
        if (!m_platformMap)
            return SettingValue::defaultOf(setting);
        const auto entry = m_platformMap->constFind(setting.keyName());
        result = entry != m_platformMap->cend() ? QVariant(entry.value()) : setting.defaultValue();
        break;
    }
    case Setting::Virtual:
        // The manager computes these.
        return SettingValue();
    }
    m_cache[id] = SettingValue::of(setting, result);
    m_cached.set(id);
    return m_cache[id];
}

QVariant SettingsStore::stored(Setting setting) const
{
    const QSettings* settings = _settingsOf(setting.storage());
    return settings ? settings->value(setting.keyName()) : QVariant();
}

QVariant SettingsStore::_readSetting(Setting setting, QSettings* settings) const
{
    const QVariant stored = settings->value(setting.keyName());
    if (!stored.isValid())
        return setting.defaultValue();
    // The validator only reads other settings through the manager.
    if (validateValue(setting, stored, &m_manager)) {
        m_rejected.remove(setting.type());
        return stored;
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
    return setting.defaultValue();
}

SettingsStore::WriteResult SettingsStore::write(Setting setting, const QVariant& given)
{
    const QVariant value = storedForm(setting, given);
    QString path;
    switch (setting.storage()) {
    case Setting::Main:
        path = m_mainPath;
        break;
    case Setting::Platform:
        path = m_platformPath;
        break;
    case Setting::WriteOnly:
        path = m_writeOnlyPath;
        break;
    case Setting::EnvironmentMap:
    case Setting::Virtual:
        return WriteResult::NotStored;
    }
    QSettings* settings = _settingsOf(setting.storage());
    if (!settings)
        return WriteResult::NotStored;
    return _writeKey(settings, path, setting.keyName(), value);
}

// Saved at once, so that the caller's answer goes out only for a value on the disk; a save that
// fails takes the value back out of memory, and the caller refuses it.
SettingsStore::WriteResult SettingsStore::_writeKey(QSettings* settings, const QString& path,
                                                    const QString& key, const QVariant& value)
{
    const QVariant before = settings->value(key);
    settings->setValue(key, value);
    _forgetCachedValues();
    if (m_loading && settings == m_mainSettings) {
        _saveConfigRequest();
        return WriteResult::Stored;
    }
    if (_saveConfig(settings, path))
        return WriteResult::Stored;
    if (before.isValid())
        settings->setValue(key, before);
    else
        settings->remove(key);
    _forgetCachedValues();
    qCCritical(lcConfig) << "_saveConfig"
                         << "Not stored, refused to the caller:" << key;
    // The writer needs room for a whole new copy of the file beside the old one.
    const QFileInfo file(path);
    return StorageReserve::lacksRoom(file.absolutePath(), file.size() + 4096)
               ? WriteResult::DiskFull
               : WriteResult::WriteFailed;
}

QStringList SettingsStore::mainKeys() const
{
    return m_mainSettings ? m_mainSettings->allKeys() : QStringList();
}

bool SettingsStore::mainHolds(const QString& key) const
{
    return m_mainSettings && m_mainSettings->contains(key);
}

void SettingsStore::saveMain()
{
    _saveConfig(m_mainSettings, m_mainPath);
}

bool SettingsStore::writeOnlyHolds(const QString& key) const
{
    return m_writeOnlySettings && m_writeOnlySettings->contains(key);
}

SettingsStore::WriteResult SettingsStore::writeWriteOnly(const QString& key, const QVariant& value)
{
    if (!m_writeOnlySettings)
        return WriteResult::NotStored;
    return _writeKey(m_writeOnlySettings, m_writeOnlyPath, key, value);
}

QString SettingsStore::platformIdentity(const QString& mapKey, const QString& iniKey) const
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
