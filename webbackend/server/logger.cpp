#include "logger.h"

#include <atomic>
#include <cstdarg>

namespace {
std::shared_ptr<Logger>& installedLogger()
{
    static std::shared_ptr<Logger> logger;
    return logger;
}
std::mutex& installMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

Logger::Logger(std::FILE* stream)
    : m_stream(stream)
{}

const char* Logger::prefix(std::uint32_t priority)
{
    switch (priority) {
    case LogVerbose:
    case LogDebug:
        return "<7>";
    case LogInfo:
        return "<6>";
    case LogWarning:
        return "<4>";
    case LogError:
        return "<3>";
    default:
        return "<6>";
    }
}

void Logger::log(std::uint32_t priority, std::string_view tag, std::string_view message)
{
    std::lock_guard lock(m_mutex);
    std::fputs(prefix(priority), m_stream);
    std::fputc('[', m_stream);
    std::fwrite(tag.data(), 1, tag.size(), m_stream);
    std::fputs("] ", m_stream);
    std::fwrite(message.data(), 1, message.size(), m_stream);
    std::fputc('\n', m_stream);
    std::fflush(m_stream);
}

void Logger::install(std::shared_ptr<Logger> logger)
{
    std::lock_guard lock(installMutex());
    installedLogger() = std::move(logger);
}

std::shared_ptr<Logger> Logger::installed()
{
    std::lock_guard lock(installMutex());
    if (!installedLogger())
        installedLogger() = std::make_shared<Logger>();
    return installedLogger();
}

void logf(std::uint32_t priority, const char* tag, const char* format, ...)
{
    char buffer[Logger::maxFormattingBufferSize()];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (written < 0)
        return;
    const std::size_t length = std::min<std::size_t>(written, sizeof buffer - 1);
    Logger::installed()->log(priority, tag ? tag : "", std::string_view(buffer, length));
}
