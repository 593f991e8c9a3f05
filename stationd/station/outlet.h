#pragma once

#include "alarmtypes.h"
#include "evsemanagertypes.h"
#include "finalcost.h"
#include "hwmonlocation.h"
#include "limitationtype.h"
#include "phaseoutput.h"
#include "readingcontext.h"
#include "stopreason.h"

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class AlarmStatus;
class ChargeControl;
class ChargeSession;
class EnergyMeter;
class EnergyMeterSession;
class IdToken;
class MeterValues;
class QObject;
struct RunningCostInfo;
namespace Ocpp {
struct StatusNotification;
} // namespace Ocpp

// The one interface through which station logic talks to a charging point. Besides its
// operations it keeps the outlet's current limits: one entry in amperes per reason why the
// outlet may not draw its full current; the lowest entry is what the outlet may draw.
class Outlet {
public:
    // "outlet." followed by the name is the outlet's logging category.
    explicit Outlet(std::string name);
    virtual ~Outlet();

    Outlet(const Outlet&) = delete;
    Outlet& operator=(const Outlet&) = delete;

    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual void temporaryDisable(StopReason stopReason, int reason, bool stopSessionNow) = 0;
    virtual void temporaryEnable(int reason) = 0;
    virtual bool isOperative() = 0;
    virtual void setInoperative() = 0;
    virtual bool isInoperativeOrPending() = 0;
    virtual bool isAvailabilityChangePending() = 0;
    // Enters SUSPENDED and drops LIMIT_ASSIGNMENT; always true.
    virtual bool suspend() = 0;
    // Enters LIMIT_ASSIGNMENT and drops SUSPENDED; always true.
    virtual bool setAssignedCurrent(int amps) = 0;
    virtual bool unlockConnector() = 0;
    virtual void stop(StopReason reason) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual bool setPhaseOutput(PhaseOutput output) = 0;
    // On a station of a site: the outlet daemon keeps what it was assigned for the lease time
    // more, else it falls to the fallback given. Stations that hand out no lease ignore it.
    virtual void holdAssignment(std::chrono::milliseconds lease, int fallbackCurrent,
                                PhaseOutput fallbackOutput)
    {
        Q_UNUSED(lease);
        Q_UNUSED(fallbackCurrent);
        Q_UNUSED(fallbackOutput);
    }
    virtual Ocpp::StatusNotification statusNotification() = 0;
    virtual MeterValues sampleMeterValues(ReadingContext context) = 0;
    virtual void setClockAlignedDataInterval(int seconds) = 0;
    virtual void setMeterValueSampleInterval(int seconds) = 0;
    virtual int minimumCurrent() = 0;
    // The most a power controller may assign: the lowest limit apart from the controller's
    // own assignment and suspension and the vehicle's disconnection; 0 when there is none.
    virtual int maxAssignableCurrent();
    virtual void setProfileLimit(int amps) = 0;
    virtual bool usesPhase(int phase) = 0;
    virtual bool canUsePhase(int phase) = 0;
    virtual int getCableRating() = 0;
    virtual QList<int> contactorCycleCounts() = 0;
    virtual QVariantMap getTemperature() = 0;
    virtual QString getEmPublicKey() = 0;
    virtual void setTemperatureLimit(const HwMon::Location& location, int amps) = 0;
    virtual int ocuTemperatureLimit() = 0;
    virtual int port() const = 0;
    virtual bool isThreePhase() = 0;
    virtual EvseManagerTypes::ChargeState chargeState() const = 0;
    // The outlet daemon has told the outlet's state since this start; until then chargeState()
    // is a default, not what the outlet does.
    virtual bool stateKnown() const { return true; }
    virtual ChargeSession* session() = 0;
    // The central system's running-cost data of the outlet's transaction.
    virtual void setRunningCost(const RunningCostInfo& info) = 0;
    virtual void setFinalCost(double cost, QString priceText, QString qrCodeText) = 0;
    virtual int transactionId() = 0;
    virtual int appliedCurrentLimit() = 0;
    virtual int fuseLimit() = 0;
    virtual bool hasAlarm(Alarms::AlarmType alarm) = 0;
    virtual QList<int> phases() = 0;
    virtual std::optional<double> currentImport() = 0;
    virtual EnergyMeter* energyMeter() = 0;
    virtual std::shared_ptr<EnergyMeterSession> energyMeterSession() = 0;
    virtual int energyMeterCommunicationState() = 0;
    virtual double current(int phase) = 0;
    virtual double currentExport(int phase) = 0;
    virtual void updateTransactionId(int id) = 0;
    virtual void updateSessionTag(IdToken token) = 0;
    virtual bool remoteStart(QString idTag) = 0;
    virtual void raiseAlarm(Alarms::AlarmType alarm) = 0;
    virtual void clearAlarm(Alarms::AlarmType alarm) = 0;
    virtual qint64 secondsSinceCurrentChange() = 0;
    virtual bool lastTransitionEvseReadyToCharging() = 0;
    virtual bool reserveNow(int id, QString tag, QDateTime expiry, QString parentTag) = 0;
    virtual bool cancelReservation(int id) = 0;
    virtual bool isReserved() = 0;
    virtual std::shared_ptr<IdToken> reservationToken() = 0;
    virtual void _handleUnreasonableStartTime() = 0;
    virtual void updateOutletsSession() = 0;
    virtual void setLedDimmed(bool full) = 0;
    virtual bool ledBrightnessFlag() = 0;
    virtual void setPendingTxProfile(int pending) = 0;
    virtual AlarmStatus* alarmStatus() = 0;
    // The machine of the vehicle's charging mode; none when the station services make none.
    virtual ChargeControl* chargeControl() = 0;
    virtual QString evMacAddress() = 0;
    // A socket without its own kind (a test's outlet) counts as a Type 2 socket, which is held
    // to the range checks a Schuko socket is exempt from.
    virtual EvseManagerTypes::ConnectorType connectorType() const
    {
        return EvseManagerTypes::ConnectorType::MennekesOutlet;
    }
    // The object whose CurrentChanged(int port) tells of new current readings; none without a
    // meter.
    virtual QObject* qobject() { return nullptr; }
    // Enters or replaces the limit of the kind.
    virtual void setAssignmentLimitation(LimitationType kind, int amps);
    // The same with 0 A; suspensions are entered this way.
    virtual void setAssignmentLimitation(LimitationType kind);

    void removeAssignmentLimitation(LimitationType kind);
    bool hasLimitation(LimitationType kind) const;
    // The amperes of the kind; Constants::NoLimitCurrent when it has no entry.
    int limit(LimitationType kind) const;
    // LIMIT_ASSIGNMENT, or 0 when there is none.
    int assignedCurrent() const;
    // The lowest limit of every kind, what the outlet daemon is given; 0 when there is none,
    // so any suspension makes it 0.
    int currentLimit() const;
    // The same value under the name the outlet model uses for it.
    int effectiveLimit() const { return currentLimit(); }

    // The enumerator name; any other number as "UNKNOWN<n>".
    static QString limitationTypeToString(LimitationType kind);

protected:
    const QLoggingCategory& category() const { return m_category; }

    void _printLimits();

private:
    std::optional<int> _lowestLimit(const QList<LimitationType>& excluded) const;

    QMap<LimitationType, int> m_limits;
    // The category keeps a pointer to its name, so the name lives beside it.
    char m_categoryName[64];
    QLoggingCategory m_category;
};
