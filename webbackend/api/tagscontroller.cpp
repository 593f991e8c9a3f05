#include "tagscontroller.h"

#include "config.h"
#include "dbusinterfaces.h"
#include "dtobody.h"
#include "fileutils.h"
#include "genericreplies.h"
#include "httperror.h"
#include "inifilehandler.h"
#include "logger.h"
#include "tagdtos.h"
#include "tagid.h"
#include "textutils.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

namespace {

constexpr std::int32_t uploadLimit = 65536;
constexpr std::size_t maxRefusedLines = 20;

void answerStatus(RequestContext& request, int status, const QString& text)
{
    api::answerStatus(request, status, text);
}

void answerStatus(RequestContext& request, int status, const std::string& text)
{
    api::answerStatus(request, status, QString::fromStdString(text));
}

const QString ok = QStringLiteral("OK");
const QString failed = QStringLiteral("FAILED");

// The request's tag, or 400 when it has none.
std::string requiredTag(const std::shared_ptr<IdTagDTO>& body)
{
    if (!body || !body->tag)
        throw HttpError(400, "Missing value for tag");
    return body->tag->toStdString();
}

std::vector<std::string> progTagPieces(const IniMap& settings)
{
    return splitString(IniFileHandler::getValue(settings, "General", "progtags"), ",", false);
}

std::string joined(const std::vector<std::string>& pieces)
{
    std::string text;
    for (const std::string& piece : pieces)
        text += (text.empty() ? "" : ",") + piece;
    return text;
}

} // namespace

TagsController::TagsController(std::shared_ptr<DBusInterfaces> interfaces,
                               std::shared_ptr<const Config> config)
    : m_interfaces(std::move(interfaces))
    , m_config(std::move(config))
{
    using api::bind;
    const std::string base = "/api/tags/";
    addEndpoint("getlist", "GET", base + "getlist", bind(this, &TagsController::getList));
    addEndpoint("download", "GET", base + "download", bind(this, &TagsController::download));
    addEndpoint("upload", "POST", base + "upload", bind(this, &TagsController::upload));
    addEndpoint("addtag", "POST", base + "addtag", bind(this, &TagsController::addTag));
    addEndpoint("removetag", "POST", base + "removetag", bind(this, &TagsController::removeTag));
    addEndpoint("addprogtag", "POST", base + "addprogtag", bind(this, &TagsController::addProgTag));
    addEndpoint("getprogtaglist", "GET", base + "getprogtaglist",
                bind(this, &TagsController::getProgTagList));
    addEndpoint("removeprogtag", "POST", base + "removeprogtag",
                bind(this, &TagsController::removeProgTag));
    addEndpoint("entertagprogmode", "GET", base + "entertagprogmode",
                bind(this, &TagsController::enterTagProgMode));
    addEndpoint("exittagprogmode", "GET", base + "exittagprogmode",
                bind(this, &TagsController::exitTagProgMode));
}

std::string TagsController::_vantrelIni() const
{
    return m_config->vantrelIni.value_or("");
}

bool TagsController::_isStandaloneMode() const
{
    const IniMap settings = IniFileHandler::readIniFile(_vantrelIni());
    return IniFileHandler::getValue(settings, "General", "protocol") == "NONE";
}

std::shared_ptr<IdTagDTO> TagsController::_changeRequest(RequestContext& request)
{
    const std::string body = api::readTextBody(request, api::maxTextBody);
    if (!_isStandaloneMode()) {
        answerStatus(request, 200, failed);
        return nullptr;
    }
    dto::ReadError error;
    auto tag = dto::fromJson<IdTagDTO>(QByteArray::fromStdString(body), &error);
    if (!tag && !error.message.isEmpty())
        throw HttpError(400, error.message.toStdString());
    // The literal null: an object without a tag.
    return tag ? tag : IdTagDTO::createShared();
}

void TagsController::getList(RequestContext& request)
{
    auto list = GetListDTO::createShared();
    list->tags.emplace();
    for (const auto& entry : m_interfaces->getTokenDatabaseManagerIf()->getTags())
        list->tags->push_back(dto::tagListEntry(QString::fromStdString(entry.at("uid")),
                                                std::stoi(entry.at("evseid"))));
    dto::answer(request, 200, list, true);
}

void TagsController::download(RequestContext& request)
{
    std::string text;
    for (const auto& entry : m_interfaces->getTokenDatabaseManagerIf()->getTags()) {
        if (!text.empty())
            text += '\n';
        text += dto::shownTagId(QString::fromStdString(entry.at("uid"))).toStdString() + ", " +
                entry.at("evseid");
    }
    request.answerText(200, text);
}

void TagsController::upload(RequestContext& request)
{
    if (!_isStandaloneMode()) {
        answerStatus(request, 200, failed);
        return;
    }
    const std::string path = saveMultipartToTempFile(request, "tagfile", uploadLimit);
    // The temporary file goes whatever happens below.
    const std::shared_ptr<void> cleanup(nullptr, [&path](void*) { removeFile(path); });
    std::ifstream file(path);
    auto tokens = m_interfaces->getTokenDatabaseManagerIf();
    auto reply = TagUploadDTO::createShared();
    reply->taken = 0;
    reply->refused.emplace();
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        const std::vector<std::string> pieces = splitString(line, ",", true);
        if (pieces.empty())
            continue;
        std::string id;
        if (!tags::normaliseTagId(pieces[0], id)) {
            logf(LogDebug, "tags/upload", "Failed to parse tag: %s (%s)", pieces[0].c_str(),
                 id.c_str());
            // The answer names the first lines refused; a file that is no list names many.
            if (reply->refused->size() < maxRefusedLines)
                reply->refused->push_back(QStringLiteral("line %1: %2 (%3)")
                                              .arg(QString::number(number),
                                                   QString::fromUtf8(pieces[0].substr(0, 40)),
                                                   QString::fromStdString(id)));
            continue;
        }
        const int evseId = pieces.size() > 1 ? tags::validateEvseId(pieces[1]) : 0;
        logf(LogDebug, "tags/upload", "-> adding as tag id: %s evseId %d", id.c_str(), evseId);
        tokens->addTag(id, evseId);
        ++*reply->taken;
    }
    // A file of which no line is a tag (an image, a page) is refused as a whole.
    reply->status = *reply->taken > 0 ? ok : failed;
    dto::answer(request, *reply->taken > 0 ? 200 : 400, reply);
}

void TagsController::addTag(RequestContext& request)
{
    const auto body = _changeRequest(request);
    if (!body)
        return;
    if (!body->tag) {
        answerStatus(request, 200, failed);
        return;
    }
    std::string id;
    if (!tags::normaliseTagId(body->tag->toStdString(), id)) {
        answerStatus(request, 400, id);
        return;
    }
    int evseId = 0;
    const dto::Any& evseid = body->evseid;
    if (evseid.isValid() && !evseid.isNull()) {
        if (evseid.typeId() == QMetaType::QString) {
            evseId = tags::validateEvseId(evseid.toString().toStdString());
        } else if (evseid.typeId() == QMetaType::Double) {
            const double number = std::trunc(evseid.toDouble());
            if (number >= 0 && number <= 2) {
                evseId = static_cast<int>(number);
            } else {
                const double shown = std::clamp(number, double(std::numeric_limits<int>::min()),
                                                double(std::numeric_limits<int>::max()));
                logf(LogWarning, "tags/addtag",
                     "invalid evseId (%d) for tag %s, defaulting to "
                     "evseId 0",
                     static_cast<int>(shown), id.c_str());
            }
        } else {
            logf(LogWarning, "tags/addtag", "Could not parse tag info from: %s",
                 dto::toJson(body).constData());
            answerStatus(request, 200, failed);
            return;
        }
    }
    m_interfaces->getTokenDatabaseManagerIf()->addTag(id, evseId);
    answerStatus(request, 200, ok);
}

void TagsController::removeTag(RequestContext& request)
{
    const auto body = _changeRequest(request);
    if (!body)
        return;
    // Normalised as on adding, so a tag added as its number is removed by it.
    std::string id;
    if (!tags::normaliseTagId(requiredTag(body), id)) {
        answerStatus(request, 400, id);
        return;
    }
    m_interfaces->getTokenDatabaseManagerIf()->removeTag(id);
    answerStatus(request, 200, ok);
}

void TagsController::_editProgTags(const std::string& id, bool add)
{
    const std::string path = _vantrelIni();
    // Read and rewritten under the file's lock, so the station's own writes are not lost.
    IniFileLock lock(path);
    IniMap settings = IniFileHandler::readIniFile(path);
    std::vector<std::string> pieces = progTagPieces(settings);
    bool changed = false;
    if (add) {
        if (std::find(pieces.begin(), pieces.end(), id) != pieces.end()) {
            logf(LogDebug, "tags/addprogtag", "programming tag %s is already added", id.c_str());
        } else {
            logf(LogDebug, "tags/addprogtag", "adding programming tag %s", id.c_str());
            pieces.push_back(id);
            changed = true;
        }
    } else {
        for (auto it = pieces.begin(); it != pieces.end();) {
            if (*it == id) {
                logf(LogDebug, "tags/removeprogtag", "removing programming tag %s", id.c_str());
                it = pieces.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
    }
    if (!changed)
        return;
    settings.setValue(QStringLiteral("General"), QStringLiteral("progtags"),
                      QString::fromStdString(joined(pieces)));
    IniFileHandler::updateIniFileLocked(path, settings);
}

void TagsController::addProgTag(RequestContext& request)
{
    const auto body = _changeRequest(request);
    if (!body)
        return;
    std::string id;
    if (!tags::normaliseTagId(requiredTag(body), id)) {
        answerStatus(request, 400, failed);
        return;
    }
    _editProgTags(id, true);
    answerStatus(request, 200, ok);
}

void TagsController::removeProgTag(RequestContext& request)
{
    const auto body = _changeRequest(request);
    if (!body)
        return;
    std::string id;
    if (!tags::normaliseTagId(requiredTag(body), id)) {
        answerStatus(request, 200, id);
        return;
    }
    _editProgTags(id, false);
    answerStatus(request, 200, ok);
}

void TagsController::getProgTagList(RequestContext& request)
{
    const IniMap settings = IniFileHandler::readIniFile(_vantrelIni());
    dto::answer(request, 200,
                dto::progTagList(QString::fromStdString(
                    IniFileHandler::getValue(settings, "General", "progtags"))));
}

void TagsController::enterTagProgMode(RequestContext& request)
{
    answerStatus(request, 200,
                 m_interfaces->getTokenDatabaseManagerIf()->enterTagProgrammingMode() ? ok
                                                                                      : failed);
}

void TagsController::exitTagProgMode(RequestContext& request)
{
    answerStatus(request, 200,
                 m_interfaces->getTokenDatabaseManagerIf()->exitTagProgrammingMode() ? ok : failed);
}
