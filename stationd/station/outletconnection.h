#pragma once

#include "alarmtypes.h"
#include "energymetersessiontypes.h"
#include "indicationtype.h"
#include "queueddbusmethodexecutor.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

class ComOrvexSlavecontrollerNodemanagerInterface;

// The station controller's client of the outlet daemon's node manager. It keeps no outlet
// state: every operation names its port (1 for the first outlet), and every instance relays
// the daemon's signals for all ports, so receivers pick their own.
//
// Commands are sent without waiting, except EnableOutlet, DisableOutlet and SetAlarmState,
// which are queued and retried until the daemon has taken them, their replies awaited on the
// event loop. Queries wait for the reply, at most the peer-call time-out, and answer 0, an
// empty text, list or map when the call fails; contactor counts, temperatures and the phase
// sequence answer what the daemon last sent instead.
class OutletConnection : public QObject {
    Q_OBJECT
public:
    explicit OutletConnection(QObject* parent = nullptr);
    ~OutletConnection() override;

    virtual QList<Alarms::AlarmType> GetActiveAlarms(uchar port);
    virtual QVariantMap GetControllerStatus(uchar port);
    virtual QVariantMap GetProperties(uchar port);
    virtual QVariantMap GetEvseStatus(uchar port);
    // The same without waiting: answer runs on the event loop while context lives, with an
    // empty map when the daemon did not answer.
    virtual void askEvseStatus(uchar port, QObject* context,
                               std::function<void(const QVariantMap&)> answer);
    virtual int GetCableRating(uchar port);
    virtual int GetContactorCycleCount(uchar port, uchar type);
    virtual QVariantMap GetTemperature(uchar port);
    virtual QString GetEmPublicKey(uchar port);
    // 1 clockwise, 2 counter-clockwise, anything else: no rotation applies.
    virtual int GetPhaseSequence(uchar port);
    // Port 0 is the whole station.
    virtual void Indicate(uchar port, IndicationType indication);
    virtual void LockConnector(uchar port);
    virtual void UnlockConnector(uchar port);
    virtual void PauseOutlet(uchar port);
    virtual void ResumeOutlet(uchar port);
    virtual void StopOutlet(uchar port);
    virtual void StartOutlet(uchar port);
    virtual void StartEnergyMeterSession(uchar port, QVariantMap parameters);
    virtual void StopEnergyMeterSession(uchar port);
    virtual QString GetOpenChargeMeterFile(uchar port);
    virtual void AcknowledgeOpenChargeMeterFileReceived(uchar port);
    virtual void AuthorizeOutlet(uchar port);
    virtual void DeAuthorizeOutlet(uchar port);
    // Whole amperes.
    virtual void AssignCurrent(uchar port, int ampacity);
    // Milliseconds, amperes and a PhaseOutput.
    virtual void RenewAssignmentLease(uchar port, int timeout, int fallbackCurrent,
                                      int fallbackOutput);
    virtual void EnableOutlet(uchar port);
    virtual void DisableOutlet(uchar port);
    virtual void InvalidateOutlet(uchar port);
    virtual void SetLedIntensity(uchar intensity);
    // "availablecurrent" (double, A) or "phaseoutput" (int).
    virtual void SetProperty(uchar port, const QString& name, const QVariant& value);
    // Raises or clears the alarm in the daemon, which reports it back in ActiveAlarmsChanged.
    virtual void SetAlarmState(uchar port, Alarms::AlarmType alarm, bool state);
    // The station controller stops: no command reaches the daemon from now on, so that it keeps
    // what it was last given, under its lease where it holds one. Queries still answer.
    void release();
    // Whether the outlet daemon owns its bus name now.
    virtual bool isValid();
    virtual void UnlockConnectorOnEVSideDisconnect(bool value);

Q_SIGNALS:
    void ActiveAlarmsChanged(uchar port, QList<Alarms::AlarmType> alarms);
    void EvConnected(uchar port);
    void EvDisConnected(uchar port);
    void OutletUpdate(uchar port, QVariantMap properties);
    void MeterError(uchar port, QString errorString);
    void MeterDetected(uchar port, int identificationCode);
    void OcuRevisionUpdated(uchar port, int rev);
    void EnergyMeterSessionStateChanged(uchar port,
                                        EnergyMeterSessionTypes::EnergyMeterState state);
    void OpenChargeMeterFileReady(uchar port);

private:
    ComOrvexSlavecontrollerNodemanagerInterface* m_proxy;
    std::unique_ptr<QueuedDbusMethodExecutor<uchar>> m_enableQueue;
    std::unique_ptr<QueuedDbusMethodExecutor<uchar>> m_disableQueue;
    std::unique_ptr<QueuedDbusMethodExecutor<uchar, Alarms::AlarmType, bool>> m_alarmStateQueue;
    bool m_released = false;
};
