#pragma once

#include "clocktimer.h"
#include "stopreason.h"

#include <QObject>

class OutletContext;

// Whether an outlet takes sessions: its entry in the availability setting, a switch to
// inoperative that waits for the running session, and the temporary disables (reset, invalid
// time, no way to authenticate) that the outlet daemon is told of.
class AvailabilityControl : public QObject {
    Q_OBJECT
public:
    AvailabilityControl(OutletContext& outlet, QObject* parent = nullptr);

    void enable();
    // At once, ending a running session.
    void disable();
    // Inoperative in the setting now; the outlet follows once no session runs.
    void setInoperative();
    // Sets or clears one TemporaryDisableReason flag; the outlet daemon hears of the first set
    // and the last cleared. Without stopSessionNow a running session ends on its own first.
    void temporaryDisable(StopReason stopReason, int reason, bool stopSessionNow);
    void temporaryEnable(int reason);

    // Also while a switch to inoperative waits.
    bool isOperative() const;
    bool isInoperativeOrPending() const { return !isOperative() || isChangePending(); }
    bool isChangePending() const { return m_timer.isActive(); }
    bool isTemporarilyDisabled() const;
    // The TemporaryDisableReason flags now set.
    int temporaryReasons() const { return m_temporarilyDisabled; }

private:
    void _scheduleDisable();
    void _setOperative(bool operative);
    void _updateTemporaryFlags(int reason, bool set, StopReason stopReason, bool stopSessionNow);

    OutletContext& m_outlet;
    ClockTimer m_timer;
    int m_temporarilyDisabled = 0;
};
