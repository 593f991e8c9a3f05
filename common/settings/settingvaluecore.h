#pragma once

#include "evsemanagertypes.h"

#include <QString>
#include <QStringList>
#include <QVariant>

// How the site balances its load ("localcontroller").
enum class KirnetType : qint32 {
    LocalBalancing = 0,
    FullBalancing = 1,
    HomeBalancing = 2,
};

// The meter of an outlet ("outlet/N/energymeter").
enum class EnergyMeterType : qint32 {
    NoMeter = -1,
    PlatformMeter = 0,
    PlatformMeterAlternate = 1,
    ModbusMeter = 2,
    ControlUnitMeter = 3,
    ModbusMeterAlternate = 4,
    // Only a Modbus TCP meter reports it; no setting holds it.
    ModbusTcpMeter = 5,
};

// The value of one setting as the programs' readers return it (an int, a text, a list of texts
// or nothing), with the conversions both programs share. A conversion that meets a value it does
// not know logs it and answers a fixed fallback.
class SettingValueCore {
public:
    SettingValueCore() = default;
    explicit SettingValueCore(const QVariant& value)
        : m_value(value)
    {}

    const QVariant& variant() const { return m_value; }
    bool isValid() const { return m_value.isValid(); }
    QString toString() const { return m_value.toString(); }
    int toInt(bool* ok = nullptr) const { return m_value.toInt(ok); }
    bool toBool() const { return m_value.toBool(); }
    QStringList toStringList() const { return m_value.toStringList(); }

    KirnetType toKirnetType() const;
    EnergyMeterType toEnergyMeterType() const;
    bool isKnAirMeter() const;

    bool operator==(const SettingValueCore& other) const { return m_value == other.m_value; }

protected:
    // 0 to 3; anything else is logged under the caller's name and read as 0.
    EvseManagerTypes::ConnectorType connectorType(const char* caller) const;

    QVariant m_value;
};
