#pragma once

// The Modbus TCP server's fixed limits, in one place so that tests can shorten them.
struct ModbusTcpTimings {
    // A client that sends nothing for this long is closed.
    int idleCloseMs = 60000;

    // The values in force; tests change them before they start a server.
    static ModbusTcpTimings& current();
};
