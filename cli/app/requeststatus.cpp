/*
 * Keeps one process-wide flag for the running command: reportFailure() sets it, Ostrel reads it
 * afterwards, and clear() must precede the next command, or an old failure would count against it.
 */
#include "requeststatus.h"

#include <QTextStream>

namespace RequestStatus {
namespace {
bool s_failed = false;

const char* peerName(Peer peer)
{
    switch (peer) {
    case Peer::StationController:
        return "the station controller";
    case Peer::OutletDaemon:
        return "the outlet daemon";
    case Peer::SystemManager:
        return "the system manager";
    }
    return "";
}
} // namespace

void reportFailure(QTextStream& out, Peer peer)
{
    s_failed = true;
    out << "Request failed: no confirmation from " << peerName(peer) << '\n';
    out.flush();
}

bool failed()
{
    return s_failed;
}

void clear()
{
    s_failed = false;
}

} // namespace RequestStatus
