#pragma once

// How long the web backend waits for another program on the bus. Every wait is bounded;
// process tests shorten all three with VT_WEB_DBUS_TIMEOUTS="default,wifi,diagnostics" (ms).
struct DBusTimings {
    int defaultCallMs = 25000;
    // Joining a Wi-Fi network and assembling the diagnostics package, each for that call only.
    int wifiConnectMs = 60000;
    int diagnosticsMs = 300000;

    // The values in force: set() if called, else the environment's, else the defaults.
    static DBusTimings current();
    static void set(const DBusTimings& timings);
};
