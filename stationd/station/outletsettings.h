#pragma once

#include "setting.h"
#include "settingvalue.h"

#include <QString>
#include <QVariant>

// What an outlet's features read and write of the station's settings; a feature's test gives
// its own values.
class OutletSettings {
public:
    virtual SettingValue value(Setting setting) const = 0;
    // False when the store refused the value.
    virtual bool setValue(Setting setting, const QVariant& value) = 0;
    // The outlet speaks ISO 15118 with the vehicle.
    virtual bool runsIso(int port) const = 0;
    // One RFID reader serves both outlets.
    virtual bool isRfidReaderShared() const = 0;
    // The currency of the central system's cost texts; empty when none is set.
    virtual QString currency() const = 0;
    // A ModelVersion.
    virtual int modelVersion() const = 0;
    // The reader's LEDs and daemon follow the outlets' availability again.
    virtual void applyRfidEnabled() = 0;

protected:
    ~OutletSettings() = default;
};
