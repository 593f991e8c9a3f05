/*
 * Reads files below one folder, either whole into a cache filled by addFile or piece by piece
 * through a ReadCallback. Both ways open the file through _open, which checks where the name leads
 * before and after opening. loadFromFile closes its descriptor itself, while a stream's descriptor
 * belongs to the ReadCallback and lives as long as it does.
 */
#include "statics.h"

#include "httperror.h"

#include "logger.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compares whole segments, so "a/../b" is caught while "a..b" passes.
bool hasParentSegment(const std::string& name)
{
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Empty on failure, which can never match a folder prefix, so an unresolvable path counts as
// outside.
std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace

Statics::ReadCallback::ReadCallback(std::string path, int fd)
    : m_path(std::move(path))
    , m_fd(fd)
{
    struct stat status;
    if (::fstat(m_fd, &status) == 0)
        m_size = static_cast<std::size_t>(status.st_size);
}

Statics::ReadCallback::~ReadCallback()
{
    ::close(m_fd);
}

// A read error comes back as -1, which a puller that stops at 0 or less takes as the end.
long Statics::ReadCallback::read(char* buffer, std::size_t count)
{
    return static_cast<long>(::read(m_fd, buffer, count));
}

Statics::Statics(std::string resDir, bool streaming)
    : m_resDir(std::move(resDir))
    , m_streaming(streaming)
{
    if (m_resDir.empty())
        throw std::runtime_error("[Statics::Statics()]: Invalid resDir path. Please specify full "
                                 "path to STATICS folder");
    if (m_resDir.back() != '/')
        m_resDir += '/';
    // Resolved once, here. If the folder does not exist yet this stays empty, and _open then
    // refuses every name.
    m_realDir = realPath(m_resDir);
}

int Statics::_open(const std::string& name) const
{
    if (name.find('\0') != std::string::npos || hasParentSegment(name) || m_realDir.empty())
        return -1;
    // The closing slash keeps a neighbour out: "/srv/www-old/x" begins with "/srv/www" but not
    // with "/srv/www/". A root of "/" already has its slash.
    const std::string root = m_realDir == "/" ? m_realDir : m_realDir + "/";
    // A path that leads out is not even opened.
    if (realPath(m_resDir + name).compare(0, root.size(), root) != 0)
        return -1;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. The flag is cleared again
    // once the file is known to be a regular one.
    const int fd = ::open((m_resDir + name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    // Checked again on what was opened, so a link swapped in meanwhile cannot lead out.
    struct stat status;
    // The link in /proc names the file this descriptor really holds, whatever the path points to
    // by now.
    const std::string opened = realPath("/proc/self/fd/" + std::to_string(fd));
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        opened.compare(0, root.size(), root) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

std::string Statics::loadFromFile(const std::string& name) const
{
    const int fd = _open(name);
    std::string content;
    bool ok = fd >= 0;
    if (ok) {
        char buffer[64 * 1024];
        long got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            content.append(buffer, static_cast<std::size_t>(got));
        // 0 is the end of the file and -1 a failed read; content read before a failure is dropped,
        // not returned as if whole.
        ok = got == 0;
        ::close(fd);
    }
    if (!ok) {
        logf(LogError, "Statics::loadFromFile()", "Can't load file '%s'",
             (m_resDir + name).c_str());
        throw std::runtime_error("[Statics::loadFromFile(...)]: Can't load file. Please make sure "
                                 "you specified full path to STATIC folder");
    }
    return content;
}

void Statics::addFile(const std::string& name)
{
    // The load runs before the entry is made, so a failure throws and leaves the cache as it was.
    // Adding a name again replaces its content.
    m_cache[name] = loadFromFile(name);
}

// Looks only in the cache and never at the disk: a name has to go through addFile first.
std::string Statics::getFile(const std::string& name) const
{
    const auto found = m_cache.find(name);
    if (found == m_cache.end())
        throw std::runtime_error("[Statics::getFile(...)]: static file not in cache. ");
    return found->second;
}

std::shared_ptr<Statics::ReadCallback> Statics::getFileStream(const std::string& name) const
{
    const int fd = _open(name);
    // Missing, not a regular file or outside the folder: all give the same 404.
    if (fd < 0)
        throw HttpError(404, "[Statics::getFileStream(...)]: Static file not found. ");
    return std::make_shared<ReadCallback>(m_resDir + name, fd);
}
