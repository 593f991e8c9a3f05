#pragma once

#include "alarmtypes.h"
#include "energymetersessiontypes.h"

#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class AssignmentLease;
class ChargeController;
class QDBusServiceWatcher;
class ITemperature;
class ModbusOcu;

// The service behind /nodemanager: every method of the node-manager interface carried out on
// the outlets' charge controllers, control units, meters, alarm sets and LED links, and their
// signals relayed as the interface's signals. It keeps no outlet state of its own; an unknown
// port gets a neutral answer, a value out of range an InvalidArgs error and no change.
class DbusNodeManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_PROPERTY(int outletcontrollers READ outletcontrollers)
public:
    // Port to probe name ("ocu", "fuse", "energymeter") to probe; the probes are not owned.
    using TemperatureProbes = QMap<int, QMap<QString, ITemperature*>>;
    using OcuLookup = std::function<ModbusOcu*(int port)>;

    // The controllers in port order; they live until the process ends.
    DbusNodeManager(const QList<ChargeController*>& controllers, const TemperatureProbes& probes,
                    QObject* parent = nullptr);

    int outletcontrollers() const { return int(m_controllers.size()); }

    // Where the control unit of a port comes from; the Modbus manager's by default.
    void setOcuLookup(OcuLookup lookup) { m_ocuLookup = std::move(lookup); }
    // The unit's hardware revision, reported on the reader thread, leaves as
    // OcuRevisionUpdated.
    void relayOcuRevision(ModbusOcu* ocu);

    const AssignmentLease& lease() const { return *m_lease; }

    // Longest wait for a control unit's self-test result.
    static constexpr int RcdSelfTestTimeoutMs = 5000;
    static constexpr int RcdSelfTestPollMs = 100;

public Q_SLOTS:
    QList<Alarms::AlarmType> GetActiveAlarms(uchar port);
    QVariantMap GetControllerStatus(uchar port);
    void InitEnergyMeterSession(uchar port, const QVariantMap& parameters);
    void StartEnergyMeterSession(uchar port, const QVariantMap& parameters);
    void StopEnergyMeterSession(uchar port);
    void AcknowledgeOpenChargeMeterFileReceived(uchar port);
    QString GetEmPublicKey(uchar port);
    QString GetOpenChargeMeterFile(uchar port);
    QVariantMap GetProperties(uchar port);
    QVariantMap GetEvseStatus(uchar port);
    QVariantMap GetMeterHwInfo(uchar port);
    void SetProperty(uchar port, const QString& name, const QDBusVariant& value);
    void LockConnector(uchar port);
    void UnlockConnector(uchar port);
    void PauseOutlet(uchar port);
    void ResumeOutlet(uchar port);
    void StopOutlet(uchar port);
    void AuthorizeOutlet(uchar port);
    void DeAuthorizeOutlet(uchar port);
    void StartOutlet(uchar port);
    void EnableOutlet(uchar port);
    void DisableOutlet(uchar port);
    void InvalidateOutlet(uchar port);
    void ResetOutlet(uchar port);
    void WakeOutlet(uchar port);
    void AssignCurrent(uchar port, int ampacity);
    // The station controller holds the port's assignment for timeout ms more; without renewal
    // the port falls to the fallback given here.
    void RenewAssignmentLease(uchar port, int timeout, int fallbackcurrent, int fallbackoutput);
    void Indicate(uchar port, int indication);
    void SetLedIntensity(uchar LedIntensity);
    int GetCableRating(uchar port);
    int GetContactorCycleCount(uchar port, uchar type);
    QVariantMap GetTemperature(uchar port);
    // Over the bus the reply follows once the unit has answered (at most about 5 s later);
    // the main loop keeps running meanwhile.
    int TriggerRCDSelfTest(uchar port);
    void UnlockConnectorOnEVSideDisconnect(bool value);
    int GetPhaseSequence(uchar port);
    void SetAlarmState(uchar port, Alarms::AlarmType alarm, bool state);

Q_SIGNALS:
    void ActiveAlarmsChanged(uchar port, const QList<Alarms::AlarmType>& alarms);
    void EvConnected(uchar port);
    void EvDisConnected(uchar port);
    void EvseStatusChanged(uchar port, const QVariantMap& properties);
    void MeterDetected(uchar port, int iddcode);
    void MeterError(uchar port, const QString& alarm);
    void OcuRevisionUpdated(uchar port, int rev);
    // Part of the interface; never sent.
    void PropertyChanged(uchar port, const QVariantMap& properties);
    void RemoteActivation(uchar port, bool state);
    void EnergyMeterSessionStateChanged(uchar port,
                                        EnergyMeterSessionTypes::EnergyMeterState state);
    void OpenChargeMeterFileReady(uchar port);

private:
    // Null, with the critical lines of a failed look-up, for a port without controller.
    ChargeController* _controller(uchar port) const;
    // The same, with the method's own no-such-port line.
    ChargeController* _controllerOrComplain(uchar port, const char* signature) const;
    void _relaySignals(ChargeController* controller);
    // Answers the bus call with InvalidArgs; outside a bus call only logs.
    void _refuse(const QString& why);
    // The self-test's result once the unit has one, else -1.
    static int _rcdSelfTestResult(const ModbusOcu& ocu);
    // Polls the unit every RcdSelfTestPollMs until it has a result or the time is up; answer
    // gets the result, 3 on time-out.
    void _awaitRcdSelfTest(ModbusOcu* ocu, std::function<void(int)> answer);

    // The caller of a bus call that assigns; a new one after the lease giver went takes over.
    void _noteAssigner();
    void _watchGiver(const QString& service);

    QList<ChargeController*> m_controllers;
    AssignmentLease* m_lease;
    QDBusServiceWatcher* m_giverWatch = nullptr;
    QString m_giver;
    bool m_giverGone = false;
    TemperatureProbes m_probes;
    OcuLookup m_ocuLookup;
};
