#pragma once

#include "ampacity.h"

#include <QObject>

class Outlet;

// The per-outlet object through which the power controller applies the current it assigns
// while a vehicle charges.
class IScheduler : public QObject {
    Q_OBJECT
public:
    IScheduler(Outlet* outlet, QObject* parent)
        : QObject(parent)
        , m_outlet(outlet)
    {}

    virtual void setCurrentOut(Ampacity current) = 0;
    virtual void suspend() = 0;

    Outlet* outlet() const { return m_outlet; }

Q_SIGNALS:
    void ScheduleUpdated();

protected:
    Outlet* m_outlet;
};
