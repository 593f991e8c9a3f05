// The stored sessions on the bus, as the web backend empties them.

#include "busctl.h"
#include "busnames.h"
#include "chargesession.h"
#include "databasemanager.h"
#include "dbusmanager.h"
#include "sessiondbmanager.h"
#include "testbus.h"
#include "testpaths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

namespace {
// Method name to its arguments ("in s tag", "out b"), from introspection XML.
QMap<QString, QStringList> methodsOf(const QString& xml, const QString& interface)
{
    QMap<QString, QStringList> methods;
    QXmlStreamReader reader(xml);
    bool inside = false;
    QString method;
    while (!reader.atEnd()) {
        reader.readNext();
        const auto attribute = [&](const char* name) {
            return reader.attributes().value(QLatin1String(name)).toString();
        };
        if (reader.isStartElement() && reader.name() == QLatin1String("interface"))
            inside = attribute("name") == interface;
        else if (inside && reader.isStartElement() && reader.name() == QLatin1String("method"))
            methods[method = attribute("name")];
        else if (inside && reader.isStartElement() && reader.name() == QLatin1String("arg"))
            methods[method] << attribute("direction") + QLatin1Char(' ') + attribute("type") +
                                   QLatin1Char(' ') + attribute("name");
        else if (reader.isEndElement() && reader.name() == QLatin1String("interface"))
            inside = false;
    }
    return methods;
}
} // namespace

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
    QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("peer"));
    m_dir = std::make_unique<QTemporaryDir>();
    m_database = std::make_unique<DatabaseManager>(m_dir->path());
    m_sessions = std::make_unique<SessionDBManager>(m_database.get());
}

void TestSessionDBus::cleanupTestCase()
{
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
    const QDBusMessage reply =
        QDBusConnection(QStringLiteral("peer")).call(call, QDBus::BlockWithGui, 5000);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QMap<QString, QStringList> exported = methodsOf(
        reply.arguments().value(0).toString(), StationCoreInterfaces::DatabaseManagerSessions);

    QFile file(TestPaths::source(QStringLiteral("interfaces/") +
                                 StationCoreInterfaces::DatabaseManagerSessions +
                                 QStringLiteral(".xml")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QMap<QString, QStringList> documented = methodsOf(
        QString::fromUtf8(file.readAll()), StationCoreInterfaces::DatabaseManagerSessions);
    QCOMPARE(documented.keys(), QStringList{QStringLiteral("clearSessions")});
    QCOMPARE(exported, documented);
}

QTEST_GUILESS_MAIN(TestSessionDBus)
#include "tst_sessiondbus.moc"
