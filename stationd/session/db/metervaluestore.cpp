/*
 * Keeps JSON meter values as rows of one table, grouped by session and ordered by row id. A sender
 * reads them with sessions() and values(), and then passes the last row id it has dealt with to
 * remove(), so that values added in the meantime stay. When a session is full, add() thins its
 * rows before it inserts the new one. The DatabaseManager must outlive the store, which keeps only
 * a pointer to it.
 */
#include "metervaluestore.h"

#include "databasemanager.h"
#include "logging.h"

#include <QJsonDocument>
#include <QSqlQuery>

#include <limits>

namespace {
// The text form in the sessionId column. Queries compare it as text, so another form would no
// longer find the rows already stored.
QString braced(const QUuid& id)
{
    return id.toString(QUuid::WithBraces);
}
} // namespace

MeterValueStore::MeterValueStore(DatabaseManager* database)
    : m_database(database)
{
    // AUTOINCREMENT keeps SQLite from giving out the id of a deleted row again, so ids follow the
    // order of insertion and an upToRowId does not reach newer values.
    if (!m_database->executeQuery(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS transactionmetervalues (rowId INTEGER PRIMARY KEY "
            "AUTOINCREMENT, sessionId TEXT NOT NULL, meterValue TEXT NOT NULL)")))
        qCCritical(lcDatabaseSession) << "MeterValueStore"
                                      << "Failed to create table transactionmetervalues";
}

bool MeterValueStore::add(const QUuid& session, const QJsonObject& meterValue)
{
    const auto count = m_database->countRows(QStringLiteral("transactionmetervalues"),
                                             QStringLiteral("sessionId = :id"),
                                             {{QStringLiteral(":id"), braced(session)}});
    // A count that failed does not stop the insert; only a failed thinning does.
    if (count && *count >= PerTransaction && !_thin(session))
        return false;
    const QString text =
        QString::fromUtf8(QJsonDocument(meterValue).toJson(QJsonDocument::Compact));
    if (!m_database->executeQuery(
            QStringLiteral(
                "INSERT INTO transactionmetervalues (sessionId, meterValue) VALUES (:id, :value)"),
            {{QStringLiteral(":id"), braced(session)}, {QStringLiteral(":value"), text}})) {
        qCCritical(lcDatabaseSession) << "MeterValueStore::add"
                                      << "Could not keep the meter value of" << session;
        return false;
    }
    return true;
}

// Every second row but the newest, so that the rest is spread over the whole session.
bool MeterValueStore::_thin(const QUuid& session)
{
    const QList<std::pair<qint64, QJsonObject>> kept = values(session);
    qCWarning(lcDatabaseSession) << "MeterValueStore"
                                 << "Meter values of" << session << "thinned out:" << kept.size()
                                 << "kept";
    return m_database->runInTransaction([&] {
        // With 60 values, i takes 1, 3 and so on up to 57: 29 rows go and 31 stay, among them the
        // first and the newest, index 59. The insert in add() then makes 32.
        for (qsizetype i = 1; i + 1 < kept.size(); i += 2) {
            if (!m_database->executeQuery(
                    QStringLiteral("DELETE FROM transactionmetervalues WHERE rowId = :row"),
                    {{QStringLiteral(":row"), kept[i].first}}))
                return false;
        }
        return true;
    });
}

QList<std::pair<qint64, QJsonObject>> MeterValueStore::values(const QUuid& session)
{
    QList<std::pair<qint64, QJsonObject>> result;
    auto query = m_database->executeQuery(
        QStringLiteral("SELECT rowId, meterValue FROM transactionmetervalues WHERE sessionId = "
                       ":id ORDER BY rowId ASC"),
        {{QStringLiteral(":id"), braced(session)}});
    // A failed query looks the same to the caller as a session without values.
    if (!query)
        return result;
    while (query->next())
        result.append({query->value(0).toLongLong(),
                       QJsonDocument::fromJson(query->value(1).toString().toUtf8()).object()});
    return result;
}

bool MeterValueStore::contains(const QUuid& session)
{
    const auto count = m_database->countRows(QStringLiteral("transactionmetervalues"),
                                             QStringLiteral("sessionId = :id"),
                                             {{QStringLiteral(":id"), braced(session)}});
    return count && *count > 0;
}

QList<QUuid> MeterValueStore::sessions()
{
    QList<QUuid> ids;
    // With rows 1 for A, 2 for B and 3 for A, the order is A, B. Once row 1 is removed, A's oldest
    // row is 3 and B comes first.
    auto query = m_database->executeQuery(
        QStringLiteral("SELECT sessionId FROM transactionmetervalues GROUP BY sessionId ORDER BY "
                       "min(rowId) ASC"));
    if (!query)
        return ids;
    while (query->next())
        ids << QUuid::fromString(query->value(0).toString());
    return ids;
}

bool MeterValueStore::remove(const QUuid& session, qint64 upToRowId)
{
    // A negative id becomes the largest qint64, so one statement serves both cases.
    const qint64 last = upToRowId < 0 ? std::numeric_limits<qint64>::max() : upToRowId;
    return m_database->deleteRows(
        QStringLiteral("transactionmetervalues"),
        QStringLiteral("sessionId = :id AND rowId <= :row"),
        {{QStringLiteral(":id"), braced(session)}, {QStringLiteral(":row"), last}});
}

void MeterValueStore::removeOrphans()
{
    // Ids are compared as text, so accounting has to hold them in the same braced form. An empty
    // accounting table makes each stored value an orphan.
    m_database->deleteRows(QStringLiteral("transactionmetervalues"),
                           QStringLiteral("sessionId NOT IN (SELECT id FROM accounting)"));
}
