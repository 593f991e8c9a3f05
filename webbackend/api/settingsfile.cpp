#include "settingsfile.h"

#include "apicontroller.h"
#include "fileutils.h"
#include "genericreplies.h"
#include "httperror.h"
#include "logger.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <memory>
#include <optional>

namespace api {

namespace {

constexpr std::int32_t uploadLimit = 65536;

// The JSON literal null as a whole body (blanks around it allowed).
bool isJsonNull(const std::string& body)
{
    return QByteArray::fromStdString(body).trimmed() == "null";
}

} // namespace

std::optional<std::string> loadFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data.toStdString();
}

HiddenKeys secretKeysOf(SettingsFile file)
{
    HiddenKeys hidden;
    for (const QString& key : VantrelSettings::secretKeys(file)) {
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        if (slash < 0)
            hidden.emplace_back(QStringLiteral("General"), key);
        else
            hidden.emplace_back(key.left(slash),
                                key.mid(slash + 1).replace(QLatin1Char('/'), QLatin1Char('\\')));
    }
    return hidden;
}

void answerIniView(RequestContext& request, const std::string& path, const HiddenKeys& hidden)
{
    request.answerText(200, IniFileHandler::iniFileToJson(path, hidden));
}

VantrelSettings::StoredValues storedValuesOf(const std::string& path)
{
    // Read when a rule first asks, once per check.
    auto settings = std::make_shared<std::optional<QSettings>>();
    return [settings, path](const QString& key) {
        if (!*settings)
            settings->emplace(QString::fromStdString(path), QSettings::IniFormat);
        return (*settings)->value(key);
    };
}

std::optional<std::string> settingsEntryError(SettingsFile file, const QString& section,
                                              const QString* key, const QString* value,
                                              const VantrelSettings::StoredValues& others)
{
    if (!key) {
        if (!VantrelSettings::readsSection(section, file) &&
            !PortvaneSettings::readsSection(section, file))
            return "unknown section " + section.toStdString();
        return std::nullopt;
    }
    if (!value)
        return std::nullopt;
    // As the programs' settings reader names it: no prefix in "General", "/" for "\".
    QString name = QString(*key).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (section != QLatin1String("General"))
        name.prepend(section + QLatin1Char('/'));
    if (!VantrelSettings::readsKey(name, file) && !PortvaneSettings::readsKey(name, file))
        return "unknown key " + name.toStdString();
    // The merge quotes what the reader would split: it reads the value back as one text.
    if (!VantrelSettings::takesValue(name, QVariant(*value), file, others))
        return "invalid value of " + name.toStdString();
    return std::nullopt;
}

IniEntryCheck settingsEntryCheck(SettingsFile file, const VantrelSettings::StoredValues& others)
{
    return [file, others](const QString& section, const QString* key, const QString* value) {
        return settingsEntryError(file, section, key, value, others);
    };
}

void mergeIniBody(RequestContext& request, const std::string& path, SettingsFile file,
                  const HiddenKeys& hidden, const VantrelSettings::StoredValues& others)
{
    const std::string body = readTextBody(request, maxTextBody);
    if (isJsonNull(body))
        throw HttpError(400, "Missing valid body parameter 'request'");
    IniFileHandler::updateIniFileFromJson(path, body, settingsEntryCheck(file, others));
    answerIniView(request, path, hidden);
}

void answerFileDownload(RequestContext& request, const std::string& path)
{
    const auto content = loadFile(path);
    if (!content) {
        request.answerText(404, "File not found.");
        return;
    }
    request.answerText(200, *content);
}

std::optional<std::string> settingsTextError(const std::string& content)
{
    const QByteArray data = QByteArray::fromStdString(content);
    if (data.trimmed().isEmpty())
        return std::string("the file is empty");
    if (data.contains('\0') || !QUtf8StringView(data).isValidUtf8())
        return std::string("the file is not text");
    bool anyKey = false;
    int number = 0;
    for (const QByteArray& raw : data.split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            if (!line.endsWith(']') || line.size() < 3)
                return "line " + std::to_string(number) + " is an unclosed section header";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            return "line " + std::to_string(number) + " is neither a section nor a key";
        anyKey = true;
    }
    if (!anyKey)
        return std::string("the file holds no setting");
    return std::nullopt;
}

void refuseUpload(const std::string& temporary, const std::string& path, const char* tag,
                  const std::string& reason)
{
    logf(LogError, tag, "Uploaded file refused (%s), %s kept", reason.c_str(), path.c_str());
    removeFile(temporary);
    throw HttpError(400, "Invalid settings file: " + reason);
}

std::optional<std::string> settingsContentError(const QSettings& settings, SettingsFile file,
                                                const VantrelSettings::StoredValues& others)
{
    for (const QString& key : settings.allKeys()) {
        if (!VantrelSettings::readsKey(key, file) && !PortvaneSettings::readsKey(key, file))
            return "unknown key " + key.toStdString();
    }
    const QString refused = VantrelSettings::firstRefusedValue(settings, file, others);
    if (!refused.isEmpty())
        return "invalid value of " + refused.toStdString();
    return std::nullopt;
}

namespace {

std::optional<std::string> settingsTextFileError(const std::string& path)
{
    const std::optional<std::string> content = loadFile(path);
    if (!content)
        return std::string("the file cannot be read");
    if (const auto error = settingsTextError(*content))
        return error;
    const QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return std::string("the file cannot be read as a settings file");
    return std::nullopt;
}

} // namespace

std::optional<std::string> settingsFileError(const std::string& path, SettingsFile file,
                                             const VantrelSettings::StoredValues& others)
{
    if (const auto error = settingsTextFileError(path))
        return error;
    const QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    return settingsContentError(settings, file, others);
}

void checkUploadedSettings(const std::string& temporary, const std::string& path, const char* tag)
{
    if (const auto error = settingsTextFileError(temporary))
        refuseUpload(temporary, path, tag, *error);
}

void replaceFromUpload(RequestContext& request, const std::string& path, const char* tag,
                       SettingsFile file, const VantrelSettings::StoredValues& others)
{
    checkUploadSize(request, uploadLimit);
    const std::string temporary = saveMultipartToTempFile(request, "upload", uploadLimit);
    if (const auto error = settingsFileError(temporary, file, others))
        refuseUpload(temporary, path, tag, *error);
    try {
        const IniFileLock lock(path);
        copyFile(temporary, path);
    } catch (const std::exception& error) {
        logf(LogError, tag, "%s", error.what());
        const auto size = std::size_t(QFileInfo(QString::fromStdString(temporary)).size());
        removeFile(temporary);
        checkRoomFor(path, size);
        throw HttpError(500, "Failed to overwrite existing file");
    }
    removeFile(temporary);
    auto reply = StatusDTOResponse::createShared();
    reply->status = QStringLiteral("OK");
    dto::answer(request, 200, reply);
}

} // namespace api
