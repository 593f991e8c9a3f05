/*
 * Answers the vehicle's charge parameters with a one-entry schedule and leaves its selection to
 * the ChargeScheduleHandler, which is connected directly. A current assigned later is cut to the
 * handler's limit, which is 0 until a schedule has been selected. A pause stops the current but
 * not the timing of the schedule. The next charge parameters then lead to a proposal of the
 * remainder instead of a new schedule.
 */
#include "hlcscheduler.h"

#include "chargeschedulehandler.h"
#include "logging.h"
#include "outlet.h"
#include "seccconnection.h"

#include <algorithm>

namespace {
constexpr uchar ProposalId = 1;
constexpr uint OneDaySeconds = 86400;
constexpr double Volts = 230.0;
} // namespace

HlcScheduler::HlcScheduler(Outlet* outlet, std::shared_ptr<SeccConnection> secc, QObject* parent)
    : IScheduler(outlet, parent)
    , m_scheduleHandler(new ChargeScheduleHandler)
    , m_seccConnection(std::move(secc))
{
    connect(m_scheduleHandler, &ChargeScheduleHandler::ScheduleUpdated, this,
            &IScheduler::ScheduleUpdated);
    if (!m_seccConnection)
        return;
    connect(m_seccConnection.get(), &SeccConnection::evChargeParametersChangedReceived, this,
            &HlcScheduler::_handleEvChargeParametersReceived);
    connect(m_seccConnection.get(), &SeccConnection::powerDeliveryStart, m_scheduleHandler,
            &ChargeScheduleHandler::runProposedSchedule);
    connect(m_seccConnection.get(), &SeccConnection::sessionPaused, this,
            &HlcScheduler::_pauseSession);
}

HlcScheduler::~HlcScheduler()
{
    if (m_outlet)
        m_outlet->suspend();
    // The handler was created without a parent, so it has to be released here. Deferring it lets a
    // slot of the handler that is still on the call stack finish.
    m_scheduleHandler->deleteLater();
}

void HlcScheduler::setCurrentOut(Ampacity current)
{
    const int limit = m_scheduleHandler->currentLimit();
    if (limit == 0)
        qCDebug(lcPwrctlV2g) << "setCurrentOut"
                             << "No current requested by ev";
    // An accepted entry of 3680 W allows 16 A, so an assignment of 20 A goes out as 16 A to both
    // the vehicle's side and the outlet.
    const Ampacity out = std::min(limit, current);
    if (m_seccConnection)
        m_seccConnection->setMaxChargeCurrent(out);
    if (m_outlet)
        m_outlet->setAssignedCurrent(out);
}

void HlcScheduler::suspend()
{
    if (m_seccConnection)
        m_seccConnection->setMaxChargeCurrent(0);
    if (m_outlet)
        m_outlet->suspend();
}

void HlcScheduler::_handleEvChargeParametersReceived()
{
    // Only a pause with schedule left is resumed; if the schedule ended during the pause, the
    // state is EndedWhilePaused and a new one is made.
    if (m_scheduleHandler->state() == ChargeScheduleHandler::Paused)
        _resumeAndSendSchedule();
    else
        _createAndSendSchedule();
}

void HlcScheduler::_createAndSendSchedule()
{
    // A missing or negative MaxCurrent proposes 0 A. With 32 A from the vehicle and a fuse limit
    // of 25 A, the entry gets 25 A, or 5750 W.
    Ampacity limit =
        std::max(0, m_seccConnection->evChargeParameter(QStringLiteral("MaxCurrent")).toInt());
    if (m_outlet)
        limit = std::min(limit, m_outlet->fuseLimit());
    _calculateChargingSchedule(limit, Volts);
    qCInfo(lcPwrctlV2g) << "_createAndSendSchedule"
                        << "Providing new schedule";
    m_seccConnection->setSaSchedules(m_scheduleHandler->proposedSchedules(), {});
    m_scheduleHandler->setState(ChargeScheduleHandler::Proposed);
}

void HlcScheduler::_calculateChargingSchedule(Ampacity& currentLimit, double maxVoltage)
{
    const int departure =
        m_seccConnection
            ? m_seccConnection->evChargeParameter(QStringLiteral("DepartureTime")).toInt()
            : 0;
    // Without a departure time the entry lasts one day.
    const uint duration = departure > 0 ? uint(departure) : OneDaySeconds;
    const QVariantMap entry =
        ChargeScheduleHandler::makeEntry(0, double(currentLimit) * maxVoltage, duration, true);
    m_scheduleHandler->setProposedSchedule(ProposalId, {entry});
}

void HlcScheduler::_resumeAndSendSchedule()
{
    // The state stays Paused until the vehicle selects, so parameters may arrive again before
    // that. The second call finds nothing running and leaves the reduced proposal as it is.
    m_scheduleHandler->reduceAndProposeSchedule();
    qCInfo(lcPwrctlV2g) << "_resumeAndSendSchedule"
                        << "Providing schedule reduced by elapsed time";
    m_seccConnection->setSaSchedules(m_scheduleHandler->proposedSchedules(), {});
}

void HlcScheduler::_pauseSession()
{
    qCInfo(lcPwrctlV2g) << "_pauseSession"
                        << "Pausing Session";
    m_scheduleHandler->setState(ChargeScheduleHandler::Paused);
    suspend();
}
