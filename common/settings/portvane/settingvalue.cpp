#include "settingvalue.h"

#include <QDebug>

inline namespace portvane {

EvseManagerTypes::ConnectorType SettingValue::toConnectorType() const
{
    return connectorType("EvseManagerTypes::ConnectorType SettingValue::toConnectorType() const");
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

} // namespace portvane
