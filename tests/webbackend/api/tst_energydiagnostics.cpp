// The energy and diagnostics endpoints over HTTPS against the real Portvane on the control-unit
// simulator, the system-manager stand-in and a station-controller peer in the test that
// answers the vehicle addresses and the external meters.

#include "busnames.h"
#include "config.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "diagnosticscontroller.h"
#include "energycontroller.h"
#include "httprouter.h"
#include "ocusimnames.h"
#include "orgvantrelsimcontrolinterface.h"
#include "stationrun.h"
#include "webbusnames.h"
#include "webdbustestsupport.h"
#include "webdbustypes.h"
#include "webtestsupport.h"

#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <future>

namespace {

const QString DiagnosticsIface = QStringLiteral("com.orvex.Diagnostics");
const QString DiagnosticsPresets = QStringLiteral("org.vantrel.sim.Diagnostics");
// Handed to DBusTimings::set in initTestCase, and doubled in retrieveFailures to make an answer
// arrive too late. Both uses must share this constant: 1500 ms allowed against 3000 ms taken gives
// the 503.
constexpr int DiagnosticsBoundMs = 1500;

// The station controller's session manager and load-balancing objects as far as the energy
// view asks them.
class StationPeer : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    // Dispatch looks at the member name alone, so one object can be registered at both the session
    // manager path and the load-balancing path. Returning true after an error reply marks an
    // unknown method as handled, and its caller gets an error at once instead of waiting for its
    // timeout.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QMutexLocker locker(&mutex);
        if (message.member() == QLatin1String("GetMac")) {
            const int port = message.arguments().value(0).toInt();
            // The port goes in without padding: port 1 gives 02:00:5E:10:00:1. The outlets test
            // builds its expected address with the same pattern, so the two must change together.
            connection.send(message.createReply(QStringLiteral("02:00:5E:10:00:%1").arg(port)));
        } else if (message.member() == QLatin1String("ExternalMetersStatus")) {
            connection.send(message.createReply(QVariant::fromValue(meters)));
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        }
        return true;
    }
    // Guards meters. A test takes it to replace the list and must release it before sending a
    // request, because handleMessage takes the same non-recursive mutex to answer.
    QMutex mutex;
    QList<QVariantMap> meters;
};

// The request on a thread of its own while this thread answers as the station controller.
CurlAnswer fetch(const QStringList& arguments)
{
    // curl blocks the thread that runs it. Run directly here, it would stop this thread's event
    // loop, and requests that lead to GetMac or ExternalMetersStatus would get no answer from
    // StationPeer. qWait keeps that loop turning between the polls. The arguments are captured by
    // copy, so the worker holds nothing of the caller's.
    auto request = std::async(std::launch::async, [arguments] { return curl(arguments); });
    while (request.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(10);
    return request.get();
}

// A body that is not valid JSON, or whose top level is not an object, gives an empty object, so
// the caller's comparison of keys or values is what fails.
QJsonObject objectOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

} // namespace

// One bus, one Portvane and one HTTPS server serve all the tests, and Qt Test runs the slots in
// the order declared here. That order matters at the end: stationControllerGone gives its service
// name back, but outletDaemonGone stops Portvane and does not start it again, so a test that needs
// the daemon has to stand before it.
class TestEnergyDiagnostics : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void outlets();
    void publicKeys();
    void externalMeters();
    void retrieve();
    void retrieveFailures_data();
    void retrieveFailures();
    void retrievesAtOnce();
    void getPersistentLogging_data();
    void getPersistentLogging();
    void setPersistentLogging_data();
    void setPersistentLogging();
    void unwritableSettings();
    void rcdSelfTest_data();
    void rcdSelfTest();
    void stationControllerGone();
    void outletDaemonGone();

private:
    bool presetDiagnostics(const QString& name, const QVariant& value);
    CurlAnswer post(const QString& path, const QByteArray& body);
    CurlAnswer get(const QString& path) { return fetch({m_server->url(path)}); }
    QString package() const { return m_sysManager->root() + "/mnt/data/sw/diag.tar.gz"; }
    // Dereferences the configured path, so m_config must exist and have vantrelIni set before this
    // is called.
    QString vantrelIni() const { return QString::fromStdString(*m_config->vantrelIni); }

    StationRun m_run;
    // These are references to pointers held by m_run, bound while the fixture is constructed.
    // m_run therefore has to be declared before them, and the pointers behind them can still be
    // null if preparation fails, which is why init and cleanupTestCase test them.
    std::unique_ptr<ProgramRunner>& m_portvane = m_run.program(QStringLiteral("Portvane"));
    std::unique_ptr<StandIn>& m_sysManager = m_run.standIn(QStringLiteral("vt-sim-sysmanager"));
    QTemporaryDir m_work;
    // Not connected to a bus until initTestCase replaces it.
    QDBusConnection m_stationConnection{QString()};
    StationPeer m_station;
    std::shared_ptr<DBusInterfaces> m_interfaces;
    std::shared_ptr<Config> m_config;
    std::unique_ptr<TestServer> m_server;
};

void TestEnergyDiagnostics::initTestCase()
{
    // Portvane alone: this test's peer stands in for the station controller.
    StationRun::Options options;
    options.rfidReader = false;
    options.ledManager = false;
    QString error;
    QVERIFY2(m_run.prepare(options, &error), qPrintable(error));
    // QtDBus can only marshal custom types that have been registered, so this comes before the
    // first call that carries one.
    registerWebBackendDBusTypes();
    DBusTimings::set({8000, 8000, DiagnosticsBoundMs});
    QVERIFY2(m_run.startProgram(QStringLiteral("Portvane"), &error), qPrintable(error));
    // A named connection of its own gives the peer a separate place on the bus. QtDBus short-cuts
    // calls that a connection makes to a name it owns itself; here the backend's calls really
    // cross the bus, where BusMonitor can count them.
    m_stationConnection =
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("station"));
    QVERIFY(
        m_stationConnection.registerVirtualObject(StationCorePaths::SessionManager, &m_station));
    QVERIFY(m_stationConnection.registerVirtualObject(WebBusPaths::Kirnet, &m_station));
    // The name is claimed after both objects are registered, so whoever sees the service appear
    // also finds its objects.
    QVERIFY(m_stationConnection.registerService(BusNames::StationCore));

    // The package and the settings file below the system manager's root, as on the station.
    qputenv("VT_ROOT", m_sysManager->root().toLocal8Bit());
    // The tests write the settings file and an old package straight into these folders, so they
    // must exist beforehand. mkpath also succeeds if a folder is already there.
    QVERIFY(QDir().mkpath(m_sysManager->root() + "/mnt/data/etc"));
    QVERIFY(QDir().mkpath(m_sysManager->root() + "/mnt/data/sw"));
    const QString configFile = m_work.filePath(QStringLiteral("config.json"));
    QVERIFY(writeBytes(configFile, "{\"server\":{}}"));
    m_config = std::make_shared<Config>(configFile.toStdString(), false);
    m_interfaces = std::make_shared<DBusInterfaces>();
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<DiagnosticsController>(m_config, m_interfaces));
    router->addController(std::make_shared<EnergyController>(m_interfaces, m_config));
    m_server = std::make_unique<TestServer>(router);
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

// Runs before each test and each data row. retrieve compares the full list of recorded
// AssembleDiagnostics calls, so one left over from an earlier test would make it fail.
void TestEnergyDiagnostics::init()
{
    if (m_sysManager)
        QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
}

// Qt Test calls this even when initTestCase has failed, hence the check for null. The server goes
// first because its controllers share m_interfaces, and the daemon they talk to goes last. After
// outletDaemonGone this is the second stop() on the same runner.
void TestEnergyDiagnostics::cleanupTestCase()
{
    m_server.reset();
    m_interfaces.reset();
    if (m_portvane)
        m_portvane->stop();
}

bool TestEnergyDiagnostics::presetDiagnostics(const QString& name, const QVariant& value)
{
    return succeeded(m_sysManager->control().SetProperty(
        SysManagerPaths::System, DiagnosticsPresets, name, QDBusVariant(value)));
}

// The body travels through a file because --data-binary sends its bytes unchanged, newlines
// included. Every post reuses the same file, so posts must run one after the other; fetch returns
// only when curl has finished, which keeps that true.
CurlAnswer TestEnergyDiagnostics::post(const QString& path, const QByteArray& body)
{
    const QString file = m_work.filePath(QStringLiteral("body"));
    writeBytes(file, body);
    return fetch(
        {"-H", "Content-Type: application/json", "--data-binary", "@" + file, m_server->url(path)});
}

void TestEnergyDiagnostics::outlets()
{
    // The expected values are asked from the daemon directly, before the monitors start. The
    // monitors watch calls made by this process, and these would otherwise be counted with those
    // of the endpoint.
    const std::vector<std::string> meters = m_interfaces->getMeasurementManagerIf()->meterList();
    const int assignments[] = {m_interfaces->getEvseManagerIf()->availableCurrent(1),
                               m_interfaces->getEvseManagerIf()->availableCurrent(2)};
    BusMonitor toPortvane;
    QVERIFY(toPortvane.start(m_run.bus().address(), BusMonitor::thisProcess(),
                             BusNames::SlaveController));
    BusMonitor toStation;
    QVERIFY(
        toStation.start(m_run.bus().address(), BusMonitor::thisProcess(), BusNames::StationCore));
    const CurlAnswer reply = get("/api/energy/outlets");
    QCOMPARE(reply.status, 200);
    const QJsonObject answer = objectOf(reply.body);
    QCOMPARE(answer.keys(), (QStringList{"1", "2"}));
    // QJsonObject sorts its keys, so the parsed answer can't show the order sent. The raw body
    // can: outlet 1 has to come first.
    QVERIFY(reply.body.startsWith("{\"1\":"));
    for (int port = 1; port <= 2; ++port) {
        const QJsonObject entry = answer.value(QString::number(port)).toObject();
        const QJsonObject outlet = entry.value("outlet").toObject();
        QCOMPARE(outlet.keys(), (QStringList{"assignment", "evmac", "state", "state_v"}));
        QCOMPARE(outlet.value("evmac").toString(), QStringLiteral("02:00:5E:10:00:%1").arg(port));
        QVERIFY(!outlet.value("state").toString().isEmpty());
        QVERIFY(!outlet.value("state_v").toString().isEmpty());
        QCOMPARE(outlet.value("assignment").toInt(), assignments[port - 1]);
        // Expects the first meter whose second path segment is the port, or N/A if none matches.
        // Splitting a path such as /x/1/y gives "", "x", "1", "y", so index 2 holds the "1". The
        // size check keeps shorter paths from being indexed past their end.
        QString expectedPath = QStringLiteral("N/A");
        for (const std::string& path : meters) {
            const QStringList parts = QString::fromStdString(path).split('/');
            if (parts.size() >= 3 && parts[2] == QString::number(port)) {
                expectedPath = QString::fromStdString(path);
                break;
            }
        }
        const QJsonObject meter = entry.value("meterinfo").toObject();
        QCOMPARE(meter.value("path").toString(), expectedPath);
        QCOMPARE(meter.value("units").toObject().value("energy").toString(), QStringLiteral("Wh"));
        QCOMPARE(meter.value("lines").toObject().keys(), (QStringList{"L1", "L2", "L3"}));
    }
    // 2 + 3n calls: meter list and outlet count, then status, MAC and properties per outlet,
    // each group side by side.
    QStringList portvane = toPortvane.calls(6);
    const QStringList station = toStation.calls(2);
    QCOMPARE(portvane.size() + station.size(), 2 + 3 * 2);
    const QString node = QStringLiteral("com.orvex.slavecontroller.nodemanager.");
    // Calls of one group are sent together, so their order of arrival can vary; sorting makes the
    // comparison independent of it. The two station calls read the same and need no sorting.
    portvane.sort();
    QCOMPARE(portvane, (QStringList{"com.orvex.slavecontroller.MeasurementManager.meterList()",
                                    node + "GetEvseStatus(y)", node + "GetEvseStatus(y)",
                                    node + "GetProperties(y)", node + "GetProperties(y)",
                                    "org.freedesktop.DBus.Properties.Get(ss)"}));
    QCOMPARE(station, (QStringList{"com.halvern.stationcore.SessionManager.GetMac(i)",
                                   "com.halvern.stationcore.SessionManager.GetMac(i)"}));
}

void TestEnergyDiagnostics::publicKeys()
{
    const CurlAnswer reply = get("/api/energy/getpublickey");
    QCOMPARE(reply.status, 200);
    const QJsonArray keys = QJsonDocument::fromJson(reply.body).array();
    QCOMPARE(keys.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject key = keys[i].toObject();
        QCOMPARE(key.value("outlet").toDouble(), double(i + 1));
        QCOMPARE(key.value("publicKey").toString(),
                 m_interfaces->getEvseManagerIf()->getEmPublicKey(i + 1));
    }
}

void TestEnergyDiagnostics::externalMeters()
{
    {
        // The inner block releases the lock before the request goes out. Held across get(), it
        // would block the peer's answer to ExternalMetersStatus and with it the request this
        // thread is waiting for.
        QMutexLocker locker(&m_station.mutex);
        m_station.meters.clear();
    }
    CurlAnswer reply = get("/api/energy/externalmeters");
    QCOMPARE(reply.status, 200);
    // A station without external meters answers with an empty array, not with an error or null.
    QCOMPARE(reply.body, QByteArray("[]"));
    {
        QMutexLocker locker(&m_station.mutex);
        m_station.meters = {QVariantMap{{"info", "Grid"},
                                        {"path", "mqtt/grid"},
                                        {"status", "Connected"},
                                        {"total_energy", 12.5},
                                        {"power", 2300.0},
                                        {"voltage1", 231.0},
                                        {"voltage2", std::nan("")},
                                        {"current1", 10.0}},
                            QVariantMap{{"info", "PV"}, {"total_energy", 0.25}}};
    }
    reply = get("/api/energy/externalmeters");
    QCOMPARE(reply.status, 200);
    const QJsonArray meters = QJsonDocument::fromJson(reply.body).array();
    QCOMPARE(meters.size(), 2);
    const QJsonObject grid = meters[0].toObject();
    QCOMPARE(grid.value("info").toString(), QStringLiteral("Grid"));
    QCOMPARE(grid.value("path").toString(), QStringLiteral("mqtt/grid"));
    QCOMPARE(grid.value("status").toString(), QStringLiteral("Connected"));
    // The peer's total_energy is multiplied by 1000 to fit the unit Wh in the answer: 12.5 becomes
    // 12500, and 0.25 for the second meter becomes 250.
    QCOMPARE(grid.value("totalenergy").toDouble(), 12500.0);
    QCOMPARE(grid.value("units").toObject().value("energy").toString(), QStringLiteral("Wh"));
    const QJsonObject lines = grid.value("lines").toObject();
    QCOMPARE(lines.value("L1").toObject().value("voltage").toDouble(), 231.0);
    // JSON has no number for NaN, so a voltage that is not a number is sent as the string "nan".
    QCOMPARE(lines.value("L2").toObject().value("voltage").toString(), QStringLiteral("nan"));
    QCOMPARE(lines.value("L3").toObject().value("current").toDouble(), 0.0);
    const QJsonObject pv = meters[1].toObject();
    // The second meter comes without path and status. Both keys must still be in the answer, with
    // the value null: for an absent key, value() returns undefined, and isNull() is false for
    // that.
    QVERIFY(pv.value("path").isNull());
    QVERIFY(pv.value("status").isNull());
    QCOMPARE(pv.value("totalenergy").toDouble(), 250.0);
}

void TestEnergyDiagnostics::retrieve()
{
    QVERIFY(presetDiagnostics("Answer", QStringLiteral("true")));
    QVERIFY(presetDiagnostics("SizeBytes", qint64(200000)));
    const CurlAnswer reply = get("/api/diagnostics/retrieve");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body.size(), 200000);
    // The file is read after the reply has arrived, so this also requires the package to stay on
    // disk once it has been sent.
    QCOMPARE(reply.body, readBytes(package()));
    QVERIFY(!reply.headers.contains("content-type"));
    QDBusPendingReply<QStringList> calls = m_sysManager->control().Calls();
    calls.waitForFinished();
    QCOMPARE(
        calls.value().filter("AssembleDiagnostics"),
        QStringList{
            R"(com.orvex.Diagnostics.AssembleDiagnostics("/mnt/data/sw/diag.tar.gz", "", ""))"});
}

void TestEnergyDiagnostics::retrieveFailures_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("lateMs"); // 0: the stand-in's own answer
    QTest::addColumn<int>("status");
    // A failed assembly answers with what the file holds, never with the old package.
    QTest::newRow("false") << "false" << 0 << 200;
    QTest::newRow("no file") << "nofile" << 0 << 200;
    QTest::newRow("past the bound") << "true" << DiagnosticsBoundMs * 2 << 503;
}

void TestEnergyDiagnostics::retrieveFailures()
{
    QFETCH(QString, answer);
    QFETCH(int, lateMs);
    QFETCH(int, status);
    // Leaves a recognisable package in place, so that a reply which merely passes on the existing
    // file can be told from one that reflects this assembly.
    QVERIFY(writeBytes(package(), "an old package"));
    QVERIFY(presetDiagnostics("Answer", answer));
    if (lateMs)
        QVERIFY(succeeded(m_sysManager->control().SetAnswer(
            SysManagerPaths::System, DiagnosticsIface, QStringLiteral("AssembleDiagnostics"), {},
            {}, {true}, uint(lateMs))));
    const CurlAnswer reply = get("/api/diagnostics/retrieve");
    // The delayed answer is withdrawn before any check. A failing QCOMPARE returns from the
    // function at once, and an override still in place would then slow down the tests that follow.
    if (lateMs)
        m_sysManager->control()
            .ClearAnswer(SysManagerPaths::System, DiagnosticsIface,
                         QStringLiteral("AssembleDiagnostics"))
            .waitForFinished();
    QCOMPARE(reply.status, status);
    QVERIFY(!reply.body.contains("an old package"));
    if (status == 200 && lateMs == 0)
        QCOMPARE(reply.body, QFile::exists(package()) ? readBytes(package()) : QByteArray());
    if (status == 503)
        QCOMPARE(messageOf(reply), QByteArray("No answer from the system manager"));
    // Removed before the assembly; what is there now is the stand-in's late work.
    QVERIFY(readBytes(package()) != "an old package");
    QVERIFY(presetDiagnostics("Answer", QStringLiteral("true")));
}

// Two overlapping requests must each receive a complete package of their own. The waiting below
// blocks this thread without running its event loop, which works because this endpoint asks
// nothing of StationPeer.
void TestEnergyDiagnostics::retrievesAtOnce()
{
    constexpr qint64 size = 3 * 1024 * 1024;
    QVERIFY(presetDiagnostics("SizeBytes", size));
    const QString url = m_server->url("/api/diagnostics/retrieve");
    auto first = std::async(std::launch::async, [url] { return curl({url}); });
    auto second = std::async(std::launch::async, [url] { return curl({url}); });
    QSet<QByteArray> numbers;
    for (auto* request : {&first, &second}) {
        const CurlAnswer reply = request->get();
        QCOMPARE(reply.status, 200);
        QCOMPARE(qint64(reply.body.size()), size);
        // Whole: one package's numbered lines throughout.
        const QList<QByteArray> lines = reply.body.split('\n');
        // The second line names the package. value() gives an empty array if there is no such
        // line, so a short body fails the next check instead of reading out of range.
        const QByteArray number = lines.value(1);
        QVERIFY(number.startsWith("package "));
        // Each numbered line must carry the same number. Were lines of another package mixed in,
        // "package " would be found more often than this one number. The newline in the search
        // keeps "package 1" from also matching "package 12".
        QCOMPARE(reply.body.count(number + '\n'), reply.body.count("package "));
        numbers.insert(number);
    }
    // Two different numbers show that the requests did not share one assembly.
    QCOMPARE(numbers.size(), 2);
    QVERIFY(presetDiagnostics("SizeBytes", qint64(0)));
}

// "true" in either case and "1" read as 1. A "0", a "false", a missing key, a key in another
// section and a missing file all read as 0, so an absent setting is not an error.
void TestEnergyDiagnostics::getPersistentLogging_data()
{
    QTest::addColumn<QByteArray>("ini"); // empty: no file
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("true") << QByteArray("[General]\npersistentlogging=true\n") << QByteArray("1");
    QTest::newRow("TRUE") << QByteArray("[General]\npersistentlogging=TRUE\n") << QByteArray("1");
    QTest::newRow("1") << QByteArray("[General]\nfoo=2\npersistentlogging=1\n") << QByteArray("1");
    QTest::newRow("0") << QByteArray("[General]\npersistentlogging=0\n") << QByteArray("0");
    QTest::newRow("false") << QByteArray("[General]\npersistentlogging=false\n") << QByteArray("0");
    QTest::newRow("missing key") << QByteArray("[General]\nfoo=1\n") << QByteArray("0");
    QTest::newRow("other section") << QByteArray("[Log]\npersistentlogging=1\n") << QByteArray("0");
    QTest::newRow("no file") << QByteArray() << QByteArray("0");
}

void TestEnergyDiagnostics::getPersistentLogging()
{
    QFETCH(QByteArray, ini);
    QFETCH(QByteArray, value);
    // The previous row or test may have left a settings file behind, and the row without a file
    // relies on there being none.
    QFile::remove(vantrelIni());
    if (!ini.isEmpty())
        QVERIFY(writeBytes(vantrelIni(), ini));
    const CurlAnswer reply = get("/api/diagnostics/getpersistentlogging");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"persistentlogging":")" + value + "\"}"));
}

// Only the JSON strings "0" and "1" are accepted. The word "true", which the getter understands in
// the file, is refused here, and so are the number 1, a missing key and a body that is not an
// object.
void TestEnergyDiagnostics::setPersistentLogging_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("stored"); // empty: file unchanged
    const QByteArray refused("\"Invalid value, expected '0' or '1'.\"");
    QTest::newRow("1") << QByteArray(R"({"persistentlogging":"1"})") << 200 << QByteArray("1");
    QTest::newRow("0") << QByteArray(R"({"persistentlogging":"0"})") << 200 << QByteArray("0");
    QTest::newRow("true") << QByteArray(R"({"persistentlogging":"true"})") << 400 << QByteArray();
    QTest::newRow("missing") << QByteArray("{}") << 400 << QByteArray();
    QTest::newRow("number") << QByteArray(R"({"persistentlogging":1})") << 400 << QByteArray();
    QTest::newRow("null body") << QByteArray("null") << 400 << QByteArray();
}

void TestEnergyDiagnostics::setPersistentLogging()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, stored);
    // The file starts with "false", so storing "0" also has to change it. The other key and the
    // second section are there to show that a write keeps settings it does not own.
    const QByteArray before("[General]\nHostName=station-7\npersistentlogging=false\n\n"
                            "[ocpp]\nUrl=wss://cs.example/ocpp\n");
    QVERIFY(writeBytes(vantrelIni(), before));
    const CurlAnswer reply = post("/api/diagnostics/setpersistentlogging", body);
    QCOMPARE(reply.status, status);
    if (stored.isEmpty()) {
        // A refused value must leave the file as it was, byte for byte.
        QCOMPARE(readBytes(vantrelIni()), before);
        if (body.contains("true"))
            QCOMPARE(reply.body, QByteArray("\"Invalid value, expected '0' or '1'.\""));
        return;
    }
    QCOMPARE(reply.body, QByteArray(R"({"status":"OK"})"));
    const QByteArray after = readBytes(vantrelIni());
    // The newline is part of the search so that the value has to end there: a stored "10" would
    // not pass for "1".
    QVERIFY2(after.contains("persistentlogging=" + stored + "\n"), after.constData());
    QVERIFY(after.contains("HostName=station-7\n"));
    QVERIFY(after.contains("Url=wss://cs.example/ocpp\n"));
    // Reading the setting back over the API shows that the getter understands the form the setter
    // writes.
    QCOMPARE(get("/api/diagnostics/getpersistentlogging").body,
             QByteArray(R"({"persistentlogging":")" + stored + "\"}"));
}

void TestEnergyDiagnostics::unwritableSettings()
{
    // A settings path whose folder is missing: nothing can be written there.
    auto config = std::make_shared<Config>(*m_config);
    config->vantrelIni = m_work.filePath(QStringLiteral("missing/vantrel.ini")).toStdString();
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<DiagnosticsController>(config, m_interfaces));
    TestServer server(router);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QString file = m_work.filePath(QStringLiteral("body"));
    writeBytes(file, R"({"persistentlogging":"1"})");
    // curl runs directly on this thread, which is possible because storing the setting needs no
    // answer from StationPeer.
    const CurlAnswer reply =
        curl({"-H", "Content-Type: application/json", "--data-binary", "@" + file,
              server.url("/api/diagnostics/setpersistentlogging")});
    QCOMPARE(reply.status, 500);
    QVERIFY(!reply.body.contains("\"OK\""));
}

// A failed test or a refused port is reported in the body, with status 200. Results 9 and 10 have
// reasons of their own, while 5 stands for the codes without one and gives OtherError.
void TestEnergyDiagnostics::rcdSelfTest_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("simResult"); // -1: no bus call expected; -2: unit never answers
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("passed") << QByteArray(R"({"port":1})") << 0
                            << QByteArray(R"({"status":"OK","reason":null})");
    QTest::newRow("DC injection") << QByteArray(R"({"port":2})") << 9
                                  << QByteArray(
                                         R"({"status":"FAILED","reason":"DCInjectionFail"})");
    QTest::newRow("AC injection") << QByteArray(R"({"port":1})") << 10
                                  << QByteArray(
                                         R"({"status":"FAILED","reason":"ACInjectionFail"})");
    QTest::newRow("other") << QByteArray(R"({"port":1})") << 5
                           << QByteArray(R"({"status":"FAILED","reason":"OtherError"})");
    QTest::newRow("no answer from the unit")
        << QByteArray(R"({"port":1})") << -2
        << QByteArray(R"({"status":"FAILED","reason":"CommunicationError"})");
    QTest::newRow("port 0") << QByteArray(R"({"port":0})") << -1
                            << QByteArray(R"({"status":"FAILED","reason":"InvalidPort"})");
    QTest::newRow("port 3") << QByteArray(R"({"port":3})") << -1
                            << QByteArray(R"({"status":"FAILED","reason":"InvalidPort"})");
    QTest::newRow("no port") << QByteArray("{}") << -1
                             << QByteArray(R"({"status":"FAILED","reason":"InvalidPort"})");
}

void TestEnergyDiagnostics::rcdSelfTest()
{
    QFETCH(QByteArray, body);
    QFETCH(int, simResult);
    QFETCH(QByteArray, answer);
    OrgVantrelSimControlInterface ocu(OcuSimNames::Service, QStringLiteral("/sim"),
                                      QDBusConnection::systemBus());
    // Selects the simulated unit to prepare, by looking for a 2 in the body. Bodies with port 0,
    // port 3 or no port fall back to 1, which does no harm: their simResult is -1, so no unit is
    // touched. A new row must not contain a 2 elsewhere in its body.
    const int port = body.contains("2") ? 2 : 1;
    const auto set = [&](const char* name, const QVariant& value) {
        return succeeded(ocu.SetProperty(OcuSimNames::unitPath(port), OcuSimNames::UnitInterface,
                                         QString::fromLatin1(name), QDBusVariant(value)));
    };
    if (simResult >= 0) {
        QVERIFY(set("SelfTestResult", simResult));
        QVERIFY(set("SelfTestDurationMs", 200));
    } else if (simResult == -2) {
        // Ten minutes, far beyond the bus timings of at most 8 seconds set in initTestCase, so
        // within this test the unit counts as silent.
        QVERIFY(set("SelfTestDurationMs", 600000));
    }
    BusMonitor monitor;
    QVERIFY(
        monitor.start(m_run.bus().address(), BusMonitor::thisProcess(), BusNames::SlaveController));
    const CurlAnswer reply = post("/api/diagnostics/ocu_rcd_execute_selftest", body);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, answer);
    if (simResult == -1) {
        // Proving that no call was made takes some time: an unwanted one gets 200 ms to reach the
        // monitor before the list is checked.
        QTest::qWait(200);
        QCOMPARE(monitor.calls().filter("TriggerRCDSelfTest"), QStringList());
    } else
        QCOMPARE(monitor.calls(1).filter("TriggerRCDSelfTest").size(), 1);
    // Brings the unit back to a short self-test, so the ten minutes do not outlast this row.
    if (simResult == -2)
        QVERIFY(set("SelfTestDurationMs", 200));
}

void TestEnergyDiagnostics::stationControllerGone()
{
    // Gives up only the name; the connection and its registered objects remain, so registering the
    // name again at the end restores the peer. The wait is needed because the requests below must
    // not start before the bus reports the service gone.
    m_stationConnection.unregisterService(BusNames::StationCore);
    QTRY_VERIFY(
        !QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::StationCore));
    QCOMPARE(get("/api/energy/externalmeters").status, 503);
    const CurlAnswer reply = get("/api/energy/outlets");
    QCOMPARE(reply.status, 503);
    // The message names the missing side: Vantrel here, Portvane in outletDaemonGone, although
    // both cases answer 503.
    QCOMPARE(messageOf(reply), QByteArray("No answer from Vantrel"));
    // outletDaemonGone runs next and expects the external meters to answer with 200, which needs
    // this name on the bus.
    QVERIFY(m_stationConnection.registerService(BusNames::StationCore));
}

// Stops the daemon for good. The endpoints differ in how they take it: the public keys come back
// as an empty list with 200, while outlets and the self-test answer 503. A unit that stays silent
// behind a running daemon is another case, reported in rcdSelfTest as CommunicationError with 200.
void TestEnergyDiagnostics::outletDaemonGone()
{
    m_portvane->stop();
    QTRY_VERIFY(
        !QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::SlaveController));
    CurlAnswer reply = get("/api/energy/getpublickey");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray("[]"));
    reply = get("/api/energy/outlets");
    QCOMPARE(reply.status, 503);
    QCOMPARE(messageOf(reply), QByteArray("No answer from Portvane"));
    // The external meters do not depend on the outlet daemon.
    QCOMPARE(get("/api/energy/externalmeters").status, 200);
    // The self-test of an outlet fails as a bus failure.
    QCOMPARE(post("/api/diagnostics/ocu_rcd_execute_selftest", R"({"port":1})").status, 503);
}

// Creates a QCoreApplication, which provides the event loop that qWait and QtDBus need, and
// requires no display.
QTEST_GUILESS_MAIN(TestEnergyDiagnostics)
#include "tst_energydiagnostics.moc"
