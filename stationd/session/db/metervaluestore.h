#pragma once

#include <QJsonObject>
#include <QList>
#include <QUuid>

#include <utility>

class DatabaseManager;

// The meter values of transactions that could not go to the central system when they were
// taken (offline, or before the transaction had its id), each an encoded OCPP meterValue with
// its own time stamp, kept in the station's database until the central system has them. At
// most PerTransaction values per session: a full session drops every second of its older
// values, so the kept ones still span it evenly and the newest (Transaction.End) stays.
class MeterValueStore {
public:
    static constexpr int PerTransaction = 60;

    // The database is not owned.
    explicit MeterValueStore(DatabaseManager* database);

    bool add(const QUuid& session, const QJsonObject& meterValue);
    // In the order they were taken, each with its row id.
    QList<std::pair<qint64, QJsonObject>> values(const QUuid& session);
    bool contains(const QUuid& session);
    // Sessions with kept values, the oldest value first.
    QList<QUuid> sessions();
    // The session's values up to that row id; all of them without one.
    bool remove(const QUuid& session, qint64 upToRowId = -1);
    // Values of sessions the session table no longer holds.
    void removeOrphans();

private:
    bool _thin(const QUuid& session);

    DatabaseManager* m_database;
};
