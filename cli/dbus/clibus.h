#pragma once

#include <QDBusConnection>

#include <optional>

class QDBusAbstractInterface;
class QDBusPendingCall;
class QVariant;

// The tool's one policy for its calls: the system bus, and how long any call may take.
namespace CliBus {
QDBusConnection connection();
// The bus binding's default of 25 s; VT_CLI_CALL_TIMEOUT_MS shortens it for tests.
int callTimeoutMs();
// Waits for the reply; true when it came and is no error.
bool confirmed(QDBusPendingCall call);
// Reads a property with a request of its own: no value when that read failed.
std::optional<QVariant> readProperty(const QDBusAbstractInterface& client, const char* name);
} // namespace CliBus
