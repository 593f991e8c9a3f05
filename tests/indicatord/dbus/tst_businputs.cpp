#include "busnames.h"
#include "flariontiming.h"
#include "interfaces.h"
#include "manualclock.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>

#include <memory>

// A peer of the test's own in place of the station controller or the system manager, on a
// connection of its own: it owns the name, answers Properties.Get for one property with a
// value of any type, counts the reads and sends PropertiesChanged.
class PropertyPeer : public QDBusVirtualObject {
public:
    PropertyPeer(const QString& service, const QString& path, const QString& interface,
                 const QString& property, const QVariant& value)
        : m_connection(QDBusConnection::connectToBus(QDBusConnection::SystemBus,
                                                     QStringLiteral("peer-%1").arg(++s_count)))
        , m_service(service)
        , m_path(path)
        , m_interface(interface)
        , m_property(property)
        , m_value(value)
    {}
    ~PropertyPeer() override
    {
        m_connection.unregisterObject(m_path);
        QDBusConnection::disconnectFromBus(m_connection.name());
    }

    bool claim() { return m_connection.registerService(m_service); }
    bool release() { return m_connection.unregisterService(m_service); }
    bool exportObject() { return m_connection.registerVirtualObject(m_path, this); }
    int reads() const { return m_reads; }

    void notify(const QVariantMap& changed, const QStringList& invalidated = {},
                const QString& interface = QString())
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(m_path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("PropertiesChanged"));
        signal << (interface.isEmpty() ? m_interface : interface) << changed << invalidated;
        m_connection.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("Get"))
            return false;
        ++m_reads;
        const QVariantList args = message.arguments();
        const bool known =
            args.value(0).toString() == m_interface && args.value(1).toString() == m_property;
        return connection.send(
            known ? message.createReply(QVariant::fromValue(QDBusVariant(m_value)))
                  : message.createErrorReply(QDBusError::UnknownProperty, m_property));
    }

private:
    static inline int s_count = 0;
    QDBusConnection m_connection;
    QString m_service, m_path, m_interface, m_property;
    QVariant m_value;
    int m_reads = 0;
};

// dbus::Interfaces on the private bus with shortened delays: the reads at start, after a peer
// appears and after a failure, the change notifications, the factory-reset relay, and what it
// reports when a peer goes away; against the system-manager stand-in and test peers.
class TestBusInputs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void readsOnceWhenBothAreUp();
    void changesAndFactoryReset();
    void sysManagerStopsAndReturns();
    void backendComesAndGoes();
    void peerOfOtherKinds();

private:
    void record(dbus::Interfaces* inputs)
    {
        connect(inputs, &dbus::Interfaces::connectedToBackend, this,
                [this](bool v) { m_events << QStringLiteral("backend %1").arg(v); });
        connect(inputs, &dbus::Interfaces::hasWanConnection, this,
                [this](bool v) { m_events << QStringLiteral("wan %1").arg(v); });
        connect(inputs, &dbus::Interfaces::hotSpotStatus, this,
                [this](const QString& v) { m_events << QStringLiteral("hotspot '%1'").arg(v); });
        connect(inputs, &dbus::Interfaces::factoryResetStarted, this,
                [this] { m_events << QStringLiteral("reset started"); });
        connect(inputs, &dbus::Interfaces::factoryResetFinished, this,
                [this](int v) { m_events << QStringLiteral("reset finished %1").arg(v); });
    }
    static std::unique_ptr<PropertyPeer> backendPeer(bool connected)
    {
        return std::make_unique<PropertyPeer>(BusNames::StationCore, StationCorePaths::Backend,
                                              StationCoreInterfaces::Backend,
                                              QStringLiteral("ConnectedToBackend"), connected);
    }
    bool startSysManager()
    {
        m_sysManager =
            std::make_unique<StandIn>(QStringLiteral("vt-sim-sysmanager"), BusNames::SysManager);
        return m_sysManager->start();
    }
    bool set(const QString& path, const QString& interface, const char* name, const QVariant& value)
    {
        return succeeded(m_sysManager->control().SetProperty(path, interface, QLatin1String(name),
                                                             QDBusVariant(value)));
    }

    TestBus m_bus;
    // The read timers run on it; the bus runs in real time.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<dbus::Interfaces> m_inputs;
    QStringList m_events;
};

using namespace std::chrono_literals;

namespace {
const QString Network = QStringLiteral("com.orvex.sysmanager.network");
const QString Wifi = QStringLiteral("com.orvex.sysmanager.wifi");
} // namespace

void TestBusInputs::initTestCase()
{
    QVERIFY(m_bus.start());
    FlarionTiming timing;
    timing.firstRead = 300;
    timing.readAfterAppear = 100;
    timing.readRetry = 600;
    FlarionTiming::set(timing);
}

void TestBusInputs::init()
{
    m_events.clear();
    m_clock = std::make_unique<ManualClock>();
}

void TestBusInputs::cleanup()
{
    m_inputs.reset();
    m_sysManager.reset();
    m_clock.reset();
}

void TestBusInputs::readsOnceWhenBothAreUp()
{
    QVERIFY(startSysManager());
    auto peer = backendPeer(false);
    QVERIFY(peer->claim());
    QVERIFY(peer->exportObject());
    m_inputs = std::make_unique<dbus::Interfaces>();
    record(m_inputs.get());
    m_clock->advance(299ms);
    QCOMPARE(m_clock->waiting(), 3); // nothing before the first read
    m_clock->advance(1ms);
    QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 3, 5000);
    // No second read: the timers stay stopped.
    QCOMPARE(m_clock->waiting(), 0);
    m_events.sort();
    QCOMPARE(m_events, (QStringList{"backend 0", "hotspot 'HotSpotDisabled'", "wan 1"}));
    QCOMPARE(peer->reads(), 1);
}

void TestBusInputs::changesAndFactoryReset()
{
    QVERIFY(startSysManager());
    m_inputs = std::make_unique<dbus::Interfaces>();
    record(m_inputs.get());
    m_clock->advance(300ms);
    QTRY_COMPARE(m_events.size(), 2);
    m_events.clear();
    QVERIFY(set(SysManagerPaths::Network, Network, "HasWanConnection", false));
    for (const char* status : {"HotSpotEnabled", "HotSpotInitializing", "hotspotenabled"})
        QVERIFY(set(SysManagerPaths::Wifi, Wifi, "HotSpotStatus", QString::fromLatin1(status)));
    const QString factory = QStringLiteral("com.orvex.Factory");
    QVERIFY(succeeded(m_sysManager->control().EmitSignal(
        SysManagerPaths::System, factory, QStringLiteral("FactoryResetStarted"), {})));
    for (int result : {1, 0})
        QVERIFY(succeeded(m_sysManager->control().EmitSignal(SysManagerPaths::System, factory,
                                                             QStringLiteral("FactoryResetFinished"),
                                                             {QVariant(result)})));
    QTRY_COMPARE(m_events.size(), 7);
    QCOMPARE(m_events, (QStringList{"wan 0", "hotspot 'HotSpotEnabled'",
                                    "hotspot 'HotSpotInitializing'", "hotspot 'hotspotenabled'",
                                    "reset started", "reset finished 1", "reset finished 0"}));
}

void TestBusInputs::sysManagerStopsAndReturns()
{
    QVERIFY(startSysManager());
    m_inputs = std::make_unique<dbus::Interfaces>();
    record(m_inputs.get());
    m_clock->advance(300ms);
    QTRY_COMPARE(m_events.size(), 2);
    m_events.clear();
    // Only the backend's read is retried, 600 ms on: nobody serves it.
    QTRY_COMPARE(m_clock->waiting(), 1);
    QCOMPARE(m_clock->nextDue(), 600ms);
    m_sysManager.reset();
    QTRY_COMPARE(m_events.size(), 2);
    QCOMPARE(m_events, (QStringList{"wan 0", "hotspot ''"}));
    m_events.clear();
    QVERIFY(startSysManager());
    // Read 100 ms after the name has an owner again, not at the 600 ms retry pace.
    QTRY_COMPARE(m_clock->waiting(), 3);
    QCOMPARE(m_clock->nextDue(), 100ms);
    m_clock->advance(99ms);
    QCOMPARE(m_clock->waiting(), 3);
    m_clock->advance(1ms);
    QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 2, 5000);
    // Each follower reports its own read; which of the two the peer answers first is its own.
    m_events.sort();
    QCOMPARE(m_events, (QStringList{"hotspot 'HotSpotDisabled'", "wan 1"}));
}

void TestBusInputs::backendComesAndGoes()
{
    m_inputs = std::make_unique<dbus::Interfaces>();
    record(m_inputs.get());
    auto peer = backendPeer(true);
    // The first reads fail: nobody there; each is retried 600 ms on.
    m_clock->advance(300ms);
    QTRY_COMPARE(m_clock->waiting(), 3);
    QCOMPARE(m_clock->nextDue(), 600ms);
    // The name first, the object later, as the station controller does it: the read 100 ms
    // after the name appears fails, the retry after it finds the object.
    QVERIFY(peer->claim());
    QTRY_COMPARE(m_clock->nextDue(), 100ms);
    m_clock->advance(100ms);
    QTRY_COMPARE(m_clock->waiting(), 3);
    QCOMPARE(m_clock->nextDue(), 500ms);
    QVERIFY(m_events.isEmpty());
    QVERIFY(peer->exportObject());
    m_clock->advance(600ms);
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList{"backend 1"}, 5000);
    QCOMPARE(peer->reads(), 1);
    // Gone: false at once, without a read.
    m_events.clear();
    QVERIFY(peer->release());
    QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList{"backend 0"}, 5000);
    QCOMPARE(peer->reads(), 1);
}

void TestBusInputs::peerOfOtherKinds()
{
    auto backend = backendPeer(false);
    QVERIFY(backend->claim() && backend->exportObject());
    // A system manager that serves the WAN state as a text: every read fails and is retried.
    PropertyPeer network(BusNames::SysManager, SysManagerPaths::Network, Network,
                         QStringLiteral("HasWanConnection"), QStringLiteral("true"));
    QVERIFY(network.claim() && network.exportObject());
    m_inputs = std::make_unique<dbus::Interfaces>();
    record(m_inputs.get());
    m_clock->advance(300ms);
    QTRY_COMPARE(m_events, QStringList{"backend 0"});
    QTRY_COMPARE(network.reads(), 1);
    QTRY_COMPARE(m_clock->nextDue(), 600ms);
    m_clock->advance(600ms);
    QTRY_COMPARE(network.reads(), 2);

    // Notified values are taken as they come, repeats too; other interfaces, other properties
    // and invalidations alone are not.
    backend->notify({{QStringLiteral("ConnectedToBackend"), true}});
    backend->notify({{QStringLiteral("ConnectedToBackend"), true}});
    network.notify({{QStringLiteral("HasWanConnection"), QStringLiteral("text")}});
    network.notify({{QStringLiteral("Status"), true}});
    network.notify({{QStringLiteral("HasWanConnection"), true}}, {}, Wifi);
    network.notify({}, {QStringLiteral("HasWanConnection")});
    backend->notify({}, {QStringLiteral("ConnectedToBackend")});
    QTRY_COMPARE(m_events.size(), 4);
    QTest::qWait(200);
    // The two peers send on connections of their own, so the bus may deliver one's signals
    // before the other's: the order holds within each peer.
    QCOMPARE(m_events.filter(QStringLiteral("backend ")),
             (QStringList{"backend 0", "backend 1", "backend 1"}));
    QCOMPARE(m_events.filter(QStringLiteral("wan ")), QStringList{"wan 1"});
    QCOMPARE(m_events.size(), 4);
}

QTEST_GUILESS_MAIN(TestBusInputs)
#include "tst_businputs.moc"
