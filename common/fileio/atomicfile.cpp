#include "atomicfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool fail(std::string* error, const std::string& what)
{
    if (error)
        *error = what + ": " + std::strerror(errno);
    return false;
}

} // namespace

bool writeAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool replace(const std::string& path, const std::function<bool(int fd)>& fill, std::string* error,
             std::optional<mode_t> mode)
{
    const std::string folder = folderOf(path);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return fail(error, "cannot create a file in " + folder);

    mode_t finalMode;
    struct stat existing;
    if (mode) {
        finalMode = *mode;
    } else if (::stat(path.c_str(), &existing) == 0) {
        finalMode = existing.st_mode & 07777;
        // Keeps the group a folder's readers rely on; only the owner may fail to carry over.
        const int kept = ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
        (void)kept;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        finalMode = 0666 & ~mask;
    }

    bool ok = ::fchmod(fd, finalMode) == 0 || fail(error, "cannot set the mode of " + temporary);
    if (ok && !fill(fd)) {
        if (error && error->empty())
            *error = "cannot write " + temporary;
        ok = false;
    }
    ok = ok && (::fsync(fd) == 0 || fail(error, "cannot sync " + temporary));
    ok = (::close(fd) == 0 || fail(error, "cannot close " + temporary)) && ok;
    ok = ok && (::rename(temporary.c_str(), path.c_str()) == 0 ||
                fail(error, "cannot rename over " + path));
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

bool write(const std::string& path, std::string_view data, std::string* error,
           std::optional<mode_t> mode)
{
    return replace(
        path, [&](int fd) { return writeAll(fd, data.data(), data.size()); }, error, mode);
}

} // namespace AtomicFile
