// The local authorization list and the authorization cache over the token tables, and the
// handler's operations on them: versions, changes made as one, eviction from a full cache, and
// stores switched off at start-up.

#include "authorizationcache.h"
#include "authorizationhandler.h"
#include "authorizationlist.h"
#include "idtoken.h"
#include "tokendbmanager.h"

#include "authstation.h"
#include "sqlitetool.h"
#include "testbus.h"

#include <QTest>

#include <memory>
#include <stdexcept>

namespace {
using TokenPtr = std::shared_ptr<IdToken>;

TokenPtr token(const QString& text, AuthorizationStatus status = AuthorizationStatus::Accepted,
               const QDateTime& expiry = {})
{
    auto made = std::make_shared<IdToken>(text);
    made->setStatus(status);
    made->setExpiryDate(expiry);
    return made;
}

QStringList texts(const QList<TokenPtr>& tokens)
{
    QStringList list;
    for (const TokenPtr& entry : tokens)
        list << entry->toString();
    return list;
}

const QDateTime Base(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
} // namespace

class TestAuthorizationStores : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void listEntriesAndVersion();
    void listChangeIsKeptWhole_data();
    void listChangeIsKeptWhole();
    void fullCacheMakesRoom_data();
    void fullCacheMakesRoom();
    void cacheKeepsWhatTheCentralSystemSaid();
    void storesSwitchedOffAtStartUp();

private:
    QStringList cacheRows();

    TestBus m_bus;
    std::unique_ptr<AuthStation> m_station;
};

void TestAuthorizationStores::initTestCase()
{
    QVERIFY2(!SqliteTool::path().isEmpty(), "the sqlite3 tool is missing (scripts/deps.sh)");
    // The token tables register on the bus; keep that off the machine's own.
    QVERIFY(m_bus.start());
}

void TestAuthorizationStores::init()
{
    m_station = std::make_unique<AuthStation>();
}

void TestAuthorizationStores::cleanup()
{
    m_station.reset();
}

QStringList TestAuthorizationStores::cacheRows()
{
    const QByteArray rows = SqliteTool::run(m_station->databaseFile(),
                                            QStringLiteral("SELECT id FROM cache ORDER BY id"));
    return rows.isEmpty() ? QStringList() : QString::fromUtf8(rows).split(QLatin1Char('\n'));
}

void TestAuthorizationStores::listEntriesAndVersion()
{
    AuthorizationList list(&m_station->tokens());
    QCOMPARE(list.version(), 0);
    list.add(token(QStringLiteral("04a1b2c3"), AuthorizationStatus::Blocked));
    list.add(token(QStringLiteral("ABCD")));
    list.add(token(QStringLiteral("04A1B2C3")));
    QCOMPARE(list.size(), 2);
    QCOMPARE(texts(list.tokens()), (QStringList{"ABCD", "04A1B2C3"}));
    QCOMPARE(list.retrieve(token(QStringLiteral("04a1b2c3")))->status(),
             AuthorizationStatus::Accepted);
    QVERIFY(!list.retrieve(token(QStringLiteral("FFFF")))->isValid());
    list.remove(token(QStringLiteral("abcd")));
    QVERIFY(!list.contains(token(QStringLiteral("ABCD"))));

    list.setVersion(4);
    list.setVersion(0);
    list.setVersion(-5);
    QCOMPARE(list.version(), 4);
    list.clear();
    QCOMPARE(list.size(), 0);
    QCOMPARE(list.version(), 0);
}

void TestAuthorizationStores::listChangeIsKeptWhole_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("kept");

    QTest::newRow("completed") << "true" << true;
    QTest::newRow("given up") << "false" << false;
    QTest::newRow("thrown out") << "throw" << false;
    QTest::newRow("given up inside an inner change") << "inner" << false;
}

void TestAuthorizationStores::listChangeIsKeptWhole()
{
    QFETCH(QString, ending);
    QFETCH(bool, kept);
    AuthorizationHandler& handler = m_station->handler();
    handler.addToLocalList(token(QStringLiteral("AAAA")));
    handler.setLocalListVersion(4);

    // A full update as the central system sends it: everything out, the new entries in.
    const auto work = [&] {
        handler.clearLocalList();
        handler.addToLocalList(token(QStringLiteral("BBBB")));
        handler.addToLocalList(token(QStringLiteral("CCCC")));
        handler.setLocalListVersion(9);
        if (ending == QLatin1String("throw"))
            throw std::runtime_error("bad entry");
        if (ending == QLatin1String("inner"))
            return handler.changeLocalList([] { return false; });
        return ending == QLatin1String("true");
    };
    bool result = false;
    bool thrown = false;
    try {
        result = handler.changeLocalList(work);
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    QCOMPARE(thrown, ending == QLatin1String("throw"));
    QCOMPARE(result, kept);
    QCOMPARE(texts(handler.localListTokens()),
             (kept ? QStringList{"BBBB", "CCCC"} : QStringList{"AAAA"}));
    QCOMPARE(handler.localListVersion(), kept ? 9 : 4);
    // What a new start reads.
    QCOMPARE(m_station->tokens().listVersion(), kept ? 9 : 4);
    QCOMPARE(SqliteTool::run(m_station->databaseFile(),
                             QStringLiteral("SELECT group_concat(id) FROM tokens")),
             kept ? QByteArray("BBBB,CCCC") : QByteArray("AAAA"));
}

void TestAuthorizationStores::fullCacheMakesRoom_data()
{
    QTest::addColumn<int>("accepted");
    QTest::addColumn<int>("blocked");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("gone");

    // Entry A000 expires first, but is given in a zone whose local text sorts after the others.
    QTest::newRow("full of Accepted: the first to expire goes")
        << 100 << 0 << "NEW1" << 100 << QStringList{"A000"};
    QTest::newRow("full with 3 refused: they go, nothing else")
        << 97 << 3 << "NEW1" << 98 << QStringList{"B000", "B001", "B002"};
    QTest::newRow("one short of full: nothing goes") << 99 << 0 << "NEW1" << 100 << QStringList();
    QTest::newRow("full, a cached entry updated: nothing goes")
        << 100 << 0 << "A050" << 100 << QStringList();
}

void TestAuthorizationStores::fullCacheMakesRoom()
{
    QFETCH(int, accepted);
    QFETCH(int, blocked);
    QFETCH(QString, stored);
    QFETCH(int, size);
    QFETCH(QStringList, gone);

    TokenDBManager& tokens = m_station->tokens();
    QVERIFY(tokens.runInTransaction([&] {
        for (int i = 0; i < accepted; ++i) {
            QDateTime expiry = Base.addSecs(3600 * i);
            if (i == 0)
                expiry = expiry.toOffsetFromUtc(14 * 3600);
            tokens.cacheInsert(token(QStringLiteral("A%1").arg(i, 3, 10, QLatin1Char('0')),
                                     AuthorizationStatus::Accepted, expiry));
        }
        for (int i = 0; i < blocked; ++i)
            tokens.cacheInsert(token(QStringLiteral("B%1").arg(i, 3, 10, QLatin1Char('0')),
                                     AuthorizationStatus::Blocked, Base.addDays(30 + i)));
        return true;
    }));
    const QStringList before = cacheRows();

    AuthorizationCache cache(&tokens);
    QCOMPARE(cache.isFull(), accepted + blocked >= 100);
    cache.update(token(stored, AuthorizationStatus::Invalid, Base.addDays(60)));

    QCOMPARE(cache.size(), size);
    QStringList expected = before;
    for (const QString& entry : gone)
        expected.removeOne(entry);
    if (!expected.contains(stored)) {
        expected << stored;
        expected.sort();
    }
    QCOMPARE(cacheRows(), expected);
    QCOMPARE(cache.retrieve(token(stored))->status(), AuthorizationStatus::Invalid);
}

void TestAuthorizationStores::cacheKeepsWhatTheCentralSystemSaid()
{
    AuthorizationHandler& handler = m_station->handler();
    handler.addToLocalList(token(QStringLiteral("LIST")));

    handler.updateCache(token(QStringLiteral("LIST"), AuthorizationStatus::Blocked));
    handler.updateCache(token(QStringLiteral("ABCD"), AuthorizationStatus::Blocked));
    handler.updateCache(token(QStringLiteral("abcd"), AuthorizationStatus::Accepted));
    handler.updateCache(token(QStringLiteral("EEEE"), AuthorizationStatus::Invalid));
    QCOMPARE(cacheRows(), (QStringList{"ABCD", "EEEE"}));
    QCOMPARE(handler.cacheSize(), 2);
    AuthorizationCache cache(&m_station->tokens());
    QCOMPARE(cache.retrieve(token(QStringLiteral("ABCD")))->status(),
             AuthorizationStatus::Accepted);
    QCOMPARE(cache.retrieve(token(QStringLiteral("EEEE")))->status(), AuthorizationStatus::Invalid);

    handler.clearCache();
    QCOMPARE(handler.cacheSize(), 0);
}

void TestAuthorizationStores::storesSwitchedOffAtStartUp()
{
    QVERIFY(m_station->set(
        {{"ocpp/LocalAuthListEnabled", false}, {"ocpp/AuthorizationCacheEnabled", false}}));
    TokenDBManager& tokens = m_station->tokens();
    tokens.listInsertToken(token(QStringLiteral("AAAA")));
    tokens.setListVersion(3);
    tokens.cacheInsert(token(QStringLiteral("CCCC")));
    AuthorizationHandler& handler = m_station->handler();

    // Switching them on later changes nothing until the next start.
    QVERIFY(m_station->set(
        {{"ocpp/LocalAuthListEnabled", true}, {"ocpp/AuthorizationCacheEnabled", true}}));
    QCOMPARE(handler.localListVersion(), -1);
    QCOMPARE(handler.localListSize(), 0);
    QVERIFY(handler.localListTokens().isEmpty());
    handler.addToLocalList(token(QStringLiteral("BBBB")));
    handler.removeFromLocalList(token(QStringLiteral("AAAA")));
    handler.clearLocalList();
    handler.setLocalListVersion(8);
    bool ran = false;
    QVERIFY(!handler.changeLocalList([&ran] { return ran = true; }));
    QVERIFY(!ran);
    QCOMPARE(texts(tokens.listTokens()), QStringList{"AAAA"});
    QCOMPARE(tokens.listVersion(), 3);

    QCOMPARE(handler.cacheSize(), 0);
    handler.updateCache(token(QStringLiteral("DDDD")));
    handler.clearCache();
    QCOMPARE(cacheRows(), QStringList{"CCCC"});
}

QTEST_GUILESS_MAIN(TestAuthorizationStores)
#include "tst_authorizationstores.moc"
