#pragma once

#include "setting.h"
#include "settingvalue.h"
#include "storagereserve.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <bitset>
#include <functional>
#include <memory>
#include <optional>

class ConfigurationManager;
class PropertyHelper;
class QSettings;
class QTimer;

// The configuration's files: the main, platform and write-only INI files and the platform
// environment map. Reads are served from memory; every write reaches its file through a
// crash-safe save that keeps the file's owner, group and mode. Validation and the announcement
// of changes belong to the manager, which the validator reads other settings through.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    // Takes its paths from the environment; empty where it names none.
    explicit SettingsStore(ConfigurationManager& manager);
    ~SettingsStore() override;

    QString mainPath() const { return m_mainPath; }
    QString platformPath() const { return m_platformPath; }
    QString writeOnlyPath() const { return m_writeOnlyPath; }
    // Only before loading.
    void setMainPath(const QString& path) { m_mainPath = path; }
    void setPlatformPath(const QString& path) { m_platformPath = path; }
    void setWriteOnlyPath(const QString& path) { m_writeOnlyPath = path; }

    // Reads all files, bringing an older main file up to date (announced through announcer).
    // Throws ExceptionConfig when a required file is missing or unreadable.
    void load(PropertyHelper* announcer);

    // A setting of the files or the environment map; its default when missing or invalid. A
    // list setting always reads as its entries (trimmed; none for an empty text), so its
    // default and a value written as one text read as the file's list does.
    SettingValue value(Setting setting) const;
    // The setting as its file holds it, unchecked and unsplit; invalid when the file lacks it.
    QVariant stored(Setting setting) const;
    // What became of a write. A write that did not reach its file leaves memory as the file
    // holds it, so nothing stands accepted that a kill would lose.
    enum class WriteResult {
        Stored,
        // Not tried: the file is not loaded or the setting lives in none of the files.
        NotStored,
        WriteFailed,
        // The disk has no room for the file, not even with the space held back for it.
        DiskFull,
    };

    // Stores an already validated value and saves its file before it returns. A list setting
    // given as one text of several entries is stored as their list.
    WriteResult write(Setting setting, const QVariant& given);

    bool isMainLoaded() const { return m_mainSettings; }
    QStringList mainKeys() const;
    bool mainHolds(const QString& key) const;
    // The main file as stored, for the migration of older files; nullptr before loading.
    QSettings* mainSettings() const { return m_mainSettings; }
    // Writes the main file now.
    void saveMain();

    bool isWriteOnlyLoaded() const { return m_writeOnlySettings; }
    bool writeOnlyHolds(const QString& key) const;
    // Stores a key of the write-only file, validated by the caller, and saves the file.
    WriteResult writeWriteOnly(const QString& key, const QVariant& value);

    // The keys of the main and platform files whose stored values broke their rule at the last
    // load: the station runs on their defaults.
    const QStringList& refusedAtLoad() const { return m_refusedAtLoad; }

    // The platform's identity entry from the environment map, else from the platform file
    // (none when iniKey is empty), else "N/A".
    QString platformIdentity(const QString& mapKey, const QString& iniKey) const;

    // Writes what is waiting to be saved now: a requested save of the main file and every
    // save waiting for its retry.
    void flushPendingSaves();

    // The flush of the saved file's folder that ends every save (the writer flushes the file
    // itself); an empty function restores the real one.
    static void setFileSystemSync(std::function<void()> sync);
    // A save that fails is tried again after firstMs, the wait doubling up to maxMs; 0 or less
    // restores a default (1 s, 60 s).
    static void setSaveRetryDelays(int firstMs, int maxMs);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _readConfig(const QString& path, QSettings*& slot, bool required);
    void _loadPlatformConfig(const QString& path);
    void _loadMainConfig(const QString& path, PropertyHelper* announcer);
    void _loadWriteOnlyConfig(const QString& path);
    void _fillMissingDefaults();
    void _noteRefusedPlatformValues();

    void _saveConfigRequest();
    // True when the file was written.
    bool _saveConfig(QSettings* settings, const QString& path);
    WriteResult _writeKey(QSettings* settings, const QString& path, const QString& key,
                          const QVariant& value);
    void _protectSecretFile(const QString& path);
    QSettings** _slotOfPath(const QString& path);
    void _retrySave(const QString& path);

    QVariant _readSetting(Setting setting, QSettings* settings) const;
    QSettings* _settingsOf(Setting::Storage storage) const;
    void _forgetCachedValues();

    ConfigurationManager& m_manager;
    QString m_mainPath;
    QString m_platformPath;
    QString m_writeOnlyPath;
    // Live for the whole process once loaded, as the peers' view of the files.
    QSettings* m_mainSettings = nullptr;
    QSettings* m_platformSettings = nullptr;
    QSettings* m_writeOnlySettings = nullptr;
    std::optional<QMap<QString, QString>> m_platformMap;
    bool m_savePending = false;
    bool m_loading = false;
    // Per file whose last save failed: its retry timer and the wait before the next try.
    struct SaveRetry {
        QTimer* timer = nullptr;
        int delayMs = 0;
    };
    QHash<QString, SaveRetry> m_saveRetries;
    std::unique_ptr<StorageReserve> m_reserve;

    // Validated values of the stored settings, filled on first read and dropped whenever a
    // file's content may have changed.
    mutable std::array<SettingValue, Setting::KeyRangeEnd> m_cache;
    mutable std::bitset<Setting::KeyRangeEnd> m_cached;
    // Keys already reported as read before the files were loaded.
    mutable std::bitset<Setting::KeyRangeEnd> m_readEarly;
    // The stored text last reported as invalid per setting, so each is warned about once.
    mutable QHash<int, QString> m_rejected;
    QStringList m_refusedAtLoad;
};
