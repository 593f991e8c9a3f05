#pragma once

#include "apicontroller.h"

#include <memory>

class Config;
namespace auth {
class AuthFileHandler;
}

// What the web interface asks before anybody logged in, and the factory-password restore over
// the configuration port.
class OpenController : public UserLevelApiController {
public:
    OpenController(std::shared_ptr<auth::AuthFileHandler> users,
                   std::shared_ptr<const Config> config);

private:
    void devImageText(RequestContext& request);
    void imageType(RequestContext& request);
    void restoreFactoryPassword(RequestContext& request);
    void ready(RequestContext& request);

    std::shared_ptr<auth::AuthFileHandler> m_users;
    std::shared_ptr<const Config> m_config;
    const bool m_isDevImage;
};
