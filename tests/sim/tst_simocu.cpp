/*
 * Tests the simulated control units and the meter over the serial line they share, through
 * libmodbus and through hand-built frames on the same descriptor. The usual path is to set a
 * property over D-Bus, then read or write registers and compare the words, the Modbus exception or
 * the simulator's record of frames. One simulator and one connection serve the whole run, so state
 * set by one test stays for the next unless it is put back. A request left without a proper answer
 * is followed by a wait for a quiet line.
 */
#include "ocuframes.h"
#include "ocuregistermap.h"
#include "ocusimnames.h"
#include "rtucrc.h"
#include "standin.h"
#include "testbus.h"

#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <modbus/modbus.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

using Words = QList<quint16>;

namespace {
// Modbus addresses. The control interface counts the same units as ports 1 and 2, so set(1, ...)
// acts on unit 81 and set(2, ...) on unit 82. In raw frames they are 0x51 and 0x52.
constexpr int Unit1 = 81;
constexpr int Unit2 = 82;
// The signing meter on the same line.
constexpr int Meter = 1;
// Long enough for a simulator slowed by a loaded machine: an answer later than this would be
// read as the next request's and put the line out of step. The cases without an answer wait it.
constexpr int ResponseTimeoutMs = 5000;
// How long a value the simulator reaches by its own clock may take to show, on a loaded machine.
constexpr int SettleTimeoutMs = 10000;
// Longer than the silence after which the simulator takes up the line again.
constexpr int LineSettleMs = 40;

QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}
} // namespace

// The control-unit simulator on its pseudo-terminal, asked by a real Modbus RTU master and by
// raw frames as the outlet daemon sends them, and steered through its /sim control.
class TestSimOcu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs these in the order of declaration, and the order counts: readsRegisters expects
    // 65 in the four temperature registers of unit 81, while controlStateReadsBack leaves 35 and
    // 70 in two of them.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void linksTheLine();
    void readsRegisters_data();
    void readsRegisters();
    void writesRegisters_data();
    void writesRegisters();
    void refusesBadRequests_data();
    void refusesBadRequests();
    void refusedWritesFail();
    void controlStateReadsBack();
    void exceptionStatusReportsChanges();
    void resetIsReportedAndAcknowledged();
    void contactorFollowsChargeRequest();
    void vehicleDrawsTheOffer_data();
    void vehicleDrawsTheOffer();
    void vehicleDrawsNothingUntilCharging();
    void commandsInApplication();
    void phaseSwitchingUnit();
    void firmwareTransferInBootloader();
    void bootloaderRefusals();
    void unansweredFrames();
    void meterRegisters_data();
    void meterRegisters();
    void meterSession();
    void meterFaults();

private:
    bool set(int port, const char* name, const QVariant& value);
    bool setMeter(const char* name, const QVariant& value);
    // Empty on failure, with the cause in m_lastError. A success leaves m_lastError as it was, so
    // it tells something only after a failed read or write.
    std::optional<Words> read(int unit, int address, int count);
    bool write(int unit, int address, quint16 value);
    // Sends the frame (with its CRC appended unless told otherwise) and collects the answer
    // until it has the expected length or the wait is over.
    QByteArray exchange(const QByteArray& frame, int answerLength, bool appendCrc = true);
    int exceptionStatus(int unit);
    QStringList calls();
    // After an exchange without a proper answer: the simulator, held up on a loaded machine, may
    // still answer, and a flush before the next request is too early to catch that answer, which
    // every later request would then read in place of its own. Waits for the line to be quiet.
    void _drainLateAnswer();
    void _failed(int error);

    TestBus m_bus;
    StandIn m_standIn{QStringLiteral("vt-sim-ocu"), OcuSimNames::Service};
    QString m_device;
    // Owned here: created in initTestCase and freed in cleanupTestCase. exchange() borrows its
    // descriptor for raw frames.
    modbus_t* m_modbus = nullptr;
    int m_lastError = 0;
};

void TestSimOcu::initTestCase()
{
    QVERIFY(m_bus.start());
    QVERIFY2(m_standIn.start({QStringLiteral("--em580"), QString::number(Meter)}),
             qPrintable(m_standIn.errorOutput()));
    m_device = m_standIn.root() + OcuSimNames::DefaultDevice;
    m_modbus = modbus_new_rtu(m_device.toLocal8Bit().constData(), 9600, 'N', 8, 1);
    QVERIFY(m_modbus);
    QCOMPARE(modbus_connect(m_modbus), 0);
    // libmodbus takes seconds and microseconds apart: 5000 ms become 5 and 0, while 1500 ms would
    // become 1 and 500000.
    QCOMPARE(modbus_set_response_timeout(m_modbus, ResponseTimeoutMs / 1000,
                                         (ResponseTimeoutMs % 1000) * 1000),
             0);
}

void TestSimOcu::cleanupTestCase()
{
    // Null when initTestCase gave up before the context was created.
    if (m_modbus) {
        modbus_close(m_modbus);
        modbus_free(m_modbus);
    }
}

void TestSimOcu::init()
{
    // Qt Test calls this before each test function and each data row, so a test can compare the
    // record, or its first entry, with its own frames.
    QVERIFY(succeeded(m_standIn.control().ClearCalls()));
}

bool TestSimOcu::set(int port, const char* name, const QVariant& value)
{
    return succeeded(
        m_standIn.control().SetProperty(OcuSimNames::unitPath(port), OcuSimNames::UnitInterface,
                                        QString::fromLatin1(name), QDBusVariant(value)));
}

bool TestSimOcu::setMeter(const char* name, const QVariant& value)
{
    return succeeded(
        m_standIn.control().SetProperty(OcuSimNames::meterPath(Meter), OcuSimNames::MeterInterface,
                                        QString::fromLatin1(name), QDBusVariant(value)));
}

std::optional<Words> TestSimOcu::read(int unit, int address, int count)
{
    Words values(count, 0);
    // Drops leftover bytes so that the reply parsed is the one to this request. The address is set
    // per call because the units and the meter share one context.
    modbus_flush(m_modbus);
    modbus_set_slave(m_modbus, unit);
    if (modbus_read_registers(m_modbus, address, count, values.data()) != count) {
        // errno is handed over first thing, before another call can overwrite it.
        _failed(errno);
        return std::nullopt;
    }
    return values;
}

bool TestSimOcu::write(int unit, int address, quint16 value)
{
    modbus_flush(m_modbus);
    modbus_set_slave(m_modbus, unit);
    if (modbus_write_register(m_modbus, address, value) != 1) {
        _failed(errno);
        return false;
    }
    return true;
}

QByteArray TestSimOcu::exchange(const QByteArray& frame, int answerLength, bool appendCrc)
{
    // Raw frames use the descriptor that libmodbus has open, so the two must take turns on the
    // line. The flush drops unread input, not output on its way.
    const int fd = modbus_get_socket(m_modbus);
    ::tcflush(fd, TCIFLUSH);
    const QByteArray request = appendCrc ? RtuCrc::appended(frame) : frame;
    if (::write(fd, request.constData(), request.size()) != request.size())
        return {};
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    // A read may deliver part of a frame, so chunks are joined until the length is reached. An
    // exception answer of 5 bytes where 8 are expected is therefore returned short, after the full
    // wait.
    while (answer.size() < answerLength && timer.elapsed() < ResponseTimeoutMs) {
        pollfd line{fd, POLLIN, 0};
        if (::poll(&line, 1, int(ResponseTimeoutMs - timer.elapsed())) <= 0)
            break;
        char chunk[300];
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count > 0)
            answer.append(chunk, count);
    }
    // Covers an incomplete answer as well as an empty one. What is drained is thrown away and does
    // not become part of the result.
    if (answer.size() < answerLength)
        _drainLateAnswer();
    return answer;
}

void TestSimOcu::_failed(int error)
{
    m_lastError = error;
    // An exception is the unit's own answer: the line is in step.
    if (error > MODBUS_ENOBASE && error < EMBBADCRC)
        return;
    // Reached for ETIMEDOUT, which is a system errno, and for libmodbus's own errors from
    // EMBBADCRC on. Exceptions are numbered up from MODBUS_ENOBASE, so code 2, EMBXILADD, has
    // returned above.
    _drainLateAnswer();
}

void TestSimOcu::_drainLateAnswer()
{
    // Two limits: the line counts as quiet after 300 ms without a byte, and a line that keeps
    // talking is given up after 5 s.
    constexpr int QuietMs = 300;
    constexpr int LimitMs = 5000;
    const int fd = modbus_get_socket(m_modbus);
    QElapsedTimer waited;
    waited.start();
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < QuietMs && waited.elapsed() < LimitMs) {
        pollfd line{fd, POLLIN, 0};
        if (::poll(&line, 1, int(QuietMs - quiet.elapsed())) <= 0)
            continue;
        char chunk[300];
        if (::read(fd, chunk, sizeof chunk) > 0)
            quiet.restart();
    }
}

int TestSimOcu::exceptionStatus(int unit)
{
    // Five bytes are expected: unit, function, status and two of CRC. The -1 for a missing or
    // malformed answer lies outside the 0 to 255 of a real status, so callers can test for >= 0.
    const QByteArray answer =
        exchange(OcuFrames::exceptionStatusRequest(quint8(unit)), 3 + OcuFrames::CrcLength);
    if (!RtuCrc::isValid(answer))
        return -1;
    const std::optional<quint8> status = OcuFrames::exceptionStatusFromAnswer(quint8(unit), answer);
    return status ? *status : -1;
}

QStringList TestSimOcu::calls()
{
    QDBusPendingReply<QStringList> reply = m_standIn.control().Calls();
    reply.waitForFinished();
    return reply.value();
}

void TestSimOcu::linksTheLine()
{
    const QFileInfo link(m_device);
    QVERIFY(link.isSymLink());
    // The kernel gives out the pseudo-terminal's number, so just the directory of the target is
    // checked.
    QVERIFY2(link.symLinkTarget().startsWith(QLatin1String("/dev/pts/")),
             qPrintable(link.symLinkTarget()));
}

void TestSimOcu::readsRegisters_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("address");
    QTest::addColumn<Words>("expected");
    QTest::newRow("product id") << Unit1 << 2 << Words{3};
    QTest::newRow("hardware revision") << Unit1 << 3 << Words{3};
    QTest::newRow("software revision") << Unit1 << 4 << Words{0x0105};
    QTest::newRow("serial number 81")
        << Unit1 << 8 << OcuRegisterMap::encodeText(QStringLiteral("QLB000000000001"), 8);
    QTest::newRow("serial number 82")
        << Unit2 << 8 << OcuRegisterMap::encodeText(QStringLiteral("QLB000000000002"), 8);
    // Register 19 holds the patch number and 20 to 23 the text, 7 characters at two a register, so
    // one read of 5 words covers both.
    QTest::newRow("patch and source revision")
        << Unit1 << 19 << (Words{7} << OcuRegisterMap::encodeText(QStringLiteral("abc1234"), 4));
    // Temperatures are stored with 40 added: 25 C reads as 65, and -5 C in controlStateReadsBack
    // as 35.
    QTest::newRow("temperatures at 25 C") << Unit1 << 260 << Words{65, 65, 65, 65};
    // Currents come first, in mA, and the last three words are voltages in hundredths of a volt,
    // so 23000 is 230 V.
    QTest::newRow("measurement block") << Unit2 << 512 << Words{0, 0, 0, 0, 23000, 23000, 23000};
}

void TestSimOcu::readsRegisters()
{
    QFETCH(int, unit);
    QFETCH(int, address);
    QFETCH(Words, expected);
    const std::optional<Words> values = read(unit, address, int(expected.size()));
    QVERIFY2(values, modbus_strerror(m_lastError));
    QCOMPARE(*values, expected);
    // init() has cleared the record for this row, so a single entry also shows that the read was
    // not repeated.
    QCOMPARE(calls(), QStringList{QStringLiteral("modbus.ReadHoldingRegisters(%1, %2, %3)")
                                      .arg(unit)
                                      .arg(address)
                                      .arg(expected.size())});
}

void TestSimOcu::writesRegisters_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("value");
    // Register 256 counts quarters of an ampere: 64 is 16 A, and the 20 * 4 further down is 20 A.
    QTest::newRow("charge current 16 A") << Unit1 << 256 << 64;
    QTest::newRow("configuration") << Unit1 << 257 << 0x202f;
    QTest::newRow("cp mode") << Unit1 << 773 << 1;
    QTest::newRow("current feed") << Unit2 << 513 << 16250;
}

void TestSimOcu::writesRegisters()
{
    QFETCH(int, unit);
    QFETCH(int, address);
    QFETCH(int, value);
    QVERIFY2(write(unit, address, quint16(value)), modbus_strerror(m_lastError));
    // The value is read back before the record is looked at, so the write is entry 0 there and
    // this read entry 1.
    QCOMPARE(read(unit, address, 1), std::optional<Words>(Words{quint16(value)}));
    QCOMPARE(
        calls().value(0),
        QStringLiteral("modbus.WriteSingleRegister(%1, %2, %3)").arg(unit).arg(address).arg(value));
}

void TestSimOcu::refusesBadRequests_data()
{
    QTest::addColumn<bool>("isWrite");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("valueOrCount");
    QTest::addColumn<int>("error");
    QTest::newRow("read the gap at 17") << false << 17 << 1 << EMBXILADD;
    // Ten registers from 8 end at 17, the gap of the row above: one unmapped register refuses the
    // whole read.
    QTest::newRow("read across the gap") << false << 8 << 10 << EMBXILADD;
    QTest::newRow("read beyond the map") << false << 774 << 1 << EMBXILADD;
    QTest::newRow("write a status register") << true << 258 << 0 << EMBXILADD;
    QTest::newRow("write the product id") << true << 2 << 3 << EMBXILADD;
    // 0x0140 is the valid 16 A (0x40) plus bit 8, and 0x4040 in the next row the same 16 A plus
    // bit 14, so the refusal comes from the added bit.
    QTest::newRow("charge control reserved bit") << true << 256 << 0x0140 << EMBXILVAL;
    QTest::newRow("phase output on a metering unit") << true << 256 << 0x4040 << EMBXILVAL;
    QTest::newRow("configuration bit 4") << true << 257 << 0x0010 << EMBXILVAL;
    QTest::newRow("both lock bits") << true << 257 << 0x0060 << EMBXILVAL;
    // Commands are single bits, and 3 sets two of them. The 16 in the next row is the erase, which
    // the boot loader does take.
    QTest::newRow("two commands at once") << true << 7 << 3 << EMBXILVAL;
    QTest::newRow("erase in the application") << true << 7 << 16 << EMBXILVAL;
    QTest::newRow("cp mode 3") << true << 773 << 3 << EMBXILVAL;
}

void TestSimOcu::refusesBadRequests()
{
    QFETCH(bool, isWrite);
    QFETCH(int, address);
    QFETCH(int, valueOrCount);
    QFETCH(int, error);
    // An empty optional and a false write come down to one bool. The column valueOrCount is the
    // value of a write or the register count of a read.
    const bool done = isWrite ? write(Unit1, address, quint16(valueOrCount))
                              : bool(read(Unit1, address, valueOrCount));
    QVERIFY(!done);
    QCOMPARE(m_lastError, error);
}

void TestSimOcu::refusedWritesFail()
{
    // A unit that stops taking certain writes, for the master's retries.
    QVERIFY(set(1, "RefusedWrites", QStringLiteral("256, 7")));
    // Both listed addresses fail with exception 4, while register 257 of this unit and register
    // 256 of the other are still written: the refusal goes by unit and address.
    QVERIFY(!write(Unit1, 256, 64));
    QCOMPARE(m_lastError, EMBXSFAIL);
    QVERIFY(!write(Unit1, 7, quint16(OcuRegisterMap::OcuGeneralCommand::Unlock)));
    QCOMPARE(m_lastError, EMBXSFAIL);
    QVERIFY(write(Unit1, 257, 0x202f));
    QVERIFY(write(Unit2, 256, 64));
    QVERIFY(set(1, "RefusedWrites", QString()));
    // Shows that the refusal is lifted, and brings the offered current of both units back to 0 for
    // the tests that follow.
    QVERIFY(write(Unit1, 256, 0));
    QVERIFY(write(Unit2, 256, 0));
}

void TestSimOcu::controlStateReadsBack()
{
    QVERIFY(set(1, "CpState", 1));
    QVERIFY(set(1, "CableRating", 32));
    QVERIFY(set(1, "FuseFeedback", true));
    QVERIFY(set(1, "ChargeErrorStatus", 0x8001));
    QVERIFY(set(1, "TemperatureEnergyMeter", -5));
    QVERIFY(set(1, "TemperatureNTC", 30));
    QVERIFY(set(1, "CurrentL1", 16.0));
    QVERIFY(set(1, "CurrentL2", 15.5));
    QVERIFY(set(1, "VoltageL1", 230.12));
    QVERIFY(set(1, "Energy", 0x12345));
    QVERIFY(set(1, "RelayCounterHard", 120));
    QVERIFY(set(1, "RelayCounterSoft", 4));

    // One read covers 258 to 265: status word, charge errors, four temperatures, the control pilot
    // level and the self-test result that commandsInApplication looks at.
    const std::optional<Words> status = read(Unit1, 258, 8);
    QVERIFY2(status, modbus_strerror(m_lastError));
    QCOMPARE(OcuRegisterMap::cpState(status->at(0)), 1);
    QCOMPARE(int(OcuRegisterMap::cableRatingAmperes(OcuRegisterMap::cableCode(status->at(0)))), 32);
    QVERIFY(status->at(0) & OcuRegisterMap::FuseFeedback);
    QCOMPARE(int(status->at(1)), 0x8001);
    // The outer two were set, -5 + 40 = 35 and 30 + 40 = 70; the inner two still show 25 C.
    QCOMPARE(status->mid(2, 4), (Words{35, 65, 65, 70}));
    QCOMPARE(OcuRegisterMap::controlPilotVoltage(status->at(6)), 9.0f); // state B
    QCOMPARE(read(Unit1, 512, 7),
             std::optional<Words>(Words{16000, 15500, 0, 0, 23012, 23000, 23000}));
    // Energy spans two registers, high word first: 0x12345 splits into 0x0001 and 0x2345.
    QCOMPARE(read(Unit1, 519, 2), std::optional<Words>(Words{0x0001, 0x2345}));
    QCOMPARE(read(Unit1, 768, 2), std::optional<Words>(Words{120, 4}));
    // The other unit is not touched.
    QCOMPARE(OcuRegisterMap::cpState(read(Unit2, 258, 1).value_or(Words{7}).at(0)), 0);

    // Puts back the state that decides about charging. The temperatures, currents and counters
    // keep the values set here.
    QVERIFY(set(1, "CpState", 0));
    QVERIFY(set(1, "CableRating", 0));
    QVERIFY(set(1, "FuseFeedback", false));
    QVERIFY(set(1, "ChargeErrorStatus", 0));
}

void TestSimOcu::exceptionStatusReportsChanges()
{
    // Whatever happened before is reported once; then the byte is quiet.
    QVERIFY(exceptionStatus(Unit2) >= 0);
    // Reading the status is what clears it: no register is read between the two requests, and the
    // second answer is 0.
    QCOMPARE(exceptionStatus(Unit2), 0);

    QVERIFY(set(2, "CpState", 2));
    QCOMPARE(exceptionStatus(Unit2), int(OcuRegisterMap::ChargeControllerStatusChanged));
    QCOMPARE(OcuRegisterMap::cpState(read(Unit2, 258, 1).value_or(Words{7}).at(0)), 2);

    QVERIFY(set(2, "ChargeErrorStatus", 0x4000));
    QCOMPARE(exceptionStatus(Unit2), int(OcuRegisterMap::ChargeErrorStatusChanged));
    QCOMPARE(exceptionStatus(Unit2), 0);

    QVERIFY(set(2, "CpState", 0));
    QVERIFY(set(2, "ChargeErrorStatus", 0));
    // Changes since the last request add up in one byte, and going back to 0 counts as a change
    // too.
    QCOMPARE(exceptionStatus(Unit2), int(OcuRegisterMap::ChargeControllerStatusChanged |
                                         OcuRegisterMap::ChargeErrorStatusChanged));
    QCOMPARE(calls().value(0), QStringLiteral("modbus.ReadExceptionStatus(82)"));
}

void TestSimOcu::resetIsReportedAndAcknowledged()
{
    QVERIFY(exceptionStatus(Unit1) >= 0);
    // Writing the configuration clears ConfigurationMissing, so that the reset below has something
    // to set again.
    QVERIFY(write(Unit1, 257, 0x202f));
    // A failed read falls back to 0xffff, which leaves the masked bit set and fails the check.
    // Where a bit is expected to be set, the fallback is 0 for the same reason.
    QCOMPARE(read(Unit1, 5, 1).value_or(Words{0xffff}).at(0) & OcuRegisterMap::ConfigurationMissing,
             0);

    // A watchdog reset: reported with every register to read, the configuration lost.
    QVERIFY(set(1, "ResetStatus", int(OcuRegisterMap::resetReasonBit(3))));
    QCOMPARE(exceptionStatus(Unit1), 0xf0);
    const quint16 reasons = read(Unit1, 6, 1).value_or(Words{0}).at(0);
    QVERIFY(reasons & 0x2000);
    QVERIFY(reasons & OcuRegisterMap::ResetSummaryBit);
    QVERIFY(read(Unit1, 5, 1).value_or(Words{0}).at(0) & OcuRegisterMap::ConfigurationMissing);
    QCOMPARE(read(Unit1, 257, 1), std::optional<Words>(Words{0}));

    // A reason is cleared by writing its own bit, not by writing 0. The summary bit outlasts the
    // reasons and is acknowledged last, after which the register reads 0.
    for (const int code : OcuRegisterMap::resetReasons(reasons))
        QVERIFY(write(Unit1, 6, OcuRegisterMap::resetReasonBit(code)));
    QVERIFY(read(Unit1, 6, 1).value_or(Words{0}).at(0) == OcuRegisterMap::ResetSummaryBit);
    QVERIFY(write(Unit1, 6, OcuRegisterMap::ResetSummaryBit));
    QCOMPARE(read(Unit1, 6, 1), std::optional<Words>(Words{0}));
    QCOMPARE(exceptionStatus(Unit1), 0);
}

void TestSimOcu::contactorFollowsChargeRequest()
{
    QVERIFY(write(Unit1, 257, 0x202f)); // three phases
    QVERIFY(write(Unit1, 256, 64));
    // Taken as the starting count, because controlStateReadsBack set this counter to 4. One
    // closing must add exactly 1.
    const quint16 cycles = read(Unit1, 769, 1).value_or(Words{0}).at(0);
    // Configuration and 16 A are already written, so this state is the last condition missing: the
    // output closes and the contact feedback follows.
    QVERIFY(set(1, "CpState", 2));
    const quint16 closed = read(Unit1, 258, 1).value_or(Words{0}).at(0);
    QCOMPARE(OcuRegisterMap::cpState(closed), 2);
    QCOMPARE(closed & (OcuRegisterMap::ContactorOutput | OcuRegisterMap::ContactorFeedbackMask),
             OcuRegisterMap::ContactorOutput | OcuRegisterMap::ContactorFeedbackMask);
    QCOMPARE(read(Unit1, 769, 1), std::optional<Words>(Words{quint16(cycles + 1)}));

    // No current offered: open again.
    QVERIFY(write(Unit1, 256, 0));
    QCOMPARE(read(Unit1, 258, 1).value_or(Words{0xffff}).at(0) & OcuRegisterMap::ContactorOutput,
             0);

    // Steered by hand: a welded L1 contact with the output off.
    QVERIFY(set(1, "AutoContactor", false));
    QVERIFY(set(1, "ContactorL1", true));
    const quint16 welded = read(Unit1, 258, 1).value_or(Words{0}).at(0);
    QCOMPARE(welded & (OcuRegisterMap::ContactorOutput | OcuRegisterMap::ContactorFeedbackMask),
             int(OcuRegisterMap::ContactorFeedbackL1));

    QVERIFY(set(1, "AutoContactor", true));
    QVERIFY(set(1, "ContactorL1", false));
    QVERIFY(set(1, "CpState", 0));
}

void TestSimOcu::vehicleDrawsTheOffer_data()
{
    QTest::addColumn<quint16>("configuration");
    QTest::addColumn<double>("demand");
    QTest::addColumn<double>("demandL2L3");
    QTest::addColumn<int>("offer");
    // The expected current is the smaller of demand and offer, in mA: 16 A wanted and 10 A offered
    // give 10000. A phase without demand, or one that the configuration leaves out, draws 0.
    QTest::addColumn<Words>("drawn");
    // 0x202f: three phases with the unit's own meter; 0x202e: one phase.
    QTest::newRow("32 A offered, 16 A wanted")
        << quint16(0x202f) << 16.0 << 16.0 << 32 << Words{16000, 16000, 16000};
    QTest::newRow("32 A offered and wanted")
        << quint16(0x202f) << 32.0 << 32.0 << 32 << Words{32000, 32000, 32000};
    QTest::newRow("10 A") << quint16(0x202f) << 16.0 << 16.0 << 10 << Words{10000, 10000, 10000};
    QTest::newRow("6 A") << quint16(0x202f) << 16.0 << 16.0 << 6 << Words{6000, 6000, 6000};
    QTest::newRow("one-phase vehicle")
        << quint16(0x202f) << 16.0 << 0.0 << 32 << Words{16000, 0, 0};
    QTest::newRow("one-phase outlet")
        << quint16(0x202e) << 16.0 << 16.0 << 32 << Words{16000, 0, 0};
}

void TestSimOcu::vehicleDrawsTheOffer()
{
    QFETCH(quint16, configuration);
    QFETCH(double, demand);
    QFETCH(double, demandL2L3);
    QFETCH(int, offer);
    QFETCH(Words, drawn);
    constexpr int RampMs = 1000;
    QVERIFY(set(2, "RampMs", RampMs));
    QVERIFY(set(2, "DemandL1", demand));
    QVERIFY(set(2, "DemandL2", demandL2L3));
    QVERIFY(set(2, "DemandL3", demandL2L3));
    QVERIFY(write(Unit2, 257, configuration));
    QVERIFY(set(2, "CpState", 2));
    // From a steady 20 A on every phase the vehicle ramps to the new offer, not at once.
    QVERIFY(write(Unit2, 256, 20 * 4));
    // The lower of 20 A and the demand: 16000 mA for a vehicle that wants 16 A, 20000 for the one
    // that wants 32 A. Waiting for it gives the ramp a settled start.
    const quint16 steady = quint16(qMin(20.0, demand) * 1000);
    QTRY_COMPARE_WITH_TIMEOUT(read(Unit2, 512, 1), std::optional<Words>(Words{steady}),
                              SettleTimeoutMs);
    const std::optional<Words> before = read(Unit2, 512, 3);
    QVERIFY(before);
    QVERIFY(write(Unit2, 256, quint16(offer * 4)));
    QElapsedTimer changed;
    changed.start();
    const std::optional<Words> ramping = read(Unit2, 512, 1);
    QVERIFY(ramping);
    // Checked only where it can tell something: the read came back within 250 ms of the 1 s ramp,
    // and the row does change the current. With 16 A wanted and 32 A offered, 16000 stays 16000.
    if (changed.elapsed() < RampMs / 4 && drawn.at(0) != before->at(0))
        QVERIFY(ramping->at(0) != drawn.at(0));
    QTRY_COMPARE_WITH_TIMEOUT(read(Unit2, 512, 3), std::optional<Words>(drawn),
                              RampMs + SettleTimeoutMs);
    // Power and energy follow what is drawn.
    const auto energy = [this]() -> std::optional<quint32> {
        const std::optional<Words> words = read(Unit2, 519, 2);
        if (!words)
            return std::nullopt;
        // Both words are joined, high one first, because the low word alone would seem to fall
        // when it wraps from 0xffff to 0.
        return (quint32(words->at(0)) << 16) | words->at(1);
    };
    const std::optional<quint32> counted = energy();
    QVERIFY(counted);
    QTest::qWait(500);
    const std::optional<quint32> later = energy();
    QVERIFY(later);
    QVERIFY(*later > *counted);

    // Ends the charge, so that the next row starts with nothing offered and no vehicle connected.
    QVERIFY(write(Unit2, 256, 0));
    QVERIFY(set(2, "CpState", 0));
}

void TestSimOcu::vehicleDrawsNothingUntilCharging()
{
    QVERIFY(set(2, "DemandL1", 16.0));
    QVERIFY(set(2, "DemandL2", 16.0));
    QVERIFY(set(2, "DemandL3", 16.0));
    QVERIFY(write(Unit2, 257, 0x202f));
    // Connected and ready, nothing offered yet: the contactor is open.
    QVERIFY(set(2, "CpState", 2));
    QVERIFY(write(Unit2, 256, 0));
    QCOMPARE(read(Unit2, 512, 3), std::optional<Words>(Words{0, 0, 0}));
    // Offered, but the vehicle does not ask (state B).
    QVERIFY(set(2, "CpState", 1));
    QVERIFY(write(Unit2, 256, 64));
    // Gives a current that ought not to flow the time to rise before 0 is read.
    QTest::qWait(300);
    QCOMPARE(read(Unit2, 512, 3), std::optional<Words>(Words{0, 0, 0}));
    // Charging, then the contactor opens: the current stops at once.
    QVERIFY(set(2, "CpState", 2));
    QTRY_COMPARE_WITH_TIMEOUT(read(Unit2, 512, 1), std::optional<Words>(Words{16000}),
                              SettleTimeoutMs);
    QVERIFY(write(Unit2, 256, 0));
    // Compared without polling although the 1 s ramp of the test before is still set: an opened
    // contactor cuts the current instead of ramping it down.
    QCOMPARE(read(Unit2, 512, 3), std::optional<Words>(Words{0, 0, 0}));
    // A fixed current is drawn whatever the offer: the overcurrent case.
    QVERIFY(write(Unit2, 256, 10 * 4));
    QVERIFY(set(2, "CurrentL1", 20.0));
    QCOMPARE(read(Unit2, 512, 1), std::optional<Words>(Words{20000}));
    // A negative value ends the fixed current. The phase follows the offer again, here the smaller
    // of 16 A and 10 A, and gets there over the ramp, hence the polling.
    QVERIFY(set(2, "CurrentL1", -1.0));
    QTRY_COMPARE_WITH_TIMEOUT(read(Unit2, 512, 1), std::optional<Words>(Words{10000}),
                              SettleTimeoutMs);

    QVERIFY(write(Unit2, 256, 0));
    QVERIFY(set(2, "CpState", 0));
}

void TestSimOcu::commandsInApplication()
{
    QVERIFY(write(Unit1, 7, quint16(OcuRegisterMap::OcuGeneralCommand::Lock)));
    QVERIFY(read(Unit1, 258, 1).value_or(Words{0}).at(0) & OcuRegisterMap::LockFeedback);
    QVERIFY(write(Unit1, 7, quint16(OcuRegisterMap::OcuGeneralCommand::Unlock)));
    QCOMPARE(read(Unit1, 258, 1).value_or(Words{0xffff}).at(0) & OcuRegisterMap::LockFeedback, 0);

    // The self-test shows in the system status while it runs, then leaves its result.
    QVERIFY(set(1, "SelfTestDurationMs", 100));
    QVERIFY(set(1, "SelfTestResult", 9));
    // Collects the changes still pending, so that the SystemStatusChanged below comes from the
    // self-test.
    QVERIFY(exceptionStatus(Unit1) >= 0);
    QVERIFY(write(Unit1, 7, quint16(OcuRegisterMap::OcuGeneralCommand::RunRcdSelfTest)));
    QVERIFY(read(Unit1, 5, 1).value_or(Words{0}).at(0) & OcuRegisterMap::RcdSelfTestRunning);
    QVERIFY(exceptionStatus(Unit1) & OcuRegisterMap::SystemStatusChanged);
    // A failed read counts as 0xffff, so the test is taken as still running and the register is
    // read again.
    QTRY_COMPARE_WITH_TIMEOUT(read(Unit1, 5, 1).value_or(Words{0xffff}).at(0) &
                                  OcuRegisterMap::RcdSelfTestRunning,
                              0, SettleTimeoutMs);
    // The start was reported and cleared by the request above, so this bit stands for the end of
    // the self-test.
    QVERIFY(exceptionStatus(Unit1) & OcuRegisterMap::SystemStatusChanged);
    QCOMPARE(read(Unit1, 265, 1), std::optional<Words>(Words{9}));
    QVERIFY(set(1, "SelfTestResult", 0));
}

void TestSimOcu::phaseSwitchingUnit()
{
    QVERIFY(set(2, "ProductFamily", int(OcuProductFamily::PhaseSwitching)));
    // Register 2 follows the kind of program: 1 for phase switching, 3 for metering, 2 while the
    // boot loader runs.
    QCOMPARE(read(Unit2, 2, 1), std::optional<Words>(Words{1}));
    // Phase output bits are taken; there is no measurement block.
    QVERIFY(write(Unit2, 256, OcuRegisterMap::withPhaseOutput(64, 2)));
    // Taking phase output bits does not mean taking them in combination: these two together are
    // refused as a bad value.
    QVERIFY(!write(Unit2, 256, 0x8000 | 0x2000));
    QCOMPARE(m_lastError, EMBXILVAL);
    QVERIFY(!read(Unit2, 512, 1));
    QCOMPARE(m_lastError, EMBXILADD);
    QVERIFY(!write(Unit2, 512, 1000));
    QCOMPARE(m_lastError, EMBXILADD);
    // firmwareTransferInBootloader expects product id 3 from this unit after its restart, so the
    // family is put back.
    QVERIFY(set(2, "ProductFamily", int(OcuProductFamily::Metering)));
    QVERIFY(write(Unit2, 256, 0));
}

void TestSimOcu::firmwareTransferInBootloader()
{
    // Long enough that the read below surely comes while the unit restarts.
    constexpr int RestartMs = 300;
    QVERIFY(set(2, "RestartDelayMs", RestartMs));
    QVERIFY(set(2, "ImageSoftwareRevision", 0x0106));
    QVERIFY(set(2, "ImageVersionAdd", 2));
    QVERIFY(set(2, "ImageVersionSha", QStringLiteral("def5678")));
    const auto command = [this](OcuRegisterMap::OcuGeneralCommand value) {
        // Sent as a raw frame so that the answer itself can be judged. The strict check, asked for
        // by the last argument, turns down the value 0 with which a boot loader refuses a command.
        const QByteArray request = OcuFrames::commandWriteRequest(Unit2, 7, quint8(value));
        const QByteArray answer = exchange(request, 8);
        return RtuCrc::isValid(answer) && OcuFrames::commandWriteAnswerOk(request, answer, true);
    };

    // The application takes the command as a register write and goes silent to restart.
    QElapsedTimer restart;
    restart.start();
    QVERIFY(write(Unit2, 7, quint16(OcuRegisterMap::OcuGeneralCommand::RebootToBootloader)));
    QVERIFY(!read(Unit2, 2, 1));
    QCOMPARE(m_lastError, ETIMEDOUT);
    // The time spent on the unanswered read counts towards the restart, so just what is left of
    // it, plus 10 ms, is waited.
    QTest::qWait(int(RestartMs + 10 - restart.elapsed()));
    QCOMPARE(read(Unit2, 2, 1), std::optional<Words>(Words{2}));
    QCOMPARE(exceptionStatus(Unit2), int(OcuRegisterMap::BootloaderRunning));
    QCOMPARE(read(Unit2, 5, 1).value_or(Words{0xffff}).at(0) & OcuRegisterMap::ApplicationInvalid,
             0);
    // The boot loader reports its own revision here; 0x0106 shows once the application has
    // started.
    QCOMPARE(read(Unit2, 4, 1), std::optional<Words>(Words{0x11}));
    QVERIFY(!read(Unit2, 256, 1));
    QCOMPARE(m_lastError, EMBXILADD);

    // The order counts: without flash programming enabled the erase is refused, as
    // bootloaderRefusals shows. A successful erase marks the application invalid.
    QVERIFY(command(OcuRegisterMap::OcuGeneralCommand::EnableFlashProgramming));
    QVERIFY(command(OcuRegisterMap::OcuGeneralCommand::EraseApplication));
    QVERIFY(read(Unit2, 5, 1).value_or(Words{0}).at(0) & OcuRegisterMap::ApplicationInvalid);

    const QByteArray record = OcuFrames::fileRecordRequest(Unit2, 1, 0, {0x0102, 0x0304});
    // The answer repeats the request. The record carries no CRC yet, so the CRC's length is added
    // to get the size to wait for.
    const QByteArray echo = exchange(record, int(record.size()) + OcuFrames::CrcLength);
    QVERIFY(RtuCrc::isValid(echo));
    QVERIFY(OcuFrames::fileRecordAnswerOk(record, echo));

    QVERIFY(command(OcuRegisterMap::OcuGeneralCommand::StartApplication));
    QTest::qWait(RestartMs + 10);
    QCOMPARE(read(Unit2, 2, 1), std::optional<Words>(Words{3}));
    QCOMPARE(read(Unit2, 4, 1), std::optional<Words>(Words{0x0106}));
    // Patch number and text now match the Image properties set at the start of the test.
    QCOMPARE(read(Unit2, 19, 5), std::optional<Words>(Words{2} << OcuRegisterMap::encodeText(
                                                          QStringLiteral("def5678"), 4)));
    QVERIFY(exceptionStatus(Unit2) & OcuRegisterMap::UnitWasReset);

    const QStringList frames = calls();
    // Command 16 is the erase. The words of the file record are logged in decimal, 0x0102 as 258
    // and 0x0304 as 772.
    QVERIFY2(frames.contains(QStringLiteral("modbus.WriteSingleRegister(82, 7, 16)")),
             qPrintable(frames.join(QLatin1Char('\n'))));
    QVERIFY2(frames.contains(QStringLiteral("modbus.WriteFileRecord(82, 1, 0, [258, 772])")),
             qPrintable(frames.join(QLatin1Char('\n'))));
    QVERIFY(set(2, "ImageSoftwareRevision", 0));
    QVERIFY(set(2, "RestartDelayMs", 200));
}

void TestSimOcu::bootloaderRefusals()
{
    // The file-record function belongs to the boot loader.
    const QByteArray record = OcuFrames::fileRecordRequest(Unit1, 1, 0, {0x0102});
    // 0x51 is unit 81, 0x95 is function 0x15 with the exception bit 0x80, and 01 is the code for a
    // function that is not served.
    QCOMPARE(exchange(record, 5), RtuCrc::appended(bytes("519501")));

    QVERIFY(set(1, "Bootloader", true));
    QCOMPARE(read(Unit1, 2, 1), std::optional<Words>(Words{2}));
    // No flash programming enabled: nothing is erased or written.
    const QByteArray erase = OcuFrames::commandWriteRequest(Unit1, 7, 16);
    // A refused command comes back as an ordinary write answer with value 0 in place of 16,
    // whereas the file record in the next check gets exception 4.
    QCOMPARE(exchange(erase, 8), RtuCrc::appended(bytes("510600070000")));
    QCOMPARE(exchange(record, 5), RtuCrc::appended(bytes("519504")));
    QVERIFY(
        !(read(Unit1, 5, 1).value_or(Words{0xffff}).at(0) & OcuRegisterMap::ApplicationInvalid));

    // A boot loader that refuses everything answers 0, which only the loose check takes.
    QVERIFY(set(1, "BootloaderAccepts", false));
    const QByteArray enable = OcuFrames::commandWriteRequest(Unit1, 7, 4);
    const QByteArray refused = exchange(enable, 8);
    QVERIFY(!OcuFrames::commandWriteAnswerOk(enable, refused, true));
    QVERIFY(OcuFrames::commandWriteAnswerOk(enable, refused, false));
    QVERIFY(set(1, "BootloaderAccepts", true));

    QVERIFY(set(1, "Bootloader", false));
    QCOMPARE(read(Unit1, 2, 1), std::optional<Words>(Words{3}));
}

void TestSimOcu::unansweredFrames()
{
    // A bad CRC: no answer, recorded, and the line serves the next request once it is quiet.
    const QByteArray good = RtuCrc::appended(bytes("510300020001"));
    QByteArray corrupt = good;
    // XOR with a value other than 0 changes the byte whatever it was, so the CRC cannot match. The
    // false below keeps exchange() from appending a fresh one.
    corrupt[corrupt.size() - 1] = char(corrupt.at(corrupt.size() - 1) ^ 0x5a);
    QVERIFY(exchange(corrupt, 7, false).isEmpty());
    QTest::qWait(LineSettleMs);
    QCOMPARE(read(Unit1, 2, 1), std::optional<Words>(Words{3}));

    // No unit at 83.
    QVERIFY(exchange(bytes("530300020001"), 7).isEmpty());

    // A silent unit lets the master time out.
    QVERIFY(set(1, "Answering", false));
    QVERIFY(!read(Unit1, 2, 1));
    QCOMPARE(m_lastError, ETIMEDOUT);
    QVERIFY(set(1, "Answering", true));

    // A function the units do not serve.
    Words values(1, 0);
    // read() sends function 3, so function 4 is called directly, with its own flush and address,
    // and its error is taken from errno instead of m_lastError.
    modbus_flush(m_modbus);
    modbus_set_slave(m_modbus, Unit1);
    QCOMPARE(modbus_read_input_registers(m_modbus, 2, 1, values.data()), -1);
    QCOMPARE(errno, EMBXILFUN);

    // Frames that got no answer are recorded too: the bad CRC, the absent unit 83 and the silent
    // unit 81. Function 4 appears as a plain request with its data bytes.
    QCOMPARE(
        calls(),
        (QStringList{
            QStringLiteral("modbus.BadFrame(\"%1\")").arg(QString::fromLatin1(corrupt.toHex(' '))),
            QStringLiteral("modbus.ReadHoldingRegisters(81, 2, 1)"),
            QStringLiteral("modbus.ReadHoldingRegisters(83, 2, 1)"),
            QStringLiteral("modbus.ReadHoldingRegisters(81, 2, 1)"),
            QStringLiteral("modbus.Request(81, 4, \"00 02 00 01\")"),
        }));
}

void TestSimOcu::meterRegisters_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<Words>("expected");
    QTest::addColumn<int>("error"); // 0: read

    QTest::newRow("identification code") << 0x0b << 1 << Words{1843} << 0;
    QTest::newRow("firmware") << 0x302 << 1 << Words{0x1234} << 0;
    // 0xff38 is -200 as a signed 16-bit word.
    QTest::newRow("temperature") << 0x307 << 1 << Words{0xff38} << 0;
    QTest::newRow("session idle") << 0x7100 << 2 << Words{0, 0} << 0;
    QTest::newRow("key type") << 0x24ff << 1 << Words{1} << 0;
    // The block has 2032 registers from 0x7110, and 125 is the most that one Modbus read may ask
    // for. This read ends on the last register; the next row starts there and reaches one beyond.
    QTest::newRow("whole record block") << 0x7110 + 2032 - 125 << 125 << Words(125, 0) << 0;
    QTest::newRow("past the record block") << 0x7110 + 2032 - 1 << 2 << Words{} << int(EMBXILADD);
    QTest::newRow("no such register") << 0x9000 << 1 << Words{} << int(EMBXILADD);
    QTest::newRow("too many") << 0x7110 << 126 << Words{} << int(EMBXILVAL);
}

// The meter's image, read as the daemon reads it.
void TestSimOcu::meterRegisters()
{
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(Words, expected);
    QFETCH(int, error);
    if (count > MODBUS_MAX_READ_REGISTERS) {
        // libmodbus refuses it itself: the raw request.
        QByteArray frame = bytes("0103");
        // Modbus sends the high byte first: address 0x7110 becomes 71 10 and the count 126 becomes
        // 00 7e.
        frame.append(char(address >> 8)).append(char(address & 0xff));
        frame.append(char(count >> 8)).append(char(count & 0xff));
        // 0x83 is function 3 with the exception bit 0x80, followed by code 3. left(3) keeps the
        // CRC out of the comparison.
        QCOMPARE(exchange(frame, 5).left(3), bytes("018303"));
        return;
    }
    const std::optional<Words> values = read(Meter, address, count);
    if (error == 0) {
        QVERIFY(values);
        QCOMPARE(*values, expected);
    } else {
        QVERIFY(!values);
        QCOMPARE(m_lastError, error);
    }
}

// 'B' and 'E' answered after their delays, the record from 0x7110, the acknowledgement, and the
// meter's frames in the line's record.
void TestSimOcu::meterSession()
{
    QVERIFY(setMeter("BeginDelayMs", 50));
    QVERIFY(setMeter("EndDelayMs", 50));
    QVERIFY(setMeter("RecordDelayMs", 100));
    QVERIFY(setMeter("Record", QStringLiteral("abc")));
    const Words clock{0x6767, 0x1234, 0xffc4, 0, 1};
    modbus_flush(m_modbus);
    modbus_set_slave(m_modbus, Meter);
    QCOMPARE(modbus_write_registers(m_modbus, 0x7031, int(clock.size()), clock.data()), 5);
    QCOMPARE(read(Meter, 0x7031, 5), std::optional<Words>(clock));

    QVERIFY(write(Meter, 0x7040, 'B'));
    // Still 0 right after 'B', as the start takes the 50 ms of BeginDelayMs. Then 0x7045 turns to
    // 1, and 0x7100 shows 1 as well.
    QCOMPARE(read(Meter, 0x7045, 1), std::optional<Words>(Words{0}));
    QTRY_COMPARE(read(Meter, 0x7045, 1), std::optional<Words>(Words{1}));
    QCOMPARE(read(Meter, 0x7100, 1), std::optional<Words>(Words{1}));

    QVERIFY(write(Meter, 0x7040, 'E'));
    QTRY_COMPARE(read(Meter, 0x7045, 1), std::optional<Words>(Words{0}));
    // The session is over, but the record takes its own 100 ms, so 0x7100 still reads 1. It then
    // turns to 2, with the length in registers beside it: 3 characters take 2.
    QCOMPARE(read(Meter, 0x7100, 1), std::optional<Words>(Words{1}));
    QTRY_COMPARE(read(Meter, 0x7100, 2), std::optional<Words>(Words{2, 2}));
    // Two characters a register, the first in the high byte: "abc" is 0x6162 and 0x6300, filled up
    // with a zero byte.
    QCOMPARE(read(Meter, 0x7110, 2), std::optional<Words>(Words{0x6162, 0x6300}));
    QVERIFY(write(Meter, 0x7100, 0));
    QCOMPARE(read(Meter, 0x7100, 1), std::optional<Words>(Words{0}));

    const QStringList frames = calls();
    QVERIFY(frames.contains(
        QStringLiteral("modbus.WriteMultipleRegisters(1, 28721, [26471, 4660, 65476, 0, 1])")));
    // The record is in decimal: 28736 is 0x7040 and 69 is 'E', 28944 is 0x7110 and 28928 is
    // 0x7100.
    QVERIFY(frames.contains(QStringLiteral("modbus.WriteSingleRegister(1, 28736, 69)")));
    QVERIFY(frames.contains(QStringLiteral("modbus.ReadHoldingRegisters(1, 28944, 2)")));
    QVERIFY(frames.contains(QStringLiteral("modbus.WriteSingleRegister(1, 28928, 0)")));
}

// Register values set from outside, exceptions and silence.
void TestSimOcu::meterFaults()
{
    // Pairs of address and value, in hexadecimal or decimal. 2033 is one more than the 2032
    // registers of the record block.
    QVERIFY(setMeter("Registers", QStringLiteral("0x7100=4,0x7101=2033,0x24ff=2")));
    QCOMPARE(read(Meter, 0x7100, 2), std::optional<Words>(Words{4, 2033}));
    QCOMPARE(read(Meter, 0x24ff, 1), std::optional<Words>(Words{2}));
    // Puts back the values that meterRegisters reads from these addresses: 0, 0 and 1.
    QVERIFY(setMeter("Registers", QStringLiteral("0x7100=0,0x7101=0,0x24ff=1")));

    QVERIFY(setMeter("ExceptionCode", 4));
    QVERIFY(!read(Meter, 0x0b, 1));
    QCOMPARE(m_lastError, int(EMBXSFAIL));
    // 0 switches the exceptions off again, so that the failure below comes from silence alone.
    QVERIFY(setMeter("ExceptionCode", 0));

    QVERIFY(setMeter("Answering", false));
    QVERIFY(!read(Meter, 0x0b, 1));
    QCOMPARE(m_lastError, int(ETIMEDOUT));
    // The control units on the line answer meanwhile.
    QVERIFY(read(Unit1, 2, 1));
    QVERIFY(setMeter("Answering", true));
    QTest::qWait(LineSettleMs);
    QCOMPARE(read(Meter, 0x0b, 1), std::optional<Words>(Words{1843}));
}

// Creates a core application without a graphical platform; its event loop is what the qWait and
// QTRY calls run.
QTEST_GUILESS_MAIN(TestSimOcu)
#include "tst_simocu.moc"
