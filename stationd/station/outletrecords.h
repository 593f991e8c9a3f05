#pragma once

// Placeholders for the status-notification and meter-value records until the central-system
// link and the meter values bring the real ones; the outlet only hands them on.
namespace Ocpp {
struct StatusNotification {};
} // namespace Ocpp
class MeterValues {};
