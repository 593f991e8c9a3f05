#include "modbustcptimings.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>

ModbusTcpTimings& ModbusTcpTimings::current()
{
    static ModbusTcpTimings timings;
    return timings;
}

void ModbusTcpTimings::scaleFromEnvironment()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("VT_SITELINK_TIME_SCALE").toDouble(&ok);
    if (!ok || !(scale > 0.0 && scale < 1.0))
        return;
    current().leaseMs = std::max(1, int(qRound64(DefaultLeaseMs * scale)));
}
