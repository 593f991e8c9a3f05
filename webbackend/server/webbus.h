#pragma once

#include <QDBusError>

// The web backend's one time-out for calls to other daemons; tests shorten it.
namespace WebBus {
int callTimeoutMs();
void setCallTimeoutMs(int timeoutMs);
// Logs the bus error and throws HttpError 500 "DBus error".
[[noreturn]] void handleDbusError(const QDBusError& error);
} // namespace WebBus
