#pragma once

#include "apicontroller.h"

#include <memory>

class Config;
class DBusInterfaces;

// The station controller's settings files, configuration profiles, write-only secrets,
// charging profiles and user current limits.
class ConfigController : public UserLevelApiController {
public:
    ConfigController(std::shared_ptr<const Config> config,
                     std::shared_ptr<DBusInterfaces> interfaces);

private:
    void get(RequestContext& request);
    void update(RequestContext& request);
    void download(RequestContext& request);
    void upload(RequestContext& request);
    void getCfgProfiles(RequestContext& request);
    void applyCfgProfile(RequestContext& request);
    void getWriteOnly(RequestContext& request);
    void updateWriteOnly(RequestContext& request);
    void reloadChargingProfiles(RequestContext& request);
    void getChargingProfiles(RequestContext& request);
    void setChargingProfiles(RequestContext& request);
    void getUserLimits(RequestContext& request);
    void setUserLimits(RequestContext& request);

    std::string vantrelIni() const;
    std::string writeonlyIni() const;
    std::string profilesJson() const;
    std::string cfgProfilesDir() const;

    std::shared_ptr<const Config> m_config;
    std::shared_ptr<DBusInterfaces> m_interfaces;
};
