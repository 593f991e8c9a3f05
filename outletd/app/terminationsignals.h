#pragma once

class QCoreApplication;

namespace TerminationSignals {
// SIGTERM and SIGINT end the application's event loop instead of the process, so that the
// daemon can join its threads and exit 0. Call before any thread is started: the signals are
// blocked and read from a descriptor on the event loop.
bool quitOn(QCoreApplication* app);
} // namespace TerminationSignals
