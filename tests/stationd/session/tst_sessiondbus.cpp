// The stored sessions on the bus, as the web backend empties them.

#include "busctl.h"
#include "busnames.h"
#include "chargesession.h"
#include "databasemanager.h"
#include "dbusmanager.h"
#include "interfacexml.h"
#include "sessiondbmanager.h"
#include "testbus.h"
#include "testpaths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Puts the session store on a private bus and uses it from outside: one test empties it with
// busctl, the other compares its introspection data with the interface's XML file. The bus, the
// service name and the store are set up once, in that order, and shared by both tests.
class TestSessionDBus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void clearSessionsWithBusctl();
    void exportsExactlyTheInterfaceFile();
    void cleanupTestCase();

private:
    TestBus m_bus;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseManager> m_database;
    std::unique_ptr<SessionDBManager> m_sessions;
};

void TestSessionDBus::initTestCase()
{
    QVERIFY(m_bus.start());
    // Other connections may call the station only once it holds its name.
    QVERIFY(DBusManager::instance().registerServices());
    // A second connection to the same bus, fetched again by its name later, so that calls really
    // travel over the bus.
    QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("peer"));
    m_dir = std::make_unique<QTemporaryDir>();
    m_database = std::make_unique<DatabaseManager>(m_dir->path());
    m_sessions = std::make_unique<SessionDBManager>(m_database.get());
}

void TestSessionDBus::cleanupTestCase()
{
    // The session manager points to the database, so it has to go first.
    m_sessions.reset();
    m_database.reset();
}

void TestSessionDBus::clearSessionsWithBusctl()
{
    const Busctl busctl(m_bus);
    if (!busctl.isAvailable())
        QSKIP("busctl is not installed");
    for (int i = 0; i < 3; ++i) {
        ChargeSession session;
        // Each start has to yield a new id, since adding a known id replaces its row and the count
        // would not reach 3.
        session.start(Energy(100), Energy());
        m_sessions->addSession(session);
    }
    QCOMPARE(m_sessions->sessionCount(), std::optional<int>(3));

    const Busctl::Result result = busctl.run(
        {QStringLiteral("call"), BusNames::StationCore, StationCorePaths::DatabaseManagerSessions,
         StationCoreInterfaces::DatabaseManagerSessions, QStringLiteral("clearSessions")});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // An empty reply prints nothing.
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(m_sessions->sessionCount(), std::optional<int>(0));
}

void TestSessionDBus::exportsExactlyTheInterfaceFile()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::StationCore, StationCorePaths::DatabaseManagerSessions,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    // The station's objects live in this same thread. BlockWithGui keeps the event loop running
    // during the wait; a plain blocking call would keep them from answering until the 5000 ms ran
    // out.
    const QDBusMessage reply =
        QDBusConnection(QStringLiteral("peer")).call(call, QDBus::BlockWithGui, 5000);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QString interface = StationCoreInterfaces::DatabaseManagerSessions;
    // Checks the expected side first, so that an empty or misread description cannot make the
    // comparison below pass.
    QCOMPARE(InterfaceXml::parse(InterfaceXml::described(interface), interface).size(), 1);
    QCOMPARE(InterfaceXml::parse(InterfaceXml::described(interface), interface).value(0).name,
             QStringLiteral("clearSessions"));
    const QString difference =
        InterfaceXml::compareWithFile(reply.arguments().value(0).toString(), interface);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

QTEST_GUILESS_MAIN(TestSessionDBus)
#include "tst_sessiondbus.moc"
