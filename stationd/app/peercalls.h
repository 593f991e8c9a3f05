#pragma once

#include <QString>

class QDBusAbstractInterface;
class QDBusPendingCall;

// The one time-out policy of the station controller for calls to other daemons: a call that
// waits for its reply waits at most this long, so a hung peer never holds the event loop (and
// with it the bus methods and the watchdog) for longer.
namespace PeerCalls {
inline constexpr int DefaultTimeoutMs = 2000;

int timeoutMs();
// Tests shorten the wait; 0 or less restores the default. Taken by proxies bound afterwards.
void setTimeoutMs(int milliseconds);
// Every proxy to another daemon goes through this once it is built.
void bind(QDBusAbstractInterface& proxy);

// Waits for the reply of a call to the service; true when it came and is no error. Once one
// call to a service went unanswered within the time-out, later calls to it do not wait: they
// go on as probes, whose first good reply ends the silence, and this answers false at once.
// So a hung daemon holds the event loop for one time-out, not one per call.
bool await(QDBusPendingCall& call, const QString& service);
bool isSilent(const QString& service);
// For calls answered asynchronously: a good answer ends the silence, a time-out starts it.
void noteAnswered(const QString& service);
void noteFailure(const QString& service, const QString& errorName, const QString& message);
} // namespace PeerCalls
