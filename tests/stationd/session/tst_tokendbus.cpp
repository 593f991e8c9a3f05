// The local tag list on the bus, as the web backend and the command-line tool reach it.

#include "busctl.h"
#include "busnames.h"
#include "databasemanager.h"
#include "dbusmanager.h"
#include "interfacexml.h"
#include "stationconfig.h"
#include "storagehealth.h"
#include "testbus.h"
#include "testpaths.h"
#include "tokendbmanager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
using BusctlResult = Busctl::Result;
} // namespace

// Each test gets its own configuration, directory, database and tag manager from init(), while the
// bus and the registered services last for the whole run. Calls reach the tag list by two ways:
// busctl() runs the command-line tool, and callFromPeer() uses a second bus connection inside this
// process. The outcome is then read either from the reply or directly from m_tokens.
class TestTokenDBus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void addListAndRemoveWithBusctl();
    void refusedWhileCentralSystemConfigured_data();
    void refusedWhileCentralSystemConfigured();
    void tagWithoutIdIsRefused();
    void unstoredChangeIsRefused_data();
    void unstoredChangeIsRefused();
    void whatAnIdTagCannotCarryIsRefused_data();
    void whatAnIdTagCannotCarryIsRefused();
    void exportsExactlyTheInterfaceFile();

private:
    BusctlResult busctl(const QStringList& arguments);
    QDBusMessage callFromPeer(const QString& interface, const QString& member,
                              const QVariantList& arguments = {});

    TestBus m_bus;
    // Initialised from m_bus, so it has to be declared after it.
    Busctl m_busctl{m_bus};
    std::unique_ptr<StationConfig> m_config;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseManager> m_database;
    // Is handed a plain pointer to the database, so it must go before the database does; cleanup()
    // and the order of declaration both give that.
    std::unique_ptr<TokenDBManager> m_tokens;
};

void TestTokenDBus::initTestCase()
{
    QVERIFY(m_bus.start());
    // Other connections may call the station only once it holds its name.
    QVERIFY(DBusManager::instance().registerServices());
    // callFromPeer() finds this connection again by the name "peer", so the two strings must
    // match.
    QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("peer"));
}

void TestTokenDBus::init()
{
    m_config = std::make_unique<StationConfig>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_database = std::make_unique<DatabaseManager>(m_dir->path());
    m_tokens = std::make_unique<TokenDBManager>(m_database.get());
    // Two outlets: the rows with outlet 2 as the last one and 3 as one too many depend on this
    // number.
    m_tokens->setOutletCount([] { return 2; });
}

void TestTokenDBus::cleanup()
{
    // The reverse of init(): the tag manager was given a pointer to the database, and the database
    // lives in the directory that QTemporaryDir deletes.
    m_tokens.reset();
    m_database.reset();
    m_dir.reset();
    m_config.reset();
}

BusctlResult TestTokenDBus::busctl(const QStringList& arguments)
{
    // Puts service, object path and interface in front, in the order busctl's "call" expects. The
    // caller gives the rest as text: member, signature, then values, such as addTag si abcd1234 2.
    return m_busctl.run(QStringList{QStringLiteral("call"), BusNames::StationCore,
                                    StationCorePaths::DatabaseManagerTokens,
                                    StationCoreInterfaces::DatabaseManagerTokens} +
                        arguments);
}

QDBusMessage TestTokenDBus::callFromPeer(const QString& interface, const QString& member,
                                         const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::StationCore, StationCorePaths::DatabaseManagerTokens, interface, member);
    call.setArguments(arguments);
    // The called object lives in this very process, so the wait has to keep the event loop
    // running. With a plain blocking call the station could not answer, and the call would end in
    // the 5 s timeout.
    return QDBusConnection(QStringLiteral("peer")).call(call, QDBus::BlockWithGui, 5000);
}

void TestTokenDBus::addListAndRemoveWithBusctl()
{
    if (!m_busctl.isAvailable())
        QSKIP("busctl is not installed");
    // The id goes in as lower case and is expected back in upper case from getTags.
    BusctlResult result = busctl({QStringLiteral("addTag"), QStringLiteral("si"),
                                  QStringLiteral("abcd1234"), QStringLiteral("2")});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    result = busctl({QStringLiteral("addTag"), QStringLiteral("si"),
                     QStringLiteral("VID:0123456789ab"), QStringLiteral("0")});
    QVERIFY2(result.exitCode == 0, result.err.constData());

    result = busctl({QStringLiteral("getTags")});
    QCOMPARE(result.exitCode, 0);
    // busctl prints the type before the content: an array of 2 variants, each a map with 2
    // entries. The map's keys come sorted, hence "evseid" before "uid".
    QCOMPARE(result.out, QByteArray("av 2 a{sv} 2 \"evseid\" i 2 \"uid\" s \"ABCD1234\" "
                                    "a{sv} 2 \"evseid\" i 0 \"uid\" s \"VID:0123456789AB\""));

    // A page of the same list; a page the station does not serve is refused, not shortened.
    QCOMPARE(busctl({QStringLiteral("getTagPage"), QStringLiteral("ii"), QStringLiteral("1"),
                     QStringLiteral("5")})
                 .out,
             QByteArray("av 1 a{sv} 2 \"evseid\" i 0 \"uid\" s \"VID:0123456789AB\""));
    // The page before starts at index 1 and asks for 5, which gives the one tag left. A count of
    // 1001 is one over the limit, and the call fails as a whole.
    result = busctl({QStringLiteral("getTagPage"), QStringLiteral("ii"), QStringLiteral("0"),
                     QStringLiteral("1001")});
    QVERIFY(result.exitCode != 0);
    QVERIFY2(result.err.contains("1 to 1000 tags"), result.err.constData());

    // Written in another case than the stored ABCD1234, and still has to find it.
    result = busctl({QStringLiteral("removeTag"), QStringLiteral("s"), QStringLiteral("AbCd1234")});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(busctl({QStringLiteral("getTags")}).out,
             QByteArray("av 1 a{sv} 2 \"evseid\" i 0 \"uid\" s \"VID:0123456789AB\""));

    QCOMPARE(busctl({QStringLiteral("clearTags")}).exitCode, 0);
    QCOMPARE(busctl({QStringLiteral("getTags")}).out, QByteArray("av 0"));
}

void TestTokenDBus::refusedWhileCentralSystemConfigured_data()
{
    QTest::addColumn<QStringList>("call");
    // Member, signature, values: busctl() takes such a list as it is, while the peer call picks
    // its arguments out of it.
    QTest::newRow("addTag") << QStringList{"addTag", "si", "EEEE", "1"};
    QTest::newRow("removeTag") << QStringList{"removeTag", "s", "ABCD1234"};
    QTest::newRow("clearTags") << QStringList{"clearTags"};
}

void TestTokenDBus::refusedWhileCentralSystemConfigured()
{
    QFETCH(QStringList, call);
    // Stored before the protocol is set, so that the refused calls have a tag they could have
    // changed.
    m_tokens->addTag(QStringLiteral("ABCD1234"), 1);
    QVERIFY(m_config->set(Setting::Protocol, QStringLiteral("OCPP16J")));

    QVariantList arguments;
    // Index 1 is the signature, which QtDBus works out by itself. {"addTag", "si", "EEEE", "1"}
    // becomes "EEEE" and the integer 1; the number is converted because a string would not match
    // the "i". The clearTags row has one element and sends no arguments.
    if (call.size() > 2)
        arguments << call.at(2);
    if (call.size() > 3)
        arguments << call.at(3).toInt();
    const QDBusMessage reply =
        callFromPeer(StationCoreInterfaces::DatabaseManagerTokens, call.first(), arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), StationCoreErrors::NotPermitted);
    QVERIFY(reply.errorMessage().contains(QStringLiteral("central system")));

    if (m_busctl.isAvailable()) {
        const BusctlResult result = busctl(call);
        QVERIFY(result.exitCode != 0);
        QVERIFY2(result.err.contains("central system"), result.err.constData());
        // Switching the programming mode is refused with a plain false.
        QCOMPARE(busctl({QStringLiteral("enterTagProgrammingMode")}).out, QByteArray("b false"));
    }
    // Shows that neither way got through: a stored addTag would give 2, a removal or a clearing 0.
    QCOMPARE(m_tokens->listCount(), std::optional<int>(1));
    QVERIFY(m_tokens->listContains(std::make_shared<IdToken>(QStringLiteral("ABCD1234"))));
}

void TestTokenDBus::tagWithoutIdIsRefused()
{
    // A null string and a prefix with nothing behind it both leave no id to store.
    for (const QString& tag : {QString(), QStringLiteral("PID:")}) {
        const QDBusMessage reply = callFromPeer(StationCoreInterfaces::DatabaseManagerTokens,
                                                QStringLiteral("addTag"), {tag, 1});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    }
    QCOMPARE(m_tokens->listCount(), std::optional<int>(0));
}

void TestTokenDBus::unstoredChangeIsRefused_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("addTag") << "addTag" << QVariantList{QStringLiteral("EEEE"), 1};
    // Names the tag that the test stores first, so that there is a real change to write.
    QTest::newRow("removeTag") << "removeTag" << QVariantList{QStringLiteral("ABCD1234")};
    QTest::newRow("clearTags") << "clearTags" << QVariantList{};
}

// A change the database does not take (as on a full disk) is an error to the caller, never an
// empty success.
void TestTokenDBus::unstoredChangeIsRefused()
{
    QFETCH(QString, member);
    QFETCH(QVariantList, arguments);
    m_tokens->addTag(QStringLiteral("ABCD1234"), 1);
    // Set on the class, not on this test's database, so it would carry over into later tests; that
    // is why it is set again near the end.
    DatabaseManager::setRetryDelays(20, 50);
    QVERIFY(m_database->executeQuery(QStringLiteral("PRAGMA query_only = 1")));
    const QDBusMessage reply =
        callFromPeer(StationCoreInterfaces::DatabaseManagerTokens, member, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    // The storage alarm is up until the database takes writes again.
    QVERIFY(StorageHealth::instance().isFailing());
    // Gives the shortened retries time to run; the alarm must not go out just because time passes.
    QTest::qWait(100);
    QVERIFY(StorageHealth::instance().isFailing());
    QVERIFY(m_database->executeQuery(QStringLiteral("PRAGMA query_only = 0")));
    // No new change is sent: the alarm has to clear without the caller's help once writes work.
    QTRY_VERIFY(!StorageHealth::instance().isFailing());
    DatabaseManager::setRetryDelays(0, 0);
    // Counted after the recovery, so a refused change carried out late would show as well: 2 after
    // an addTag, 0 after a removal or clearing.
    QCOMPARE(m_tokens->listCount(), std::optional<int>(1));
    QVERIFY(m_tokens->listContains(std::make_shared<IdToken>(QStringLiteral("ABCD1234"))));
}

void TestTokenDBus::whatAnIdTagCannotCarryIsRefused_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("evse");
    // Empty when refused.
    QTest::addColumn<QString>("stored");

    const QString twenty(20, QLatin1Char('a'));
    // 20 characters is the most a tag may have, and the next row is one over it.
    QTest::newRow("20 characters") << twenty << 1 << twenty.toUpper();
    QTest::newRow("21 characters") << twenty + QLatin1Char('b') << 1 << QString();
    QTest::newRow("100000 characters") << QString(100000, QLatin1Char('a')) << 0 << QString();
    // The part behind the prefix has 17 characters, but with "VID:" it makes 21 and is refused.
    // The vehicle id in the next row has 16 in all and fits.
    QTest::newRow("a prefix counts") << QStringLiteral("VID:aa:bb:cc:dd:ee:ff") << 0 << QString();
    QTest::newRow("vehicle id") << QStringLiteral("VID:0123456789ab") << 0
                                << QStringLiteral("VID:0123456789AB");
    // The quotes must come back as plain text, changed in nothing but the case.
    QTest::newRow("blank and quotes")
        << QStringLiteral("x' OR '1'='1") << 2 << QStringLiteral("X' OR '1'='1");
    // Eight characters long, so it is the accented letter and not the length that gets it refused.
    QTest::newRow("not ASCII") << QStringLiteral("abc\u00e91234") << 1 << QString();
    QTest::newRow("control character") << QStringLiteral("ab\tcd") << 1 << QString();
    QTest::newRow("delete character") << QStringLiteral("abcd\u007f") << 1 << QString();
    QTest::newRow("any outlet") << QStringLiteral("abcd") << 0 << QStringLiteral("ABCD");
    QTest::newRow("last outlet") << QStringLiteral("abcd") << 2 << QStringLiteral("ABCD");
    // With the two outlets from init(), 0 to 2 are accepted; 3 and -5 lie just outside and well
    // below.
    QTest::newRow("no such outlet") << QStringLiteral("abcd") << 3 << QString();
    QTest::newRow("negative outlet") << QStringLiteral("abcd") << -5 << QString();
}

void TestTokenDBus::whatAnIdTagCannotCarryIsRefused()
{
    QFETCH(QString, tag);
    QFETCH(int, evse);
    QFETCH(QString, stored);
    const QDBusMessage reply = callFromPeer(StationCoreInterfaces::DatabaseManagerTokens,
                                            QStringLiteral("addTag"), {tag, evse});
    // The rows mark a refusal by an empty expected tag, which cannot clash with a stored one, as a
    // tag without an id is refused too.
    if (stored.isEmpty()) {
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        QVERIFY2(reply.errorMessage().startsWith(QStringLiteral("The ")),
                 qPrintable(reply.errorMessage()));
        QCOMPARE(m_tokens->listCount(), std::optional<int>(0));
    } else {
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        const QVariantList tags = m_tokens->getTags();
        // Checked before first(), which must not be called on an empty list; QCOMPARE leaves the
        // test when it fails.
        QCOMPARE(tags.size(), 1);
        QCOMPARE(tags.first().toMap(),
                 (QVariantMap{{QStringLiteral("uid"), stored}, {QStringLiteral("evseid"), evse}}));
    }
}

void TestTokenDBus::exportsExactlyTheInterfaceFile()
{
    const QDBusMessage reply = callFromPeer(QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                            QStringLiteral("Introspect"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QString interface = StationCoreInterfaces::DatabaseManagerTokens;
    // A method added to or taken from the interface has to change this number too, so the
    // comparison below cannot pass on two descriptions that both lack it.
    QCOMPARE(InterfaceXml::members(InterfaceXml::described(interface), interface)
                 .filter(QRegularExpression(QStringLiteral("^method ")))
                 .size(),
             7);
    // An empty result means no difference; otherwise the text is what the failed test prints.
    // value(0) yields an invalid variant, and so an empty string, if the reply has no argument.
    const QString difference =
        InterfaceXml::compareWithFile(reply.arguments().value(0).toString(), interface);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Supplies an application object without a GUI, which the bus calls and waits need. The class is
// defined in this source file, so its moc output has to be included below.
QTEST_GUILESS_MAIN(TestTokenDBus)
#include "tst_tokendbus.moc"
