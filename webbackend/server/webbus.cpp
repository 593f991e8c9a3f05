/*
 * Keeps the call time-out in an atomic, so threads can read and change it without a lock, and
 * turns bus errors into exceptions.
 */
#include "webbus.h"

#include "httperror.h"
#include "logger.h"

#include <atomic>

namespace WebBus {

namespace {
std::atomic<int> timeoutMs{2000};
}

int callTimeoutMs()
{
    return timeoutMs;
}

void setCallTimeoutMs(int value)
{
    timeoutMs = value;
}

void handleDbusError(const QDBusError& error)
{
    // The detail goes to the log only; the exception carries a fixed text.
    logf(LogError, "handleDbusError", "Dbus internal error: %s",
         error.message().toUtf8().constData());
    throw HttpError(500, "DBus error");
}

} // namespace WebBus
