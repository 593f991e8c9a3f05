#pragma once

#include <QList>
#include <QLockFile>
#include <QPair>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// An INI file as sections of key/value entries, in file order. A null value (from a JSON null)
// is not written.
struct IniMap {
    struct Section {
        QString name;
        QList<QPair<QString, QString>> entries;
    };
    QList<Section> sections;

    const Section* section(const QString& name) const;
    Section& sectionFor(const QString& name);
    void setValue(const QString& section, const QString& key, const QString& value);
};

// Why an entry may not be written to the file, nothing when it may: a section alone when key is
// null, a removal when value is null.
using IniEntryCheck = std::function<std::optional<std::string>(
    const QString& section, const QString* key, const QString* value)>;

// Sections and keys a JSON view leaves out (secrets).
using HiddenKeys = std::vector<std::pair<QString, QString>>;

// Held while a settings file is rewritten: one writer per file in this process, and the lock
// file beside it that the station controller's settings writer takes too. HttpError 500
// "Settings file is busy" after 5 s.
class IniFileLock {
public:
    explicit IniFileLock(const std::string& path);

private:
    std::lock_guard<std::mutex> m_inProcess;
    QLockFile m_file;
};

// HttpError 507 "The disk is full: ..." when the file system of the path has no room for that
// many bytes (a block at least): said of a write that failed, it names the cause.
void checkRoomFor(const std::string& path, std::size_t bytes);

// A value as it must stand in the file for the station controller to read the text back
// (quoted where its reader would split, trim or unescape it), and the reverse.
QString encodeIniValue(const QString& value);
QString decodeIniValue(const QString& stored);

namespace IniFileHandler {
// Empty when the file cannot be read.
IniMap readIniFile(const std::string& path);
// HttpError 400 for a section, key or value that would not read back as sent.
void checkSectionName(const QString& name);
void checkEntry(const QString& section, const QString& key, const QString* value);
// HttpError 500 "Resource not found" when absent or null.
std::string getValue(const IniMap& map, const std::string& section, const std::string& key);
// Replaces the file atomically under its lock; HttpError 500 when it cannot be written.
void updateIniFile(const std::string& path, const IniMap& map);
// The same, for a caller that holds the file's IniFileLock across its read and write.
void updateIniFileLocked(const std::string& path, const IniMap& map);
std::string iniFileToJson(const std::string& path, const HiddenKeys& hidden = {});
// Merges a JSON object of sections into the file: null removes a key, a key not named stays.
// 500 for text that is not such an object; 400, with the file untouched, for a section, key
// or value that would not read back as sent, a null section, or one the check refuses.
void updateIniFileFromJson(const std::string& path, const std::string& json,
                           const IniEntryCheck& check = {});
} // namespace IniFileHandler
