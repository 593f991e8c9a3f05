#pragma once

#include "apicontroller.h"

#include <string>

// Memory, processor, flash wear and uptime of the station's own computer.
class PerformanceController : public UserLevelApiController {
public:
    // The sources, which tests point at fixtures.
    struct Sources {
        std::string meminfo = "/proc/meminfo";
        std::string stat = "/proc/stat";
        std::string uptime = "/proc/uptime";
        std::string ubinfo;
    };
    PerformanceController();
    explicit PerformanceController(Sources sources);

private:
    Sources m_sources;
};
