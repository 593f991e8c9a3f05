// The outlet-states and energy pages from the cache of what the daemons told: fakes of the
// station controller and of the outlet daemon on a private bus, each on a connection and thread
// of its own as a separate program would be, count the calls they receive.

#include "busnames.h"
#include "dbustimings.h"
#include "outletstatecache.h"
#include "testbus.h"
#include "webapptestsupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonObject>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace {

const TestUser Admin{"admin", "adminpass1"};

class FakeConfiguration : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.halvern.stationcore.ConfigurationManager")
public:
    std::atomic<int> calls{0};
    void setState(const QString& state)
    {
        std::lock_guard lock(m_mutex);
        m_state = state;
    }

public Q_SLOTS:
    QString outletMode(int port)
    {
        ++calls;
        std::lock_guard lock(m_mutex);
        return QStringLiteral("Mode %1 %2").arg(port).arg(m_state);
    }
    QString outletState(int port)
    {
        ++calls;
        std::lock_guard lock(m_mutex);
        return QStringLiteral("%1 %2").arg(m_state).arg(port);
    }

    QString state()
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }

private:
    std::mutex m_mutex;
    QString m_state = QStringLiteral("Available");
};

// The station controller's sessions: the vehicle's address follows the configuration's state.
class FakeSessions : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.halvern.stationcore.SessionManager")
public:
    explicit FakeSessions(FakeConfiguration* configuration)
        : m_configuration(configuration)
    {}
    std::atomic<int> calls{0};

public Q_SLOTS:
    QString GetMac(int port)
    {
        ++calls;
        return QStringLiteral("%1 %2").arg(m_configuration->state()).arg(port);
    }

private:
    FakeConfiguration* m_configuration;
};

class FakeNodeManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orvex.slavecontroller.nodemanager")
    Q_PROPERTY(int outletcontrollers READ outletcontrollers)
public:
    std::atomic<int> calls{0};
    std::atomic<int> current{16};
    std::atomic<int> pilot{0};
    int outletcontrollers()
    {
        ++calls;
        return 2;
    }

public Q_SLOTS:
    QVariantMap GetProperties(uchar port)
    {
        ++calls;
        return {{QStringLiteral("availablecurrent"), current + port},
                {QStringLiteral("port"), int(port)}};
    }
    QVariantMap GetEvseStatus(uchar port)
    {
        ++calls;
        return {{QStringLiteral("cp_state"), QStringLiteral("P%1").arg(pilot + port)},
                {QStringLiteral("charge_state_str"), QStringLiteral("Charging")}};
    }
};

class FakeMeasurement : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orvex.slavecontroller.MeasurementManager")
public:
    std::atomic<int> calls{0};

public Q_SLOTS:
    QStringList meterList()
    {
        ++calls;
        return {QStringLiteral("modbus/rtu/2"), QStringLiteral("modbus/rtu/1")};
    }
};

// One fake program: its own bus connection, its objects answering on a thread of its own so
// that the test may wait for the web backend meanwhile; the first object's path sends the
// signals. start() again is a restart: a new connection, so a new owner of the name.
class FakeProgram {
public:
    FakeProgram(QString service, QList<std::pair<QString, QObject*>> objects)
        : m_service(std::move(service))
        , m_objects(std::move(objects))
        , m_path(m_objects.first().first)
    {
        m_thread.start();
        for (const auto& [path, object] : std::as_const(m_objects))
            object->moveToThread(&m_thread);
    }
    ~FakeProgram()
    {
        stop();
        for (const auto& [path, object] : std::as_const(m_objects)) {
            QMetaObject::invokeMethod(
                object, [object] { object->moveToThread(qApp->thread()); },
                Qt::BlockingQueuedConnection);
        }
        m_thread.quit();
        m_thread.wait();
    }
    bool start(const QString& address)
    {
        m_name = QStringLiteral("fake-%1-%2").arg(m_service).arg(++m_starts);
        QDBusConnection connection = QDBusConnection::connectToBus(address, m_name);
        if (!connection.isConnected())
            return false;
        for (const auto& [path, object] : std::as_const(m_objects)) {
            if (!connection.registerObject(path, object,
                                           QDBusConnection::ExportAllSlots |
                                               QDBusConnection::ExportAllProperties))
                return false;
        }
        return connection.registerService(m_service);
    }
    void stop()
    {
        if (m_name.isEmpty())
            return;
        QDBusConnection::disconnectFromBus(m_name);
        m_name.clear();
    }
    bool emitSignal(const QString& interface, const QString& name, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createSignal(m_path, interface, name);
        message.setArguments(arguments);
        return QDBusConnection(m_name).send(message);
    }

private:
    QString m_service;
    QList<std::pair<QString, QObject*>> m_objects;
    QString m_path;
    QThread m_thread;
    QString m_name;
    int m_starts = 0;
};

} // namespace

class TestOutletStateCache : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void answeredWithoutCallsPerRequest();
    void statusSignalRefreshes_data();
    void statusSignalRefreshes();
    void restartRefills();
    void absentOwnerIsUnreachable_data();
    void absentOwnerIsUnreachable();
    void silentDaemonAnsweredAsSuch();

private:
    CurlAnswer get(const char* page = "status/getoutletstates")
    {
        return curl({"-b", m_session, m_app->url(QStringLiteral("/api/") + page)});
    }
    QJsonObject states()
    {
        const CurlAnswer answer = get();
        return answer.status == 200 ? jsonOf(answer) : QJsonObject{{"status", answer.status}};
    }
    // The outlet and its meter's path of each outlet on the energy page.
    QJsonObject energy()
    {
        const CurlAnswer answer = get("energy/outlets");
        if (answer.status != 200)
            return {{"status", answer.status}};
        QJsonObject outlets;
        const QJsonObject page = jsonOf(answer);
        for (auto it = page.begin(); it != page.end(); ++it) {
            QJsonObject outlet = it->toObject().value("outlet").toObject();
            outlet["path"] = it->toObject().value("meterinfo").toObject().value("path");
            outlets[it.key()] = outlet;
        }
        return outlets;
    }
    static QJsonObject expected(const QString& state, int current)
    {
        return {{"outletmodes", QJsonArray{"Mode 1 " + state, "Mode 2 " + state}},
                {"outletstates", QJsonArray{state + " 1", state + " 2"}},
                {"outletassignments", QJsonArray{current + 1, current + 2}}};
    }
    static QJsonObject expectedEnergy(const QString& state, int current, int pilot)
    {
        QJsonObject outlets;
        for (int port : {1, 2}) {
            outlets[QString::number(port)] =
                QJsonObject{{"evmac", QStringLiteral("%1 %2").arg(state).arg(port)},
                            {"state", QStringLiteral("P%1").arg(pilot + port)},
                            {"state_v", "Charging"},
                            {"assignment", current + port},
                            {"path", QStringLiteral("modbus/rtu/%1").arg(port)}};
        }
        return outlets;
    }
    int calls() const
    {
        return m_configuration->calls + m_sessions->calls + m_nodes->calls + m_measurement->calls;
    }
    // True when both pages show these values and the fakes received no call for them.
    bool fromCache(const QString& state, int current, int pilot = 0)
    {
        const int before = calls();
        return states() == expected(state, current) &&
               energy() == expectedEnergy(state, current, pilot) && calls() == before;
    }
    // Both fakes answering the values they were given, and the cache holding them.
    void settle();

    TestBus m_bus;
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    FakeConfiguration* m_configuration = new FakeConfiguration;
    FakeSessions* m_sessions = new FakeSessions(m_configuration);
    FakeNodeManager* m_nodes = new FakeNodeManager;
    FakeMeasurement* m_measurement = new FakeMeasurement;
    std::unique_ptr<FakeProgram> m_station;
    std::unique_ptr<FakeProgram> m_outletd;
    std::unique_ptr<TestApp> m_app;
    QString m_session;
};

void TestOutletStateCache::initTestCase()
{
    QVERIFY(m_bus.start());
    DBusTimings::set({1000, 1000, 1000});
    m_station = std::make_unique<FakeProgram>(
        BusNames::StationCore, QList<std::pair<QString, QObject*>>{
                                   {StationCorePaths::ConfigurationManager, m_configuration},
                                   {StationCorePaths::SessionManager, m_sessions}});
    m_outletd = std::make_unique<FakeProgram>(
        BusNames::SlaveController, QList<std::pair<QString, QObject*>>{
                                       {SlaveControllerPaths::NodeManager, m_nodes},
                                       {SlaveControllerPaths::MeasurementManager, m_measurement}});
    QVERIFY(m_station->start(m_bus.address()));
    QVERIFY(m_outletd->start(m_bus.address()));
    qputenv("VT_ROOT", m_root.path().toLocal8Bit());
    QVERIFY(writeBytes(m_root.filePath("mnt/data/etc/platform.ini"), "[outlet]\nsize=2\n"));
    QVERIFY(writeUsersFile(m_root.filePath("mnt/data/etc/zadevivezava.auth"), {Admin}));
    m_app = std::make_unique<TestApp>();
    QString error;
    // No tick: every read the fakes see comes from a start, an owner change or a signal.
    QVERIFY2(m_app->start(m_work.path(), {}, &error, {}, 0), qPrintable(error));
    m_session = m_app->session(Admin);
    QVERIFY(!m_session.isEmpty());
    settle();
}

void TestOutletStateCache::cleanupTestCase()
{
    m_app.reset();
    m_station.reset();
    m_outletd.reset();
    delete m_sessions;
    delete m_configuration;
    delete m_nodes;
    delete m_measurement;
}

void TestOutletStateCache::settle()
{
    m_configuration->setState(QStringLiteral("Available"));
    m_nodes->current = 16;
    m_nodes->pilot = 0;
    // As the outlet daemon announces its changes; the station controller's follow from it.
    for (uchar port : {uchar(1), uchar(2)})
        QVERIFY(m_outletd->emitSignal(SlaveControllerInterfaces::NodeManager, "EvseStatusChanged",
                                      {QVariant::fromValue(port), QVariantMap{}}));
    // The cache's answers arrive while the test waits between tries.
    QTRY_VERIFY_WITH_TIMEOUT(fromCache("Available", 16), 5000);
}

void TestOutletStateCache::answeredWithoutCallsPerRequest()
{
    const int before = calls();
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(states(), expected("Available", 16));
        QCOMPARE(energy(), expectedEnergy("Available", 16, 0));
    }
    QCOMPARE(calls(), before);
}

void TestOutletStateCache::statusSignalRefreshes_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<bool>("carriesCurrent");
    QTest::newRow("status change: both daemons asked again") << "EvseStatusChanged" << false;
    QTest::newRow("property change carrying the current") << "PropertyChanged" << true;
}

void TestOutletStateCache::statusSignalRefreshes()
{
    QFETCH(QString, signal);
    QFETCH(bool, carriesCurrent);
    const bool status = signal == QLatin1String("EvseStatusChanged");
    if (status)
        m_configuration->setState(QStringLiteral("Charging"));
    m_nodes->current = 10;
    m_nodes->pilot = 5;
    const int outlets = m_nodes->calls;
    for (uchar port : {uchar(1), uchar(2)}) {
        QVariantMap properties{{"charge_state", 3}};
        if (carriesCurrent)
            properties = {{"availablecurrent", 10 + port}};
        QVERIFY(m_outletd->emitSignal(SlaveControllerInterfaces::NodeManager, signal,
                                      {QVariant::fromValue(port), properties}));
    }
    const QString state = status ? QStringLiteral("Charging") : QStringLiteral("Available");
    // A status change has the outlet daemon's status read again; a property change only
    // brings the value it carries.
    QTRY_VERIFY_WITH_TIMEOUT(fromCache(state, 10, status ? 5 : 0), 5000);
    // What the signal carried is taken as it is.
    if (carriesCurrent)
        QCOMPARE(m_nodes->calls, outlets);
    settle();
    // The values of the port the signal names only; a port beyond the page is left alone.
    const int calls = m_configuration->calls;
    QVERIFY(m_outletd->emitSignal(SlaveControllerInterfaces::NodeManager, "EvseStatusChanged",
                                  {QVariant::fromValue(uchar(3)), QVariantMap{}}));
    QTest::qWait(200);
    QCOMPARE(m_configuration->calls, calls);
}

void TestOutletStateCache::restartRefills()
{
    // Changed while the fakes are away: a new owner is read again at once, no signal needed.
    m_station->stop();
    m_outletd->stop();
    m_configuration->setState(QStringLiteral("Faulted"));
    m_nodes->current = 6;
    m_nodes->pilot = 3;
    QVERIFY(m_station->start(m_bus.address()));
    QVERIFY(m_outletd->start(m_bus.address()));
    QTRY_VERIFY_WITH_TIMEOUT(fromCache("Faulted", 6, 3), 5000);
    settle();
}

void TestOutletStateCache::absentOwnerIsUnreachable_data()
{
    QTest::addColumn<QString>("absent");
    QTest::newRow("station controller") << "Vantrel";
    QTest::newRow("outlet daemon") << "Portvane";
}

void TestOutletStateCache::absentOwnerIsUnreachable()
{
    QFETCH(QString, absent);
    FakeProgram& program = absent == QLatin1String("Vantrel") ? *m_station : *m_outletd;
    program.stop();
    // Never the last values it gave: the answer of a daemon that is not on the bus.
    QTRY_COMPARE_WITH_TIMEOUT(get().status, 503, 5000);
    for (const char* page : {"status/getoutletstates", "energy/outlets"}) {
        const CurlAnswer answer = get(page);
        QCOMPARE(answer.status, 503);
        QCOMPARE(messageOf(answer), ("No answer from " + absent).toUtf8());
    }
    QVERIFY(program.start(m_bus.address()));
    settle();
}

void TestOutletStateCache::silentDaemonAnsweredAsSuch()
{
    // The program's own tick: a daemon that holds its name but answers nothing is reported as
    // silent once a read times out, and read again when it answers.
    using Cache = OutletStateCache;
    Cache cache(100);
    const auto modeIs = [&](Cache::Entry<QString>::State state) {
        return cache.snapshot()->outlets[0].mode.state == state;
    };
    QTRY_VERIFY_WITH_TIMEOUT(modeIs(Cache::Entry<QString>::Read), 5000);
    // The fake's thread waits until the end of this function, however it ends.
    const auto hung = std::make_shared<QSemaphore>();
    const std::unique_ptr<void, std::function<void(void*)>> answerAgain(
        hung.get(), [hung](void*) { hung->release(); });
    QMetaObject::invokeMethod(m_configuration, [hung] { hung->acquire(); });
    QTRY_VERIFY_WITH_TIMEOUT(modeIs(Cache::Entry<QString>::Failed), 5000);
    const Cache::Entry<QString> mode = cache.snapshot()->outlets[0].mode;
    QCOMPARE(mode.status, 503);
    QCOMPARE(mode.message, std::string("No answer from Vantrel"));
    // The outlet daemon's values are its own.
    QCOMPARE(cache.snapshot()->outlets[0].assignment.state, Cache::Entry<int>::Read);
    hung->release();
    QTRY_VERIFY_WITH_TIMEOUT(modeIs(Cache::Entry<QString>::Read), 5000);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestOutletStateCache test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_outletstatecache.moc"
