#include "performancecontroller.h"

#include "systemreaders.h"
#include "webpaths.h"

namespace {

template <typename T>
void answerReading(RequestContext& request, const T& reading, const char* failure)
{
    if (reading)
        dto::answer(request, 200, reading);
    else
        request.answerText(500, failure);
}

} // namespace

PerformanceController::PerformanceController()
    : PerformanceController(Sources{.ubinfo = WebPaths::ubinfo()})
{}

PerformanceController::PerformanceController(Sources sources)
    : m_sources(std::move(sources))
{
    addEndpoint("GetApiPerformanceMemory", "GET", "/api/performance/memory",
                [this](RequestContext& request) {
                    answerReading(request, readers::getMemory(m_sources.meminfo),
                                  "Failed to get memory information");
                });
    addEndpoint("GetApiPerformanceCpu", "GET", "/api/performance/cpu",
                [this](RequestContext& request) {
                    answerReading(request, readers::getCpu(m_sources.stat),
                                  "Failed to get cpu performance");
                });
    addEndpoint("GetApiPerformanceUbinfo", "GET", "/api/performance/ubinfo",
                [this](RequestContext& request) {
                    answerReading(request, readers::getUbInfo(m_sources.ubinfo),
                                  "Failed to get ubi information");
                });
    addEndpoint("GetApiPerformanceUptime", "GET", "/api/performance/uptime",
                [this](RequestContext& request) {
                    answerReading(request, readers::getUptime(m_sources.uptime),
                                  "Failed to get up time");
                });
}
