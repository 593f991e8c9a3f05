/*
 * Offers D-Bus methods that hand a shared value back to the caller. The program's main exports the
 * slots of one such object, so the slot names and parameter types written here are the wire
 * interface that callers see. QtDBus demarshals the argument before a slot runs and marshals the
 * result after it returns, which is why a bare return is enough to exercise both operators. The
 * custom types have to be registered with QtDBus before the first call. Session parameters travel
 * as a plain variant map, so their slot does the rebuilding itself.
 */
#pragma once

#include "alarmtypes.h"
#include "commontypes.h"
#include "energymetersessiontypes.h"
#include "evsemanagertypes.h"
#include "finalcost.h"
#include "runningcost.h"
#include "secctypes.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QVariantMap>

// Returns every shared value it receives, after taking it apart and putting it together again
// with the shared marshalling, so a round trip crosses two processes and both directions.
class EchoPeer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vantrel.test.Echo")

public Q_SLOTS:
    Alarms::AlarmType EchoAlarm(Alarms::AlarmType value) { return value; }
    QList<Alarms::AlarmType> EchoAlarms(const QList<Alarms::AlarmType>& value) { return value; }
    // The number is not checked against the enumeration: an unassigned 4 has to return as 4.
    EvseManagerTypes::ConnectorType EchoConnectorType(EvseManagerTypes::ConnectorType value)
    {
        return value;
    }
    EvseManagerTypes::ChargeState EchoChargeState(EvseManagerTypes::ChargeState value)
    {
        return value;
    }
    SeccTypes::EnergyTransferMode EchoEnergyTransferMode(SeccTypes::EnergyTransferMode value)
    {
        return value;
    }
    QList<SeccTypes::EnergyTransferMode>
    EchoEnergyTransferModes(const QList<SeccTypes::EnergyTransferMode>& value)
    {
        return value;
    }
    SeccTypes::PowerSchedules_t EchoPowerSchedules(const SeccTypes::PowerSchedules_t& value)
    {
        return value;
    }
    SeccTypes::ChargingSchedules_t
    EchoChargingSchedules(const SeccTypes::ChargingSchedules_t& value)
    {
        return value;
    }
    SeccTypes::ChargingProgress EchoChargingProgress(SeccTypes::ChargingProgress value)
    {
        return value;
    }
    SeccTypes::V2GCommunicationState
    EchoV2GCommunicationState(SeccTypes::V2GCommunicationState value)
    {
        return value;
    }
    CommonTypes::CpStateMode EchoCpStateMode(CommonTypes::CpStateMode value) { return value; }
    // QMap sorts by key, so entries sent as L2, L1 return as L1, L2. The lists in this class keep
    // the order they were sent in.
    QMap<QString, int> EchoTextToInt(const QMap<QString, int>& value) { return value; }
    QMap<int, QString> EchoIntToText(const QMap<int, QString>& value) { return value; }
    QList<QPair<unsigned int, unsigned int>>
    EchoPairs(const QList<QPair<unsigned int, unsigned int>>& value)
    {
        return value;
    }
    EnergyMeterSessionTypes::EnergyMeterState
    EchoEnergyMeterState(EnergyMeterSessionTypes::EnergyMeterState value)
    {
        return value;
    }
    CostInformationTypes::RunningCost
    EchoRunningCost(const CostInformationTypes::RunningCost& value)
    {
        return value;
    }
    CostInformationTypes::FinalCost EchoFinalCost(const CostInformationTypes::FinalCost& value)
    {
        return value;
    }
    // Rebuilt on this side as the outlet daemon's meter driver does.
    QVariantMap EchoSessionParameters(const QVariantMap& value);
};
