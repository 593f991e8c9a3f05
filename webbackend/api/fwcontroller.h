#pragma once

#include "apicontroller.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class Config;
class DBusInterfaces;
class UbootEnv;

// Firmware: the station image's upload, installation and wait for its result, and the
// firmware of a site's other stations. One firmware operation at a time; another is refused.
class FwController : public UserLevelApiController {
public:
    FwController(std::shared_ptr<DBusInterfaces> interfaces, std::shared_ptr<const Config> config,
                 std::shared_ptr<UbootEnv> ubootEnv);

    // The longest image of a build machine.
    static std::int64_t uploadLimit(int machine);

private:
    void clear(RequestContext& request);
    void upload(RequestContext& request);
    void update(RequestContext& request);
    void uploadKnFirmware(RequestContext& request);
    void removeKnFirmware(RequestContext& request);

    // Removes the stored files but the one named keep, and the core dumps.
    void _clearData(const std::string& keep = {}) const;
    bool _isLoadBalancingModel(const char* warning) const;
    std::string _savePath() const;

    std::mutex m_busy;
    std::shared_ptr<DBusInterfaces> m_interfaces;
    std::shared_ptr<const Config> m_config;
    std::shared_ptr<UbootEnv> m_ubootEnv;
};
