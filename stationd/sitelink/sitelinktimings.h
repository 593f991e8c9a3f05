#pragma once

#include <chrono>

// The fixed durations of the site link and the firmware distribution, in one place so that
// tests can shorten them.
struct SiteLinkTimings {
    // A firmware chunk leaves this long after the socket reported the previous one written.
    std::chrono::milliseconds chunkPacing{100};
    // A transfer or a download that moved no byte for this long is given up.
    std::chrono::milliseconds transferStall{std::chrono::seconds(60)};
    // The node looks for a controller again this long after the candidates ran out.
    std::chrono::milliseconds lookupRetry{std::chrono::seconds(15)};
    // The controller's client connects to the local broker again this long after losing it.
    std::chrono::milliseconds controllerReconnect{std::chrono::seconds(5)};
    // An energy-management connection connects again this long after losing its broker.
    std::chrono::milliseconds emsReconnect{std::chrono::seconds(5)};
    // The generic energy-management system gets the fuse's currents this often.
    std::chrono::milliseconds emsPublish{std::chrono::seconds(5)};
    // Without a valid message for this long the energy-management system counts as offline.
    std::chrono::milliseconds emsGeneralTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds emsHubTimeout{std::chrono::seconds(30)};
    // Home automation's client connects again this long after losing its broker.
    std::chrono::milliseconds haReconnect{std::chrono::seconds(5)};

    // The values in force; tests change them before they build the objects.
    static SiteLinkTimings& current();
    // Daemon tests run a whole site faster: VT_SITELINK_TIME_SCALE (above 0, below 1) scales
    // the waits of both ends of the link alike (the controller's reconnect, its pass rhythm and
    // one second of the communication time-out; the node's lookup retry, reports and fallback),
    // so that they stay in step. Called before anything reads them.
    static void scaleFromEnvironment();
};
