// TokenDBManager: layouts of older versions upgraded at start, the local list and its rows,
// the version file, the authorization cache and its lifetime, tags kept across a restart, and
// local tag changes while a central system is configured.

#include "chargesession.h"
#include "databasemanager.h"
#include "systemclock.h"
#include "tokendbmanager.h"

#include "messagelog.h"
#include "sqlitetool.h"
#include "stationconfig.h"
#include "testbus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
using TokenPtr = TokenDBManager::TokenPtr;

// A clock that stands still, so expiry times worked out from the current time can be compared to
// the second. It is installed by address, so the object has to outlive its time as the installed
// clock.
class FixedClock : public SystemClock {
public:
    QDateTime currentUtc() const override { return now; }
    QDateTime now = QDateTime(QDate(2024, 3, 1), QTime(10, 15, 0), Qt::UTC);
};

// Tests build their tokens from text through this helper. IdToken turns the text into upper case,
// which is why lookups below may use either case.
TokenPtr token(const QString& text)
{
    return std::make_shared<IdToken>(text);
}

// Sets just the connector and the tag, the two values that come back as port and tagId in a
// persisted tag.
ChargeSession sessionOn(int connector, const QString& tag)
{
    ChargeSession session;
    session.setConnectorId(connector);
    session.setTag(token(tag));
    return session;
}

// Keeps the order of the rows, so comparing against a QStringList checks the order of the list as
// well as its content.
QStringList uids(const QVariantList& tags)
{
    QStringList list;
    for (const QVariant& tag : tags)
        list << tag.toMap().value(QStringLiteral("uid")).toString();
    return list;
}
} // namespace

// Each test function, and each data row, runs on a fresh directory and a fresh configuration. A
// restart is played by stop() followed by start() on the same directory, so what survives it must
// have come from disk.
class TestTokenDBManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void olderLayoutsAreUpgraded_data();
    void olderLayoutsAreUpgraded();
    void addTagStoresTheTokenText();
    void tagPagesCoverTheList_data();
    void tagPagesCoverTheList();
    void storedRowsReadBack_data();
    void storedRowsReadBack();
    void listLookups();
    void versionFile();
    void cacheEntriesExpireAfterTheLifetime();
    void cacheOrderAndClearing();
    void persistedTagsSurviveARestart();
    void centralSystemConfiguredRefusesLocalChanges();
    void programmingModeGoesToTheHandler();

private:
    // The database path inside the test's directory. Fixtures written here before start() are what
    // the managers then open, and the sqlite3 tool reads the same file to check the result from
    // outside the class under test.
    QString file() const { return m_dir->filePath(QStringLiteral("vantrel.db")); }
    void start();
    void stop();
    // The lifetime is in seconds; the default of 2592000 is 30 days of 86400 seconds.
    void useSettings(const QString& protocol, int cacheLifetime = 2592000);

    TestBus m_bus;
    std::unique_ptr<StationConfig> m_config;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared before m_tokens, which is built on a raw pointer to this object; members are
    // destroyed in reverse order, so the token manager goes first.
    std::unique_ptr<DatabaseManager> m_database;
    std::unique_ptr<TokenDBManager> m_tokens;
};

void TestTokenDBManager::initTestCase()
{
    QVERIFY2(!SqliteTool::path().isEmpty(), "the sqlite3 tool is missing (scripts/deps.sh)");
    // The manager registers itself on the bus; keep that off the machine's own.
    QVERIFY(m_bus.start());
}

// Starts no managers: the upgrade tests must write their old tables before the database is opened,
// so each test calls start() itself.
void TestTokenDBManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_config = std::make_unique<StationConfig>();
}

// Runs after a failed test too, and stop() does nothing if no manager was started. The managers go
// before the configuration and the directory they work with; resetting m_dir deletes the directory
// and the database in it.
void TestTokenDBManager::cleanup()
{
    stop();
    m_config.reset();
    SystemClock::install(nullptr);
    m_dir.reset();
}

// Call stop() before a second start(): the first assignment destroys the previous DatabaseManager,
// which an existing TokenDBManager would still point to.
void TestTokenDBManager::start()
{
    m_database = std::make_unique<DatabaseManager>(m_dir->path());
    m_tokens = std::make_unique<TokenDBManager>(m_database.get());
}

// The reverse order of start(), because the token manager was given a raw pointer to the database
// manager.
void TestTokenDBManager::stop()
{
    m_tokens.reset();
    m_database.reset();
}

// May be called while the managers are running. The protocol and the cache lifetime take effect on
// the next call, without a restart, and several tests rely on that.
void TestTokenDBManager::useSettings(const QString& protocol, int cacheLifetime)
{
    QVERIFY(m_config->set(Setting::Protocol, protocol));
    QVERIFY(m_config->set(Setting::AuthCacheLifeTime, cacheLifetime));
}

// Each row holds an old table with one entry, the column list and the entry expected after the
// upgrade, and the name of one column that the first start must report as missing.
void TestTokenDBManager::olderLayoutsAreUpgraded_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QByteArray>("columns");
    QTest::addColumn<QString>("rowsQuery");
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QString>("missingLog");

    // Parent 'P' and status 1 must survive while port is added as 0 and expiryDate as NULL. The
    // quote() call makes the NULL visible, since the tool would otherwise print it just like an
    // empty text.
    QTest::newRow("tokens without port and expiryDate")
        << "CREATE TABLE tokens (id TEXT, parent TEXT, status INTEGER,"
           " UNIQUE(id) ON CONFLICT REPLACE);"
           "INSERT INTO tokens VALUES ('ABCD1234', 'P', 1);"
        << "tokens" << QByteArray("id,parent,status,port,expiryDate")
        << "SELECT id, parent, status, port, quote(expiryDate) FROM tokens"
        << QByteArray("ABCD1234|P|1|0|NULL") << "expiryDate";
    // Port 2 must be kept: only the missing column is added, and a column that exists is not reset
    // to its default.
    QTest::newRow("tokens without expiryDate")
        << "CREATE TABLE tokens (id TEXT, parent TEXT, status INTEGER, port INTEGER,"
           " UNIQUE(id) ON CONFLICT REPLACE);"
           "INSERT INTO tokens VALUES ('ABCD1234', '', 0, 2);"
        << "tokens" << QByteArray("id,parent,status,port,expiryDate")
        << "SELECT id, port, quote(expiryDate) FROM tokens" << QByteArray("ABCD1234|2|NULL")
        << "expiryDate";
    // An added column goes to the end of the table, so port is expected after lastUse here.
    QTest::newRow("cache without port")
        << "CREATE TABLE cache (id TEXT, parent TEXT, status INTEGER, expiryDate TEXT,"
           " lastUse TEXT, UNIQUE(id) ON CONFLICT REPLACE);"
           "INSERT INTO cache VALUES ('ABCD1234', '', 0, '2030-01-01T00:00:00Z', NULL);"
        << "cache" << QByteArray("id,parent,status,expiryDate,lastUse,port")
        << "SELECT id, port, expiryDate FROM cache" << QByteArray("ABCD1234|0|2030-01-01T00:00:00Z")
        << "port";
    // Only port is ever added; a table without lastUse keeps going without it.
    QTest::newRow("cache without port and lastUse")
        << "CREATE TABLE cache (id TEXT, parent TEXT, status INTEGER, expiryDate TEXT,"
           " UNIQUE(id) ON CONFLICT REPLACE);"
           "INSERT INTO cache VALUES ('ABCD1234', '', 0, '2030-01-01T00:00:00Z');"
        << "cache" << QByteArray("id,parent,status,expiryDate,port") << "SELECT id, port FROM cache"
        << QByteArray("ABCD1234|0") << "lastUse";
    // The column list stays tagId,port after the start: this table is left as it is, with its
    // entry intact, and the missing column shows up in the log alone.
    QTest::newRow("persistedtags without tagType is only reported")
        << "CREATE TABLE persistedtags (tagId TEXT, port INTEGER,"
           " UNIQUE(tagId) ON CONFLICT REPLACE);"
           "INSERT INTO persistedtags VALUES ('ABCD1234', 1);"
        << "persistedtags" << QByteArray("tagId,port") << "SELECT tagId, port FROM persistedtags"
        << QByteArray("ABCD1234|1") << "tagType";
}

// Goes through three starts on one file: the first upgrades and reports, the second must change
// nothing, and the third reads the old entry through the manager. The file is examined with the
// sqlite3 tool in between, after stop().
void TestTokenDBManager::olderLayoutsAreUpgraded()
{
    QFETCH(QString, fixture);
    QFETCH(QString, table);
    QFETCH(QByteArray, columns);
    QFETCH(QString, rowsQuery);
    QFETCH(QByteArray, rows);
    QFETCH(QString, missingLog);
    // A null result means that the tool failed. Statements that print nothing, like these, still
    // give a result that is not null.
    QVERIFY(!SqliteTool::run(file(), fixture).isNull());
    const QString columnsQuery =
        QStringLiteral("SELECT group_concat(name) FROM pragma_table_info('%1')").arg(table);

    {
        // The log has to exist before start(), because the layout is checked while the managers
        // are being constructed.
        MessageLog log;
        start();
        // The level depends on the table: a missing column is a warning for the cache, whose
        // entries can be collected again, and critical for the other tables.
        QVERIFY(log.contains(table == QLatin1String("cache") ? QtWarningMsg : QtCriticalMsg,
                             QStringLiteral("Schema didn't contain: \"%1\"").arg(missingLog)));
    }
    stop();
    QCOMPARE(SqliteTool::run(file(), columnsQuery), columns);
    QCOMPARE(SqliteTool::run(file(), rowsQuery), rows);

    // The next start finds nothing more to add.
    MessageLog log;
    start();
    QVERIFY(!log.contains(QtCriticalMsg, QStringLiteral("Adding:")));
    QVERIFY(!log.contains(QtInfoMsg, QStringLiteral("Adding:")));
    stop();
    QCOMPARE(SqliteTool::run(file(), columnsQuery), columns);

    // Old rows read as tokens with the new columns' defaults.
    start();
    if (table == QLatin1String("tokens")) {
        // The lower-case text finds the upper-case entry, and the NULL left by the upgrade reads
        // as an invalid date, which means no expiry.
        const TokenPtr stored = m_tokens->listRetrieveToken(token(QStringLiteral("abcd1234")));
        QCOMPARE(stored->toString(), QStringLiteral("ABCD1234"));
        QVERIFY(!stored->expiryDate().isValid());
    } else if (table == QLatin1String("cache")) {
        const TokenPtr stored = m_tokens->cacheRetrieve(token(QStringLiteral("ABCD1234")));
        QCOMPARE(stored->evseId(), 0);
        QCOMPARE(stored->expiryDate(), QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC));
    }
}

// The list holds the ids 1 to 2500 as eight hex digits, so the entry at offset n has id n + 1:
// offset 1200 gives 1201, or 000004B1, and offset 2000 gives 2001, or 000007D1, with 500 entries
// left from there.
void TestTokenDBManager::tagPagesCoverTheList_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("firstUid");
    QTest::newRow("first page") << 0 << 1000 << 1000 << "00000001";
    QTest::newRow("inside") << 1200 << 7 << 7 << "000004B1";
    QTest::newRow("last page, short") << 2000 << 1000 << 500 << "000007D1";
    QTest::newRow("past the end") << 2500 << 1000 << 0 << "";
    // A refused request gives an empty page, the same answer as a page past the end, so a caller
    // cannot tell the two apart by the result.
    QTest::newRow("count 0 refused") << 0 << 0 << 0 << "";
    QTest::newRow("above the page limit refused") << 0 << 1001 << 0 << "";
    QTest::newRow("negative first refused") << -1 << 10 << 0 << "";
}

void TestTokenDBManager::tagPagesCoverTheList()
{
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(int, entries);
    QFETCH(QString, firstUid);
    start();
    // The rows are written from outside while the manager is running, so the pages must be read
    // from the database on each call. The port is i % 3, which lets the test work out the expected
    // evseid from the uid: 000004B1 is 1201, and 1201 % 3 is 1.
    QVERIFY(!SqliteTool::run(file(), QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                                    "SELECT i + 1 FROM n WHERE i < 2500) "
                                                    "INSERT INTO tokens (id, parent, status, port, "
                                                    "expiryDate) SELECT printf('%08X', i), '', 0, "
                                                    "i % 3, '' FROM n;"))
                 .isNull());
    const QVariantList page = m_tokens->getTagPage(first, count);
    QCOMPARE(page.size(), entries);
    if (entries > 0) {
        QCOMPARE(page.first().toMap().value(QStringLiteral("uid")).toString(), firstUid);
        QCOMPARE(page.first().toMap().value(QStringLiteral("evseid")).toInt(),
                 firstUid.toInt(nullptr, 16) % 3);
    }

    // The pages together are the whole list, in its order.
    QVariantList pages;
    // With a limit of 1000 the offsets are 0, 1000 and 2000, which gives 1000 + 1000 + 500
    // entries. Neither a gap nor an overlap at a page border would pass the comparison with
    // getTags().
    for (int at = 0; at < 3000; at += TokenDBManager::TagPageLimit)
        pages += m_tokens->getTagPage(at, TokenDBManager::TagPageLimit);
    QCOMPARE(pages, m_tokens->getTags());
}

void TestTokenDBManager::addTagStoresTheTokenText()
{
    start();
    m_tokens->addTag(QStringLiteral("abcd1234"), 2);
    // A tag added over the bus interface's method gets status 0 (Accepted) and empty texts for
    // parent and expiryDate, not the NULL that an upgraded row has.
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("SELECT id, quote(parent), status, port, "
                                                    "quote(expiryDate) FROM tokens")),
             QByteArray("ABCD1234|''|0|2|''"));
    const QVariantList tags = m_tokens->getTags();
    QCOMPARE(tags.size(), 1);
    QCOMPARE(tags.first().toMap(), (QVariantMap{{QStringLiteral("uid"), QStringLiteral("ABCD1234")},
                                                {QStringLiteral("evseid"), 2}}));

    // A stored id is replaced and moves to the end; texts from outside stay plain values.
    m_tokens->addTag(QStringLiteral("vid:0123456789ab"), 0);
    m_tokens->addTag(QStringLiteral("x' OR '1'='1"), 1);
    m_tokens->addTag(QStringLiteral("ABCD1234"), 1);
    QCOMPARE(uids(m_tokens->getTags()),
             (QStringList{"VID:0123456789AB", "X' OR '1'='1", "ABCD1234"}));
    // Taken as a plain value, this text equals no stored id and removes nothing. The next call
    // does remove its tag, although the case differs from the stored form.
    m_tokens->removeTag(QStringLiteral("' OR 1=1 --"));
    m_tokens->removeTag(QStringLiteral("VID:0123456789ab"));
    QCOMPARE(uids(m_tokens->getTags()), (QStringList{"X' OR '1'='1", "ABCD1234"}));

    // A text without id is no tag.
    MessageLog log;
    // A prefix with nothing behind it and a null text are both ignored, so the count stays at 2.
    m_tokens->addTag(QStringLiteral("PID:"), 1);
    m_tokens->addTag(QString(), 1);
    QCOMPARE(m_tokens->listCount(), std::optional<int>(2));

    m_tokens->clearTags();
    // An empty list counts as 0, which is a different answer from an optional without a value.
    QCOMPARE(m_tokens->listCount(), std::optional<int>(0));
}

void TestTokenDBManager::storedRowsReadBack_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<AuthorizationStatus>("status");
    QTest::addColumn<QDateTime>("expiry");
    QTest::addColumn<QString>("parent");

    const QDateTime expiry(QDate(2030, 6, 1), QTime(8, 30, 15), Qt::UTC);
    QTest::newRow("status beyond the enumeration reads as Accepted")
        << "'ABCD1234', '', 7, 0, ''" << AuthorizationStatus::Accepted << QDateTime() << "";
    // The parent is turned into upper case on reading as well, so 'group' in the row comes back as
    // GROUP.
    QTest::newRow("blocked, ISO expiry") << "'ABCD1234', 'group', 1, 0, '2030-06-01T08:30:15Z'"
                                         << AuthorizationStatus::Blocked << expiry << "GROUP";
    // Stored expiry dates are understood in ISO form and in Qt's text form, and both must give the
    // same moment in UTC.
    QTest::newRow("text date expiry")
        << "'ABCD1234', '', 3, 0, '" + expiry.toString(Qt::TextDate) + "'"
        << AuthorizationStatus::Expired << expiry << "";
    // An unreadable expiry does not cost the entry its status: the token comes back as Invalid,
    // with no expiry date.
    QTest::newRow("expiry that is no date")
        << "'ABCD1234', '', 4, 0, 'soon'" << AuthorizationStatus::Invalid << QDateTime() << "";
}

void TestTokenDBManager::storedRowsReadBack()
{
    QFETCH(QString, row);
    start();
    // No column names are given, so the five values must follow the table's own order: id, parent,
    // status, port, expiryDate.
    QVERIFY(!SqliteTool::run(file(), QStringLiteral("INSERT INTO tokens VALUES (%1)").arg(row))
                 .isNull());
    const TokenPtr stored = m_tokens->listRetrieveToken(token(QStringLiteral("ABCD1234")));
    QTEST(stored->status(), "status");
    QTEST(stored->expiryDate(), "expiry");
    QTEST(stored->parentIdTag(), "parent");
    // The row has no column for the type; it is derived from the text of the id.
    QCOMPARE(stored->type(), IdToken::Type::ISO15693);
}

void TestTokenDBManager::listLookups()
{
    start();
    auto stored = token(QStringLiteral("04a1b2c3"));
    stored->setParentIdTag(QStringLiteral("fleet"));
    stored->setStatus(AuthorizationStatus::Blocked);
    stored->setEvseId(2);
    stored->setExpiryDate(QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6), Qt::UTC));
    m_tokens->listInsertToken(stored);

    QVERIFY(m_tokens->listContains(token(QStringLiteral("04A1B2C3"))));
    QVERIFY(!m_tokens->listContains(token(QStringLiteral("04A1B2C4"))));
    QCOMPARE(m_tokens->listParentOf(token(QStringLiteral("04A1B2C3"))), QStringLiteral("FLEET"));
    QCOMPARE(m_tokens->listParentOf(token(QStringLiteral("nothere"))), QString());

    const TokenPtr back = m_tokens->listRetrieveToken(token(QStringLiteral("04A1B2C3")));
    // The fields are also compared one by one, so the test does not depend on how much operator==
    // of IdToken covers.
    QCOMPARE(*back, *stored);
    QCOMPARE(back->status(), AuthorizationStatus::Blocked);
    QCOMPARE(back->evseId(), 2);
    QCOMPARE(back->expiryDate(), stored->expiryDate());
    // A tag that is not found gives a token object that is not valid, never a null pointer here,
    // so callers check isValid() on it.
    QVERIFY(!m_tokens->listRetrieveToken(token(QStringLiteral("nothere")))->isValid());

    m_tokens->listRemoveToken(token(QStringLiteral("04A1B2C3")));
    QCOMPARE(m_tokens->listCount(), std::optional<int>(0));
    QVERIFY(m_tokens->listTokens().isEmpty());
}

// The version is kept in a file of its own beside the database, as a signed 32-bit number with the
// high byte first: 5 is 00000005 and -2 is fffffffe. A file that is missing or too short reads as
// version 0.
void TestTokenDBManager::versionFile()
{
    start();
    const QString path = m_dir->filePath(QStringLiteral("version"));
    {
        MessageLog log;
        QCOMPARE(m_tokens->listVersion(), 0);
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Could not open version file")));
    }
    // Reads the raw bytes without the manager, so the format on disk is checked and not just that
    // writing and reading agree.
    const auto bytes = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QVERIFY(m_tokens->setListVersion(5));
    QCOMPARE(bytes(), QByteArray::fromHex("00000005"));
    QCOMPARE(m_tokens->listVersion(), 5);
    QVERIFY(m_tokens->setListVersion(-2));
    QCOMPARE(bytes(), QByteArray::fromHex("fffffffe"));
    QCOMPARE(m_tokens->listVersion(), -2);

    // Clearing the list leaves its version alone.
    m_tokens->clearTags();
    QCOMPARE(m_tokens->listVersion(), -2);

    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Two bytes instead of four: the result must be 0, not the 1 that these bytes would give
        // as a shorter number.
        file.write(QByteArray::fromHex("0001"));
    }
    QCOMPARE(m_tokens->listVersion(), 0);

    QVERIFY(QFile::remove(path));
    // A directory in place of the file makes opening for writing fail whatever rights the test
    // runs with, so setListVersion() must return false.
    QVERIFY(QDir().mkdir(path));
    MessageLog log;
    QVERIFY(!m_tokens->setListVersion(7));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Could not open version file for writing")));
}

void TestTokenDBManager::cacheEntriesExpireAfterTheLifetime()
{
    FixedClock clock;
    SystemClock::install(&clock);
    // With the clock at 10:15:00 and a lifetime of 90 seconds, an entry without its own expiry is
    // stored with 10:16:30.
    useSettings(QStringLiteral("NONE"), 90);
    start();

    auto fresh = token(QStringLiteral("04a1b2c3"));
    fresh->setParentIdTag(QStringLiteral("fleet"));
    // A status outside the enumeration is stored as 0, so the cached token reads as Accepted
    // further down.
    fresh->setStatus(static_cast<AuthorizationStatus>(7));
    fresh->setEvseId(1);
    m_tokens->cacheInsert(fresh);
    auto dated = token(QStringLiteral("ABCD"));
    // An entry with its own expiry keeps it and the lifetime is not applied. The date is stored in
    // UTC: midnight on 2 March at one hour ahead becomes 23:00 on 1 March.
    dated->setExpiryDate(QDateTime(QDate(2024, 3, 2), QTime(0, 0), Qt::OffsetFromUTC, 3600));
    m_tokens->cacheInsert(dated);
    QCOMPARE(SqliteTool::run(file(), QStringLiteral("SELECT id, parent, status, port, expiryDate "
                                                    "FROM cache ORDER BY rowid")),
             QByteArray("04A1B2C3|FLEET|0|1|2024-03-01T10:16:30Z\n"
                        "ABCD||0|0|2024-03-01T23:00:00Z"));

    // With the real clock and a short lifetime the entry runs out while we wait.
    SystemClock::install(nullptr);
    useSettings(QStringLiteral("NONE"), 2);
    // This works only because the first insertion did not write its computed expiry into the token
    // itself; with a date from 2024 the entry would be expired at once.
    m_tokens->cacheInsert(fresh);
    const TokenPtr cached = m_tokens->cacheRetrieve(token(QStringLiteral("04A1B2C3")));
    QVERIFY(cached->isValid());
    QVERIFY(!cached->isExpired());
    // The same object is asked again and again without another lookup: isExpired() compares with
    // the current time on each call. Four seconds leave room above the lifetime of two.
    QTRY_VERIFY_WITH_TIMEOUT(cached->isExpired(), 4000);
    QCOMPARE(cached->parentIdTag(), QStringLiteral("FLEET"));
    QCOMPARE(cached->status(), AuthorizationStatus::Accepted);
}

void TestTokenDBManager::cacheOrderAndClearing()
{
    // The expiry days 3, 5, 1 and 4 differ from the order of insertion, so a lookup that went by
    // insertion order would fail below.
    start();
    const auto insert = [&](const QString& id, AuthorizationStatus status, int day) {
        auto entry = token(id);
        entry->setStatus(status);
        entry->setExpiryDate(QDateTime(QDate(2030, 1, day), QTime(0, 0), Qt::UTC));
        m_tokens->cacheInsert(entry);
    };
    insert(QStringLiteral("AAAA"), AuthorizationStatus::Accepted, 3);
    insert(QStringLiteral("BBBB"), AuthorizationStatus::Blocked, 5);
    insert(QStringLiteral("CCCC"), AuthorizationStatus::Accepted, 1);
    insert(QStringLiteral("DDDD"), AuthorizationStatus::Invalid, 4);

    // The oldest entry is the one that expires first: CCCC on day 1. Among the entries that are
    // not Accepted, BBBB on day 5 and DDDD on day 4, it is DDDD.
    QCOMPARE(m_tokens->cacheOldest()->toString(), QStringLiteral("CCCC"));
    QCOMPARE(m_tokens->cacheOldestInvalid()->toString(), QStringLiteral("DDDD"));
    QVERIFY(m_tokens->cacheContains(token(QStringLiteral("bbbb"))));
    // Removes both BBBB and DDDD: Blocked counts as invalid here just like Invalid does, which
    // leaves two entries.
    m_tokens->cacheClearInvalid();
    QCOMPARE(m_tokens->cacheCount(), std::optional<int>(2));
    m_tokens->cacheRemove(token(QStringLiteral("cccc")));
    QCOMPARE(m_tokens->cacheOldest()->toString(), QStringLiteral("AAAA"));

    // By now only AAAA is left and it is Accepted, so both lookups below come back empty. They
    // return tokens that are not valid and leave critical messages in the log.
    MessageLog log;
    QVERIFY(!m_tokens->cacheOldestInvalid()->isValid());
    QVERIFY(!m_tokens->cacheRetrieve(token(QStringLiteral("CCCC")))->isValid());
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("FAIL!")));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("QUERY FAILED!")));
    m_tokens->cacheClear();
    QCOMPARE(m_tokens->cacheCount(), std::optional<int>(0));
    QVERIFY(!m_tokens->cacheOldest()->isValid());
}

void TestTokenDBManager::persistedTagsSurviveARestart()
{
    start();
    // Stored in the order of ports 2, 1, 3 but expected as 1, 2, 3, so the list is sorted by port.
    m_tokens->persistValidTag(sessionOn(2, QStringLiteral("04a1b2c3")));
    m_tokens->persistValidTag(sessionOn(1, QStringLiteral("VID:aa:bb:cc:dd:ee:ff")));
    // An id that holds "0X" itself.
    m_tokens->persistValidTag(sessionOn(3, QStringLiteral("ab0xcd")));
    stop();

    start();
    const QVariantList tags = m_tokens->getPersistedTags();
    // The port is a text in the expected map, as getPersistedTags() gives it out as QString, not
    // as a number.
    const auto entry = [](const char* tagId, const char* port, const char* type) {
        return QVariant(QVariantMap{{QStringLiteral("tagId"), QString::fromLatin1(tagId)},
                                    {QStringLiteral("port"), QString::fromLatin1(port)},
                                    {QStringLiteral("tagType"), QString::fromLatin1(type)}});
    };
    QCOMPARE(tags, (QVariantList{entry("0xVID:AA:BB:CC:DD:EE:FF", "1", "MACADDRESS"),
                                 entry("0x04A1B2C3", "2", "ISO15693"),
                                 entry("0xAB0XCD", "3", "UNKNOWN")}));
    QCOMPARE(tags.at(1).toMap().value(QStringLiteral("port")).typeId(), QMetaType::QString);

    // The ids are passed back exactly as they were given out, with the 0x in front. Only that
    // leading prefix may be taken off: for 0xAB0XCD, dropping the inner 0X too would leave an id
    // that matches no row.
    for (const QVariant& tag : tags)
        m_tokens->clearPersistedTag(tag.toMap().value(QStringLiteral("tagId")).toString());
    QVERIFY(m_tokens->getPersistedTags().isEmpty());
}

void TestTokenDBManager::centralSystemConfiguredRefusesLocalChanges()
{
    start();
    // Added while no central system is set, so there is an entry that the refused calls could
    // change.
    m_tokens->addTag(QStringLiteral("ABCD1234"), 1);
    useSettings(QStringLiteral("ocpp16j"));
    MessageLog log;
    m_tokens->addTag(QStringLiteral("EEEE"), 1);
    m_tokens->removeTag(QStringLiteral("ABCD1234"));
    m_tokens->clearTags();
    // Reading the list is still allowed; only the three changing calls are refused, each with its
    // own message.
    QCOMPARE(uids(m_tokens->getTags()), QStringList{QStringLiteral("ABCD1234")});
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Trying to locally add tag for a connected")));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Trying to locally remove tag")));
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("Trying to locally clear tags")));
}

void TestTokenDBManager::programmingModeGoesToTheHandler()
{
    start();
    // Without a handler there is nobody to switch the reader, so the request is answered with
    // false.
    QVERIFY(!m_tokens->enterTagProgrammingMode());

    QList<bool> calls;
    // The handler gets true for entering and false for leaving, and its return value becomes the
    // answer to the caller.
    m_tokens->setProgrammingModeHandler([&calls](bool on) {
        calls << on;
        return true;
    });
    QVERIFY(m_tokens->enterTagProgrammingMode());
    QVERIFY(m_tokens->exitTagProgrammingMode());
    QCOMPARE(calls, (QList<bool>{true, false}));

    useSettings(QStringLiteral("OCPP16"));
    QVERIFY(!m_tokens->enterTagProgrammingMode());
    QVERIFY(!m_tokens->exitTagProgrammingMode());
    // The count is still 2: with a central system set, the request is refused before the handler
    // is reached.
    QCOMPARE(calls.size(), 2);

    // A reader that is switched off: the handler says no.
    useSettings(QStringLiteral("NONE"));
    m_tokens->setProgrammingModeHandler([](bool) { return false; });
    QVERIFY(!m_tokens->enterTagProgrammingMode());
}

QTEST_GUILESS_MAIN(TestTokenDBManager)
#include "tst_tokendbmanager.moc"
