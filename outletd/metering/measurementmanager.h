#pragma once

#include "configurationmanager.h"

#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// "/MeasurementManager": the readings of the daemon's meters by path, and raw access to single
// registers of the devices on the internal line. Every answer is a normal reply; a path without
// a meter gets defaults. Register access is answered once the line has served it, so that the
// event loop goes on meanwhile.
class MeasurementManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orvex.slavecontroller.MeasurementManager")
public:
    explicit MeasurementManager(QObject* parent = nullptr);

public Q_SLOTS:
    double current(const QString& path, int phase);
    double voltage(const QString& path, int phase);
    double totalEnergy(const QString& path);
    double power(const QString& path);
    double getErrorRate(const QString& path);
    QString info(const QString& path);
    // Whether the path is one of meterList() and its meter exists.
    bool meterExists(const QString& path);
    // The polled RTU meters, then the Modbus TCP meters; as configured at the first call.
    QStringList meterList();
    // Over the bus only: the reply is delayed until the line has served the request.
    bool setModbusRegister(ushort deviceAddress, ushort registerAddress, ushort value);
    // 0 on failure, as a register holding 0.
    ushort readModbusRegister(ushort address, ushort registerAddress);
    QVariantMap metervalues(const QString& path);
    // Only the Modbus RTU meters can be taken out of polling.
    void setDisabled(const QString& path, bool state);

private:
    struct ConfiguredMeters {
        QList<RequiredModbusMeter> rtu;
        QStringList tcp;
    };
    static ConfiguredMeters _configuredMeters();
    static QStringList _paths(const ConfiguredMeters& meters);

    // Each of meterList() and meterExists() keeps what it found at its first call.
    std::optional<QStringList> m_listed;
    std::optional<QStringList> m_known;
};
