#pragma once

#include "indication.h"

#include <QMap>

#include <memory>

class LedGroup;

// The LED groups of one board under their ids: 0 the RFID reader, 1 and 2 the outlet symbols.
class LedPanel {
public:
    LedPanel();
    virtual ~LedPanel();

    virtual void setPersistentIndication(qint32 groupId, const IndicationMap& map);
    virtual void setTemporaryIndication(qint32 groupId, const IndicationMap& map);
    virtual void setMaxBrightness(qint32 groupId, quint8 brightness);
    // One 50 ms step of every group, in ascending id order.
    virtual void update();
    virtual void addGroup(qint32 groupId, const std::shared_ptr<LedGroup>& group);

    std::shared_ptr<LedGroup> group(qint32 groupId) const { return m_groups.value(groupId); }

protected:
    // Group ids 1 and 2 in the order they are registered: exchanged when "outlet/size" is 1.
    static bool swapOutletSymbols();

private:
    LedGroup* _find(const char* operation, qint32 groupId) const;

    QMap<qint32, std::shared_ptr<LedGroup>> m_groups;
};
