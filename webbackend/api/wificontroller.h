#pragma once

#include "apicontroller.h"

#include <memory>

class DBusInterfaces;

// The station's Wi-Fi client: state, networks in reach, joining and forgetting.
class WifiController : public UserLevelApiController {
public:
    explicit WifiController(std::shared_ptr<DBusInterfaces> interfaces);

private:
    void status(RequestContext& request);
    void info(RequestContext& request);
    void scan(RequestContext& request);
    void connect(RequestContext& request);
    void forget(RequestContext& request);

    std::shared_ptr<DBusInterfaces> m_interfaces;
};
