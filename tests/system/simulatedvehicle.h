#pragma once

#include "busnames.h"
#include "ocusimnames.h"
#include "standin.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QString>
#include <QVariantMap>

// What the system tests play at one outlet: a tag on the RFID reader stand-in, the vehicle's
// control-pilot state and drawn current on the control-unit simulator, and the outlet daemon's
// view of the outlet.
namespace SimulatedVehicle {

inline bool presentTag(StandIn& rfidd, const QString& tag)
{
    return succeeded(rfidd.control().EmitSignal(RfiddPaths::Rfid, RfiddInterfaces::Rfid,
                                                QStringLiteral("TagsReceived"),
                                                {1, QStringLiteral("0x") + tag, 2}));
}

// A to D as 0 to 3.
inline bool setCp(StandIn& ocu, int port, int state)
{
    return succeeded(ocu.control().SetProperty(OcuSimNames::unitPath(port),
                                               OcuSimNames::UnitInterface,
                                               QStringLiteral("CpState"), QDBusVariant(state)));
}

// What the vehicle draws on each phase.
inline bool setDrawnCurrent(StandIn& ocu, int port, double amperes)
{
    for (const char* phase : {"CurrentL1", "CurrentL2", "CurrentL3"})
        if (!succeeded(
                ocu.control().SetProperty(OcuSimNames::unitPath(port), OcuSimNames::UnitInterface,
                                          QString::fromLatin1(phase), QDBusVariant(amperes))))
            return false;
    return true;
}

// A key of the outlet daemon's status of the port; -1 when it does not answer.
inline QVariant outletDaemonStatus(int port, const QString& key)
{
    QDBusInterface nodeManager(BusNames::SlaveController, SlaveControllerPaths::NodeManager,
                               SlaveControllerInterfaces::NodeManager,
                               QDBusConnection::systemBus());
    const QDBusReply<QVariantMap> status =
        nodeManager.call(QStringLiteral("GetEvseStatus"), QVariant::fromValue(uchar(port)));
    return status.isValid() ? status.value().value(key, -1) : QVariant(-1);
}

} // namespace SimulatedVehicle
