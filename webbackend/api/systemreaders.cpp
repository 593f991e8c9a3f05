/*
 * Parses the kernel's text files and the report of a command line tool into DTOs. The functions
 * share no state and take their path or text as a parameter. Malformed input is caught where it is
 * parsed and becomes a null pointer, or an invalid CpuTimes. Processor load needs two readings, so
 * getCpu reads, sleeps, reads again and leaves the arithmetic to cpuBetween, while getUbInfo runs
 * the tool and hands its output to ubInfoFromReport.
 */
#include "systemreaders.h"

#include "commandrunner.h"
#include "logger.h"
#include "textutils.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace readers {

namespace {

// The leading number of an item; figures of other lines may pass 32 bits (VmallocTotal).
long long leadingInteger(const std::string& item)
{
    long long value = 0;
    // Stops at the first character that is no digit, so "128kB" gives 128.
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
    // A number too large for the type throws the same exception as text without one, so the caller
    // needs a single catch.
    if (error != std::errc() || end == item.data())
        throw std::invalid_argument(item);
    return value;
}

// A file that cannot be opened gives no value, an empty file an empty string, and getUptime logs
// the two differently.
std::optional<std::string> readWhole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::shared_ptr<MemoryInfoDto> getMemory(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        logf(LogError, "_getMemory", "File not open: %s", path.c_str());
        return nullptr;
    }
    auto info = MemoryInfoDto::createShared();
    std::string line;
    while (std::getline(file, line)) {
        // name, number and an optional unit word ("HugePages_Total:  0" has none).
        const auto items = splitString(line, " ", true);
        if (items.empty())
            continue;
        long long value = 0;
        try {
            // One malformed line rejects the whole file, even if its figure would not have been
            // used.
            if (items.size() < 2)
                throw std::invalid_argument(line);
            value = leadingInteger(items[1]);
        } catch (const std::invalid_argument&) {
            logf(LogError, "_getMemory", "File was incorrectly formatted: %s", path.c_str());
            return nullptr;
        }
        // The name keeps its colon and is compared whole, so "SwapCached:" is not taken for
        // "Cached:".
        const std::string& name = items[0];
        if (name == "MemTotal:")
            info->Total = float(value);
        else if (name == "MemFree:")
            info->Free = float(value);
        else if (name == "Cached:")
            info->Cashed = float(value);
        else if (name == "Shmem:")
            info->Shared = float(value);
    }
    // Used cannot be worked out without these two; the cached and shared figures may stay null.
    if (!info->Total || !info->Free)
        return nullptr;
    // Cached memory counts as used: a total of 1000 with 400 free gives 600, in the file's own
    // unit.
    info->Used = *info->Total - *info->Free;
    return info;
}

CpuTimes readCpuTimes(const std::string& path)
{
    CpuTimes times;
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
        return times;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    // Only the summary line over all processors is accepted; the line of a single one begins with
    // "cpu0" or the like.
    if (name != "cpu")
        return times;
    // Kernels before steal time give seven; the eighth then stays 0.
    int read = 0;
    for (auto& field : times.fields) {
        if (!(fields >> field))
            break;
        ++read;
    }
    // "cpu 10 0 5 100 2 0 1" has seven figures and is valid; with six the reading is refused.
    times.valid = read >= 7;
    return times;
}

std::shared_ptr<CpuInfoDto> cpuBetween(const CpuTimes& first, const CpuTimes& second)
{
    if (!first.valid || !second.valid)
        return nullptr;
    double delta[8];
    double total = 0;
    for (int i = 0; i < 8; ++i) {
        // A counter that went back (a hot-plugged processor) counts as no time.
        delta[i] =
            second.fields[i] >= first.fields[i] ? double(second.fields[i] - first.fields[i]) : 0.0;
        // Steal time counts in the total but is not reported, so the shares can add up to less
        // than 100.
        total += delta[i];
    }
    auto info = CpuInfoDto::createShared();
    const auto share = [&](int i) {
        // With differences of 20 user, 10 system and 70 idle the total is 100, and the shares are
        // 20, 10 and 70 percent. The test avoids dividing by zero when no counter moved.
        return total > 0 ? float(delta[i] * 100.0 / total) : 0.0f;
    };
    // /proc/stat counts user, nice, system; the answer lists user, system, nice.
    info->us = share(0);
    info->sy = share(2);
    info->ni = share(1);
    // Two equal readings mean no measured work, so they are shown as fully idle.
    info->id = total > 0 ? share(3) : 100.0f;
    info->wa = share(4);
    info->hi = share(5);
    info->si = share(6);
    return info;
}

std::shared_ptr<CpuInfoDto> getCpu(const std::string& path, std::chrono::milliseconds interval)
{
    const CpuTimes first = readCpuTimes(path);
    // Gives up before the wait, so an unreadable file does not cost the interval.
    if (!first.valid)
        return nullptr;
    // Blocks the calling thread for the whole interval, one second by default.
    std::this_thread::sleep_for(interval);
    return cpuBetween(first, readCpuTimes(path));
}

std::shared_ptr<UbInfoDto> ubInfoFromReport(const std::string& report)
{
    auto info = UbInfoDto::createShared();
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        // Points at the field that the line's label selects; lines with other labels are skipped.
        dto::Int32* target = nullptr;
        if (line.find("Count of bad physical eraseblocks:") != std::string::npos)
            target = &info->NrOfBadEraseBlocks;
        else if (line.find("Current maximum erase counter value") != std::string::npos)
            target = &info->CurrentMaxEraseCounterValue;
        else if (line.find("Count of reserved physical eraseblocks") != std::string::npos)
            target = &info->ReservedEraseBlock;
        else
            continue;
        const auto items = splitString(line, " ", true);
        // The figure is the last word: "Count of bad physical eraseblocks: 3" gives "3".
        const std::string last = items.empty() ? std::string() : items.back();
        try {
            *target = parseIntC(last);
        } catch (const std::invalid_argument&) {
            logf(LogError, "_getUbInfo", "Failed to extract UBI info. Exception: %s", last.c_str());
            // A known label with an unreadable figure discards the whole report, whereas a missing
            // label only leaves its field null.
            return nullptr;
        }
    }
    return info;
}

std::shared_ptr<UbInfoDto> getUbInfo(const std::string& tool)
{
    // A board without the tool reports nothing, as its shell would.
    if (::access(tool.c_str(), X_OK) != 0)
        return ubInfoFromReport({});
    return ubInfoFromReport(runCommand(tool, {"-d", "0"}));
}

std::shared_ptr<UpTimeDto> getUptime(const std::string& path)
{
    const auto text = readWhole(path);
    if (!text) {
        logf(LogError, "_getUptime", "File not open: %s", path.c_str());
        return nullptr;
    }
    const auto items = splitString(*text, " ", true);
    // The file holds two numbers, as in "350.25 1200.50". Only the first is used; the second just
    // has to be there.
    if (items.size() < 2) {
        logf(LogError, "_getUptime", "Badly formatted uptime string: %s", text->c_str());
        return nullptr;
    }
    auto info = UpTimeDto::createShared();
    try {
        info->uptime = parseFloatC(items[0]);
    } catch (const std::invalid_argument&) {
        logf(LogError, "_getUptime", "Failed to extract uptime. Exception: %s", items[0].c_str());
        return nullptr;
    }
    return info;
}

} // namespace readers
