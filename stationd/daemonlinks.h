#pragma once

#include "sessionstationlink.h"

class SessionManager;

// How the session manager and the tag authorization handler reach the station in the running
// daemon; both live below the station in the library order.
class DaemonSessionStationLink : public SessionStationLink {
public:
    bool hasOutlet(int port) const override;
    std::optional<QString> meterSessionOcmf(int port) const override;
    void handleTimeChanged() override;
    void startSession(int port) override;
    void stopSession(int port) override;
    void pauseSession(int port) override;
    void resumeSession(int port) override;
    std::optional<ChargeSession> outletSession(int port) const override;
    std::optional<QString> evMacAddress(int port) const override;
};

// Gives the authorization handler its links to sessions and station; its token tables (and with
// them its settings) come after set-up.
void linkAuthorizationHandler(SessionManager& sessions);

// Gives the indicator daemon's connection the outlets' present states, for when it restarts.
void linkLedManager();
