#pragma once

#include <atomic>

// The Modbus TCP server's fixed limits, in one place so that tests can shorten them.
struct ModbusTcpTimings {
    static constexpr int DefaultIdleCloseMs = 60000;
    // A client that sends nothing for this long is closed; read by the listener's thread.
    std::atomic<int> idleCloseMs{DefaultIdleCloseMs};

    // The values in force; tests change them before they start a server.
    static ModbusTcpTimings& current();
};
