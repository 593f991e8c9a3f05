#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

// The fixed durations of the load-balancing tree, together so that they are read in one place.
namespace KnTimings {
using namespace std::chrono_literals;

// An EV left in EvseReady this long has had its offer.
inline constexpr std::chrono::milliseconds OfferAfterEvseReady = 121s;
// An unchanged assignment is logged again after this long.
inline constexpr std::chrono::seconds KeepLogInterval = 900s;
// The first-come scheduler keeps an EvseReady outlet's current this long after it charged.
inline constexpr std::chrono::seconds GracePeriod = 180s;
// ... and offers a pausing EV current again after this long.
inline constexpr std::chrono::seconds PausePeriod = 300s;
// A fuse's limit update and the import limiter's check.
inline constexpr std::chrono::milliseconds FuseTick = 1000ms;
// An aggregated load raises its limit at most once per this hold.
inline constexpr std::chrono::seconds RaiseHold = 10s;
// The total draw is logged at least this often.
inline constexpr std::chrono::milliseconds TotalDrawLogInterval = 60s;

// Retries and polls on the event loop; not constant so that tests can shorten them.
// A meter over the measurement service polls its values this often ...
inline std::chrono::milliseconds MeterPoll = 1000ms;
// ... and asks again for an identification it has not got.
inline std::chrono::milliseconds MeterInfoRetry = 10s;
// A kna meter's client connects again this long after its connection ended.
inline std::chrono::milliseconds KnaReconnect = 5s;
// The controller's timers: the root's limit and the UPS input are looked at this often ...
inline std::chrono::milliseconds ControllerLimitCheck = 1000ms;
inline std::chrono::milliseconds UpsCheck = 1000ms;
// ... the outlets' fallback state ...
inline std::chrono::milliseconds ConnectionCheck = 10s;
// ... requested updates are at least this far apart ...
inline std::chrono::milliseconds MinimumUpdateDelay = 4000ms;
// ... the next update comes at the latest this long before the communication time-out ...
inline std::chrono::milliseconds MaximumDelayMargin = 10s;
// ... one second of that time-out, as the nodes count it ...
inline std::chrono::milliseconds TimeoutSecond = 1000ms;
// ... increases wait this long after a decrease was sent, so that the stations have applied it
// at their units first and the vehicles have followed (they are given 5 s to) ...
inline std::chrono::milliseconds IncreaseAfterDecrease = 5000ms;
// ... and the discovery record is published again this often while a station is offline.
inline std::chrono::milliseconds OfflineClientsCheck = 120s;
// Raises held until the stations confirm what they hold are looked at again this often.
inline std::chrono::milliseconds RaiseRecheck = 1000ms;
// A node reports its outlets this often (its own report timer starts from this) ...
inline std::chrono::milliseconds NodeReportSpacing = 10s;
// ... and a node silent for this long past its own fallback is counted offline by the
// controller: the node falls back a time-out after the last message it heard, which may have
// come a report spacing after its last report the controller heard.
inline std::chrono::milliseconds OfflineMargin = 3s;

// How long after a station's last report the controller counts it offline, and how long after
// its own start a controller may take every station it has not heard to have fallen back.
inline std::chrono::milliseconds offlineAfter(std::int64_t timeoutSeconds)
{
    const std::int64_t second = TimeoutSecond.count();
    const std::int64_t limit = std::int64_t(1) << 40;
    const std::int64_t timeout =
        second > 0 && timeoutSeconds > limit / second ? limit : timeoutSeconds * second;
    return std::chrono::milliseconds(std::max<std::int64_t>(0, timeout)) + NodeReportSpacing +
           OfflineMargin;
}
// The feedback scheduler does not take back the minimum of a vehicle that charges for this
// long after it was offered it or began to charge: a station judges the phases an EV draws on
// only 30 s after its charge state changed, so a vehicle may take as long to draw in earnest.
inline std::chrono::milliseconds MinimumHold = 30s;
// A site locked by the import limiter: the waiting regime resets 4 h after the last lock ...
inline constexpr std::chrono::seconds MilResetWait = 4h;
// ... the counting regime allows three resets within this window ...
inline constexpr std::chrono::seconds MilResetWindow = 30 * 24h;
// ... and the status on the bus works out again at least this often whether a reset is allowed.
inline std::chrono::milliseconds MilCanResetRefresh = 30min;
} // namespace KnTimings
