#pragma once

#include "performancedtos.h"

#include <chrono>
#include <memory>
#include <string>

// Readings of the station's own computer from the kernel's files and the UBI tool; each gives
// no result (after its log line) when its source cannot be read as expected.
namespace readers {

// Sums of processor time by kind, as one line "cpu ..." of /proc/stat counts them.
struct CpuTimes {
    unsigned long long fields[8] = {}; // user nice system idle iowait irq softirq steal
    bool valid = false;
};

std::shared_ptr<MemoryInfoDto> getMemory(const std::string& path = "/proc/meminfo");
CpuTimes readCpuTimes(const std::string& path = "/proc/stat");
// The share of each kind between two readings, in percent.
std::shared_ptr<CpuInfoDto> cpuBetween(const CpuTimes& first, const CpuTimes& second);
// Two readings of the file the interval apart.
std::shared_ptr<CpuInfoDto> getCpu(const std::string& path = "/proc/stat",
                                   std::chrono::milliseconds interval = std::chrono::seconds(1));
// The counts of the UBI report; a report without them gives nulls.
std::shared_ptr<UbInfoDto> ubInfoFromReport(const std::string& report);
std::shared_ptr<UbInfoDto> getUbInfo(const std::string& tool);
std::shared_ptr<UpTimeDto> getUptime(const std::string& path = "/proc/uptime");

} // namespace readers
