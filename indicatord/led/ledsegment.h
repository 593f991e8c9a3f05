#pragma once

#include "indication.h"

#include <memory>
#include <set>

class LedGroup;

// One colour channel of one LED symbol, stepped every 50 ms by its group.
class ILedSegment : public std::enable_shared_from_this<ILedSegment> {
public:
    virtual ~ILedSegment() = default;
    virtual void setMaxBrightness(qint32 percent) = 0;
    virtual void setIndication(const Indication& indication) = 0;
    virtual void update() = 0;
    virtual qint32 colourKey() const = 0;
    virtual bool isStarted() const = 0;
    virtual bool isFinished() const = 0;
    // The indication has an end that has not passed yet. A group's temporary indication is over
    // once no segment has one, on every board alike.
    virtual bool endsLater() const = 0;
};

// A segment that belongs to two groups: the last group to send a lit indication is shown, and
// the segment goes off only when no group claims it any more.
class ISharedLedSegment : public virtual ILedSegment {
public:
    virtual void applyIndication(const Indication& indication) = 0;
    ~ISharedLedSegment() override = default;

    void setSharedIndication(const Indication& indication, const std::shared_ptr<LedGroup>& group);

protected:
    void dropClaimants() { m_claimants.clear(); }

private:
    std::set<std::weak_ptr<LedGroup>, std::owner_less<std::weak_ptr<LedGroup>>> m_claimants;
};
