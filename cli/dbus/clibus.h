#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantList>

#include <optional>

class QDBusAbstractInterface;
class QDBusPendingCall;
class QTextStream;
class QVariant;

// The tool's one policy for its calls: the system bus, at most two seconds per call, and a
// peer that is absent or silent is named once and not waited for again during the command.
namespace CliBus {
QDBusConnection connection();
// Two seconds; VT_CLI_CALL_TIMEOUT_MS shortens it for tests.
int callTimeoutMs();

// Waits for the reply of a call made through the client. No value when the peer is not on the
// bus or did not answer in time; otherwise the reply, an error reply included.
std::optional<QDBusMessage> await(const QDBusAbstractInterface& client, QDBusPendingCall call);
// No value when the peer did not answer; otherwise whether the reply is no error.
std::optional<bool> confirmed(const QDBusAbstractInterface& client, QDBusPendingCall call);
// Reads a property with a request of its own: no value when that read failed.
std::optional<QVariant> readProperty(const QDBusAbstractInterface& client, const char* name);
// Sends a call whose reply nobody reads; false when its service is not on the bus.
bool sendOnly(const QDBusAbstractInterface& client, const QString& method,
              const QVariantList& arguments);

// Forgets the peers of the previous command.
void beginCommand();
// One line for each peer that was absent or silent during the command, in the order they
// failed; false when every peer answered.
bool reportSilentPeers(QTextStream& out);
} // namespace CliBus
