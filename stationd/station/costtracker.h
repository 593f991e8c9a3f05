#pragma once

#include "finalcost.h"
#include "runningcostinfo.h"

#include <QObject>
#include <QTimer>

#include <optional>

class OutletContext;

// An outlet's running cost of its transaction, as the central system prices it, and the final
// cost of its last session. Reports go to the station's services.
class CostTracker : public QObject {
    Q_OBJECT
public:
    CostTracker(OutletContext& outlet, QObject* parent = nullptr);

    // The central system's running-cost data; reported at once, also for another transaction.
    void setRunningCost(const RunningCostInfo& info);
    // The data is there and prices the session's transaction.
    bool applies() const;
    // The cost now by the import register; nothing without data.
    void report();
    // Drops the data and tells the services once; nothing while there is none.
    void end();
    // A trigger of the data asks for meter values now (energy, status or power reached).
    bool triggered();

    void setFinalCost(double cost, const QString& priceText, const QString& qrCodeText);
    const CostInformationTypes::FinalCost& finalCost() const { return m_finalCost; }
    void clearFinalCost() { m_finalCost = CostInformationTypes::FinalCost(); }

    const std::optional<RunningCostInfo>& runningCost() const { return m_runningCost; }
    const QTimer& reportTimer() const { return m_reportTimer; }
    const QTimer& nextPeriodTimer() const { return m_nextPeriodTimer; }
    const QTimer& triggerTimer() const { return m_triggerTimer; }

private:
    void _configureTimers();
    // The import register in kWh; 0 when it is not fresh.
    double _importRegisterKWh() const;
    void _onReportTimeout();
    void _onNextPeriodTimeout();
    void _onTriggerTimeout();

    OutletContext& m_outlet;
    std::optional<RunningCostInfo> m_runningCost;
    CostInformationTypes::FinalCost m_finalCost;
    QTimer m_reportTimer;
    QTimer m_nextPeriodTimer;
    QTimer m_triggerTimer;
};
