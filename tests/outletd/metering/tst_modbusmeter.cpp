#include "busnames.h"
#include "capturedlog.h"
#include "configurationmanager.h"
#include "energymeter.h"
#include "meteringstartup.h"
#include "meterline.h"
#include "modbusmanager.h"
#include "modbusmeter.h"
#include "modbusregisterreader.h"
#include "settingsfixture.h"
#include "systemmanager.h"
#include "testbus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// The test model: code 4242 at register 11, serial text in 20 and 21; voltage in tenths of a
// volt at 0, current in hundredths of an ampere at 1, energy in Wh as a 32-bit value at 2.
constexpr int TestCode = 4242;
constexpr quint8 Good = 5;
constexpr quint8 Silent = 6;
constexpr quint8 Unknown = 7;
constexpr quint8 Faulty = 8;
constexpr quint8 Frozen = 9;

class TestModelReader : public ModbusRegisterReader {
public:
    using ModbusRegisterReader::ModbusRegisterReader;

    bool readStatic(modbus_t* context) override
    {
        if (!context)
            return false;
        selectDevice(context);
        RegisterBlock serial;
        readRegisterBlock(context, 20, 2, serial);
        QByteArray bytes;
        for (const quint16 word : serial.values)
            bytes.append(char(word >> 8)).append(char(word & 0xff));
        const QString text = QString::fromLatin1(bytes);
        meter()->updateStatic(QStringLiteral("TESTMODEL"), TestCode, text, 1);
        return true;
    }

    bool readRegisters(modbus_t* context) override
    {
        ++polls;
        if (!context)
            return false;
        selectDevice(context);
        RegisterBlock block;
        readRegisterBlock(context, 0, 4, block);
        const float volts = float(block.value({0, 1})) / 10.0f;
        const float amperes = float(block.value({1, 1})) / 100.0f;
        const double kWh = double(block.value({2, 2})) / 1000.0;
        const float nan = std::nanf("");
        // Three phases alike: a phase without a voltage would never let the meter go stale.
        meter()->updateReadings(amperes, nan, nan, volts, volts, volts, nan, nan, nan, 50.0f,
                                volts * amperes, kWh, 0.0, nan);
        return true;
    }

    int polls = 0;
};

QVariantMap meterValues(quint8 address)
{
    return MeterLine::meterValues(address);
}

ModbusMeter* meterAt(quint8 address)
{
    return MeterLine::meterAt(address);
}

// A reader on a meter without a line, to step its cycle by hand.
class LineFreeReader : public ModbusRegisterReader {
public:
    using ModbusRegisterReader::ModbusRegisterReader;
    bool readStatic(modbus_t*) override { return true; }
    bool readRegisters(modbus_t*) override { return answering; }
    bool answering = false;
};

} // namespace

// The generic Modbus meter against the Node meter peer on a pseudo-terminal: detection through
// the table of drivers, readings through the measurement service, the unit's faults and their
// counting, stale values, the command queue and the register block.
class TestModbusMeter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void detectionAndReadings();
    void undetected_data();
    void undetected();
    void faultsAndRecovery();
    void frozenVoltages();
    void commandsOneCycleApart();
    void errorRate();
    void tcpPollingOnlyForTcpMeters();
    void blockValues_data();
    void blockValues();
    void codeNames_data();
    void codeNames();

private:
    TestBus m_bus;
    MeterLine m_line;
    MeterPeer* m_peer = nullptr;
    std::unique_ptr<CapturedLog> m_log;
};

void TestModbusMeter::initTestCase()
{
    QVERIFY(m_bus.start());
    m_log = std::make_unique<CapturedLog>();
    QVERIFY(m_line.setUp({Good, Silent, Unknown, Faulty, Frozen}));
    m_peer = &m_line.peer();
    for (const quint8 address : {Good, Unknown, Faulty, Frozen}) {
        QVERIFY(m_peer->command(QStringLiteral("unit %1").arg(address)));
        QVERIFY(m_peer->command(QStringLiteral("set %1 0 2300 1600 1234 0").arg(address)));
        QVERIFY(m_peer->command(QStringLiteral("set %1 11 %2").arg(address).arg(TestCode)));
        QVERIFY(m_peer->command(QStringLiteral("set %1 20 0x4142 0x4344").arg(address)));
    }
    QVERIFY(m_peer->command(QStringLiteral("set %1 11 999").arg(Unknown)));

    ModbusMeter::Durations shortened;
    shortened.pollPeriodMs = 200;
    shortened.staleMs = 60000;
    shortened.faultyMs = 30000;
    shortened.errorLogMs = 1000;
    shortened.meterErrorAfterMs = 2000;
    shortened.meterErrorRepeatMs = 5000;
    shortened.connectionLostAfterMs = 1000;
    ModbusMeter::setDurations(shortened);
    EnergyMeter::setConnectionTimeout(3000);
    ModbusMeter::registerDetection({{TestCode},
                                    QStringLiteral("Test meter detected. Code: "),
                                    [](ModbusMeter* meter, quint8 address) {
                                        return new TestModelReader(meter, address);
                                    }});

    QVERIFY(m_line.start());
}

void TestModbusMeter::cleanupTestCase()
{
    m_line.stop();
    if (qEnvironmentVariableIsSet("VT_DUMP_LOG")) {
        for (const QString& line : m_log->lines())
            std::fprintf(stderr, "%s\n", qPrintable(line));
    }
    m_log.reset();
}

void TestModbusMeter::detectionAndReadings()
{
    QTRY_COMPARE_WITH_TIMEOUT(meterValues(Good).value(QStringLiteral("voltage1")).toDouble(), 230.0,
                              10000);
    const QVariantMap values = meterValues(Good);
    QCOMPARE(values.value(QStringLiteral("current1")).toDouble(), 16.0);
    QCOMPARE(values.value(QStringLiteral("total_energy")).toDouble(), 1.234);
    QCOMPARE(values.value(QStringLiteral("status")).toString(), QStringLiteral("Connected"));
    QVERIFY(std::isnan(values.value(QStringLiteral("current2")).toDouble()));
    ModbusMeter* meter = meterAt(Good);
    QVERIFY(meter);
    QCOMPARE(meter->info(), QStringLiteral("TESTMODEL:ABCD"));
    QCOMPARE(meter->idCode(), TestCode);
    QVERIFY(m_log->count(QStringLiteral("<6>[meter.modbus.5] useContext Meter detected:  5")) == 1);
    // Detected once: the identification is never asked again.
    const qsizetype asked = m_peer->requests(Good, 11).size();
    QTest::qWait(600);
    QCOMPARE(m_peer->requests(Good, 11).size(), asked);
}

void TestModbusMeter::undetected_data()
{
    QTest::addColumn<int>("address");
    QTest::newRow("silent unit") << int(Silent);
    QTest::newRow("unknown code") << int(Unknown);
}

void TestModbusMeter::undetected()
{
    QFETCH(int, address);
    // Asked again at every turn, reported once for the whole run of failures.
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->requests(address, 11).size() >= 4, 15000);
    const QString line =
        QStringLiteral("<3>[meter.modbus.%1] useContext No meter detected: %1").arg(address);
    QCOMPARE(m_log->count(line), 1);
    ModbusMeter* meter = meterAt(quint8(address));
    QVERIFY(meter);
    QVERIFY(!meter->reader());
    QVERIFY(std::isnan(meter->errorRate()));
    // Out of the way of the other tests: an undetected meter goes stale and rests the line.
    meter->setDisabled(true);
    if (address == Silent) {
        QVERIFY(m_log->count(QStringLiteral("<4>[meter.modbus.6] _detectMeterType Could not read "
                                            "meter ID on address: 6 Reason: Connection timed "
                                            "out")) == 1);
    }
}

void TestModbusMeter::faultsAndRecovery()
{
    ModbusMeter* meter = meterAt(Faulty);
    QVERIFY(meter);
    QTRY_VERIFY_WITH_TIMEOUT(meter->reader() && meter->voltage(1) == 230.0, 10000);
    QSignalSpy lost(meter, &ModbusMeter::connectionLost);
    QSignalSpy meterError(meter, &ModbusMeter::meterError);
    const struct {
        const char* mode;
        const char* reason;
    } faults[] = {
        {"exception 4", "Slave device or server failure"},
        {"silent", "Connection timed out"},
        {"badcrc", "Invalid CRC"},
        {"cut", "Connection timed out"},
    };
    for (const auto& fault : faults) {
        const QString counted = QStringLiteral("_outputErrorLog %1 occured").arg(fault.reason);
        const qsizetype before = m_log->matching(counted).size();
        QVERIFY(m_peer->command(QStringLiteral("mode %1 %2").arg(Faulty).arg(fault.mode)));
        m_peer->clearRequests();
        // The reason counted anew; a failed cycle publishes nothing of the bad answer.
        QTRY_VERIFY2_WITH_TIMEOUT(m_log->matching(counted).size() > before, qPrintable(fault.mode),
                                  10000);
        QVERIFY(std::isnan(meter->voltage(1)));
        QVERIFY(std::isnan(meterValues(Faulty).value(QStringLiteral("voltage1")).toDouble()));
        // Three attempts back to back in a cycle.
        QTRY_VERIFY2(m_peer->requests(Faulty, 0).size() >= 3, qPrintable(fault.mode));
    }
    // Bytes after a whole answer are not part of it: the values read stay right.
    QVERIFY(m_peer->command(QStringLiteral("mode %1 ok").arg(Faulty)));
    QTRY_COMPARE_WITH_TIMEOUT(meter->voltage(1), 230.0, 5000);
    QVERIFY(m_peer->command(QStringLiteral("mode %1 padded").arg(Faulty)));
    m_peer->clearRequests();
    QTRY_VERIFY(m_peer->requests(Faulty, 0).size() >= 3);
    QCOMPARE(meter->voltage(1), 230.0);
    // The faults above came back to back, one outage as long as the loop took: that may have
    // raised meterErrors of its own, once per repeat time.
    meterError.clear();
    QVERIFY(m_peer->command(QStringLiteral("mode %1 silent").arg(Faulty)));
    QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), 5000);
    // Long enough without a good cycle: one meterError, then not again within its repeat time.
    QTRY_COMPARE_WITH_TIMEOUT(meterError.size(), 1, 10000);
    QTest::qWait(1000);
    QCOMPARE(meterError.size(), 1);
    QTRY_COMPARE(meterValues(Faulty).value(QStringLiteral("status")).toString(),
                 QStringLiteral("Faulty"));
    QVERIFY(m_peer->command(QStringLiteral("mode %1 ok").arg(Faulty)));
    QTRY_COMPARE_WITH_TIMEOUT(meter->voltage(1), 230.0, 5000);
    QTRY_COMPARE(meterValues(Faulty).value(QStringLiteral("status")).toString(),
                 QStringLiteral("Connected"));
}

void TestModbusMeter::frozenVoltages()
{
    ModbusMeter* meter = meterAt(Frozen);
    QVERIFY(meter);
    QTRY_VERIFY_WITH_TIMEOUT(meter->reader() && meter->voltage(1) == 230.0, 10000);
    ModbusMeter::Durations durations = ModbusMeter::durations();
    const int staleMs = durations.staleMs;
    durations.staleMs = 1500;
    ModbusMeter::setDurations(durations);
    // The same voltage for longer than the stale time: the values go, the channel rests.
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_log
             ->matching(QStringLiteral("address 9 changed context state from 'running' to 'stale'"))
             .isEmpty(),
        10000);
    QVERIFY(meter->errorCounts().contains(QStringLiteral("Stale value reset")) ||
            !m_log->matching(QStringLiteral("Stale value reset occured")).isEmpty());
    // A new voltage ends it; the channel polls the meter again after its rest.
    durations.staleMs = staleMs;
    ModbusMeter::setDurations(durations);
    QVERIFY(m_peer->command(QStringLiteral("set %1 0 2310").arg(Frozen)));
    QTRY_COMPARE_WITH_TIMEOUT(meter->voltage(1), 231.0, 15000);
    QVERIFY(!meter->isStale());
}

void TestModbusMeter::commandsOneCycleApart()
{
    ModbusMeter meter(99, EnergyMeterType::ModbusMeter);
    LineFreeReader reader(&meter, 99);
    QList<int> ranAt;
    int cycle = 0;
    reader.enqueue(ModbusRegisterReader::Command([&](modbus_t*) -> bool {
        ranAt << cycle;
        throw ModbusException("first fails");
    }));
    reader.enqueue(ModbusRegisterReader::Command([&](modbus_t*) {
        ranAt << cycle;
        return true;
    }));
    for (cycle = 1; cycle <= 3; ++cycle)
        reader.poll(nullptr);
    QCOMPARE(ranAt, (QList<int>{1, 2}));
    QCOMPARE(reader.queuedCommands(), size_t(0));
    QVERIFY(m_log->waitFor(QStringLiteral("Exception while executing queued modbus command: first "
                                          "fails")));
}

void TestModbusMeter::tcpPollingOnlyForTcpMeters()
{
    ModbusMeter meter(97, EnergyMeterType::ModbusMeter);
    LineFreeReader reader(&meter, 97);
    reader.startReadTimer();
    QVERIFY(m_log->waitFor(QStringLiteral("<3>[modbus.reader] startReadTimer parent meter has to "
                                          "be modbus TCP, not starting read timer")));
    reader.setTCPContext(nullptr);
    QVERIFY(m_log->waitFor(QStringLiteral("setTCPContext parent meter has to be modbus TCP")));
    ModbusMeter tcp(0, EnergyMeterType::ModbusTcpMeter);
    LineFreeReader tcpReader(&tcp);
    tcpReader.setTCPContext(nullptr);
    QVERIFY(m_log->waitFor(QStringLiteral("setTCPContext context is not valid")));
}

void TestModbusMeter::errorRate()
{
    ModbusMeter meter(98, EnergyMeterType::ModbusMeter);
    LineFreeReader reader(&meter, 98);
    QVERIFY(std::isnan(reader.errorRate()));
    for (int cycle = 0; cycle < 4; ++cycle)
        reader.poll(nullptr);
    QCOMPARE(qRound(reader.errorRate() * 10), 333);
    reader.answering = true;
    reader.poll(nullptr);
    QCOMPARE(reader.errorRate(), 4.0 / 13.0 * 100.0);
}

void TestModbusMeter::blockValues_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<qlonglong>("expected");
    QTest::addColumn<QString>("thrown");
    const QList<int> pair{0xffff, 0x8000};
    QTest::newRow("low word first, signed") << 100 << pair << 100 << 2 << -2147418113LL << "";
    QTest::newRow("one register unsigned") << 100 << pair << 100 << 1 << 65535LL << "";
    QTest::newRow("count 0 outside the block") << 100 << pair << 7 << 0 << 0LL << "";
    QTest::newRow("count 9") << 100 << pair << 100 << 9 << 0LL
                             << "modbus address: 100 is too big to read";
    QTest::newRow("beyond the block")
        << 100 << pair << 101 << 2 << 0LL
        << "modbus address: 102 is outside scope of reading starting at 100";
    QTest::newRow("below the block") << 100 << pair << 99 << 1 << 0LL << "invalid address";
    QTest::newRow("three registers, the third adds nothing")
        << 100 << QList<int>{1, 0, 0xffff} << 100 << 3 << 1LL << "";
    QTest::newRow("minus one") << 0 << QList<int>{0xffff, 0xffff} << 0 << 2 << -1LL << "";
}

void TestModbusMeter::blockValues()
{
    QFETCH(int, start);
    QFETCH(QList<int>, values);
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(qlonglong, expected);
    QFETCH(QString, thrown);
    RegisterBlock block;
    block.startAddress = quint16(start);
    for (const int value : values)
        block.values.push_back(quint16(value));
    try {
        const qint64 value = block.value({quint16(address), quint16(count)});
        QVERIFY2(thrown.isEmpty(), "no exception");
        QCOMPARE(value, expected);
    } catch (const IndexException& exception) {
        QCOMPARE(QString::fromUtf8(exception.what()), thrown);
    }
    QCOMPARE(ModbusRegister::fromPacked(0x1000B).address, quint16(11));
    QCOMPARE(ModbusRegister::fromPacked(0x1000B).count, quint16(1));
}

void TestModbusMeter::codeNames_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("42") << 42 << "PAC3220";
    QTest::newRow("70") << 70 << "EM21_72R";
    QTest::newRow("211") << 211 << "EM210V";
    QTest::newRow("346") << 346 << "EM341";
    QTest::newRow("1762") << 1762 << "EM540";
    QTest::newRow("1794") << 1794 << "EM511";
    QTest::newRow("1843") << 1843 << "EM580";
    QTest::newRow("0") << 0 << "UNKNOWN";
    QTest::newRow("4242") << 4242 << "UNKNOWN";
}

void TestModbusMeter::codeNames()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(ModbusMeter::codeToString(code), name);
}

QTEST_GUILESS_MAIN(TestModbusMeter)
#include "tst_modbusmeter.moc"
