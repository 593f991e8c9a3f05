#pragma once

#include "stationlink.h"

class ConfigurationManager;
class SetupServices;

// When the station needs its RFID reader: enabled, present, and an outlet in operation whose
// authorization mode asks for it.
class RfidPolicy {
public:
    RfidPolicy(const ConfigurationManager& manager, SetupServices& services, StationSource station);

    // includePending counts an outlet whose switch to inoperative is still pending.
    bool isReaderNeeded(bool includePending) const;
    bool outletUsesReader(int port, bool includePending) const;
    // One reader serves both outlets.
    bool isReaderShared() const;
    // Switches the reader's LEDs to match and restarts the reader daemon.
    void applyEnabled();

private:
    const ConfigurationManager& m_manager;
    SetupServices& m_services;
    StationSource m_station;
};
