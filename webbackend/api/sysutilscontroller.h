#pragma once

#include "apicontroller.h"

#include <memory>
#include <optional>

class DBusInterfaces;
class LoadAverageDTO;
class UbootEnv;
namespace auth {
class AuthFileHandler;
class RateLimiter;
} // namespace auth

// Station maintenance: stored sessions, clock, password, station state, soft reset and
// reboot, one Modbus register, factory reset and snapshot, load average, file-system sync.
class SysutilsController : public UserLevelApiController {
public:
    SysutilsController(std::shared_ptr<auth::AuthFileHandler> users,
                       std::shared_ptr<auth::RateLimiter> rateLimiter,
                       std::shared_ptr<DBusInterfaces> interfaces,
                       std::shared_ptr<UbootEnv> ubootEnv);

    static const char* stationStateToString(int state);

private:
    void clearCachedTransactions(RequestContext& request);
    void hwRev(RequestContext& request);
    void syncDateTime(RequestContext& request);
    void systemTime(RequestContext& request);
    void updatePassword(RequestContext& request);
    void stationState(RequestContext& request);
    void softReset(RequestContext& request);
    void reboot(RequestContext& request);
    void readModbusRegister(RequestContext& request);
    void writeModbusRegister(RequestContext& request);
    void forceEnableEvses(RequestContext& request);
    void factoryReset(RequestContext& request);
    void factorySnapshot(RequestContext& request);
    void load(RequestContext& request);
    void syncFilesystem(RequestContext& request);

    // A failed read is 0, "Initializing".
    int getStationState();
    std::optional<std::shared_ptr<LoadAverageDTO>> _getLoad() const;

    std::shared_ptr<auth::AuthFileHandler> m_users;
    std::shared_ptr<auth::RateLimiter> m_rateLimiter;
    std::shared_ptr<DBusInterfaces> m_interfaces;
    std::shared_ptr<UbootEnv> m_ubootEnv;
};
