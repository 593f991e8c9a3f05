/*
 * Turns the stored number of a setting into its enum. Each conversion tests the range before the
 * cast, so a number outside it is logged and replaced by a fallback, never cast.
 */
#include "settingvaluecore.h"

#include <QDebug>

KirnetType SettingValueCore::toKirnetType() const
{
    const int type = m_value.toInt();
    if (type >= 0 && type <= 2)
        return KirnetType(type);
    qCritical() << "KirnetType SettingValue::toKirnetType() const"
                << "Invalid parameter for KirnetType: " << type;
    return KirnetType::LocalBalancing;
}

EnergyMeterType SettingValueCore::toEnergyMeterType() const
{
    static constexpr char Signature[] = "EnergyMeterType SettingValue::toEnergyMeterType() const";
    bool ok = false;
    const int type = m_value.toInt(&ok);
    if (!ok)
        qCritical() << Signature << "Unknown energy meter type:" << m_value.toString();
    // -1 is a regular value here, NoMeter. 5 (ModbusTcpMeter) lies outside the range, so a stored
    // 5 is logged and answered with NoMeter.
    if (type >= -1 && type <= 4)
        return EnergyMeterType(type);
    qCritical() << Signature << "Unknown energy meter type:" << type;
    return EnergyMeterType::NoMeter;
}

bool SettingValueCore::isKnAirMeter() const
{
    return m_value.toString().compare(u"knair", Qt::CaseInsensitive) == 0;
}

// The caller passes its own name so that the log line points to the conversion that was asked for.
EvseManagerTypes::ConnectorType SettingValueCore::connectorType(const char* caller) const
{
    const int type = m_value.toInt();
    if (type >= 0 && type <= 3)
        return EvseManagerTypes::ConnectorType(type);
    qCritical() << caller << "Invalid connector type:" << type;
    return EvseManagerTypes::ConnectorType(0);
}
