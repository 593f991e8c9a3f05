#include "setting.h"

#include "platformenvironment.h"
#include "settingfacadeimpl.h"
#include "settingtable.h"
#include "settingvalue.h"

QString SettingTableFor<VantrelSettingKeys>::computedIdentity()
{
    // Read once per process: the map is asked for at most once and, without a serial number,
    // one identity serves every caller until the manager has stored it.
    static const QString identity = chargeBoxIdentityFrom(environmentMap());
    return identity;
}

void VantrelSettingKeys::registerMetaTypes()
{
    qRegisterMetaType<Setting::Type>("Setting::Type");
    qRegisterMetaType<SettingValue>("SettingValue");
}

template class SettingFacade<VantrelSettingKeys>;
