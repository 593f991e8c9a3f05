#pragma once

#include "settingvalue.h"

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
};
