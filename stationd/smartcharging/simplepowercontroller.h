#pragma once

#include "localpowercontroller.h"

#include <QMap>

class QTimer;

// The controller of a station without load balancing: shares the station's current between
// at most two outlets, recomputing every outlet from scratch on each pass.
class SimplePowerController : public LocalPowerController {
    Q_OBJECT
public:
    SimplePowerController(int current, QList<Outlet*> outlets, QObject* parent = nullptr);

    // The current available to the outlets on phases 1, 2 and 3.
    virtual QMap<int, Ampacity> availableCurrentPerPhase();

public Q_SLOTS:
    void scheduleNow() override;

Q_SIGNALS:
    // Asks for a pass on the next turn of the event loop.
    void needSchedule();

private Q_SLOTS:
    void _scheduler();

private:
    void _scheduleSingleOutlet(Outlet* outlet);
    void _applyMinimumCurrentRule(Outlet* outlet, Ampacity limit);
    void _scheduleTwoOutlets(Outlet* left, Outlet* right);
    void _scheduleTwoReadyOutlets(Outlet* left, Outlet* right);
    void _scheduleTwoActiveOutlets(Outlet* left, Outlet* right);
    void _applyShare(Outlet* outlet, Ampacity current);
    Ampacity _availableForBoth(Outlet* left, Outlet* right);
    // The outlet's flag; none, with a critical line, for a port outside the station's outlets.
    bool* _overAllocated(Outlet* outlet);

    QList<bool> m_overAllocated;
    QTimer* m_timer;
};
