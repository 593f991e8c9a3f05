#pragma once

// The outlet daemon's messages to systemd; no-ops when it was not started by systemd.
namespace DaemonNotify {
void ready();
void watchdog();
// The board has no outlet and the site no load balancing: nothing to serve.
void noOutlets();
// The bus service could not be set up; errorNumber says why.
void failedStart(int errorNumber);
} // namespace DaemonNotify
