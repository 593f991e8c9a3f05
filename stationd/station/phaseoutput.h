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
