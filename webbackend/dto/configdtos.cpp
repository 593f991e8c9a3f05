#include "configdtos.h"
#include "httperror.h"

#include "fileutils.h"
#include "jsonreader.h"
#include "logger.h"

#include <QFile>

#include <climits>
#include <cstdlib>

namespace dto {

namespace {

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool inside(const std::string& path, const std::string& folder)
{
    const std::string real = realPath(path);
    const std::string root = realPath(folder);
    return !real.empty() && !root.empty() && real.compare(0, root.size() + 1, root + "/") == 0;
}

// Inside, or a file that does not exist in a folder inside: copying it then fails as it should.
bool insideOrMissing(const std::string& path, const std::string& folder)
{
    if (!realPath(path).empty())
        return inside(path, folder);
    const std::size_t slash = path.rfind('/');
    const std::string parent = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    if (name == ".." || name == ".")
        return false;
    const std::string root = realPath(folder);
    return !root.empty() && (realPath(parent) == root || inside(parent, folder));
}

std::string folderOf(const std::string& profilesDir, const std::string& code)
{
    std::string lower = code;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return profilesDir + lower;
}

bool validCode(const std::string& code)
{
    return !code.empty() && code != "." && code != ".." &&
           code.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The profile list of the code, or nothing (with a warning for a file that is not one).
std::shared_ptr<CfgProfileListDto> readMetadata(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    ReadError error;
    auto list = fromJson<CfgProfileListDto>(file.readAll(), &error);
    if (!list) {
        logf(LogWarning, "readMetadata", "Unusable profile list %s: %s", path.c_str(),
             error.message.toUtf8().constData());
        return nullptr;
    }
    return list;
}

} // namespace

std::optional<std::string> metadataPath(const std::string& profilesDir, const std::string& code)
{
    if (!validCode(code))
        return std::nullopt;
    const std::string folder = folderOf(profilesDir, code);
    const std::string path = folder + "/metadata.json";
    if (!inside(folder, profilesDir) || !inside(path, folder))
        return std::nullopt;
    return path;
}

std::shared_ptr<GetCfgProfilesDto> listProfiles(const std::string& profilesDir,
                                                const CfgProfileDto& request)
{
    auto answer = GetCfgProfilesDto::createShared();
    if (!request.code || request.code->isEmpty()) {
        answer->status = QStringLiteral("NoCfgCode");
        return answer;
    }
    const std::optional<std::string> path = metadataPath(profilesDir, request.code->toStdString());
    const auto list = path ? readMetadata(*path) : nullptr;
    if (!list) {
        answer->status = QStringLiteral("InvalidCode");
        return answer;
    }
    answer->status = QStringLiteral("OK");
    answer->company = list->company;
    answer->profiles.emplace();
    if (list->profiles) {
        for (const auto& profile : *list->profiles) {
            if (profile)
                answer->profiles->push_back(profile->name);
        }
    }
    return answer;
}

QString applyProfile(const std::string& profilesDir, const std::string& vantrelIni,
                     const CfgProfileDto& request,
                     const std::function<void(const std::string& source)>& check)
{
    if (!request.code || request.code->isEmpty() || !request.profile || request.profile->isEmpty())
        return QStringLiteral("NoCfgCodeOrProfile");
    const std::string code = request.code->toStdString();
    const std::optional<std::string> path = metadataPath(profilesDir, code);
    const auto list = path ? readMetadata(*path) : nullptr;
    if (!list)
        return QStringLiteral("InvalidCode");
    String file;
    if (list->profiles) {
        for (const auto& profile : *list->profiles) {
            if (profile && profile->name == request.profile)
                file = profile->file;
        }
    }
    if (!file || file->isEmpty())
        return QStringLiteral("InvalidProfileName");
    const std::string folder = folderOf(profilesDir, code);
    const std::string source = folder + "/" + file->toStdString();
    if (file->contains(QChar(0)) || !insideOrMissing(source, folder))
        return QStringLiteral("InvalidProfileName");
    if (!QFile(QString::fromStdString(source)).open(QIODevice::ReadOnly))
        return QStringLiteral("fileNotOpened");
    if (check)
        check(source);
    try {
        copyFile(source, vantrelIni);
    } catch (const std::runtime_error& error) {
        // The profile was readable: the settings file could not be replaced, the old one stays.
        logf(LogError, "applyProfile", "%s", error.what());
        throw HttpError(500, "Failed to overwrite existing file");
    }
    return QStringLiteral("OK");
}

} // namespace dto
