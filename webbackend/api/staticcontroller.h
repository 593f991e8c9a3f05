#pragma once

#include "endpoint.h"
#include "statics.h"

#include <memory>

class Config;

// The web interface's files, with the page's own routes; added after every API controller so
// its catch-alls only see what no endpoint took.
class StaticController : public ApiController {
public:
    // Throws std::runtime_error for an empty static folder.
    explicit StaticController(std::shared_ptr<const Config> config);

private:
    void index(RequestContext& request);
    void staticFile(RequestContext& request);
    void _stream(RequestContext& request, const std::string& name, const std::string& type,
                 bool compressed);

    std::shared_ptr<const Config> m_config;
    Statics m_statics;
};
