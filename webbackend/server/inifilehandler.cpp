/*
 * Turns INI text into an ordered map and writes such a map back by replacing the file. An update
 * from JSON is checked in full first; then the file is locked, read afresh, merged and written, so
 * a change made by another holder of the lock is not lost between read and write. Values stay in
 * the map in their stored form, quotes included: they are encoded when merged from JSON and
 * decoded for the JSON view. Failures are thrown as HttpError with the status the client gets.
 */
#include "inifilehandler.h"

#include "abandonedlock.h"
#include "atomicfile.h"
#include "httperror.h"
#include "logger.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The whole wait and the length of one attempt: 5000 / 250 gives about 20 attempts, each preceded
// by a new look for an abandoned lock file.
constexpr int lockWaitMs = 5000;
constexpr int lockRetryMs = 250;

// Strips the space character alone; a tab at either end stays.
QString trimSpaces(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    // Only spaces: left as it is.
    return begin == end ? text : text.mid(begin, end - begin);
}

// Comments and blank lines are not kept in the map, so a rewrite of the file drops them. Entries
// before the first header go to a section with an empty name, which format() writes back under
// "[]".
IniMap parse(const QByteArray& data)
{
    IniMap map;
    QString current;
    for (QByteArray raw : data.split('\n')) {
        while (!raw.isEmpty() && (raw.endsWith(' ') || raw.endsWith('\t')))
            raw.chop(1);
        if (raw.isEmpty() || raw.front() == ';' || raw.front() == '#')
            continue;
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            current = line.mid(1, line.size() - 2);
            // A header met again empties what was gathered under it before: "[a]", "x=1", "[a]",
            // "y=2" leaves only y in a, and the section keeps its first place in the order.
            map.sectionFor(current).entries.clear();
            continue;
        }
        // The first "=" splits the line, so "a=b=c" is the key "a" with the value "b=c".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString key = trimSpaces(equals < 0 ? line : line.left(equals));
        // A line without "=" becomes a key with an empty value, which must not be null: format()
        // skips null values and would drop the key at the next write.
        const QString value =
            equals < 0 ? QString(QLatin1String("")) : trimSpaces(line.mid(equals + 1));
        map.setValue(current, key, value);
    }
    return map;
}

QByteArray format(const IniMap& map)
{
    QByteArray text;
    for (const IniMap::Section& section : map.sections) {
        text += '[' + section.name.toUtf8() + "]\n";
        for (const auto& [key, value] : section.entries) {
            // This is how a key is removed: updateIniFileFromJson stores a null value for it, and
            // its line is left out here.
            if (value.isNull()) {
                logf(LogError, "updateIniFile", "Got nullptr, ignoring... ");
                continue;
            }
            text += key.toUtf8() + '=' + value.toUtf8() + '\n';
        }
        text += '\n';
    }
    return text;
}

// True when the file system of the path's folder has no room for that many bytes (at least a
// block): a write there then fails for want of space, not for a lock or a permission.
bool noRoomFor(const std::string& path, std::size_t bytes)
{
    // "/etc/a.ini" gives the folder "/etc/"; a bare file name is looked up in the working
    // directory.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct statvfs status {};
    // When the file system cannot be asked, the answer is that there is room, so the caller
    // reports its general error instead of a full disk.
    if (::statvfs(folder.c_str(), &status) != 0 || status.f_frsize == 0)
        return false;
    // The superuser may also fill the blocks kept in reserve.
    const unsigned long long blocks = ::geteuid() == 0 ? status.f_bfree : status.f_bavail;
    // With 4096-byte blocks a request for 10 bytes, or for 0, still needs 4096 bytes free.
    return blocks * status.f_frsize < std::max<std::size_t>(bytes, status.f_frsize);
}

// The path goes to the log only; the message for the client leaves it out.
[[noreturn]] void refuseFullDisk(const std::string& path)
{
    logf(LogError, "IniFileHandler", "No room on the disk for '%s'.", path.c_str());
    throw HttpError(507, "The disk is full: the settings file was not written");
}

} // namespace

void checkRoomFor(const std::string& path, std::size_t bytes)
{
    if (noRoomFor(path, bytes))
        refuseFullDisk(path);
}

namespace {

// The caller must hold the file's IniFileLock; nothing here takes or checks it.
void writeLocked(const std::string& path, const IniMap& map)
{
    const QByteArray text = format(map);
    std::string reason;
    // Every INI file written here is a settings file the station controller shares.
    if (!AtomicFile::write(path, std::string_view(text.constData(), text.size()), &reason,
                           AtomicFile::SharedSettingsMode)) {
        // Asked only after the write has failed, to tell a full disk (507) from the other causes
        // (500).
        if (noRoomFor(path, std::size_t(text.size())))
            refuseFullDisk(path);
        logf(LogError, "IniFileHandler", "Error: Could not open the file '%s' for writing.",
             path.c_str());
        throw HttpError(500, "Could not write the settings file");
    }
}

// An entry is one line of the file. A value such as "a" followed by a line break and "[b]" would
// end its own line early and open a section b when read again.
bool readsBack(const QString& text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) &&
           !text.contains(QChar(0));
}

// The station controller's reader splits unquoted values at commas, trims them, takes ";" as
// the start of a comment and reads backslashes as escapes: such values go quoted.
bool needsQuotes(const QString& value)
{
    // An empty value is written bare, as "key=".
    if (value.isEmpty())
        return false;
    if (value.front().isSpace() || value.back().isSpace())
        return true;
    for (const QChar c : value) {
        if (c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('"') ||
            c == QLatin1Char('\\'))
            return true;
    }
    return false;
}

// Keeps one mutex for each path, made on first use and never erased, so the returned reference
// stays valid as long as the process runs its normal course. Paths are compared as text: callers
// share a mutex only when they spell the path alike.
std::mutex& mutexFor(const std::string& path)
{
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
    std::lock_guard lock(guard);
    auto& mutex = mutexes[path];
    if (!mutex)
        mutex = std::make_unique<std::mutex>();
    return *mutex;
}

} // namespace

// The mutex is taken first, with no time limit, so only one thread of this process at a time
// competes for the lock file, and the wait below starts once that thread has its turn. If the
// constructor throws, the members already built are destroyed and the mutex is free again. On
// normal release the lock file goes first, then the mutex.
IniFileLock::IniFileLock(const std::string& path)
    : m_inProcess(mutexFor(path))
    , m_file(QString::fromStdString(path) + QStringLiteral(".lock"))
{
    m_file.setStaleLockTime(30000);
    // An empty lock left by a writer killed right after creating it would hold every write
    // for half a minute: it is removed as the station controller does.
    const std::string lockPath = path + ".lock";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMs);
    bool locked = false;
    do {
        AbandonedLock::removeIfAbandoned(lockPath);
        locked = m_file.tryLock(lockRetryMs);
        // A lock file that cannot be made is no writer to wait for.
        if (!locked && m_file.error() != QLockFile::LockFailedError && noRoomFor(lockPath, 0))
            refuseFullDisk(path);
    } while (!locked && std::chrono::steady_clock::now() < deadline);
    if (!locked) {
        logf(LogError, "IniFileHandler", "Could not lock '%s' for writing.", path.c_str());
        throw HttpError(500, "Settings file is busy");
    }
}

// The "@" is doubled before the test for quotes, so it ends up inside them: @a,b becomes "@@a,b"
// with the quotes, while @a becomes a bare @@a. Inside quotes, a quote or backslash gets a
// backslash before it. decodeIniValue undoes these steps in reverse and must change together with
// this.
QString encodeIniValue(const QString& value)
{
    QString text = value;
    // A leading "@" marks a typed value for that reader; doubled it stands for itself.
    if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));
    if (!needsQuotes(text))
        return text;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

QString decodeIniValue(const QString& stored)
{
    QString text = stored;
    // A lone quote is both first and last character, hence the least size of two.
    if (text.size() >= 2 && text.front() == QLatin1Char('"') && text.back() == QLatin1Char('"')) {
        QString plain;
        for (qsizetype i = 1; i + 1 < text.size(); ++i) {
            // The bound keeps the closing quote from being taken as escaped. In the four
            // characters "a\" the backslash is at index 2, 2 + 2 < 4 fails, and the backslash is
            // kept as text.
            if (text.at(i) == QLatin1Char('\\') && i + 2 < text.size())
                ++i;
            plain += text.at(i);
        }
        text = plain;
    }
    // Only a doubled "@" loses one; a value with a single "@" in front is returned with it.
    if (text.startsWith(QLatin1String("@@")))
        text.remove(0, 1);
    return text;
}

const IniMap::Section* IniMap::section(const QString& name) const
{
    for (const Section& candidate : sections) {
        if (candidate.name == name)
            return &candidate;
    }
    return nullptr;
}

// Adds the section at the end when it is missing. The reference points into the list, so it must
// not be used after another section has been added.
IniMap::Section& IniMap::sectionFor(const QString& name)
{
    for (Section& candidate : sections) {
        if (candidate.name == name)
            return candidate;
    }
    sections.append(Section{name, {}});
    return sections.last();
}

// A known key keeps its place and a new one goes to the end of its section, so a merge leaves the
// order of the file as it was.
void IniMap::setValue(const QString& sectionName, const QString& key, const QString& value)
{
    Section& target = sectionFor(sectionName);
    for (auto& entry : target.entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    target.entries.append({key, value});
}

namespace IniFileHandler {

// A missing file also reads as an empty map, so an update from JSON then starts from no sections
// at all.
IniMap readIniFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

// The value is returned in its stored form: quotes, backslashes and a doubled "@" are still there,
// as decodeIniValue is not applied.
std::string getValue(const IniMap& map, const std::string& section, const std::string& key)
{
    if (const IniMap::Section* found = map.section(QString::fromStdString(section))) {
        const QString name = QString::fromStdString(key);
        for (const auto& entry : found->entries) {
            if (entry.first == name && !entry.second.isNull())
                return entry.second.toStdString();
        }
    }
    throw HttpError(500, "Resource not found");
}

void checkSectionName(const QString& name)
{
    if (!readsBack(name) || name.contains(QLatin1Char(']')))
        throw HttpError(400, "Invalid section name");
}

void checkEntry(const QString& section, const QString& key, const QString* value)
{
    // Each of these would change the meaning of the line when parsed: the key "a=b" with the value
    // "c" would come back as "a" with "b=c", and one starting with ";" or "#" would be skipped as
    // a comment.
    if (!readsBack(key) || key.contains(QLatin1Char('=')) || key.startsWith(QLatin1Char(';')) ||
        key.startsWith(QLatin1Char('#')) || key.startsWith(QLatin1Char('[')))
        throw HttpError(400, "Invalid key in the section " + section.toStdString());
    // A null value stands for a removal, so only the key is checked then.
    if (value && !readsBack(*value))
        throw HttpError(400, "Invalid value for " + key.toStdString());
}

// Not for a caller that already holds the file's lock: the mutex is not recursive, so the thread
// would lock it twice. Such a caller uses updateIniFileLocked.
void updateIniFile(const std::string& path, const IniMap& map)
{
    const IniFileLock lock(path);
    writeLocked(path, map);
}

void updateIniFileLocked(const std::string& path, const IniMap& map)
{
    writeLocked(path, map);
}

std::string iniFileToJson(const std::string& path, const HiddenKeys& hidden)
{
    QJsonObject root;
    for (const IniMap::Section& section : readIniFile(path).sections) {
        QJsonObject entries;
        for (const auto& [key, value] : section.entries) {
            bool secret = false;
            for (const auto& [hiddenSection, hiddenKey] : hidden)
                secret = secret || (hiddenSection == section.name && hiddenKey == key);
            if (!secret)
                entries.insert(key, decodeIniValue(value));
        }
        // A section is listed even when all its keys are hidden. QJsonObject sorts its keys, so
        // the order of the file is not kept in the answer.
        root.insert(section.name, entries);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

void updateIniFileFromJson(const std::string& path, const std::string& json,
                           const IniEntryCheck& check)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError)
        throw HttpError(400, error.errorString().toStdString() + " at offset " +
                                 std::to_string(error.offset));
    if (!document.isObject())
        throw HttpError(400, "Expected an object of sections");
    const QJsonObject root = document.object();

    // Everything is checked before anything is written.
    for (auto section = root.begin(); section != root.end(); ++section) {
        const QString& name = section.key();
        checkSectionName(name);
        if (section.value().isNull())
            throw HttpError(400, "A section may not be null");
        if (!section.value().isObject())
            throw HttpError(400, "Expected an object for the section " + name.toStdString());
        const QJsonObject entries = section.value().toObject();
        // Without a check every setting passes. With one, it is asked first about the section
        // alone, with both pointers null, then about each entry, where a null value means removal.
        const auto refuse = [&](const QString* key, const QString* value) {
            if (!check)
                return;
            if (const auto error = check(name, key, value))
                throw HttpError(400, "Invalid setting: " + *error);
        };
        refuse(nullptr, nullptr);
        for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
            if (!entry.value().isNull() && !entry.value().isString())
                throw HttpError(400, "Expected a text or null for " + entry.key().toStdString());
            const QString value = entry.value().toString();
            const QString* given = entry.value().isString() ? &value : nullptr;
            const QString key = entry.key();
            checkEntry(name, key, given);
            refuse(&key, given);
        }
    }
    // An empty object changes nothing, so neither the lock nor the file is touched.
    if (root.isEmpty())
        return;

    const IniFileLock lock(path);
    IniMap map = readIniFile(path);
    for (auto section = root.begin(); section != root.end(); ++section) {
        const QJsonObject entries = section.value().toObject();
        // Sections are created by setValue, so one sent without entries has been checked above but
        // is not added to the file.
        if (entries.isEmpty())
            continue;
        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
            map.setValue(section.key(), entry.key(),
                         entry.value().isNull() ? QString()
                                                : encodeIniValue(entry.value().toString()));
    }
    writeLocked(path, map);
}

} // namespace IniFileHandler
