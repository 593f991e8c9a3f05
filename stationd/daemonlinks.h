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

// Gives the authorization handler its links to sessions and station; its token tables (and with
// them its settings) come after set-up.
void linkAuthorizationHandler();
