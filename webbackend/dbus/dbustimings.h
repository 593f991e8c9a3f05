#pragma once

// How long the web backend waits for another program. Every wait is bounded; process tests
// shorten them with VT_WEB_DBUS_TIMEOUTS (ms, in the order of the fields; a prefix of the list
// is enough), e.g. "default,wifi,diagnostics".
struct DBusTimings {
    // Every other call: a peer that takes longer is taken as not answering.
    int defaultCallMs = 2000;
    // Joining a Wi-Fi network and assembling the diagnostics package, each for that call only.
    int wifiConnectMs = 60000;
    int diagnosticsMs = 300000;
    // A soft reset: how long the station may take to come back, and the pause between reads.
    int softResetMs = 100000;
    int softResetPollMs = 5000;
    // A firmware installation: the wait for the system manager's status file, and its poll.
    int fwUpdateMs = 600000;
    int fwUpdatePollMs = 2000;

    // The values in force: set() if called, else the environment's, else the defaults.
    static DBusTimings current();
    static void set(const DBusTimings& timings);
};
