/*
 * Checks the meter drivers by comparing what they publish with register contents that a separate
 * peer process serves. initTestCase assigns an image to each unit address, breaks three of the
 * units on purpose, and starts the line only then; the tests share that running line and its
 * captured log. Healthy units are checked for identity and readings, the broken ones for what
 * happens when identification cannot finish. The EM24 test instead builds its own meter and reader
 * and polls by hand over TCP, and the last tests check conversions and register tables without
 * traffic.
 */
#include "busnames.h"
#include "capturedlog.h"
#include "configurationmanager.h"
#include "meterdecoding.h"
#include "meteringstartup.h"
#include "meterline.h"
#include "meterregistermaps.h"
#include "modbusem24.h"
#include "modbusmanager.h"
#include "modbusmeter.h"
#include "settingsfixture.h"
#include "systemmanager.h"
#include "testbus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

// Each model's image on its own unit address; two more units hold faults of their model.
struct Model {
    const char* image;
    quint8 address;
};
// The addresses reappear as literals in models_data(), so both places have to change together.
const Model Models[] = {{"em111", 21}, {"em210", 22}, {"em26", 23},
                        {"em340", 24}, {"em540", 25}, {"em511", 26}};
// Units 27 to 29 are kept out of Models because initTestCase waits for an identity on each entry
// there, and these three never get one.
constexpr quint8 Em340NoYear = 27;
constexpr quint8 Em540NoPhases = 28;
constexpr quint8 Em210NoSerial = 29;

ModbusMeter* meterAt(quint8 address)
{
    return MeterLine::meterAt(address);
}

// A NaN is unequal to itself, so two unknown values need their own branch. If just one side is NaN
// the difference is NaN too, the comparison is false and the values count as different.
bool sameOrBothNaN(double actual, double expected)
{
    return (std::isnan(actual) && std::isnan(expected)) || qAbs(actual - expected) < 1e-4;
}

// Listening without a port number lets the system choose one. The server is destroyed on return,
// which releases the port for the peer to bind.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

// The meter drivers against the Node meter peer, a register image per model written from the
// register tables: RTU units on a pseudo-terminal, the EM24 on loopback TCP.
class TestMeterDrivers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void models_data();
    void models();
    void productionYear();
    void preparedOnce();
    void slowBusAfterEm340();
    void unknownPhaseSequence();
    void faultsPerModel_data();
    void faultsPerModel();
    void em24OverTcp();
    void moduleVersions_data();
    void moduleVersions();
    void em24Names_data();
    void em24Names();
    void registerMaps();

private:
    TestBus m_bus;
    MeterLine m_line;
    // Points into m_line, which owns the peer.
    MeterPeer* m_peer = nullptr;
    std::unique_ptr<CapturedLog> m_log;
};

void TestMeterDrivers::initTestCase()
{
    QVERIFY(m_bus.start());
    m_log = std::make_unique<CapturedLog>();
    QList<quint8> addresses{Em340NoYear, Em540NoPhases, Em210NoSerial};
    for (const Model& model : Models)
        addresses << model.address;
    QVERIFY(m_line.setUp(addresses));
    m_peer = &m_line.peer();
    for (const Model& model : Models)
        QVERIFY(m_peer->command(QStringLiteral("unit %1 %2").arg(model.address).arg(model.image)));
    QVERIFY(m_peer->command(QStringLiteral("unit %1 em340").arg(Em340NoYear)));
    // The unit stops answering at 0x5010, where the production year is read, so that read times
    // out instead of returning an exception.
    QVERIFY(m_peer->command(QStringLiteral("silent %1 0x5010 1").arg(Em340NoYear)));
    QVERIFY(m_peer->command(QStringLiteral("unit %1 em540").arg(Em540NoPhases)));
    // Zero in 0x32 is a phase sequence the EM540 driver does not know.
    QVERIFY(m_peer->command(QStringLiteral("set %1 0x32 0").arg(Em540NoPhases)));
    QVERIFY(m_peer->command(QStringLiteral("unit %1 em210").arg(Em210NoSerial)));
    // Without an answer at 0x5000 the serial number cannot be read, which happens after the driver
    // has already written to 0x1104.
    QVERIFY(m_peer->command(QStringLiteral("silent %1 0x5000 1").arg(Em210NoSerial)));

    ModbusMeter::Durations shortened;
    shortened.pollPeriodMs = 300;
    shortened.errorLogMs = 1000;
    // Set before the line starts, so that polling runs with the short times from its first cycle.
    ModbusMeter::setDurations(shortened);
    QVERIFY(m_line.start());
    // Every model identified; the EM210 and EM340 each hold the line 3 s once.
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            // Identity and readings arrive independently, so both are awaited. A unit can publish
            // a voltage while its id is still empty, as unknownPhaseSequence() shows.
            for (const Model& model : Models) {
                const ModbusMeter* meter = meterAt(model.address);
                if (!meter || meter->id().isEmpty() || std::isnan(meter->voltage(1)))
                    return false;
            }
            return true;
        }(),
        40000);
}

void TestMeterDrivers::cleanupTestCase()
{
    // The line stops before the log is dumped and released, so messages from stopping it can still
    // be captured.
    m_line.stop();
    if (qEnvironmentVariableIsSet("VT_DUMP_LOG")) {
        for (const QString& line : m_log->lines())
            std::fprintf(stderr, "%s\n", qPrintable(line));
    }
    m_log.reset();
}

void TestMeterDrivers::models_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<int>("phaseSequence");
    QTest::addColumn<double>("voltage2");
    QTest::addColumn<double>("powerFactor1");
    QTest::addColumn<double>("exported");
    // True for models whose driver writes 0 to register 0x1104 once while identifying the meter.
    QTest::addColumn<bool>("prepares");
    const double nan = qQNaN();
    QTest::newRow("EM111") << 21 << "EM111_AV7" << 101 << QByteArray("EM111SER00001") << 0 << nan
                           << nan << 0.0 << false;
    // The explicit length keeps the six zero bytes after "BA", which belong to the expected
    // serial. Built from the bare literal, the array would end at the first of them.
    QTest::newRow("EM210") << 22 << "EM210" << 210 << QByteArray("BA\0\0\0\0\0\0", 8) << 1 << 230.0
                           << nan << 0.0 << true;
    QTest::newRow("EM26") << 23 << "EM26_96_AV5" << 78 << QByteArray("EM26SERIAL0001") << 2 << 230.0
                          << nan << 0.0 << false;
    QTest::newRow("EM340") << 24 << "EM340" << 341 << QByteArray("SERIALX") << 1 << 230.0 << 0.99
                           << 5.6 << true;
    QTest::newRow("EM540") << 25 << "EM540" << 1762 << QByteArray("EM540SERIAL1") << 2 << 230.0
                           << -1.0 << 5.6 << true;
    QTest::newRow("EM511") << 26 << "EM511" << 1794 << QByteArray("EM511SERIAL") << 0 << nan << -1.0
                           << 5.6 << false;
}

void TestMeterDrivers::models()
{
    QFETCH(int, address);
    QFETCH(QString, id);
    QFETCH(int, code);
    QFETCH(QByteArray, serial);
    QFETCH(int, phaseSequence);
    QFETCH(double, voltage2);
    QFETCH(double, powerFactor1);
    QFETCH(double, exported);
    QFETCH(bool, prepares);
    const ModbusMeter* meter = meterAt(quint8(address));
    QVERIFY(meter);
    QCOMPARE(meter->id(), id);
    QCOMPARE(meter->idCode(), code);
    QCOMPARE(meter->serial(), QString::fromLatin1(serial));
    QCOMPARE(meter->phaseSequence(), phaseSequence);
    // Through the measurement service: 0xCFC7/0xFFFF is -1234.5 W for every driver.
    const QVariantMap values = MeterLine::meterValues(quint8(address));
    // The low word comes first: 0xFFFFCFC7 as a signed 32-bit number is -12345, and in tenths of a
    // watt that gives -1234.5.
    QCOMPARE(values.value(QStringLiteral("power")).toDouble(), -1234.5);
    QCOMPARE(values.value(QStringLiteral("voltage1")).toDouble(), 230.0);
    QCOMPARE(values.value(QStringLiteral("current1")).toDouble(), 16.0);
    QVERIFY(sameOrBothNaN(values.value(QStringLiteral("voltage2")).toDouble(), voltage2));
    QVERIFY(sameOrBothNaN(values.value(QStringLiteral("power_factor1")).toDouble(), powerFactor1));
    QVERIFY(qAbs(values.value(QStringLiteral("total_energy")).toDouble() - 123.4) < 1e-4);
    QVERIFY(qAbs(values.value(QStringLiteral("total_energy_exported")).toDouble() - exported) <
            1e-4);
    // The peer lists a write as unit, register and value in decimal. 4356 is 0x1104, so the EM340
    // row looks for "24 4356 0".
    const QString written = QStringLiteral("%1 4356 0").arg(address);
    QCOMPARE(m_peer->written().contains(written), prepares);
    QCOMPARE(m_peer->written().count(written), prepares ? 1 : 0);
}

void TestMeterDrivers::productionYear()
{
    // Exception 2 on the year: identified with year 0.
    QVERIFY(m_log->count(QStringLiteral("<6>[modbus.meter] readStatic Unable to get production "
                                        "year.")) >= 1);
    // The log line proves that the identity was completed in spite of the refused year, on the
    // healthy EM340 at address 24.
    QVERIFY(!m_log->matching(QStringLiteral("ID: 341  Year: 0  Serial: \"SERIALX\"")).isEmpty());
    // A time-out there fails the identity, again in every cycle.
    const ModbusMeter* silentYear = meterAt(Em340NoYear);
    QVERIFY(silentYear);
    // A second request for the year shows that identification is tried again after a time-out and
    // not given up.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->requests(Em340NoYear, 0x5010).size() >= 2, 20000);
    QVERIFY(silentYear->id().isEmpty());
    // Readings do not depend on the identity: the voltage is published while the id stays empty.
    QTRY_VERIFY(!std::isnan(silentYear->voltage(1)));
}

// An identity that fails after its write to 0x1104 and the pause does not repeat them: the line
// is not held 3 s in every cycle.
void TestMeterDrivers::preparedOnce()
{
    // Three reads of the serial give two intervals to compare, which leaves one to spare if the
    // machine stalls during the other.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->requests(Em210NoSerial, 0x5000).size() >= 3, 30000);
    QCOMPARE(m_peer->written().count(QStringLiteral("%1 4356 0").arg(Em210NoSerial)), 1);
    const QList<MeterPeer::Request> serialReads = m_peer->requests(Em210NoSerial, 0x5000);
    // A repeated pause lengthens every cycle; one slow cycle on a loaded machine is no fault.
    qint64 shortest = std::numeric_limits<qint64>::max();
    // With gaps of 3400 ms and 900 ms the shortest is 900 and the test passes. A pause repeated in
    // each cycle would push both to 3000 ms or more.
    for (qsizetype i = 1; i < serialReads.size(); ++i)
        shortest = std::min(shortest, serialReads.at(i).ms - serialReads.at(i - 1).ms);
    QVERIFY2(shortest < 3000, qPrintable(QString::number(shortest)));
    QVERIFY(meterAt(Em210NoSerial)->id().isEmpty());
}

void TestMeterDrivers::slowBusAfterEm340()
{
    // After an EM340 is found the whole line keeps 40 ms between frames.
    QCOMPARE(ModbusUnit::busInterFrameDelay(), qint64(40));
    // Requests recorded before the EM340 was found may lie closer together, so the record starts
    // afresh here.
    m_peer->clearRequests();
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->requests().size() >= 20, 20000);
    const QList<MeterPeer::Request> requests = m_peer->requests();
    for (qsizetype i = 1; i < requests.size(); ++i) {
        // The gap runs from one request to the next, whichever units they address, so it includes
        // the answer in between. One millisecond below the 40 is tolerated.
        QVERIFY2(requests[i].ms - requests[i - 1].ms >= 39,
                 qPrintable(QStringLiteral("%1 ms").arg(requests[i].ms - requests[i - 1].ms)));
    }
}

void TestMeterDrivers::unknownPhaseSequence()
{
    const ModbusMeter* meter = meterAt(Em540NoPhases);
    QVERIFY(meter);
    // Counted in every cycle, the identity never taken, the readings published all the same.
    const QString counted = QStringLiteral("Unknown phase sequence value occured");
    QTRY_VERIFY_WITH_TIMEOUT(m_log->matching(counted).size() >= 2, 15000);
    QVERIFY(meter->id().isEmpty());
    QCOMPARE(meter->voltage(1), 230.0);
}

void TestMeterDrivers::faultsPerModel_data()
{
    QTest::addColumn<int>("address");
    for (const Model& model : Models)
        QTest::newRow(model.image) << int(model.address);
}

void TestMeterDrivers::faultsPerModel()
{
    QFETCH(int, address);
    const ModbusMeter* meter = meterAt(quint8(address));
    QVERIFY(meter);
    // Each row needs a good reading to start from; the unit was set back to "ok" at the end of its
    // faults, and recovery may take a few cycles.
    QTRY_COMPARE_WITH_TIMEOUT(meter->voltage(1), 230.0, 10000);
    for (const char* mode : {"badcrc", "cut"}) {
        QVERIFY(m_peer->command(QStringLiteral("mode %1 %2").arg(address).arg(mode)));
        // Never a wrong value: unknown until the unit answers properly again.
        QTRY_VERIFY2_WITH_TIMEOUT(std::isnan(meter->voltage(1)), mode, 15000);
        // Power is checked as well as voltage, so one bad frame must not leave other readings
        // standing with old values.
        QVERIFY(std::isnan(meter->power()));
        QVERIFY(m_peer->command(QStringLiteral("mode %1 ok").arg(address)));
        QTRY_COMPARE_WITH_TIMEOUT(meter->voltage(1), 230.0, 15000);
        QCOMPARE(meter->power(), -1234.5);
    }
    // The error may be found in the meter's counters or already in the log, so either place is
    // accepted.
    QVERIFY(meter->errorCounts().contains(QStringLiteral("Invalid CRC")) ||
            !m_log
                 ->matching(
                     QStringLiteral("[meter.modbus.%1] _outputErrorLog Invalid CRC").arg(address))
                 .isEmpty());
}

void TestMeterDrivers::em24OverTcp()
{
    MeterPeer tcpPeer;
    const quint16 port = freePort();
    QVERIFY2(tcpPeer.startTcp(port), qPrintable(tcpPeer.errors()));
    // Two units serve the same image: mbpoll asks for unit 1, while a libmodbus TCP context that
    // was given no slave number uses 255.
    QVERIFY(tcpPeer.command(QStringLiteral("unit 1 em24")));
    QVERIFY(tcpPeer.command(QStringLiteral("unit 255 em24")));

    // The peer checked apart from the drivers, by another Modbus client.
    QProcess mbpoll;
    // Reads one register once: -0 makes addresses count from zero, so -r 11 is register 11 itself,
    // and -1 ends the program after a single poll.
    mbpoll.start(QStringLiteral("mbpoll"),
                 {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"),
                  QString::number(port), QStringLiteral("-a"), QStringLiteral("1"),
                  QStringLiteral("-0"), QStringLiteral("-r"), QStringLiteral("11"),
                  QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-1"),
                  QStringLiteral("127.0.0.1")});
    QVERIFY(mbpoll.waitForFinished(10000));
    QVERIFY2(mbpoll.readAllStandardOutput().contains("[11]: \t1650"),
             qPrintable(mbpoll.readAllStandardError()));

    modbus_t* context = modbus_new_tcp("127.0.0.1", port);
    QVERIFY(context);
    QCOMPARE(modbus_connect(context), 0);
    ModbusMeter meter(0, EnergyMeterType::ModbusTcpMeter);
    ModbusEM24 reader(&meter);
    // No line runs here, so each poll is an explicit call. The QTRY macro after it keeps the event
    // loop turning until the values have reached the meter.
    reader.poll(context);
    QTRY_COMPARE(meter.voltage(1), 230.0);
    // The name follows from the code 1650 in register 11 through the same table that em24Names()
    // checks.
    QCOMPARE(meter.id(), QStringLiteral("EM24DINAV23XE1PFB"));
    QCOMPARE(meter.idCode(), 1650);
    QCOMPARE(meter.serial(), QStringLiteral("ABC"));
    QCOMPARE(meter.phaseSequence(), 0);
    QCOMPARE(meter.power(), -1234.5);
    QCOMPARE(meter.voltage(3), 230.0);
    QCOMPARE(meter.current(2), 16.0);
    QCOMPARE(meter.totalEnergyExported(), 0.0);
    QVERIFY(!m_log->matching(QStringLiteral("comm ver: \"v2.10.16\" measure ver: \"v1.2.3\""))
                 .isEmpty());

    // Only unit 255 is changed, the one this context talks to. The text expected below is
    // libmodbus's message for Modbus exception 4.
    QVERIFY(tcpPeer.command(QStringLiteral("mode 255 exception 4")));
    reader.poll(context);
    QTRY_VERIFY(std::isnan(meter.voltage(1)));
    QVERIFY(meter.errorCounts().contains(QStringLiteral("Slave device or server failure")));
    // The context belongs to this test and is freed after the last poll that uses it.
    modbus_close(context);
    modbus_free(context);
}

void TestMeterDrivers::moduleVersions_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0x1203") << 0x1203 << "v1.2.3";
    // The top two hex digits are one number each and the low byte is the third: 0x2A10 splits into
    // 2, A = 10 and 0x10 = 16.
    QTest::newRow("0x2A10") << 0x2A10 << "v2.10.16";
    QTest::newRow("0xFFFF") << 0xFFFF << "v15.15.255";
}

void TestMeterDrivers::moduleVersions()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(formatModuleVersion(quint16(value)), text);
}

void TestMeterDrivers::em24Names_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    // 1647 and 1654 lie just outside the known codes 1648 to 1653 and must fall through to
    // UNKNOWN.
    QTest::newRow("1647") << 1647 << "UNKNOWN";
    QTest::newRow("1648") << 1648 << "EM24DINAV23XE1X";
    QTest::newRow("1649") << 1649 << "EM24DINAV23XE1PFA";
    QTest::newRow("1650") << 1650 << "EM24DINAV23XE1PFB";
    QTest::newRow("1651") << 1651 << "EM24DINAV53XE1X";
    QTest::newRow("1652") << 1652 << "EM24DINAV53XE1PFA";
    QTest::newRow("1653") << 1653 << "EM24DINAV53XE1PFB";
    QTest::newRow("1654") << 1654 << "UNKNOWN";
}

void TestMeterDrivers::em24Names()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(em24CodeToString(code), name);
}

void TestMeterDrivers::registerMaps()
{
    QCOMPARE(em540RegisterMap.size(), size_t(22));
    QCOMPARE(em511RegisterMap.size(), size_t(10));
    QCOMPARE(em580RegisterMap.size(), size_t(55));
    // The map has ten entries but none with key 9: its keys have gaps, so they cannot be treated
    // as positions.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, em511RegisterMap.at(9));
    // Entries 32 and 33 start at the same address with different lengths, so an address alone does
    // not identify an entry of this map.
    QCOMPARE(em580RegisterMap.at(32).address, quint16(0x2600));
    QCOMPARE(em580RegisterMap.at(32).count, quint16(47));
    QCOMPARE(em580RegisterMap.at(33).address, quint16(0x2600));
    QCOMPARE(em580RegisterMap.at(33).count, quint16(62));
    // 2032 registers are far beyond the 125 that one Modbus read can return, so this entry cannot
    // be fetched with a single request.
    QCOMPARE(em580RegisterMap.at(28).count, quint16(2032));
    // Every two-register entry of the EM540 and EM511 tables reads low word first, signed.
    for (const MeterRegisterMap* map : {&em540RegisterMap, &em511RegisterMap}) {
        for (const auto& [key, reg] : *map) {
            if (reg.count != 2)
                continue;
            RegisterBlock block;
            block.startAddress = reg.address;
            // With the low word first this is 1; the other order would give 65536.
            block.values = {0x0001, 0x0000};
            QCOMPARE(MeterDecoding::signedValue(block, reg), qint64(1));
            // All bits set must give -1; an unsigned reading would be 4294967295.
            block.values = {0xffff, 0xffff};
            QCOMPARE(MeterDecoding::signedValue(block, reg), qint64(-1));
        }
    }
    RegisterBlock factor;
    factor.startAddress = 0x2E;
    // 0xfc18 is 64536, which as a signed 16-bit number is 64536 - 65536 = -1000, or a power factor
    // of -1.0 after the division.
    factor.values = {0xfc18};
    QCOMPARE(MeterDecoding::signedValue(factor, em540RegisterMap.at(11)) / 1000.0, -1.0);
}

QTEST_GUILESS_MAIN(TestMeterDrivers)
#include "tst_meterdrivers.moc"
