/*
 * Keeps the registry of running charging sessions and reports their transactions to the central
 * system, one request at a time. Registering a start or stop stores the session's row first and
 * then triggers _export, which picks a stop, a start or a batch of kept meter values from the
 * tables. The request in flight lives in m_exportSession and m_request until its answer or the
 * time-out clears them, and either leads to the next export. Refused sessions go to m_dropped for
 * good or to m_deferred for a later try, and both filter what _export may pick. Bus calls are
 * passed to the station link or answered from the stored rows.
 */
#include "sessionmanager.h"

#include "backend.h"
#include "busnames.h"
#include "clock.h"
#include "dbusmanager.h"
#include "logging.h"
#include "metervaluestore.h"
#include "ocppmessage.h"
#include "sessiondbmanager.h"
#include "sessionmanageradaptor.h"
#include "sessionsettings.h"
#include "sessionstationlink.h"
#include "shareddbustypes.h"
#include "systemclock.h"
#include "timeutil.h"
#include "tokendbmanager.h"

#include <algorithm>
#include <utility>

namespace {

// One value for the whole process, built on first use. The constructor takes its timings from
// here, and setTimings replaces it.
SessionTimings& configuredTimings()
{
    static SessionTimings timings;
    return timings;
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Two decimals with a point, whatever the locale: 7.5 becomes "7.50".
QString priceText(double amount)
{
    return QString::number(amount, 'f', 2);
}

enum class PriceSlot { Active, Next };

void writeChargingPrice(CostInformationTypes::RunningCost& record, const ChargingPrice& price,
                        PriceSlot slot)
{
    // Writes only the prices that are present; a missing one leaves its field of the record as it
    // was, so a price of zero and no price stay distinct.
    const bool active = slot == PriceSlot::Active;
    if (price.kWhPrice)
        active ? record.setActiveEnergyPrice(priceText(*price.kWhPrice))
               : record.setNextEnergyPrice(priceText(*price.kWhPrice));
    if (price.hourPrice)
        active ? record.setActiveHourPrice(priceText(*price.hourPrice))
               : record.setNextHourPrice(priceText(*price.hourPrice));
    if (price.flatFee)
        active ? record.setActiveFlatFee(priceText(*price.flatFee))
               : record.setNextFlatFee(priceText(*price.flatFee));
}

// Empty for a record that is not valid.
QVariantMap sessionMap(const ChargeSession& session)
{
    if (!session.isValid())
        return {};
    // Energy is given in kWh, so 12345 Wh become 12.345, and a session without a tag answers an
    // empty text instead of failing.
    return {
        {QStringLiteral("startdate"), session.startTime().toUTC()},
        {QStringLiteral("energy"), session.energy().wattHours() / 1000.0},
        {QStringLiteral("chargetime"), session.duration()},
        {QStringLiteral("tag"), session.tag() ? session.tag()->toString() : QString()},
        {QStringLiteral("ocpptransaction"), session.ocppTransaction()},
        {QStringLiteral("ocppreservation"), session.reservationId()},
    };
}

void writeIdlePrice(CostInformationTypes::RunningCost& record,
                    const std::optional<IdlePrice>& price, PriceSlot slot)
{
    // An idle period has a price per hour only, and it shares the hour field with the charging
    // price. Without one the record stays untouched.
    if (!price || !price->hourPrice)
        return;
    if (slot == PriceSlot::Active)
        record.setActiveHourPrice(priceText(*price->hourPrice));
    else
        record.setNextHourPrice(priceText(*price->hourPrice));
}
} // namespace

SessionManager::SessionManager(SessionDBManager* sessionDb, TokenDBManager* tokenDb,
                               QObject* parent)
    : QObject(parent)
    , m_timings(configuredTimings())
    , m_sessionDb(sessionDb)
    , m_tokenDb(tokenDb)
{
    // Single shot, because each pass of _export and each answer decides anew when the next pass is
    // due.
    m_exportTimer.setSingleShot(true);
    m_exportTimeoutTimer.setSingleShot(true);
    // A coarse timer may report more remaining time than it was started with, which _export
    // takes for a broken time-out.
    m_exportTimeoutTimer.setTimerType(Qt::PreciseTimer);
    m_timeCheckTimer.setSingleShot(true);
    connect(&m_exportTimer, &ClockTimer::timeout, this, &SessionManager::_export);
    connect(&m_exportTimeoutTimer, &ClockTimer::timeout, this, &SessionManager::_exportTimeout);
    connect(&m_timeCheckTimer, &ClockTimer::timeout, this,
            &SessionManager::_checkForReasonableTime);

    m_lastTimeCheck = SystemClock::current().currentUtc();
    // Refused in an earlier run: a restart sends none of their messages again.
    m_dropped = m_sessionDb->refusedSessionIds();
    // Their back-off goes on from where the earlier run left it, on this run's clock.
    const QDateTime now = SystemClock::current().currentUtc();
    const QHash<QUuid, SessionDBManager::Retry> retries = m_sessionDb->retries();
    for (auto it = retries.cbegin(); it != retries.cend(); ++it) {
        // A dropped session is never sent again. Left among the deferred ones, its due time would
        // still count in _skippedSessions and wake the export for nothing.
        if (m_dropped.contains(it.key()))
            continue;
        // A time already past gives 0, so the session may go out at once. The upper bound matters
        // when the wall clock was set back between the runs: a stored time far ahead then costs
        // the longest back-off at most. _longestRetry is at least an hour, so the bounds of the
        // clamp cannot cross.
        const qint64 wait =
            it->due.isValid() ? std::clamp<qint64>(now.msecsTo(it->due), 0, _longestRetry()) : 0;
        m_deferred.insert(it.key(), {Clock::steadyMs() + wait, it->refusals});
        qCInfo(lcSession) << "SessionManager"
                          << "Session" << it.key() << "refused" << it->refusals
                          << "time(s), again in" << wait << "ms";
    }
    _prepareRestart();

    // The cost signals carry these types, so Qt D-Bus has to know them before the object goes on
    // the bus.
    registerCostInformationDBusTypes();
    // Relays the manager's signals.
    new SessionManagerAdaptor(this);
    // A failed registration is only logged: sessions are still recorded and exported, just not
    // reachable on the bus.
    if (!DBusManager::instance().registerObject(StationCorePaths::SessionManager, this))
        qCWarning(lcSession) << "SessionManager"
                             << "could not register" << StationCorePaths::SessionManager;
}

void SessionManager::readSettings()
{
    // A setting that is no number reads as 0 and ends at the minimum retry below. The widening to
    // 64 bits comes before the multiplication, so a large setting cannot overflow an int.
    const int seconds = SessionSettings::value(Setting::TransactionMessageRetryInterval).toInt();
    const qint64 configured = qint64(seconds) * m_timings.retrySecond.count();
    m_retryInterval = std::max(configured, qint64(m_timings.minimumRetry.count()));
    // Never shorter than the retry interval. A time-out already running keeps its length; the new
    // value counts from the next start of the timer.
    m_exportTimeout = std::max(m_retryInterval, qint64(m_timings.minimumAnswerTimeout.count()));
    qCInfo(lcSession) << "readSettings"
                      << "Transaction message retry interval" << m_retryInterval << "ms";
}

SessionManager::~SessionManager() = default;

void SessionManager::setTimings(const SessionTimings& timings)
{
    configuredTimings() = timings;
}

SessionTimings SessionManager::timings()
{
    return configuredTimings();
}

void SessionManager::setStationLink(SessionStationLink* link)
{
    m_stationLink = link;
}

void SessionManager::setMeterValueStore(MeterValueStore* store)
{
    // Null is allowed and switches the keeping off: keepMeterValue then only logs, and _export
    // finds no kept values to send.
    m_meterValues = store;
    if (m_meterValues)
        m_meterValues->removeOrphans();
}

void SessionManager::setBackend(Backend* backend)
{
    // Stored even when null; _export then stops at its own check without arming the timer again.
    m_backend = backend;
    if (!backend) {
        qCCritical(lcSession) << "setBackend"
                              << "Failed to get backend";
        return;
    }
    // The same backend handed over twice must not answer each request twice.
    connect(backend, &Backend::startTransactionResponse, this,
            &SessionManager::_handleStartResponse, Qt::UniqueConnection);
    connect(backend, &Backend::stopTransactionResponse, this, &SessionManager::_handleStopResponse,
            Qt::UniqueConnection);
    // Queued, so that the handler runs from the event loop after the backend has finished
    // emitting, not in the middle of its registration.
    connect(backend, &Backend::backendRegistrationNotification, this,
            &SessionManager::_handleReconnectionAttempt,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    connect(backend, &Backend::timeChanged, this, &SessionManager::_timeChanged,
            Qt::UniqueConnection);
    connect(backend, &Backend::meterValuesAnswered, this, &SessionManager::_handleMeterValuesAnswer,
            Qt::UniqueConnection);
    connect(backend, &Backend::meterValuesReturned, this, &SessionManager::_keepReturnedMeterValues,
            Qt::UniqueConnection);
    connect(backend, &Backend::transactionCallSent, this, &SessionManager::_handleRequestSent,
            Qt::UniqueConnection);
}

// --- Registry ---

void SessionManager::registerStart(ChargeSession& session)
{
    // The caller's record is changed here as well: a session handed over unstarted begins now,
    // with zero readings.
    if (!session.isValid())
        session.start(Energy(0), Energy(0));
    qCInfo(lcSession) << "registerStart" << session.id() << " started.";
    // This is a copy as of the start. updateSession writes the table only, so later readings and
    // the transaction id must be taken from the table or from the outlet, not from here.
    m_activeSessions.insert(session.id(), session);
    // The row has to exist before _export runs, because the export picks its sessions from the
    // table.
    m_sessionDb->addSession(session);
    // The pending pass is replaced by an immediate one. If a request is already in flight, _export
    // returns early and the answer to that request brings the next pass.
    m_exportTimer.stop();
    _export();
}

void SessionManager::registerStop(ChargeSession& session)
{
    // A session without a stop time would not count as ended, so it is closed here with a zero
    // reading and the reason Other.
    if (!session.stopTime().isValid())
        session.stop(Energy(0), StopReason::Other);
    qCInfo(lcSession) << "registerStop"
                      << "Session: " << session.id() << " ended. " << session.duration() << "S "
                      << session.energy().wattHours() / 1000.0 << " kWh";

    // An unknown session is only logged here; its row is still updated and an export scheduled
    // below.
    if (!m_activeSessions.contains(session.id())) {
        qCWarning(lcSession) << "registerStop"
                             << "Session was not registered with the system";
    } else {
        if (session.stopReason() == StopReason::HardReset && m_tokenDb) {
            m_tokenDb->persistValidTag(session);
            qCInfo(lcSession) << "registerStop"
                              << "Session:" << session.id() << "stopped by HardReset. Saving"
                              << session.tag()->toString() << "for resume.";
        }
        m_activeSessions.remove(session.id());
    }
    // Stored before the export is scheduled, since the next pass reads the stop from the table.
    _storeSession(session);
    _scheduleExport(m_timings.soon);
}

QList<ChargeSession> SessionManager::activeSessions() const
{
    return m_activeSessions.values();
}

void SessionManager::updateSession(const ChargeSession& session)
{
    _storeSession(session);
}

void SessionManager::updateSessionProgress(const ChargeSession& session)
{
    // A reading that arrives after registerStop is ignored, so it cannot overwrite the final
    // values of the stopped row.
    if (m_activeSessions.contains(session.id()))
        m_sessionDb->updateSessionProgress(session);
}

bool SessionManager::mustKeepMeterValues(const Backend& backend, const ChargeSession& session,
                                         int* transaction)
{
    // The outlet's record may not have the central system's answer yet; the table has.
    *transaction = session.ocppTransaction();
    if (*transaction == 0 && m_sessionDb)
        *transaction = m_sessionDb->lookupSession(session.id()).ocppTransaction();
    // Once one value of a session is kept, the following ones are kept too, even while online;
    // sent directly, they would overtake the older ones.
    const bool older = m_meterValues && m_meterValues->contains(session.id());
    // Besides that, a value is kept while the station is not accepted online, or while the
    // transaction has no id to report it under. The caller gets the id through the pointer in
    // either case, 0 when there is none yet.
    return backend.registrationStatus() != Backend::OnlineAccepted || *transaction == 0 || older;
}

void SessionManager::keepMeterValue(const ChargeSession& session, const QJsonArray& encoded)
{
    // Nothing more of a dropped session is reported, so a value kept for it would stay in the
    // store unsent.
    if (m_dropped.contains(session.id()))
        return;
    if (!m_meterValues || encoded.isEmpty()) {
        qCWarning(lcSession) << "keepMeterValue"
                             << "Central system not reachable, meter value not kept";
        return;
    }
    // Stores the first element only, which is why _keepReturnedMeterValues passes its values one
    // by one.
    if (m_meterValues->add(session.id(), encoded.first().toObject()))
        qCDebug(lcSession) << "keepMeterValue"
                           << "Kept a meter value of" << session.id();
}

void SessionManager::_keepReturnedMeterValues(int connectorId, int transactionId,
                                              const QJsonArray& meterValue)
{
    // The running sessions first; a stopped one waits in the table for its stop.
    QList<QUuid> candidates = m_activeSessions.keys();
    candidates += m_sessionDb->sessionIds();
    // A session may be listed twice, as running and as stored. That does no harm, because the
    // first match ends the search.
    for (const QUuid& id : std::as_const(candidates)) {
        const ChargeSession stored = m_sessionDb->lookupSession(id);
        // Compared with the table's row, since the registry's copy does not receive the
        // transaction id. Transaction and connector must both match.
        if (!stored.isValid() || stored.ocppTransaction() != transactionId ||
            stored.connectorId() != connectorId)
            continue;
        qCWarning(lcSession) << "_keepReturnedMeterValues" << meterValue.size()
                             << "refused meter value(s) of" << id << "kept to be sent again";
        for (const QJsonValue& each : meterValue)
            keepMeterValue(stored, QJsonArray{each});
        // The refusal counts as the first of the kept values.
        _handleRefused(Refusal::Resendable, id);
        // With a request in flight nothing is scheduled here: its answer or time-out starts the
        // next pass.
        if (!m_exportSession.isValid())
            _scheduleExport(m_timings.soon);
        return;
    }
    qCCritical(lcSession) << "_keepReturnedMeterValues"
                          << "No stored session has transaction" << transactionId << "-"
                          << meterValue.size() << "refused meter value(s) dropped";
}

void SessionManager::_storeSession(const ChargeSession& session)
{
    // An outlet's record may lag behind the answer of the central system; storing its 0 would
    // report the start a second time.
    if (session.ocppTransaction() == 0) {
        // With 0 in the outlet's record and 42 in the table, the row is written with the new
        // readings and 42. The caller's record keeps its 0, as only a copy is changed.
        const int stored = m_sessionDb->lookupSession(session.id()).ocppTransaction();
        if (stored != 0) {
            ChargeSession kept = session;
            kept.setOcppTransaction(stored);
            m_sessionDb->updateSession(kept);
            return;
        }
    }
    m_sessionDb->updateSession(session);
}

bool SessionManager::sessionLimitReached()
{
    return m_sessionDb->sessionLimitReached();
}

// --- Bus methods ---

void SessionManager::startSession(int port)
{
    // Without a station link this and the three calls below do nothing.
    if (m_stationLink)
        m_stationLink->startSession(port);
}

void SessionManager::stopSession(int port)
{
    if (m_stationLink)
        m_stationLink->stopSession(port);
}

void SessionManager::PauseSession(int port)
{
    if (m_stationLink)
        m_stationLink->pauseSession(port);
}

void SessionManager::ResumeSession(int port)
{
    if (m_stationLink)
        m_stationLink->resumeSession(port);
}

QStringList SessionManager::sessions()
{
    QStringList ids;
    // Written with braces; getSession takes an id in this form.
    for (auto it = m_activeSessions.cbegin(); it != m_activeSessions.cend(); ++it)
        ids << it.key().toString(QUuid::WithBraces);
    return ids;
}

QVariantMap SessionManager::getSession(const QString& id)
{
    const QUuid uuid = QUuid::fromString(id);
    // A text that is no UUID gives the same empty map as an id without a valid row, so the caller
    // cannot tell the two apart.
    if (uuid.isNull())
        return {};
    return sessionMap(m_sessionDb->lookupSession(uuid));
}

double SessionManager::getActiveSessionEnergy(int port)
{
    const std::optional<ChargeSession> session =
        m_stationLink ? m_stationLink->outletSession(port) : std::nullopt;
    // An unknown outlet and a missing station link both answer 0, which on the bus looks like a
    // session without energy; only the log tells them apart.
    if (!session) {
        qCCritical(lcSession) << "getActiveSessionEnergy"
                              << "not valid outlet";
        return 0;
    }
    return session->energy().wattHours() / 1000.0;
}

QVariantMap SessionManager::getActiveSessionDataByPort(int port)
{
    const std::optional<ChargeSession> session =
        m_stationLink ? m_stationLink->outletSession(port) : std::nullopt;
    if (!session) {
        qCCritical(lcSession) << "getActiveSessionDataByPort"
                              << "Data requested for port" << port << ", which does not exist.";
        return {};
    }
    // The outlet can hold a record that is not, or no longer, registered. Only a session between
    // registerStart and registerStop is answered.
    if (!m_activeSessions.contains(session->id())) {
        qCCritical(lcSession) << "getActiveSessionDataByPort"
                              << "No active session";
        return {};
    }
    // The outlet's copy carries the latest readings and the transaction id.
    return sessionMap(*session);
}

QString SessionManager::GetMac(int port)
{
    const std::optional<QString> mac =
        m_stationLink ? m_stationLink->evMacAddress(port) : std::nullopt;
    // The fixed text stands for a missing outlet or link only; an address the link gives is passed
    // on as it is, even an empty one.
    return mac ? *mac : QStringLiteral("invalid outlet");
}

// --- Relayed signals ---

void SessionManager::notifyEvseAuthorized(int port)
{
    // The signal carries a single byte, so a port must lie within 0 to 255; 256 would arrive as 0.
    // The cost signals below narrow the port in the same way.
    emit EvseAuthorized(uchar(port));
}

void SessionManager::notifyEvseDeauthorized(int port)
{
    emit EvseDeauthorized(uchar(port));
}

void SessionManager::reportRunningCost(int port, double cost, const RunningCostInfo& info)
{
    CostInformationTypes::RunningCost record;
    record.setTotalCost(priceText(cost));
    record.setCurrency(SessionSettings::value(Setting::AdhocCurrency).toString());
    const bool charging = info.isCharging();
    // Both helpers choose between charging and idle prices by the session's present state, also
    // for the next period. The slot only decides which fields are filled.
    const auto writeCurrent = [&](PriceSlot slot) {
        if (charging)
            writeChargingPrice(record, info.chargingPrice, slot);
        else
            writeIdlePrice(record, info.idlePrice, slot);
    };
    const auto writeNext = [&](const NextPeriod& next, PriceSlot slot) {
        if (charging)
            writeChargingPrice(record, next.chargingPrice, slot);
        else
            writeIdlePrice(record, next.idlePrice, slot);
    };
    if (info.nextPeriod) {
        // With a next period at 18:00, a report at 17:59 shows today's prices as active and the
        // coming ones as next, with their start date. From 18:00 on, only the new prices are
        // written, as active, and the next fields stay empty.
        if (SystemClock::current().currentUtc() < info.nextPeriod->atTime) {
            record.setNextStartDate(info.nextPeriod->atTime.toString(Qt::ISODate));
            writeNext(*info.nextPeriod, PriceSlot::Next);
            writeCurrent(PriceSlot::Active);
        } else {
            // The next period has begun: its prices are the ones in force.
            writeNext(*info.nextPeriod, PriceSlot::Active);
        }
    } else {
        writeCurrent(PriceSlot::Active);
    }
    emit RunningCostDataChanged(uchar(port), record);
}

void SessionManager::clearRunningCost(int port)
{
    // A default record without costs or prices takes the place of the last one reported.
    emit RunningCostDataChanged(uchar(port), CostInformationTypes::RunningCost());
}

void SessionManager::reportFinalCost(int port, const CostInformationTypes::FinalCost& cost)
{
    emit FinalCostDataChanged(uchar(port), cost);
}

// --- Export ---

void SessionManager::_scheduleExport(std::chrono::milliseconds delay)
{
    // Starting a running timer replaces its delay. Only the latest request counts, even if it lies
    // later than the one it replaces.
    m_exportTimer.start(delay);
}

void SessionManager::_scheduleExport(qint64 delayMs)
{
    _scheduleExport(std::chrono::milliseconds(delayMs));
}

void SessionManager::_export()
{
    // A valid m_exportSession means a request is in flight, and no second one may start beside it.
    if (m_exportSession.isValid()) {
        qCWarning(lcSession) << "_export"
                             << "Running export";
        if (m_exportTimeoutTimer.isActive()) {
            const qint64 remaining = m_exportTimeoutTimer.remainingTime();
            // The normal case: the answer or the running time-out will start the next pass. More
            // time left than a full time-out means the timer cannot be relied on, and the wait is
            // ended below.
            if (remaining <= m_exportTimeout)
                return;
            qCCritical(lcSession) << "_export"
                                  << "Timeout timer has too much remaining time: "
                                  << remaining / 1000 << " S";
            m_exportTimeoutTimer.stop();
        } else {
            qCCritical(lcSession) << "_export"
                                  << "Timeout timer not running during export!? Timeout now";
        }
        // Either gives the request up, which clears the state and enters _export again, or arms
        // the timer anew when the request has not left the backend's queue.
        _exportTimeout();
        return;
    }
    if (!m_backend) {
        qCCritical(lcSession) << "_export"
                              << "No backend!";
        return;
    }
    if (m_backend->registrationStatus() != Backend::OnlineAccepted) {
        // Polls until the central system accepts the station; a registration notice shortens the
        // wait through _handleReconnectionAttempt.
        _scheduleExport(m_timings.waitPoll);
        return;
    }

    qint64 nextDueMs = -1;
    // Must be worked out anew for each pass, since a back-off may have run out since the last one.
    const QSet<QUuid> skipped = _skippedSessions(&nextDueMs);
    // A transaction's kept meter values go before its stop.
    const ChargeSession stop = m_sessionDb->nextStopToExport(QString(), skipped);
    if (stop.isValid()) {
        // The stop waits whenever kept values exist, even if they could not be handed over just
        // now. Once they are delivered, a later pass finds none left and sends the stop.
        if (!_sendKeptMeterValues(stop))
            _send(Request::Stop, stop);
        return;
    }
    const ChargeSession start = m_sessionDb->nextStartToExport(QString(), skipped);
    if (!start.isValid()) {
        // Those of running transactions, once they have their id.
        if (m_meterValues) {
            for (const QUuid& id : m_meterValues->sessions()) {
                if (skipped.contains(id))
                    continue;
                const ChargeSession kept = m_sessionDb->lookupSession(id);
                // Without a transaction id the values cannot be assigned yet and stay in the
                // store. The loop ends with the first session that has something to send, as one
                // request fills the pass.
                if (kept.isValid() && kept.ocppTransaction() != 0 && _sendKeptMeterValues(kept))
                    return;
            }
        }
        qCDebug(lcSession) << "_export"
                           << "Everything exported";
        // Wakes for the earliest back-off that runs out, but no later than the retry interval:
        // with an interval of 60000 ms and a session due in 5000 ms the next pass comes after 5 s,
        // and with none deferred (-1) after 60 s.
        _scheduleExport(nextDueMs >= 0 ? std::min(nextDueMs, m_retryInterval) : m_retryInterval);
        return;
    }
    // Still running on a clock that is not set yet: its start goes out once the clock is valid.
    if (!TimeUtil::isValidTime(start.startTime()) && !start.stopTime().isValid()) {
        _scheduleExport(m_timings.waitPoll);
        return;
    }
    _send(Request::Start, start);
}

void SessionManager::_send(Request request, const ChargeSession& session)
{
    // State and timer are set before the backend is called. An answer that arrives during the call
    // could otherwise not be matched by _takeAnswer, and the request would be marked as in flight
    // after it was already answered.
    m_exportSession = session;
    m_request = request;
    m_exportTimeoutTimer.start(std::chrono::milliseconds(m_exportTimeout));
    // The backend may answer before it returns.
    if (request == Request::Start)
        m_backend->startTransaction(session);
    else
        m_backend->stopTransaction(session);
}

bool SessionManager::_sendKeptMeterValues(const ChargeSession& session)
{
    // False means there is nothing to send and the caller may go on. True means this pass is used
    // up, whether the message went out or is to be tried again.
    if (!m_meterValues)
        return false;
    const QList<std::pair<qint64, QJsonObject>> kept = m_meterValues->values(session.id());
    if (kept.isEmpty())
        return false;
    QJsonArray meterValue;
    for (const auto& [row, value] : kept)
        meterValue.append(value);
    const QString message = m_backend->sendKeptMeterValues(session.connectorId(),
                                                           session.ocppTransaction(), meterValue);
    // An empty message id means the backend did not take the message. No request is marked as in
    // flight then, so the retry has to be scheduled here.
    if (message.isEmpty()) {
        _scheduleExport(m_retryInterval);
        return true;
    }
    qCInfo(lcSession) << "_sendKeptMeterValues" << kept.size() << "kept meter value(s) of"
                      << session.id();
    // Unlike in _send, the state follows the call, because the answer is matched by the message id
    // that the call returns.
    m_exportSession = session;
    m_request = Request::MeterValues;
    m_meterValuesMessage = message;
    // Marks the last row of this batch. If rows 5 to 7 are sent and row 8 is added before the
    // answer, the removal up to 7 leaves row 8 for the next batch.
    m_meterValuesUpTo = kept.last().first;
    m_exportTimeoutTimer.start(std::chrono::milliseconds(m_exportTimeout));
    return true;
}

void SessionManager::_handleMeterValuesAnswer(const QString& messageId, bool delivered,
                                              const QString& errorCode)
{
    const Refusal refusal = refusalOf(errorCode);
    // An answer to a message already given up is ignored. Its rows are still in the store and go
    // out again with a later batch.
    if (m_request != Request::MeterValues || messageId != m_meterValuesMessage)
        return;
    m_exportTimeoutTimer.stop();
    // Copied before _finishRequest, which clears the session it is read from.
    const QUuid id = m_exportSession.id();
    if (delivered && m_meterValues)
        m_meterValues->remove(id, m_meterValuesUpTo);
    _finishRequest();
    // After a refusal the next pass may come soon as well, because the refused session is now
    // skipped and others can go ahead. A failure without an error code defers nothing, so the
    // whole export waits for the retry interval.
    if (delivered || _handleRefused(delivered ? Refusal::None : refusal, id)) {
        _scheduleExport(m_timings.soon);
        return;
    }
    _scheduleExport(m_retryInterval);
}

SessionManager::Refusal SessionManager::refusalOf(const QString& errorCode)
{
    // No code means that nothing was refused, for example when the request merely failed. A
    // payload fault is final, since the same content would be refused again.
    if (errorCode.isEmpty())
        return Refusal::None;
    return Ocpp::isPayloadFault(errorCode) ? Refusal::Final : Refusal::Resendable;
}

qint64 SessionManager::_longestRetry() const
{
    // An hour, unless the configured interval is longer. The back-off thus never falls below the
    // interval itself.
    return std::max<qint64>(m_retryInterval, 3600 * 1000);
}

void SessionManager::_clearDeferral(const QUuid& id)
{
    // The table is written only if the session really had a back-off, which spares a write for
    // each ordinary answer.
    if (m_deferred.remove(id))
        m_sessionDb->markRetry(id, {});
}

bool SessionManager::_handleRefused(Refusal refusal, const QUuid& id)
{
    if (refusal == Refusal::Final) {
        qCCritical(lcSession) << "_handleRefused"
                              << "The central system refused a message of session" << id
                              << "for its payload: its transaction is reported no further";
        // Takes effect in memory at once, so the session is skipped in this run even if storing
        // the refusal fails.
        m_dropped.insert(id);
        if (!m_sessionDb->markRefused(id))
            qCWarning(lcSession) << "_handleRefused"
                                 << "Could not store the refusal of" << id << "- kept for this run";
        _clearDeferral(id);
        _forgetKeptMeterValues(id);
        return true;
    }
    if (refusal == Refusal::Resendable) {
        // The first refusal creates the entry; later ones find it and continue its count.
        Deferral& deferral = m_deferred[id];
        // With an interval of 60 s the waits are 60, 120, 240, 480, 960 and 1920 s, and from the
        // seventh refusal on 3600 s. Limiting the shift to 20 keeps a high count from shifting the
        // value out of its 64 bits.
        ++deferral.refusals;
        // Doubling from the retry interval, up to an hour or the interval if that is longer.
        const qint64 wait =
            std::min(m_retryInterval << std::min(deferral.refusals - 1, 20), _longestRetry());
        // In memory the due time counts on the steady clock, so setting the wall clock does not
        // move it. The table gets a UTC time instead, because the steady count means nothing after
        // a restart.
        deferral.dueMs = Clock::steadyMs() + wait;
        if (!m_sessionDb->markRetry(
                id, {deferral.refusals, SystemClock::current().currentUtc().addMSecs(wait)}))
            qCWarning(lcSession) << "_handleRefused"
                                 << "Could not store the back-off of" << id
                                 << "- kept for this run";
        qCWarning(lcSession) << "_handleRefused"
                             << "The central system refused a message of session" << id
                             << "- again in" << wait << "ms";
        return true;
    }
    return false;
}

QSet<QUuid> SessionManager::_skippedSessions(qint64* nextDueMs) const
{
    // Dropped sessions are skipped for good and give no due time; only deferred ones set
    // *nextDueMs.
    QSet<QUuid> skipped = m_dropped;
    const qint64 now = Clock::steadyMs();
    *nextDueMs = -1;
    for (auto it = m_deferred.cbegin(); it != m_deferred.cend(); ++it) {
        // A session whose wait is over may be sent again, but its entry stays, so another refusal
        // goes on doubling instead of starting afresh.
        if (it->dueMs <= now)
            continue;
        skipped.insert(it.key());
        // The smallest wait wins: with 20000 and 5000 ms left, the caller gets 5000.
        const qint64 wait = it->dueMs - now;
        *nextDueMs = *nextDueMs < 0 ? wait : std::min(*nextDueMs, wait);
    }
    return skipped;
}

void SessionManager::_forgetKeptMeterValues(const QUuid& id)
{
    if (m_meterValues)
        m_meterValues->remove(id);
}

void SessionManager::_finishRequest()
{
    // The empty session is what marks the export as idle. All four fields belong to one request
    // and must be reset together, or a late answer could be matched to the next one.
    m_exportSession = ChargeSession();
    m_request = Request::None;
    m_meterValuesMessage.clear();
    m_meterValuesUpTo = -1;
}

// The answer's wait runs from the sending: a request queued behind slow calls is not late.
void SessionManager::_handleRequestSent()
{
    // A full time-out starts again here, replacing the one begun when the request was handed to
    // the backend.
    if (m_exportSession.isValid())
        m_exportTimeoutTimer.start(std::chrono::milliseconds(m_exportTimeout));
}

void SessionManager::_exportTimeout()
{
    // The request has not left the backend yet. Giving up now would queue the same message a
    // second time, so it gets another full wait.
    if (m_exportSession.isValid() && m_backend && m_backend->isTransactionCallWaiting()) {
        qCInfo(lcSession) << "_exportTimeout"
                          << "Request still waiting to be sent";
        m_exportTimeoutTimer.start(std::chrono::milliseconds(m_exportTimeout));
        return;
    }
    qCCritical(lcSession) << "_exportTimeout"
                          << "Export timed out! Running new export";
    // Cleared first, as _export would otherwise find the request still in flight and come straight
    // back here.
    _finishRequest();
    _export();
}

bool SessionManager::_takeAnswer(Request request, const QUuid& id, const char* operation)
{
    // Kind and session must both match: a late start answer must not end the wait for the stop of
    // the same session. The return value only tells whether the export was waiting; the callers
    // process the answer either way.
    if (m_request == request && m_exportSession.isValid() && m_exportSession.id() == id) {
        m_exportTimeoutTimer.stop();
        _finishRequest();
        return true;
    }
    // The export gave up on it and went on: the answer still belongs to its own session only.
    qCWarning(lcSession) << operation << "Late answer for session" << id
                         << "applied to its own record";
    return false;
}

void SessionManager::_handleStartResponse(bool accepted, const QUuid& id, int transaction,
                                          const QString& errorCode)
{
    qCDebug(lcSession) << "_handleStartResponse" << boolText(accepted) << id << transaction
                       << errorCode;
    const Refusal refusal = refusalOf(errorCode);
    if (id.isNull()) {
        qCCritical(lcSession) << "_handleStartResponse"
                              << "Answer without session ignored";
        return;
    }
    const bool awaited = _takeAnswer(Request::Start, id, "_handleStartResponse");
    // Read after _takeAnswer, so it is true for the awaited answer and also for a late one that
    // finds nothing in flight. If another request is under way, that one schedules the next pass.
    const bool idle = !m_exportSession.isValid();
    if (!accepted) {
        const bool handled = _handleRefused(refusal, id);
        // A late refusal still counts against its session but leaves the timer alone, as the
        // export has already moved on.
        if (awaited)
            _scheduleExport(handled ? m_timings.soon : std::chrono::milliseconds(m_retryInterval));
        return;
    }
    _clearDeferral(id);
    // 0 stands for "no transaction yet" in the stored rows. Kept with it, the session would have
    // its start reported over and over.
    if (transaction == 0) {
        qCCritical(lcSession) << "_handleStartResponse"
                              << "System returned Transaction ID 0. Trash session";
        m_sessionDb->removeSession(id);
        _forgetKeptMeterValues(id);
    } else {
        // Reloaded, so that what was stored meanwhile (such as the stop) is kept.
        ChargeSession stored = m_sessionDb->lookupSession(id);
        if (!stored.isValid()) {
            qCWarning(lcSession) << "_handleStartResponse"
                                 << "Session no longer stored:" << id;
        } else if (stored.ocppTransaction() != 0 && stored.ocppTransaction() != transaction) {
            qCCritical(lcSession) << "_handleStartResponse"
                                  << "Session" << id << "keeps transaction"
                                  << stored.ocppTransaction() << "- the central system opened"
                                  << transaction << "as well, which is stopped";
            // This happens when a start timed out and was sent again, and both were answered: if
            // 17 is stored and 18 arrives, the session keeps 17 and 18 is closed by a row of its
            // own.
            _stopOrphan(stored, transaction);
        } else {
            // The same number arriving twice ends here too and changes nothing.
            stored.setOcppTransaction(transaction);
            m_sessionDb->updateSession(stored);
        }
    }
    if (idle)
        _scheduleExport(m_timings.soon);
}

void SessionManager::_handleStopResponse(bool accepted, const QUuid& id, const QString& errorCode)
{
    qCDebug(lcSession) << "_handleStopResponse" << boolText(accepted) << id << errorCode;
    const Refusal refusal = refusalOf(errorCode);
    if (id.isNull()) {
        qCCritical(lcSession) << "_handleStopResponse"
                              << "Answer without session ignored";
        return;
    }
    const bool awaited = _takeAnswer(Request::Stop, id, "_handleStopResponse");
    const bool idle = !m_exportSession.isValid();
    if (!accepted) {
        const bool handled = _handleRefused(refusal, id);
        if (awaited)
            _scheduleExport(handled ? m_timings.soon : std::chrono::milliseconds(m_retryInterval));
        return;
    }
    m_deferred.remove(id);
    // An accepted stop completes the transaction, so the row and any values still kept for it go
    // together. For a row made by _stopOrphan this is the end as well.
    m_sessionDb->removeSession(id);
    _forgetKeptMeterValues(id);
    if (idle)
        _scheduleExport(m_timings.soon);
}

void SessionManager::_stopOrphan(const ChargeSession& session, int orphan)
{
    // A row of its own: its stop is stored, exported and retried like any other, also across
    // a restart, and the row goes once the central system has it.
    ChargeSession stop;
    // A fresh id keeps this row apart from the real session, whose own start, values and stop go
    // on unaffected.
    stop.setId(QUuid::createUuid());
    stop.setConnectorId(session.connectorId());
    stop.setTag(session.tag());
    stop.setReservationId(session.reservationId());
    stop.setStationIdentity(session.stationIdentity());
    stop.setStartTime(session.startTime());
    // Stop equals start in time and in reading, so the surplus transaction carries no energy: with
    // a start at 5000 Wh both readings are 5000. The energy itself is reported once, by the
    // session's own transaction.
    stop.setStopTime(session.startTime());
    stop.restoreReadings(session.startEnergy(), session.startEnergy());
    stop.setStopReason(StopReason::Other);
    // With its transaction already set, the row has no start left to report, only the stop.
    stop.setOcppTransaction(orphan);
    qCWarning(lcSession) << "_stopOrphan"
                         << "Transaction" << orphan << "of session" << session.id()
                         << "is stopped as" << stop.id() << "with meterStop = meterStart"
                         << session.startEnergy().wattHours();
    m_sessionDb->addSession(stop);
}

void SessionManager::_handleReconnectionAttempt(bool registered)
{
    // A lost or refused registration needs no action here, since _export checks the status itself
    // before it sends.
    if (registered)
        _scheduleExport(m_timings.soon);
}
