#include "ocpptimings.h"

namespace Ocpp {

OcppTimings& OcppTimings::current()
{
    static OcppTimings timings;
    return timings;
}

} // namespace Ocpp
