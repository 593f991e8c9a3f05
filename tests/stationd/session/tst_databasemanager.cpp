// DatabaseManager: where the file lives, a file that cannot be opened, the query operations,
// bound values, and transactions that survive a kill.

#include "childguard.h"
#include "databasemanager.h"
#include "startoptions.h"
#include "systemclock.h"

#include "messagelog.h"
#include "sqlitetool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {
// As the first argument it turns this same executable into the writer process; main() looks for it
// before any test runs.
const QString WriterArgument = QStringLiteral("--writer");
// Every committed generation has exactly this many rows, so any other count after a kill means
// that a transaction was torn.
constexpr int RowsPerGeneration = 50;

// Stops time at 10:15:00 UTC on 1 March 2024, which makes the name of a moved file predictable:
// its suffix is ".20240301T101500Z".
class FixedClock : public SystemClock {
public:
    QDateTime currentUtc() const override
    {
        return QDateTime(QDate(2024, 3, 1), QTime(10, 15, 0), Qt::UTC);
    }
};

// Replaces any existing content. The file is closed on return, so the bytes are on hand for
// whoever opens it next. A failed QVERIFY leaves only this helper but still marks the test as
// failed.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that cannot be opened reads as empty, which fails any comparison with real content.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Child process: replaces the whole table, generation after generation, each in one
// transaction, until it is killed.
int runWriter(const QString& dir)
{
    DatabaseManager database(dir);
    // On later rounds the table is already there and keeps its rows, so the writer starts from
    // what the previous kill left.
    database.createTable(QStringLiteral("t"), QStringLiteral("n INTEGER, gen INTEGER"),
                         QStringLiteral("n"));
    for (int generation = 1;; ++generation) {
        // Deletion and inserts form one unit: the result is true only after the commit, and a
        // false from the work undoes all of it.
        const bool committed = database.runInTransaction([&] {
            if (!database.deleteRows(QStringLiteral("t")))
                return false;
            for (int n = 0; n < RowsPerGeneration; ++n) {
                if (!database.executeQuery(
                        QStringLiteral("INSERT INTO t VALUES (:n, :gen)"),
                        {{QStringLiteral(":n"), n}, {QStringLiteral(":gen"), generation}}))
                    return false;
            }
            return true;
        });
        if (!committed)
            return 1;
        // Printed only after the commit, so a line seen by the parent proves a stored generation.
        // The flush is needed because output to a pipe is buffered and would be lost in the kill.
        std::printf("%d\n", generation);
        std::fflush(stdout);
    }
}
} // namespace

// Each test makes its own folder, opens a DatabaseManager in it as a local and often looks at the
// result with the sqlite3 tool. cleanup() takes back the folder, the environment and the clock,
// which are the state that could leak into the next test.
class TestDatabaseManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void directoryPrecedence_data();
    void directoryPrecedence();
    void emptyDirectoryUsesTheClassDefault();
    void missingParentLeavesTheDatabaseClosed();
    void unreadableFileIsMovedAside();
    void brokenPagesAreMovedAside();
    void lockedFileIsKept();
    void uniqueColumnReplacesAndMovesToTheEnd();
    void deleteAndCount();
    void boundValuesAreNeverStatementText();
    void failedWorkIsRolledBack();
    void killDuringWritesLeavesWholeGenerations();

private:
    // Owned by the fixture and not by the test function, so the database objects, which are
    // locals, are gone before cleanup() deletes the folder. It is null until a test creates it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// When this check fails QtTest runs none of the tests, so a missing tool shows up once with its
// reason.
void TestDatabaseManager::initTestCase()
{
    QVERIFY2(!SqliteTool::path().isEmpty(), "the sqlite3 tool is missing (scripts/deps.sh)");
}

void TestDatabaseManager::cleanup()
{
    // The installed clock is a local of the test that set it, so the pointer must be withdrawn
    // before the next test asks for the time.
    SystemClock::install(nullptr);
    qunsetenv("VT_ROOT");
    qunsetenv("VT_DB");
    m_dir.reset();
}

// Rows go from the strongest source to the weakest: the option, then VT_DB, then the compiled-in
// folder.
void TestDatabaseManager::directoryPrecedence_data()
{
    // "@" stands for the test's own folder.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("vtDb");
    QTest::addColumn<QString>("expectedDir");

    // Of two --dbpath options the later one counts, and it also beats the environment.
    QTest::newRow("last option wins over env")
        << QStringList{"Vantrel", "--dbpath=@/a", "--dbpath=@/b"} << "@/env"
        << "@/b";
    QTest::newRow("empty option gives way to env") << QStringList{"Vantrel", "--dbpath="} << "@/env"
                                                   << "@/env";
    // An empty VT_DB counts as not set. The compiled-in path is looked up below VT_ROOT, which
    // keeps the test out of the real system folders.
    QTest::newRow("compiled in without both") << QStringList{"Vantrel"} << ""
                                              << "@/mnt/data/etc/db";
}

void TestDatabaseManager::directoryPrecedence()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, vtDb);
    QFETCH(QString, expectedDir);
    m_dir = std::make_unique<QTemporaryDir>();
    const QString root = m_dir->path();
    // Only the parent is created. The last folder, "db", is left to the manager, which makes it
    // when the parent exists.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/mnt/data/etc")));
    qputenv("VT_ROOT", root.toUtf8());
    qputenv("VT_DB", vtDb.replace(QLatin1Char('@'), root).toUtf8());
    // The fetched values are copies, so filling in the folder does not alter the table.
    for (QString& argument : arguments)
        argument.replace(QLatin1Char('@'), root);
    expectedDir.replace(QLatin1Char('@'), root);

    // The environment has to be complete by now, because this is where the option, VT_DB and
    // VT_ROOT are weighed against each other.
    const DatabaseDir dir = resolveDatabaseDir(StartOptions::parse(arguments));
    DatabaseManager database(dir.path);
    QVERIFY(database.isOpen());
    QCOMPARE(database.dbPath(), expectedDir);
    QCOMPARE(database.filePath(), expectedDir + QStringLiteral("/vantrel.db"));
    QVERIFY(QFile::exists(database.filePath()));
}

// An empty path given straight to the class is reported as critical and replaced by the default
// below mnt/data/var, not by the folder below mnt/data/etc that the start options lead to.
void TestDatabaseManager::emptyDirectoryUsesTheClassDefault()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("mnt/data/var"))));
    qputenv("VT_ROOT", m_dir->path().toUtf8());
    MessageLog log;
    DatabaseManager database(QString{});
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Called with empty dbpath!")));
    QCOMPARE(database.dbPath(), m_dir->filePath(QStringLiteral("mnt/data/var/db")));
    QVERIFY(database.isOpen());
}

// Only the last folder of the path may be missing. Here its parent is missing too, so nothing is
// created, and every operation reports failure.
void TestDatabaseManager::missingParentLeavesTheDatabaseClosed()
{
    m_dir = std::make_unique<QTemporaryDir>();
    const QString dir = m_dir->filePath(QStringLiteral("missing/db"));
    MessageLog log;
    DatabaseManager database(dir);
    QVERIFY(!database.isOpen());
    QVERIFY(!QFileInfo::exists(dir));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Could not open DB, left in place:")));

    QVERIFY(!database.executeQuery(QStringLiteral("SELECT 1")));
    QVERIFY(!database.deleteRows(QStringLiteral("t")));
    // No value at all, so a caller can tell a count that failed from a table with no rows.
    QVERIFY(!database.countRows(QStringLiteral("t")));
    // The work itself would succeed, so the false comes from the closed database.
    QVERIFY(!database.runInTransaction([] { return true; }));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("database is either invalid or not open")));
}

void TestDatabaseManager::unreadableFileIsMovedAside()
{
    m_dir = std::make_unique<QTemporaryDir>();
    FixedClock clock;
    SystemClock::install(&clock);
    const QString file = m_dir->filePath(QStringLiteral("vantrel.db"));
    const QByteArray garbage("this is no database, but someone may still want it\n");
    const QString aside = file + QStringLiteral(".20240301T101500Z");

    // The second pass finds the first name taken, since the clock stands still, and has to add
    // "-1" instead of overwriting the file saved before.
    for (const QString& expected : {aside, aside + QStringLiteral("-1")}) {
        // On the second pass this overwrites the database that the first pass created; the manager
        // of that pass was destroyed at the end of the loop body.
        writeFile(file, garbage);
        writeFile(file + QStringLiteral("-journal"), "undo data of the old file");
        MessageLog log;
        DatabaseManager database(m_dir->path());
        QVERIFY(database.isOpen());
        QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Moved the unreadable database aside")));

        // The old content must survive byte for byte under its new name.
        QCOMPARE(readBytes(expected), garbage);
        // A journal goes with its file; left behind it would be played into the new one.
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-journal")));
        QVERIFY(database.executeQuery(QStringLiteral("CREATE TABLE t (n INTEGER)")));
    }
    QCOMPARE(SqliteTool::run(file, QStringLiteral("PRAGMA integrity_check")), QByteArray("ok"));
}

// A file that still begins as a database but whose pages are damaged fails the integrity check.
void TestDatabaseManager::brokenPagesAreMovedAside()
{
    m_dir = std::make_unique<QTemporaryDir>();
    FixedClock clock;
    SystemClock::install(&clock);
    const QString file = m_dir->filePath(QStringLiteral("vantrel.db"));
    // 400 rows of 100 characters make about 40,000 bytes, enough for the damage below to fall
    // inside the file. A null result from the tool is taken as failure.
    QVERIFY(!SqliteTool::run(file, QStringLiteral("CREATE TABLE t (x TEXT); WITH RECURSIVE n(i) AS "
                                                  "(SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                  "WHERE i < 400) INSERT INTO t SELECT "
                                                  "printf('%0100d', i) FROM n;"))
                 .isNull());
    QFile damaged(file);
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    // Skips 8192 bytes, so the header at the start stays intact, and overwrites the next 12,288 up
    // to byte 20,480. The file still looks like a database when it is opened.
    QVERIFY(damaged.seek(2 * 4096));
    damaged.write(QByteArray(3 * 4096, 'Z'));
    // Closing writes out the buffered bytes, which must be in the file before the manager checks
    // it.
    damaged.close();

    MessageLog log;
    DatabaseManager database(m_dir->path());
    QVERIFY(database.isOpen());
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Moved the unreadable database aside")));
    QVERIFY(QFileInfo::exists(file + QStringLiteral(".20240301T101500Z")));
    QCOMPARE(SqliteTool::run(file, QStringLiteral("PRAGMA integrity_check")), QByteArray("ok"));
}

// Another process's exclusive lock makes the file busy, not broken: it stays where it is with
// its rows, and is usable once the lock is gone.
void TestDatabaseManager::lockedFileIsKept()
{
    m_dir = std::make_unique<QTemporaryDir>();
    const QString file = m_dir->filePath(QStringLiteral("vantrel.db"));
    QVERIFY(!SqliteTool::run(file, QStringLiteral("CREATE TABLE t (n INTEGER); "
                                                  "INSERT INTO t VALUES (7);"))
                 .isNull());
    QProcess holder;
    ChildGuard::guard(holder);
    holder.start(SqliteTool::path(), {QStringLiteral("-batch"), file});
    QVERIFY(holder.waitForStarted());
    holder.write("BEGIN EXCLUSIVE; INSERT INTO t VALUES (8); SELECT 'held';\n");
    // "held" is printed only after the lock was taken and the row inserted, so from here on the
    // manager is sure to meet a locked file.
    QVERIFY(QTest::qWaitFor([&] { return holder.readAllStandardOutput().contains("held"); }));

    // Keeps the wait for the lock to a tenth of a second. The value belongs to the class and not
    // to one object, so it has to be set before the constructor runs and is set to 0 after it.
    DatabaseManager::setBusyTimeout(100);
    MessageLog log;
    DatabaseManager database(m_dir->path());
    DatabaseManager::setBusyTimeout(0);
    QVERIFY(database.isOpen());
    QVERIFY(
        log.contains(QtCriticalMsg, QStringLiteral("locked by another process, kept in place")));
    QVERIFY(!log.contains(QtCriticalMsg, QStringLiteral("Moved the unreadable database aside")));
    // Besides the missing message, no file with a suffix may have appeared in the folder.
    QVERIFY(QDir(m_dir->path()).entryList({QStringLiteral("vantrel.db.*")}, QDir::Files).isEmpty());

    // The end of its input makes the tool exit with the transaction still open, so row 8 is rolled
    // back and the lock is released.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(5000));
    // Only the row with 7 is left. The same object answers, without having to be created again.
    QCOMPARE(database.countRows(QStringLiteral("t")), std::optional<int>(1));
}

void TestDatabaseManager::uniqueColumnReplacesAndMovesToTheEnd()
{
    m_dir = std::make_unique<QTemporaryDir>();
    {
        // The inner block closes the database before the sqlite3 tool reads the file.
        DatabaseManager database(m_dir->path());
        database.createTable(QStringLiteral("t"), QStringLiteral("k TEXT, v INTEGER"),
                             QStringLiteral("k"));
        // Created once: a second call leaves the table and its rows alone.
        for (const auto& [key, value] : {std::pair{"a", 1}, {"b", 2}, {"a", 3}}) {
            database.createTable(QStringLiteral("t"), QStringLiteral("k TEXT, v INTEGER"),
                                 QStringLiteral("k"));
            QVERIFY(database.executeQuery(
                QStringLiteral("INSERT INTO t (k, v) VALUES (:k, :v)"),
                {{QStringLiteral(":k"), QString::fromLatin1(key)}, {QStringLiteral(":v"), value}}));
        }
    }
    // The third insert has the key "a" again: it removes a|1 and adds a|3 as a new row with a
    // higher rowid, so b|2 now comes first.
    QCOMPARE(SqliteTool::run(m_dir->filePath(QStringLiteral("vantrel.db")),
                             QStringLiteral("SELECT k, v FROM t ORDER BY rowid")),
             QByteArray("b|2\na|3"));
}

void TestDatabaseManager::deleteAndCount()
{
    m_dir = std::make_unique<QTemporaryDir>();
    DatabaseManager database(m_dir->path());
    database.createTable(QStringLiteral("t"), QStringLiteral("k TEXT, v INTEGER"),
                         QStringLiteral("k"));
    // An empty table gives a real 0, as opposed to the missing value of a failed count.
    QCOMPARE(database.countRows(QStringLiteral("t")), std::optional<int>(0));
    for (int v = 1; v <= 4; ++v)
        database.executeQuery(
            QStringLiteral("INSERT INTO t VALUES (:k, :v)"),
            {{QStringLiteral(":k"), QString::number(v)}, {QStringLiteral(":v"), v}});

    // Of the values 1 to 4, the two above 2 match.
    QCOMPARE(database.countRows(QStringLiteral("t"), QStringLiteral("v > :v"),
                                {{QStringLiteral(":v"), 2}}),
             std::optional<int>(2));
    // Deleting where nothing matches is a success, and all four rows remain.
    QVERIFY(database.deleteRows(QStringLiteral("t"), QStringLiteral("k = :k"),
                                {{QStringLiteral(":k"), QStringLiteral("9")}}));
    QCOMPARE(database.countRows(QStringLiteral("t")), std::optional<int>(4));
    QVERIFY(database.deleteRows(QStringLiteral("t")));
    QCOMPARE(database.countRows(QStringLiteral("t")), std::optional<int>(0));

    MessageLog log;
    QVERIFY(!database.countRows(QStringLiteral("nosuchtable")));
    QVERIFY(!database.deleteRows(QStringLiteral("nosuchtable")));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("counting failed: ")));
}

void TestDatabaseManager::boundValuesAreNeverStatementText()
{
    m_dir = std::make_unique<QTemporaryDir>();
    DatabaseManager database(m_dir->path());
    database.createTable(QStringLiteral("t"), QStringLiteral("k TEXT"), QStringLiteral("k"));
    // Pasted into the statement, this text would end the insert and drop the table; as a bound
    // value it is stored as it is.
    const QString hostile = QStringLiteral("x'); DROP TABLE t; --");
    QVERIFY(database.executeQuery(QStringLiteral("INSERT INTO t VALUES (:k)"),
                                  {{QStringLiteral(":k"), hostile}}));
    QVERIFY(database.executeQuery(QStringLiteral("INSERT INTO t VALUES (:k)"),
                                  {{QStringLiteral(":k"), QStringLiteral("kept")}}));
    // As part of the statement this condition would be true for every row. Bound, it is compared
    // as one text, matches no key, and both rows survive.
    QVERIFY(database.deleteRows(QStringLiteral("t"), QStringLiteral("k = :k"),
                                {{QStringLiteral(":k"), QStringLiteral("' OR '1'='1")}}));

    auto query = database.executeQuery(QStringLiteral("SELECT k FROM t ORDER BY rowid"));
    QVERIFY(query);
    QStringList keys;
    while (query->next())
        keys << query->value(0).toString();
    // The inner parentheses keep the macro from splitting the list at its comma.
    QCOMPARE(keys, (QStringList{hostile, QStringLiteral("kept")}));
}

void TestDatabaseManager::failedWorkIsRolledBack()
{
    m_dir = std::make_unique<QTemporaryDir>();
    DatabaseManager database(m_dir->path());
    database.createTable(QStringLiteral("t"), QStringLiteral("k TEXT"), QStringLiteral("k"));
    // Turns the optional query into a plain bool, which is what the work passed to a transaction
    // has to return.
    const auto insert = [&](const QString& key) {
        return database
            .executeQuery(QStringLiteral("INSERT INTO t VALUES (:k)"),
                          {{QStringLiteral(":k"), key}})
            .has_value();
    };
    QVERIFY(database.runInTransaction([&] { return insert(QStringLiteral("a")); }));

    const bool committed = database.runInTransaction([&] {
        // Work of a nested call joins the outer transaction and goes with it.
        database.runInTransaction([&] { return insert(QStringLiteral("b")); });
        // The deletion and the insert of "c" succeed, and the last statement fails on the unknown
        // table. That makes the whole work false, so the earlier steps have to be undone too.
        return database.deleteRows(QStringLiteral("t")) && insert(QStringLiteral("c")) &&
               database.executeQuery(QStringLiteral("INSERT INTO nosuchtable VALUES (1)"));
    });
    QVERIFY(!committed);
    // One row in total, and the next check shows that it is "a": the deletion was undone, and
    // neither "b" nor "c" was stored.
    QCOMPARE(database.countRows(QStringLiteral("t")), std::optional<int>(1));
    QCOMPARE(database.countRows(QStringLiteral("t"), QStringLiteral("k = 'a'")),
             std::optional<int>(1));
}

// Kills a writer at a random moment and checks that the file holds one complete generation. All
// rounds use the same file, so each new writer must also cope with what the last kill left behind.
void TestDatabaseManager::killDuringWritesLeavesWholeGenerations()
{
    m_dir = std::make_unique<QTemporaryDir>();
    const QString file = m_dir->filePath(QStringLiteral("vantrel.db"));
    for (int round = 0; round < 4; ++round) {
        QProcess writer;
        ChildGuard::guard(writer);
        writer.start(QCoreApplication::applicationFilePath(), {WriterArgument, m_dir->path()});
        QVERIFY(writer.waitForStarted());
        // At least one generation is stored before the kill.
        QVERIFY(writer.waitForReadyRead(10000));
        // A random wait from 10 to 119 ms lets the kill land at different points of a transaction.
        QTest::qWait(QRandomGenerator::global()->bounded(10, 120));
        // The process ends at once, with no chance to commit, roll back or close the file.
        writer.kill();
        QVERIFY(writer.waitForFinished());
        QVERIFY(!writer.readAllStandardOutput().isEmpty());

        QCOMPARE(SqliteTool::run(file, QStringLiteral("PRAGMA integrity_check")), QByteArray("ok"));
        // The expected text is "50|1". A half-finished replacement would show fewer rows or, with
        // old and new ones mixed, more than one generation.
        QCOMPARE(
            SqliteTool::run(file, QStringLiteral("SELECT count(*), count(DISTINCT gen) FROM t")),
            QByteArray::number(RowsPerGeneration) + "|1");
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The exact count and the marker keep ordinary test arguments from starting the writer. The
    // child returns here without creating the test object.
    if (arguments.size() == 3 && arguments.at(1) == WriterArgument)
        return runWriter(arguments.at(2));
    TestDatabaseManager test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_databasemanager.moc"
