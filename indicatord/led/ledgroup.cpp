/*
 * Hands each segment of a symbol the indication for its colour and steps them all on update. The
 * persistent map is stored, the temporary one only applied, so its end is read from the segments.
 */
#include "ledgroup.h"

#include "ledsegment.h"

LedGroup::LedGroup() = default;

void LedGroup::addSegment(const std::shared_ptr<ILedSegment>& segment)
{
    m_segments.append(segment);
}

void LedGroup::setPersistentIndication(const IndicationMap& map)
{
    // update() passes m_persistent itself, which needs no copy.
    if (&map != &m_persistent)
        m_persistent = map;
    _apply(m_persistent);
}

void LedGroup::setTemporaryIndication(const IndicationMap& map)
{
    m_temporaryActive = true;
    _apply(map);
}

void LedGroup::setMaxBrightness(qint32 percent)
{
    for (const auto& segment : m_segments)
        segment->setMaxBrightness(percent);
}

void LedGroup::update()
{
    if (m_temporaryActive) {
        bool finished = true;
        for (const auto& segment : m_segments) {
            if (segment->endsLater()) {
                finished = false;
                break;
            }
        }
        if (finished) {
            m_temporaryActive = false;
            setPersistentIndication(m_persistent);
        }
    }
    // Runs after the switch back, so the restored indication gets its first step in the same tick.
    for (const auto& segment : m_segments)
        segment->update();
}

void LedGroup::_apply(const IndicationMap& map)
{
    for (const auto& segment : m_segments) {
        // A colour missing from the map is switched off.
        const Indication indication = map.value(segment->colourKey(), OffIndication);
        // shared_from_this() requires the group to be owned by a shared_ptr.
        if (auto* shared = dynamic_cast<ISharedLedSegment*>(segment.get()))
            shared->setSharedIndication(indication, shared_from_this());
        else
            segment->setIndication(indication);
    }
}
