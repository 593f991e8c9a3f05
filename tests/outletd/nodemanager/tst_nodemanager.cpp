/*
 * Drives DbusNodeManager through its D-Bus adaptor and checks both the answer and what the call
 * did. init() builds a fresh station of two outlets, exports the node manager and connects a
 * client; the test slots then call by method name, compare the reply as text and look at the
 * controllers, the board's records or the signals the client received. Server and client share one
 * process, so waiting has to keep the event loop running. The _data functions supply the rows, and
 * Qt Test runs init() and cleanup() around each row, so no outlet state passes from one row to the
 * next.
 */
#include "busnames.h"
#include "chargefixture.h"
#include "dbusnodemanager.h"
#include "itemperature.h"
#include "loggedlines.h"
#include "nodemanagerclient.h"
#include "nodemanagerdbusadaptor.h"
#include "shareddbustypes.h"
#include "testbus.h"
#include "testpaths.h"

#include <QDBusVariant>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using Alarm = Alarms::AlarmType;

namespace {

// A probe that gives the same reading each time, so that the GetTemperature reply can be compared
// as an exact text. The values used here, such as 30.25, are exact in binary and print without
// rounding digits.
class FixedTemperature : public ITemperature {
public:
    explicit FixedTemperature(double value)
        : m_value(value)
    {}
    double temperature() const override { return m_value; }

private:
    double m_value;
};

} // namespace

// The node-manager service of a two-outlet station, in the test's process on a private bus:
// the whole interface, every method over the bus with its neutral answers for unknown ports
// and its refusals of values out of range, the status maps and the relayed signals.
class TestNodeManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void introspection();
    void unknownPort_data();
    void unknownPort();
    void unknownPortLogLines_data();
    void unknownPortLogLines();
    void commands_data();
    void commands();
    void setProperty_data();
    void setProperty();
    void assignCurrent_data();
    void assignCurrent();
    void evseStatus_data();
    void evseStatus();
    void relayedSignals_data();
    void relayedSignals();
    void alarms();
    void indicate_data();
    void indicate();
    void queries();
    void temperatures();

private:
    // Ports count from 1 and the array from 0: port 2 is m_controllers[1]. The index is not
    // checked, so pass 1 or 2; tests of unknown ports go through the bus instead.
    TestChargeController& controller(int port) { return *m_controllers[port - 1]; }
    // The reply as one text: empty when the method succeeded without a result, the error name when
    // it was refused, otherwise the formatted value. A returned empty string comes out as two
    // quotation marks, which keeps it apart from no result.
    QString call(const QString& method, const QVariantList& arguments = {})
    {
        return m_client->reply(method, arguments);
    }

    // The bus, the meter and the probes live as long as the test object, while init() and
    // cleanup() rebuild the rest for each row. The board and the probe map hold plain pointers to
    // the meter and probes here. Currents set on m_meter are not reset by init().
    TestBus m_bus;
    std::optional<ChargeFixture> m_fixture;
    FakeMeter m_meter;
    FixedTemperature m_ocu{41.5};
    FixedTemperature m_fuse{30.25};
    FixedTemperature m_meterTemperature{29.0};
    std::array<std::unique_ptr<TestChargeController>, 2> m_controllers;
    std::unique_ptr<DbusNodeManager> m_nodeManager;
    std::unique_ptr<NodeManagerClient> m_client;
};

void TestNodeManager::initTestCase()
{
    // The bus has to run before the first use of systemBus(), because Qt opens that connection
    // once and hands out the same one from then on. The service name is claimed here for the whole
    // run; init() and cleanup() add and remove just the object beneath it.
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
    QVERIFY(QDBusConnection::systemBus().registerService(BusNames::SlaveController));
}

void TestNodeManager::init()
{
    // No keep-alive tick comes between a test's steps.
    m_fixture.emplace(100.0);
    // Port 1 measures with the board's meter, port 2 has the placeholder.
    m_fixture->set({QStringLiteral("outlet/size=2"), QStringLiteral("outlet/1/energymeter=0"),
                    QStringLiteral("outlet/1/fuse=32")});
    // The meter is on the board before the fixture starts, and the controllers are created after
    // that, so port 1 finds its configured meter in place.
    m_fixture->board.meter = &m_meter;
    m_fixture->start();
    for (int port = 1; port <= 2; ++port)
        m_controllers[port - 1] = std::make_unique<TestChargeController>(port);
    settle();

    // Port 2 has no "ocu" probe, the difference that temperatures() looks for. Both ports share
    // the same fuse and meter probe objects, so their readings agree.
    const DbusNodeManager::TemperatureProbes probes{
        {1,
         {{QStringLiteral("ocu"), &m_ocu},
          {QStringLiteral("fuse"), &m_fuse},
          {QStringLiteral("energymeter"), &m_meterTemperature}}},
        {2,
         {{QStringLiteral("fuse"), &m_fuse}, {QStringLiteral("energymeter"), &m_meterTemperature}}},
    };
    m_nodeManager = std::make_unique<DbusNodeManager>(
        QList<ChargeController*>{m_controllers[0].get(), m_controllers[1].get()}, probes);
    // No control unit on this board.
    m_nodeManager->setOcuLookup([](int) { return nullptr; });
    // The adaptor is a child of the node manager and is deleted with it, hence no pointer is kept.
    // It has to exist before registerObject(), which with ExportAdaptors publishes what the
    // attached adaptors declare.
    new NodeManagerDbusAdaptor(m_nodeManager.get());
    QDBusConnection bus = QDBusConnection::systemBus();
    QVERIFY(bus.registerObject(SlaveControllerPaths::NodeManager, m_nodeManager.get(),
                               QDBusConnection::ExportAdaptors));
    // The client comes last, when the object can already answer. It gets the bus address to open a
    // connection of its own, so its calls and the signals it subscribes to really travel over the
    // bus.
    m_client = std::make_unique<NodeManagerClient>(m_bus.address(), BusNames::SlaveController);
    QVERIFY(m_client->subscribe());
}

void TestNodeManager::cleanup()
{
    // Teardown runs against the order of init(): first the client, then the exported object, then
    // the manager, which was given raw pointers to the controllers and so must go before them. The
    // fixture with the board goes last.
    m_client.reset();
    QDBusConnection::systemBus().unregisterObject(SlaveControllerPaths::NodeManager);
    m_nodeManager.reset();
    for (auto& controller : m_controllers)
        controller.reset();
    m_fixture.reset();
}

// Compares the interface as served with its XML description, both reduced to member lists by the
// same function, then reads the one property through the standard Properties interface.
void TestNodeManager::introspection()
{
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        BusNames::SlaveController, SlaveControllerPaths::NodeManager,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    // The object that answers lives in this same thread, so a blocking call would stop the event
    // loop that has to serve it. The call is sent asynchronously and QTRY_VERIFY runs the loop
    // until the reply is in.
    QDBusPendingCall pending = m_client->connection().asyncCall(introspect);
    QTRY_VERIFY(pending.isFinished());
    QVERIFY(!pending.isError());
    const QStringList served = members(pending.reply().arguments().value(0).toString());

    QFile description(
        TestPaths::source(QStringLiteral("interfaces/com.orvex.slavecontroller.nodemanager.xml")));
    QVERIFY(description.open(QIODevice::ReadOnly));
    const QStringList described = members(QString::fromUtf8(description.readAll()));
    QCOMPARE(served, described);
    // Two empty lists would also compare equal, so the counts prove that there was something to
    // compare. A method added to the interface needs the adaptor, the XML file and this number
    // changed together; the same goes for signals and the number below.
    QCOMPARE(described.filter(QRegularExpression(QStringLiteral("^method "))).size(), 36);
    QCOMPARE(described.filter(QRegularExpression(QStringLiteral("^signal "))).size(), 11);
    QVERIFY(described.contains(QStringLiteral("property outletcontrollers i read")));

    QDBusMessage get = QDBusMessage::createMethodCall(
        BusNames::SlaveController, SlaveControllerPaths::NodeManager,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << SlaveControllerInterfaces::NodeManager << QStringLiteral("outletcontrollers");
    pending = m_client->connection().asyncCall(get);
    QTRY_VERIFY(pending.isFinished());
    // The value is the number of controllers handed to the node manager in init().
    QCOMPARE(CallFormat::value(pending.reply().arguments().value(0)), QStringLiteral("2"));
}

void TestNodeManager::unknownPort_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("reply");

    // The station has ports 1 and 2, so 3 is the first number without an outlet.
    const QVariant three = port(3);
    // Expected where the method has no result: an unknown port is then ignored, not answered with
    // an error.
    const QString empty;
    QTest::newRow("GetProperties") << "GetProperties" << QVariantList{three} << "{}";
    QTest::newRow("GetEvseStatus") << "GetEvseStatus" << QVariantList{three} << "{}";
    QTest::newRow("GetControllerStatus") << "GetControllerStatus" << QVariantList{three} << "{}";
    // Port 1 exists, yet this method answers with an empty map for it as well.
    QTest::newRow("GetControllerStatus 1")
        << "GetControllerStatus" << QVariantList{port(1)} << "{}";
    QTest::newRow("GetMeterHwInfo") << "GetMeterHwInfo" << QVariantList{three} << "{}";
    QTest::newRow("GetTemperature") << "GetTemperature" << QVariantList{port(9)} << "{}";
    QTest::newRow("GetActiveAlarms") << "GetActiveAlarms" << QVariantList{three} << "[]";
    QTest::newRow("GetCableRating") << "GetCableRating" << QVariantList{three} << "0";
    QTest::newRow("GetPhaseSequence") << "GetPhaseSequence" << QVariantList{three} << "0";
    // Two quotation marks stand for a returned string that is empty, unlike the variable empty,
    // which stands for no result.
    QTest::newRow("GetEmPublicKey") << "GetEmPublicKey" << QVariantList{three} << "\"\"";
    QTest::newRow("GetOpenChargeMeterFile")
        << "GetOpenChargeMeterFile" << QVariantList{three} << "\"\"";
    // The second argument plays no part once the port is unknown: the answer is 0. For a known
    // port it does count, as queries() shows with 2, which is refused.
    QTest::newRow("GetContactorCycleCount")
        << "GetContactorCycleCount" << QVariantList{three, port(0)} << "0";
    // No control unit gives no result.
    QTest::newRow("TriggerRCDSelfTest") << "TriggerRCDSelfTest" << QVariantList{three} << "3";
    QTest::newRow("TriggerRCDSelfTest 1") << "TriggerRCDSelfTest" << QVariantList{port(1)} << "3";
    // These commands take the port alone, so one loop makes a row for each, named after the
    // command.
    for (const char* command :
         {"LockConnector", "UnlockConnector", "PauseOutlet", "ResumeOutlet", "StopOutlet",
          "AuthorizeOutlet", "DeAuthorizeOutlet", "StartOutlet", "EnableOutlet", "DisableOutlet",
          "InvalidateOutlet", "ResetOutlet", "WakeOutlet", "StopEnergyMeterSession",
          "AcknowledgeOpenChargeMeterFileReceived"})
        QTest::newRow(command) << command << QVariantList{three} << empty;
    // From here on the other arguments are acceptable ones, such as 13 A or the contactor alarm,
    // so that the port is the sole reason why nothing happens.
    QTest::newRow("AssignCurrent") << "AssignCurrent" << QVariantList{three, 13} << empty;
    QTest::newRow("SetProperty") << "SetProperty"
                                 << QVariantList{three, QStringLiteral("availablecurrent"),
                                                 QVariant::fromValue(QDBusVariant(13))}
                                 << empty;
    QTest::newRow("SetAlarmState")
        << "SetAlarmState" << QVariantList{three, QVariant::fromValue(Alarm::Contactor), true}
        << empty;
    QTest::newRow("Indicate") << "Indicate" << QVariantList{three, 3} << empty;
    QTest::newRow("InitEnergyMeterSession")
        << "InitEnergyMeterSession" << QVariantList{three, QVariantMap()} << empty;
    QTest::newRow("StartEnergyMeterSession")
        << "StartEnergyMeterSession" << QVariantList{three, QVariantMap()} << empty;
}

// No current has been assigned when a row begins, so a value found in availableCurrent() at the
// end could come from nothing but the call under test.
void TestNodeManager::unknownPort()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, reply);
    QCOMPARE(call(method, arguments), reply);
    // Nothing reached either outlet.
    settle();
    // Both outlets are looked at, because a command for port 3 that slipped through might land on
    // either one.
    for (int outlet = 1; outlet <= 2; ++outlet) {
        QCOMPARE(controller(outlet).stops, 0);
        QVERIFY(controller(outlet).alarmStatus().alarms().isEmpty());
        QVERIFY(!controller(outlet).availableCurrent());
    }
}

// The rows hold the complete log output of a call, line by line and in order. The texts contain
// the method's C++ signature, so a changed parameter type changes the expected lines too.
void TestNodeManager::unknownPortLogLines_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QStringList>("lines");

    // Logged by the controller lookup itself; lookup.arg(3) puts the port in place of %1. Methods
    // differ in whether they add a line of their own before or after it.
    const QString lookup = QStringLiteral(
        "<3>[config] getOutletController Attempted to get outlet controller for non-existing "
        "port %1 , returning null pointer, expect havoc to break loose!");
    QTest::newRow("EnableOutlet")
        << "EnableOutlet" << QVariantList{port(3)}
        << QStringList{
               QStringLiteral("<7>[default] void DbusNodeManager::EnableOutlet(uchar) 3"),
               lookup.arg(3),
               QStringLiteral(
                   "<3>[default] void DbusNodeManager::EnableOutlet(uchar) No such port:  3")};
    // PauseOutlet adds no line of its own, so the one from the lookup stands alone.
    QTest::newRow("PauseOutlet") << "PauseOutlet" << QVariantList{port(3)}
                                 << QStringList{lookup.arg(3)};
    QTest::newRow("GetCableRating")
        << "GetCableRating" << QVariantList{port(3)}
        << QStringList{
               lookup.arg(3),
               QStringLiteral(
                   "<3>[default] int DbusNodeManager::GetCableRating(uchar) No such port 3")};
    QTest::newRow("Indicate")
        << "Indicate" << QVariantList{port(7), 3}
        << QStringList{
               QStringLiteral("<7>[default] void DbusNodeManager::Indicate(uchar, int) 7 3"),
               lookup.arg(7),
               QStringLiteral(
                   "<3>[default] void DbusNodeManager::Indicate(uchar, int) No such port:  7")};
    // No line at all is expected: an unknown port is silent here, which also shows that this
    // method does not go through the controller lookup.
    QTest::newRow("GetTemperature") << "GetTemperature" << QVariantList{port(9)} << QStringList{};
    QTest::newRow("GetActiveAlarms")
        << "GetActiveAlarms" << QVariantList{port(5)} << QStringList{lookup.arg(5)};
}

void TestNodeManager::unknownPortLogLines()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QStringList, lines);
    // Created before the call, so that it catches what the call writes. The whole list is
    // compared, and one line too many fails as much as a missing one. The reply itself is left to
    // unknownPort().
    LoggedLines log;
    m_client->call(method, arguments);
    QCOMPARE(log.lines(), lines);
}

// Pairs each command with the controller signal it must cause. The signatures are plain text that
// the compiler does not check; a misspelled one leaves the spy without a connection and its count
// at 0, which fails the row.
void TestNodeManager::commands_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("controllerSignal");

    QTest::newRow("AuthorizeOutlet") << "AuthorizeOutlet" << QByteArray("EvseAuthorized()");
    QTest::newRow("DeAuthorizeOutlet") << "DeAuthorizeOutlet" << QByteArray("EvseDeauthorized()");
    QTest::newRow("StartOutlet") << "StartOutlet" << QByteArray("EvseStartSession()");
    QTest::newRow("EnableOutlet") << "EnableOutlet" << QByteArray("EvseEnabled()");
    QTest::newRow("DisableOutlet") << "DisableOutlet" << QByteArray("EvseDisabled()");
    QTest::newRow("InvalidateOutlet") << "InvalidateOutlet" << QByteArray("EvseInvalidated()");
    QTest::newRow("StopOutlet") << "StopOutlet" << QByteArray("EvseStopSession()");
    QTest::newRow("ResumeOutlet") << "ResumeOutlet" << QByteArray("EvseResume()");
}

void TestNodeManager::commands()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, controllerSignal);
    // Builds at run time what the SIGNAL() macro makes of a literal: the code digit followed by
    // the signature, for example "2EvseEnabled()". The macro cannot be used, as the signature
    // comes from the row.
    const QByteArray signal = QByteArray::number(QSIGNAL_CODE) + controllerSignal;
    // Both spies are in place before the call. The command goes to port 2, and the spy on port 1
    // shows whether it reached the wrong outlet or both.
    QSignalSpy second(&controller(2), signal.constData());
    QSignalSpy other(&controller(1), signal.constData());
    QCOMPARE(call(method, {port(2)}), QString());
    // Read without waiting: the signal has to be out by the time the reply has arrived.
    QCOMPARE(second.size(), 1);
    QCOMPARE(other.size(), 0);
}

void TestNodeManager::setProperty_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("properties");
    QTest::addColumn<QList<int>>("phaseOutputs");

    // Builds the GetProperties text expected for port 1. properties(13, "0,0,0") gives 13 as the
    // available current and leaves connector type and port as they are.
    const auto properties = [](int available, const char* connections) {
        return QStringLiteral("{\"availablecurrent\": %1, \"connections\": \"%2\", "
                              "\"connector-type\": 2, \"port\": 1}")
            .arg(available)
            .arg(QLatin1String(connections));
    };
    // The state right after init(): a current that was never assigned reads as 0. Refused and
    // ignored settings must leave exactly this.
    const QString untouched = properties(0, "0,0,0");
    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    QTest::newRow("connections") << "connections" << QVariant(QStringLiteral("1,2,3")) << QString()
                                 << properties(0, "1,2,3") << QList<int>{};
    // 0 and 255 are the ends of the range of a byte, and both are accepted.
    QTest::newRow("connections, edge values")
        << "connections" << QVariant(QStringLiteral("0,255,7")) << QString()
        << properties(0, "0,255,7") << QList<int>{};
    QTest::newRow("two connections")
        << "connections" << QVariant(QStringLiteral("1,2")) << invalid << untouched << QList<int>{};
    // 257 cut to a byte would be 1 and pass for the valid "1,2,3", so the range has to be checked
    // before the value is narrowed.
    QTest::newRow("connection above a byte") << "connections" << QVariant(QStringLiteral("257,2,3"))
                                             << invalid << untouched << QList<int>{};
    QTest::newRow("connection not a number") << "connections" << QVariant(QStringLiteral("1,x,3"))
                                             << invalid << untouched << QList<int>{};
    QTest::newRow("available current") << "availablecurrent" << QVariant(13) << QString()
                                       << properties(13, "0,0,0") << QList<int>{};
    // The station controller sends a double; whole amperes are kept.
    QTest::newRow("available current, double") << "availablecurrent" << QVariant(13.7) << QString()
                                               << properties(13, "0,0,0") << QList<int>{};
    QTest::newRow("available current as text")
        << "availablecurrent" << QVariant(QStringLiteral("13")) << QString()
        << properties(13, "0,0,0") << QList<int>{};
    QTest::newRow("available current not a number")
        << "availablecurrent" << QVariant(QStringLiteral("lots")) << invalid << untouched
        << QList<int>{};
    QTest::newRow("negative available current")
        << "availablecurrent" << QVariant(-1) << invalid << untouched << QList<int>{};
    // One more than 65535, the largest 16-bit value; cut to 16 bits it would turn into 0 A without
    // a word.
    QTest::newRow("available current above 16 bits")
        << "availablecurrent" << QVariant(65536) << invalid << untouched << QList<int>{};
    // The phase output does not appear in GetProperties, so the properties stay untouched and the
    // board's record is what shows the effect.
    QTest::newRow("phase output") << "phaseoutput" << QVariant(3) << QString() << untouched
                                  << QList<int>{3};
    QTest::newRow("phase output not a number")
        << "phaseoutput" << QVariant(QStringLiteral("all")) << invalid << untouched << QList<int>{};
    QTest::newRow("phase output out of range")
        << "phaseoutput" << QVariant(5) << invalid << untouched << QList<int>{};
    // Names are matched with their case. This one counts as unknown, and an unknown name is
    // ignored without an error: the reply is empty and no output is switched.
    QTest::newRow("name in capitals")
        << "PhaseOutput" << QVariant(3) << QString() << untouched << QList<int>{};
    QTest::newRow("unknown name") << "voltage" << QVariant(3) << QString() << untouched
                                  << QList<int>{};
}

// Sets one property of port 1, then checks the reply, the properties read back and the phase
// outputs the board recorded. A refused value must show in the reply and change neither of the
// other two.
void TestNodeManager::setProperty()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(QString, reply);
    QFETCH(QString, properties);
    QFETCH(QList<int>, phaseOutputs);
    LoggedLines log;
    // The value is wrapped once more because the third parameter is itself a D-Bus variant; this
    // is what lets int, double and text reach the same method.
    QCOMPARE(call(QStringLiteral("SetProperty"),
                  {port(1), name, QVariant::fromValue(QDBusVariant(value))}),
             reply);
    QCOMPARE(call(QStringLiteral("GetProperties"), {port(1)}), properties);
    QCOMPARE(m_fixture->board.phaseOutputs, phaseOutputs);
    // Holds for the one row that sends a text as phase output, "all". That refusal is also logged,
    // with the type and the value received.
    if (name == u"phaseoutput" && value.typeId() == QMetaType::QString) {
        QCOMPARE(log.matching(QStringLiteral("Invalid value:")),
                 QStringList{QStringLiteral(
                     "<3>[default] void DbusNodeManager::SetProperty(uchar, const QString&, const "
                     "QDBusVariant&) Invalid value:  QVariant(QString, \"all\")")});
    }
}

void TestNodeManager::assignCurrent_data()
{
    QTest::addColumn<int>("ampacity");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("available");

    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    QTest::newRow("13 A") << 13 << QString() << 13;
    // 0 A is an assignment like any other and must not be confused with having none.
    QTest::newRow("0 A") << 0 << QString() << 0;
    // Cut to the outlet's fuse rating, 32 A.
    QTest::newRow("above the fuse") << 40 << QString() << 32;
    // An expected -1 is no amperage but marks that the outlet must be left without an assignment.
    QTest::newRow("negative") << -1 << invalid << -1;
    QTest::newRow("above 16 bits") << 65536 << invalid << -1;
}

void TestNodeManager::assignCurrent()
{
    QFETCH(int, ampacity);
    QFETCH(QString, reply);
    QFETCH(int, available);
    QCOMPARE(call(QStringLiteral("AssignCurrent"), {port(1), ampacity}), reply);
    // For 0 this asks for a value that is present, for -1 for none. The value is read inside the
    // branch alone, since there would be nothing to dereference after a refusal.
    QCOMPARE(controller(1).availableCurrent().has_value(), available >= 0);
    if (available >= 0) {
        QCOMPARE(int(*controller(1).availableCurrent()), available);
        // The offer the controller made must carry the reduced value as well: 40 A asked for on a
        // 32 A fuse gives 32 in both places.
        QCOMPARE(controller(1).offers.last(), available);
    }
    QVERIFY(!controller(2).availableCurrent());
}

// Each row gives the state in its two forms: the text in the method's reply and the number in the
// signal. The number is the character code of the letter, 65 for A and 67 for C.
void TestNodeManager::evseStatus_data()
{
    QTest::addColumn<int>("cpState");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<int>("code");

    QTest::newRow("A") << 0 << "A" << 65;
    QTest::newRow("C") << 2 << "C" << 67;
    QTest::newRow("F") << 5 << "F" << 70;
    QTest::newRow("X") << 6 << "X" << 88;
    // A state without a letter reads "invalid" in the reply, while the signal, which has room for
    // a single byte, carries 85, the code of U.
    QTest::newRow("beyond X") << 9 << "invalid" << 85;
}

void TestNodeManager::evseStatus()
{
    QFETCH(int, cpState);
    QFETCH(QString, letter);
    QFETCH(int, code);
    m_fixture->board.cp = CpState(cpState);
    // Three different currents, so that phases mixed up on the way would show: current2 must be
    // 7.0 and, in the signal, current3 must be 7.5.
    m_meter.currents = {6.5, 7.0, 7.5};

    QDBusMessage answer = m_client->call(QStringLiteral("GetEvseStatus"), {port(1)});
    QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
    const QVariantMap status = qdbus_cast<QVariantMap>(answer.arguments().value(0));
    // QVariantMap gives its keys in sorted order, so the expected list is sorted too. Comparing
    // the whole list catches a key too many as well as a missing one.
    QCOMPARE(status.keys(),
             sorted(ControllerKeys + MeterKeys +
                    QStringList{QStringLiteral("charge_state_str"), QStringLiteral("info")}));
    QCOMPARE(status.value(QStringLiteral("cp_state")), QVariant(letter));
    QCOMPARE(status.value(QStringLiteral("info")), QVariant(QStringLiteral("FAKE")));
    QCOMPARE(status.value(QStringLiteral("charge_state_str")),
             QVariant(QStringLiteral("Available")));
    QCOMPARE(status.value(QStringLiteral("charge_state")), QVariant(0));
    QCOMPARE(status.value(QStringLiteral("current2")), QVariant(7.0));
    QCOMPARE(status.value(QStringLiteral("fuse_ok")), QVariant(true));
    // No current was assigned in this test; the value equals the fuse rating of 32 that init()
    // configures for port 1.
    QCOMPARE(status.value(QStringLiteral("ev_current_assignment")), QVariant(32));

    // The placeholder meter of port 2 still gives its description and its keys.
    answer = m_client->call(QStringLiteral("GetEvseStatus"), {port(2)});
    const QVariantMap placeholder = qdbus_cast<QVariantMap>(answer.arguments().value(0));
    QCOMPARE(placeholder.keys(), status.keys());
    QCOMPARE(placeholder.value(QStringLiteral("info")), QVariant(QStringLiteral("NULL:N/A")));
    // NaN is not equal to itself, hence isnan(). It also proves that the key holds a value, since
    // a missing one would convert to 0.
    QVERIFY(std::isnan(placeholder.value(QStringLiteral("power")).toDouble()));

    // The signal carries the letter's code as a byte and neither the description nor the name.
    m_client->clearSignals();
    controller(1).publishStatus();
    // The signal reaches the client over the bus some time after publishStatus() returns, so the
    // check waits for it. The list was emptied just before, which makes the first message the one
    // meant.
    QTRY_COMPARE(m_client->signalMessages().size(), 1);
    const QDBusMessage signal = m_client->signalMessages().first();
    QCOMPARE(signal.member(), QStringLiteral("EvseStatusChanged"));
    QCOMPARE(signal.arguments().value(0), QVariant::fromValue(uchar(1)));
    const QVariantMap sent = qdbus_cast<QVariantMap>(signal.arguments().value(1));
    QCOMPARE(sent.keys(), sorted(ControllerKeys + MeterKeys));
    QCOMPARE(sent.value(QStringLiteral("cp_state")), QVariant::fromValue(uchar(code)));
    QCOMPARE(sent.value(QStringLiteral("current3")), QVariant(7.5));
}

// The row names are more than labels: relayedSignals() picks the signal to emit by them. A row
// whose name it does not know ends in its last branch, OcuRevisionUpdated.
void TestNodeManager::relayedSignals_data()
{
    QTest::addColumn<int>("outlet");
    QTest::addColumn<QString>("sent");

    QTest::newRow("EvConnected") << 2 << "EvConnected(2)";
    QTest::newRow("EvDisConnected") << 1 << "EvDisConnected(1)";
    QTest::newRow("MeterDetected") << 2 << "MeterDetected(2, 1234)";
    QTest::newRow("MeterError") << 1 << "MeterError(1, \"no answer\")";
    QTest::newRow("EnergyMeterSessionStateChanged")
        << 2 << "EnergyMeterSessionStateChanged(2, (3))";
    QTest::newRow("OpenChargeMeterFileReady") << 1 << "OpenChargeMeterFileReady(1)";
    QTest::newRow("OcuRevisionUpdated") << 2 << "OcuRevisionUpdated(2, 3)";
}

void TestNodeManager::relayedSignals()
{
    QFETCH(int, outlet);
    QFETCH(QString, sent);
    // The signals come from the outlet's controller, except OcuRevisionUpdated, which the node
    // manager emits itself. Those without a port argument, such as EvDetected, show that the
    // manager adds the right port.
    TestChargeController& source = controller(outlet);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    if (name == u"EvConnected")
        Q_EMIT source.EvDetected();
    else if (name == u"EvDisConnected")
        Q_EMIT source.DisconnectSignal();
    else if (name == u"MeterDetected")
        Q_EMIT source.meterDetected(uchar(outlet), 1234);
    else if (name == u"MeterError")
        Q_EMIT source.meterError(outlet, QStringLiteral("no answer"));
    else if (name == u"EnergyMeterSessionStateChanged")
        Q_EMIT source.EnergyMeterSessionStateChanged(outlet,
                                                     EnergyMeterSessionTypes::EnergyMeterState(3));
    else if (name == u"OpenChargeMeterFileReady")
        Q_EMIT source.OpenChargeMeterFileReady(uchar(outlet));
    else
        Q_EMIT m_nodeManager->OcuRevisionUpdated(uchar(outlet), 3);
    // Keeps the name with its bracket: "MeterDetected(2, 1234)" gives "MeterDetected(". Other
    // signals set off along the way are left out, and the expected one must have come exactly
    // once.
    const QString member = sent.section(u'(', 0, 0) + u'(';
    QTRY_COMPARE(m_client->signalsReceived().filter(member), QStringList{sent});
}

// Follows one outlet through raising, raising again, a second alarm, a refused number and
// clearing. Each step builds on the list the former one left, so the order of the calls matters.
void TestNodeManager::alarms()
{
    // Raising an active alarm again faults the outlet again but changes no list.
    const QVariantList raise{port(1), QVariant::fromValue(Alarm::Contactor), true};
    QCOMPARE(call(QStringLiteral("SetAlarmState"), raise), QString());
    QCOMPARE(call(QStringLiteral("SetAlarmState"), raise), QString());
    QTRY_VERIFY(controller(1).getChargeState() == EvseManagerTypes::ChargeState::Faulty);
    QCOMPARE(
        call(QStringLiteral("SetAlarmState"), {port(1), QVariant::fromValue(Alarm::Fuse), true}),
        QString());
    // The contactor alarm shows as 4 and the fuse alarm as 2; the list keeps the order in which
    // they were raised, not that of their numbers.
    QCOMPARE(call(QStringLiteral("GetActiveAlarms"), {port(1)}), QStringLiteral("[(4), (2)]"));
    QCOMPARE(call(QStringLiteral("GetActiveAlarms"), {port(2)}), QStringLiteral("[]"));

    // Number 1 is not an alarm.
    QCOMPARE(call(QStringLiteral("SetAlarmState"), {port(1), QVariant::fromValue(Alarm(1)), true}),
             QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    QCOMPARE(call(QStringLiteral("SetAlarmState"),
                  {port(1), QVariant::fromValue(Alarm::Contactor), false}),
             QString());
    // Five calls, three signals: neither the repeated raise nor the refused number sends one. Each
    // signal carries the whole list as it is after the change, so clearing the contactor leaves
    // [(2)].
    QTRY_COMPARE(m_client->signalsReceived().filter(QStringLiteral("ActiveAlarmsChanged")),
                 QStringList({QStringLiteral("ActiveAlarmsChanged(1, [(4)])"),
                              QStringLiteral("ActiveAlarmsChanged(1, [(4), (2)])"),
                              QStringLiteral("ActiveAlarmsChanged(1, [(2)])")}));
    // The fuse alarm shows in the status.
    const QVariantMap status = qdbus_cast<QVariantMap>(
        m_client->call(QStringLiteral("GetEvseStatus"), {port(1)}).arguments().value(0));
    QCOMPARE(status.value(QStringLiteral("fuse_ok")), QVariant(false));
}

// The columns first and second are what the LEDs of outlets 1 and 2 must record. That number often
// differs from the one sent: 4 is shown as 2, 5 as 4, 6 as 12 and 7 as 13.
void TestNodeManager::indicate_data()
{
    QTest::addColumn<int>("outlet");
    QTest::addColumn<int>("indication");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QList<int>>("first");
    QTest::addColumn<QList<int>>("second");

    const QString invalid = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    // Outlet 0 addresses every outlet, so both LEDs record the same value.
    QTest::newRow("every outlet") << 0 << 4 << QString() << QList<int>{2} << QList<int>{2};
    QTest::newRow("every outlet, 3") << 0 << 3 << QString() << QList<int>{3} << QList<int>{3};
    // 2 is within range and accepted, yet nothing is shown for it; 1 behaves the same way below.
    QTest::newRow("every outlet, nothing to show")
        << 0 << 2 << QString() << QList<int>{} << QList<int>{};
    QTest::newRow("0") << 1 << 0 << QString() << QList<int>{0} << QList<int>{};
    QTest::newRow("1 ignored") << 1 << 1 << QString() << QList<int>{} << QList<int>{};
    QTest::newRow("5") << 2 << 5 << QString() << QList<int>{} << QList<int>{4};
    QTest::newRow("6") << 1 << 6 << QString() << QList<int>{12} << QList<int>{};
    QTest::newRow("7") << 2 << 7 << QString() << QList<int>{} << QList<int>{13};
    // A number out of range is an error, whereas an outlet that does not exist, in the last row,
    // is ignored with an empty reply.
    QTest::newRow("9 out of range") << 1 << 9 << invalid << QList<int>{} << QList<int>{};
    QTest::newRow("negative") << 0 << -1 << invalid << QList<int>{} << QList<int>{};
    QTest::newRow("no such outlet") << 7 << 3 << QString() << QList<int>{} << QList<int>{};
}

void TestNodeManager::indicate()
{
    QFETCH(int, outlet);
    QFETCH(int, indication);
    QFETCH(QString, reply);
    QFETCH(QList<int>, first);
    QFETCH(QList<int>, second);
    QCOMPARE(call(QStringLiteral("Indicate"), {port(outlet), indication}), reply);
    // Both LEDs are compared in each row, so an indication meant for one outlet that also reached
    // the other would fail.
    QCOMPARE(m_fixture->board.recordingLed(1).indications, first);
    QCOMPARE(m_fixture->board.recordingLed(2).indications, second);
}

// Goes once through the methods the other tests do not cover for a known port. The outlets are as
// init() left them, so the answers are those of a station without a session.
void TestNodeManager::queries()
{
    QCOMPARE(call(QStringLiteral("GetCableRating"), {port(2)}), QStringLiteral("20"));
    QCOMPARE(call(QStringLiteral("GetPhaseSequence"), {port(1)}), QStringLiteral("0"));
    QCOMPARE(call(QStringLiteral("GetEmPublicKey"), {port(1)}), QStringLiteral("\"\""));
    // A known outlet without a file answers with this sentence, an unknown one with an empty
    // string.
    QCOMPARE(call(QStringLiteral("GetOpenChargeMeterFile"), {port(1)}),
             QStringLiteral("\"No open charge meter file content exist\""));
    QCOMPARE(call(QStringLiteral("GetMeterHwInfo"), {port(2)}),
             QStringLiteral("{\"communication_revision\": \"\", \"communication_version\": \"\", "
                            "\"id\": \"N/A\", \"measure_revision\": \"\", \"measure_version\": "
                            "\"\", \"serial\": \"N/A\"}"));
    QCOMPARE(call(QStringLiteral("GetContactorCycleCount"), {port(1), port(1)}),
             QStringLiteral("0"));
    // Here the second port() merely makes a byte argument. For port 1 the value 1 is accepted and
    // 2 is refused.
    QCOMPARE(call(QStringLiteral("GetContactorCycleCount"), {port(1), port(2)}),
             QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));

    // port() serves again to make a byte, this time the brightness 50. There is no outlet
    // argument, and the setting is recorded once, at the LED of outlet 1.
    QCOMPARE(call(QStringLiteral("SetLedIntensity"), {port(50)}), QString());
    QCOMPARE(m_fixture->board.recordingLed(1).brightnesses, QList<int>{50});
    QCOMPARE(m_fixture->board.recordingLed(2).brightnesses, QList<int>{});

    QCOMPARE(call(QStringLiteral("UnlockConnectorOnEVSideDisconnect"), {true}), QString());
    QCOMPARE(call(QStringLiteral("ResetOutlet"), {port(1)}), QString());
    QCOMPARE(m_fixture->board.resetLines.value(0), false);
    // For this and the calls after it the check is that a known outlet accepts them without an
    // error or a result.
    QCOMPARE(call(QStringLiteral("PauseOutlet"), {port(1)}), QString());
    QCOMPARE(call(QStringLiteral("WakeOutlet"), {port(1)}), QString());
    QCOMPARE(call(QStringLiteral("LockConnector"), {port(1)}), QString());
    QCOMPARE(call(QStringLiteral("UnlockConnector"), {port(1)}), QString());
    QCOMPARE(call(QStringLiteral("InitEnergyMeterSession"), {port(1), QVariantMap()}), QString());
    QCOMPARE(call(QStringLiteral("StartEnergyMeterSession"), {port(1), QVariantMap()}), QString());
    QCOMPARE(call(QStringLiteral("StopEnergyMeterSession"), {port(1)}), QString());
    QCOMPARE(call(QStringLiteral("AcknowledgeOpenChargeMeterFileReceived"), {port(1)}), QString());
    // Neither declared signal is ever sent.
    settle();
    // An absence cannot be waited for, so settle() first gives a late signal time to arrive before
    // the list is searched.
    QCOMPARE(m_client->signalsReceived().filter(
                 QRegularExpression("^(PropertyChanged|RemoteActivation)")),
             QStringList());
}

// Keys come sorted by name whatever the order in init(), and 29.0 prints as 29. A probe that an
// outlet lacks is left out of its map altogether, with no placeholder value.
void TestNodeManager::temperatures()
{
    QCOMPARE(call(QStringLiteral("GetTemperature"), {port(1)}),
             QStringLiteral("{\"energymeter\": 29, \"fuse\": 30.25, \"ocu\": 41.5}"));
    QCOMPARE(call(QStringLiteral("GetTemperature"), {port(2)}),
             QStringLiteral("{\"energymeter\": 29, \"fuse\": 30.25}"));
}

// Creates a QCoreApplication, whose event loop the D-Bus traffic and the QTRY macros need, without
// asking for a display.
QTEST_GUILESS_MAIN(TestNodeManager)
#include "tst_nodemanager.moc"
