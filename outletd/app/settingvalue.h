#pragma once

#include "evsemanagertypes.h"

#include <QString>
#include <QStringList>
#include <QVariant>

// How the site balances its load ("localcontroller").
enum class KirnetType : int {
    LocalBalancing = 0,
    FullBalancing = 1,
    HomeBalancing = 2,
};

// The meter of an outlet ("outlet/N/energymeter").
enum class EnergyMeterType : int {
    NoMeter = -1,
    PlatformMeter = 0,
    PlatformMeterAlternate = 1,
    ModbusMeter = 2,
    ControlUnitMeter = 3,
    ModbusMeterAlternate = 4,
    // Only a Modbus TCP meter reports it; no setting holds it.
    ModbusTcpMeter = 5,
};

// The drive of an outlet's connector lock ("outlet/N/plug_lock_engine"); the numbers are the
// ones the control unit is configured with.
enum class PlugLockEngine : int {
    Engine0 = 0,
    Engine1 = 1,
    Engine2 = 2,
    Engine3 = 3,
};

// The value of one setting as the configuration reader returns it: an int, a text, a list of
// texts (an INI value with unquoted commas) or nothing. Plain conversions follow QVariant; the
// typed ones log a value they do not know and answer a fixed fallback.
class SettingValue {
public:
    SettingValue() = default;
    explicit SettingValue(const QVariant& value)
        : m_value(value)
    {}

    const QVariant& variant() const { return m_value; }
    bool isValid() const { return m_value.isValid(); }
    QString toString() const { return m_value.toString(); }
    int toInt(bool* ok = nullptr) const { return m_value.toInt(ok); }
    bool toBool() const { return m_value.toBool(); }
    QStringList toStringList() const { return m_value.toStringList(); }

    KirnetType toKirnetType() const;
    EvseManagerTypes::ConnectorType toConnectorType() const;
    EnergyMeterType toEnergyMeterType() const;
    PlugLockEngine toLockEngineType() const;
    bool isKnAirMeter() const;

private:
    QVariant m_value;
};
