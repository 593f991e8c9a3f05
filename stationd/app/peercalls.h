#pragma once

class QDBusAbstractInterface;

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
} // namespace PeerCalls
