/*
 * Steps the EM580 driver by hand and compares what it reports with what the simulated meter
 * received. Each case puts registers or delays into the peer, calls the driver on the test's own
 * Modbus context, and then looks at three things: the signals of the ModbusMeter, the writes the
 * peer saw, and the log. Nothing runs in the background here, so a command that has to wait for
 * the meter goes on only while the test calls runDueStep or poll. The shortened timing set once at
 * the start and the delays given to the peer belong together, and changing one side can turn a
 * case into another.
 */
#include "capturedlog.h"
#include "energymetersessiontypes.h"
#include "freeport.h"
#include "meterpeer.h"
#include "modbusem580.h"
#include "modbusmeter.h"
#include "sessionparameters.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using State = EnergyMeterSessionTypes::EnergyMeterState;
using Field = OcmfTypes::SessionParameters;

namespace {

constexpr quint8 Unit = 1;
constexpr int OcmfStateRegister = 0x7100;
constexpr int OcmfLengthRegister = 0x7101;
constexpr int OcmfDataRegister = 0x7110;
constexpr int ChargingStatusRegister = 0x7045;

// Registers of a text, two bytes each, high byte first, as the meter stores its record.
QStringList textRegisters(const QByteArray& text)
{
    // An odd last byte is paired with zero: "abc" becomes 0x6162 and 0x6300, sent as "24930" and
    // "25344". The casts to quint8 keep bytes above 0x7F from turning negative before they are
    // shifted.
    QStringList words;
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int high = quint8(text.at(i));
        const int low = i + 1 < text.size() ? quint8(text.at(i + 1)) : 0;
        words << QString::number(high << 8 | low);
    }
    return words;
}

QList<State> statesOf(const QSignalSpy& spy)
{
    QList<State> states;
    for (const QList<QVariant>& arguments : spy)
        states << arguments.first().value<State>();
    return states;
}

} // namespace

// The EM580's signed-metering session, its driver run by hand on a context of the test's own
// against the Node meter peer's EM580 image and session model: the record and the public key,
// the recovery at start-up, the session's writes and waits, the acknowledgement and the forced
// Ready, and the reconciliation with what the meter reports.
class TestEm580Session : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls init and cleanup around every row of a data-driven case, so rows don't see
    // each other's meter state. The Modbus context, the peer process and the log object are shared
    // by all of them.
    void init();
    void cleanup();
    void record_data();
    void record();
    void publicKey_data();
    void publicKey();
    void startupRecovery_data();
    void startupRecovery();
    void sessionWritesAndWaits();
    void recordAfterTheWait();
    void startOnChargingMeter();
    void startFailures_data();
    void startFailures();
    void startAfterLostAnswer_data();
    void startAfterLostAnswer();
    void packing_data();
    void packing();
    void forceReady_data();
    void forceReady();
    void reconciliation_data();
    void reconciliation();
    void startingWhileCharging_data();
    void startingWhileCharging();

private:
    // Writes the values to consecutive registers from the address on, straight into the peer's
    // image and past the driver.
    bool _set(int address, const QStringList& values);
    // Runs the driver's pending steps, as the meter's turns would, until none is left.
    bool _finishSteps(int timeoutMs = 5000);

    MeterPeer m_peer;
    modbus_t* m_context = nullptr;
    // The reader is built on a plain pointer to the meter, so it is declared after it and goes
    // first, here and in cleanup().
    std::unique_ptr<ModbusMeter> m_meter;
    std::unique_ptr<ModbusEM580> m_reader;
    std::unique_ptr<CapturedLog> m_log;
};

void TestEm580Session::initTestCase()
{
    m_log = std::make_unique<CapturedLog>();
    const quint16 port = freeServerPort();
    QVERIFY2(m_peer.startTcp(port), qPrintable(m_peer.errors()));
    m_context = modbus_new_tcp("127.0.0.1", port);
    QVERIFY(m_context);
    // The peer is another process, which a loaded machine may slow down.
    modbus_set_response_timeout(m_context, 2, 0);
    QCOMPARE(modbus_connect(m_context), 0);
    // The waits are chosen against the delays the cases give the peer. A begin confirmed after 100
    // ms falls inside startWaitMs, one after 1300 or 5000 ms does not; a record after 300 ms falls
    // inside ocmfWaitMs, one after 2500 ms does not. The reconciliation cases wait 1100 ms to get
    // past mismatchMs and startedMs.
    ModbusEM580::SessionTiming timing;
    timing.startWaitMs = 1000;
    timing.startPollMs = 100;
    timing.endWaitMs = 1000;
    timing.endPollMs = 100;
    timing.ocmfWaitMs = 1500;
    timing.ocmfPollMs = 200;
    timing.mismatchMs = 1000; // far above the "not yet" row's wait, even on a loaded machine
    timing.startedMs = 600;
    timing.idleMs = 600;
    timing.idleLongMs = 1200;
    ModbusEM580::setSessionTiming(timing);
}

void TestEm580Session::cleanupTestCase()
{
    modbus_close(m_context);
    modbus_free(m_context);
    m_log.reset();
}

void TestEm580Session::init()
{
    // A fresh meter for each case: its image, an idle session, no record.
    QVERIFY(m_peer.command(QStringLiteral("unit %1 em580").arg(Unit)));
    QVERIFY(m_peer.command(QStringLiteral("session %1 100 100 300").arg(Unit)));
    m_meter = std::make_unique<ModbusMeter>(Unit, EnergyMeterType::ModbusMeter);
    m_reader = std::make_unique<ModbusEM580>(m_meter.get(), Unit);
    // Clears what the set-up itself caused, because the cases count log lines and writes exactly.
    m_peer.clearRequests();
    m_log->clear();
}

void TestEm580Session::cleanup()
{
    m_reader.reset();
    m_meter.reset();
}

bool TestEm580Session::_set(int address, const QStringList& values)
{
    return m_peer.command(
        QStringLiteral("set %1 %2 %3").arg(Unit).arg(address).arg(values.join(u' ')));
}

// Returns false if a command is still in progress when the time is up. Between two tries qWaitFor
// processes events, and the driver's own timing decides whether a step is due, so calling it often
// does no harm.
bool TestEm580Session::_finishSteps(int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            m_reader->runDueStep(m_context);
            return !m_reader->commandInProgress();
        },
        timeoutMs);
}

void TestEm580Session::record_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("requests");
    // 4064 bytes fill 2032 registers, the longest record accepted. At 125 registers a request that
    // makes 16 full reads and one of 32, hence 17 requests. One register more, 2033, is refused
    // like a length of 0, without a single read of the data.
    const QByteArray full = QByteArray("OCMF|").leftJustified(4064, 'x');
    QTest::newRow("2032 registers") << 2032 << full << full << 17;
    QTest::newRow("last register one character and a zero byte")
        << 2 << QByteArray("abc") << QByteArray("abc") << 1;
    QTest::newRow("length 0") << 0 << QByteArray("abc") << QByteArray() << 0;
    QTest::newRow("length 2033") << 2033 << QByteArray("abc") << QByteArray() << 0;
}

void TestEm580Session::record()
{
    QFETCH(int, length);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, expected);
    QFETCH(int, requests);
    QVERIFY(_set(OcmfDataRegister, textRegisters(stored)));
    QVERIFY(_set(OcmfLengthRegister, {QString::number(length)}));
    QVERIFY(_set(OcmfStateRegister, {QStringLiteral("2")}));
    // The spies are in place before the acknowledgement, which delivers the record or raises the
    // fault on its way.
    QSignalSpy records(m_meter.get(), &ModbusMeter::newOcmfData);
    QSignalSpy faults(m_meter.get(), &ModbusMeter::raiseFault);
    m_peer.clearRequests();
    // The acknowledgement reads a record nobody has seen yet before it clears it.
    QVERIFY(m_reader->acknowledgeOpenChargeMeterFileReceived(m_context));
    // Also holds for the rows with an invalid length: the record cannot be read, but it is cleared
    // on the meter all the same.
    QTRY_VERIFY(m_peer.written().contains(QStringLiteral("1 28928 0")));
    QList<int> starts;
    for (const MeterPeer::Request& request : m_peer.requests()) {
        if (request.function == 3 && request.address >= OcmfDataRegister)
            starts << request.address;
    }
    QCOMPARE(starts.size(), requests);
    // The reads have to follow each other without gap or overlap: 0x7110, then 125 registers
    // further each time.
    for (int i = 0; i < starts.size(); ++i)
        QCOMPARE(starts.at(i), OcmfDataRegister + 125 * i);
    if (expected.isEmpty()) {
        QVERIFY(records.isEmpty());
        QCOMPARE(faults.size(), 1);
        // The number in angle brackets is the log priority: 3 is an error, 4 a warning, 7 a debug
        // line.
        QCOMPARE(m_log->count(QStringLiteral("<3>[modbus.meter] _readOcmfData Invalid OCMF data "
                                             "length: %1")
                                  .arg(length)),
                 1);
        return;
    }
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().first().toString().toLatin1(), expected);
    QVERIFY(faults.isEmpty());
    // The text is never logged outside debug lines.
    for (const QString& line : m_log->lines())
        QVERIFY(line.startsWith(u"<7>") || !line.contains(QLatin1String(expected)));
}

void TestEm580Session::publicKey_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("digits");
    // The type decides how much is read: 188 hex digits are 94 bytes or 47 registers, 248 digits
    // are 124 bytes or 62 registers. Type 2 stands for an unknown one and yields no key.
    QTest::newRow("type 0") << 0 << 188;
    QTest::newRow("type 1") << 1 << 248;
    QTest::newRow("type 2") << 2 << 0;
}

void TestEm580Session::publicKey()
{
    QFETCH(int, type);
    QFETCH(int, digits);
    QVERIFY(_set(0x24FF, {QString::number(type)}));
    QSignalSpy faults(m_meter.get(), &ModbusMeter::raiseFault);
    // Succeeds for the unknown type too: a missing key raises a fault and leaves the key empty,
    // but does not fail the static read.
    QVERIFY(m_reader->readStatic(m_context));
    const QString key = m_meter->publicKey();
    QCOMPARE(key.size(), digits);
    if (digits == 0) {
        QCOMPARE(faults.size(), 1);
        QVERIFY(m_log->count(QStringLiteral("<3>[modbus.meter] _readPublicKey no or an invalid "
                                            "signature read 2")) == 1);
        return;
    }
    QVERIFY(key.startsWith(QStringLiteral("0A0B1111")));
    QCOMPARE(key, key.toUpper());
    QVERIFY(faults.isEmpty());
}

void TestEm580Session::startupRecovery_data()
{
    QTest::addColumn<int>("ocmfState");
    QTest::addColumn<QList<State>>("states");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("queued");
    QTest::addColumn<int>("faults");
    // What the driver makes of a record state found at start-up. With RUNNING the record is not
    // there yet, so two commands are queued and nothing is delivered; with READY it is read at
    // once and nothing stays queued. A corrupted store gives Error and a fault.
    QTest::newRow("NOT_READY") << 0 << QList<State>{State::Ready} << 0 << 0 << 0;
    QTest::newRow("RUNNING") << 1 << QList<State>{State::OcmfDataPending} << 0 << 2 << 0;
    QTest::newRow("READY") << 2 << QList<State>{State::OcmfDataPending} << 1 << 0 << 0;
    QTest::newRow("SAVE_FILE_CORRUPTED") << 3 << QList<State>{State::Error} << 0 << 0 << 1;
}

void TestEm580Session::startupRecovery()
{
    QFETCH(int, ocmfState);
    QFETCH(QList<State>, states);
    QFETCH(int, records);
    QFETCH(int, queued);
    QFETCH(int, faults);
    QVERIFY(_set(OcmfDataRegister, textRegisters("OCMF|{}|{}")));
    // "OCMF|{}|{}" has 10 characters, so 5 registers; the length register counts registers and not
    // bytes.
    QVERIFY(_set(OcmfLengthRegister, {QStringLiteral("5")}));
    QVERIFY(_set(OcmfStateRegister, {QString::number(ocmfState)}));
    QSignalSpy changes(m_meter.get(), &ModbusMeter::sessionStateChanged);
    QSignalSpy texts(m_meter.get(), &ModbusMeter::newOcmfData);
    QSignalSpy raised(m_meter.get(), &ModbusMeter::raiseFault);
    QVERIFY(m_reader->readStatic(m_context));
    QCOMPARE(statesOf(changes), states);
    QCOMPARE(texts.size(), records);
    if (records)
        QCOMPARE(texts.first().first().toString(), QStringLiteral("OCMF|{}|{}"));
    QCOMPARE(m_reader->queuedCommands(), size_t(queued));
    QCOMPARE(raised.size(), faults);
}

void TestEm580Session::sessionWritesAndWaits()
{
    // Gets the start-up recovery over with before the spies exist, so that its Ready is not among
    // the states compared below.
    QVERIFY(m_reader->readStatic(m_context));
    const QByteArray text = "OCMF|{\"FV\":\"1.0\",\"RD\":[{\"RV\":1.5}]}|{\"SD\":\"30\"}";
    QVERIFY(m_peer.command(QStringLiteral("ocmf %1 %2").arg(Unit).arg(QString::fromLatin1(text))));
    QSignalSpy changes(m_meter.get(), &ModbusMeter::sessionStateChanged);
    QSignalSpy texts(m_meter.get(), &ModbusMeter::newOcmfData);
    QSignalSpy faults(m_meter.get(), &ModbusMeter::raiseFault);
    Field parameters;
    parameters.identificationLevel = 3;
    parameters.rfidAssignment = 1;
    parameters.identificationType = 10;
    parameters.setIdentificationData(QStringLiteral("04A1B2C3"));
    parameters.setTariffText(QStringLiteral("T"));
    parameters.setCpIdentificationData(QStringLiteral("CP1"));
    QVERIFY(parameters.setText(Field::CustomText2, QStringLiteral("C2")));
    m_peer.clearRequests();
    QVERIFY(m_reader->startChargingSession(m_context, parameters));
    // 'B' went out; the confirmation is waited for between the polls, not in this call.
    QVERIFY(m_reader->commandInProgress());
    QVERIFY(_finishSteps());
    QCOMPARE(statesOf(changes), (QList<State>{State::Starting, State::Started}));
    // The peer's reports of the last writes may still be on their way.
    QTRY_COMPARE(m_peer.written().size(), 190);
    QStringList registers;
    // A line reads unit, address, value in decimal. The address is turned into hex in lower case,
    // which is why the expected list has "69cc" and "701b".
    for (const QString& line : m_peer.written())
        registers << QString::number(line.section(u' ', 1, 1).toInt(), 16);
    // The clock, the identification, its data, the tariff and its update, the charger id, the
    // direction, 'B', then the custom text once the meter confirmed.
    QStringList expected{QStringLiteral("7031"), QStringLiteral("7032"), QStringLiteral("7033"),
                         QStringLiteral("7034"), QStringLiteral("7035")};
    for (int address = 0x7000; address <= 0x7006; ++address)
        expected << QString::number(address, 16);
    for (int address = 0x7007; address < 0x7007 + 20; ++address)
        expected << QString::number(address, 16);
    for (int address = 0x6900; address < 0x6900 + 125; ++address)
        expected << QString::number(address, 16);
    expected << QStringLiteral("69cc") << QStringLiteral("701b");
    for (int address = 0x701C; address < 0x701C + 20; ++address)
        expected << QString::number(address, 16);
    expected << QStringLiteral("7036") << QStringLiteral("7040");
    for (int address = 0x69A8; address < 0x69A8 + 9; ++address)
        expected << QString::number(address, 16);
    // Compares the order as well as the set. 'B' at 0x7040 has to come after everything that
    // describes the session, and the custom text only after the confirmation.
    QCOMPARE(registers, expected);
    const QStringList written = m_peer.written();
    QVERIFY(written.contains(QStringLiteral("1 28673 3")));     // level
    QVERIFY(written.contains(QStringLiteral("1 28674 1")));     // RFID assignment
    QVERIFY(written.contains(QStringLiteral("1 28678 10")));    // type
    // Two characters to a register: '0' is 0x30 and '4' is 0x34, so 0x3034 or 12340. In the same
    // way "T" and its zero byte make 0x5400 or 21504.
    QVERIFY(written.contains(QStringLiteral("1 28679 12340"))); // "04"
    QVERIFY(written.contains(QStringLiteral("1 28736 66")));    // 'B'
    QVERIFY(written.contains(QStringLiteral("1 26880 21504"))); // "T\0"
    // The token id appears in debug lines only.
    for (const QString& line : m_log->lines())
        QVERIFY(line.startsWith(u"<7>") || !line.contains(u"04A1B2C3"));

    // The end: 'E', the status wait, the record wait, the record in one chunk.
    changes.clear();
    m_peer.clearRequests();
    QVERIFY(m_reader->endChargingSession(m_context));
    // The peer confirms the end after 100 ms and has the record after another 300 ms at most, well
    // inside the driver's 1000 and 1500 ms, so the record arrives as part of this command.
    QVERIFY(_finishSteps(5000));
    QCOMPARE(statesOf(changes), (QList<State>{State::Stopping, State::Stopped}));
    QCOMPARE(texts.size(), 1);
    QCOMPARE(texts.first().first().toString().toLatin1(), text);
    QVERIFY(faults.isEmpty());
    QCOMPARE(m_peer.written().first(), QStringLiteral("1 28736 69"));
    // The acknowledgement clears the record it need not read again.
    changes.clear();
    m_peer.clearRequests();
    QVERIFY(m_reader->acknowledgeOpenChargeMeterFileReceived(m_context));
    QTRY_COMPARE(m_peer.written(), QStringList{QStringLiteral("1 28928 0")});
    // The record was delivered at the end of the session, so acknowledging it is one write and no
    // read.
    QVERIFY(m_peer.requests(Unit, OcmfDataRegister).isEmpty());
    QCOMPARE(statesOf(changes), QList<State>{State::Ready});
}

void TestEm580Session::recordAfterTheWait()
{
    QVERIFY(m_reader->readStatic(m_context));
    // The record comes after the end's wait is over.
    QVERIFY(m_peer.command(QStringLiteral("session %1 50 50 2500").arg(Unit)));
    QVERIFY(m_peer.command(QStringLiteral("ocmf %1 OCMF|late|").arg(Unit)));
    QVERIFY(_set(ChargingStatusRegister, {QStringLiteral("1")}));
    QVERIFY(_set(OcmfStateRegister, {QStringLiteral("1")}));
    QSignalSpy texts(m_meter.get(), &ModbusMeter::newOcmfData);
    QVERIFY(m_reader->endChargingSession(m_context));
    QVERIFY(_finishSteps(5000));
    QVERIFY(m_log->count(QStringLiteral("<4>[modbus.meter] endChargingSession OCMF data is not "
                                        "available after waiting; proceeding to finish session "
                                        "and rely on periodic detection")) == 1);
    QVERIFY(texts.isEmpty());
    // Found by the reconciliation of a later poll and read there, before anything clears it.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            m_reader->poll(m_context);
            return !texts.isEmpty();
        }(),
        5000);
    QCOMPARE(texts.first().first().toString(), QStringLiteral("OCMF|late|"));
    m_peer.clearRequests();
    QVERIFY(m_reader->acknowledgeOpenChargeMeterFileReceived(m_context));
    QVERIFY(m_peer.requests(Unit, OcmfDataRegister).isEmpty());
    QTRY_VERIFY(m_peer.written().contains(QStringLiteral("1 28928 0")));
}

void TestEm580Session::startOnChargingMeter()
{
    QVERIFY(_set(ChargingStatusRegister, {QStringLiteral("1")}));
    QSignalSpy changes(m_meter.get(), &ModbusMeter::sessionStateChanged);
    QSignalSpy faults(m_meter.get(), &ModbusMeter::raiseFault);
    m_peer.clearRequests();
    // Refused before the first write, so the session already running on the meter keeps its data.
    // The state has moved to Starting by then and stays there.
    QVERIFY(!m_reader->startChargingSession(m_context, Field()));
    QCOMPARE(statesOf(changes), QList<State>{State::Starting});
    QCOMPARE(faults.size(), 1);
    QVERIFY(m_peer.written().isEmpty());
    QVERIFY(m_log->count(QStringLiteral("<4>[modbus.meter] startChargingSession A charging session "
                                        "is already active. End it first.")) == 1);
}

void TestEm580Session::startFailures_data()
{
    QTest::addColumn<QString>("chargerId");
    QTest::addColumn<QString>("peerCommand");
    QTest::addColumn<QString>("line");
    // 21 characters, 41 bytes in UTF-8.
    QTest::newRow("charger id of 41 bytes")
        << QString(20, QChar(0xE9)) + u'c' << QString()
        << "<3>[modbus.meter] startChargingSession Error writing charger ID";
    QTest::newRow("begin not confirmed")
        << "CP"
        << "session 1 5000 100 100"
        << "<4>[modbus.meter] startChargingSession Could not verify that charging session started";
    // The peer answers the write to 28726, which is 0x7036, with Modbus exception 4; the end of
    // the log line is libmodbus's text for it.
    QTest::newRow("direction refused")
        << "CP"
        << "exception 1 28726 4"
        << "<3>[modbus.meter] startChargingSession Error setting charging direction: Slave device "
           "or server failure";
}

void TestEm580Session::startFailures()
{
    QFETCH(QString, chargerId);
    QFETCH(QString, peerCommand);
    QFETCH(QString, line);
    if (!peerCommand.isEmpty())
        QVERIFY(m_peer.command(peerCommand));
    Field parameters;
    // The parameters take the 41 bytes without complaint; the limit is applied when the driver
    // packs the text for the meter.
    QVERIFY(parameters.setCpIdentificationData(chargerId));
    QSignalSpy faults(m_meter.get(), &ModbusMeter::raiseFault);
    QSignalSpy changes(m_meter.get(), &ModbusMeter::sessionStateChanged);
    // False means the start failed within the call. True means 'B' is out and its confirmation
    // pending, so a missing one shows only after the steps have run.
    if (m_reader->startChargingSession(m_context, parameters))
        QVERIFY(_finishSteps());
    QTRY_COMPARE(faults.size(), 1);
    QCOMPARE(m_log->count(line), 1);
    // Stays Starting for the reconciliation to settle.
    QCOMPARE(statesOf(changes), QList<State>{State::Starting});
    // 'B' is written last, so a start that fails on an earlier write must not have sent it. Only
    // in the row with the slow begin has it gone out.
    QVERIFY(!m_peer.written().contains(QStringLiteral("1 28736 66")) ||
            peerCommand.startsWith(u"session"));
}

void TestEm580Session::startAfterLostAnswer_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<QString>("written");
    // A delay of 800 ms is longer than the 500 ms time-out set in the test, and -1 drops the
    // answer altogether. The last column is a write that must have arrived: 17232 is 0x4350, "CP".
    QTest::newRow("status check late") << ChargingStatusRegister << 800 << "1 28736 66";
    QTest::newRow("identification level late") << 0x7001 << 800 << "1 28673 3";
    QTest::newRow("charger id lost") << 0x701C << -1 << "1 28700 17232";
    QTest::newRow("begin lost") << 0x7040 << -1 << "1 28736 66";
}

// One answer of the start late or lost, as from a busy meter: the request goes again and the
// session starts.
void TestEm580Session::startAfterLostAnswer()
{
    QFETCH(int, address);
    QFETCH(int, lateMs);
    QFETCH(QString, written);
    // The line's answer time-out, so that a late answer comes after it.
    modbus_set_response_timeout(m_context, 0, 500000);
    // The context is shared by all cases, and the guard puts the 2 s back even when a failing
    // check returns early.
    const auto restore = qScopeGuard([this] { modbus_set_response_timeout(m_context, 2, 0); });
    QVERIFY(m_peer.command(QStringLiteral("late %1 %2 %3").arg(Unit).arg(address).arg(lateMs)));
    Field parameters;
    parameters.identificationLevel = 3;
    parameters.setIdentificationData(QStringLiteral("04A1"));
    QVERIFY(parameters.setCpIdentificationData(QStringLiteral("CP")));
    QSignalSpy faults(m_meter.get(), &ModbusMeter::raiseFault);
    QSignalSpy changes(m_meter.get(), &ModbusMeter::sessionStateChanged);
    QVERIFY(m_reader->startChargingSession(m_context, parameters));
    QVERIFY(_finishSteps());
    QCOMPARE(statesOf(changes), (QList<State>{State::Starting, State::Started}));
    QCOMPARE(faults.size(), 0);
    // Shows that the time-out was really hit; otherwise the case would pass without testing a
    // repeat.
    QVERIFY(
        !m_log->lines().filter(u"retried No valid answer, sending the request again:").isEmpty());
    QTRY_VERIFY(m_peer.written().contains(written));
}

void TestEm580Session::packing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QList<int>>("registers");
    // The text is padded with zeros to the full field, so that no rest of a longer earlier text
    // stays on the meter. An empty text therefore gives 20 zeros, while an empty list means it did
    // not fit.
    QTest::newRow("5 bytes into 9 registers")
        << QByteArray("abcde") << 9 << 18 << QList<int>{0x6162, 0x6364, 0x6500, 0, 0, 0, 0, 0, 0};
    QTest::newRow("empty charger id clears 20 registers")
        << QByteArray() << 32 << 40 << QList<int>(20, 0);
    // The smaller bound counts. Here 32 registers would hold 64 bytes but the maximum is 40; in
    // the next row the maximum is 40 but 9 registers hold only 18 of the 19 bytes.
    QTest::newRow("41 bytes do not fit 40") << QByteArray(41, 'x') << 32 << 40 << QList<int>{};
    QTest::newRow("longer than the field") << QByteArray(19, 'x') << 9 << 40 << QList<int>{};
}

void TestEm580Session::packing()
{
    QFETCH(QByteArray, text);
    QFETCH(int, field);
    QFETCH(int, maxLength);
    QFETCH(QList<int>, registers);
    const std::vector<quint16> packed = ModbusEM580::packText(text, field, maxLength);
    QCOMPARE(QList<int>(packed.begin(), packed.end()), registers);
}

void TestEm580Session::forceReady_data()
{
    QTest::addColumn<int>("chargingStatus");
    QTest::addColumn<int>("ocmfState");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("cleared");
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("line");
    // The charging status is looked at first, then the record's state. Only READY leads to a read
    // and a clear; NOT_READY succeeds with nothing to do, and the other states are refused so that
    // no record is lost unseen.
    QTest::newRow("charging") << 1 << 0 << false << false << 0
                              << "<4>[modbus.meter] forceReady forceReady aborted: charging status "
                                 "!= NoCharging ( 1 )";
    QTest::newRow("NOT_READY") << 0 << 0 << true << false << 0 << "";
    QTest::newRow("RUNNING")
        << 0 << 1 << false << false << 0
        << "<4>[modbus.meter] forceReady forceReady refused: OCMF state RUNNING";
    QTest::newRow("READY: read, then cleared") << 0 << 2 << true << true << 1 << "";
    QTest::newRow("SAVE_FILE_CORRUPTED")
        << 0 << 3 << false << false << 0
        << "<4>[modbus.meter] forceReady forceReady refused: OCMF SAVE_FILE_CORRUPTED";
    QTest::newRow("state 4") << 0 << 4 << false << false << 0
                             << "<4>[modbus.meter] forceReady forceReady failed due to Modbus "
                                "error:  Reading OCMF state returned with unexpected value or "
                                "unknown state";
}

void TestEm580Session::forceReady()
{
    QFETCH(int, chargingStatus);
    QFETCH(int, ocmfState);
    QFETCH(bool, result);
    QFETCH(bool, cleared);
    QFETCH(int, records);
    QFETCH(QString, line);
    QVERIFY(_set(OcmfDataRegister, textRegisters("OCMF|x|")));
    QVERIFY(_set(OcmfLengthRegister, {QStringLiteral("4")}));
    QVERIFY(_set(ChargingStatusRegister, {QString::number(chargingStatus)}));
    QVERIFY(_set(OcmfStateRegister, {QString::number(ocmfState)}));
    QSignalSpy changes(m_meter.get(), &ModbusMeter::sessionStateChanged);
    QSignalSpy texts(m_meter.get(), &ModbusMeter::newOcmfData);
    m_peer.clearRequests();
    QCOMPARE(m_reader->forceReady(m_context), result);
    // A refusal must not signal a state at all, since the driver's state has not changed.
    QCOMPARE(statesOf(changes), result ? QList<State>{State::Ready} : QList<State>{});
    QCOMPARE(texts.size(), records);
    // The peer's reports arrive with a delay. Without this pause a write that should not have
    // happened could be missed.
    QTest::qWait(100);
    QCOMPARE(m_peer.written().contains(QStringLiteral("1 28928 0")), cleared);
    if (!line.isEmpty())
        QCOMPARE(m_log->count(line), 1);
}

void TestEm580Session::reconciliation_data()
{
    QTest::addColumn<int>("chargingStatus");
    QTest::addColumn<int>("ocmfState");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QList<State>>("states");
    QTest::addColumn<bool>("endForced");
    // After the start-up recovery (NOT_READY: Ready), the reconciliation of later polls.
    QTest::newRow("charging while Ready: the end is forced")
        << 1 << 0 << 1100 << QList<State>{State::Ready, State::Stopping} << true;
    QTest::newRow("charging, not yet long enough")
        << 1 << 0 << 100 << QList<State>{State::Ready} << false;
    QTest::newRow("record waiting")
        << 0 << 2 << 0 << QList<State>{State::Ready, State::OcmfDataPending} << false;
    QTest::newRow("corrupted store")
        << 0 << 3 << 0 << QList<State>{State::Ready, State::Error} << false;
    // Differs from forceReady, which treats the same unknown value as an error.
    QTest::newRow("state 4 counts as NOT_READY")
        << 0 << 4 << 0 << QList<State>{State::Ready} << false;
}

void TestEm580Session::reconciliation()
{
    QFETCH(int, chargingStatus);
    QFETCH(int, ocmfState);
    QFETCH(int, waitMs);
    QFETCH(QList<State>, states);
    QFETCH(bool, endForced);
    QSignalSpy changes(m_meter.get(), &ModbusMeter::sessionStateChanged);
    // Has to come before the registers are changed: the recovery then finds an idle meter and goes
    // to Ready. With the registers set first, the recovery would handle them and the
    // reconciliation would not be tested.
    QVERIFY(m_reader->readStatic(m_context));
    QVERIFY(_set(OcmfDataRegister, textRegisters("OCMF|r|")));
    QVERIFY(_set(OcmfLengthRegister, {QStringLiteral("4")}));
    QVERIFY(_set(ChargingStatusRegister, {QString::number(chargingStatus)}));
    QVERIFY(_set(OcmfStateRegister, {QString::number(ocmfState)}));
    QTest::qWait(waitMs);
    m_peer.clearRequests();
    // A single poll has to be enough. The driver did not look at the meter during the wait, so the
    // time of a mismatch cannot count from the poll that first sees it.
    m_reader->poll(m_context);
    QCOMPARE(statesOf(changes), states);
    QTest::qWait(100);
    QCOMPARE(m_peer.written().contains(QStringLiteral("1 28736 69")), endForced);
    if (endForced)
        QVERIFY(m_log->count(QStringLiteral("<4>[modbus.meter] _reconcileSessionState Mismatch "
                                            "detected: Meter=Charging while controller state= 0 "
                                            ". Forcing end of session.")) == 1);
    // A forced end leaves its waits pending, and they have to come to a finish as those of a
    // normal end do.
    if (m_reader->commandInProgress())
        QVERIFY(_finishSteps());
}

void TestEm580Session::startingWhileCharging_data()
{
    QTest::addColumn<QString>("peerCommand");
    QTest::addColumn<QList<State>>("states");
    QTest::addColumn<bool>("endForced");
    // Polled once past both the Started and the mismatch thresholds.
    QTest::newRow("start on a charging meter: its session is not this one and is ended")
        << QStringLiteral("set 1 28741 1") << QList<State>{State::Starting, State::Stopping}
        << true;
    // 1300 ms is longer than the startWaitMs of 1000, so the start gives up before the meter
    // confirms.
    QTest::newRow("'B' sent, confirmed after the wait: Started")
        << QStringLiteral("session 1 1300 100 100") << QList<State>{State::Starting, State::Started}
        << false;
}

void TestEm580Session::startingWhileCharging()
{
    QFETCH(QString, peerCommand);
    QFETCH(QList<State>, states);
    QFETCH(bool, endForced);
    // Past the start-up recovery, as on a running daemon.
    m_reader->poll(m_context);
    QVERIFY(m_peer.command(peerCommand));
    QSignalSpy changes(m_meter.get(), &ModbusMeter::sessionStateChanged);
    Field parameters;
    QVERIFY(parameters.setCpIdentificationData(QStringLiteral("CP")));
    if (m_reader->startChargingSession(m_context, parameters))
        QVERIFY(_finishSteps());
    QCOMPARE(statesOf(changes), QList<State>{State::Starting});
    // Reads the register past the driver, which must not notice the change before its one poll
    // below. modbus_read_registers returns the number of registers read, so 1 is success.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            quint16 status = 0;
            return modbus_read_registers(m_context, ChargingStatusRegister, 1, &status) == 1 &&
                   status == 1;
        }(),
        5000);
    // Longer than startedMs of 600 and mismatchMs of 1000, so that neither threshold can be the
    // reason for the outcome.
    QTest::qWait(1100);
    m_peer.clearRequests();
    m_reader->poll(m_context);
    QCOMPARE(statesOf(changes), states);
    QTest::qWait(100);
    QCOMPARE(m_peer.written().contains(QStringLiteral("1 28736 69")), endForced);
    if (m_reader->commandInProgress())
        QVERIFY(_finishSteps());
}

QTEST_GUILESS_MAIN(TestEm580Session)
#include "tst_em580session.moc"
