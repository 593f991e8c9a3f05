#include "shareddbustypes.h"

#include "alarmtypes.h"
#include "commontypes.h"
#include "energymetersessiontypes.h"
#include "evsemanagertypes.h"
#include "finalcost.h"
#include "runningcost.h"
#include "secctypes.h"

#include <QDBusMetaType>
#include <QList>
#include <QMap>
#include <QPair>
#include <QVariantMap>

#include <initializer_list>

namespace {
// Interface descriptions name these types without their namespace; the bus binding finds the
// types of exported slots and signals by the names written there, qualified or not.
template <typename T> void registerWithAliases(std::initializer_list<const char*> aliases)
{
    qDBusRegisterMetaType<T>();
    for (const char* alias : aliases)
        qRegisterMetaType<T>(alias);
}
} // namespace

void registerSharedDBusTypes()
{
    // An element type is registered before the containers of it, which take its signature.
    static const bool registered = [] {
        qDBusRegisterMetaType<Alarms::AlarmType>();
        qDBusRegisterMetaType<QList<Alarms::AlarmType>>();
        qDBusRegisterMetaType<EvseManagerTypes::ConnectorType>();
        qDBusRegisterMetaType<EvseManagerTypes::ChargeState>();
        registerWithAliases<SeccTypes::EnergyTransferMode>({"EnergyTransferMode"});
        registerWithAliases<QList<SeccTypes::EnergyTransferMode>>({"QList<EnergyTransferMode>"});
        registerWithAliases<SeccTypes::PowerSchedules_t>(
            {"PowerSchedules_t", "SeccTypes::PowerSchedules_t"});
        registerWithAliases<SeccTypes::ChargingSchedules_t>(
            {"ChargingSchedules_t", "SeccTypes::ChargingSchedules_t"});
        registerWithAliases<SeccTypes::ChargingProgress>({"ChargingProgress"});
        registerWithAliases<SeccTypes::V2GCommunicationState>({"V2GCommunicationState"});
        qDBusRegisterMetaType<CommonTypes::CpStateMode>();
        qDBusRegisterMetaType<QList<QVariantMap>>();
        qDBusRegisterMetaType<QMap<QString, int>>();
        qDBusRegisterMetaType<QMap<int, QString>>();
        // The pair itself first: the list takes its element signature from it.
        qDBusRegisterMetaType<QPair<unsigned int, unsigned int>>();
        qDBusRegisterMetaType<QList<QPair<unsigned int, unsigned int>>>();
        qDBusRegisterMetaType<EnergyMeterSessionTypes::EnergyMeterState>();
        return true;
    }();
    Q_UNUSED(registered);
}

void registerCostInformationDBusTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<CostInformationTypes::RunningCost>();
        qDBusRegisterMetaType<CostInformationTypes::FinalCost>();
        return true;
    }();
    Q_UNUSED(registered);
}
