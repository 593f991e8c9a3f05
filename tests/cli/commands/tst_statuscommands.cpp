// The status commands through test peers standing in for the station controller, the outlet
// daemon, the system manager and the hardware monitor: what each answer shows, in which order,
// and what a missing or failing peer leaves out.

#include "busnames.h"
#include "ostrelrun.h"
#include "shareddbustypes.h"
#include "testbus.h"
#include "testpeer.h"

#include <QDBusVariant>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

namespace {
using Setup = std::function<void(TestPeer&)>;
// Used as a reading that the tool has to print as "nan" instead of dropping it or showing a zero.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Has the form of an answer handler, so it can be called from one or be passed to
// TestPeer::answer() itself, as the row with the failing monitor does.
QDBusMessage error(const QDBusMessage& call)
{
    return call.createErrorReply(QStringLiteral("org.vantrel.test.Error.Failed"), call.member());
}

// GetEvseStatus answers the map of the port it was asked for, the port sent as a byte.
Setup outlets(int count, const QList<QVariantMap>& maps)
{
    // The lambda holds copies of its arguments, as it runs long after the data function that built
    // it has returned. The count and the maps are independent: the count may promise more outlets
    // than there are maps.
    return [count, maps](TestPeer& peer) {
        peer.answerWith(QStringLiteral("numOutlets"), count);
        peer.answer(QStringLiteral("GetEvseStatus"), [maps](const QDBusMessage& call) {
            // "y" is the D-Bus signature of a single byte. A port sent as an int would get an
            // error, and the expected lines would be missing.
            if (call.signature() != QLatin1String("y"))
                return error(call);
            const int port = call.arguments().value(0).value<uchar>();
            // The range is tested first, so at() is never reached with a bad index. With two maps,
            // port 2 gets its map, or an error if that map has "fail"; port 3 gets an empty map;
            // port 0 gets an error, because 0 is not above the number of maps.
            if (port < 1 || port > maps.size() ||
                maps.at(port - 1).contains(QStringLiteral("fail")))
                return port <= maps.size() ? error(call) : call.createReply(QVariantMap());
            return call.createReply(maps.at(port - 1));
        });
    };
}
} // namespace

// Lets a QVariant carry a Setup, which the data tables need for their "setup" column. It has to
// stand outside the unnamed namespace and before the first use of the type.
Q_DECLARE_METATYPE(Setup)

class TestStatusCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void embeddedControllers_data();
    void embeddedControllers();
    void systemStatus_data();
    void systemStatus();
    void modbusMeters_data();
    void modbusMeters();

private:
    // Runs one data row; the three test slots differ only in the command they hand over.
    void _run(const QStringList& command);

    TestBus m_bus;
    // A pointer because the peer needs the bus address, which exists only once initTestCase has
    // started the bus. Declared after the bus, it is destroyed before it.
    std::unique_ptr<TestPeer> m_peer;
};

// One peer owns all four names, so answers are told apart by method name alone, whichever service
// is called. The shared types are registered before any reply carries one.
void TestStatusCommands::initTestCase()
{
    QVERIFY(m_bus.start());
    registerSharedDBusTypes();
    m_peer = std::make_unique<TestPeer>(m_bus.address());
    for (const QString& name : {BusNames::StationCore, BusNames::SlaveController,
                                BusNames::SysManager, HardwareMonitorNames::Service})
        QVERIFY2(m_peer->own(name), qPrintable(name));
}

// Qt Test calls this before each data row. Without it a row that sets up nothing, like "every peer
// absent", would still get the answers of the row before.
void TestStatusCommands::init()
{
    m_peer->clearAnswers();
    m_peer->clearCalls();
}

// Reads the columns "setup" and "out" by name, so each data function has to declare both with
// these types. The answers are installed before the program starts. Exit code 0 is expected in
// every row: here the names are owned, and an error reply or a missing value is not a failure of
// the command. A failed check returns from this helper only, so the callers do nothing after it.
void TestStatusCommands::_run(const QStringList& command)
{
    QFETCH(Setup, setup);
    QFETCH(QByteArray, out);
    setup(*m_peer);
    const OstrelRun run = ostrelOnce(command);
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, 0);
}

void TestStatusCommands::embeddedControllers_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("out");

    // Covers both ends of the name lists: charge states 1 and 13 have names, while 17, 18 and -1
    // show as Unknown; connector types 0 and 3 have names, 4 and -1 do not. The text "x" is no
    // number and comes out as Schuko, the name of type 0.
    QTest::newRow("names of charge states and connectors")
        << outlets(5, {{{"charge_state", 1}, {"connector_type", 0}},
                       {{"charge_state", 13}, {"connector_type", 3}},
                       {{"charge_state", 17}, {"connector_type", 4}},
                       {{"charge_state", 18}, {"connector_type", -1}},
                       {{"charge_state", -1}, {"connector_type", "x"}}})
        << QByteArray(
               "\nEVSE: 1\nConnector Type: Schuko\nCharge state: Charging\n"
               "\nEVSE: 2\nConnector Type: MennekesOutlet\nCharge state: SuspendHoldContactor\n"
               "\nEVSE: 3\nConnector Type: Unknown\nCharge state: Unknown\n"
               "\nEVSE: 4\nConnector Type: Unknown\nCharge state: Unknown\n"
               "\nEVSE: 5\nConnector Type: Schuko\nCharge state: Unknown\n");
    // A QVariantMap sorts by key, so neither the order written here nor the order on the bus is
    // that of the lines: the tool has to bring its own. The last four keys, charge_state_str,
    // info, status and last_update, must not give a line.
    const QVariantMap full{{"frequency", NaN},
                           {"power_factor3", 0.98},
                           {"power_factor2", 1},
                           {"power_factor1", 0.5},
                           {"voltage3", 229.5},
                           {"voltage2", 230.0},
                           {"voltage1", 231.25},
                           {"currentn", 0.1},
                           {"current3", 15.94},
                           {"current2", 16.0},
                           {"current1", 0.04},
                           {"power", 11000.5},
                           {"session_energy", 1.5},
                           {"total_energy", 1234.56},
                           {"ev_current_assignment", QVariant::fromValue(quint16(16))},
                           {"cp_state", "C"},
                           {"charge_state", 1},
                           {"fuse_ok", false},
                           {"connector_type", 2},
                           {"charge_state_str", "ActiveCharging"},
                           {"info", "SIM:1"},
                           {"status", "Connected"},
                           {"last_update", 5u}};
    // Numbers are printed without padding zeros: 230.0 becomes 230 and 16.0 becomes 16, while
    // 1234.56 stays whole. The false fuse value still gets its line, and the NaN frequency shows
    // as "nan Hz".
    QTest::newRow("every line in table order")
        << outlets(1, {full})
        << QByteArray("\nEVSE: 1\nConnector Type: MennekesCable\nFuse OK: false\n"
                      "Charge state: Charging\nCP state: C\nCharge current limit: 16 A\n"
                      "Total accumulated energy: 1234.56 kWh\nSession energy: 1.5 kWh\n"
                      "Charge Power: 11000.5 W\nCharge current phase 1: 0.04 A\n"
                      "Charge current phase 2: 16 A\nCharge current phase 3: 15.94 A\n"
                      "Charge current N: 0.1 A\nCharge voltage phase 1: 231.25 V\n"
                      "Charge voltage phase 2: 230 V\nCharge voltage phase 3: 229.5 V\n"
                      "Power factor phase 1: 0.5 %\nPower factor phase 2: 1 %\n"
                      "Power factor phase 3: 0.98 %\nFrequency: nan Hz\n");
    // An outlet that reports nothing keeps its heading, so the number of blocks still equals the
    // number of outlets.
    QTest::newRow("two empty maps") << outlets(2, {{}, {}}) << QByteArray("\nEVSE: 1\n\nEVSE: 2\n");
    // An error for one outlet looks like an empty map and does not stop the next outlet from being
    // asked.
    QTest::newRow("one outlet failing") << outlets(2, {{{"fail", true}}, {{"cp_state", "A"}}})
                                        << QByteArray("\nEVSE: 1\n\nEVSE: 2\nCP state: A\n");
    QTest::newRow("no outlets") << outlets(0, {}) << QByteArray();
    // A negative count must behave like zero.
    QTest::newRow("negative count") << outlets(-3, {}) << QByteArray();
    QTest::newRow("no station controller") << Setup([](TestPeer&) {}) << QByteArray();
    // Expected output for a count of 300: the blocks stop at 255, the highest port that fits in
    // the byte sent. Beyond that, port 256 would wrap round to 0. No maps are given, so each block
    // is a heading only.
    QByteArray blocks;
    for (int port = 1; port <= 255; ++port)
        blocks += "\nEVSE: " + QByteArray::number(port) + '\n';
    QTest::newRow("count above a byte") << outlets(300, {}) << blocks;
}

void TestStatusCommands::embeddedControllers()
{
    _run({QStringLiteral("show"), QStringLiteral("embedded-controllers")});
}

void TestStatusCommands::systemStatus_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("out");

    // The map again holds its keys in an order other than the rows', plus one key, "unknown", that
    // must be ignored.
    QTest::newRow("every row in order") << Setup([](TestPeer& peer) {
        // hasInternetConnection is false here while the table shows Connected: the internet row
        // follows the system manager's property below, not the station controller's map.
        peer.answerWith(QStringLiteral("systemStatus"),
                        QVariantMap{{"littleendianrfid", false},
                                    {"mcuversion", 7},
                                    {"rfidreaders", 2},
                                    {"vendor", "Vantrel"},
                                    {"swrev", "1.2.3"},
                                    {"hwrev", "B"},
                                    {"mfgdate", "2026-01-02"},
                                    {"serialno", "ZEV-7"},
                                    {"systemserialno", "SYS-1"},
                                    {"model", "AC22"},
                                    {"enabled", true},
                                    {"hasBackendConnection", false},
                                    {"hasInternetConnection", false},
                                    {"unknown", "ignored"},
                                    {"uptime", qint64(60)}});
        // The property read returns its value inside a D-Bus variant, hence the QDBusVariant. The
        // answer serves any "Get", whatever property is asked for.
        peer.answerWith(QStringLiteral("Get"), QVariant::fromValue(QDBusVariant(true)));
        // Tenths of a degree again. Names are sorted by character code, so "Zone" with its capital
        // comes before "board". 12345678 is 1234567.8 degrees and prints with six significant
        // digits as 1.23457e+06, which also sets the width of the value column: 27 + 12 = 39.
        peer.answerWith(QStringLiteral("GetTemperature"),
                        QVariant::fromValue(QMap<QString, int>{
                            {"cpu", 235}, {"board", 250}, {"Zone", -52}, {"huge", 12345678}}));
    })
                                        << QByteArray("\n"
                                                      "---------------------------------------\n"
                                                      "System Status                          \n"
                                                      "---------------------------------------\n"
                                                      "System Uptime [s]:         60          \n"
                                                      "Backend Connection Status: false       \n"
                                                      "System Enabled Status:     true        \n"
                                                      "Model:                     AC22        \n"
                                                      "System Serial Number:      SYS-1       \n"
                                                      "ZEV Serial Number:         ZEV-7       \n"
                                                      "Manufactor date:           2026-01-02  \n"
                                                      "Hardware Revision:         B           \n"
                                                      "Software Revision:         1.2.3       \n"
                                                      "System Vendor:             Vantrel     \n"
                                                      "System RFID Readers:       2           \n"
                                                      "System MCU Version:        7           \n"
                                                      "Little Endian RFID:        false       \n"
                                                      "System Internet State:     Connected   \n"
                                                      "Zone [C]:                  -5.2        \n"
                                                      "board [C]:                 25          \n"
                                                      "cpu [C]:                   23.5        \n"
                                                      "huge [C]:                  1.23457e+06 \n"
                                                      "---------------------------------------\n"
                                                      "\n");
    // The station's rows and the temperatures vanish when nothing answers, but the internet state
    // stays and falls back to Not Connected.
    QTest::newRow("every peer absent") << Setup([](TestPeer&) {})
                                       << QByteArray("\n"
                                                     "-------------------------------------\n"
                                                     "System Status                        \n"
                                                     "-------------------------------------\n"
                                                     "System Internet State: Not Connected \n"
                                                     "-------------------------------------\n"
                                                     "\n");
    QTest::newRow("monitor failing, internet state not a boolean")
        << Setup([](TestPeer& peer) {
               peer.answerWith(QStringLiteral("systemStatus"), QVariantMap{{"uptime", 60}});
               // QVariant would turn the text "yes" into true, so Not Connected here proves that
               // the tool looks at the type and does not merely convert the value.
               peer.answerWith(QStringLiteral("Get"), QVariant::fromValue(QDBusVariant("yes")));
               // An error from the monitor leaves out the temperature rows, and nothing else
               // changes.
               peer.answer(QStringLiteral("GetTemperature"), error);
           })
        << QByteArray("\n"
                      "-------------------------------------\n"
                      "System Status                        \n"
                      "-------------------------------------\n"
                      "System Uptime [s]:     60            \n"
                      "System Internet State: Not Connected \n"
                      "-------------------------------------\n"
                      "\n");
}

void TestStatusCommands::systemStatus()
{
    _run({QStringLiteral("show"), QStringLiteral("system-status")});
}

void TestStatusCommands::modbusMeters_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("out");

    QTest::newRow("values of each meter")
        << Setup([](TestPeer& peer) {
               // The four paths cover the address column: the leading "modbus/" is cut, giving
               // 1/10 and tcpmeter, "other/x" has another prefix and stays whole, and a bare
               // "modbus" leaves the cell empty. Rows keep the order of this list.
               peer.answerWith(QStringLiteral("meterList"),
                               QStringList{"modbus/1/10", "modbus/tcpmeter", "other/x", "modbus"});
               // The second and fourth meter get an error, which leaves their first cell empty.
               // The text "N/A" is shown as the answer gave it.
               peer.answer(QStringLiteral("info"), [](const QDBusMessage& call) {
                   const QString path = call.arguments().value(0).toString();
                   if (path == QLatin1String("modbus/1/10"))
                       return call.createReply(QStringLiteral("ABB:1234"));
                   if (path == QLatin1String("other/x"))
                       return call.createReply(QStringLiteral("N/A"));
                   return error(call);
               });
               // Captured by value in the handlers below, since they are called after this setup
               // function has returned.
               const auto first = [](const QDBusMessage& call) {
                   return call.arguments().value(0).toString() == QLatin1String("modbus/1/10");
               };
               // Table values are rounded to one decimal: 1234.56 shows as 1234.6.
               peer.answer(QStringLiteral("totalEnergy"), [first](const QDBusMessage& call) {
                   return call.createReply(first(call) ? 1234.56 : 0.0);
               });
               // A failed call and a true reading of zero both show as 0.0, while NaN is shown as
               // nan.
               peer.answer(QStringLiteral("power"), [](const QDBusMessage& call) {
                   const QString path = call.arguments().value(0).toString();
                   if (path == QLatin1String("modbus"))
                       return error(call);
                   return call.createReply(path == QLatin1String("modbus/tcpmeter") ? NaN : 0.0);
               });
               // "si" is a string and an int: the meter's path and the phase. Any other form gets
               // an error, and the first meter's currents would then be missing.
               peer.answer(QStringLiteral("current"), [first](const QDBusMessage& call) {
                   if (call.signature() != QLatin1String("si"))
                       return error(call);
                   // Phases count from 1, the array from 0: phase 1 gives 15.94, shown as 15.9,
                   // and phase 3 gives 0.04, shown as 0.0. Three such calls with the energy and
                   // the power make up the five that are held back below.
                   const double currents[] = {15.94, 16.0, 0.04};
                   const int phase = call.arguments().value(1).toInt();
                   return call.createReply(
                       first(call) && phase >= 1 && phase <= 3 ? currents[phase - 1] : 0.0);
               });
               // Each meter's five value calls are all sent before the first is answered.
               peer.holdUntil({QStringLiteral("totalEnergy"), QStringLiteral("power"),
                               QStringLiteral("current")},
                              5);
           })
        << QByteArray("\n"
                      "-----------------------------------------------------------\n"
                      "Model:SerialNo Address  E (kWh) P (W) L1 (A) L2 (A) L3 (A) \n"
                      "-----------------------------------------------------------\n"
                      "ABB:1234       1/10     1234.6  0.0   15.9   16.0   0.0    \n"
                      "               tcpmeter 0.0     nan   0.0    0.0    0.0    \n"
                      "N/A            other/x  0.0     0.0   0.0    0.0    0.0    \n"
                      "                        0.0     0.0   0.0    0.0    0.0    \n"
                      "-----------------------------------------------------------\n"
                      "\n");
    // The columns shrink to their headings, so the lines are 58 wide; in the row before,
    // "tcpmeter" is one character longer than "Address" and makes them 59.
    QTest::newRow("no meters") << Setup([](TestPeer& peer) {
        peer.answerWith(QStringLiteral("meterList"), QStringList());
    })
                               << QByteArray(
                                      "\n"
                                      "----------------------------------------------------------\n"
                                      "Model:SerialNo Address E (kWh) P (W) L1 (A) L2 (A) L3 (A) \n"
                                      "----------------------------------------------------------\n"
                                      "----------------------------------------------------------\n"
                                      "\n");
    // With no answer to the meter list the table is the same as for an empty list, and no message
    // is added to the standard output.
    QTest::newRow("no outlet daemon")
        << Setup([](TestPeer&) {})
        << QByteArray("\n"
                      "----------------------------------------------------------\n"
                      "Model:SerialNo Address E (kWh) P (W) L1 (A) L2 (A) L3 (A) \n"
                      "----------------------------------------------------------\n"
                      "----------------------------------------------------------\n"
                      "\n");
}

void TestStatusCommands::modbusMeters()
{
    _run({QStringLiteral("show"), QStringLiteral("modbus-meters")});
}

QTEST_GUILESS_MAIN(TestStatusCommands)
#include "tst_statuscommands.moc"
