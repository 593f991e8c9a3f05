// SessionDBManager: the rows it writes and how stored rows read back, older layouts upgraded at
// start, the 300-row cap, the export queries and the closing of sessions left open.

#include "chargesession.h"
#include "databasemanager.h"
#include "sessiondbmanager.h"
#include "storagehealth.h"
#include "systemclock.h"

#include "messagelog.h"
#include "sqlitetool.h"
#include "testbus.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Tests the session store against a real SQLite file in a temporary directory and looks at it from
// two sides: through the manager's own calls, and through the sqlite3 tool working on the same
// file. Tests that need prepared rows write them with the tool first and then call start(),
// because upgrading and trimming happen while the managers are built. The time comes from a clock
// that moves only when a test sets it, so stamped rows can be compared as exact text. init() and
// cleanup() give each test, and each data row, its own directory.
class FixedClock : public SystemClock {
public:
    QDateTime currentUtc() const override { return now; }
    // Appears as 2024-03-01T10:15:00Z in the expected rows wherever the manager stamps the current
    // time.
    QDateTime now = QDateTime(QDate(2024, 3, 1), QTime(10, 15, 0), Qt::UTC);
};

// The order counts: row() and several tests insert by position, without naming columns. The
// columns refused, retries and retryAt are not among these, so a table made from this list still
// gets them added at start().
const QString FullColumns = QStringLiteral(
    "id TEXT, connectorId INTEGER, startTimestamp TEXT, stopTimestamp TEXT, startMeter INTEGER, "
    "stopMeter INTEGER, idTag TEXT, exported INTEGER, reservationId INTEGER, stopReason INTEGER, "
    "ocppTransaction INTEGER, stationIdentity TEXT, lastUpdateTimestamp TEXT, "
    "openChargeMeterRawData TEXT, existedAtStartup INTEGER");

// ON CONFLICT REPLACE makes an insert with a known id take the place of the old row instead of
// failing. The text ends in a semicolon so that callers can append their INSERT statements
// directly.
QString createFull()
{
    return QStringLiteral("CREATE TABLE accounting (%1, UNIQUE(id) ON CONFLICT REPLACE);")
        .arg(FullColumns);
}

QString uuidText(int n)
{
    // Pads n with zeros to the 12 digits of the last group: 7 gives
    // {00000000-0000-0000-0000-000000000007}. Decimal digits are valid hex digits, so the text
    // parses as a UUID.
    return QStringLiteral("{00000000-0000-0000-0000-%1}").arg(n, 12, 10, QLatin1Char('0'));
}

QUuid uuid(int n)
{
    return QUuid::fromString(uuidText(n));
}

// A stored row of the full layout; the texts are SQL literals.
QString row(int n, const QString& start, const QString& stop, int transaction,
            const QString& identity = QStringLiteral("''"))
{
    // Start, stop and identity arrive with their own quotes, so a caller can pass NULL as well as
    // ''. The remaining values are fixed: connector 1, meters 100 and 200, stop reason 4, and
    // empty texts for the last update and the meter data.
    return QStringLiteral("INSERT INTO accounting VALUES ('%1', 1, %2, %3, 100, 200, 'ABCD1234', "
                          "0, 0, 4, %4, %5, '', '', 0);")
        .arg(uuidText(n), start, stop)
        .arg(transaction)
        .arg(identity);
}
} // namespace

// QTest runs the private slots in the order of declaration, on one object. A slot ending in _data
// supplies the rows for the test of the same name, and init() and cleanup() run around every such
// row.
class TestSessionDBManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void sessionRowRoundTrip();
    void storedRowsReadBack_data();
    void storedRowsReadBack();
    void olderLayoutIsUpgraded();
    void fullTableDropsTheOldest_data();
    void fullTableDropsTheOldest();
    void limitWithoutDatabase();
    void exportQueries();
    void closeAbandonedSession_data();
    void closeAbandonedSession();
    void unknownIdsChangeNothing();
    void keptWhileTheDatabaseRefusesWrites();

private:
    // DatabaseManager is given only the directory, so this name has to match the file it opens
    // there. Otherwise the tool and the manager would work on different files.
    QString file() const { return m_dir->filePath(QStringLiteral("vantrel.db")); }
    // Setup statements are checked with isNull() and not isEmpty(), since a successful CREATE or
    // INSERT prints nothing.
    QByteArray sql(const QString& statement) { return SqliteTool::run(file(), statement); }
    void start();

    TestBus m_bus;
    FixedClock m_clock;
    // Members are destroyed last to first, so the session manager goes before the database it
    // points to, and the directory goes after both.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseManager> m_database;
    std::unique_ptr<SessionDBManager> m_sessions;
};

void TestSessionDBManager::initTestCase()
{
    // A failure in initTestCase() keeps QTest from running any of the tests, so a missing tool is
    // reported once and not by every test.
    QVERIFY2(!SqliteTool::path().isEmpty(), "the sqlite3 tool is missing (scripts/deps.sh)");
    // The manager registers itself on the bus; keep that off the machine's own.
    QVERIFY(m_bus.start());
}

void TestSessionDBManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The test object is shared, and sessionRowRoundTrip() moves the clock on by a minute; a new
    // FixedClock supplies the default time again.
    m_clock.now = FixedClock().now;
    SystemClock::install(&m_clock);
}

void TestSessionDBManager::cleanup()
{
    // The manager holds a raw pointer to the database, and the database file lies in the
    // directory, which fixes this order. QTest calls cleanup() after a failed check too.
    m_sessions.reset();
    m_database.reset();
    SystemClock::install(nullptr);
    m_dir.reset();
}

// Acts as a start of the station on whatever file the directory holds. A second call in the same
// test is a restart on the same data, which olderLayoutIsUpgraded() relies on.
void TestSessionDBManager::start()
{
    // Both objects are reset explicitly because the assignments below would otherwise build each
    // new object before destroying the old one.
    m_sessions.reset();
    // The old connection goes first: it would take the new one's name with it.
    m_database.reset();
    m_database = std::make_unique<DatabaseManager>(m_dir->path());
    m_sessions = std::make_unique<SessionDBManager>(m_database.get());
}

void TestSessionDBManager::sessionRowRoundTrip()
{
    start();
    ChargeSession session;
    session.setId(QUuid::fromString(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}")));
    session.setConnectorId(2);
    // The 789 ms do not reach the row, whose text ends at second 56, and the session read back
    // must still compare equal to this one.
    session.setStartTime(QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56, 789), Qt::UTC));
    session.setStartEnergy(Energy(1500));
    session.setStopEnergy(Energy(2750));
    // Given in lower case; the row is expected to hold ABCD1234.
    session.setTag(std::make_shared<IdToken>(QStringLiteral("abcd1234")));
    session.setReservationId(7);
    session.setOcppTransaction(42);
    // The apostrophe would end an SQL literal early if the text were pasted into the statement
    // unescaped.
    session.setStationIdentity(QStringLiteral("it's"));
    session.setExistedAtStartup(true);
    m_sessions->addSession(session);

    // quote() shows an empty text as '' and a missing one as NULL, which plain output would print
    // alike. No stop reason was set on the session, and 4 is what is stored for it. The last
    // update is the fixed clock's time, not one of the session's own.
    QCOMPARE(sql(QStringLiteral("SELECT quote(id), connectorId, quote(startTimestamp), "
                                "quote(stopTimestamp), startMeter, stopMeter, idTag, exported, "
                                "reservationId, stopReason, ocppTransaction, stationIdentity, "
                                "lastUpdateTimestamp, quote(openChargeMeterRawData), "
                                "existedAtStartup FROM accounting")),
             QByteArray("'{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}'|2|'2024-05-01T12:34:56Z'|''|"
                        "1500|2750|ABCD1234|0|7|4|42|it's|2024-03-01T10:15:00Z|''|1"));
    QCOMPARE(m_sessions->lookupSession(session.id()), session);
    // Checked on its own, so the result does not depend on whether operator== takes the flag into
    // account.
    QVERIFY(m_sessions->lookupSession(session.id()).existedAtStartup());

    // An update rewrites everything but id and exported and stamps the row anew.
    m_clock.now = m_clock.now.addSecs(60);
    session.setStopTime(QDateTime(QDate(2024, 5, 1), QTime(13, 0, 0), Qt::UTC));
    session.setStopReason(StopReason::Remote);
    session.setOpenChargeMeterRawData(QStringLiteral("OCMF|{}|{}"));
    m_sessions->updateSession(session);
    // The meter data contains the tool's column separator itself, so everything after the third
    // bar is one value. The stamp has moved from 10:15 to 10:16 with the clock.
    QCOMPARE(sql(QStringLiteral("SELECT stopTimestamp, stopReason, lastUpdateTimestamp, "
                                "openChargeMeterRawData FROM accounting")),
             QByteArray("2024-05-01T13:00:00Z|7|2024-03-01T10:16:00Z|OCMF|{}|{}"));
    const ChargeSession stored = m_sessions->lookupSession(session.id());
    QCOMPARE(stored, session);
    QCOMPARE(stored.openChargeMeterRawData(), QStringLiteral("OCMF|{}|{}"));
    // The table has no column for this reading, so it must come back as invalid and not as a
    // reading of 0.
    QVERIFY(!stored.startEnergyExport().isValid());

    // The same id again replaces the row.
    session.setConnectorId(1);
    m_sessions->addSession(session);
    // The count is an optional because it is empty when the database cannot be read, as
    // limitWithoutDatabase() shows.
    QCOMPARE(m_sessions->sessionCount(), std::optional<int>(1));
    QCOMPARE(m_sessions->lookupSession(session.id()).connectorId(), 1);

    m_sessions->removeSession(session.id());
    QCOMPARE(m_sessions->sessionCount(), std::optional<int>(0));
}

void TestSessionDBManager::storedRowsReadBack_data()
{
    // Four SQL literals in one text: start, stop, start meter and stop meter. They are pasted as
    // they are into the INSERT of storedRowsReadBack().
    QTest::addColumn<QString>("values");
    QTest::addColumn<QDateTime>("startTime");
    QTest::addColumn<QDateTime>("stopTime");
    QTest::addColumn<int>("startWh");
    QTest::addColumn<int>("stopWh");
    // Empty means that no message about a missing time zone may appear at all.
    QTest::addColumn<QString>("expectedMessage");

    const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0, 0), Qt::UTC);
    const QDateTime one(QDate(2024, 5, 1), QTime(13, 0, 0), Qt::UTC);
    QTest::newRow("UTC texts, running")
        << "'2024-05-01T12:00:00Z', '', 0, 0" << noon << QDateTime() << 0 << 0 << "";
    // 14:00 at +02:00 is 12:00 UTC, so the expected start is the same noon as in the other rows.
    QTest::newRow("offset text keeps its instant")
        << "'2024-05-01T14:00:00+02:00', '2024-05-01T13:00:00Z', 10, 20" << noon << one << 10 << 20
        << "";
    QTest::newRow("zone-less start reads as UTC")
        << "'2024-05-01T12:00:00', '', 1500, 1600" << noon << QDateTime() << 1500 << 1600
        << "Start time was lacking timezone info!";
    QTest::newRow("zone-less stop reads as UTC")
        << "'2024-05-01T12:00:00Z', '2024-05-01T13:00:00', 0, 5" << noon << one << 0 << 5
        << "Stop time was lacking timezone info!";
    // This form carries no zone either, so it is read as UTC with the same message as an ISO text
    // without one.
    QTest::newRow("text date form") << "'Wed May 1 12:00:00 2024', '', 0, 0" << noon << QDateTime()
                                    << 0 << 0 << "Start time was lacking timezone info!";
    // A stop meter of 0 below a start of 1500 would make the energy negative; the stop reads as
    // 1500 and the session as 0 Wh.
    QTest::newRow("stop reading below the start keeps the start")
        << "'2024-05-01T12:00:00Z', '', 1500, 0" << noon << QDateTime() << 1500 << 1500 << "";
    QTest::newRow("NULL texts and meters")
        << "'2024-05-01T12:00:00Z', NULL, NULL, NULL" << noon << QDateTime() << 0 << 0 << "";
}

void TestSessionDBManager::storedRowsReadBack()
{
    QFETCH(QString, values);
    QFETCH(QDateTime, startTime);
    QFETCH(QDateTime, stopTime);
    QFETCH(int, startWh);
    QFETCH(int, stopWh);
    QFETCH(QString, expectedMessage);
    // %2 expands to four values, so 13 columns are filled. The two not named, exported and
    // lastUpdateTimestamp, stay NULL.
    QVERIFY(!sql(createFull() +
                 QStringLiteral("INSERT INTO accounting (id, connectorId, startTimestamp, "
                                "stopTimestamp, startMeter, stopMeter, idTag, reservationId, "
                                "stopReason, ocppTransaction, stationIdentity, "
                                "openChargeMeterRawData, existedAtStartup) VALUES ('%1', 2, %2, "
                                "'VID:aa:bb:cc:dd:ee:ff', NULL, 99, NULL, NULL, NULL, NULL);")
                     .arg(uuidText(1), values))
                 .isNull());
    start();

    // Created after start(), so it holds what the lookup logs and none of the messages about added
    // columns.
    MessageLog log;
    const ChargeSession session = m_sessions->lookupSession(uuid(1));
    QCOMPARE(session.id(), uuid(1));
    QCOMPARE(session.connectorId(), 2);
    QCOMPARE(session.startTime(), startTime);
    // QDateTime compares instants, so a local time could pass the check above, for instance on a
    // machine set to UTC. This makes sure the value is not in local time.
    QCOMPARE(session.startTime().timeSpec() == Qt::LocalTime, false);
    QCOMPARE(session.stopTime(), stopTime);
    QVERIFY(session.startEnergy().isValid());
    QCOMPARE(session.startEnergy().wattHours(), startWh);
    QCOMPARE(session.stopEnergy().wattHours(), stopWh);
    // The tag is stored in lower case and comes back in upper case.
    QCOMPARE(session.tag()->toString(), QStringLiteral("VID:AA:BB:CC:DD:EE:FF"));
    // A reason beyond the enumeration, and NULLs, read as their defaults.
    QCOMPARE(session.stopReason(), StopReason::Other);
    QCOMPARE(session.reservationId(), 0);
    QCOMPARE(session.ocppTransaction(), 0);
    // Qt treats null and empty strings as equal, so a comparison could not show that a NULL column
    // becomes an empty string that is not null.
    QVERIFY(!session.stationIdentity().isNull());
    QVERIFY(session.stationIdentity().isEmpty());
    QVERIFY(session.openChargeMeterRawData().isEmpty());
    QVERIFY(!session.existedAtStartup());
    if (expectedMessage.isEmpty())
        QVERIFY(!log.contains(QtCriticalMsg, QStringLiteral("lacking timezone")));
    else
        QVERIFY(log.contains(QtCriticalMsg, expectedMessage));
}

void TestSessionDBManager::olderLayoutIsUpgraded()
{
    // This layout ends at ocppTransaction, and the INSERT fills its 11 columns by position.
    QVERIFY(!sql(QStringLiteral(
                     "CREATE TABLE accounting (id TEXT, connectorId INTEGER, startTimestamp TEXT, "
                     "stopTimestamp TEXT, startMeter INTEGER, stopMeter INTEGER, idTag TEXT, "
                     "exported INTEGER, reservationId INTEGER, stopReason INTEGER, "
                     "ocppTransaction INTEGER, UNIQUE(id) ON CONFLICT REPLACE);"
                     "INSERT INTO accounting VALUES ('%1', 1, '2024-05-01T12:00:00Z', '', 0, 0, "
                     "'ABCD1234', 0, 0, 4, 0);")
                     .arg(uuidText(1)))
                 .isNull());
    {
        // Must exist before start(), since the upgrade runs in there. The block ends this log
        // before the second one is created further down.
        MessageLog log;
        start();
        for (const char* name : {"stationIdentity", "lastUpdateTimestamp", "openChargeMeterRawData",
                                 "existedAtStartup", "refused", "retries", "retryAt"}) {
            // Two messages are expected for each column, one for its absence and one with the
            // statement that adds it. The name is passed along so that a failure tells which
            // column it was.
            QVERIFY2(log.contains(
                         QtCriticalMsg,
                         QStringLiteral("Schema didn't contain: \"%1\"").arg(QLatin1String(name))),
                     name);
            QVERIFY2(log.contains(QtCriticalMsg,
                                  QStringLiteral("ADD COLUMN %1").arg(QLatin1String(name))),
                     name);
        }
    }
    // ADD COLUMN can only append, so the new columns stand behind the old ones in the order in
    // which they were added.
    QCOMPARE(sql(QStringLiteral("SELECT group_concat(name) FROM pragma_table_info('accounting')")),
             QByteArray("id,connectorId,startTimestamp,stopTimestamp,startMeter,stopMeter,idTag,"
                        "exported,reservationId,stopReason,ocppTransaction,stationIdentity,"
                        "lastUpdateTimestamp,openChargeMeterRawData,existedAtStartup,refused,"
                        "retries,retryAt"));
    // The row that was already there gets empty texts and zeros, not NULL. This matters for the
    // identity: the export queries do not take a NULL identity for the empty one, so a NULL here
    // would hide old sessions from them.
    QCOMPARE(sql(QStringLiteral("SELECT quote(stationIdentity), quote(lastUpdateTimestamp), "
                                "quote(openChargeMeterRawData), quote(existedAtStartup), "
                                "quote(refused), quote(retries), quote(retryAt) FROM accounting")),
             QByteArray("''|''|''|0|0|0|''"));
    QVERIFY(m_sessions->refusedSessionIds().isEmpty());
    QVERIFY(m_sessions->retries().isEmpty());
    // The old row is still a start to report.
    QCOMPARE(m_sessions->nextStartToExport(QString()).id(), uuid(1));
    QVERIFY(!m_sessions->lookupSession(uuid(1)).existedAtStartup());

    // A refusal and a back-off stay with the row through its updates and the next start.
    QVERIFY(m_sessions->markRefused(uuid(1)));
    // The 250 ms must survive the restart: a retry's due time is kept more finely than the
    // session's own times, which are stored to the second.
    const QDateTime due(QDate(2024, 5, 1), QTime(14, 0, 0, 250), Qt::UTC);
    QVERIFY(m_sessions->markRetry(uuid(1), {3, due}));
    ChargeSession row = m_sessions->lookupSession(uuid(1));
    row.setStopTime(QDateTime(QDate(2024, 5, 1), QTime(13, 0), Qt::UTC));
    // Had the update replaced the whole row, the refusal and the back-off would have fallen back
    // to their defaults.
    m_sessions->updateSession(row);
    MessageLog log;
    start();
    QVERIFY(!log.contains(QtCriticalMsg, QStringLiteral("Adding:")));
    QCOMPARE(m_sessions->refusedSessionIds(), QSet<QUuid>{uuid(1)});
    // No row has this id, so there is nothing to mark, and the result says so.
    QVERIFY(!m_sessions->markRefused(uuid(2)));
    const QHash<QUuid, SessionDBManager::Retry> retries = m_sessions->retries();
    QCOMPARE(retries.size(), 1);
    QCOMPARE(retries.value(uuid(1)).refusals, 3);
    QCOMPARE(retries.value(uuid(1)).due, due);
    // A default Retry clears the back-off, and retries() then leaves the session out.
    QVERIFY(m_sessions->markRetry(uuid(1), {}));
    QVERIFY(m_sessions->retries().isEmpty());
}

void TestSessionDBManager::fullTableDropsTheOldest_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("tiedOldest");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<bool>("limitReached");
    // One row below the limit: the insert fills the table to 300 and drops nothing.
    QTest::newRow("299 stored") << 299 << false << 300 << true;
    QTest::newRow("300 stored") << 300 << false << 300 << true;
    // Rows are dropped by their start time, so both rows with the earliest start go: 300 - 2 + 1 =
    // 299, which is below the limit again.
    QTest::newRow("300 stored, two share the earliest start") << 300 << true << 299 << false;
    // An older store above the limit is trimmed to it at start, then drops one per insert.
    QTest::newRow("700 stored") << 700 << false << 300 << true;
}

void TestSessionDBManager::fullTableDropsTheOldest()
{
    QFETCH(int, stored);
    QFETCH(bool, tiedOldest);
    QFETCH(int, remaining);
    QFETCH(bool, limitReached);
    // Rows 1..n start one minute apart; with a tie, row 2 starts with row 1.
    QVERIFY(!sql(createFull() +
                 QStringLiteral(
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                     "INSERT INTO accounting SELECT '{00000000-0000-0000-0000-' || "
                     "substr('000000000000' || i, -12) || '}', "
                     "1, strftime('%Y-%m-%dT%H:%M:%SZ', '2024-01-01', printf('+%d minutes', "
                     "CASE WHEN %2 AND i = 2 THEN 1 ELSE i END)), '', 0, 0, 'ABCD1234', 0, 0, 4, "
                     "0, '', '', '', 0 FROM n;")
                     .arg(stored)
                     .arg(tiedOldest ? 1 : 0))
                 .isNull());
    start();
    QCOMPARE(m_sessions->sessionCount(), std::optional<int>(std::min(stored, 300)));
    QCOMPARE(m_sessions->sessionLimitReached(), stored >= 300);
    // Trimming has to take the early rows, so the latest one is still there.
    QVERIFY(m_sessions->sessionIds().contains(uuid(stored)));

    ChargeSession session;
    session.setId(uuid(999));
    // Later than every prepared row, so the new session sorts last and is never the oldest one
    // itself.
    session.setStartTime(QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC));
    MessageLog log;
    m_sessions->addSession(session);
    QCOMPARE(log.contains(QtWarningMsg,
                          QStringLiteral("Session limit reached. Dropping oldest session")),
             stored >= 300);
    QCOMPARE(m_sessions->sessionCount(), std::optional<int>(remaining));
    QCOMPARE(m_sessions->sessionLimitReached(), limitReached);
    const QList<QUuid> ids = m_sessions->sessionIds();
    QCOMPARE(ids.last(), uuid(999));
    QCOMPARE(ids.contains(uuid(1)), stored < 300);
    QCOMPARE(ids.contains(uuid(2)), !tiedOldest && stored <= 300);
    // With 700 rows, start() leaves 401 to 700 and the insert then drops 401, which is 700 - 299,
    // while 402 stays. With 300 rows the same sums give rows 1 and 2, and a tie takes row 2 along
    // with row 1.
    if (stored >= 300) {
        QVERIFY(!ids.contains(uuid(stored - 299)));
        QCOMPARE(ids.contains(uuid(stored - 298)), !tiedOldest);
    }
}

void TestSessionDBManager::limitWithoutDatabase()
{
    // A directory that cannot be made: the database never opens.
    m_database = std::make_unique<DatabaseManager>(m_dir->filePath(QStringLiteral("no/such")));
    QVERIFY(!m_database->isOpen());
    m_sessions = std::make_unique<SessionDBManager>(m_database.get());
    MessageLog log;
    // When the rows cannot be counted, the limit is reported as reached.
    QVERIFY(m_sessions->sessionLimitReached());
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("failed to read from database")));
    // An empty optional, not 0: an unreadable table is not the same as an empty one.
    QCOMPARE(m_sessions->sessionCount(), std::optional<int>());
    QVERIFY(m_sessions->sessionIds().isEmpty());
    // A failed lookup returns a session with a null id, the same answer as for an unknown id.
    QVERIFY(m_sessions->lookupSession(uuid(1)).id().isNull());
}

void TestSessionDBManager::exportQueries()
{
    const QString stopped = QStringLiteral("'2024-05-01T13:00:00Z'");
    // Row 7 has no start: it sorts first and is open, yet it is not offered as a start to export.
    // Row 5 has the earliest start among those without a transaction, but its identity is NULL.
    // Row 4 has a transaction and a NULL stop, so it is open and has neither a start nor a stop to
    // export.
    QVERIFY(
        !sql(createFull() +
             // Inserted out of start order; the lists follow the start.
             row(1, QStringLiteral("'2024-05-01T12:05:00Z'"), stopped, 11) +
             row(2, QStringLiteral("'2024-05-01T12:01:00Z'"), stopped, 12) +
             row(3, QStringLiteral("'2024-05-01T12:02:00Z'"), QStringLiteral("''"), 0) +
             row(4, QStringLiteral("'2024-05-01T12:03:00Z'"), QStringLiteral("NULL"), 13) +
             row(5, QStringLiteral("'2024-05-01T12:00:00Z'"), stopped, 0, QStringLiteral("NULL")) +
             row(6, QStringLiteral("'2024-05-01T11:00:00Z'"), stopped, 14,
                 QStringLiteral("'a''b'")) +
             row(7, QStringLiteral("''"), QStringLiteral("''"), 0) +
             row(8, QStringLiteral("'2024-05-01T12:04:00Z'"), stopped, 0))
             .isNull());
    start();
    QCOMPARE(m_sessions->sessionIds(), (QList<QUuid>{uuid(7), uuid(6), uuid(5), uuid(2), uuid(3),
                                                     uuid(4), uuid(8), uuid(1)}));
    QCOMPARE(m_sessions->openSessionIds(), (QList<QUuid>{uuid(7), uuid(3), uuid(4)}));

    // Stopped with a transaction id: the stop still waits for its confirmation.
    QCOMPARE(m_sessions->nextStopToExport(QString()).id(), uuid(2));
    // Started without a transaction id; a NULL identity is not the empty one.
    QCOMPARE(m_sessions->nextStartToExport(QString()).id(), uuid(3));
    QCOMPARE(m_sessions->nextStopToExport(QStringLiteral("a'b")).id(), uuid(6));
    // The only row with this identity, row 6, already has transaction 14, so its start is done.
    QVERIFY(m_sessions->nextStartToExport(QStringLiteral("a'b")).id().isNull());
    // The text is compared as an ordinary identity; if it became part of the SQL condition, rows
    // would match.
    QVERIFY(m_sessions->nextStopToExport(QStringLiteral("' OR '1'='1")).id().isNull());

    m_sessions->removeSession(uuid(2));
    m_sessions->removeSession(uuid(3));
    // With row 2 gone, row 1 is the only stopped row left that has a transaction and the empty
    // identity. Row 8 follows as the next start although it has already stopped, because it still
    // has no transaction.
    QCOMPARE(m_sessions->nextStopToExport(QString()).id(), uuid(1));
    QCOMPARE(m_sessions->nextStartToExport(QString()).id(), uuid(8));
}

void TestSessionDBManager::closeAbandonedSession_data()
{
    QTest::addColumn<QString>("lastUpdate");
    // An invalid QVariant stands for std::nullopt, meaning no meter data. A plain empty text could
    // not be told apart from data that is empty.
    QTest::addColumn<QVariant>("ocmf");
    QTest::addColumn<QByteArray>("stored");
    // The last update keeps its old value; closing the session does not stamp the row with the
    // clock's time.
    QTest::newRow("stopped at its last update, with meter data")
        << "2024-05-01T12:30:00Z" << QVariant(QStringLiteral("OCMF|new"))
        << QByteArray("5|2024-05-01T12:30:00Z|OCMF|new|2024-05-01T12:30:00Z");
    // The stop falls back to the fixed clock, the old meter data is emptied, and the last update
    // stays empty.
    QTest::newRow("without last update: now; old meter data cleared")
        << "" << QVariant() << QByteArray("5|2024-03-01T10:15:00Z||");
}

void TestSessionDBManager::closeAbandonedSession()
{
    QFETCH(QString, lastUpdate);
    QFETCH(QVariant, ocmf);
    QFETCH(QByteArray, stored);
    // The session has transaction 3 and no stop, so it is open now and becomes a stop to export
    // once it is closed.
    QVERIFY(!sql(createFull() +
                 QStringLiteral("INSERT INTO accounting VALUES ('%1', 1, '2024-05-01T12:00:00Z', "
                                "'', 10, 20, 'ABCD1234', 0, 0, 4, 3, '', '%2', 'OCMF|old', 1);")
                     .arg(uuidText(1), lastUpdate))
                 .isNull());
    start();
    QCOMPARE(m_sessions->openSessionIds(), QList<QUuid>{uuid(1)});

    MessageLog log;
    m_sessions->closeAbandonedSession(
        uuid(1), ocmf.isValid() ? std::optional<QString>(ocmf.toString()) : std::nullopt);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Closed")));
    QCOMPARE(sql(QStringLiteral("SELECT stopReason, stopTimestamp, openChargeMeterRawData, "
                                "lastUpdateTimestamp FROM accounting")),
             stored);
    QVERIFY(m_sessions->openSessionIds().isEmpty());
    const ChargeSession session = m_sessions->lookupSession(uuid(1));
    QCOMPARE(session.stopReason(), StopReason::PowerLoss);
    QCOMPARE(m_sessions->nextStopToExport(QString()).id(), uuid(1));
}

void TestSessionDBManager::unknownIdsChangeNothing()
{
    QVERIFY(!sql(createFull() +
                 row(1, QStringLiteral("'2024-05-01T12:00:00Z'"), QStringLiteral("''"), 0))
                 .isNull());
    start();
    // The whole table as text, so a change to any column of the existing row would show at the
    // end.
    const QByteArray before = sql(QStringLiteral("SELECT * FROM accounting"));

    MessageLog log;
    ChargeSession unknown;
    unknown.setId(uuid(2));
    unknown.setConnectorId(2);
    m_sessions->updateSession(unknown);
    m_sessions->closeAbandonedSession(uuid(2), QStringLiteral("OCMF"));
    m_sessions->removeSession(uuid(2));
    QVERIFY(m_sessions->lookupSession(uuid(2)).id().isNull());
    // Debug output is allowed, but nothing above it: the info message "Closed" for an id without a
    // row would fail here.
    for (const MessageLog::Entry& entry : log.entries())
        QVERIFY2(entry.type == QtDebugMsg, qPrintable(entry.text));
    QCOMPARE(sql(QStringLiteral("SELECT * FROM accounting")), before);

    m_sessions->clearSessions();
    QCOMPARE(m_sessions->sessionCount(), std::optional<int>(0));
}

// A session started and stopped while the database takes no writes (as on a full disk) reads
// back and is exported from memory, and is written, in its last state, once writes work.
void TestSessionDBManager::keptWhileTheDatabaseRefusesWrites()
{
    start();
    // Shortened so that several attempts fit into the waits below. The setting is static and
    // outlives the database object, so the last line of the test sets it again.
    DatabaseManager::setRetryDelays(20, 50);
    MessageLog log;
    QVERIFY(m_database->executeQuery(QStringLiteral("PRAGMA query_only = 1")));

    ChargeSession session;
    session.setId(uuid(1));
    session.setConnectorId(1);
    session.setStartTime(QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
    session.setTag(std::make_shared<IdToken>(QStringLiteral("ABCD1234")));
    m_sessions->addSession(session);
    // Asked through the tool, which sees the file itself; the manager would also count on what it
    // keeps in memory.
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM accounting")), QByteArray("0"));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Not stored yet, kept in memory")));
    QVERIFY(StorageHealth::instance().isFailing());
    QCOMPARE(m_sessions->lookupSession(uuid(1)), session);
    QCOMPARE(m_sessions->openSessionIds(), QList<QUuid>{uuid(1)});
    QCOMPARE(m_sessions->nextStartToExport(QString()).id(), uuid(1));

    session.setOcppTransaction(77);
    session.setStopTime(QDateTime(QDate(2024, 5, 1), QTime(13, 0), Qt::UTC));
    m_sessions->updateSession(session);
    // The update is merged into the write already waiting for this session, so there is one kept
    // write and not two.
    QCOMPARE(m_database->keptWrites(), 1);
    // With a transaction and a stop time the session moves from the starts to the stops and is no
    // longer open, although the file still has no row for it.
    QVERIFY(m_sessions->nextStartToExport(QString()).id().isNull());
    QCOMPARE(m_sessions->nextStopToExport(QString()).id(), uuid(1));
    QVERIFY(m_sessions->openSessionIds().isEmpty());

    // Retried until the database takes it.
    QTest::qWait(100);
    // The failed attempts in between have neither dropped the write nor added to it.
    QCOMPARE(m_database->keptWrites(), 1);
    QVERIFY(m_database->executeQuery(QStringLiteral("PRAGMA query_only = 0")));
    // QTRY_COMPARE keeps the event loop running while it waits, so a retry driven by a timer can
    // take place.
    QTRY_COMPARE(m_database->keptWrites(), 0);
    QCOMPARE(sql(QStringLiteral("SELECT ocppTransaction, stopTimestamp FROM accounting")),
             QByteArray("77|2024-05-01T13:00:00Z"));
    QVERIFY(!StorageHealth::instance().isFailing());
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Stored after failed attempts:")));
    DatabaseManager::setRetryDelays(0, 0);
}

// The tests need an event loop for the retries but no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestSessionDBManager)
#include "tst_sessiondbmanager.moc"
