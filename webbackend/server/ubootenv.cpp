/*
 * Holds the platform file as an immutable map behind a shared pointer and swaps in a new one on
 * each successful reload. The constructor loads it once; set hands the change to the environment
 * object and then reloads, so a later get reads what the file holds and not what was passed in.
 */
#include "ubootenv.h"

#include "filesystemsync.h"
#include "httperror.h"

#include <fstream>
#include <sstream>
#include <syslog.h>

UbootEnv::UbootEnv(std::shared_ptr<FwEnvironment> environment, std::string path)
    : m_environment(std::move(environment))
    , m_path(std::move(path))
{
    reload();
}

UbootEnv::Map UbootEnv::parse(const std::string& text)
{
    Map map;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        const std::size_t equals = line.find('=');
        // Lines without "=" are skipped.
        if (equals != std::string::npos)
            map[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return map;
}

void UbootEnv::reload()
{
    std::ifstream file(m_path, std::ios::binary);
    // A file that cannot be opened leaves the last good map in place, at first the empty one.
    if (!file) {
        syslog(LOG_ERR, "File not found: %s", m_path.c_str());
        return;
    }
    try {
        std::ostringstream text;
        text << file.rdbuf();
        // Parsed before the lock is taken, so readers wait only for the swap.
        auto fresh = std::make_shared<const Map>(parse(text.str()));
        // Readers see the old map or the new one, never one being filled.
        std::lock_guard lock(m_mutex);
        m_map.swap(fresh);
    } catch (const std::exception& error) {
        syslog(LOG_ERR, "Permission error!: %s", error.what());
    }
}

std::string UbootEnv::get(const std::string& key) const
{
    std::shared_ptr<const Map> map;
    {
        std::lock_guard lock(m_mutex);
        // This copy keeps the map alive during the lookup even if a reload replaces it meanwhile.
        map = m_map;
    }
    const auto found = map->find(key);
    return found == map->end() ? std::string() : found->second;
}

// The explicit lengths 4 and 3 make the NUL part of the searched sets. A value may contain "=", as
// only the first one on a line splits. If the change throws, the reload is skipped.
void UbootEnv::set(const std::string& key, const std::string& value)
{
    // platform.conf is a line format: these would make other keys or lines of it.
    if (key.find_first_of(std::string("\r\n=\0", 4)) != std::string::npos ||
        value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw HttpError(400, "Invalid platform variable");
    m_environment->setFwEnvVariable(key, value);
    reload();
}
