#include "ledsegment.h"

void ISharedLedSegment::setSharedIndication(const Indication& indication,
                                            const std::shared_ptr<LedGroup>& group)
{
    if (indication.effect != Off) {
        m_claimants.insert(group);
        applyIndication(indication);
        return;
    }
    m_claimants.erase(group);
    for (auto it = m_claimants.begin(); it != m_claimants.end();) {
        if (!it->expired())
            return; // another group still holds it: it goes on showing what it shows
        it = m_claimants.erase(it);
    }
    applyIndication(OffIndication);
}
