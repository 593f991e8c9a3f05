/*
 * Prices the outlet's transaction with data from the central system and passes the result to the
 * station's services. setRunningCost stores the data, arms the timers it calls for and reports at
 * once. The timeouts ask applies again, since the data or the session may have changed while they
 * waited. The report timer restarts itself, the next-period timer takes a new meter start, and the
 * trigger timer sends meter values; triggered covers the conditions that depend on energy, status
 * or power. The final cost is held apart and is not touched by end.
 */
#include "costtracker.h"

#include "chargesession.h"
#include "chargestate.h"
#include "energymeter.h"
#include "ocpptypes.h"
#include "outletcontext.h"
#include "outletsettings.h"
#include "outlettimings.h"
#include "stationservices.h"
#include "systemclock.h"
#include "timerinterval.h"

#include <QLoggingCategory>

namespace {
// The OCPP status word a trigger compares, without the reservation rule.
QString chargePointStatusWord(EvseManagerTypes::ChargeState state)
{
    // Tested on the state's own text first, so that an unknown state is not turned into whatever
    // status toChargePointStatus would give it.
    if (toChargeStateString(state) == QLatin1String("Unknown"))
        return QStringLiteral("Unknown");
    return Ocpp::statusToString(toChargePointStatus(state));
}
} // namespace

CostTracker::CostTracker(OutletContext& outlet, QObject* parent)
    : QObject(parent)
    , m_outlet(outlet)
{
    for (QTimer* timer : {&m_reportTimer, &m_nextPeriodTimer, &m_triggerTimer})
        timer->setSingleShot(true);
    // These two aim at a moment of the tariff; a coarse timer may fire before it.
    m_nextPeriodTimer.setTimerType(Qt::PreciseTimer);
    m_triggerTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_reportTimer, &QTimer::timeout, this, &CostTracker::_onReportTimeout);
    connect(&m_nextPeriodTimer, &QTimer::timeout, this, &CostTracker::_onNextPeriodTimeout);
    connect(&m_triggerTimer, &QTimer::timeout, this, &CostTracker::_onTriggerTimeout);
}

void CostTracker::setRunningCost(const RunningCostInfo& info)
{
    // Stored before the timers are set up, because applies and _configureTimers read the member
    // and not the argument.
    m_runningCost = info;
    _configureTimers();
    // Also for another transaction: the central system sees what it sent priced once.
    report();
}

bool CostTracker::applies() const
{
    // Both sides must agree on the transaction: data for transaction 7 does not price a session
    // running as 8, though it stays stored.
    const ChargeSession& session = m_outlet.chargeSession();
    return m_runningCost && session.isValid() &&
           m_runningCost->transactionId == session.ocppTransaction();
}

void CostTracker::_configureTimers()
{
    if (!applies()) {
        m_reportTimer.stop();
        return;
    }
    m_reportTimer.start(OutletTimings::current().runningCostReport);
    const QDateTime now = m_outlet.clock().currentUtc();
    // Whole milliseconds from now to the moment; none when it is not ahead.
    const auto delayTo = [&now](const QDateTime& at) -> std::optional<qint64> {
        // A moment equal to now counts as past, so a returned delay is at least 1 ms; a moment 1.5
        // seconds ahead gives 1500.
        if (!at.isValid() || at <= now)
            return std::nullopt;
        return now.msecsTo(at);
    };
    if (m_runningCost->nextPeriod) {
        if (const std::optional<qint64> delay = delayTo(m_runningCost->nextPeriod->atTime)) {
            // The delay is a 64-bit count, so it is first brought into the range a timer takes.
            m_nextPeriodTimer.start(TimerInterval::clamped(*delay));
        } else {
            // Earlier data may have left this timer running towards a moment that no longer holds.
            m_nextPeriodTimer.stop();
            qCCritical(m_outlet.logCategory()) << "_configureRunningCostTimers"
                                               << "Failed to start 'nextPeriod' timer";
        }
    }
    const std::optional<TriggerMeterValue>& trigger = m_runningCost->triggerMeterValue;
    if (trigger && trigger->atTime) {
        if (const std::optional<qint64> delay = delayTo(*trigger->atTime)) {
            m_triggerTimer.start(TimerInterval::clamped(*delay));
        } else {
            m_triggerTimer.stop();
            qCCritical(m_outlet.logCategory()) << "_configureRunningCostTimers"
                                               << "Failed to start 'triggerMeterValue' timer";
        }
    }
}

double CostTracker::_importRegisterKWh() const
{
    return m_outlet.meter().valueOrZero(SampledValue::Measurand::EnergyActiveImportRegister);
}

void CostTracker::report()
{
    // Asks only for data and not for applies, since setRunningCost also reports data of another
    // transaction. The timeouts check applies before they come here.
    if (!m_runningCost)
        return;
    const double cost = m_runningCost->calculateCostNow(_importRegisterKWh());
    m_outlet.services().reportRunningCost(m_outlet.port(), cost, *m_runningCost);
}

void CostTracker::_onReportTimeout()
{
    if (!applies())
        return;
    report();
    // The interval is read afresh, so changed timings count from the next report. Once applies is
    // false the chain ends, until setRunningCost starts it again.
    m_reportTimer.start(OutletTimings::current().runningCostReport);
}

void CostTracker::_onNextPeriodTimeout()
{
    if (!applies())
        return;
    qCDebug(m_outlet.logCategory()) << "_onRunningCostNextPeriodTimeout"
                                    << "Next period timer triggered";
    if (!m_runningCost->nextPeriod)
        return;
    // Must come before the report, so that the cost is worked out with the new start. If the
    // register stands at 12.5 kWh now, the next period starts from 12.5.
    m_runningCost->nextPeriod->meterAtPeriodStart = _importRegisterKWh();
    report();
}

void CostTracker::_onTriggerTimeout()
{
    if (!applies())
        return;
    qCDebug(m_outlet.logCategory()) << "_onRunningCostTriggerMeterValueTimeout"
                                    << "Trigger meter value timer triggered, sending meter samples";
    m_outlet.sendMeterValues(ReadingContext::SamplePeriodic);
}

void CostTracker::end()
{
    if (!m_runningCost)
        return;
    // By the time the services hear of it, runningCost is empty and applies is false.
    m_runningCost.reset();
    m_reportTimer.stop();
    m_outlet.services().clearRunningCost(m_outlet.port());
}

bool CostTracker::triggered()
{
    if (!applies() || !m_runningCost->triggerMeterValue)
        return false;
    const TriggerMeterValue& trigger = *m_runningCost->triggerMeterValue;
    const QLoggingCategory& category = m_outlet.logCategory();
    // The three conditions are all tested, without stopping at the first that holds, so that the
    // log names each one met. Nothing is remembered between calls: a condition that still holds
    // answers true again.
    bool fired = false;
    const double kWh = _importRegisterKWh();
    // The log line reads the optional threshold, which relies on atEnergyReached being true only
    // when one is set.
    if (trigger.atEnergyReached(kWh)) {
        qCInfo(category) << "'atEnergykWh' triggered, threshold is" << *trigger.atEnergykWh
                         << "kWh, current value is" << kWh << "kWh";
        fired = true;
    }
    const QString status = chargePointStatusWord(m_outlet.chargeState());
    if (trigger.atCpStatusMatches(status)) {
        qCInfo(category) << "'atCPStatus' triggered, trigger states include" << *trigger.atCPStatus
                         << ", current state is" << status;
        fired = true;
    }
    // The meter gives watts and the trigger compares kilowatts: 7400 becomes 7.4.
    const double kW = m_outlet.meter().power() / 1000;
    if (trigger.atPowerReached(kW)) {
        qCInfo(category) << "'atPowerkW' triggered, threshold is" << *trigger.atPowerkW
                         << "kW, current value is" << kW << "kW";
        fired = true;
    }
    return fired;
}

void CostTracker::setFinalCost(double cost, const QString& priceText, const QString& qrCodeText)
{
    m_finalCost.setCurrency(m_outlet.settings().currency());
    // Six significant digits without trailing zeros: 12.345678 becomes 12.3457 and 1.50 becomes
    // 1.5.
    m_finalCost.setCost(QString::number(cost, 'g', 6));
    m_finalCost.setPriceText(priceText);
    m_finalCost.setQrCodeText(qrCodeText);
    m_outlet.services().reportFinalCost(m_outlet.port(), m_finalCost);
}
