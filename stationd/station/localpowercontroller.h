#pragma once

#include "settingvalue.h"

#include <QList>

class Outlet;

// Turns the station's limits into an assigned current per outlet. The mode decides how: the
// station alone, as a node of a load-balancing site, or against a home's main meter. The base
// only keeps its inputs; the schedulers derive from it.
class LocalPowerController {
public:
    LocalPowerController(KirnetType mode, int fuse, QList<Outlet*> outlets);
    virtual ~LocalPowerController();

    LocalPowerController(const LocalPowerController&) = delete;
    LocalPowerController& operator=(const LocalPowerController&) = delete;

    KirnetType mode() const { return m_mode; }
    int fuse() const { return m_fuse; }
    QList<Outlet*> outlets() const { return m_outlets; }

    // The station-wide ChargePointMax current (A).
    virtual void setCurrentMaxProfile(int amps);
    int currentMaxProfile() const { return m_currentMaxProfile; }
    // The station-wide temperature limit (A), Constants::NoLimitCurrent while there is none.
    virtual void setTempLimit(int amps);
    int tempLimit() const { return m_tempLimit; }
    // Distributes the current again; the base has no distribution of its own.
    virtual void scheduleNow() {}

private:
    KirnetType m_mode;
    int m_fuse;
    QList<Outlet*> m_outlets;
    int m_currentMaxProfile;
    int m_tempLimit;
};
