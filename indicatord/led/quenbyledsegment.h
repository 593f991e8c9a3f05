#pragma once

#include "timedledsegment.h"

// One colour of a symbol on the SPI chain: the level is kept for the next frame.
class QuenbyLedSegment : public TimedLedSegment {
public:
    explicit QuenbyLedSegment(qint32 colourKey);
    ~QuenbyLedSegment() override;

    // An indication without end never finishes here.
    bool isFinished() const override;
    qint16 value() const { return m_value; }

protected:
    int _setValue(quint8 value, bool force) override;

private:
    qint16 m_value = 0;
};
