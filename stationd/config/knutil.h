#pragma once

#include "settingvalue.h"

#include <functional>

// What the configuration store needs to know about load balancing.
class KnUtil {
public:
    // This station is the site's load-balancing controller: "localcontroller" is full load
    // balancing and the tree file exists. Worked out once per process.
    static bool isKirnetEnabled();
    // Tests only: the next call works it out again.
    static void forgetKirnetEnabled();
    // The TCP port of the site's MQTT broker, from "KirnetControllerSecurity" as it was at the
    // first call with the store loaded; a change takes effect after a restart.
    static int brokerPort();
    static int brokerPortFor(KnSecuritySetting security);
    // Resets the import limiter's state-3 lock-out where its rules allow: 0 reset, 1 this
    // station runs no load-balancing controller, 2 no import limiter, 3 history not readable,
    // 4 not locked, 5 a breach within 4 hours, 6 resets of 30 days used up (the site is then
    // super-locked), 7 super-locked. The controller installs the rules with its tree; none
    // installed answers 1.
    static int resetStateThreeLock();
    static void setStateThreeReset(std::function<int()> reset);
};
