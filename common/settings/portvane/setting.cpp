#include "setting.h"

#include "settingfacadeimpl.h"
#include "settingtable.h"

#include <QUuid>

QString SettingTableFor<portvane::PortvaneSettingKeys>::computedIdentity()
{
    // A station without a configured identity still needs one that no other station has.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

template class SettingFacade<portvane::PortvaneSettingKeys>;
