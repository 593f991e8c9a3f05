#include "peercalls.h"

#include <QDBusAbstractInterface>

#include <atomic>

namespace {
std::atomic<int> currentTimeoutMs{PeerCalls::DefaultTimeoutMs};
} // namespace

namespace PeerCalls {

int timeoutMs()
{
    return currentTimeoutMs;
}

void setTimeoutMs(int milliseconds)
{
    currentTimeoutMs = milliseconds > 0 ? milliseconds : DefaultTimeoutMs;
}

void bind(QDBusAbstractInterface& proxy)
{
    proxy.setTimeout(currentTimeoutMs);
}

} // namespace PeerCalls
