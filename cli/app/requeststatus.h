#pragma once

class QTextStream;

// A call whose result the command does not show can still fail; the command then says so in
// place of its usual output, and a one-shot run exits with status 1.
namespace RequestStatus {
enum class Peer { StationController, OutletDaemon, SystemManager };

void reportFailure(QTextStream& out, Peer peer);
bool failed();
void clear();
} // namespace RequestStatus
