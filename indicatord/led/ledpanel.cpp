/*
 * Routes each request to the group registered under its id and steps all groups on update. Groups
 * are shared with whoever registered them. A request for an unknown id is logged and dropped, so
 * callers get no error back.
 */
#include "ledpanel.h"

#include "flarionlogging.h"
#include "flarionsettings.h"
#include "ledgroup.h"

LedPanel::LedPanel() = default;
LedPanel::~LedPanel() = default;

// The operation name serves only the log line. The returned pointer is borrowed from the map, and
// null means there is no such group.
LedGroup* LedPanel::_find(const char* operation, qint32 groupId) const
{
    const auto it = m_groups.constFind(groupId);
    if (it != m_groups.cend())
        return it->get();
    qCCritical(lcLedPanel) << operation << "LedGroup" << groupId << "not found, cannot configure.";
    return nullptr;
}

void LedPanel::setPersistentIndication(qint32 groupId, const IndicationMap& map)
{
    if (LedGroup* group = _find("setPersistentIndication", groupId))
        group->setPersistentIndication(map);
}

void LedPanel::setTemporaryIndication(qint32 groupId, const IndicationMap& map)
{
    if (LedGroup* group = _find("setTemporaryIndication", groupId))
        group->setTemporaryIndication(map);
}

void LedPanel::setMaxBrightness(qint32 groupId, quint8 brightness)
{
    if (LedGroup* group = _find("setMaxBrightness", groupId))
        group->setMaxBrightness(brightness);
}

void LedPanel::update()
{
    for (const auto& group : std::as_const(m_groups))
        group->update();
}

void LedPanel::addGroup(qint32 groupId, const std::shared_ptr<LedGroup>& group)
{
    // Registering an id again replaces its earlier group.
    m_groups.insert(groupId, group);
}

bool LedPanel::swapOutletSymbols()
{
    // Only reports the setting; the board's constructor does the exchange.
    if (FlarionSettings::instance().outletSize() != 1)
        return false;
    qCInfo(lcLedPanel) << "Swap symbols: left <-> right";
    return true;
}
