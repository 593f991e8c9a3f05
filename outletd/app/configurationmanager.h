#pragma once

#include "modbuspath.h"
#include "setting.h"
#include "settingvalue.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

class QSettings;

// A Modbus RTU meter the daemon polls, with the kind of meter expected there.
using RequiredModbusMeter = QPair<ModbusPath, EnergyMeterType>;

// The outlet daemon's read-only view of the station's settings: vantrel.ini, platform.ini and
// the platform environment map, each read once at construction. The station controller and the
// web backend own the files; nothing here writes them or notices later changes.
class ConfigurationManager : public QObject {
    Q_OBJECT
public:
    explicit ConfigurationManager(QObject* parent = nullptr);

    // A settings file could not be read: the unit only runs the production test.
    bool ptsMode() const { return m_ptsMode; }

    // From the one place the setting's storage names, else its default; never fails.
    SettingValue value(Setting setting) const;
    int valueInt(Setting setting) const { return value(setting).toInt(); }
    bool valueBool(Setting setting) const { return value(setting).toBool(); }
    int utcOffset() const { return m_utcOffset; }

    // The settings of one outlet, found by their key text; a port without them reads as
    // false or empty.
    bool plcCapable(int port) const;
    QString plcModem(int port) const;
    QString chargeModePriority(int port) const;
    QString evseId(int port) const;

    // The load-balancing feedback meters, empty unless this station runs load balancing.
    QList<RequiredModbusMeter> requiredModbusMeters() const;
    QStringList requiredTCPModbusMeters() const;

private:
    bool _readPlatformIni();
    bool _readVantrelIni();
    QSettings* _openIni(const char* variable, const QString& fallback, const char* operation,
                        const char* fallbackWarning, bool* ok);
    SettingValue _readVirtualSetting(Setting setting) const;
    SettingValue _outletValue(int port, const char* name) const;

    bool m_ptsMode = false;
    QSettings* m_station = nullptr;
    QSettings* m_platform = nullptr;
    QMap<QString, QString> m_environment;
    // Read once: a meter driver asks for it on its reader thread.
    int m_utcOffset = 0;
};
