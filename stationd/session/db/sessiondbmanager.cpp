/*
 * Keeps the station's charging sessions in the accounting table and tells which are open or next
 * to export. Adding, changing and removing pass through _write, which puts the change in m_unsaved
 * and hands the database manager a call to _storeUnsaved. Until that write succeeds or is given
 * up, lookups, id lists and the export choice prefer the waiting change to the stored row. Closing
 * an abandoned session and the refusal and retry marks go straight to the table. The constructor
 * must create the table, complete its columns and trim it, in that order, before other methods
 * run.
 */
#include "sessiondbmanager.h"

#include "busnames.h"
#include "dbusmanager.h"
#include "logging.h"
#include "sessiondbmanageradaptor.h"
#include "systemclock.h"

#include <QPointer>
#include <QSqlQuery>

#include <memory>

namespace {
using Column = SessionDBManager::AccountingColumn;

// The SQL texts below spell the table name out as well, so a new name has to be put in both
// places.
const QString Accounting = QStringLiteral("accounting");
const QString Garbage = QStringLiteral("GARBAGE");

// lookupSession reads the result by position, so the order here is part of its code: 0 is id, 4
// and 5 are the meters, 12 is existedAtStartup. A new column belongs at the end, or the numbers
// there have to move along.
const QString SessionSelect = QStringLiteral(
    "SELECT id, connectorId, startTimestamp, stopTimestamp, startMeter, stopMeter, idTag, "
    "reservationId, stopReason, ocppTransaction, stationIdentity, openChargeMeterRawData, "
    "existedAtStartup FROM accounting WHERE id = :id");

// Text columns never receive NULL: the export queries compare with the empty text.
QString text(const QString& value)
{
    // A null QString would be bound as SQL NULL, and both = '' and != '' are not true for NULL, so
    // such a row would drop out of the queries that test a column either way.
    return value.isNull() ? QStringLiteral("") : value;
}

// UTC keeps the text order equal to the time order, which every id list relies on.
QString timeText(const QDateTime& time)
{
    // 12:00:00 at +02:00 is stored as 10:00:00 with a trailing Z. Fractions of a second are cut,
    // so two sessions started within one second get the same text. An invalid time becomes the
    // empty text, which the queries read as not set.
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QStringLiteral("");
}

QString nowText()
{
    return timeText(SystemClock::current().currentUtc());
}

// A stored time without zone was written as UTC.
QDateTime readTime(const QString& stored, bool& lackedZone)
{
    // ISO text is tried first and Qt's text format only when that fails. Text that fits neither,
    // the empty one included, gives an invalid time.
    QDateTime time = QDateTime::fromString(stored, Qt::ISODate);
    if (!time.isValid())
        time = QDateTime::fromString(stored, Qt::TextDate);
    // Text with a Z or an offset parses to another time spec. Without one, 10:00:00 is relabelled
    // as 10:00:00 UTC and not converted, since a conversion would shift it by the station's own
    // offset. An invalid time also has the local spec, so the flag is set for empty text too, and
    // callers have to check validity before they trust it.
    lackedZone = time.timeSpec() == Qt::LocalTime;
    if (lackedZone)
        time = QDateTime(time.date(), time.time(), Qt::UTC);
    return time;
}

// Ids are stored and searched as text, so every statement must bind this same form: an id without
// braces would match no row.
QString braced(const QUuid& id)
{
    return id.toString(QUuid::WithBraces);
}

// A number outside the enumerators' range, as a damaged row may hold, becomes Other, so the cast
// below cannot yield a value beyond its two ends.
StopReason stopReasonOf(int number)
{
    if (number < static_cast<int>(StopReason::EmergencyStop) ||
        number > static_cast<int>(StopReason::InvalidTime))
        return StopReason::Other;
    return static_cast<StopReason>(number);
}

// The session's values for every column but id, exported and lastUpdateTimestamp.
DatabaseManager::Bindings sessionBindings(const ChargeSession& session)
{
    // _insert and _update share these names and add :id themselves; a column added here needs its
    // placeholder in both statements. The last entry is stamped when the statement is about to
    // run, so a change that waited carries the time of its write and not the time it was handed
    // in.
    return {
        {QStringLiteral(":connectorId"), session.connectorId()},
        {QStringLiteral(":startTimestamp"), timeText(session.startTime())},
        {QStringLiteral(":stopTimestamp"), timeText(session.stopTime())},
        {QStringLiteral(":startMeter"), session.startEnergy().wattHours()},
        {QStringLiteral(":stopMeter"), session.stopEnergy().wattHours()},
        {QStringLiteral(":idTag"), text(session.tag()->toString())},
        {QStringLiteral(":reservationId"), session.reservationId()},
        {QStringLiteral(":stopReason"), static_cast<int>(session.stopReason())},
        {QStringLiteral(":ocppTransaction"), session.ocppTransaction()},
        {QStringLiteral(":stationIdentity"), text(session.stationIdentity())},
        {QStringLiteral(":openChargeMeterRawData"), text(session.openChargeMeterRawData())},
        {QStringLiteral(":existedAtStartup"), session.existedAtStartup() ? 1 : 0},
        {QStringLiteral(":lastUpdateTimestamp"), nowText()},
    };
}
} // namespace

SessionDBManager::SessionDBManager(DatabaseManager* database, QObject* parent)
    : QObject(parent)
    , m_database(database)
{
    // The adaptor is a child of this object and is deleted with it. It is created before the
    // registration, so the object already has its interface when it appears on the bus. A failed
    // registration is only logged, and the table works without it.
    new SessionDBManagerAdaptor(this);
    if (!DBusManager::instance().registerObject(StationCorePaths::DatabaseManagerSessions, this))
        qCWarning(lcDatabaseSession)
            << "SessionDBManager"
            << "could not register" << StationCorePaths::DatabaseManagerSessions;
    _createAccountingTable();
    // Has to follow the creation, which gives a table to inspect, and precede any statement that
    // names a column an existing table may lack.
    _checkAndUpdateAccountingSchema();
    _trimToLimit();
}

// These names form the table's layout, both when it is created and when it is compared, and the
// SQL texts use them literally. Renaming one makes the layout check add a new column beside the
// old one, whose values stay behind. The switch has no default branch, so a compiler can warn
// about an enumerator without a name.
QString SessionDBManager::toString(AccountingColumn column)
{
    switch (column) {
    case Column::Id:
        return QStringLiteral("id");
    case Column::ConnectorId:
        return QStringLiteral("connectorId");
    case Column::StartTimestamp:
        return QStringLiteral("startTimestamp");
    case Column::StopTimestamp:
        return QStringLiteral("stopTimestamp");
    case Column::StartMeter:
        return QStringLiteral("startMeter");
    case Column::StopMeter:
        return QStringLiteral("stopMeter");
    case Column::IdTag:
        return QStringLiteral("idTag");
    case Column::Exported:
        return QStringLiteral("exported");
    case Column::ReservationId:
        return QStringLiteral("reservationId");
    case Column::StopReason:
        return QStringLiteral("stopReason");
    case Column::OcppTransaction:
        return QStringLiteral("ocppTransaction");
    case Column::StationIdentity:
        return QStringLiteral("stationIdentity");
    case Column::LastUpdateTimestamp:
        return QStringLiteral("lastUpdateTimestamp");
    case Column::OpenChargeMeterRawData:
        return QStringLiteral("openChargeMeterRawData");
    case Column::ExistedAtStartup:
        return QStringLiteral("existedAtStartup");
    case Column::Refused:
        return QStringLiteral("refused");
    case Column::Retries:
        return QStringLiteral("retries");
    case Column::RetryAt:
        return QStringLiteral("retryAt");
    }
    qCCritical(lcDatabase) << "toString"
                           << "Invalid enum! Returning garbage";
    return Garbage;
}

// The type also picks the default in _checkAndUpdateAccountingSchema: TEXT gets the empty text,
// anything else 0. Times are TEXT because they are compared and sorted as ISO strings.
QString SessionDBManager::typeString(AccountingColumn column)
{
    switch (column) {
    case Column::ConnectorId:
    case Column::StartMeter:
    case Column::StopMeter:
    case Column::Exported:
    case Column::ReservationId:
    case Column::StopReason:
    case Column::OcppTransaction:
    case Column::ExistedAtStartup:
    case Column::Refused:
    case Column::Retries:
        return QStringLiteral("INTEGER");
    case Column::Id:
    case Column::StartTimestamp:
    case Column::StopTimestamp:
    case Column::IdTag:
    case Column::StationIdentity:
    case Column::LastUpdateTimestamp:
    case Column::OpenChargeMeterRawData:
    case Column::RetryAt:
        return QStringLiteral("TEXT");
    }
    qCCritical(lcDatabase) << "typeString"
                           << "Invalid enum! Returning garbage";
    return Garbage;
}

// --- Table and layout ---

void SessionDBManager::_createAccountingTable()
{
    // Walks the enumeration by number, so its values must run from 0 to ColumnCount - 1 without a
    // gap; a gap would put a column named GARBAGE into the table.
    QStringList columns;
    for (int i = 0; i < ColumnCount; ++i) {
        const auto column = static_cast<AccountingColumn>(i);
        columns << QStringLiteral("%1 %2").arg(toString(column), typeString(column));
    }
    m_database->createTable(Accounting, columns.join(QStringLiteral(", ")),
                            toString(AccountingColumn::Id));
}

// Compares the stored columns by name with the enumeration and adds those that are absent; columns
// the enumeration doesn't know are left alone. When the layout can't be read nothing is changed,
// since every column would then look absent.
void SessionDBManager::_checkAndUpdateAccountingSchema()
{
    static constexpr char Name[] = "_checkAndUpdateAccountingSchema";
    auto query = m_database->executeQuery(QStringLiteral("PRAGMA table_info(accounting);"));
    if (!query)
        return;
    QStringList present;
    // Field 1 of a table_info row is the column's name.
    while (query->next())
        present << query->value(1).toString();

    QStringList additions;
    for (int i = 0; i < ColumnCount; ++i) {
        const auto column = static_cast<AccountingColumn>(i);
        const QString name = toString(column);
        if (present.contains(name))
            continue;
        qCCritical(lcDatabaseSession) << Name << "Schema didn't contain:" << name;
        // A default lets the old rows match the export queries, which compare with '' and 0.
        const QString type = typeString(column);
        const QString defaultValue =
            type == QLatin1String("TEXT") ? QStringLiteral("''") : QStringLiteral("0");
        // For a table without the refused column this gives ALTER TABLE accounting ADD COLUMN
        // refused INTEGER DEFAULT 0, and SQLite then shows 0 in the existing rows.
        additions << QStringLiteral("ALTER TABLE accounting ADD COLUMN %1 %2 DEFAULT %3")
                         .arg(name, type, defaultValue);
    }
    if (additions.isEmpty())
        return;
    // All columns come, or none: the next start tries again from the same layout.
    m_database->runInTransaction([&] {
        // The first statement that fails ends the loop, and the false result takes back the
        // columns added before it.
        for (const QString& statement : std::as_const(additions)) {
            qCCritical(lcDatabaseSession) << Name << "Adding:" << statement;
            if (!m_database->executeQuery(statement))
                return false;
        }
        return true;
    });
}

// --- Rows ---

bool SessionDBManager::_removeOldestSession()
{
    // Goes by the smallest start text and not by an id. The empty text sorts before any time, so a
    // row without a start counts as the oldest. In an empty table min gives NULL, which equals
    // nothing, and no row is deleted.
    return m_database->deleteRows(
        Accounting,
        QStringLiteral("startTimestamp = (SELECT min(startTimestamp) FROM accounting)"));
}

// Called from the constructor only; afterwards _insert keeps the table within the limit. An
// unreadable count leaves the rows as they are.
void SessionDBManager::_trimToLimit()
{
    // An older store may hold more rows than the limit; trimmed one row per insert, every
    // insert would count and search the whole table.
    const auto count = m_database->countRows(Accounting);
    if (!count || *count <= SessionLimit)
        return;
    // The inner query picks the newest rows to keep and the rest are deleted in one statement.
    // Start texts have whole seconds, so rowid settles a tie in favour of the row inserted later.
    const bool trimmed = m_database->deleteRows(
        Accounting,
        QStringLiteral("id NOT IN (SELECT id FROM accounting "
                       "ORDER BY startTimestamp DESC, rowid DESC LIMIT :limit)"),
        {{QStringLiteral(":limit"), SessionLimit}});
    if (trimmed)
        qCWarning(lcDatabaseSession) << "_trimToLimit"
                                     << "Dropped the oldest" << *count - SessionLimit
                                     << "sessions above the limit of" << SessionLimit;
    else
        qCCritical(lcDatabaseSession) << "_trimToLimit"
                                      << "Could not drop the sessions above the limit";
}

// Returns nothing to the caller: a write that fails now may be kept by the database manager, and
// lookupSession already returns the new session meanwhile.
void SessionDBManager::addSession(const ChargeSession& session)
{
    _write(session.id(), Change::Add, session);
}

void SessionDBManager::updateSession(const ChargeSession& session)
{
    _write(session.id(), Change::Update, session);
}

// A removal needs no more than the id, so an otherwise blank session fills the map entry.
void SessionDBManager::removeSession(const QUuid& id)
{
    ChargeSession removed;
    removed.setId(id);
    _write(id, Change::Remove, removed);
}

// Records the change first and writes second, so reads see it even while the disk fails. There is
// one entry for each session, and a newer change replaces the one that waits: an insert followed
// by two updates ends as one insert with the last state.
void SessionDBManager::_write(const QUuid& id, Change change, const ChargeSession& session)
{
    // Must be looked up before the insert below replaces the entry. Without the switch back to
    // Add, the UPDATE would find no row, still run without error, and the session would be lost.
    const auto waiting = m_unsaved.constFind(id);
    // A session whose first insert still waits is inserted with its latest state.
    if (change == Change::Update && waiting != m_unsaved.cend() && waiting->change == Change::Add)
        change = Change::Add;
    m_unsaved.insert(id, {change, session});

    // Indexed by the number of the change, so the order has to follow the enumerators of Change.
    static const char* const Verbs[] = {"start", "update", "removal"};
    const QString what =
        QStringLiteral("session %1 (%2, port %3, tag %4)")
            .arg(braced(id), QLatin1String(Verbs[int(change)]))
            .arg(session.connectorId())
            .arg(change == Change::Remove || !session.tag() ? QString()
                                                            : session.tag()->toString());
    // One key for each session, so its later changes are handed over under the same key. The call
    // carries just the id, and _storeUnsaved looks up the state when it runs, so a late attempt
    // writes the newest state and not the one of the first try.
    const QString key = QStringLiteral("session ") + braced(id);
    // The table may go before the database, which tries its kept writes once more at its end.
    const auto store = [table = QPointer<SessionDBManager>(this), id] {
        return table && table->_storeUnsaved(id);
    };
    // A stored change was already taken out by _storeUnsaved. One that was neither written nor
    // kept is dropped here; left in the map, it would hide the table's row from reads with no
    // write pending to settle it.
    if (!m_database->writeOrKeep(key, what, store) && !m_database->isKept(key))
        m_unsaved.remove(id);
}

// Runs the waiting change of one session. Nothing waiting counts as success, so a repeated call
// after the write was done ends quietly.
bool SessionDBManager::_storeUnsaved(const QUuid& id)
{
    const auto unsaved = m_unsaved.constFind(id);
    if (unsaved == m_unsaved.cend())
        return true;
    bool stored = false;
    switch (unsaved->change) {
    case Change::Add:
        stored = _insert(unsaved->session);
        break;
    case Change::Update:
        stored = _update(unsaved->session);
        break;
    case Change::Remove:
        stored = m_database->deleteRows(Accounting, QStringLiteral("id = :id"),
                                        {{QStringLiteral(":id"), braced(id)}});
        break;
    }
    // After a failure the entry stays, so reads go on returning the change and the next attempt
    // still finds it.
    if (stored)
        m_unsaved.remove(id);
    return stored;
}

// exported starts as the literal 0. refused, retries and retryAt aren't named, so a new row holds
// their column defaults, NULL where the column has none; the queries on those marks have to cope
// with both.
bool SessionDBManager::_insert(const ChargeSession& session)
{
    static const QString Insert = QStringLiteral(
        "INSERT INTO accounting (id, connectorId, startTimestamp, stopTimestamp, startMeter, "
        "stopMeter, idTag, exported, reservationId, stopReason, ocppTransaction, "
        "stationIdentity, lastUpdateTimestamp, openChargeMeterRawData, existedAtStartup) "
        "VALUES (:id, :connectorId, :startTimestamp, :stopTimestamp, :startMeter, :stopMeter, "
        ":idTag, 0, :reservationId, :stopReason, :ocppTransaction, :stationIdentity, "
        ":lastUpdateTimestamp, :openChargeMeterRawData, :existedAtStartup)");

    // Dropping the oldest rows and the insert go together: a failed insert keeps them.
    return m_database->runInTransaction([&] {
        // Counted inside the transaction, so the number still holds when the row goes in. At the
        // limit the oldest goes first, which keeps the table from growing past it. An unreadable
        // count refuses the insert, as the limit couldn't be kept.
        const auto count = m_database->countRows(Accounting);
        if (!count) {
            qCCritical(lcDatabaseSession) << "addSession"
                                          << "failed to read from database";
            return false;
        }
        if (*count >= SessionLimit) {
            qCWarning(lcDatabaseSession) << "addSession"
                                         << "Session limit reached. Dropping oldest session";
            if (!_removeOldestSession())
                return false;
        }
        DatabaseManager::Bindings bindings = sessionBindings(session);
        bindings.insert(QStringLiteral(":id"), braced(session.id()));
        if (!m_database->executeQuery(Insert, bindings)) {
            qCCritical(lcDatabaseSession) << "addSession"
                                          << "Insert session failed:" << Insert;
            return false;
        }
        return true;
    });
}

// Writes the whole record except exported and the refusal and retry marks, which keep their stored
// values. True means that the statement ran; an id without a row gives true as well.
bool SessionDBManager::_update(const ChargeSession& session)
{
    static const QString Update = QStringLiteral(
        "UPDATE accounting SET connectorId = :connectorId, startTimestamp = :startTimestamp, "
        "stopTimestamp = :stopTimestamp, startMeter = :startMeter, stopMeter = :stopMeter, "
        "idTag = :idTag, reservationId = :reservationId, stopReason = :stopReason, "
        "ocppTransaction = :ocppTransaction, stationIdentity = :stationIdentity, "
        "lastUpdateTimestamp = :lastUpdateTimestamp, "
        "openChargeMeterRawData = :openChargeMeterRawData, existedAtStartup = :existedAtStartup "
        "WHERE id = :id");
    DatabaseManager::Bindings bindings = sessionBindings(session);
    bindings.insert(QStringLiteral(":id"), braced(session.id()));
    if (!m_database->executeQuery(Update, bindings)) {
        qCCritical(lcDatabaseSession) << "updateSession"
                                      << "Update session failed:" << Update;
        return false;
    }
    return true;
}

// The light write while a session is charging: just the stop meter and the time stamp, which
// closeAbandonedSession later takes as the stop time. False means that this direct write failed,
// even when the reading was then handed to updateSession to be kept.
bool SessionDBManager::updateSessionProgress(const ChargeSession& session)
{
    // A change still waiting for the disk takes the progress and goes with it.
    if (const auto waiting = m_unsaved.find(session.id());
        waiting != m_unsaved.end() && waiting->change != Change::Remove) {
        // Only the stop reading moves; the waiting start reading is passed back unchanged. Writing
        // to the table here would gain nothing, since the waiting change later overwrites the row
        // or inserts it.
        waiting->session.restoreReadings(waiting->session.startEnergy(), session.stopEnergy());
        return true;
    }
    // The condition on stopTimestamp keeps a late reading from changing a finished session. Such a
    // call matches no row and still returns true.
    static const QString Update = QStringLiteral(
        "UPDATE accounting SET stopMeter = :stopMeter, lastUpdateTimestamp = :lastUpdateTimestamp "
        "WHERE id = :id AND (stopTimestamp IS NULL OR stopTimestamp = '')");
    const auto query = m_database->executeQuery(
        Update, {{QStringLiteral(":stopMeter"), session.stopEnergy().wattHours()},
                 {QStringLiteral(":lastUpdateTimestamp"), nowText()},
                 {QStringLiteral(":id"), braced(session.id())}});
    if (query)
        return true;
    qCCritical(lcDatabaseSession) << "updateSessionProgress"
                                  << "Update session failed:" << Update;
    // Kept from the stored row, not the outlet's copy, which may lack the transaction id.
    ChargeSession stored = lookupSession(session.id());
    // A null id means that no row could be read or that its removal waits; a valid stop time means
    // that the session is finished. In both cases there is no progress to keep.
    if (stored.id().isNull() || stored.stopTime().isValid())
        return false;
    stored.restoreReadings(stored.startEnergy(), session.stopEnergy());
    updateSession(stored);
    return false;
}

// Returns a blank session, with a null id, when there is no row, when the query fails or when a
// removal waits. The caller can't tell these cases apart.
ChargeSession SessionDBManager::lookupSession(const QUuid& id)
{
    if (const auto unsaved = m_unsaved.constFind(id); unsaved != m_unsaved.cend())
        return unsaved->change == Change::Remove ? ChargeSession() : unsaved->session;
    ChargeSession session;
    auto query = m_database->executeQuery(SessionSelect, {{QStringLiteral(":id"), braced(id)}});
    if (!query || !query->first())
        return session;

    session.setId(QUuid::fromString(query->value(0).toString()));
    session.setConnectorId(query->value(1).toInt());

    bool lackedZone = false;
    session.setStartTime(readTime(query->value(2).toString(), lackedZone));
    if (lackedZone)
        qCCritical(lcDatabaseSession) << "lookupSession"
                                      << "Start time was lacking timezone info!";
    const QDateTime stopTime = readTime(query->value(3).toString(), lackedZone);
    // An open session has an empty stop text, which also sets the flag, so without the validity
    // test each lookup of one would log an error.
    if (lackedZone && stopTime.isValid())
        qCCritical(lcDatabaseSession) << "lookupSession"
                                      << "Stop time was lacking timezone info!";
    session.setStopTime(stopTime);

    // A stored 0 is a reading as well; a stop below the start keeps the start. The start is
    // taken as stored: what the central system was told as meterStart.
    const Energy start(query->value(4).toInt());
    const Energy stop(query->value(5).toInt());
    // With a start of 1500 and a stop of 1200 both readings become 1500, so the session shows no
    // energy instead of a negative amount.
    session.restoreReadings(start, stop < start ? start : stop);
    session.setTag(std::make_shared<IdToken>(query->value(6).toString()));
    session.setReservationId(query->value(7).toInt());
    session.setStopReason(stopReasonOf(query->value(8).toInt()));
    session.setOcppTransaction(query->value(9).toInt());
    session.setStationIdentity(text(query->value(10).toString()));
    session.setOpenChargeMeterRawData(text(query->value(11).toString()));
    session.setExistedAtStartup(query->value(12).toInt() != 0);
    return session;
}

// --- Id lists ---

QList<QUuid> SessionDBManager::_sessionIds(const QString& statement,
                                           const DatabaseManager::Bindings& bindings)
{
    // The statement must select the id as its first column. An error gives the empty list, the
    // same as no match, and shows up only in the log.
    QList<QUuid> ids;
    auto query = bindings.isEmpty() ? m_database->executeQuery(statement)
                                    : m_database->executeQuery(statement, bindings);
    if (!query) {
        qCCritical(lcDatabaseSession) << "_sessionIds"
                                      << "DB error:" << statement;
        return ids;
    }
    while (query->next())
        ids << QUuid::fromString(query->value(0).toString());
    return ids;
}

// Corrects a list read from the table by the changes that wait. A session whose stop still waits
// leaves the open list, and a waiting removal leaves both lists. A waiting insert is appended, so
// it stands after the stored ids whatever its start time. A waiting update is never appended.
QList<QUuid> SessionDBManager::_withUnsaved(QList<QUuid> ids, bool openOnly) const
{
    for (auto it = m_unsaved.cbegin(); it != m_unsaved.cend(); ++it) {
        const bool listed = ids.contains(it.key());
        const bool wanted =
            it->change != Change::Remove && (!openOnly || !it->session.stopTime().isValid());
        if (listed && !wanted)
            ids.removeAll(it.key());
        else if (!listed && wanted && it->change == Change::Add)
            ids.append(it.key());
    }
    return ids;
}

QList<QUuid> SessionDBManager::sessionIds()
{
    return _withUnsaved(
        _sessionIds(QStringLiteral("SELECT id FROM accounting ORDER BY startTimestamp ASC")),
        false);
}

QList<QUuid> SessionDBManager::openSessionIds()
{
    return _withUnsaved(
        _sessionIds(QStringLiteral("SELECT id FROM accounting WHERE stopTimestamp IS NULL OR "
                                   "stopTimestamp = '' ORDER BY startTimestamp ASC")),
        true);
}

// A transaction number of 0 stands for none. A finished session with 0 is therefore listed by
// _startIdsToExport and moves here once its number is stored. Neither list looks at the refusal or
// retry marks: the caller leaves such sessions out through the skipped set.
QList<QUuid> SessionDBManager::_stopIdsToExport(const QString& stationIdentity)
{
    return _sessionIds(
        QStringLiteral("SELECT id FROM accounting WHERE stationIdentity = :identity AND "
                       "stopTimestamp IS NOT NULL AND stopTimestamp != '' AND "
                       "ocppTransaction != 0 ORDER BY startTimestamp ASC"),
        {{QStringLiteral(":identity"), text(stationIdentity)}});
}

QList<QUuid> SessionDBManager::_startIdsToExport(const QString& stationIdentity)
{
    return _sessionIds(
        QStringLiteral("SELECT id FROM accounting WHERE stationIdentity = :identity AND "
                       "startTimestamp IS NOT NULL AND startTimestamp != '' AND "
                       "ocppTransaction = 0 ORDER BY startTimestamp ASC"),
        {{QStringLiteral(":identity"), text(stationIdentity)}});
}

// Picks the session with the earliest start among the stored and the waiting ones. The stored ids
// must come sorted by start, because only the first usable one is loaded.
ChargeSession
SessionDBManager::_nextToExport(const QList<QUuid>& storedIds, const QSet<QUuid>& skipped,
                                const std::function<bool(const ChargeSession&)>& matches)
{
    ChargeSession next;
    for (const QUuid& id : storedIds) {
        // The row of a waiting session is out of date, so it is passed over here and its waiting
        // state is judged in the second loop.
        if (!m_unsaved.contains(id) && !skipped.contains(id)) {
            next = lookupSession(id);
            break;
        }
    }
    for (const Unsaved& unsaved : std::as_const(m_unsaved)) {
        if (unsaved.change == Change::Remove || skipped.contains(unsaved.session.id()) ||
            !matches(unsaved.session))
            continue;
        // A stored start at 10:05 gives way to a waiting one at 10:02. On equal times the one
        // found first stays.
        if (!next.isValid() || unsaved.session.startTime() < next.startTime())
            next = unsaved.session;
    }
    return next;
}

ChargeSession SessionDBManager::nextStopToExport(const QString& stationIdentity,
                                                 const QSet<QUuid>& skipped)
{
    return _nextToExport(_stopIdsToExport(stationIdentity), skipped,
                         [&](const ChargeSession& session) {
                             // Repeats the conditions of _stopIdsToExport for sessions whose
                             // change hasn't reached the table; the two have to be changed
                             // together.
                             return text(session.stationIdentity()) == text(stationIdentity) &&
                                    session.stopTime().isValid() && session.ocppTransaction() != 0;
                         });
}

ChargeSession SessionDBManager::nextStartToExport(const QString& stationIdentity,
                                                  const QSet<QUuid>& skipped)
{
    return _nextToExport(_startIdsToExport(stationIdentity), skipped,
                         [&](const ChargeSession& session) {
                             // The counterpart of _startIdsToExport, to be kept equal to it in the
                             // same way.
                             return text(session.stationIdentity()) == text(stationIdentity) &&
                                    session.startTime().isValid() && session.ocppTransaction() == 0;
                         });
}

// --- Start-up and bus ---

bool SessionDBManager::closeAbandonedSession(const QUuid& id, const std::optional<QString>& ocmf)
{
    const QString idText = braced(id);
    auto query = m_database->executeQuery(
        QStringLiteral("SELECT id, lastUpdateTimestamp FROM accounting WHERE id = :id"),
        {{QStringLiteral(":id"), idText}});
    if (!query || !query->first())
        return false;
    // The last write is the latest moment the session is known to have run: a row stamped 10:42
    // and closed at 11:30 gets 10:42 as its stop. Only a row without a stamp takes the present
    // time.
    QString stopText = query->value(1).toString();
    if (stopText.isEmpty())
        stopText = nowText();

    const auto update = m_database->executeQuery(
        QStringLiteral("UPDATE accounting SET stopReason = :stopReason, "
                       "stopTimestamp = :stopTimestamp, "
                       "openChargeMeterRawData = :ocmf WHERE id = :id"),
        {{QStringLiteral(":stopReason"), static_cast<int>(StopReason::PowerLoss)},
         {QStringLiteral(":stopTimestamp"), stopText},
         {QStringLiteral(":ocmf"), text(ocmf.value_or(QString()))},
         {QStringLiteral(":id"), idText}});
    // An UPDATE that matches no row runs without error, so the affected rows are needed to tell
    // that the session was really closed.
    const bool closed = update && update->numRowsAffected() > 0;
    if (closed)
        qCInfo(lcDatabaseSession) << "closeAbandonedSession"
                                  << "Closed" << idText << stopText;
    else
        qCCritical(lcDatabaseSession) << "closeAbandonedSession"
                                      << "Failed to close session with ID:" << idText;
    return closed;
}

bool SessionDBManager::markExistedAtStartup()
{
    // Not through updateSession: that would stamp every row with the time of this start.
    return m_database
        ->executeQuery(QStringLiteral("UPDATE accounting SET existedAtStartup = 1 "
                                      "WHERE existedAtStartup IS NULL OR existedAtStartup = 0"))
        .has_value();
}

bool SessionDBManager::markRefused(const QUuid& id)
{
    // Not through updateSession: the mark is no part of the session's record.
    const auto update =
        m_database->executeQuery(QStringLiteral("UPDATE accounting SET refused = 1 WHERE id = :id"),
                                 {{QStringLiteral(":id"), braced(id)}});
    // SQLite counts a matched row even when its value stays the same, so marking a session twice
    // gives true both times; false means no such row or a failed statement.
    return update && update->numRowsAffected() > 0;
}

// Rows with 0 and rows with NULL both fail the comparison with 1, so sessions that were never
// marked stay out. A failed read gives the empty set.
QSet<QUuid> SessionDBManager::refusedSessionIds()
{
    const QList<QUuid> ids =
        _sessionIds(QStringLiteral("SELECT id FROM accounting WHERE refused = 1"));
    return QSet<QUuid>(ids.cbegin(), ids.cend());
}

// A count of 0 or less clears the mark: it is stored as 0, which retries() leaves out. Otherwise
// the due time is stored in UTC with milliseconds, and retries() has to parse the same format.
bool SessionDBManager::markRetry(const QUuid& id, const Retry& retry)
{
    // Not through updateSession, like the refusal.
    const bool clear = retry.refusals <= 0;
    const auto update = m_database->executeQuery(
        QStringLiteral(
            "UPDATE accounting SET retries = :retries, retryAt = :retryAt WHERE id = :id"),
        {{QStringLiteral(":retries"), clear ? 0 : retry.refusals},
         {QStringLiteral(":retryAt"),
          clear ? QString() : retry.due.toUTC().toString(Qt::ISODateWithMs)},
         {QStringLiteral(":id"), braced(id)}});
    return update && update->numRowsAffected() > 0;
}

QHash<QUuid, SessionDBManager::Retry> SessionDBManager::retries()
{
    QHash<QUuid, Retry> found;
    auto query = m_database->executeQuery(
        QStringLiteral("SELECT id, retries, retryAt FROM accounting WHERE retries > 0"));
    if (!query)
        return found;
    while (query->next()) {
        const QUuid id = QUuid::fromString(query->value(0).toString());
        const QDateTime due = QDateTime::fromString(query->value(2).toString(), Qt::ISODateWithMs);
        // Rows with an unreadable id would all fall on the same null key. An unreadable due time
        // doesn't drop the row: its count is returned with an invalid time.
        if (id.isNull())
            continue;
        found.insert(id, {query->value(1).toInt(), due});
    }
    return found;
}

// An unreadable table counts as full. Only stored rows are counted, so inserts that still wait
// aren't included. _insert doesn't ask this method; it makes room by dropping the oldest row.
bool SessionDBManager::sessionLimitReached()
{
    const auto count = m_database->countRows(Accounting);
    if (!count) {
        qCCritical(lcDatabaseSession) << "sessionLimitReached"
                                      << "failed to read from database";
        return true;
    }
    return *count >= SessionLimit;
}

std::optional<int> SessionDBManager::sessionCount()
{
    return m_database->countRows(Accounting);
}

// Waiting changes become removals instead of being erased, so reads stop showing those sessions at
// once and a pending insert can't bring its row back.
void SessionDBManager::clearSessions()
{
    // Sessions still waiting for the disk go with the stored ones.
    for (auto it = m_unsaved.begin(); it != m_unsaved.end(); ++it)
        it->change = Change::Remove;
    // The call holds the database pointer and not this object, so it can still run when this
    // object is already gone.
    DatabaseManager* database = m_database;
    database->writeOrKeep(QStringLiteral("sessions cleared"), QStringLiteral("clearing sessions"),
                          [database] { return database->deleteRows(Accounting); });
}
