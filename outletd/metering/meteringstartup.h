#pragma once

#include "meteringservices.h"

#include <memory>

class MeasurementManager;

// The meters' share of the daemon's start-up: the measurement service on the bus, then the
// Modbus channels.
class MeteringStartup : public MeteringServices {
public:
    MeteringStartup();
    // The Modbus meters for the outlets' and the site's meter paths, with their drivers; before
    // the Modbus manager is first used.
    static void installMeterDrivers();
    ~MeteringStartup() override;

    bool registerMeasurementService(QDBusConnection bus) override;
    void startModbusChannels() override;
    void stopModbusChannels() override;

private:
    std::unique_ptr<MeasurementManager> m_measurements;
    bool m_started = false;
};
