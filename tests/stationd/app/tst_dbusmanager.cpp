/*
 * Registers small objects through the station's DBusManager and calls them from a second
 * connection to see what the bus serves. The station has to hold its service name before such
 * calls are admitted, so that is done once before the tests. Each test registers its own local
 * objects and takes their path off the bus again before they go out of scope. The manager and its
 * connection are shared by the whole run.
 */
#include "dbusmanager.h"
#include "testbus.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QTest>

// Carries its own interface name, under which its public slot is called.
class Exported : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.example.Exported")
public Q_SLOTS:
    int answer() { return 42; }
};

// Has no interface name, so Qt derives one from the application and the class.
class Unnamed : public QObject {
    Q_OBJECT
public Q_SLOTS:
    int answer() { return 7; }
};

// Offers an interface that would be callable if adaptors were exported along with their object.
class UnnamedAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.example.Adaptor")
public:
    explicit UnnamedAdaptor(QObject* parent)
        : QDBusAbstractAdaptor(parent)
    {}
public Q_SLOTS:
    int adapted() { return 1; }
};

class TestDBusManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void singleInstance();
    void registerObjectOnce();
    void adaptorsAreNotExported();

private:
    QDBusMessage call(const QString& path, const QString& interface, const QString& method);
    TestBus m_bus;
};

void TestDBusManager::initTestCase()
{
    // The bus must be running before the manager is used for the first time.
    QVERIFY(m_bus.start());
    QVERIFY(DBusManager::instance().connection().isConnected());
    // Calls from other connections are admitted only to the station's own name.
    QVERIFY(DBusManager::instance().registerServices());
}

QDBusMessage TestDBusManager::call(const QString& path, const QString& interface,
                                   const QString& method)
{
    // A second connection, so the call really crosses the bus.
    QDBusConnection peer = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("peer"));
    // The called object lives in this process, so the wait must keep the event loop running or no
    // answer would come.
    const QDBusMessage reply =
        peer.call(QDBusMessage::createMethodCall(QStringLiteral("com.halvern.stationcore"), path,
                                                 interface, method),
                  QDBus::BlockWithGui);
    return reply;
}

void TestDBusManager::singleInstance()
{
    QCOMPARE(&DBusManager::instance(), &DBusManager::instance());
}

void TestDBusManager::registerObjectOnce()
{
    Exported first;
    Exported second;
    QVERIFY(DBusManager::instance().registerObject(QStringLiteral("/Test/One"), &first));
    // A path that is taken is refused instead of being handed to the second object, and it still
    // answers afterwards.
    QVERIFY(!DBusManager::instance().registerObject(QStringLiteral("/Test/One"), &second));
    QCOMPARE(call("/Test/One", "com.example.Exported", "answer").arguments().value(0).toInt(), 42);
    // D-Bus object paths begin with a slash, so this one is invalid and the registration must
    // report failure.
    QVERIFY(!DBusManager::instance().registerObject(QStringLiteral("not a path"), &second));
    DBusManager::instance().unregisterObject(QStringLiteral("/Test/One"));
    QCOMPARE(call("/Test/One", "com.example.Exported", "answer").type(),
             QDBusMessage::ErrorMessage);
}

void TestDBusManager::adaptorsAreNotExported()
{
    Unnamed object;
    // Attaches itself to the object as its child and is deleted with it.
    new UnnamedAdaptor(&object);
    QVERIFY(DBusManager::instance().registerObject(QStringLiteral("/Test/Unnamed"), &object));
    // The adaptor's slot must be unreachable, while the object's own slot is served below; the
    // error therefore does not come from a missing object.
    QCOMPARE(call("/Test/Unnamed", "com.example.Adaptor", "adapted").type(),
             QDBusMessage::ErrorMessage);
    // The binding names a class without interface info after the application.
    const QString localName =
        QStringLiteral("local.%1.Unnamed").arg(QCoreApplication::applicationName());
    const QDBusMessage local = call("/Test/Unnamed", localName, "answer");
    QVERIFY2(local.type() == QDBusMessage::ReplyMessage, qPrintable(local.errorMessage()));
    QCOMPARE(local.arguments().value(0).toInt(), 7);
    DBusManager::instance().unregisterObject(QStringLiteral("/Test/Unnamed"));
}

QTEST_GUILESS_MAIN(TestDBusManager)
#include "tst_dbusmanager.moc"
