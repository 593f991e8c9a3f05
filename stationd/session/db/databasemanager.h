#pragma once

#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QTimer>
#include <QVariant>

#include "storagereserve.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>

// The station controller's one SQLite database, vantrel.db in the database directory, and the
// few query operations the table managers build on. Values from outside the program are only
// ever bound as parameters (the second executeQuery form); statement texts are fixed.
class DatabaseManager : public QObject {
    Q_OBJECT
public:
    using Bindings = QMap<QString, QVariant>;

    static inline const QString FileName = QStringLiteral("vantrel.db");

    // How long a statement waits for another process's lock.
    static constexpr int DefaultBusyTimeoutMs = 5000;
    // Tests shorten the wait; 0 or less restores the default. Taken by managers built later.
    static void setBusyTimeout(int milliseconds);

    // Opens (or creates) the database in the directory. A file that is not a usable database
    // (not one at all, or failing its integrity check) is moved aside, named with a UTC time
    // stamp, and a fresh database takes its place; a locked file is kept and waited for.
    explicit DatabaseManager(const QString& dbPath, QObject* parent = nullptr);
    ~DatabaseManager() override;

    // The database directory as finally used.
    QString dbPath() const { return m_dbPath; }
    QString filePath() const { return m_filePath; }
    bool isOpen() const;

    // The executed query, positioned before its first row; empty when it could not run.
    std::optional<QSqlQuery> executeQuery(const QString& statement);
    // Binds every value to its placeholder (":id") before running the statement.
    std::optional<QSqlQuery> executeQuery(const QString& statement, const Bindings& bindings);

    // The unique column replaces an existing row on conflict.
    void createTable(const QString& table, const QString& columns, const QString& uniqueColumn);
    // An empty condition matches every row. True when the statement ran.
    bool deleteRows(const QString& table, const QString& condition = {},
                    const Bindings& bindings = {});
    std::optional<int> countRows(const QString& table, const QString& condition = {},
                                 const Bindings& bindings = {});

    // Runs the work as one transaction: committed when it returns true, rolled back otherwise,
    // so a failure or a kill never leaves half of it stored. Work started inside another
    // transaction joins that one. True when the work was committed (or joined and succeeded).
    bool runInTransaction(const std::function<bool()>& work);

    // Writes of accepted data go through one of these two, so that a full disk is never
    // silent: the log names what was not stored and the station's storage alarm is up until
    // the database takes writes again. The work returns true when it was stored.
    //
    // Kept: tried now when no earlier write waits, else queued behind it. A write the
    // database cannot take now (full or failing disk, busy file) stays in memory and is
    // retried, in order, until stored. The key names the record: a newer write of a waiting
    // key takes the older one's place, so the work writes the record's whole state. True when
    // stored now.
    bool writeOrKeep(const QString& key, const QString& what, std::function<bool()> work);
    // Refused: tried once; false tells the caller, who reports it to whoever asked.
    bool writeOrRefuse(const QString& what, const std::function<bool()>& work);
    bool isKept(const QString& key) const;
    // Whether the last refused write failed for want of space on the disk.
    bool lastFailureIsFullDisk() const;
    qsizetype keptWrites() const { return qsizetype(m_kept.size()); }
    // Retries the kept writes now, as the daemon does before it ends.
    void retryKeptWrites();
    // Tests shorten the back-off of the retries; 0 or less restores the default.
    static void setRetryDelays(int firstMs, int maxMs);

private:
    struct KeptWrite {
        QString key;
        QString what;
        std::function<bool()> work;
    };

    // Only a failure the database may recover from is worth keeping the write for.
    bool _failureIsPassing() const;
    // Runs the work; when the disk is full, gives the reserve's space to it and runs it again.
    bool _runWithReserve(const std::function<bool()>& work);
    void _noteError(const QSqlError& error);
    void _scheduleRetry();
    enum class OpenResult { Opened, Locked, Unusable, Failed };
    OpenResult _openDatabase();
    bool _resetDatabase();
    // Renames the file and its journals to the same time-stamped name; false when the file
    // stays in the way.
    bool _moveAside();

    QSqlDatabase m_db;
    QString m_dbPath;
    QString m_filePath;
    bool m_inTransaction = false;
    // The primary SQLite result code of the last failed statement; 0 when none failed.
    int m_lastErrorCode = 0;
    std::deque<KeptWrite> m_kept;
    std::unique_ptr<StorageReserve> m_reserve;
    QTimer m_retryTimer;
    int m_retryDelayMs = 0;
};
