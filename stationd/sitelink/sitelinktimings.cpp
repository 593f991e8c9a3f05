#include "sitelinktimings.h"

SiteLinkTimings& SiteLinkTimings::current()
{
    static SiteLinkTimings timings;
    return timings;
}
