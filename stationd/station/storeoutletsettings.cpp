#include "storeoutletsettings.h"

#include "configurationmanager.h"

StoreOutletSettings::StoreOutletSettings(ConfigurationManager* store)
    : m_store(store)
{}

SettingValue StoreOutletSettings::value(Setting setting) const
{
    if (m_store)
        return m_store->value(setting);
    return SettingValue::defaultOf(setting);
}

bool StoreOutletSettings::setValue(Setting setting, const QVariant& value)
{
    return m_store && m_store->setValue(setting, value);
}

bool StoreOutletSettings::runsIso(int port) const
{
    return m_store && m_store->runsIso(uint(port));
}

bool StoreOutletSettings::isRfidReaderShared() const
{
    return m_store && m_store->isRfidReaderShared();
}

QString StoreOutletSettings::currency() const
{
    return m_store ? m_store->currency() : QString();
}

int StoreOutletSettings::modelVersion() const
{
    return m_store ? int(m_store->getModelVersion()) : int(ModelVersion::Unknown);
}

void StoreOutletSettings::applyRfidEnabled()
{
    if (m_store)
        m_store->applyRfidEnabled();
}
