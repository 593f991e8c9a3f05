#pragma once

#include "simobject.h"

#include <QStringList>
#include <QVariantMap>

// "/MeasurementManager": every meter in the preset list "Meters" of org.vantrel.sim.Meter
// answers the same preset readings ("TotalEnergy", "Current1", "Voltage1", "Power", ...);
// any other path gets the daemon's answers for an unknown meter.
class MeasurementManagerObject : public SimObject {
    Q_OBJECT
public:
    explicit MeasurementManagerObject(QObject* parent = nullptr);

public Q_SLOTS:
    double current(const QString& path, int phase);
    double getErrorRate(const QString& path);
    QString info(const QString& path);
    bool meterExists(const QString& path);
    QStringList meterList();
    QVariantMap metervalues(const QString& path);
    double power(const QString& path);
    ushort readModbusRegister(ushort address, ushort registerAddress);
    void setDisabled(const QString& path, bool state);
    bool setModbusRegister(ushort deviceAddress, ushort registerAddress, ushort value);
    double totalEnergy(const QString& path);
    double voltage(const QString& path, int phase);

private:
    bool _known(const QString& path) const;
    double _reading(const QString& name) const;
    double _phaseReading(const char* name, int phase) const;
};
