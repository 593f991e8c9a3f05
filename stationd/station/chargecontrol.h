#pragma once

#include <QString>

#include <functional>

class Outlet;
class OutletConnection;
class PowerControl;

// What an outlet asks of the machine that chooses, for the vehicle at its port, between basic
// charging and ISO 15118; the smart-charging area implements it. The machine alone tells the
// outlet daemon of authorizations.
class ChargeControl {
public:
    // What the machine of one outlet is built from.
    struct Setup {
        int port = 0;
        // Not owned; outlives the machine.
        OutletConnection* connection = nullptr;
        // The port talks ISO 15118 to the vehicle (SECC).
        bool runsIso = false;
        // The port has a power-line modem (SLAC).
        bool hasPlc = false;
        // The outlet the power controller's scheduler drives, and that controller; either may
        // be missing at any time.
        std::function<Outlet*()> outlet;
        std::function<PowerControl*()> powerControl;
        // The vehicle's MAC address, as the power-line link learned it.
        std::function<void(const QString&)> evMacUpdated;
    };

    virtual ~ChargeControl() = default;

    virtual void authorize() = 0;
    virtual void deauthorize() = 0;
    virtual void vehicleConnected() = 0;
    virtual void vehicleDisconnected() = 0;
    // Seconds an authorization waits for the vehicle; below 1 is refused.
    virtual void setConnectionTimeout(int seconds) = 0;
    // A session found running at start-up, which this machine never saw begin, is taken up.
    virtual void adoptRunningSession() = 0;
};
