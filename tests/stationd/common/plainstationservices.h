#pragma once

#include "stationservices.h"

// The station's services without the areas above the station, installed while this lives, for
// a test that builds the station or its outlets without services of its own; it outlives every
// station the test builds.
struct PlainStationServices {
    PlainStationServices() { StationServices::setInstance(&services); }
    ~PlainStationServices() { StationServices::setInstance(nullptr); }
    PlainStationServices(const PlainStationServices&) = delete;
    PlainStationServices& operator=(const PlainStationServices&) = delete;

    // Puts these back after a test's own.
    void reinstall() { StationServices::setInstance(&services); }

    StationServices services;
};
