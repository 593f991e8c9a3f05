#pragma once

// Why an outlet is taken out of use for a while, on top of its persisted availability. The
// reasons are flags that add up; only the low byte counts when asking whether any is set.
namespace TemporaryDisableReason {
enum : int {
    InvalidTime = 1,
    RebootPending = 2,
    HardReset = 4,
    SoftReset = 8,
    SessionAuthenticationNotPossible = 16,
};
} // namespace TemporaryDisableReason
