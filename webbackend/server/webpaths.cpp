/*
 * Builds paths from environment variables read anew on each call, so nothing is cached between
 * calls.
 */
#include "webpaths.h"

#include <cstdlib>

namespace WebPaths {

std::string root()
{
    const char* value = std::getenv("VT_ROOT");
    return value ? std::string(value) : std::string();
}

std::string resolve(const std::string& path)
{
    const std::string prefix = root();
    if (prefix.empty() || path.empty() || path.front() != '/')
        return path;
    std::string joined = prefix;
    // "/tmp/t/" and "/etc/build" give "/tmp/t/etc/build"; a root of "/" shrinks to nothing and
    // leaves the path unchanged.
    while (!joined.empty() && joined.back() == '/')
        joined.pop_back();
    return joined + path;
}

} // namespace WebPaths

std::string WebPaths::procFile(const std::string& name)
{
    const char* root = std::getenv("VT_PROC_ROOT");
    // An empty VT_PROC_ROOT counts as unset.
    return std::string(root && *root ? root : "/proc") + "/" + name;
}
