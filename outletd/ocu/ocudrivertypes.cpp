#include "ocudrivertypes.h"

QString ocuStateText(OcuState state)
{
    switch (state) {
    case OcuState::Application:
        return QStringLiteral("Application");
    case OcuState::Updating:
        return QStringLiteral("Updating");
    case OcuState::Updated:
        return QStringLiteral("Updated");
    case OcuState::Bootloader:
        return QStringLiteral("Bootloader");
    case OcuState::Offline:
        return QStringLiteral("Offline");
    case OcuState::Unknown:
        return QStringLiteral("Unknown");
    case OcuState::Restarting:
        return QStringLiteral("Restarting");
    }
    return QStringLiteral("Invalid");
}

QString ocuCommandText(OcuCommand command)
{
    switch (command) {
    case OcuCommand::WriteChargeControl:
        return QStringLiteral("WriteChargeControl");
    case OcuCommand::WriteConfiguration:
        return QStringLiteral("WriteConfiguration");
    case OcuCommand::RebootToBootloader:
        return QStringLiteral("RebootToBootloader");
    case OcuCommand::Reboot:
        return QStringLiteral("Reboot");
    case OcuCommand::Unlock:
        return QStringLiteral("Unlock");
    case OcuCommand::Lock:
        return QStringLiteral("Lock");
    case OcuCommand::RunRcdSelfTest:
        return QStringLiteral("RunRcdSelfTest");
    case OcuCommand::ReadContactorCycleCounts:
        return QStringLiteral("ReadContactorCycleCounts");
    case OcuCommand::WriteCpStateMode:
        return QStringLiteral("WriteCpStateMode");
    }
    return QStringLiteral("Invalid");
}
