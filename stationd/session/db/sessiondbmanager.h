#pragma once

#include "chargesession.h"
#include "databasemanager.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// The station's charging sessions in the table accounting: the durable queue of sessions that
// are running or not yet completely reported to the central system. Holds at most 300 rows;
// a full table drops its oldest sessions. Serves clearSessions on the bus.
//
// A change the database cannot take now (a full disk) is kept in memory and written once it
// can (DatabaseManager::writeOrKeep); until then every read answers as if it were stored.
class SessionDBManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.halvern.stationcore.DatabaseManager.sessions")
public:
    enum class AccountingColumn : int {
        Id = 0,
        ConnectorId = 1,
        StartTimestamp = 2,
        StopTimestamp = 3,
        StartMeter = 4,
        StopMeter = 5,
        IdTag = 6,
        Exported = 7,
        ReservationId = 8,
        StopReason = 9,
        OcppTransaction = 10,
        StationIdentity = 11,
        LastUpdateTimestamp = 12,
        OpenChargeMeterRawData = 13,
        ExistedAtStartup = 14,
        // 1: the central system refused a transaction message of the session for its payload;
        // the session is reported no further.
        Refused = 15,
        // The central system's refusals of the session's message in a row that a resend may
        // mend, and when it goes again (UTC): the back-off holds across a restart.
        Retries = 16,
        RetryAt = 17,
    };
    static constexpr int ColumnCount = 18;
    static constexpr int SessionLimit = 300;

    // Creates the table, adds the columns older layouts lack and registers the bus object.
    // The database manager is not owned.
    explicit SessionDBManager(DatabaseManager* database, QObject* parent = nullptr);

    static QString toString(AccountingColumn column);
    static QString typeString(AccountingColumn column);

    // At the limit the sessions with the earliest start go first.
    void addSession(const ChargeSession& session);
    // A session without row is not stored.
    void updateSession(const ChargeSession& session);
    // Only the stop reading and the last-update time of a running session's row: cheap enough
    // for every meter value, so that a restart closes it at what was last sent. True when the
    // row was written; a failed write is kept and retried as the stored row with this reading.
    bool updateSessionProgress(const ChargeSession& session);
    void removeSession(const QUuid& id);
    // A default session (null id) when there is no such row.
    ChargeSession lookupSession(const QUuid& id);
    // Oldest start first.
    QList<QUuid> sessionIds();
    QList<QUuid> openSessionIds();
    // The oldest stopped session of the identity whose stop is not yet confirmed, passing over
    // the skipped ones.
    ChargeSession nextStopToExport(const QString& stationIdentity, const QSet<QUuid>& skipped = {});
    // The oldest session of the identity whose start is not yet reported, passing over the
    // skipped ones.
    ChargeSession nextStartToExport(const QString& stationIdentity,
                                    const QSet<QUuid>& skipped = {});
    // Stops a row left open by an earlier run at its last update, as a power loss. True when
    // the row was really updated.
    bool closeAbandonedSession(const QUuid& id, const std::optional<QString>& ocmf = {});
    // Marks every stored row as older than this run, keeping its last-update time (the stop
    // time of a row left open). True when the statement ran.
    bool markExistedAtStartup();
    // Marks the session as one the central system refused for good. True when it was written.
    bool markRefused(const QUuid& id);
    QSet<QUuid> refusedSessionIds();
    struct Retry {
        int refusals = 0;
        QDateTime due;
    };
    // Stores the session's back-off; 0 refusals clears it. True when it was written.
    bool markRetry(const QUuid& id, const Retry& retry);
    QHash<QUuid, Retry> retries();
    // True also when the table cannot be read.
    bool sessionLimitReached();
    std::optional<int> sessionCount();

public Q_SLOTS:
    // The bus method; nothing else of this class may be a public slot, since the object is
    // exported with all of them.
    void clearSessions();

private:
    enum class Change { Add, Update, Remove };
    struct Unsaved {
        Change change = Change::Update;
        ChargeSession session;
    };

    void _write(const QUuid& id, Change change, const ChargeSession& session);
    bool _storeUnsaved(const QUuid& id);
    bool _insert(const ChargeSession& session);
    bool _update(const ChargeSession& session);
    // The stored ids in their order, with what waits to be written taken in.
    QList<QUuid> _withUnsaved(QList<QUuid> ids, bool openOnly) const;
    // The earliest start among the stored candidates and the unsaved sessions that match.
    ChargeSession _nextToExport(const QList<QUuid>& storedIds, const QSet<QUuid>& skipped,
                                const std::function<bool(const ChargeSession&)>& matches);
    QList<QUuid> _sessionIds(const QString& statement,
                             const DatabaseManager::Bindings& bindings = {});
    QList<QUuid> _stopIdsToExport(const QString& stationIdentity);
    QList<QUuid> _startIdsToExport(const QString& stationIdentity);
    bool _removeOldestSession();
    void _trimToLimit();
    void _createAccountingTable();
    void _checkAndUpdateAccountingSchema();

    DatabaseManager* m_database = nullptr;
    QHash<QUuid, Unsaved> m_unsaved;
};
