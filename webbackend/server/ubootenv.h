#pragma once

#include "webpaths.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class FwEnvironment;

// The board's boot environment as the platform publishes it in platform.conf; changes go
// through the system manager, then the file is read again.
class UbootEnv {
public:
    using Map = std::map<std::string, std::string>;

    explicit UbootEnv(std::shared_ptr<FwEnvironment> environment,
                      std::string path = WebPaths::platformConfigFile());

    // Empty for an unknown key.
    std::string get(const std::string& key) const;
    // 400 for a key or value the line format cannot hold; the system manager's failure as
    // HttpError 500.
    void set(const std::string& key, const std::string& value);
    void reload();

    // key=value lines: the first "=" splits, nothing is trimmed, the last line of a key wins.
    static Map parse(const std::string& text);

private:
    std::shared_ptr<FwEnvironment> m_environment;
    std::string m_path;
    // Replaced whole by a reload; readers take the current one and look up outside the lock,
    // so a stream of readers cannot hold a reload off.
    std::shared_ptr<const Map> m_map = std::make_shared<const Map>();
    mutable std::mutex m_mutex;
};
