/*
 * Checks one boolean property, its change signal and its removal from the bus by calling a real
 * service object from a second connection. TestBus supplies the bus, the station registers its
 * name on it, and a connection named "peer" plays the outside client. Both ends live in the same
 * process, so calls wait with a running event loop that lets the station answer. A fresh backend
 * is built for each test, while the bus, the peer and the signal recorder stay for the whole run.
 */
#include "busctl.h"
#include "busnames.h"
#include "dbusmanager.h"
#include "dbusservicebackend.h"
#include "signalrecorder.h"
#include "testbus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>

#include <memory>

// The backend-status object as the indicator daemon and the web backend see it.
class TestBackendStatus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void readsFalseBeforeAnyBackend();
    void busctlReadsTheProperty();
    void onlyRealChangesAreAnnounced();
    void statusCannotBeSetOverTheBus();
    void destroyingRemovesItFromTheBus();

private:
    // Sends one method call to the backend object and returns the reply or the error message, so
    // callers check the type themselves.
    QDBusMessage callFromPeer(const QString& interface, const QString& member,
                              const QVariantList& arguments);
    QDBusMessage getConnected();

    // Declared first and therefore destroyed last, after the backend and the recorder.
    TestBus m_bus;
    std::unique_ptr<DBusServiceBackend> m_backend;
    SignalRecorder m_recorder;
};

void TestBackendStatus::initTestCase()
{
    // The order matters: the bus has to run before the station registers on it, and its address is
    // needed for the peer.
    QVERIFY(m_bus.start());
    // Other connections may call the station only once it holds its name.
    QVERIFY(DBusManager::instance().registerServices());
    QDBusConnection peer = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("peer"));
    // The empty service name accepts the signal from any sender; path, interface and member do the
    // filtering. The recorder is a member, so it outlives the tests that read it.
    QVERIFY(peer.connect(
        QString(), StationCorePaths::Backend, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), &m_recorder, SLOT(record(QDBusMessage))));
}

void TestBackendStatus::init()
{
    m_backend = std::make_unique<DBusServiceBackend>();
    // The recorder is shared between tests, so what an earlier one recorded is dropped before the
    // message count is used again.
    m_recorder.messages.clear();
}

void TestBackendStatus::cleanup()
{
    // Does nothing when the test has already destroyed the backend itself.
    m_backend.reset();
}

QDBusMessage TestBackendStatus::callFromPeer(const QString& interface, const QString& member,
                                             const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        BusNames::StationCore, StationCorePaths::Backend, interface, member);
    call.setArguments(arguments);
    // Looks up the connection opened in initTestCase by its name. BlockWithGui keeps the event
    // loop turning; a plain blocking wait would hold up the object that has to answer in this
    // process. The wait ends after 5000 ms.
    return QDBusConnection(QStringLiteral("peer")).call(call, QDBus::BlockWithGui, 5000);
}

QDBusMessage TestBackendStatus::getConnected()
{
    return callFromPeer(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                        {StationCoreInterfaces::Backend, QStringLiteral("ConnectedToBackend")});
}

void TestBackendStatus::readsFalseBeforeAnyBackend()
{
    const QDBusMessage reply = getConnected();
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    // Get wraps the value in a D-Bus variant, so it is unwrapped before the comparison.
    QCOMPARE(qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant(), QVariant(false));
    QVERIFY(!m_backend->connectedToBackend());
}

void TestBackendStatus::busctlReadsTheProperty()
{
    const Busctl busctl(m_bus);
    if (!busctl.isAvailable())
        QSKIP("busctl is not installed");
    m_backend->onBackendStatusChanged(true);
    const Busctl::Result result = busctl.run(
        {QStringLiteral("get-property"), BusNames::StationCore, StationCorePaths::Backend,
         StationCoreInterfaces::Backend, QStringLiteral("ConnectedToBackend")});
    QCOMPARE(result.exitCode, 0);
    // The expected text is the type signature, then the value: "b" for boolean and "true".
    QCOMPARE(result.out, QByteArray("b true"));
}

void TestBackendStatus::onlyRealChangesAreAnnounced()
{
    // The backend starts at false, so the calls false, true, true contain a single change, and one
    // signal is expected.
    m_backend->onBackendStatusChanged(false);
    m_backend->onBackendStatusChanged(true);
    m_backend->onBackendStatusChanged(true);
    // Delivery needs the event loop, which QTRY_COMPARE runs until the signal arrives or its time
    // is up.
    QTRY_COMPARE(m_recorder.messages.size(), 1);
    // Anything sent after the first change would have arrived behind this answer.
    QCOMPARE(qvariant_cast<QDBusVariant>(getConnected().arguments().value(0)).variant(),
             QVariant(true));
    QCOMPARE(m_recorder.messages.size(), 1);
    const QDBusMessage& signal = m_recorder.messages.first();
    QCOMPARE(signal.arguments().at(0).toString(), StationCoreInterfaces::Backend);
    // PropertiesChanged carries the interface name first and the changed values second. The map
    // arrives still marshalled, hence qdbus_cast.
    QCOMPARE(qdbus_cast<QVariantMap>(signal.arguments().at(1)),
             (QVariantMap{{QStringLiteral("ConnectedToBackend"), true}}));
    QVERIFY(m_backend->connectedToBackend());
}

void TestBackendStatus::statusCannotBeSetOverTheBus()
{
    const QDBusMessage reply = callFromPeer(StationCoreInterfaces::Backend,
                                            QStringLiteral("onBackendStatusChanged"), {true});
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QVERIFY(!m_backend->connectedToBackend());

    // A refused call alone could have other causes, so the XML is read too: the property must be
    // read-only and the slot must not be listed.
    const QDBusMessage introspection = callFromPeer(
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"), {});
    const QString xml = introspection.arguments().value(0).toString();
    QVERIFY2(xml.contains(QStringLiteral("<property name=\"ConnectedToBackend\" type=\"b\" "
                                         "access=\"read\"/>")),
             qPrintable(xml));
    QVERIFY(!xml.contains(QStringLiteral("onBackendStatusChanged")));
}

void TestBackendStatus::destroyingRemovesItFromTheBus()
{
    // Destroyed in mid-test; the same Get that works elsewhere must now end in an error.
    m_backend.reset();
    QCOMPARE(getConnected().type(), QDBusMessage::ErrorMessage);
}

QTEST_GUILESS_MAIN(TestBackendStatus)
#include "tst_backendstatus.moc"
