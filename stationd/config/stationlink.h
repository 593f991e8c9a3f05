#pragma once

#include "evsemanagertypes.h"

#include <QList>
#include <QString>

#include <optional>

class Backend;

// What the configuration store asks of the station model: computed settings and the bus
// methods that act on the station go through it, so the store does not depend on the model.
class StationLink {
public:
    virtual ~StationLink() = default;

    virtual int heartbeatInterval() const = 0;
    virtual void setHeartbeatInterval(int seconds) = 0;

    virtual int outletCount() const = 0;
    // No value when the station has no outlet with this port.
    virtual std::optional<EvseManagerTypes::ChargeState> chargeState(int port) const = 0;
    virtual std::optional<QString> meterPublicKey(int port) const = 0;
    virtual std::optional<QList<int>> contactorCycleCounts(int port) const = 0;
    // The outlet daemon's answer: 1 clockwise, 2 counter-clockwise, anything else none.
    virtual int phaseSequence(int port) = 0;
    virtual bool hasOperativeOutlet() const = 0;
    // The controller this station follows in load balancing, when it has one.
    virtual std::optional<QString> connectedControllerIdentity() const = 0;

    virtual void reboot() = 0;
    virtual void upgradeFirmware(const QString& url) = 0;
    virtual void debugAlwaysFail(bool fail) = 0;
    virtual void forceConnectionLost() = 0;
    virtual void reloadChargingProfiles() = 0;
    // Why the station would not load the text as its profiles file, empty when it would.
    virtual QString chargingProfilesError(const QString& /*content*/) const
    {
        return QStringLiteral("no station to read the profiles");
    }

    // What set-up and applied settings ask of the station; a link that has no station model
    // behind it ignores them.
    virtual void setStationIdentity(const QString&) {}
    // Port 0 is the whole station.
    virtual void indicate(int /*port*/, int /*indication*/) {}
    // The station runs on defaults in place of stored settings it refused.
    virtual void raiseConfigurationAlarm(const QString& /*info*/) {}
    // Each of them for every outlet.
    virtual void setClockAlignedDataInterval(int /*seconds*/) {}
    virtual void setMeterValueSampleInterval(int /*seconds*/) {}
    virtual void setConnectionTimeOut(unsigned /*seconds*/) {}
    virtual void setLightIntensity(int /*intensity*/) {}
    virtual void setUnlockConnectorOnEVSideDisconnect(bool) {}
    virtual void reloadQrCodeParameters() {}
    // None while the station has no backend.
    virtual Backend* backend() { return nullptr; }
    // Not owned: the backend's factory keeps it.
    virtual void setBackend(Backend*) {}
    // False when the station has no outlet with this port.
    virtual bool isAvailabilityChangePending(int /*port*/) const { return false; }
};

// Where the configuration's parts find the station: asked at each use, since the root installs
// its station provider after the store is built. nullptr while there is no station.
using StationSource = StationLink* (*)();
