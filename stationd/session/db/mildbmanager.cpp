/*
 * Stores two kinds of records, breaches with a duration in "mil" and lock-outs with a status in
 * "milStateThree", and announces changes of the lock-outs by delayed signals. Adding a row counts,
 * makes room and inserts within one transaction, so a failed step leaves the table as it was. A
 * lock-out starts as active or superlocked and becomes resolved through an UPDATE; the row itself
 * stays for the lists. Counts come back as optionals, and a failed count does not trigger a
 * signal. Times are stored as whole seconds, with 0 meaning unset.
 */
#include "mildbmanager.h"

#include "databasemanager.h"
#include "logging.h"
#include "timehelpers.h"

#include <QSqlQuery>
#include <QTimer>

namespace {
const QString Mil = QStringLiteral("mil");
const QString StateThree = QStringLiteral("milStateThree");

// The stored form of a time; timePoint() turns it back. Conditions compare these numbers, so a
// bound time has to go through here too.
qint64 seconds(MilDBManager::TimePoint time)
{
    return static_cast<qint64>(toEpochSeconds(time));
}

MilDBManager::TimePoint timePoint(qint64 seconds)
{
    return MilDBManager::TimePoint(std::chrono::seconds(seconds));
}

// The zero time. As a "since" bound it lets through each row with a time above 0, and
// latestStateThreeBreach() returns it when there is nothing to report.
MilDBManager::TimePoint epoch()
{
    return MilDBManager::TimePoint{};
}

// Unset times (NULL or 0) list as the empty text.
QString localTimeText(const QVariant& stored)
{
    const qint64 value = stored.toLongLong();
    if (stored.isNull() || value == 0)
        return QStringLiteral("");
    return formatTimeNanoseconds(timePoint(value));
}
} // namespace

// These texts are stored in the status column and compared in the SQL conditions. With one of them
// changed, rows already stored under the old text would no longer be found as active or
// superlocked.
QString milBreachStatusText(MilBreachStatus status)
{
    // There is no default label, so a compiler can warn when a new enumerator is not handled; the
    // return below is for values outside the enum.
    switch (status) {
    case MilBreachStatus::Active:
        return QStringLiteral("active");
    case MilBreachStatus::Resolved:
        return QStringLiteral("resolved");
    case MilBreachStatus::SuperLocked:
        return QStringLiteral("superlocked");
    case MilBreachStatus::Unknown:
        return QStringLiteral("unknown");
    }
    return QStringLiteral("");
}

// The text goes into the cause column and comes back unchanged in getAllStateThreeBreaches(), so
// rows already stored keep the wording they were written with.
QString milBreachCauseText(MilBreachCause cause)
{
    switch (cause) {
    case MilBreachCause::Burst:
        return QStringLiteral("burst");
    case MilBreachCause::Long:
        return QStringLiteral("long");
    case MilBreachCause::Short:
        return QStringLiteral("short");
    case MilBreachCause::Total:
        return QStringLiteral("total");
    }
    return QStringLiteral("");
}

MilDBManager::MilDBManager(DatabaseManager* database, QObject* parent)
    : QObject(parent)
    , m_database(database)
{
    _createTables();
}

MilDBManager::~MilDBManager() = default;

// The time columns are unique with REPLACE: two records of one table that fall in the same second
// share a key, and the later one takes the place of the earlier.
void MilDBManager::_createTables()
{
    m_database->createTable(Mil, QStringLiteral("endTime BIGINT, duration INTEGER"),
                            QStringLiteral("endTime"));
    m_database->createTable(
        StateThree,
        QStringLiteral("breachtime BIGINT, resolvetime BIGINT, status TEXT, cause TEXT"),
        QStringLiteral("breachtime"));
}

// The receiver as context: a store that is gone by then emits nothing.
void MilDBManager::_emitLater(void (MilDBManager::*signal)())
{
    // Each call sets its own timer, and the signal goes out from the event loop after the calling
    // method has returned. The counts are not read again at that point.
    QTimer::singleShot(SignalDelay, this, [this, signal] { (this->*signal)(); });
}

// --- Breaches ---

bool MilDBManager::_removeOldestBreach()
{
    // The unique endTime makes this one row at most. In an empty table min() is NULL, which equals
    // nothing, so no row is deleted and the call still succeeds.
    return m_database->deleteRows(Mil, QStringLiteral("endTime = (SELECT min(endTime) FROM mil)"));
}

bool MilDBManager::addBreach(TimePoint endTime, std::int64_t durationSeconds)
{
    // SQLite ignores case in column names, so endtime is the column endTime. Placeholder names do
    // not work that way: :endTime has to match the binding key exactly.
    static const QString Insert =
        QStringLiteral("INSERT INTO mil (endtime, duration) VALUES (:endTime, :duration)");
    // The eviction and the insert go together: a failed insert keeps the oldest breach.
    return m_database->runInTransaction([&] {
        // A minimum of 0 and the zero time take in the stored breaches as a whole, so this is the
        // number that is held against BreachLimit.
        const auto count = countBreaches(0, epoch());
        if (!count) {
            qCCritical(lcDatabaseMil) << "addBreach"
                                      << "failed to read from database";
            return false;
        }
        // Room is made at the limit, not above it: with BreachLimit rows stored, one goes and one
        // comes, and the number stays the same.
        if (*count >= BreachLimit) {
            qCWarning(lcDatabaseMil) << "addBreach"
                                     << "breachLimits limit reached. Dropping oldest breach";
            if (!_removeOldestBreach())
                return false;
        }
        qCInfo(lcDatabaseMil) << "addBreach" << Insert << seconds(endTime) << durationSeconds;
        if (!m_database->executeQuery(
                Insert, {{QStringLiteral(":endTime"), seconds(endTime)},
                         {QStringLiteral(":duration"), static_cast<qint64>(durationSeconds)}})) {
            qCCritical(lcDatabaseMil) << "Insert mil breach failed: " << Insert;
            return false;
        }
        return true;
    });
}

// The minimum is inclusive and the time is not: with a minimum of 60 and since at 1000, a breach
// of 60 seconds ending at 1001 counts, and one ending at 1000 does not.
std::optional<int> MilDBManager::countBreaches(std::int64_t minimumDurationSeconds, TimePoint since)
{
    return m_database->countRows(
        Mil, QStringLiteral("(duration >= :minimum AND endtime > :since)"),
        {{QStringLiteral(":minimum"), static_cast<qint64>(minimumDurationSeconds)},
         {QStringLiteral(":since"), seconds(since)}});
}

// Uses the same bounds as countBreaches(), so that the number and the sum describe the same rows.
std::optional<std::int64_t> MilDBManager::sumBreachDurations(std::int64_t minimumDurationSeconds,
                                                             TimePoint since)
{
    static const QString Sum = QStringLiteral(
        "SELECT SUM(duration) FROM mil WHERE (duration >= :minimum AND endtime > :since)");
    auto query = m_database->executeQuery(
        Sum, {{QStringLiteral(":minimum"), static_cast<qint64>(minimumDurationSeconds)},
              {QStringLiteral(":since"), seconds(since)}});
    // SUM over no rows is NULL, which toLongLong() turns into 0. An empty optional therefore means
    // that the query failed, not that there were no breaches.
    if (query && query->first())
        return query->value(0).toLongLong();
    qCCritical(lcDatabaseMil) << "breach sum failed: " << Sum;
    return std::nullopt;
}

QList<QVariantMap> MilDBManager::getAllBreaches()
{
    // Row id order is the order of insertion, not of endTime. A breach that replaced another of
    // the same second is a new row and is listed at its own place.
    static const QString Select =
        QStringLiteral("SELECT endTime, duration FROM mil ORDER BY rowid");
    qCInfo(lcDatabaseMil) << "getAllBreaches" << Select;
    QList<QVariantMap> breaches;
    auto query = m_database->executeQuery(Select);
    // The caller gets an empty list here as well; only the log tells a failed read from a table
    // without breaches.
    if (!query) {
        qCCritical(lcDatabaseMil) << "getAllBreaches"
                                  << "failed to fetch breaches from database";
        return breaches;
    }
    while (query->next())
        breaches << QVariantMap{{QStringLiteral("endTime"), localTimeText(query->value(0))},
                                {QStringLiteral("duration"), query->value(1).toInt()}};
    return breaches;
}

bool MilDBManager::removeBreachesBefore(TimePoint time)
{
    // A breach that ended exactly at the given time stays.
    return m_database->deleteRows(Mil, QStringLiteral("endTime < :time"),
                                  {{QStringLiteral(":time"), seconds(time)}});
}

// --- Lock-outs ---

// Lock-outs in force stay: only a resolved row (or one of an unknown status) makes room.
bool MilDBManager::_removeOldestStateThreeBreach()
{
    // The NULL test is needed because NULL NOT IN (...) is not true in SQL, so a row without a
    // status would never be chosen. The unique breachtime limits the delete to one row.
    auto query = m_database->executeQuery(
        QStringLiteral("DELETE FROM milStateThree WHERE breachtime = (SELECT min(breachtime) "
                       "FROM milStateThree WHERE status IS NULL OR status NOT IN (:active, "
                       ":superlocked))"),
        {{QStringLiteral(":active"), milBreachStatusText(MilBreachStatus::Active)},
         {QStringLiteral(":superlocked"), milBreachStatusText(MilBreachStatus::SuperLocked)}});
    // Dropping nothing is not a failure: the method still returns true and the new lock-out is
    // stored above the limit instead of being lost.
    if (query && query->numRowsAffected() == 0)
        qCWarning(lcDatabaseMil) << "_addStateThreeBreach"
                                 << "only lock-outs in force are stored; none dropped";
    return query.has_value();
}

bool MilDBManager::_addStateThreeBreach(TimePoint time, MilBreachCause cause,
                                        MilBreachStatus status)
{
    // resolvetime is left out and stays NULL until a resolve sets it, so the list shows it as an
    // empty text.
    static const QString Insert =
        QStringLiteral("INSERT INTO milStateThree (breachtime, status, cause) VALUES "
                       "(:breachtime, :status, :cause)");
    return m_database->runInTransaction([&] {
        // Unknown means no filter on the status here, so resolved rows take up room under the
        // limit as well.
        const auto count = countStateThreeBreaches(epoch(), MilBreachStatus::Unknown);
        if (!count) {
            qCCritical(lcDatabaseMil) << "_addStateThreeBreach"
                                      << "failed to read from database";
            return false;
        }
        if (*count >= StateThreeBreachLimit) {
            qCWarning(lcDatabaseMil)
                << "_addStateThreeBreach"
                << "state 3 breachLimits limit reached. Dropping oldest breach";
            // False here means that the DELETE itself could not run; the transaction then ends
            // without the insert.
            if (!_removeOldestStateThreeBreach())
                return false;
        }
        const QString statusText = milBreachStatusText(status);
        const QString causeText = milBreachCauseText(cause);
        qCInfo(lcDatabaseMil) << "_addStateThreeBreach" << Insert << seconds(time) << statusText
                              << causeText;
        if (!m_database->executeQuery(Insert, {{QStringLiteral(":breachtime"), seconds(time)},
                                               {QStringLiteral(":status"), statusText},
                                               {QStringLiteral(":cause"), causeText}})) {
            qCCritical(lcDatabaseMil) << "Insert milStateThree breach failed: " << Insert;
            return false;
        }
        return true;
    });
}

bool MilDBManager::addStateThreeBreach(TimePoint time, MilBreachCause cause)
{
    const bool stored = _addStateThreeBreach(time, cause, MilBreachStatus::Active);
    // Sent for each stored breach, not only for the first active one. If the count cannot be read,
    // value_or(0) gives 0 and nothing is sent, although the breach is stored and the method
    // returns true.
    if (stored && activeStateThreeBreachCount().value_or(0) > 0)
        _emitLater(&MilDBManager::activeBreachAdded);
    return stored;
}

bool MilDBManager::setSuperLocked(TimePoint time)
{
    // Looked up first so that there is one super-lock at a time. A repeated call returns true,
    // keeps the time of the first lock and sends no signal.
    const auto count = superLockCount();
    if (!count) {
        qCCritical(lcDatabaseMil) << "setSuperLocked"
                                  << "failed to read from database";
        // Without a count it is not known whether a lock exists, so none is added and the caller
        // gets false.
        return false;
    }
    if (*count > 0) {
        qCCritical(lcDatabaseMil) << "setSuperLocked"
                                  << "Already super-locked";
        return true;
    }
    // Announced only once the lock is stored, so the bus never shows a lock that is not kept.
    const bool stored =
        _addStateThreeBreach(time, MilBreachCause::Total, MilBreachStatus::SuperLocked);
    if (stored)
        _emitLater(&MilDBManager::superLockAdded);
    return stored;
}

// Changes the rows that have the given status at the moment of the call, so lock-outs resolved
// earlier keep their own resolvetime. True means that the statement ran, even if it matched no
// row.
bool MilDBManager::resolveStateThreeBreaches(TimePoint time, MilBreachStatus status)
{
    return m_database
        ->executeQuery(
            QStringLiteral("UPDATE milStateThree SET resolvetime = :time, status = "
                           ":resolved WHERE status = :status"),
            {{QStringLiteral(":time"), seconds(time)},
             {QStringLiteral(":resolved"), milBreachStatusText(MilBreachStatus::Resolved)},
             {QStringLiteral(":status"), milBreachStatusText(status)}})
        .has_value();
}

bool MilDBManager::resolveActiveStateThreeBreaches(TimePoint time)
{
    const bool ran = resolveStateThreeBreaches(time, MilBreachStatus::Active);
    // An empty optional is not equal to 0, so a failed count sends nothing. The signal also goes
    // out when no row was active to begin with.
    if (ran && activeStateThreeBreachCount() == 0)
        _emitLater(&MilDBManager::activeBreachesCleared);
    return ran;
}

bool MilDBManager::resolveSuperLock(TimePoint time)
{
    // Both resolve, or neither: a half-resolved lock would leave the site locked out.
    const bool ran = m_database->runInTransaction([&] {
        // Both updates run before the results are combined; false from either one makes
        // runInTransaction roll back the other.
        const bool active = resolveStateThreeBreaches(time, MilBreachStatus::Active);
        const bool superLocked = resolveStateThreeBreaches(time, MilBreachStatus::SuperLocked);
        return active && superLocked;
    });
    // Read after the transaction has ended, so that a rolled back change is not announced.
    if (ran && superLockCount() == 0)
        _emitLater(&MilDBManager::superLocksCleared);
    return ran;
}

// The status condition is added only for a real status; Unknown counts rows of any status. For
// Active the condition becomes "breachtime > :since AND status = :status". The :status value is
// bound only along with its placeholder, so the bindings always fit the text.
std::optional<int> MilDBManager::countStateThreeBreaches(TimePoint since, MilBreachStatus status)
{
    QString condition = QStringLiteral("breachtime > :since");
    DatabaseManager::Bindings bindings{{QStringLiteral(":since"), seconds(since)}};
    if (status != MilBreachStatus::Unknown) {
        condition += QStringLiteral(" AND status = :status");
        bindings.insert(QStringLiteral(":status"), milBreachStatusText(status));
    }
    return m_database->countRows(StateThree, condition, bindings);
}

std::optional<int> MilDBManager::activeStateThreeBreachCount()
{
    return countStateThreeBreaches(epoch(), MilBreachStatus::Active);
}

std::optional<int> MilDBManager::superLockCount()
{
    return countStateThreeBreaches(epoch(), MilBreachStatus::SuperLocked);
}

MilDBManager::TimePoint MilDBManager::latestStateThreeBreach()
{
    static const QString Select = QStringLiteral("SELECT max(breachtime) FROM milStateThree");
    qCInfo(lcDatabaseMil) << "latestStateThreeBreach" << Select;
    auto query = m_database->executeQuery(Select);
    // max() over an empty table gives one row with NULL, which reads as 0 and so as the zero time.
    // The caller therefore gets the same value for "no lock-outs" and for a failed query. Resolved
    // rows count here too.
    if (query && query->first())
        return timePoint(query->value(0).toLongLong());
    return epoch();
}

QList<QVariantMap> MilDBManager::getAllStateThreeBreaches()
{
    // Column order matters: the loop below reads the values by position, from 0 for breachtime to
    // 3 for cause.
    static const QString Select = QStringLiteral(
        "SELECT breachtime, resolvetime, status, cause FROM milStateThree ORDER BY rowid");
    qCInfo(lcDatabaseMil) << "getAllStateThreeBreaches" << Select;
    QList<QVariantMap> breaches;
    auto query = m_database->executeQuery(Select);
    // As in getAllBreaches(), a failed read returns an empty list and shows only in the log.
    if (!query) {
        qCCritical(lcDatabaseMil) << "getAllStateThreeBreaches"
                                  << "failed to fetch state three breaches from database";
        return breaches;
    }
    while (query->next())
        breaches << QVariantMap{
            {QStringLiteral("breachtime"), localTimeText(query->value(0))},
            {QStringLiteral("resolvetime"), localTimeText(query->value(1))},
            {QStringLiteral("status"), query->value(2).toString()},
            {QStringLiteral("cause"), query->value(3).toString()},
        };
    return breaches;
}

bool MilDBManager::removeStateThreeBreachesBefore(TimePoint time)
{
    // Only the time decides, whatever the status of the row, and no signal is sent. A lock-out at
    // exactly the given time stays.
    return m_database->deleteRows(StateThree, QStringLiteral("breachtime < :time"),
                                  {{QStringLiteral(":time"), seconds(time)}});
}
