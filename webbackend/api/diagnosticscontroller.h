#pragma once

#include "apicontroller.h"

#include <memory>
#include <mutex>
#include <string>

class Config;
class DBusInterfaces;

// The diagnostics package from the system manager, the station controller's persistent-logging
// setting and the residual-current self-test of an outlet.
class DiagnosticsController : public UserLevelApiController {
public:
    // packagePath is the platform's path; the file is read below VT_ROOT.
    DiagnosticsController(std::shared_ptr<const Config> config,
                          std::shared_ptr<DBusInterfaces> interfaces,
                          std::string packagePath = "/mnt/data/sw/diag.tar.gz");

private:
    void retrieve(RequestContext& request);
    void getPersistentLogging(RequestContext& request);
    void setPersistentLogging(RequestContext& request);
    void rcdSelfTest(RequestContext& request);

    std::shared_ptr<const Config> m_config;
    std::shared_ptr<DBusInterfaces> m_interfaces;
    const std::string m_packagePath;
    // One package is made at a time: each request removes the file and has it written anew.
    std::mutex m_packageLock;
};
