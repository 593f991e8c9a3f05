#pragma once

#include <string>

// The one place for the web backend's absolute paths. VT_ROOT, when set, is put in front of
// every absolute path, so tests and the development run keep to a folder of their own;
// relative paths stay relative to the working directory.
namespace WebPaths {
std::string root();
std::string resolve(const std::string& path);

inline std::string buildInfoFile()
{
    return resolve("/etc/build");
}
inline std::string devImageMarker()
{
    return resolve("/etc/is_dev_image");
}
inline std::string tempFileTemplate()
{
    return resolve("/tmp/tmpfile_XXXXXX");
}
inline std::string ubinfo()
{
    return resolve("/usr/sbin/ubinfo");
}
inline std::string platformConfigFile()
{
    return resolve("/var/tmp/platform.conf");
}
inline std::string securityWarningFile()
{
    return resolve("/mnt/data/secure/security_warning");
}
inline std::string securityLogFile()
{
    return resolve("/mnt/data/secure/secure.log");
}
inline std::string securityLogOldFile()
{
    return resolve("/mnt/data/secure/secure.log.1");
}
// The kernel's view: VT_PROC_ROOT in its place for tests, never VT_ROOT (a development run
// reads the real one).
std::string procFile(const std::string& name);
inline std::string fwUpgradeStatusFile()
{
    return resolve("/var/volatile/fw-upgrade-status");
}
inline std::string coreDumpPattern()
{
    return resolve("/mnt/data/etc/core.*.gz");
}
inline std::string versionFile()
{
    return resolve("/etc/version");
}
} // namespace WebPaths
