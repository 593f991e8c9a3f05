#pragma once

#include "sessionstationlink.h"

// How the session manager and the tag authorization handler reach the station in the running
// daemon; both live below the station in the library order.
class DaemonSessionStationLink : public SessionStationLink {
public:
    bool hasOutlet(int port) const override;
    std::optional<QString> meterSessionOcmf(int port) const override;
    void handleTimeChanged() override;
};

// Gives the authorization handler its token tables and its links to sessions and station.
void linkAuthorizationHandler();
