#pragma once

#include "apicontroller.h"

#include <memory>
#include <string>

class Config;
class DBusInterfaces;

// The site load balancing: its tree file, the live status of the tree, and the import
// limiter's state, resets and history.
class KirnetController : public UserLevelApiController {
public:
    KirnetController(std::shared_ptr<DBusInterfaces> interfaces,
                     std::shared_ptr<const Config> config);

private:
    void eraseFile(RequestContext& request);
    void download(RequestContext& request);
    void upload(RequestContext& request);
    void status(RequestContext& request);
    void milResetFailState(RequestContext& request);
    void milResetPermanentLock(RequestContext& request);
    void milStatus(RequestContext& request);
    void milResetTimer(RequestContext& request);
    void milBreaches(RequestContext& request);
    void milLocks(RequestContext& request);

    std::string _treeFile() const;

    std::shared_ptr<DBusInterfaces> m_interfaces;
    std::shared_ptr<const Config> m_config;
};
