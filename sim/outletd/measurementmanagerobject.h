#pragma once

#include "simobject.h"

#include <QStringList>
#include <QVariantMap>

// "/MeasurementManager": every meter in the preset list "Meters" of org.vantrel.sim.Meter
// answers the same preset readings ("TotalEnergy", "Current1", "Voltage1", "Power", ...);
// any other path gets the daemon's answers for an unknown meter. The preset "PathMeters" (a
// JSON object by path of {"info": text, "values": object}) gives single paths their own
// answers: a JSON null is sent as NaN, a text as a text, a whole number as a 64-bit integer.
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
    // The path's entry of "PathMeters"; empty when it has none.
    QVariantMap _pathMeter(const QString& path) const;
    double _reading(const QString& name) const;
    double _phaseReading(const char* name, int phase) const;
};
