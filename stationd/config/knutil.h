#pragma once

#include "settingvalue.h"

#include <functional>

// The two regimes of resetting the import limit, chosen by the limiter's rating.
enum class MilRegime : int {
    ResetCount = 0,
    ResetWait = 1,
    NotUsed = 2,
    NotRunning = 3,
};

enum class MilResetStatus : int {
    Possible = 0,
    NotRunning = 1,
    NotUsed = 2,
    DatabaseError = 3,
    NotLocked = 4,
    TooSoon = 5,
    MaxResetsReached = 6,
    SuperLocked = 7,
};

// What the configuration store needs to know about load balancing, and the rules for resetting
// a site that the import limiter locked. The reset rules are defined with the load-balancing
// controller, which they ask; the store calls none of them.
class KnUtil {
public:
    // This station is the site's load-balancing controller: "localcontroller" is full load
    // balancing and the tree file exists. Worked out once per process.
    static bool isKirnetEnabled();
    // Tests only: the next calls work both out again.
    static void forgetKirnetEnabled();
    // The TCP port of the site's MQTT broker, from "KirnetControllerSecurity" as it was at the
    // first call with the store loaded; a change takes effect after a restart.
    static int brokerPort();
    static int brokerPortFor(KnSecuritySetting security);

    // The lock state in the import-limit history; false when it cannot be read.
    static bool milIsLocked();
    static bool milIsPermanentLocked();
    static MilRegime milRegime();
    static MilResetStatus resetStatus();
    static bool canReset();
    // Resets the lock when allowed; super-locks the site when the allowance is used up.
    static MilResetStatus resetStateThreeLock();
    // Lifts a super-lock and every active lock, whatever the rules say.
    static bool resetStateSuperLocked();
    // Seconds until a site of the waiting regime may be reset; 0 for any other site.
    static int timeUntilReset();

    // The central system's reset of the import limiter's state-3 lock-out, as a
    // MilResetStatus number. The controller installs its rules (resetStateThreeLock) when it
    // starts, so the OCPP side needs no load-balancing code; none installed answers 1.
    static int resetForCentralSystem();
    static void setStateThreeReset(std::function<int()> reset);
};
