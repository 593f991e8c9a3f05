#include "fwcontroller.h"

#include "config.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "dtobody.h"
#include "fileutils.h"
#include "fwdtos.h"
#include "genericreplies.h"
#include "httperror.h"
#include "logger.h"
#include "ubootenv.h"
#include "webpaths.h"

#include <QString>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <glob.h>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString ok = QStringLiteral("OK");
const QString failed = QStringLiteral("FAILED");

void answerStatusReason(RequestContext& request, int status, const QString& text,
                        const std::optional<QString>& reason = std::nullopt)
{
    auto reply = StatusReasonDTOResponse::createShared();
    reply->status = text;
    reply->reason = reason;
    dto::answer(request, status, reply);
}

void answerInternalError(RequestContext& request)
{
    dto::answer(request, 500, dto::String(QStringLiteral("Internal Server Error")));
}

// Every file the pattern matches but the one to keep (compared by name, no folder).
void removeMatches(const std::string& pattern, const std::string& keep = {})
{
    glob_t found{};
    if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            const std::string path = found.gl_pathv[i];
            if (keep.empty() || path.substr(path.rfind('/') + 1) != keep)
                ::remove(path.c_str());
        }
    }
    ::globfree(&found);
}

// What the status file is before an update asks for it: a later file is told by these.
struct FileStamp {
    bool exists = false;
    ino_t inode = 0;
    timespec modified{};
};

FileStamp stampOf(const std::string& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {true, status.st_ino, status.st_mtim};
}

bool isNewerThan(const FileStamp& now, const FileStamp& before)
{
    if (!now.exists)
        return false;
    return !before.exists || now.inode != before.inode ||
           now.modified.tv_sec != before.modified.tv_sec ||
           now.modified.tv_nsec != before.modified.tv_nsec;
}

// The first line of the status file without its trailing blanks, once the file is newer than
// before; empty until then.
std::string newStatusLine(const std::string& path, const FileStamp& before)
{
    if (!isNewerThan(stampOf(path), before))
        return {};
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
        return {};
    while (!line.empty() && std::string(" \t\r\n").find(line.back()) != std::string::npos)
        line.pop_back();
    return line;
}

QString knFirmwareText(int code)
{
    static const std::array<const char*, 10> texts{
        "Downloaded",      "DownloadFailed",    "Downloading",   "Idle",      "HashMismatch",
        "MissingMetaData", "UnknownClientType", "InstallFailed", "Published", "Other"};
    return code >= 0 && code < int(texts.size()) ? QString::fromLatin1(texts[code]) : QString();
}

} // namespace

FwController::FwController(std::shared_ptr<DBusInterfaces> interfaces,
                           std::shared_ptr<const Config> config, std::shared_ptr<UbootEnv> ubootEnv)
    : m_interfaces(std::move(interfaces))
    , m_config(std::move(config))
    , m_ubootEnv(std::move(ubootEnv))
{
    using api::bind;
    addEndpoint("GetApiFwClear", "GET", "/api/fw/clear", bind(this, &FwController::clear));
    addEndpoint("PostApiFwUpload", "POST", "/api/fw/upload", bind(this, &FwController::upload));
    addEndpoint("GetApiFwUpdate", "GET", "/api/fw/update", bind(this, &FwController::update));
    addEndpoint("PostApiFwUpload_Knfirmware", "POST", "/api/fw/upload_knfirmware",
                bind(this, &FwController::uploadKnFirmware));
    addEndpoint("PostApiFwRemove_Knfirmware", "POST", "/api/fw/remove_knfirmware",
                bind(this, &FwController::removeKnFirmware));
}

std::int64_t FwController::uploadLimit(int machine)
{
    constexpr std::int64_t mebibyte = 1024 * 1024;
    switch (machine) {
    case 2:
        return 60 * mebibyte;
    case 3:
        return 70 * mebibyte;
    default:
        return 50 * mebibyte;
    }
}

std::string FwController::_savePath() const
{
    return m_config->fwsavepath.value_or("");
}

void FwController::_clearData(const std::string& keep) const
{
    logf(LogDebug, "_clearData", "Cleaning fw file storage %s", _savePath().c_str());
    removeMatches(_savePath() + "/*", keep);
    logf(LogDebug, "_clearData", "cleaning out coredumps");
    removeMatches(WebPaths::coreDumpPattern());
}

bool FwController::_isLoadBalancingModel(const char* warning) const
{
    const QString model = QString::fromStdString(m_ubootEnv->get("model")).toLower();
    if (model == QStringLiteral("hgm500"))
        return true;
    logf(LogWarning, "FwController", "%s", warning);
    return false;
}

void FwController::clear(RequestContext& request)
{
    std::unique_lock busy(m_busy, std::try_to_lock);
    if (!busy.owns_lock()) {
        answerStatusReason(request, 400, failed, QStringLiteral("Upload/upgrade in progress"));
        return;
    }
    _clearData();
    answerStatusReason(request, 200, ok);
}

void FwController::upload(RequestContext& request)
{
    const std::int64_t limit = uploadLimit(m_config->machine);
    checkUploadSize(request, static_cast<std::int32_t>(limit));
    std::unique_lock busy(m_busy, std::try_to_lock);
    if (!busy.owns_lock()) {
        answerStatusReason(request, 400, failed, QStringLiteral("Upload already in progress"));
        return;
    }
    const std::string name = "upgrade.bin";
    const std::string path = _savePath() + name;
    const std::string partial = path + ".part";
    // The image before stays until the new one is whole, so a failed upload leaves it.
    _clearData(name);
    // An oversized or cut image is removed here, so it never reaches an installation.
    if (!saveMultipartToFile(request, "fwfile", limit, partial)) {
        logf(LogError, "PostApiFwUpload", "Failed to open file for writing: %s", partial.c_str());
        answerInternalError(request);
        return;
    }
    if (::rename(partial.c_str(), path.c_str()) != 0) {
        logf(LogError, "PostApiFwUpload", "Failed to replace %s: %s", path.c_str(),
             std::strerror(errno));
        ::unlink(partial.c_str());
        answerInternalError(request);
        return;
    }
    if (::getgrnam("updater")) {
        if (!changeGroupOwnership(path, "updater")) {
            logf(LogError, "Multipart", "Failed to change ownership of the file: %s", path.c_str());
            answerInternalError(request);
            return;
        }
        if (!changeFilePermissions(path, 0770)) {
            logf(LogError, "Multipart", "Failed to change permissions of the file: %s",
                 path.c_str());
            answerInternalError(request);
            return;
        }
    }
    logf(LogDebug, "PostApiFwUpload", "Upgrade file uploaded");
    answerStatusReason(request, 200, ok);
}

void FwController::update(RequestContext& request)
{
    std::unique_lock busy(m_busy, std::try_to_lock);
    if (!busy.owns_lock()) {
        auto reply = UpdateFwDto::createShared();
        reply->status = failed;
        reply->code = QStringLiteral("Update already in progress");
        dto::answer(request, 400, reply);
        return;
    }
    logf(LogInfo, "GetApiFwUpdate", "fw update started");
    const std::optional<std::string> levels = request.bundleValue("authlevel");
    if (!levels)
        throw HttpError(500, "No authorization level for the request");
    logf(LogDebug, "GetApiFwUpdate", "User's auth levels: %s ", levels->c_str());
    const bool downgrade = ("," + *levels + ",").find(",CS,") != std::string::npos;
    if (downgrade)
        logf(LogDebug, "GetApiFwUpdate", "CS user allowing downgrade");
    const std::string statusFile = WebPaths::fwUpgradeStatusFile();
    // Only a file written after this request's own call is its result.
    const FileStamp before = stampOf(statusFile);
    m_interfaces->getSysManagerIf()->performUpgrade(downgrade);
    const DBusTimings timings = DBusTimings::current();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timings.fwUpdateMs);
    // A file the system manager has opened but not yet written holds no result: it is read
    // again until its line is there.
    std::string result = newStatusLine(statusFile, before);
    while (result.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timings.fwUpdatePollMs));
        result = newStatusLine(statusFile, before);
    }
    if (result.empty())
        result = "Timeout";
    auto reply = UpdateFwDto::createShared();
    reply->code = QString::fromStdString(result);
    if (result.rfind("Installed", 0) == 0) {
        reply->status = ok;
        dto::answer(request, 200, reply);
        return;
    }
    logf(LogError, "GetApiFwUpdate", "FW update failed Reason:: %s", result.c_str());
    reply->status = failed;
    dto::answer(request, 400, reply);
}

void FwController::uploadKnFirmware(RequestContext& request)
{
    std::unique_lock busy(m_busy, std::try_to_lock);
    if (!busy.owns_lock()) {
        answerStatusReason(request, 400, failed, QStringLiteral("Upload already in progress"));
        return;
    }
    if (!_isLoadBalancingModel(" only supported on hgm500")) {
        answerStatusReason(request, 400, failed, QStringLiteral("Only supported on HGM500"));
        return;
    }
    const std::string path = _savePath() + "fwupgrade_temp.bin";
    if (::unlink(path.c_str()) == 0)
        logf(LogDebug, "PostApiFwUpload_Knfirmware", "File removed successfully: %s", path.c_str());
    if (!saveMultipartToFile(request, "fwfile", uploadLimit(m_config->machine), path)) {
        logf(LogError, "PostApiFwUpload_Knfirmware", "Failed to open file for writing: %s",
             path.c_str());
        answerInternalError(request);
        return;
    }
    const int code =
        m_interfaces->getKnFirmwareManagerIf()->addFirmware(QString::fromStdString(path));
    if (code == 8)
        answerStatusReason(request, 200, ok);
    else
        answerStatusReason(request, 200, failed, knFirmwareText(code));
}

void FwController::removeKnFirmware(RequestContext& request)
{
    const auto body = dto::readBody<RemoveKnFirmwareDto>(request, "requestData");
    std::unique_lock busy(m_busy, std::try_to_lock);
    if (!busy.owns_lock()) {
        answerStatusReason(request, 400, failed, QStringLiteral("Upload in progress"));
        return;
    }
    if (!_isLoadBalancingModel("only supported on hgm500")) {
        answerStatusReason(request, 400, failed, QStringLiteral("Only supported on HGM500"));
        return;
    }
    if (!body->platform) {
        answerStatusReason(request, 400, failed, QStringLiteral("platform needs to be an integer"));
        return;
    }
    if (m_interfaces->getKnFirmwareManagerIf()->removeFirmware(*body->platform))
        answerStatusReason(request, 200, ok);
    else
        answerStatusReason(request, 400, failed);
}
