#pragma once

#include "simobject.h"

#include <QMap>

// "/HardwareMonitor": sensor readings in tenths of a degree Celsius. Tests preset them as text,
// "board=250,cpu=235", and can make the answer an error. Luminance, voltages and the sensors of
// each type are preset the same way; the tamper switch is a bool.
class HardwareMonitorObject : public SimObject {
    Q_OBJECT
public:
    explicit HardwareMonitorObject(QObject* parent = nullptr);

public Q_SLOTS:
    QMap<QString, int> GetTemperature();
    QMap<QString, int> GetLuminance();
    QMap<QString, int> GetVoltage();
    // Sensors of the type preset as "Sensors<type>".
    QMap<QString, int> GetSensors(int sensorType);
    bool GetTamperPinState();

private:
    QMap<QString, int> _readings(const QString& preset);
};
