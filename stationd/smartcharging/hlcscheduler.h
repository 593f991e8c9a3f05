#pragma once

#include "ischeduler.h"

#include <memory>

class ChargeScheduleHandler;
class SeccConnection;

// ISO 15118 charging: proposes a schedule from the vehicle's limits, caps each assignment by
// the entry the vehicle accepted, and tells the current to the vehicle's controller as well.
class HlcScheduler : public IScheduler {
    Q_OBJECT
public:
    HlcScheduler(Outlet* outlet, std::shared_ptr<SeccConnection> secc, QObject* parent = nullptr);
    ~HlcScheduler() override;

    void setCurrentOut(Ampacity current) override;
    void suspend() override;

    ChargeScheduleHandler* scheduleHandler() const { return m_scheduleHandler; }

private Q_SLOTS:
    void _calculateChargingSchedule(Ampacity& currentLimit, double maxVoltage);
    void _pauseSession();
    void _handleEvChargeParametersReceived();

private:
    void _createAndSendSchedule();
    void _resumeAndSendSchedule();

    ChargeScheduleHandler* m_scheduleHandler;
    std::shared_ptr<SeccConnection> m_seccConnection;
};
