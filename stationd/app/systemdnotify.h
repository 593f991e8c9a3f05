#pragma once

// Readiness and watchdog messages to systemd; no-ops when not started by it.
namespace SystemdNotify {
void ready();
void watchdog();
} // namespace SystemdNotify
