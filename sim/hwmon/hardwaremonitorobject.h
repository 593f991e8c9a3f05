#pragma once

#include "simobject.h"

#include <QMap>

// "/HardwareMonitor": sensor readings in tenths of a degree Celsius. Tests preset them as text,
// "board=250,cpu=235", and can make the answer an error.
class HardwareMonitorObject : public SimObject {
    Q_OBJECT
public:
    explicit HardwareMonitorObject(QObject* parent = nullptr);

public Q_SLOTS:
    QMap<QString, int> GetTemperature();
};
