#pragma once

// The phases an outlet switches to the vehicle; the number is what the outlet daemon's
// "phaseoutput" property takes.
enum class PhaseOutput : int {
    Off = 0,
    All = 1,
    L1 = 2,
    L2 = 3,
    L3 = 4,
};

#include <QString>

// "Off", "All", "L1", "L2", "L3"; "N/A" for a number outside the enumeration.
inline QString phaseOutputToString(PhaseOutput output)
{
    switch (output) {
    case PhaseOutput::Off:
        return QStringLiteral("Off");
    case PhaseOutput::All:
        return QStringLiteral("All");
    case PhaseOutput::L1:
        return QStringLiteral("L1");
    case PhaseOutput::L2:
        return QStringLiteral("L2");
    case PhaseOutput::L3:
        return QStringLiteral("L3");
    }
    return QStringLiteral("N/A");
}
