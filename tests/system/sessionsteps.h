#pragma once

#include "busnames.h"
#include "ocusimnames.h"
#include "standin.h"

#include <QDBusVariant>
#include <QStringList>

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
