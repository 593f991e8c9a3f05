// The local tag list on the bus, as the web backend and the command-line tool reach it.

#include "busctl.h"
#include "busnames.h"
#include "databasemanager.h"
#include "dbusmanager.h"
#include "interfacexml.h"
#include "stationconfig.h"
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
    void exportsExactlyTheInterfaceFile();

private:
    BusctlResult busctl(const QStringList& arguments);
    QDBusMessage callFromPeer(const QString& interface, const QString& member,
                              const QVariantList& arguments = {});

    TestBus m_bus;
    Busctl m_busctl{m_bus};
    std::unique_ptr<StationConfig> m_config;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseManager> m_database;
    std::unique_ptr<TokenDBManager> m_tokens;
};

void TestTokenDBus::initTestCase()
{
    QVERIFY(m_bus.start());
    // Other connections may call the station only once it holds its name.
    QVERIFY(DBusManager::instance().registerServices());
    QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("peer"));
}

void TestTokenDBus::init()
{
    m_config = std::make_unique<StationConfig>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_database = std::make_unique<DatabaseManager>(m_dir->path());
    m_tokens = std::make_unique<TokenDBManager>(m_database.get());
}

void TestTokenDBus::cleanup()
{
    m_tokens.reset();
    m_database.reset();
    m_dir.reset();
    m_config.reset();
}

BusctlResult TestTokenDBus::busctl(const QStringList& arguments)
{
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
    return QDBusConnection(QStringLiteral("peer")).call(call, QDBus::BlockWithGui, 5000);
}

void TestTokenDBus::addListAndRemoveWithBusctl()
{
    if (!m_busctl.isAvailable())
        QSKIP("busctl is not installed");
    BusctlResult result = busctl({QStringLiteral("addTag"), QStringLiteral("si"),
                                  QStringLiteral("abcd1234"), QStringLiteral("2")});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    result = busctl({QStringLiteral("addTag"), QStringLiteral("si"),
                     QStringLiteral("VID:aa:bb:cc:dd:ee:ff"), QStringLiteral("0")});
    QVERIFY2(result.exitCode == 0, result.err.constData());

    result = busctl({QStringLiteral("getTags")});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QByteArray("av 2 a{sv} 2 \"evseid\" i 2 \"uid\" s \"ABCD1234\" "
                                    "a{sv} 2 \"evseid\" i 0 \"uid\" s \"VID:AA:BB:CC:DD:EE:FF\""));

    result = busctl({QStringLiteral("removeTag"), QStringLiteral("s"), QStringLiteral("AbCd1234")});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(busctl({QStringLiteral("getTags")}).out,
             QByteArray("av 1 a{sv} 2 \"evseid\" i 0 \"uid\" s \"VID:AA:BB:CC:DD:EE:FF\""));

    QCOMPARE(busctl({QStringLiteral("clearTags")}).exitCode, 0);
    QCOMPARE(busctl({QStringLiteral("getTags")}).out, QByteArray("av 0"));
}

void TestTokenDBus::refusedWhileCentralSystemConfigured_data()
{
    QTest::addColumn<QStringList>("call");
    QTest::newRow("addTag") << QStringList{"addTag", "si", "EEEE", "1"};
    QTest::newRow("removeTag") << QStringList{"removeTag", "s", "ABCD1234"};
    QTest::newRow("clearTags") << QStringList{"clearTags"};
}

void TestTokenDBus::refusedWhileCentralSystemConfigured()
{
    QFETCH(QStringList, call);
    m_tokens->addTag(QStringLiteral("ABCD1234"), 1);
    QVERIFY(m_config->set(Setting::Protocol, QStringLiteral("OCPP16J")));

    QVariantList arguments;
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
    QCOMPARE(m_tokens->listCount(), std::optional<int>(1));
    QVERIFY(m_tokens->listContains(std::make_shared<IdToken>(QStringLiteral("ABCD1234"))));
}

void TestTokenDBus::tagWithoutIdIsRefused()
{
    for (const QString& tag : {QString(), QStringLiteral("PID:")}) {
        const QDBusMessage reply = callFromPeer(StationCoreInterfaces::DatabaseManagerTokens,
                                                QStringLiteral("addTag"), {tag, 1});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    }
    QCOMPARE(m_tokens->listCount(), std::optional<int>(0));
}

void TestTokenDBus::exportsExactlyTheInterfaceFile()
{
    const QDBusMessage reply = callFromPeer(QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                            QStringLiteral("Introspect"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QString interface = StationCoreInterfaces::DatabaseManagerTokens;
    QCOMPARE(InterfaceXml::members(InterfaceXml::described(interface), interface)
                 .filter(QRegularExpression(QStringLiteral("^method ")))
                 .size(),
             6);
    const QString difference =
        InterfaceXml::compareWithFile(reply.arguments().value(0).toString(), interface);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_GUILESS_MAIN(TestTokenDBus)
#include "tst_tokendbus.moc"
