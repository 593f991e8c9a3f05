/*
 * Keeps one process-wide set of link durations and can shorten some of them by a factor from the
 * environment, which multiplies whatever values are in force at the call.
 */
#include "sitelinktimings.h"

#include "kntimings.h"
#include "smartchargingtimings.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <type_traits>

SiteLinkTimings& SiteLinkTimings::current()
{
    static SiteLinkTimings timings;
    return timings;
}

void SiteLinkTimings::scaleFromEnvironment()
{
    bool ok = false;
    const double scale = qEnvironmentVariable("VT_SITELINK_TIME_SCALE").toDouble(&ok);
    // The comparison is negated so that NaN, which parses as a number, is rejected too.
    if (!ok || !(scale > 0.0 && scale < 1.0))
        return;
    const auto scaled = [scale](auto& duration) {
        using Duration = std::remove_reference_t<decltype(duration)>;
        // At least one tick of the duration's own unit remains: 15000 ms at 0.01 becomes 150 ms,
        // but 5 ms stays at 1 ms, not 0.
        duration =
            Duration(std::max<typename Duration::rep>(1, qRound64(duration.count() * scale)));
    };
    SiteLinkTimings& link = current();
    scaled(link.lookupRetry);
    scaled(link.controllerReconnect);
    SmartChargingTimings node = SmartChargingTimings::current();
    scaled(node.nodeFallback);
    scaled(node.nodeNotify);
    scaled(node.nodeReport);
    scaled(node.nodeTimeoutSecond);
    SmartChargingTimings::set(node);
    scaled(KnTimings::MinimumUpdateDelay);
    scaled(KnTimings::MaximumDelayMargin);
    scaled(KnTimings::TimeoutSecond);
    scaled(KnTimings::ConnectionCheck);
    scaled(KnTimings::NodeReportSpacing);
    scaled(KnTimings::OfflineMargin);
    scaled(KnTimings::RaiseRecheck);
}
