#include "abandonedlock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace AbandonedLock {

bool removeIfAbandoned(const std::string& lockPath)
{
    struct stat status {};
    if (::stat(lockPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != 0)
        return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long ageMs = (now.tv_sec - status.st_mtim.tv_sec) * 1000LL +
                            (now.tv_nsec - status.st_mtim.tv_nsec) / 1000000;
    // A clock set back makes a fresh lock look old the other way: both count as young.
    if (std::llabs(ageMs) < minimumAge.count())
        return false;
    return ::unlink(lockPath.c_str()) == 0;
}

} // namespace AbandonedLock
