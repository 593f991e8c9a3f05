/*
 * Turns a stored value into a typed enum by checking its number against the range a setting may
 * hold before the cast. A number outside that range is logged as critical and replaced by a fixed
 * fallback, so an unknown number is not cast.
 */
#include "settingvalue.h"

#include <QDebug>

KirnetType SettingValue::toKirnetType() const
{
    // Text that is no number converts to 0 here and so reads as LocalBalancing.
    const int type = m_value.toInt();
    if (type >= 0 && type <= 2)
        return KirnetType(type);
    qCritical() << "KirnetType SettingValue::toKirnetType() const"
                << "Invalid parameter for KirnetType: " << type;
    return KirnetType::LocalBalancing;
}

EvseManagerTypes::ConnectorType SettingValue::toConnectorType() const
{
    const int type = m_value.toInt();
    if (type >= 0 && type <= 3)
        return EvseManagerTypes::ConnectorType(type);
    qCritical() << "EvseManagerTypes::ConnectorType SettingValue::toConnectorType() const"
                << "Invalid connector type:" << type;
    return EvseManagerTypes::ConnectorType::Schuko;
}

EnergyMeterType SettingValue::toEnergyMeterType() const
{
    static constexpr char Signature[] = "EnergyMeterType SettingValue::toEnergyMeterType() const";
    bool ok = false;
    const int type = m_value.toInt(&ok);
    // This only logs: the failed conversion left 0, which passes the range check below and becomes
    // PlatformMeter.
    if (!ok)
        qCritical() << Signature << "Unknown energy meter type:" << m_value.toString();
    // 5 is outside the range, so a stored 5 ends as NoMeter.
    if (type >= -1 && type <= 4)
        return EnergyMeterType(type);
    qCritical() << Signature << "Unknown energy meter type:" << type;
    return EnergyMeterType::NoMeter;
}

PlugLockEngine SettingValue::toLockEngineType() const
{
    static constexpr char Signature[] = "PlugLockEngine SettingValue::toLockEngineType() const";
    bool ok = false;
    const int type = m_value.toInt(&ok);
    if (!ok)
        qCritical() << Signature << "Unknown lock type:" << m_value.toString();
    if (type >= 0 && type <= 3)
        return PlugLockEngine(type);
    qCritical() << Signature << "Unknown lock type:" << type;
    return PlugLockEngine::Engine0;
}

bool SettingValue::isKnAirMeter() const
{
    return m_value.toString().toLower() == u"knair";
}
