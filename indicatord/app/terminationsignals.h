#pragma once

class QCoreApplication;

// SIGINT and SIGTERM end the event loop: the handler only writes the signal number into a
// pipe; the loop reads it, logs it and queues the application's quit.
namespace TerminationSignals {
bool install(QCoreApplication* app);
} // namespace TerminationSignals
