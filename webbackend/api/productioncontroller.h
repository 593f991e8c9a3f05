#pragma once

#include "apicontroller.h"
#include "fuse.h"

#include <atomic>
#include <memory>
#include <mutex>

class Config;
class DBusInterfaces;

// The production line: the production package run by the system manager, and the board's
// one-time-programmable fuses, which lock the package upload once the production fuse is blown.
class ProductionController : public UserLevelApiController {
public:
    ProductionController(std::shared_ptr<DBusInterfaces> interfaces,
                         std::shared_ptr<const Config> config);

    static constexpr unsigned productionBank = 4;
    static constexpr unsigned productionWord = 6;

private:
    void upload(RequestContext& request);
    void security(RequestContext& request);
    void fuses(RequestContext& request);

    void _updateProductionFuseStatus();
    std::string packagePath() const;

    std::shared_ptr<DBusInterfaces> m_interfaces;
    std::shared_ptr<const Config> m_config;
    std::mutex m_uploadLock;
    // Only ever goes from open to locked.
    std::atomic<bool> m_productionLocked{false};
    Fuse m_fuse;
};
