/*
 * Keeps an indication's start and end on the segment clock and turns them into an output level at
 * each update(). setIndication() prepares the samples for Blink and Fade and sets the times;
 * update() then picks the level and passes it to the subclass through _setValue().
 */
#include "timedledsegment.h"

#include "flarionclock.h"

namespace {
constexpr qint8 ResyncEvery = 100;
constexpr qint64 NsPerMs = 1000000;
} // namespace

TimedLedSegment::TimedLedSegment(qint32 colourKey)
    : m_colourKey(colourKey)
{}

qint64 TimedLedSegment::now() const
{
    return FlarionClock::steadyNs() / NsPerMs + m_clockOffset;
}

void TimedLedSegment::setMaxBrightness(qint32 percent)
{
    m_high = percentToLevel(static_cast<quint32>(percent));
    // Rebuilds the samples with the new level, and also restarts the indication from now.
    setIndication(m_indication);
}

void TimedLedSegment::setIndication(const Indication& indication)
{
    const int count = indication.period / SampleStepMs;
    if (indication.effect == Blink)
        m_samples = makeBlinkSamples(count, m_low, m_high);
    else if (indication.effect == Fade)
        m_samples = makeFadeSamples(count, m_low, m_high);
    m_start = now() + indication.offset;
    // In 64 bits: a long period times many repeats must not wrap into the past.
    m_end = indication.repeat > 0 ? m_start + qint64(indication.repeat) * indication.period : 0;
    m_indication = indication;
}

bool TimedLedSegment::isStarted() const
{
    return m_start < now();
}

void TimedLedSegment::update()
{
    if (--m_resyncCountdown <= 0) {
        _resync();
        m_resyncCountdown = ResyncEvery;
    }
    if (!isStarted()) {
        _setValue(m_low, false);
        return;
    }
    if (m_end != 0 && isFinished()) {
        setIndication({m_indication.finalEffect, 0, 0, 1000, Off});
        return;
    }
    switch (m_indication.effect) {
    case Blink:
    case Fade:
        _setValue(sampleAt(m_samples, now(), m_indication.period, m_low), false);
        break;
    case On:
        _setValue(m_high, false);
        break;
    default:
        _setValue(m_low, false);
        break;
    }
}

void TimedLedSegment::_resync()
{
    const qint64 offset = (FlarionClock::wallNs() - FlarionClock::steadyNs()) / NsPerMs;
    const qint64 delta = offset - m_clockOffset;
    // Start, end and now() shift by the same delta, so a clock change does not alter the time
    // elapsed: a start of 5000 with delta 60 becomes 5060. The subclass hook runs while now()
    // still uses the old offset.
    m_start += delta;
    if (m_end != 0)
        m_end += delta;
    _clockMoved(delta);
    m_clockOffset = offset;
}
