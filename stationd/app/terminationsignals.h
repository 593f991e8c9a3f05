#pragma once

// SIGTERM and SIGINT end the event loop with exit code 0 instead of the process, so that the
// daemon can write what is pending and close its database before it exits. The handler only
// writes to a socket; the event loop reads it.
namespace TerminationSignals {
// Once the application object exists; false (and logged) when they could not be set up.
bool install();
} // namespace TerminationSignals
