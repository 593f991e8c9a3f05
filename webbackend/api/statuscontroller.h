#pragma once

#include "apicontroller.h"

#include <memory>

class Config;
class DBusInterfaces;
class OutletStateCache;
class UbootEnv;
class WebBackendAdaptor;
namespace auth {
class AuthFileHandler;
class RateLimiter;
class SessionManager;
} // namespace auth

// Liveness, login and logout, and the station's status pages.
class StatusController : public UserLevelApiController {
public:
    struct Components {
        std::shared_ptr<DBusInterfaces> interfaces;
        std::shared_ptr<const Config> config;
        std::shared_ptr<UbootEnv> ubootEnv;
        std::shared_ptr<auth::SessionManager> sessions;
        std::shared_ptr<auth::AuthFileHandler> users;
        std::shared_ptr<auth::RateLimiter> rateLimiter;
        std::shared_ptr<WebBackendAdaptor> webBackend;
        // Empty: the outlet states are asked of the daemons on each request.
        std::shared_ptr<OutletStateCache> outletStates;
    };
    explicit StatusController(Components components);

private:
    void isAlive(RequestContext& request);
    void login(RequestContext& request);
    void logout(RequestContext& request);
    void fwVersion(RequestContext& request);
    void serialNo(RequestContext& request);
    void tampering(RequestContext& request);
    void securityStatus(RequestContext& request);
    void clearSecurityStatus(RequestContext& request);
    void downloadSecurityStatus(RequestContext& request);
    void hasBackendConnection(RequestContext& request);
    void outletStates(RequestContext& request);
    void rfidStatus(RequestContext& request);
    void modbusInfo(RequestContext& request);

    // A decimal setting of the platform file; 500 "Resource not found" or "stoi".
    int _platformNumber(const char* section, const char* key) const;

    struct PlatformFile;
    Components m_c;
    // Read again only when the file was replaced or changed, not on every request.
    std::shared_ptr<PlatformFile> m_platform;
};
