/*
 * Works on files by path for the endpoints: existence, group, mode, syncing, copying and storing
 * uploads. The small helpers report failure by a log line and, where they have one, a false
 * result, while syncing and copying throw. Both upload functions open a descriptor and hand it to
 * streamPartToFile, which owns it from then on and closes it. copyFile leaves the replacing to
 * AtomicFile and supplies only the bytes.
 */
#include "fileutils.h"

#include "atomicfile.h"
#include "httperror.h"
#include "logger.h"
#include "requestcontext.h"
#include "webpaths.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// A path that doesn't exist is no error to std::filesystem::remove, so nothing is logged for it.
void removeFile(const std::string& path)
{
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error)
        logf(LogError, "removeFile", "Error erasing file: %s", error.message().c_str());
}

// stat follows links, so a link whose target is gone counts as missing, as does a path that can't
// be reached.
bool fileExists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

bool changeGroupOwnership(const std::string& path, const std::string& group)
{
    if (!fileExists(path)) {
        logf(LogError, "changeGroupOwnership", "File %s does not exist.", path.c_str());
        return false;
    }
    // getgrnam_r: endpoints run on many threads at once.
    struct group entry;
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    // A group that doesn't exist gives a result of 0 with found left null, so both have to be
    // tested.
    if (getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        logf(LogError, "changeGroupOwnership", "Group %s not found.", group.c_str());
        return false;
    }
    // An owner of -1 tells chown to leave the owner as it is.
    const int result = ::chown(path.c_str(), static_cast<uid_t>(-1), found->gr_gid);
    if (result != 0) {
        logf(LogError, "changeGroupOwnership",
             "Unable to change group ownership of file: %s to: %s (%i)", path.c_str(),
             group.c_str(), result);
        return false;
    }
    return true;
}

bool changeFilePermissions(const std::string& path, mode_t mode)
{
    if (!fileExists(path)) {
        logf(LogError, "changeFilePermissions", "File %s does not exist.", path.c_str());
        return false;
    }
    const int result = ::chmod(path.c_str(), mode);
    if (result != 0) {
        logf(LogError, "changeFilePermissions", "Unable to change permissions of file: %s (%i)",
             path.c_str(), result);
        return false;
    }
    return true;
}

void syncFileToDisk(const std::string& path)
{
    // Without O_CREAT a missing file is an error instead of a new empty file. fsync works on the
    // file, so data written earlier through other descriptors is flushed too.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("Failed to get file descriptor for destination file");
    if (::fsync(fd) != 0) {
        ::close(fd);
        throw std::runtime_error("Failed to sync destination file to disk");
    }
    ::close(fd);
}

void copyFile(const std::string& source, const std::string& destination, std::optional<mode_t> mode)
{
    // Opened before the replacement starts, so a missing source leaves the destination untouched.
    const int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        throw std::runtime_error("Failed to open source file");
    bool readFailed = false;
    bool opened = false;
    std::string reason;
    // The callback can only say that it failed; opened and readFailed record how far it got, and
    // the checks below choose the message from them.
    const bool copied = AtomicFile::replace(
        destination,
        [&](int output) {
            opened = true;
            char buffer[64 * 1024];
            for (;;) {
                const ssize_t got = ::read(input, buffer, sizeof buffer);
                // End of the source; an empty source reaches this on the first read and gives an
                // empty destination.
                if (got == 0)
                    return true;
                if (got < 0) {
                    if (errno == EINTR)
                        continue;
                    readFailed = true;
                    return false;
                }
                if (!AtomicFile::writeAll(output, buffer, static_cast<std::size_t>(got)))
                    return false;
            }
        },
        &reason, mode);
    ::close(input);
    if (copied)
        return;
    if (!opened)
        throw std::runtime_error("Failed to open destination file");
    if (readFailed)
        throw std::runtime_error("Failed to read source file");
    // Only this prefix tells a failed sync from a failed write, so it has to match the text
    // AtomicFile gives as its reason.
    if (reason.rfind("cannot sync", 0) == 0)
        throw std::runtime_error("Failed to sync destination file to disk");
    throw std::runtime_error("Failed to write destination file");
}

// Judges the announced length of the whole body, multipart framing included: with a limit of 1000,
// 999 passes and 1000 is refused. Without a length that parses as a whole number it decides
// nothing; streamPartToFile counts the bytes that really come.
void checkUploadSize(const RequestContext& request, std::int32_t limit)
{
    if (!request.hasHeader("Content-Length"))
        return;
    const std::string text = request.header("Content-Length");
    long long length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return;
    if (length >= limit)
        throw HttpError(400, "File is too large");
}

namespace {

// Streams the named part into the open descriptor, closing it; on any failure the file at
// path is removed and the HttpError thrown.
void streamPartToFile(RequestContext& request, const std::string& partName, std::int64_t limit,
                      int fd, const std::string& path, const char* tag)
{
    enum class Part { Before, Inside, After };
    Part state = Part::Before;
    bool tooLarge = false;
    int writeError = 0;
    std::int64_t size = 0;
    const bool complete = request.readMultipart(
        [&](const httplib::MultipartFormData& part) {
            // Has to come before the test for the name, or the wanted part would be entered and
            // left in one call. Of the parts "a", "file", "file", only the first "file" is
            // written, since After is never left.
            if (state == Part::Inside)
                state = Part::After;
            if (state == Part::Before && part.name == partName)
                state = Part::Inside;
            return true;
        },
        [&](const char* data, std::size_t length) {
            if (state != Part::Inside)
                return true;
            // Counted as it arrives, so an oversized part is never held whole.
            size += static_cast<std::int64_t>(length);
            // Tested before writing: with a limit of 10, chunks of 6 and 5 make 11, and the second
            // is not written. A part of exactly the limit passes.
            if (size > limit) {
                tooLarge = true;
                return false;
            }
            if (!AtomicFile::writeAll(fd, data, length)) {
                // Kept at once, since the close below can change errno.
                writeError = errno;
                return false;
            }
            return true;
        });
    // Closed before the result is judged, because a close can still report a failed write.
    const bool closed = ::close(fd) == 0;
    try {
        // The causes noted by the callbacks go first, so that a transfer they stopped isn't
        // reported as an incomplete body.
        if (tooLarge)
            throw HttpError(400, "File is too large");
        if (writeError != 0 || !closed) {
            logf(LogError, tag, "Failed to write data to temporary location: %s",
                 std::strerror(writeError ? writeError : errno));
            throw HttpError(500, "Failed to write data to temporary location");
        }
        // An empty part has still moved the state on, so it passes and leaves an empty file.
        if (state == Part::Before)
            throw HttpError(400, partName + " is null");
        if (!complete)
            throw HttpError(400, "Incomplete multipart body");
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

} // namespace

std::string saveMultipartToTempFile(RequestContext& request, const std::string& partName,
                                    std::int32_t limit)
{
    std::string path = WebPaths::tempFileTemplate();
    // mkstemp writes the name it chose into path itself, so path names the real file from here on.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        logf(LogError, "saveMultipartToTempFile", "Could not create temporary file for writing: %s",
             std::strerror(errno));
        throw HttpError(500, "Could not create temporary file for writing");
    }
    streamPartToFile(request, partName, limit, fd, path, "saveMultipartToTempFile");
    return path;
}

bool saveMultipartToFile(RequestContext& request, const std::string& partName, std::int64_t limit,
                         const std::string& path)
{
    // Old content is gone before the first byte arrives and doesn't come back if the upload fails.
    // The mode applies only to a file created here, less the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0)
        return false;
    streamPartToFile(request, partName, limit, fd, path, "saveMultipartToFile");
    return true;
}
