/*
 * Keeps the level in memory, where setting it cannot fail and force makes no difference.
 */
#include "quenbyledsegment.h"

QuenbyLedSegment::QuenbyLedSegment(qint32 colourKey)
    : TimedLedSegment(colourKey)
{}

QuenbyLedSegment::~QuenbyLedSegment()
{
    m_value = 0;
}

bool QuenbyLedSegment::isFinished() const
{
    return end() != 0 && end() < now();
}

int QuenbyLedSegment::_setValue(quint8 value, bool force)
{
    Q_UNUSED(force)
    m_value = value;
    return 0;
}
