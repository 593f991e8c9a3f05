#pragma once

// What the configuration store needs to know about load balancing.
class KnUtil {
public:
    // This station is the site's load-balancing controller: "localcontroller" is full load
    // balancing and the tree file exists. Worked out once per process.
    static bool isKirnetEnabled();
    // Tests only: the next call works it out again.
    static void forgetKirnetEnabled();
};
