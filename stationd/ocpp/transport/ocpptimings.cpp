/*
 * Keeps one process-wide set of link durations and lets an environment variable shorten part of it
 * in place.
 */
#include "ocpptimings.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>

namespace Ocpp {

OcppTimings& OcppTimings::current()
{
    static OcppTimings timings;
    return timings;
}

double OcppTimings::scaleFromEnvironment()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("VT_OCPP_TIME_SCALE").toDouble(&ok);
    if (!ok || !(scale > 0.0 && scale < 1.0))
        return 1.0;
    OcppTimings& timings = current();
    // Changes the shared values themselves, so a second call scales them again; 0.5 makes 45000
    // into 22500, and none drops below 1.
    for (int* duration :
         {&timings.reconnectSyncedMs, &timings.reconnectUnsyncedMs, &timings.reconnectMaxMs,
          &timings.callTimeoutMs, &timings.lateAnswerMs, &timings.queueFailedRetryMs,
          &timings.queueRefusedRetryMs, &timings.bootSimRetryMs, &timings.statusRetryMs})
        *duration = std::max(1, int(qRound64(*duration * scale)));
    return scale;
}

} // namespace Ocpp
