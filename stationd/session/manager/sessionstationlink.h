#pragma once

#include "chargesession.h"

#include <QString>

#include <optional>

// What the session manager asks of the station model, so that the session code does not depend
// on it. The station installs its own; without one the station has no outlets.
class SessionStationLink {
public:
    virtual ~SessionStationLink() = default;

    virtual bool hasOutlet(int port) const = 0;
    // The OCMF text of the outlet's signed-meter session, empty until the outlet daemon has
    // delivered it; none when the outlet has no such session.
    virtual std::optional<QString> meterSessionOcmf(int port) const = 0;
    // The clock became valid: the outlets correct their running sessions.
    virtual void handleTimeChanged() = 0;

    // Requests of the bus clients on an outlet; nothing happens for a port without outlet.
    // A remote start with an empty tag; its result is not reported.
    virtual void startSession(int /*port*/) {}
    // A stop with reason Other.
    virtual void stopSession(int /*port*/) {}
    // Pause and resume are followed by a new round of the power controller.
    virtual void pauseSession(int /*port*/) {}
    virtual void resumeSession(int /*port*/) {}
    // A copy of the outlet's current record; none for a port without outlet.
    virtual std::optional<ChargeSession> outletSession(int /*port*/) const { return std::nullopt; }
    // The EV's MAC address as the outlet holds it; none for a port without outlet.
    virtual std::optional<QString> evMacAddress(int /*port*/) const { return std::nullopt; }
};
