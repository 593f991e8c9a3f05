#pragma once

#include "systemclock.h"

#include <QDateTime>

// A station clock that moves only when the test sets it.
class SetClock : public SystemClock {
public:
    QDateTime now;
    QDateTime currentUtc() const override { return now; }
};
