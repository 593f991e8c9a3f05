/*
 * Runs meter drivers without the daemon: a test builds a meter with its reader, polls a peer
 * process once per cycle and compares the decoded values with the register image. The RTU tests
 * share one peer, one serial line and one libmodbus context, all made in initTestCase. Registers
 * and modes set in that peer outlast the test that set them, so tests either use a unit address of
 * their own or set again what they depend on. The PAC3220 test brings its own TCP peer, while the
 * firmware and exponent tests call decoding functions directly and need no line.
 */
#include "capturedlog.h"
#include "freeport.h"
#include "meterdecoding.h"
#include "meteringstartup.h"
#include "meterpeer.h"
#include "modbusem580.h"
#include "modbusmeter.h"
#include "modbussiemenspac3220.h"
#include "modbusvx2d.h"
#include "modbusvx2t.h"
#include "modbuswm3m6.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

// A reader driven by hand on a context of the test's own, as the channel would.
template <typename Reader> struct Driven {
    Driven(quint8 address, EnergyMeterType type)
        : meter(address, type)
        , reader(&meter, address)
    {}
    // The meter must be declared before the reader: the reader receives a pointer to it on
    // construction, and the reverse order of destruction lets the reader go first.
    ModbusMeter meter;
    Reader reader;
};

} // namespace

// The VX2D, VX2T, WM3M6 (RTU) and PAC3220 (TCP) drivers on register images of the Node meter
// peer, driven cycle by cycle on a libmodbus context.
class TestMoreMeterDrivers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void vx2d();
    void vx2dStaticKeepsFailing();
    void vx2tCurrentScale_data();
    void vx2tCurrentScale();
    void vx2tSerial_data();
    void vx2tSerial();
    void wm3m6();
    void pac3220();
    void em580Firmware_data();
    void em580Firmware();
    void em580StaticAndPoll();
    void em580PhaseSequence_data();
    void em580PhaseSequence();
    void em580Clock();
    void exponentMantissa_data();
    void exponentMantissa();

private:
    template <typename Reader> void cycle(Driven<Reader>& driven);

    // Holds the name of the serial line. Declared before the peer, so the directory is removed
    // only after the peer object is gone.
    QTemporaryDir m_dir;
    MeterPeer m_peer;
    // Owned by this class as a plain pointer: made in initTestCase, closed and freed in
    // cleanupTestCase, and only lent to a reader for the length of a call.
    modbus_t* m_rtu = nullptr;
    std::unique_ptr<CapturedLog> m_log;
};

void TestMoreMeterDrivers::initTestCase()
{
    m_log = std::make_unique<CapturedLog>();
    const QString line = m_dir.filePath(QStringLiteral("line"));
    QVERIFY2(m_peer.startRtu(line), qPrintable(m_peer.errors()));
    // A model appears at several addresses where a test changes its unit: 41 gets a lasting
    // exception, 51 gets varying phase sequence words, and 52 gets clock writes.
    for (const auto& [address, model] : {std::pair{40, "vx2d"},
                                         {41, "vx2d"},
                                         {42, "vx2t"},
                                         {43, "wm3m6"},
                                         {50, "em580"},
                                         {51, "em580"},
                                         {52, "em580"}}) {
        QVERIFY(m_peer.command(QStringLiteral("unit %1 %2").arg(address).arg(model)));
    }
    // From here on unit 41 answers reads of register 4356 with Modbus exception 2, illegal data
    // address. vx2dStaticKeepsFailing relies on it.
    QVERIFY(m_peer.command(QStringLiteral("exception 41 4356 2")));
    m_rtu = modbus_new_rtu(line.toLocal8Bit().constData(), 9600, 'N', 8, 1);
    QVERIFY(m_rtu);
    // The peer is another process: on a loaded machine its answer may take a while, and one
    // that came after the time-out would be read as the next request's.
    modbus_set_response_timeout(m_rtu, 2, 0);
    QCOMPARE(modbus_connect(m_rtu), 0);
}

void TestMoreMeterDrivers::cleanupTestCase()
{
    modbus_close(m_rtu);
    modbus_free(m_rtu);
    m_log.reset();
}

// One round of the channel's work. The poll blocks until the peer has answered or the time-out has
// passed, and the events are handled before returning, so callers can compare readings at once
// without waiting.
template <typename Reader> void TestMoreMeterDrivers::cycle(Driven<Reader>& driven)
{
    driven.reader.poll(m_rtu);
    // The readings cross to the meter's thread queued, as they would from the channel.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void TestMoreMeterDrivers::vx2d()
{
    Driven<ModbusVX2D> driven(40, EnergyMeterType::ModbusMeter);
    cycle(driven);
    const ModbusMeter& meter = driven.meter;
    QCOMPARE(meter.info(), QStringLiteral("EM33_DIN_AV3:123456"));
    QCOMPARE(meter.idCode(), 64);
    QCOMPARE(meter.phaseSequence(), 1);
    QCOMPARE(meter.voltage(3), 230.0);
    QCOMPARE(meter.current(2), 16.0);
    // Bit 31 set: negative.
    QCOMPARE(meter.power(), -1234.5);
    // The energy is negative like the power: the sum is near zero only for -123.4.
    QVERIFY(qAbs(meter.totalEnergy() + 123.4) < 1e-9);
    // Values this driver does not deliver stay NaN, whereas the exported energy reads as a real
    // 0.0.
    QVERIFY(std::isnan(meter.powerFactor(1)));
    QVERIFY(std::isnan(meter.frequency()));
    QCOMPARE(meter.totalEnergyExported(), 0.0);
    // Checked before the second reader polls the same unit, since the log keeps the lines of both.
    QVERIFY(m_log->matching(QStringLiteral("Year  22  Serial:  \"123456\"  2  1")).size() == 1);
    // Register 16 decides the phase sequence: the image's own value gave 1, and 5 gives 2. A new
    // reader is used so that the identity data is read from the beginning.
    QVERIFY(m_peer.command(QStringLiteral("set 40 16 5")));
    Driven<ModbusVX2D> other(40, EnergyMeterType::ModbusMeter);
    cycle(other);
    QCOMPARE(other.meter.phaseSequence(), 2);
}

// A failed read of the identity neither stops the readings nor is given up. It is tried once in
// each cycle, so three cycles leave three requests for register 4356 and three counted errors.
void TestMoreMeterDrivers::vx2dStaticKeepsFailing()
{
    Driven<ModbusVX2D> driven(41, EnergyMeterType::ModbusMeter);
    for (int i = 0; i < 3; ++i)
        cycle(driven);
    // No identity, but every cycle's readings.
    QVERIFY(driven.meter.id().isEmpty());
    QCOMPARE(driven.meter.voltage(1), 230.0);
    QCOMPARE(driven.meter.errorCounts().value(QStringLiteral("Illegal data address")), 3);
    QCOMPARE(m_peer.requests(41, 4356).size(), 3);
}

// The raw current registers are the same in all rows. Only the code in register 11 changes the
// scale, so code 70 reads ten times as much: 160.0 instead of 16.0.
void TestMoreMeterDrivers::vx2tCurrentScale_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("current");
    QTest::newRow("57") << 57 << "EM21_AV5" << 16.0;
    QTest::newRow("58") << 58 << "EM21_AV6" << 16.0;
    QTest::newRow("70, the retrofit version") << 70 << "EM21_72R" << 160.0;
}

void TestMoreMeterDrivers::vx2tCurrentScale()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QFETCH(double, current);
    QVERIFY(m_peer.command(QStringLiteral("set 42 11 %1").arg(code)));
    Driven<ModbusVX2T> driven(42, EnergyMeterType::ModbusMeter);
    cycle(driven);
    QCOMPARE(driven.meter.id(), name);
    QCOMPARE(driven.meter.current(1), current);
    QCOMPARE(driven.meter.current(3), current);
    QCOMPARE(driven.meter.voltage(2), 230.0);
    QCOMPARE(driven.meter.power(), -1234.5);
    QVERIFY(qAbs(driven.meter.totalEnergy() - 123.4) < 1e-9);
    QCOMPARE(driven.meter.phaseSequence(), 2);
}

void TestMoreMeterDrivers::vx2tSerial_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("serial");
    // Each word carries two characters, high byte first: 0x5658 is "VX". Seven words filled to the
    // end give 14 characters with no terminator needed.
    QTest::newRow("no zero byte: 14 characters")
        << "0x5658 0x3254 0x5345 0x5249 0x414c 0x3030 0x3031"
        << "VX2TSERIAL0001";
    // The letters behind the leading zero byte are ignored; the text is not searched for a later
    // start.
    QTest::newRow("a zero first byte: empty") << "0x0041 0x4243 0 0 0 0 0"
                                              << "";
    // 0x4142 gives "AB" and 0x4300 gives "C" and the end, so the "DE" in the third word is never
    // reached.
    QTest::newRow("ends at the first zero byte") << "0x4142 0x4300 0x4445 0 0 0 0"
                                                 << "ABC";
}

void TestMoreMeterDrivers::vx2tSerial()
{
    QFETCH(QString, words);
    QFETCH(QString, serial);
    // vx2tCurrentScale leaves its last code in this register of the shared peer, so it is set
    // again here.
    QVERIFY(m_peer.command(QStringLiteral("set 42 11 57")));
    // One command fills seven registers in a row, starting at 0x5000.
    QVERIFY(m_peer.command(QStringLiteral("set 42 0x5000 ") + words));
    Driven<ModbusVX2T> driven(42, EnergyMeterType::ModbusMeter);
    cycle(driven);
    QCOMPARE(driven.meter.idCode(), 57);
    QCOMPARE(driven.meter.serial(), serial);
}

void TestMoreMeterDrivers::wm3m6()
{
    Driven<ModbusWM3M6> driven(43, EnergyMeterType::ModbusMeterAlternate);
    cycle(driven);
    const ModbusMeter& meter = driven.meter;
    QCOMPARE(meter.info(), QStringLiteral("WM3M6:12345678"));
    // The code and the phase sequence stay at 0 for this model, even though its identity was read.
    QCOMPARE(meter.idCode(), 0);
    QCOMPARE(meter.phaseSequence(), 0);
    QCOMPARE(meter.voltage(1), 230.0);
    QCOMPARE(meter.current(3), 16.0);
    QVERIFY(qAbs(meter.powerFactor(2) - 0.98) < 1e-6);
    QCOMPARE(meter.frequency(), 50.0);
    QCOMPARE(meter.power(), -200.0);
    QVERIFY(qAbs(meter.totalEnergy() - 123.4) < 1e-9);
    // Function 4, input registers.
    QVERIFY(!m_peer.requests(43, 107).isEmpty());
    // The list is known not to be empty from the check above, which constFirst() requires.
    QCOMPARE(m_peer.requests(43, 107).constFirst().function, 4);
    QVERIFY(!m_log->matching(QStringLiteral("Hardware ref: \"A1\"  Model ID \"WM3M6\"")).isEmpty());
    // The unit now gives no answer at all, so the poll has to run into the response time-out of
    // two seconds set in initTestCase.
    QVERIFY(m_peer.command(QStringLiteral("mode 43 silent")));
    // Polled directly instead of through cycle(), because only the log line written by the poll
    // itself is of interest.
    driven.reader.poll(m_rtu);
    QVERIFY(!m_log->matching(QStringLiteral("readRegisters Failure to read voltage")).isEmpty());
    // The peer is shared, so the unit is made to answer again.
    QVERIFY(m_peer.command(QStringLiteral("mode 43 ok")));
}

void TestMoreMeterDrivers::pac3220()
{
    MeterPeer tcp;
    const quint16 port = freeServerPort();
    QVERIFY2(tcp.startTcp(port), qPrintable(tcp.errors()));
    // 255 is the unit libmodbus addresses over TCP unless told otherwise; the 0 given to the meter
    // and the reader below is not the unit served here.
    QVERIFY(tcp.command(QStringLiteral("unit 255 pac3220")));
    modbus_t* context = modbus_new_tcp("127.0.0.1", port);
    QVERIFY(context);
    QCOMPARE(modbus_connect(context), 0);
    ModbusMeter meter(0, EnergyMeterType::ModbusTcpMeter);
    ModbusSiemensPAC3220 reader(&meter, 0);
    reader.poll(context);
    // Waits in the event loop for the reading to cross to the meter, in place of cycle(), which is
    // tied to the RTU context.
    QTRY_COMPARE(meter.voltage(1), 230.0);
    QCOMPARE(meter.info(), QStringLiteral("PAC3220:LQ1234567890ABCDEF"));
    QCOMPARE(meter.serial().size(), 18);
    QCOMPARE(meter.current(2), 16.0);
    QCOMPARE(meter.power(), -1234.5);
    QCOMPARE(meter.frequency(), 50.0);
    QVERIFY(qAbs(meter.totalEnergy() - 123.4) < 1e-9);
    QVERIFY(std::isnan(meter.powerFactor(1)));
    QCOMPARE(meter.phaseSequence(), 0);
    modbus_close(context);
    modbus_free(context);
}

void TestMoreMeterDrivers::em580Firmware_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("revision");
    // The top hex digit and the next one form the version, 1 and 2 giving "1.2". The low byte 0x34
    // is written in decimal as the revision, "52".
    QTest::newRow("0x1234") << 0x1234 << "1.2"
                            << "52";
    // A part that is zero yields no text instead of "0", so only the dot is left. The next row
    // shows the same for the second digit alone.
    QTest::newRow("0x0000") << 0x0000 << "."
                            << "";
    QTest::newRow("0x1005") << 0x1005 << "1."
                            << "5";
}

void TestMoreMeterDrivers::em580Firmware()
{
    QFETCH(int, word);
    QFETCH(QString, version);
    QFETCH(QString, revision);
    QString gotVersion, gotRevision;
    ModbusEM580::firmwareTexts(quint16(word), &gotVersion, &gotRevision);
    QCOMPARE(gotVersion, version);
    QCOMPARE(gotRevision, revision);
}

void TestMoreMeterDrivers::em580StaticAndPoll()
{
    Driven<ModbusEM580> driven(50, EnergyMeterType::ModbusMeter);
    cycle(driven);
    const ModbusMeter& meter = driven.meter;
    QCOMPARE(meter.info(), QStringLiteral("EM580:EM580SER"));
    QCOMPARE(meter.measureVersion(), QStringLiteral("1.2"));
    QCOMPARE(meter.measureRevision(), QStringLiteral("52"));
    QCOMPARE(meter.phaseSequence(), 1);
    QCOMPARE(meter.voltage(2), 230.0);
    QCOMPARE(meter.current(3), 16.0);
    // Signed: exported power reads negative.
    QCOMPARE(meter.power(), -1234.5);
    // The power factor keeps its sign too, like the power above.
    QCOMPARE(meter.powerFactor(1), -1.0);
    QCOMPARE(meter.frequency(), 50.0);
    QVERIFY(qAbs(meter.totalEnergy() - 123.4) < 1e-9);
    QVERIFY(qAbs(meter.totalEnergyExported() - 5.6) < 1e-9);
    QVERIFY(!m_log->matching(QStringLiteral("EM580 internal temperature: -20 °C")).isEmpty());
    // Backlight on writes 0, off 1.
    QVERIFY(driven.reader.updateBacklight(m_rtu, true));
    // An entry reads unit, register, value. The peer is another process and may report the write a
    // little after the call has returned, hence the waiting check.
    QTRY_VERIFY(m_peer.written().contains(QStringLiteral("50 5636 0")));
    QVERIFY(driven.reader.updateBacklight(m_rtu, false));
    QTRY_VERIFY(m_peer.written().contains(QStringLiteral("50 5636 1")));
}

void TestMoreMeterDrivers::em580PhaseSequence_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("phaseSequence");
    QTest::newRow("1") << 1 << 1;
    // All 16 bits set, which is -1 as a signed word, stands for the opposite sequence and is
    // reported as 2.
    QTest::newRow("0xFFFF") << 0xffff << 2;
    QTest::newRow("0 fails") << 0 << 0;
}

void TestMoreMeterDrivers::em580PhaseSequence()
{
    QFETCH(int, word);
    QFETCH(int, phaseSequence);
    QVERIFY(m_peer.command(QStringLiteral("set 51 0x32 %1").arg(word)));
    Driven<ModbusEM580> driven(51, EnergyMeterType::ModbusMeter);
    // Attached before the first cycle, so a fault raised by the very first poll is counted.
    QSignalSpy faults(&driven.meter, &ModbusMeter::raiseFault);
    // Two cycles tell a retry from a single attempt: the bad word must raise two faults and count
    // two errors, and a good one must raise none.
    cycle(driven);
    cycle(driven);
    QCOMPARE(driven.meter.phaseSequence(), phaseSequence);
    if (phaseSequence == 0) {
        // Retried at every cycle, each time with the fault.
        QCOMPARE(faults.size(), 2);
        QCOMPARE(faults.first().first().value<Alarms::AlarmType>(),
                 Alarms::AlarmType::EichrechtError);
        QCOMPARE(driven.meter.errorCounts().value(QStringLiteral("Unknown phase sequence value")),
                 2);
        // The identity stays unset as long as the phase sequence is not accepted.
        QVERIFY(driven.meter.id().isEmpty());
    } else {
        QCOMPARE(faults.size(), 0);
    }
}

void TestMoreMeterDrivers::em580Clock()
{
    qint64 now = 1700000000;
    // The function given here refers to the local variable, so moving "now" forward moves the
    // driver's time without waiting. The real clock is put back at the end, because the setting
    // belongs to the class and not to one reader.
    ModbusEM580::setClock([&now] { return now; });
    Driven<ModbusEM580> driven(52, EnergyMeterType::ModbusMeter);
    // Counts writes to registers 28721 to 28725 of unit 52 only; the anchor and the closing space
    // keep longer numbers from matching.
    const auto clockWrites = [this] {
        return m_peer.written().filter(QRegularExpression(QStringLiteral("^52 2872[1-5] "))).size();
    };
    m_peer.clearRequests();
    cycle(driven);
    // The first poll writes the five registers: offset, then the seconds low word first.
    QTRY_COMPARE(clockWrites(), 5);
    QVERIFY(m_peer.written().contains(QStringLiteral("52 28721 0")));
    // 1700000000 is 0x6553F100, so 28722 receives 0xF100 = 61696 and 28723 receives 0x6553 =
    // 25939.
    QVERIFY(m_peer.written().contains(QStringLiteral("52 28722 %1").arg(now & 0xffff)));
    QVERIFY(m_peer.written().contains(QStringLiteral("52 28723 %1").arg((now >> 16) & 0xffff)));
    // One second short of an hour since the last write nothing may be sent; the further second
    // below makes it 3600 and triggers the next five writes.
    now += 3599;
    cycle(driven);
    // Gives a late write time to show up, since an immediate check could pass merely because the
    // peer had not reported it yet.
    QTest::qWait(200);
    QCOMPARE(clockWrites(), 5);
    now += 1;
    cycle(driven);
    QTRY_COMPARE(clockWrites(), 10);
    // A failed clock write fails the poll: the readings go.
    QVERIFY(m_peer.command(QStringLiteral("exception 52 28721 4")));
    // Another full hour, so that the clock write is due again and meets the exception set above.
    now += 3600;
    cycle(driven);
    QVERIFY(std::isnan(driven.meter.voltage(1)));
    QVERIFY(!m_log->matching(QStringLiteral("Failed to execute hourly time sync!")).isEmpty());
    QVERIFY(m_peer.command(QStringLiteral("exception 52 28721 0")));
    ModbusEM580::setClock([] { return QDateTime::currentSecsSinceEpoch(); });
}

void TestMoreMeterDrivers::exponentMantissa_data()
{
    QTest::addColumn<quint32>("bits");
    QTest::addColumn<bool>("signedMantissa");
    QTest::addColumn<double>("value");
    // The top byte is a signed power of ten and the lower 24 bits are the mantissa: 0xFE is -2, so
    // 23000 becomes 230.0.
    QTest::newRow("0xFE, 23000") << quint32(0xFE000000u | 23000) << false << 230.0;
    // The sign is taken from the 24-bit mantissa: 0xFFFF38 is 200 below 0x1000000 and so reads
    // -200. Unsigned, the same bits give 16777016, as a later row shows.
    QTest::newRow("signed -200, exponent 0") << quint32(0x00FFFF38u) << true << -200.0;
    QTest::newRow("signed -200, exponent -1") << quint32(0xFFFFFF38u) << true << -20.0;
    QTest::newRow("unsigned reads the same bits as positive")
        << quint32(0x00FFFF38u) << false << 16777016.0;
    QTest::newRow("exponent 2") << quint32(0x02000005u) << false << 500.0;
}

void TestMoreMeterDrivers::exponentMantissa()
{
    QFETCH(quint32, bits);
    QFETCH(bool, signedMantissa);
    QFETCH(double, value);
    // The function takes the high word first, the order in which the two registers are split here.
    const quint16 words[2] = {quint16(bits >> 16), quint16(bits & 0xffff)};
    QCOMPARE(double(MeterDecoding::exponentMantissa(words, signedMantissa)), value);
}

QTEST_GUILESS_MAIN(TestMoreMeterDrivers)
#include "tst_moremeterdrivers.moc"
