#include "atomicfile.h"

#include <cerrno>
#include <cstdio>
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

// Read without setting it: umask() would leave the other threads' new files open to all for a
// moment.
mode_t currentUmask()
{
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned int mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask & 0777);
    }
    // Kernels before 4.7 do not show it.
    const mode_t mask = ::umask(0077);
    ::umask(mask);
    return mask;
}

// A settings file that is a link (a station keeps its secrets in folders of their own, linked
// from the settings folder) is replaced where it points, so the link stays.
std::string followLinks(const std::string& path)
{
    std::string target = path;
    for (int depth = 0; depth < 8; ++depth) {
        struct stat status {};
        if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            break;
        char buffer[4096];
        const ssize_t length = ::readlink(target.c_str(), buffer, sizeof buffer - 1);
        if (length <= 0)
            break;
        const std::string link(buffer, static_cast<std::size_t>(length));
        target = link.front() == '/' ? link : folderOf(target) + "/" + link;
    }
    return target;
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

bool keepOwnerAndGroup(int fd, uid_t owner, gid_t group)
{
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_gid == group) {
        // Only root may hand the file on; the group is what the others rely on.
        if (now.st_uid != owner && ::fchown(fd, owner, static_cast<gid_t>(-1)) != 0)
            errno = 0;
        return true;
    }
    if (::fchown(fd, owner, group) == 0)
        return true;
    return ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
}

bool replace(const std::string& givenPath, const std::function<bool(int fd)>& fill,
             std::string* error, std::optional<mode_t> mode)
{
    const std::string path = followLinks(givenPath);
    const std::string folder = folderOf(path);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return fail(error, "cannot create a file in " + folder);

    mode_t finalMode;
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0) {
        finalMode = mode ? *mode : existing.st_mode & 07777;
        // The group the other writers and readers rely on; the owner only carries over for
        // root. Before the mode, which a change of owner would clear set-ID bits of.
        keepOwnerAndGroup(fd, existing.st_uid, existing.st_gid);
    } else if (mode) {
        finalMode = *mode;
    } else {
        finalMode = 0666 & ~currentUmask();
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
    syncFolderOf(path);
    return true;
}

bool syncFolderOf(const std::string& path)
{
    const int folderFd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    const bool synced = ::fsync(folderFd) == 0;
    ::close(folderFd);
    return synced;
}

bool write(const std::string& path, std::string_view data, std::string* error,
           std::optional<mode_t> mode)
{
    return replace(
        path, [&](int fd) { return writeAll(fd, data.data(), data.size()); }, error, mode);
}

} // namespace AtomicFile
