#pragma once

#include "indication.h"

#include <QList>

#include <memory>

class ILedSegment;

// The segments of one symbol. A temporary indication shows in place of the persistent one
// until no segment has an end ahead; the persistent one then returns.
class LedGroup : public std::enable_shared_from_this<LedGroup> {
public:
    LedGroup();

    void addSegment(const std::shared_ptr<ILedSegment>& segment);
    void setPersistentIndication(const IndicationMap& map);
    void setTemporaryIndication(const IndicationMap& map);
    void setMaxBrightness(qint32 percent);
    void update();

    bool temporaryActive() const { return m_temporaryActive; }
    const QList<std::shared_ptr<ILedSegment>>& segments() const { return m_segments; }

private:
    void _apply(const IndicationMap& map);

    bool m_temporaryActive = false;
    QList<std::shared_ptr<ILedSegment>> m_segments;
    IndicationMap m_persistent;
};
