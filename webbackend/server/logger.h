#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

// Priorities of the web backend's log calls; each is written with the syslog prefix the
// journal reads.
enum LogPriority : std::uint32_t {
    LogVerbose = 0,
    LogDebug = 1,
    LogInfo = 2,
    LogWarning = 3,
    LogError = 4,
};

// The one log sink of the web backend: one line per message on its stream, whole lines only,
// whatever thread logs.
class Logger {
public:
    explicit Logger(std::FILE* stream = stdout);

    void log(std::uint32_t priority, std::string_view tag, std::string_view message);
    static bool isLogPriorityEnabled(std::uint32_t) { return true; }
    // A formatted message is cut to one byte less than this.
    static constexpr std::size_t maxFormattingBufferSize() { return 4096; }
    static const char* prefix(std::uint32_t priority);

    // The logger that logf writes to; without one, lines go to standard output.
    static void install(std::shared_ptr<Logger> logger);
    static std::shared_ptr<Logger> installed();

private:
    std::FILE* m_stream;
    std::mutex m_mutex;
};

// printf-style logging through the installed logger.
void logf(std::uint32_t priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
