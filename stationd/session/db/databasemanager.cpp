/*
 * Opens and checks one SQLite file, runs statements on it and decides what becomes of a write that
 * fails. A failed statement leaves its SQLite code in m_lastErrorCode, and the write methods read
 * that code to tell a passing failure from a refusal. Writes to be tried again wait in m_kept,
 * which is emptied from the front by one timer whose delay grows while the database keeps failing.
 * Work passed in has to run its statements through this object and return false on failure, or the
 * code says nothing about it. The manager uses Qt's default connection, so a process has room for
 * one at a time.
 */
#include "databasemanager.h"

#include "logging.h"
#include "stationpaths.h"
#include "storagehealth.h"
#include "systemclock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>

#include <algorithm>

namespace {
const QString Driver = QStringLiteral("QSQLITE");
// SQLite keeps a transaction's undo data (or its write-ahead log) beside the file; a
// moved-aside file takes them along, under its new name, so it stays readable as it was.
const QStringList JournalSuffixes{QStringLiteral("-journal"), QStringLiteral("-wal"),
                                  QStringLiteral("-shm")};
// SQLite's primary result codes that tell a busy file from a broken one.
constexpr int SqliteBusy = 5;
constexpr int SqliteLocked = 6;
constexpr int SqliteNoMemory = 7;
constexpr int SqliteReadOnly = 8;
constexpr int SqliteIoError = 10;
constexpr int SqliteCorrupt = 11;
constexpr int SqliteFull = 13;
constexpr int SqliteCantOpen = 14;
constexpr int SqliteNotADatabase = 26;
// Each attempt waits the busy time-out for the lock.
constexpr int LockedOpenAttempts = 3;

// Shared by the whole process and read at each _openDatabase, so a change reaches a manager at its
// next open.
int& busyTimeoutMs()
{
    static int timeout = DatabaseManager::DefaultBusyTimeoutMs;
    return timeout;
}

// The back-off between retry rounds: with these values 1, 2, 4, 8, 16 and 32 seconds, then 60 from
// there on, because 64 is cut to maxMs. The initialisers are also the defaults that setRetryDelays
// falls back to.
struct RetryDelays {
    int firstMs = 1000;
    int maxMs = 60000;
};

RetryDelays& retryDelays()
{
    static RetryDelays delays;
    return delays;
}

const QString StoreName = QStringLiteral("database");
// A reserved key in m_kept: writeOrRefuse queues its test write under it, and writeOrKeep looks
// for it to recognise a queue that holds no data. A record must not use it as its own key.
const QString ProbeKey = QStringLiteral("write probe");
// Beside the database: the space held back for the writes that cannot be refused.
const QString ReserveFileName = QStringLiteral("storage.reserve");
} // namespace

DatabaseManager::DatabaseManager(const QString& dbPath, QObject* parent)
    : QObject(parent)
    , m_dbPath(dbPath)
{
    // Single-shot, because _scheduleRetry picks a new delay for each round.
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &DatabaseManager::retryKeptWrites);
    m_db = QSqlDatabase::addDatabase(Driver);
    const bool driverValid = m_db.isValid();
    if (!driverValid)
        qCCritical(lcDatabase) << "DatabaseManager"
                               << "Invalid DB driver:" << Driver;

    if (m_dbPath.isEmpty()) {
        m_dbPath = StationPaths::fallbackDatabaseDir();
        qCCritical(lcDatabase) << "Called with empty dbpath! Using compiled in path:" << m_dbPath;
    }
    m_filePath = QStringLiteral("%1/%2").arg(m_dbPath, FileName);

    // Without the driver no open can succeed, and a reset would only move a sound file aside.
    if (!driverValid)
        return;

    // With the default time-out and a lock held throughout, the three attempts take about 15
    // seconds (3 x 5000 ms).
    OpenResult result = _openDatabase();
    // Another process holds a lock: the file is sound, only busy, so it is tried again and in
    // the end kept as it is; later statements wait for the lock in their turn.
    for (int attempt = 1; result == OpenResult::Locked && attempt < LockedOpenAttempts; ++attempt)
        result = _openDatabase();
    // Opened and Locked leave the connection open. Failed closes it, so isOpen() is false, later
    // writes count as passing failures and retryKeptWrites tries the file again. Only Unusable
    // moves the file, since an I/O error or a missing directory does not show that its content is
    // broken.
    switch (result) {
    case OpenResult::Opened:
        qCDebug(lcDatabase) << "DatabaseManager"
                            << "DB OK";
        m_reserve = std::make_unique<StorageReserve>(
            QStringLiteral("%1/%2").arg(m_dbPath, ReserveFileName), StorageReserve::DefaultSize);
        break;
    case OpenResult::Locked:
        qCCritical(lcDatabase) << "DatabaseManager"
                               << "The database is locked by another process, kept in place:"
                               << m_filePath;
        break;
    case OpenResult::Unusable:
        qCCritical(lcDatabase) << "DatabaseManager"
                               << "Could not open DB:" << m_filePath;
        _resetDatabase();
        break;
    case OpenResult::Failed:
        m_db.close();
        qCCritical(lcDatabase) << "DatabaseManager"
                               << "Could not open DB, left in place:" << m_filePath;
        break;
    }
}

DatabaseManager::~DatabaseManager()
{
    // The last round for the queue, while the connection still exists; what it leaves in m_kept
    // lives only in memory.
    retryKeptWrites();
    for (const KeptWrite& kept : m_kept)
        qCCritical(lcDatabase) << "~DatabaseManager"
                               << "Not stored, lost with the end of the program:" << kept.what;
    m_db.close();
    // Qt expects no QSqlDatabase object to refer to a connection when it is removed, so the member
    // lets go of it first. Queries handed out by executeQuery must be gone by then too.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QLatin1StringView(QSqlDatabase::defaultConnection));
}

bool DatabaseManager::isOpen() const
{
    return m_db.isValid() && m_db.isOpen();
}

void DatabaseManager::setBusyTimeout(int milliseconds)
{
    busyTimeoutMs() = milliseconds > 0 ? milliseconds : DefaultBusyTimeoutMs;
}

// Tells what state the file is in and leaves the reaction to the caller. Unless open() itself
// fails, the connection is still open on return, even for Unusable and Failed, so a caller that
// wants isOpen() to be false has to close it.
DatabaseManager::OpenResult DatabaseManager::_openDatabase()
{
    // One level only: a missing parent means the data partition is not there.
    if (!QDir(m_dbPath).exists())
        QDir().mkdir(m_dbPath);

    // File name and options take effect when a connection opens, so an open one is closed first.
    m_db.close();
    m_db.setDatabaseName(m_filePath);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs()));
    if (!m_db.open()) {
        qCCritical(lcDatabase) << "_openDatabase"
                               << "Failed to open Database: " << m_filePath
                               << m_db.lastError().text();
        return OpenResult::Failed;
    }
    // SQLite opens lazily; only a first read tells whether the file is a database at all, and
    // the quick check whether its pages hold together.
    QSqlQuery probe(m_db);
    if (probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) &&
        probe.exec(QStringLiteral("PRAGMA quick_check")) && probe.next()) {
        // The check returns damage as rows of text, not as an SQL error, so it is judged here and
        // not by the error code further down.
        const QString verdict = probe.value(0).toString();
        if (verdict == QLatin1String("ok"))
            return OpenResult::Opened;
        qCCritical(lcDatabase) << "_openDatabase"
                               << "Integrity check failed:" << verdict;
        return OpenResult::Unusable;
    }
    const QSqlError error = probe.lastError();
    qCCritical(lcDatabase) << "_openDatabase" << error.text();
    // The low byte is the primary code; extended codes put detail above it. For example 266, a
    // failed read, is 256 + 10, and 266 & 0xff gives 10, SqliteIoError, which ends in Failed and
    // leaves the file in place.
    switch (error.nativeErrorCode().toInt() & 0xff) {
    case SqliteBusy:
    case SqliteLocked:
        return OpenResult::Locked;
    case SqliteCorrupt:
    case SqliteNotADatabase:
        return OpenResult::Unusable;
    default:
        return OpenResult::Failed;
    }
}

// The connection has to be closed before this, as _resetDatabase does, so that no open database is
// renamed under SQLite. True means the path is free: either no file was there or it now has its
// new name.
bool DatabaseManager::_moveAside()
{
    if (!QFileInfo::exists(m_filePath))
        return true;

    const QString stamp =
        SystemClock::current().currentUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = m_filePath + QLatin1Char('.') + stamp;
    // Two moves within the same second would share a stamp: the second gets "-1" after it, a third
    // "-2", so an earlier copy is not overwritten.
    for (int n = 1; QFileInfo::exists(aside); ++n)
        aside = m_filePath + QLatin1Char('.') + stamp + QLatin1Char('-') + QString::number(n);

    if (!QFile::rename(m_filePath, aside)) {
        qCCritical(lcDatabase) << "_resetDatabase"
                               << "Could not move the unreadable database aside:" << m_filePath;
        return false;
    }
    qCCritical(lcDatabase) << "_resetDatabase"
                           << "Moved the unreadable database aside to" << aside;
    // The journals follow only once the main file has moved, so a failed rename leaves the set
    // together at the old name. A journal that cannot be moved is logged but does not change the
    // result.
    for (const QString& suffix : JournalSuffixes) {
        if (QFileInfo::exists(m_filePath + suffix) &&
            !QFile::rename(m_filePath + suffix, aside + suffix))
            qCCritical(lcDatabase) << "_resetDatabase"
                                   << "Could not move aside" << m_filePath + suffix;
    }
    return true;
}

bool DatabaseManager::_resetDatabase()
{
    qCDebug(lcDatabase) << "_resetDatabase";
    m_db.close();
    // The open is skipped when the old file still stands in the way, since it would only meet the
    // same unreadable file again.
    const bool opened = _moveAside() && _openDatabase() == OpenResult::Opened;
    if (!opened)
        qCCritical(lcDatabase) << "_resetDatabase"
                               << "Failed to reset database!";
    return opened;
}

std::optional<QSqlQuery> DatabaseManager::executeQuery(const QString& statement)
{
    if (!isOpen()) {
        qCCritical(lcDatabase) << "executeQuery"
                               << "database is either invalid or not open";
        return std::nullopt;
    }
    QSqlQuery query(m_db);
    if (!query.exec(statement)) {
        // Recorded because the caller sees only an empty optional. A later statement that succeeds
        // does not clear the code, so the cause is still there when the whole work has returned
        // false.
        _noteError(query.lastError());
        qCCritical(lcDatabase) << "executeQuery" << query.lastError().text() << "for"
                               << query.lastQuery();
        return std::nullopt;
    }
    return query;
}

std::optional<QSqlQuery> DatabaseManager::executeQuery(const QString& statement,
                                                       const Bindings& bindings)
{
    if (!isOpen()) {
        qCCritical(lcDatabase) << "executeQuery"
                               << "database is either invalid or not open";
        return std::nullopt;
    }
    QSqlQuery query(m_db);
    // A statement that cannot be prepared, for example because its table is missing, is neither
    // bound nor run; both kinds of failure end in the branch below.
    bool ran = query.prepare(statement);
    if (ran) {
        for (auto it = bindings.cbegin(); it != bindings.cend(); ++it)
            query.bindValue(it.key(), it.value(), QSql::In);
        ran = query.exec();
    }
    if (!ran) {
        _noteError(query.lastError());
        qCCritical(lcDatabase) << "executeQuery" << query.lastError().text() << "for" << statement;
        return std::nullopt;
    }
    return query;
}

// Builds, for example, CREATE TABLE IF NOT EXISTS mil (endTime BIGINT, duration INTEGER,
// UNIQUE(endTime) ON CONFLICT REPLACE). The names are pasted into the text, not bound, so they
// must be fixed words of the program. A table that already exists keeps its columns: a changed
// column list has no effect on it.
void DatabaseManager::createTable(const QString& table, const QString& columns,
                                  const QString& uniqueColumn)
{
    const QString statement =
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2, UNIQUE(%3) ON CONFLICT REPLACE)")
            .arg(table, columns, uniqueColumn);
    if (!executeQuery(statement))
        qCCritical(lcDatabase) << "createTable"
                               << "Failed to create table" << table;
}

bool DatabaseManager::deleteRows(const QString& table, const QString& condition,
                                 const Bindings& bindings)
{
    QString statement = QStringLiteral("DELETE FROM ") + table;
    if (!condition.isEmpty())
        statement += QStringLiteral(" WHERE ") + condition;
    const auto query =
        bindings.isEmpty() ? executeQuery(statement) : executeQuery(statement, bindings);
    return query.has_value();
}

// A failed count gives an empty optional and not 0, so callers can tell "no rows" from "not
// known".
std::optional<int> DatabaseManager::countRows(const QString& table, const QString& condition,
                                              const Bindings& bindings)
{
    QString statement = QStringLiteral("SELECT COUNT(*) FROM ") + table;
    if (!condition.isEmpty())
        statement += QStringLiteral(" WHERE ") + condition;
    auto query = bindings.isEmpty() ? executeQuery(statement) : executeQuery(statement, bindings);
    if (query && query->first())
        return query->value(0).toInt();
    qCCritical(lcDatabase) << "counting failed: " << statement;
    return std::nullopt;
}

bool DatabaseManager::runInTransaction(const std::function<bool()>& work)
{
    // SQLite does not nest BEGIN, so inner work runs in the transaction already open. Its false
    // undoes nothing by itself: the outer work has to return false as well for a rollback.
    if (m_inTransaction)
        return work();
    if (!isOpen() || !m_db.transaction()) {
        _noteError(m_db.lastError());
        qCCritical(lcDatabase) << "runInTransaction"
                               << "could not begin a transaction:" << m_db.lastError().text();
        return false;
    }
    // Set while the work runs, so that its own calls of runInTransaction take the joining branch
    // above.
    m_inTransaction = true;
    const bool done = work();
    m_inTransaction = false;
    if (done && m_db.commit())
        return true;
    if (done) {
        _noteError(m_db.lastError());
        qCCritical(lcDatabase) << "runInTransaction"
                               << "commit failed:" << m_db.lastError().text();
    }
    // Reached when the work returned false and when the commit failed. A failed commit, on a busy
    // file for instance, can leave the transaction open, and the next one could then not begin.
    m_db.rollback();
    return false;
}

// --- Writes of accepted data ---

void DatabaseManager::setRetryDelays(int firstMs, int maxMs)
{
    RetryDelays& delays = retryDelays();
    delays.firstMs = firstMs > 0 ? firstMs : RetryDelays().firstMs;
    // The maximum never falls below the first delay: setRetryDelays(5000, 100) gives 5000 and
    // 5000, setRetryDelays(100, 0) gives 100 and 60000.
    delays.maxMs = std::max(delays.firstMs, maxMs > 0 ? maxMs : RetryDelays().maxMs);
}

void DatabaseManager::_noteError(const QSqlError& error)
{
    // Cut down to the primary code, so that the comparisons with the Sqlite constants hold. An
    // error without a number gives 0.
    const int code = error.nativeErrorCode().toInt() & 0xff;
    // A commit that fails without a code of its own keeps the statement's.
    if (code != 0 || m_lastErrorCode == 0)
        m_lastErrorCode = code;
}

// Judges the code left by the last attempt. A closed database counts as passing, since it may open
// later. Code 0 does not: work that returns false without a failed statement is taken as refused,
// and so is a broken constraint, which would fail the same way at each retry.
bool DatabaseManager::_failureIsPassing() const
{
    if (!isOpen())
        return true;
    switch (m_lastErrorCode) {
    case SqliteBusy:
    case SqliteLocked:
    case SqliteNoMemory:
    case SqliteReadOnly:
    case SqliteIoError:
    case SqliteFull:
    case SqliteCantOpen:
        return true;
    default:
        return false;
    }
}

// The work can run twice, so a failed run has to leave nothing behind, for example by using
// runInTransaction. The code is cleared before each run, so what _failureIsPassing sees afterwards
// belongs to the last one. Without a reserve, or when release() returns false, the first result
// stands.
bool DatabaseManager::_runWithReserve(const std::function<bool()>& work)
{
    m_lastErrorCode = 0;
    bool stored = work();
    // A full disk shows as SQLITE_FULL, or as a journal that could not be written or opened.
    const bool diskFull = m_lastErrorCode == SqliteFull || m_lastErrorCode == SqliteIoError ||
                          m_lastErrorCode == SqliteCantOpen;
    if (!stored && diskFull && m_reserve && m_reserve->release()) {
        m_lastErrorCode = 0;
        stored = work();
    }
    // Called after each stored write, not only after a release in this call, so that space given
    // up earlier can be taken back later.
    if (stored && m_reserve)
        m_reserve->restore();
    return stored;
}

bool DatabaseManager::lastFailureIsFullDisk() const
{
    if (m_lastErrorCode == SqliteFull)
        return true;
    // A journal that could not be written or opened, where the disk has no room for one.
    return (m_lastErrorCode == SqliteIoError || m_lastErrorCode == SqliteCantOpen) &&
           StorageReserve::lacksRoom(m_dbPath, 64 * 1024);
}

bool DatabaseManager::isKept(const QString& key) const
{
    return std::any_of(m_kept.cbegin(), m_kept.cend(),
                       [&](const KeptWrite& kept) { return kept.key == key; });
}

// False has two meanings: the write is kept for later, or the database refused it and it is
// dropped. isKept(key) tells them apart.
bool DatabaseManager::writeOrKeep(const QString& key, const QString& what,
                                  std::function<bool()> work)
{
    for (KeptWrite& kept : m_kept) {
        if (kept.key == key) {
            // Replaced in place and not tried now, so the key keeps its turn. With A and B
            // waiting, a new A still runs before B, and the older A does not run any more.
            kept.what = what;
            kept.work = std::move(work);
            return false;
        }
    }
    // A probe left by a refused write holds no data: the write need not queue behind it.
    const bool onlyProbe = m_kept.size() == 1 && m_kept.front().key == ProbeKey;
    if (m_kept.empty() || onlyProbe) {
        if (_runWithReserve(work)) {
            // While the probe waits, the report is left to retryKeptWrites, which makes it once
            // the queue is empty.
            if (!onlyProbe)
                StorageHealth::instance().reportWritten(StoreName);
            return true;
        }
        if (!_failureIsPassing()) {
            qCCritical(lcDatabase) << "writeOrKeep"
                                   << "Not stored, the database refuses it:" << what;
            return false;
        }
    }
    qCCritical(lcDatabase) << "writeOrKeep"
                           << "Not stored yet, kept in memory to try again:" << what;
    m_kept.push_back({key, what, std::move(work)});
    StorageHealth::instance().reportFailure(StoreName);
    // A running timer is left alone: starting it again for each new write would put the retry off
    // and double the delay every time.
    if (!m_retryTimer.isActive())
        _scheduleRetry();
    return false;
}

bool DatabaseManager::writeOrRefuse(const QString& what, const std::function<bool()>& work)
{
    m_lastErrorCode = 0;
    // Run directly and not through _runWithReserve, so a write that may be refused does not use up
    // the space held back for the others.
    if (work()) {
        // With older writes still waiting, this success must not end the alarm raised for them.
        if (m_kept.empty())
            StorageHealth::instance().reportWritten(StoreName);
        return true;
    }
    qCCritical(lcDatabase) << "writeOrRefuse"
                           << "Not stored, refused to the caller:" << what;
    if (!_failureIsPassing())
        return false;
    StorageHealth::instance().reportFailure(StoreName);
    // Nothing of it is kept, so a write that changes nothing tells when writing works again.
    if (!isKept(ProbeKey)) {
        m_kept.push_back({ProbeKey, QStringLiteral("a test write after a refused change"), [this] {
                              auto version = executeQuery(QStringLiteral("PRAGMA user_version"));
                              return version && version->next() &&
                                     executeQuery(QStringLiteral("PRAGMA user_version = %1")
                                                      .arg(version->value(0).toInt()))
                                         .has_value();
                          }});
        if (!m_retryTimer.isActive())
            _scheduleRetry();
    }
    return false;
}

// A delay of 0 means that no round has failed since the queue was last empty. Otherwise the delay
// doubles up to the maximum, so a long outage costs few attempts.
void DatabaseManager::_scheduleRetry()
{
    const RetryDelays delays = retryDelays();
    m_retryDelayMs =
        m_retryDelayMs == 0 ? delays.firstMs : std::min(m_retryDelayMs * 2, delays.maxMs);
    m_retryTimer.start(m_retryDelayMs);
}

// Reopens a closed database first. One that opens but does not pass its check is closed again, so
// isOpen() stays false and the writes below count as passing failures and stay in the queue.
void DatabaseManager::retryKeptWrites()
{
    // The method is also called directly, so a pending time-out is cancelled; a round that fails
    // sets the timer again.
    m_retryTimer.stop();
    if (m_kept.empty())
        return;
    // A database that could not be opened at start may be there now.
    if (!isOpen() && m_db.isValid() && _openDatabase() != OpenResult::Opened)
        m_db.close();
    // Works from the front and stops at the first passing failure, so no write overtakes an
    // earlier one. If A is stored, B refused and C meets a full disk, A and B leave the queue, C
    // becomes its head and the timer is set.
    while (!m_kept.empty()) {
        KeptWrite& head = m_kept.front();
        if (_runWithReserve(head.work)) {
            qCInfo(lcDatabase) << "retryKeptWrites"
                               << "Stored after failed attempts:" << head.what;
        } else if (!_failureIsPassing()) {
            qCCritical(lcDatabase) << "retryKeptWrites"
                                   << "Not stored, the database refuses it:" << head.what;
        } else {
            _scheduleRetry();
            return;
        }
        // Reached for a stored write and for a refused one, which would otherwise block those
        // behind it for good.
        m_kept.pop_front();
    }
    m_retryDelayMs = 0;
    StorageHealth::instance().reportWritten(StoreName);
}
