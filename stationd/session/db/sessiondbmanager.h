#pragma once

#include "chargesession.h"
#include "databasemanager.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

// The station's charging sessions in the table accounting: the durable queue of sessions that
// are running or not yet completely reported to the central system. Holds at most 300 rows;
// a full table drops its oldest sessions. Serves clearSessions on the bus.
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
    };
    static constexpr int ColumnCount = 15;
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
    // row was written; a failed write is simply overtaken by the next one.
    bool updateSessionProgress(const ChargeSession& session);
    void removeSession(const QUuid& id);
    // A default session (null id) when there is no such row.
    ChargeSession lookupSession(const QUuid& id);
    // Oldest start first.
    QList<QUuid> sessionIds();
    QList<QUuid> openSessionIds();
    // The oldest stopped session of the identity whose stop is not yet confirmed.
    ChargeSession nextStopToExport(const QString& stationIdentity);
    // The oldest session of the identity whose start is not yet reported.
    ChargeSession nextStartToExport(const QString& stationIdentity);
    // Stops a row left open by an earlier run at its last update, as a power loss. True when
    // the row was really updated.
    bool closeAbandonedSession(const QUuid& id, const std::optional<QString>& ocmf = {});
    // Marks every stored row as older than this run, keeping its last-update time (the stop
    // time of a row left open). True when the statement ran.
    bool markExistedAtStartup();
    // True also when the table cannot be read.
    bool sessionLimitReached();
    std::optional<int> sessionCount();

public Q_SLOTS:
    // The bus method; nothing else of this class may be a public slot, since the object is
    // exported with all of them.
    void clearSessions();

private:
    QList<QUuid> _sessionIds(const QString& statement,
                             const DatabaseManager::Bindings& bindings = {});
    QList<QUuid> _stopIdsToExport(const QString& stationIdentity);
    QList<QUuid> _startIdsToExport(const QString& stationIdentity);
    bool _removeOldestSession();
    void _createAccountingTable();
    void _checkAndUpdateAccountingSchema();

    DatabaseManager* m_database = nullptr;
};
