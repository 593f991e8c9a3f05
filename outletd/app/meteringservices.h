#pragma once

#include <QDBusConnection>

// What start-up asks of the meters. The program hands the implementation in, so that this
// library does not link the metering one; without it the daemon runs without meters.
class MeteringServices {
public:
    virtual ~MeteringServices() = default;

    // Creates /MeasurementManager on the bus; false when it could not be registered.
    virtual bool registerMeasurementService(QDBusConnection bus) = 0;
    // Starts the reader threads of the Modbus channels, once the outlets exist.
    virtual void startModbusChannels() = 0;
    // Leaves the units safe (no current offered), then stops the reader threads and waits for
    // them; the channels are not started again.
    virtual void stopModbusChannels() = 0;
};
