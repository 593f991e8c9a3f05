#pragma once

#include "ampacity.h"
#include "powercontrol.h"

#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class IScheduler;
class Outlet;

// Turns the station's limits (fuse, profile, temperature) and each outlet's own limits into
// the current assigned to each outlet. Current reaches an outlet only through the EV scheduler
// its state machine registered.
class LocalPowerController : public QObject, public PowerControl {
    Q_OBJECT
public:
    LocalPowerController(int current, QList<Outlet*> outlets, QObject* parent = nullptr);
    ~LocalPowerController() override;

    Ampacity current() const { return m_current; }
    Ampacity currentMaxProfile() const { return m_currentMaxProfile; }
    Ampacity tempLimit() const override { return m_tempLimit; }
    QList<Outlet*> outlets() const { return m_outlets; }

    void addScheduler(std::shared_ptr<IScheduler> scheduler, int port);
    void removeScheduler(int port);
    // None while the port has no scheduler.
    IScheduler* scheduler(int port) const;

public Q_SLOTS:
    void scheduleNow() override = 0;
    void setTempLimit(Ampacity limit) override;
    void setCurrentMaxProfile(Ampacity limit) override;

protected:
    void _resumeCharging(Ampacity current, int port);
    void _suspendCharging(int port);
    void _logOutletStatus(const QString& label, Outlet* outlet);
    static bool _outletsSharePhase(Outlet* a, Outlet* b);

    Ampacity m_current;
    Ampacity m_currentMaxProfile = NoLimitAmpacity;
    Ampacity m_tempLimit = NoLimitAmpacity;
    QList<Outlet*> m_outlets;
    std::map<int, std::shared_ptr<IScheduler>> m_schedulers;
};
