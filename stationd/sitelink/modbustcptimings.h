#pragma once

#include <atomic>

// The Modbus TCP server's fixed limits, in one place so that tests can shorten them.
struct ModbusTcpTimings {
    static constexpr int DefaultIdleCloseMs = 60000;
    // A limit a client wrote holds this long unless the client writes it again.
    static constexpr int DefaultLeaseMs = 60000;
    // A client that completes no request for this long is closed; read by the listener's thread.
    std::atomic<int> idleCloseMs{DefaultIdleCloseMs};
    // Read on the main thread, when a limit is written.
    std::atomic<int> leaseMs{DefaultLeaseMs};

    // The values in force; tests change them before they start a server.
    static ModbusTcpTimings& current();
    // The daemon's site clocks run faster under VT_SITELINK_TIME_SCALE (above 0, below 1): so
    // does the lease.
    static void scaleFromEnvironment();
};
