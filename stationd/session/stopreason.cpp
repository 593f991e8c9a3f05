/*
 * Turns a stop reason into a string spelled like its enumerator, with a fixed answer for unknown
 * numbers.
 */
#include "stopreason.h"

QString stopReasonToString(StopReason reason)
{
    // Without a default branch, a compiler that warns about unhandled enumerators can point out a
    // newly added reason. A number such as 12 matches no case and leaves the switch.
    switch (reason) {
    case StopReason::EmergencyStop:
        return QStringLiteral("EmergencyStop");
    case StopReason::EVDisconnected:
        return QStringLiteral("EVDisconnected");
    case StopReason::HardReset:
        return QStringLiteral("HardReset");
    case StopReason::Local:
        return QStringLiteral("Local");
    case StopReason::Other:
        return QStringLiteral("Other");
    case StopReason::PowerLoss:
        return QStringLiteral("PowerLoss");
    case StopReason::Reboot:
        return QStringLiteral("Reboot");
    case StopReason::Remote:
        return QStringLiteral("Remote");
    case StopReason::SoftReset:
        return QStringLiteral("SoftReset");
    case StopReason::UnlockCommand:
        return QStringLiteral("UnlockCommand");
    case StopReason::DeAuthorized:
        return QStringLiteral("DeAuthorized");
    case StopReason::InvalidTime:
        return QStringLiteral("InvalidTime");
    }
    return QStringLiteral("Other");
}
