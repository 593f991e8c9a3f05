#pragma once

#include "busnames.h"
#include "ocusimnames.h"
#include "standin.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

// The steps of a charging session on the stand-ins, shared by the system tests.
namespace SessionSteps {
// The control-pilot states of the simulated unit (A to C).
enum Cp { CpA = 0, CpB = 1, CpC = 2 };

inline bool presentTag(StandIn& rfidd, const QString& tag)
{
    return succeeded(rfidd.control().EmitSignal(RfiddPaths::Rfid, RfiddInterfaces::Rfid,
                                                QStringLiteral("TagsReceived"),
                                                {1, QStringLiteral("0x") + tag, 2}));
}

inline bool setCp(StandIn& ocu, int port, int state)
{
    return succeeded(ocu.control().SetProperty(OcuSimNames::unitPath(port),
                                               OcuSimNames::UnitInterface,
                                               QStringLiteral("CpState"), QDBusVariant(state)));
}

// What the simulated vehicle draws on each phase.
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

// The station controller's log lines hold the outlet's transition into the state.
inline bool reached(const QStringList& vantrelLines, int port, const QString& state)
{
    const QString transition = QStringLiteral("[outlet.%1] setChargeState Transition:").arg(port);
    const QString target = QStringLiteral("=> \"%1\"").arg(state);
    return std::any_of(vantrelLines.cbegin(), vantrelLines.cend(), [&](const QString& line) {
        return line.contains(transition) && line.endsWith(target);
    });
}
} // namespace SessionSteps
