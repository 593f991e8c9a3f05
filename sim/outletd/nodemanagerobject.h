/*
 * Declares the station's node manager as D-Bus callers see it: slots for the calls, signals for
 * what is reported unasked. The class itself emits only ActiveAlarmsChanged, from SetAlarmState;
 * the other signals have to be sent from outside. Inside, _exists is the gate: a slot asks it
 * before it goes to _preset for a preset value or to _state for what earlier commands left behind.
 */
#pragma once

#include "alarmtypes.h"
#include "energymetersessiontypes.h"
#include "simobject.h"

#include <QDBusVariant>
#include <QList>
#include <QMap>
#include <QVariantMap>

#include <array>

// "/nodemanager": a station of "outletcontrollers" outlets (2 unless a test changes it). It
// keeps what the commands change (alarms, available current, connections) and
// answers the queries from values that tests preset on org.vantrel.sim.Outlet, one name per
// port such as "CableRating1". Unknown ports get the daemon's neutral answers.
class NodeManagerObject : public SimObject {
    Q_OBJECT
    Q_PROPERTY(int outletcontrollers READ outletcontrollers)
public:
    explicit NodeManagerObject(QObject* parent = nullptr);

    // This is also the highest valid port, as ports count from 1.
    int outletcontrollers() const;

public Q_SLOTS:
    void AcknowledgeOpenChargeMeterFileReceived(uchar port);
    void AssignCurrent(uchar port, int ampacity);
    void RenewAssignmentLease(uchar port, int timeout, int fallbackcurrent, int fallbackoutput);
    void AuthorizeOutlet(uchar port);
    void DeAuthorizeOutlet(uchar port);
    void DisableOutlet(uchar port);
    void EnableOutlet(uchar port);
    // Queries that go through _state, like this one, may create the port's entry, so they cannot
    // be const.
    QList<Alarms::AlarmType> GetActiveAlarms(uchar port);
    int GetCableRating(uchar port);
    int GetContactorCycleCount(uchar port, uchar type);
    QVariantMap GetControllerStatus(uchar port);
    QString GetEmPublicKey(uchar port);
    QVariantMap GetEvseStatus(uchar port);
    QVariantMap GetMeterHwInfo(uchar port);
    QString GetOpenChargeMeterFile(uchar port);
    int GetPhaseSequence(uchar port);
    QVariantMap GetProperties(uchar port);
    QVariantMap GetTemperature(uchar port);
    void Indicate(uchar port, int indication);
    void InitEnergyMeterSession(uchar port, const QVariantMap& parameters);
    void InvalidateOutlet(uchar port);
    void LockConnector(uchar port);
    void PauseOutlet(uchar port);
    void ResetOutlet(uchar port);
    void ResumeOutlet(uchar port);
    void SetAlarmState(uchar port, Alarms::AlarmType alarm, bool state);
    // The argument is the intensity itself; no port is given.
    void SetLedIntensity(uchar LedIntensity);
    // The D-Bus variant lets one call carry the text of "connections" as well as the number of
    // "availablecurrent".
    void SetProperty(uchar port, const QString& name, const QDBusVariant& value);
    void StartEnergyMeterSession(uchar port, const QVariantMap& parameters);
    void StartOutlet(uchar port);
    void StopEnergyMeterSession(uchar port);
    void StopOutlet(uchar port);
    int TriggerRCDSelfTest(uchar port);
    void UnlockConnector(uchar port);
    void UnlockConnectorOnEVSideDisconnect(bool value);
    void WakeOutlet(uchar port);

Q_SIGNALS:
    void ActiveAlarmsChanged(uchar port, const QList<Alarms::AlarmType>& alarms);
    // The state can be given as the text of its number, through the converter in
    // signalarguments.cpp.
    void EnergyMeterSessionStateChanged(uchar port,
                                        EnergyMeterSessionTypes::EnergyMeterState state);
    void EvConnected(uchar port);
    void EvDisConnected(uchar port);
    void EvseStatusChanged(uchar port, const QVariantMap& properties);
    void MeterDetected(uchar port, int iddcode);
    void MeterError(uchar port, const QString& alarm);
    void OcuRevisionUpdated(uchar port, int rev);
    void OpenChargeMeterFileReady(uchar port);
    void PropertyChanged(uchar port, const QVariantMap& properties);
    void RemoteActivation(uchar port, bool state);

private:
    // What the commands leave behind on one outlet.
    struct OutletState {
        // Holds an alarm at most once, which SetAlarmState ensures before it appends.
        QList<Alarms::AlarmType> alarms;
        // AssignCurrent and SetProperty both write this, and the later call wins.
        quint16 availableCurrent = 0;
        // Written together from one text, so no mix of old and new values remains.
        std::array<quint8, 3> connections{0, 0, 0};
    };

    bool _exists(uchar port) const;
    QVariant _preset(const char* name, uchar port) const;
    // Gives a reference into m_outlets; a caller that copies the result would lose its changes.
    OutletState& _state(uchar port);

    // Touched only on the service thread that answers the calls.
    QMap<uchar, OutletState> m_outlets;
};
