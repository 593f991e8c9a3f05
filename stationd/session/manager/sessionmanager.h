#pragma once

#include "chargesession.h"
#include "clocktimer.h"
#include "commontypes.h"
#include "finalcost.h"
#include "runningcost.h"
#include "runningcostinfo.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <chrono>

class Backend;
class MeterValueStore;
class SessionDBManager;
class SessionStationLink;
class TokenDBManager;

// The session manager's fixed waits, in one place so that tests can shorten them.
struct SessionTimings {
    // After a stop, a registration or an accepted answer.
    std::chrono::milliseconds soon{250};
    // While the backend is not registered, the oldest unreported start waits for the clock, or
    // sessions were shifted after a clock change.
    std::chrono::milliseconds waitPoll{5000};
    // Between the attempts to close sessions with the signed data of their meter sessions.
    std::chrono::milliseconds signedDataWait{4000};
    std::chrono::milliseconds clockCheck{15000};
    // One second of "ocpp/TransactionMessageRetryInterval".
    std::chrono::milliseconds retrySecond{1000};
    // A configured 0 would poll the table without pause.
    std::chrono::milliseconds minimumRetry{1000};
    // Longer than the backend's own call time-out, whose failure then ends the wait first; an
    // answer that comes later still is applied to its own session only.
    std::chrono::milliseconds minimumAnswerTimeout{60000};
};

// The registry of the running charging sessions and their reporter to the central system. Every
// session is a row of the session table, which is the durable queue of what is still to be
// reported: stops first, oldest first, one request in flight, driven by the export timer and the
// answer time-out. A row leaves the table only when the central system has confirmed its stop or
// has answered its start with transaction id 0. A message the central system refuses never holds
// up the other transactions: refused for its payload, that transaction is reported no further
// (its row stays, marked, also across restarts); refused otherwise, it waits a growing interval
// while the others go on, stored with the row so that a restart keeps to it. A transaction id
// the central system gives a session that already has another is closed with a StopTransaction
// of its own, so that every transaction it opened is stopped once. After a restart it closes the
// sessions an earlier run left open and offers them to the outlets for resumption. Published at
// /SessionManager: its public slots are exactly the bus methods, since the registration exports
// every public slot.
class SessionManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.halvern.stationcore.SessionManager")
public:
    // Remembers the sessions left open by an earlier run, marks every stored session as older
    // than this run and registers on the bus. The tables are not owned.
    SessionManager(SessionDBManager* sessionDb, TokenDBManager* tokenDb, QObject* parent = nullptr);
    ~SessionManager() override;

    // Taken by managers built afterwards.
    static void setTimings(const SessionTimings& timings);
    static SessionTimings timings();

    // Not owned; none: a station without outlets.
    void setStationLink(SessionStationLink* link);
    // Not owned; none: a transaction's meter values that cannot go out at once are not kept.
    void setMeterValueStore(MeterValueStore* store);

    // Start-up recovery, after reading the settings; once, after the station has been built.
    void setup();
    // The retry interval and the answer time-out; read once the settings files are loaded.
    void readSettings();
    void setBackend(Backend* backend);

    // A record without id is started here, so the caller's record gets its id and start time.
    void registerStart(ChargeSession& session);
    // A running record is stopped here with reason Other.
    void registerStop(ChargeSession& session);
    QList<ChargeSession> activeSessions() const;
    void updateSession(const ChargeSession& session);
    // The running session's latest reading and time, with each of its meter values.
    void updateSessionProgress(const ChargeSession& session);
    // A meter value of the session's transaction goes out at once only when the central system
    // is there, the transaction has its id (given in transaction) and nothing older of it waits;
    // otherwise it is kept and delivered, in order, before the transaction's stop.
    bool mustKeepMeterValues(const Backend& backend, const ChargeSession& session,
                             int* transaction);
    // One encoded meterValue of the session; nothing is kept without a store.
    void keepMeterValue(const ChargeSession& session, const QJsonArray& encoded);
    bool sessionLimitReached();
    // The restart session of the port, or a default record. A closed session is handed out once;
    // a saved tag is offered again on every call.
    ChargeSession takeRestartSession(int port);

    void notifyEvseAuthorized(int port);
    void notifyEvseDeauthorized(int port);
    // Publishes the cost the outlet computed with the prices in force (idle prices unless the
    // state is "Charging") and, before the next period has begun, the next prices.
    void reportRunningCost(int port, double cost, const RunningCostInfo& info);
    void clearRunningCost(int port);
    void reportFinalCost(int port, const CostInformationTypes::FinalCost& cost);

    qint64 retryInterval() const { return m_retryInterval; }
    qint64 exportTimeout() const { return m_exportTimeout; }

public Q_SLOTS:
    void startSession(int port);
    void stopSession(int port);
    void PauseSession(int port);
    void ResumeSession(int port);
    // The braced ids of the running sessions.
    QStringList sessions();
    // The stored session of the id, braced or not; empty for an unknown id or no UUID.
    QVariantMap getSession(const QString& id);
    // Of whatever record the outlet holds, also of a stopped session; in kWh.
    double getActiveSessionEnergy(int port);
    // Empty unless the outlet's record is a running session.
    QVariantMap getActiveSessionDataByPort(int port);
    QString GetMac(int port);

    // Parameter names are the published argument names.
Q_SIGNALS:
    void EvseAuthorized(uchar port);
    void EvseDeauthorized(uchar port);
    void SetCpStateMode(uchar port, CommonTypes::CpStateMode CpStateMode);
    void RunningCostDataChanged(uchar port, const CostInformationTypes::RunningCost& properties);
    void FinalCostDataChanged(uchar port, const CostInformationTypes::FinalCost& properties);

private Q_SLOTS:
    void _export();
    void _exportTimeout();
    void _handleRequestSent();
    void _handleStartResponse(bool accepted, const QUuid& id, int transaction,
                              const QString& errorCode);
    void _handleStopResponse(bool accepted, const QUuid& id, const QString& errorCode);
    void _handleMeterValuesAnswer(const QString& messageId, bool delivered,
                                  const QString& errorCode);
    void _keepReturnedMeterValues(int connectorId, int transactionId, const QJsonArray& meterValue);
    void _handleReconnectionAttempt(bool registered);
    void _timeChanged(qint64 deltaMs);
    void _checkForReasonableTime();
    void _closeAbandonedSessions();
    void _checkPersistedTags();

private:
    enum class Request { None, Start, Stop, MeterValues };
    enum class Refusal { None, Resendable, Final };
    struct Deferral {
        qint64 dueMs = 0;
        int refusals = 0;
    };

    void _prepareRestart();
    bool _closeAbandonedSession(const QUuid& id);
    bool _closeAbandonedSessionWithOcmfData(const QUuid& id);
    void _send(Request request, const ChargeSession& session);
    // True when kept values of the session went out (or wait for a retry).
    bool _sendKeptMeterValues(const ChargeSession& session);
    void _forgetKeptMeterValues(const QUuid& id);
    // True when the answer is the one the export waits for; the request is then finished.
    bool _takeAnswer(Request request, const QUuid& id, const char* operation);
    void _finishRequest();
    static Refusal refusalOf(const QString& errorCode);
    // After a failed answer: true when a refusal took care of the session (dropped or put back).
    bool _handleRefused(Refusal refusal, const QUuid& id);
    // The central system answered the session's start again, with another transaction id: that
    // one is stopped at once, as a transaction without energy.
    void _stopOrphan(const ChargeSession& session, int orphan);
    // A session answered at last waits no longer, also after a restart.
    void _clearDeferral(const QUuid& id);
    qint64 _longestRetry() const;
    // The sessions the export passes over now, and when the next deferred one is due (-1: none).
    QSet<QUuid> _skippedSessions(qint64* nextDueMs) const;
    void _scheduleExport(std::chrono::milliseconds delay);
    void _scheduleExport(qint64 delayMs);
    // Never takes back a transaction id that the table already holds.
    void _storeSession(const ChargeSession& session);

    SessionTimings m_timings;
    QHash<QUuid, ChargeSession> m_activeSessions;
    QList<QUuid> m_abandonedSessions;
    QList<ChargeSession> m_restartSessions;
    ClockTimer m_exportTimer;
    ClockTimer m_exportTimeoutTimer;
    // The session of the request in flight.
    ChargeSession m_exportSession;
    Request m_request = Request::None;
    qint64 m_retryInterval = 0;
    qint64 m_exportTimeout = 0;
    QPointer<Backend> m_backend;
    SessionDBManager* m_sessionDb = nullptr;
    TokenDBManager* m_tokenDb = nullptr;
    SessionStationLink* m_stationLink = nullptr;
    MeterValueStore* m_meterValues = nullptr;
    // The kept values in flight: the call's id and the last row it carries.
    QString m_meterValuesMessage;
    qint64 m_meterValuesUpTo = -1;
    QDateTime m_lastTimeCheck;
    ClockTimer m_timeCheckTimer;
    int m_closingAttempts = 0;
    // Sessions whose transaction the central system refused for good; stored with the row.
    QSet<QUuid> m_dropped;
    QHash<QUuid, Deferral> m_deferred;
};
