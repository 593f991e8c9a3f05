#pragma once

#include "alarmtypes.h"
#include "evsemanagertypes.h"
#include "limitationtype.h"
#include "readingcontext.h"
#include "stopreason.h"

#include <chrono>
#include <memory>
#include <optional>

class Backend;
class ChargeSession;
class EnergyMeter;
class EnergyMeterSession;
class OutletSettings;
class QLoggingCategory;
class StationServices;
class SystemClock;

// What the features of an outlet see of the outlet that owns them. The outlet implements it;
// a feature's test implements it without a bus or a station.
class OutletContext {
public:
    virtual int port() const = 0;
    virtual const QLoggingCategory& logCategory() const = 0;
    // What the station reaches beyond the outlet daemon, and the station's settings; both
    // outlive the outlet.
    virtual StationServices& services() = 0;
    virtual OutletSettings& settings() = 0;
    // The wall clock of session times, reservations and aligned readings.
    virtual const SystemClock& clock() const = 0;
    virtual EvseManagerTypes::ChargeState chargeState() const = 0;
    // The open session, or an invalid record while there is none.
    virtual ChargeSession& chargeSession() = 0;
    virtual EnergyMeter& meter() = 0;
    // Sampled now and sent as the meter reporting sends values of that context.
    virtual void sendMeterValues(ReadingContext context) = 0;
    // The central system's status record of the outlet as it is now.
    virtual void sendStatusNotification() = 0;
    // The LEDs show the charge state again.
    virtual void refreshLedState() = 0;
    // Tells the outlet daemon to take sessions or not.
    virtual void setOutletEnabled(bool enabled) = 0;
    // Closes the open session (or gives up its start); a reason replaces the pending one.
    virtual void stopSession(std::optional<StopReason> reason) = 0;
    // The station's central-system link; none while there is none.
    virtual Backend* backend() = 0;
    // The outlet has an energy meter by its settings.
    virtual bool hasEnergyMeter() = 0;
    // The current last given to the outlet daemon.
    virtual int appliedCurrent() const = 0;
    // The outlet's temperature where its model measures one.
    virtual std::optional<float> sampledTemperature() = 0;
    // The outlet's own alarms, and those the outlet daemon raises for it.
    virtual void raiseAlarm(Alarms::AlarmType alarm) = 0;
    virtual void clearAlarm(Alarms::AlarmType alarm) = 0;
    virtual void setDaemonAlarm(Alarms::AlarmType alarm, bool on) = 0;

    // The outlet's limits (see Outlet): the lowest is what it may draw.
    virtual void setLimit(LimitationType kind, int amps) = 0;
    virtual void removeLimit(LimitationType kind) = 0;
    virtual bool hasLimit(LimitationType kind) const = 0;
    // Constants::NoLimitCurrent without an entry of the kind.
    virtual int limitOf(LimitationType kind) const = 0;
    // 0 when there is none.
    virtual int lowestLimit() const = 0;
    // Gives the outlet daemon the current; false without a daemon link.
    virtual bool assignCurrent(int amps) = 0;
    // Resumes or pauses the session's charging.
    virtual void setCharging(bool charging) = 0;
    virtual void updateSessionEnergy() = 0;
    // The power control is to divide the currents again.
    virtual void requestSchedule() = 0;
    virtual bool isThreePhase() = 0;
    virtual EvseManagerTypes::ConnectorType connectorType() const = 0;
    virtual std::chrono::steady_clock::time_point chargeStateSince() const = 0;

    // The signed-metering session of the outlet's meter; none without signed metering.
    virtual std::shared_ptr<EnergyMeterSession> energyMeterSession() = 0;
    virtual bool hasAlarm(Alarms::AlarmType alarm) = 0;
    // The new session record takes the authorized tag, or the outlet's open tag.
    virtual void applySessionTag() = 0;
    // A session closed (or its start was given up): the authorization it had goes.
    virtual void sessionFinished() = 0;

    // The charge control is told whether the vehicle may charge, and that one is plugged in.
    virtual void signalAuthorization(bool authorized) = 0;
    virtual void vehicleConnected() = 0;
    // The outlet daemon answers on the bus.
    virtual bool isDaemonLinkValid() = 0;
    // An IndicationType for the outlet's LEDs.
    virtual void indicate(int indication) = 0;
    // Ends the session with the reason once the vehicle is no longer authorized.
    virtual void stop(StopReason reason) = 0;
    // 0 open, 1 by tag.
    virtual int getAuthMode() = 0;

protected:
    ~OutletContext() = default;
};
