#include "configcontroller.h"

#include "atomicfile.h"
#include "config.h"
#include "configdtos.h"
#include "dbusinterfaces.h"
#include "dtobody.h"
#include "fileutils.h"
#include "genericreplies.h"
#include "httperror.h"
#include "inifilehandler.h"
#include "logger.h"
#include "settingsfile.h"
#include "textutils.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cmath>
#include <sys/stat.h>

namespace {

// The JSON literal null as a whole body (blanks around it allowed).
bool isJsonNull(const std::string& body)
{
    const QByteArray text = QByteArray::fromStdString(body).trimmed();
    return text == "null";
}

QJsonDocument parseObjectBody(const std::string& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    if (error.error != QJsonParseError::NoError)
        throw HttpError(400, error.errorString().toStdString() + " at offset " +
                                 std::to_string(error.offset));
    return document;
}

// A posted user limit: nothing leaves the setting as it is, an empty text clears it; a text is
// taken as written for the station's rule to judge, a number only as whole amperes (never
// rounded); anything else is refused with why.
struct LimitValue {
    std::optional<std::string> text;
    std::string refused;
};

LimitValue limitValue(const dto::Any& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    if (value.typeId() == QMetaType::QString)
        return {value.toString().toStdString(), {}};
    if (value.typeId() == QMetaType::Bool)
        return {std::nullopt, "is not a number"};
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return {std::nullopt, "is not a number"};
    if (number != std::trunc(number) || std::fabs(number) > 1e9)
        return {std::nullopt, "is not a whole number of amperes"};
    return {std::to_string(static_cast<long long>(number)), {}};
}

// A limit's amperes for comparing, nothing for none.
std::optional<qulonglong> limitAmperes(const std::string& text)
{
    bool ok = false;
    const qulonglong amperes = QByteArray::fromStdString(text).toULongLong(&ok);
    return ok ? std::optional<qulonglong>(amperes) : std::nullopt;
}

// Read once: the table does not change while the program runs.
const HiddenKeys& stationSecrets()
{
    static const HiddenKeys hidden = api::secretKeysOf(SettingsFile::Station);
    return hidden;
}

} // namespace

ConfigController::ConfigController(std::shared_ptr<const Config> config,
                                   std::shared_ptr<DBusInterfaces> interfaces)
    : m_config(std::move(config))
    , m_interfaces(std::move(interfaces))
{
    const auto bind = [this](void (ConfigController::*method)(RequestContext&)) {
        return [this, method](RequestContext& request) {
            (this->*method)(request);
        };
    };
    addEndpoint("GetApiConfigGet", "GET", "/api/config/get", bind(&ConfigController::get));
    addEndpoint("PostApiConfigUpdate", "POST", "/api/config/update",
                bind(&ConfigController::update));
    addEndpoint("GetApiConfigDownload", "GET", "/api/config/download",
                bind(&ConfigController::download));
    addEndpoint("PostApiConfigUpload", "POST", "/api/config/upload",
                bind(&ConfigController::upload));
    addEndpoint("PostApiConfigGetcfgprofiles", "POST", "/api/config/getcfgprofiles",
                bind(&ConfigController::getCfgProfiles));
    addEndpoint("PostApiConfigApplycfgprofile", "POST", "/api/config/applycfgprofile",
                bind(&ConfigController::applyCfgProfile));
    addEndpoint("GetApiConfigGetwriteonly", "GET", "/api/config/getwriteonly",
                bind(&ConfigController::getWriteOnly));
    addEndpoint("PostApiConfigUpdatewriteonly", "POST", "/api/config/updatewriteonly",
                bind(&ConfigController::updateWriteOnly));
    addEndpoint("GetApiConfigReloadchargingprofiles", "GET", "/api/config/reloadChargingProfiles",
                bind(&ConfigController::reloadChargingProfiles));
    addEndpoint("GetApiConfigGetchargingprofiles", "GET", "/api/config/getChargingProfiles",
                bind(&ConfigController::getChargingProfiles));
    addEndpoint("PostApiConfigSetchargingprofiles", "POST", "/api/config/setChargingProfiles",
                bind(&ConfigController::setChargingProfiles));
    addEndpoint("GetApiConfigUserlimits", "GET", "/api/config/userLimits",
                bind(&ConfigController::getUserLimits));
    addEndpoint("PostApiConfigUserlimits", "POST", "/api/config/userLimits",
                bind(&ConfigController::setUserLimits));
}

std::string ConfigController::vantrelIni() const
{
    return m_config->vantrelIni.value_or("");
}

std::string ConfigController::writeonlyIni() const
{
    return m_config->writeonlyIni.value_or("");
}

std::string ConfigController::profilesJson() const
{
    return m_config->profilesJson.value_or("");
}

std::string ConfigController::cfgProfilesDir() const
{
    return m_config->cfgProfilesDir.value_or("");
}

void ConfigController::get(RequestContext& request)
{
    api::answerIniView(request, vantrelIni(), stationSecrets());
}

void ConfigController::update(RequestContext& request)
{
    api::mergeIniBody(request, vantrelIni(), SettingsFile::Station, stationSecrets(),
                      api::storedValuesOf(m_config->platformIni.value_or("")));
}

void ConfigController::download(RequestContext& request)
{
    api::answerFileDownload(request, vantrelIni());
}

void ConfigController::upload(RequestContext& request)
{
    api::replaceFromUpload(request, vantrelIni(), "PostApiConfigUpload", SettingsFile::Station,
                           api::storedValuesOf(m_config->platformIni.value_or("")));
}

void ConfigController::getCfgProfiles(RequestContext& request)
{
    api::checkAnnouncedLength(request, api::maxTextBody);
    const auto body = dto::readBody<CfgProfileDto>(request, "requestData", api::maxTextBody);
    dto::answer(request, 200, dto::listProfiles(cfgProfilesDir(), *body));
}

void ConfigController::applyCfgProfile(RequestContext& request)
{
    api::checkAnnouncedLength(request, api::maxTextBody);
    const auto body = dto::readBody<CfgProfileDto>(request, "requestData", api::maxTextBody);
    QString status;
    const VantrelSettings::StoredValues others =
        api::storedValuesOf(m_config->platformIni.value_or(""));
    {
        const IniFileLock lock(vantrelIni());
        // A profile is a whole settings file: it is taken only as an upload would be.
        status = dto::applyProfile(
            cfgProfilesDir(), vantrelIni(), *body, [&](const std::string& source) {
                if (const auto error =
                        api::settingsFileError(source, SettingsFile::Station, others))
                    throw HttpError(400, "Invalid settings file: " + *error);
            });
    }
    api::answerStatus(request, 200, status);
}

void ConfigController::getWriteOnly(RequestContext& request)
{
    QJsonObject root;
    for (const IniMap::Section& section : IniFileHandler::readIniFile(writeonlyIni()).sections) {
        QJsonObject keys = root.value(section.name).toObject();
        for (const auto& [key, value] : section.entries)
            keys.insert(key, QJsonObject{{QStringLiteral("isSet"), !value.isEmpty()}});
        root.insert(section.name, keys);
    }
    request.answerText(200, QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString());
}

void ConfigController::updateWriteOnly(RequestContext& request)
{
    const std::string body = api::readTextBody(request, api::maxTextBody);
    if (isJsonNull(body)) {
        api::answerStatus(request, 200, QStringLiteral("InvalidJSONPayload"));
        return;
    }
    const QJsonDocument document = parseObjectBody(body);
    if (!document.isObject())
        throw HttpError(400, "Expected an object of sections");
    const QJsonObject root = document.object();

    struct Change {
        QString section;
        QString key;
        QString value;
    };
    std::vector<Change> changes;
    std::vector<QString> sections;
    // Everything is checked before the file is touched; no posted value is ever logged.
    for (auto section = root.begin(); section != root.end(); ++section) {
        if (section.value().isNull()) {
            api::answerStatus(request, 200, QStringLiteral("InvalidJSONPayload"));
            return;
        }
        if (!section.value().isObject())
            throw HttpError(400,
                            "Expected an object for the section " + section.key().toStdString());
        sections.push_back(section.key());
        const QJsonObject keys = section.value().toObject();
        for (auto key = keys.begin(); key != keys.end(); ++key) {
            if (key.value().isNull()) {
                api::answerStatus(request, 200, QStringLiteral("InvalidJSONPayload"));
                return;
            }
            if (!key.value().isObject())
                throw HttpError(400, "Expected an object for the key " + key.key().toStdString());
            const QJsonObject attributes = key.value().toObject();
            const QJsonValue changeValue = attributes.value(QStringLiteral("changeValue"));
            const QJsonValue value = attributes.value(QStringLiteral("value"));
            if (!changeValue.isUndefined() && !changeValue.isNull() && !changeValue.isBool())
                throw HttpError(400,
                                "changeValue of " + key.key().toStdString() + " is not a boolean");
            if (!value.isUndefined() && !value.isNull() && !value.isString())
                throw HttpError(400, "value of " + key.key().toStdString() + " is not a text");
            if (changeValue.toBool() && value.isString())
                changes.push_back({section.key(), key.key(), value.toString()});
        }
    }
    try {
        for (const QString& section : sections)
            IniFileHandler::checkSectionName(section);
        for (const Change& change : changes)
            IniFileHandler::checkEntry(change.section, change.key, &change.value);
    } catch (const HttpError&) {
        api::answerStatus(request, 400, QStringLiteral("InvalidJSONPayload"));
        return;
    }
    // The station controller's own rules for its secrets, as for every other settings write;
    // the refusal names the key, never the value.
    for (const QString& section : sections) {
        if (const auto error =
                api::settingsEntryError(SettingsFile::WriteOnly, section, nullptr, nullptr))
            throw HttpError(400, "Invalid setting: " + *error);
    }
    for (const Change& change : changes) {
        if (const auto error = api::settingsEntryError(SettingsFile::WriteOnly, change.section,
                                                       &change.key, &change.value))
            throw HttpError(400, "Invalid setting: " + *error);
    }

    const std::string path = writeonlyIni();
    try {
        const IniFileLock lock(path);
        IniMap map = IniFileHandler::readIniFile(path);
        for (const QString& section : sections)
            map.sectionFor(section);
        for (const Change& change : changes)
            map.setValue(change.section, change.key, encodeIniValue(change.value));
        // Secrets: never readable by others, also when the file is new; the station controller
        // writes the same file through the settings group.
        ::chmod(path.c_str(), 0660);
        IniFileHandler::updateIniFileLocked(path, map);
        ::chmod(path.c_str(), 0660);
    } catch (const HttpError& error) {
        logf(LogError, "PostApiConfigUpdatewriteonly", "%s", error.what());
        if (error.status() == 507)
            throw;
        api::answerStatus(request, 500, QStringLiteral("FAILED"));
        return;
    }
    api::answerStatus(request, 200, QStringLiteral("OK"));
}

void ConfigController::reloadChargingProfiles(RequestContext& request)
{
    m_interfaces->getConfigurationManagerIf()->reloadChargingProfiles();
    api::answerStatus(request, 200, QStringLiteral("OK"));
}

void ConfigController::getChargingProfiles(RequestContext& request)
{
    const auto content = api::loadFile(profilesJson());
    if (!content) {
        request.answerText(500, "Failed to open profiles.json file.");
        return;
    }
    request.answerText(200, *content);
}

void ConfigController::setChargingProfiles(RequestContext& request)
{
    const std::string body = api::readTextBody(request, api::maxProfilesBody);
    const std::string path = profilesJson();
    // Stored only as the station would load it at its next start; else the profiles are gone.
    const QByteArray bytes = QByteArray::fromStdString(body);
    if (bytes.contains('\0') || !QUtf8StringView(bytes).isValidUtf8())
        throw HttpError(400, "Invalid charging profiles: the file is not text");
    if (const std::string error =
            m_interfaces->getConfigurationManagerIf()->checkChargingProfiles(body);
        !error.empty())
        throw HttpError(400, "Invalid charging profiles: " + error);
    std::string reason;
    if (!AtomicFile::write(path, body, &reason, AtomicFile::SharedSettingsMode)) {
        logf(LogError, "PostApiConfigSetchargingprofiles", "%s: %s", path.c_str(), reason.c_str());
        checkRoomFor(path, body.size());
        api::answerStatus(request, 500, QStringLiteral("FAILED"));
        return;
    }
    changeGroupOwnership(path, "configfiles");
    changeFilePermissions(path, AtomicFile::SharedSettingsMode);
    m_interfaces->getConfigurationManagerIf()->reloadChargingProfiles();
    api::answerStatus(request, 200, QStringLiteral("OK"));
}

void ConfigController::getUserLimits(RequestContext& request)
{
    auto config = m_interfaces->getConfigurationManagerIf();
    auto limits = UserLimitsDto::createShared();
    limits->outlet1 = MinMaxDto::createShared();
    limits->outlet2 = MinMaxDto::createShared();
    limits->outlet1->min =
        QString::fromStdString(config->valueString("outlet/1/UserMinAssignment"));
    limits->outlet1->max =
        QString::fromStdString(config->valueString("outlet/1/UserMaxAssignment"));
    limits->outlet2->min =
        QString::fromStdString(config->valueString("outlet/2/UserMinAssignment"));
    limits->outlet2->max =
        QString::fromStdString(config->valueString("outlet/2/UserMaxAssignment"));
    dto::answer(request, 200, limits);
}

void ConfigController::setUserLimits(RequestContext& request)
{
    api::checkAnnouncedLength(request, api::maxTextBody);
    const auto body = dto::readBody<UserLimitsDto>(request, "requestData", api::maxTextBody);
    std::vector<std::pair<std::string, std::string>> settings;
    std::string refused;
    auto config = m_interfaces->getConfigurationManagerIf();
    // Within the outlet's rating as the platform file holds it, by the station's own rule.
    const VantrelSettings::StoredValues platform =
        api::storedValuesOf(m_config->platformIni.value_or(""));
    const auto inRange = [&](const char* name, const char* which, const char* key,
                             const std::string& text) {
        if (VantrelSettings::takesValue(QString::fromLatin1(key), QString::fromStdString(text),
                                        SettingsFile::Station, platform))
            return true;
        refused = std::string(name) + " " + which + " is refused: invalid value of " + key;
        return false;
    };
    const auto take = [&](const dto::Object<MinMaxDto>& outlet, const char* name,
                          const char* minKey, const char* maxKey) {
        if (!outlet || !refused.empty())
            return;
        const LimitValue min = limitValue(outlet->min);
        const LimitValue max = limitValue(outlet->max);
        if (!min.refused.empty() || !max.refused.empty()) {
            refused = std::string(name) +
                      (min.refused.empty() ? " max " + max.refused : " min " + min.refused);
            return;
        }
        // Each value by the station's rule first: a refused one asks the station nothing.
        if ((min.text && !inRange(name, "min", minKey, *min.text)) ||
            (max.text && !inRange(name, "max", maxKey, *max.text)))
            return;
        // The pair as it will stand: a limit not posted keeps the station's value.
        if (min.text || max.text) {
            const std::string newMin = min.text ? *min.text : config->valueString(minKey);
            const std::string newMax = max.text ? *max.text : config->valueString(maxKey);
            const auto low = limitAmperes(newMin);
            const auto high = limitAmperes(newMax);
            if (low && high && *low > *high) {
                refused = std::string(name) + ": min " + newMin + " is above max " + newMax;
                return;
            }
        }
        if (min.text)
            settings.emplace_back(minKey, *min.text);
        if (max.text)
            settings.emplace_back(maxKey, *max.text);
    };
    take(body->outlet1, "outlet1", "outlet/1/UserMinAssignment", "outlet/1/UserMaxAssignment");
    take(body->outlet2, "outlet2", "outlet/2/UserMinAssignment", "outlet/2/UserMaxAssignment");

    auto reply = StatusReasonDTOResponse::createShared();
    // A refused value sends none, so the limits never stand half changed.
    bool accepted = refused.empty();
    if (accepted) {
        for (const auto& [key, text] : settings)
            accepted = config->setParameter(key, text) && accepted;
    } else {
        reply->reason = QString::fromStdString(refused);
    }
    reply->status = accepted ? QStringLiteral("OK") : QStringLiteral("FailedToSetUserLimits");
    dto::answer(request, accepted ? 200 : 400, reply);
}
