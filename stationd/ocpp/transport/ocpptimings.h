#pragma once

// The central-system link's fixed durations, in one place so that tests can shorten them.
// Values are milliseconds.
namespace Ocpp {

struct OcppTimings {
    // Reconnect back-off base with the clock synchronized, and without; each further failure
    // doubles it up to the maximum.
    int reconnectSyncedMs = 10000;
    int reconnectUnsyncedMs = 60000;
    int reconnectMaxMs = 600000;
    // One second of "ocpp/WebSocketPingInterval".
    int pingSecondMs = 1000;
    int pongTimeoutMs = 5000;
    // A sent call without an answer is dropped after this long, looked at this often.
    int callTimeoutMs = 45000;
    int callCheckMs = 100;
    // A transaction call that timed out while the link stayed up is not made again on that
    // connection: its answer is still taken this much longer, then the link is closed, and the
    // call goes again on the next connection.
    int lateAnswerMs = 45000;
    // The outgoing message queue's retries after a failed and after a refused send.
    int queueFailedRetryMs = 10000;
    int queueRefusedRetryMs = 30000;
    // The boot notification waits this long when the SIM cannot be read yet.
    int bootSimRetryMs = 5000;
    // One second of a boot or heartbeat interval from the central system.
    int intervalSecondMs = 1000;
    // A status notification that could not be delivered is tried again after this long.
    int statusRetryMs = 10000;

    // The durations in force; tests change them before they build the objects.
    static OcppTimings& current();
    // Tests run the station with VT_OCPP_TIME_SCALE (between 0 and 1): the time-outs, retries
    // and reconnects above are scaled by it; pings and the central system's intervals are not.
    // The scale taken, 1 without one.
    static double scaleFromEnvironment();
};

} // namespace Ocpp
