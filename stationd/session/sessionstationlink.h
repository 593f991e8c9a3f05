#pragma once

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
};
