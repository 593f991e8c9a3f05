#pragma once

#include "ischeduler.h"

// Basic charging: the current goes straight to the outlet.
class BcScheduler : public IScheduler {
    Q_OBJECT
public:
    BcScheduler(Outlet* outlet, QObject* parent = nullptr);
    // The outlet draws nothing once its scheduler is gone.
    ~BcScheduler() override;

    void setCurrentOut(Ampacity current) override;
    void suspend() override;
};
