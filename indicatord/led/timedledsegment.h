#pragma once

#include "ledsegment.h"

// The timeline both segment kinds share: the segment clock with its wall-clock resync, the
// indication's start and end, and which level each step calls for. Subclasses output it.
class TimedLedSegment : public virtual ILedSegment {
public:
    explicit TimedLedSegment(qint32 colourKey);

    void setMaxBrightness(qint32 percent) override;
    void setIndication(const Indication& indication) override;
    void update() override;
    qint32 colourKey() const override { return m_colourKey; }
    bool isStarted() const override;
    bool endsLater() const override { return m_end != 0 && m_end >= now(); }

    const Indication& indication() const { return m_indication; }
    quint8 highLevel() const { return m_high; }

protected:
    // Segment time: the steady clock in ms plus the offset taken at the last resync.
    qint64 now() const;
    qint64 end() const { return m_end; }
    virtual int _setValue(quint8 value, bool force) = 0;
    // Stored segment times of the subclass move with the clock offset.
    virtual void _clockMoved(qint64 delta) { Q_UNUSED(delta) }

private:
    void _resync();

    qint32 m_colourKey;
    Indication m_indication = OffIndication;
    quint8 m_low = 0;
    quint8 m_high = 255;
    qint64 m_start = 0;
    qint64 m_end = 0;
    SampleTable m_samples;
    qint64 m_clockOffset = 0;
    qint8 m_resyncCountdown = 100;
};
