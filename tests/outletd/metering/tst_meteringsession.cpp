/*
 * Drives signed charging sessions on a Modbus meter with a test driver that records the commands
 * it is given. A session call on the meter checks the state and either raises a fault, logs a
 * refusal or queues commands; the driver runs these on its line, writes registers in the peer and
 * reports states back. Tests therefore compare the meter's state and signals, the driver's record,
 * the peer's list of writes and the log. All of them use the same two meters, so init() brings
 * both back to Ready with empty records before each test.
 */
#include "capturedlog.h"
#include "energymetersessiontypes.h"
#include "meterline.h"
#include "modbusmeter.h"
#include "modbusregisterreader.h"
#include "sessionparameters.h"
#include "testbus.h"
#include "voltagetestreader.h"

#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <memory>
#include <mutex>

using State = EnergyMeterSessionTypes::EnergyMeterState;

namespace {

// The peer serves these codes in register 11, and the detections registered in initTestCase use
// them to choose the driver.
constexpr int SigningCode = 4343;
constexpr int PlainCode = 4242;
constexpr quint8 Signing = 5;
constexpr quint8 Plain = 6;
// Where the test model takes its session commands: 'B' and 'E' at 100, the acknowledgement
// (0) at 101, a forced Ready (1) at 102.
constexpr int CommandRegister = 100;
constexpr int AcknowledgeRegister = 101;
constexpr int ForceReadyRegister = 102;
const QString OcmfText = QStringLiteral("OCMF|{\"FV\":\"1.0\"}|{\"SA\":\"ECDSA\"}");

// A signing test model: each session command is written to the device and reported as the
// device would, and the cycle it ran in is kept.
class SessionTestReader : public VoltageTestReader {
public:
    SessionTestReader(ModbusMeter* meter, quint8 address,
                      const QString& name = QStringLiteral("SESSIONTEST"), int code = SigningCode)
        : VoltageTestReader(meter, address, name, code, 0.5)
    {}

    // The cycle number makes it possible to tell whether two commands ran in the same poll cycle
    // or in successive ones.
    struct Ran {
        QString command;
        int cycle;
    };

    bool readRegisters(modbus_t* context) override
    {
        // The result is dropped and true is returned, so a cycle is counted even when this read
        // fails. The lock is taken only afterwards and is not held during bus traffic.
        VoltageTestReader::readRegisters(context);
        std::lock_guard lock(m_mutex);
        ++m_cycle;
        return true;
    }

    bool startChargingSession(modbus_t* context,
                              const OcmfTypes::SessionParameters& parameters) override
    {
        _ran(QStringLiteral("start ") + parameters.text(OcmfTypes::SessionParameters::TariffText));
        // Starting is reported before the write and Started after it; startInReady() expects
        // exactly these two changes in this order.
        meter()->updateMeterState(State::Starting);
        // 'B' is 66 in decimal, so for unit 5 the peer lists this write as "5 100 66".
        writeHoldingRegister(context, {CommandRegister, 1}, 'B');
        meter()->updateMeterState(State::Started);
        return true;
    }
    bool endChargingSession(modbus_t* context) override
    {
        _ran(QStringLiteral("end"));
        writeHoldingRegister(context, {CommandRegister, 1}, 'E');
        meter()->updateMeterState(State::Stopped);
        // The signed text is delivered after the Stopped state, and the ocmfReady signal is
        // expected to follow once the meter has the text.
        meter()->updateOcmfData(OcmfText);
        return true;
    }
    bool acknowledgeOpenChargeMeterFileReceived(modbus_t* context) override
    {
        // Reports no state: after the acknowledgement the meter is still Stopped.
        _ran(QStringLiteral("acknowledge"));
        writeHoldingRegister(context, {AcknowledgeRegister, 1}, 0);
        return true;
    }
    bool forceReady(modbus_t* context) override
    {
        _ran(QStringLiteral("forceReady"));
        writeHoldingRegister(context, {ForceReadyRegister, 1}, 1);
        meter()->updateMeterState(State::Ready);
        return true;
    }

    // Returns a copy made under the lock, so a caller can go through it while the driver goes on
    // appending.
    QList<Ran> ran() const
    {
        std::lock_guard lock(m_mutex);
        return m_ran;
    }
    QStringList commands() const
    {
        QStringList names;
        // ran() takes the lock itself. Locking here as well would deadlock, because std::mutex is
        // not recursive.
        for (const Ran& entry : ran())
            names << entry.command;
        return names;
    }
    // The cycle counter runs on, so only differences between cycle numbers mean anything.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_ran.clear();
    }

private:
    void _ran(const QString& command)
    {
        // Takes the mutex, so it must not be called by code that already holds it.
        std::lock_guard lock(m_mutex);
        m_ran << Ran{command, m_cycle};
    }

    mutable std::mutex m_mutex;
    int m_cycle = 0;
    QList<Ran> m_ran;
};

// The same model without signed metering.
class PlainTestReader : public SessionTestReader {
public:
    // Inherits the session commands unchanged. What makes the model unsigned is its detection,
    // registered without the final true.
    PlainTestReader(ModbusMeter* meter, quint8 address)
        : SessionTestReader(meter, address, QStringLiteral("PLAINTEST"), PlainCode)
    {}
};

ModbusMeter* meterAt(quint8 address)
{
    return MeterLine::meterAt(address);
}

// Null while no driver has been chosen for the meter or when it is of another type. initTestCase
// waits on this; later callers rely on the driver being there.
SessionTestReader* driverOf(ModbusMeter* meter)
{
    return meter ? dynamic_cast<SessionTestReader*>(meter->reader()) : nullptr;
}

// The driver's report of a state, as it reaches the meter on the main thread.
bool reportState(ModbusMeter* meter, State state)
{
    meter->updateMeterState(state);
    return QTest::qWaitFor([&] { return meter->sessionState() == state; }, 2000);
}

} // namespace

// The signed-metering session side of the Modbus meter, with test models on the Node meter
// peer's line: which operations each session state allows, the commands they queue and the
// cycles they run in, the OCMF text, and the forced Ready after a connection loss.
class TestMeteringSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void startOutsideReady_data();
    void startOutsideReady();
    void startInReady();
    void plainMeterStart();
    void stopOnlyInStarted();
    void completeFromStarted();
    void completeFromStopped();
    void completeWithoutSession_data();
    void completeWithoutSession();
    void initAndOcmfBeforeSession();
    void forceReadyAfterRecovery();
    void noForceReadyWhileStarted();
    void newLossCancelsForceReady();

private:
    bool _loseAndRecover(ModbusMeter* meter);

    TestBus m_bus;
    MeterLine m_line;
    MeterPeer* m_peer = nullptr;
    std::unique_ptr<CapturedLog> m_log;
};

void TestMeteringSession::initTestCase()
{
    QVERIFY(m_bus.start());
    m_log = std::make_unique<CapturedLog>();
    QVERIFY(m_line.setUp({Signing, Plain}));
    m_peer = &m_line.peer();
    for (const quint8 address : {Signing, Plain}) {
        QVERIFY(m_peer->command(QStringLiteral("unit %1").arg(address)));
        // The register counts tenths of a volt: 2300 is the 230 V that the tests wait for.
        QVERIFY(m_peer->command(QStringLiteral("set %1 0 2300").arg(address)));
        // One command sets three registers in a row, 100 to 102, which the driver uses for its
        // session commands.
        QVERIFY(m_peer->command(QStringLiteral("set %1 100 0 0 0").arg(address)));
    }
    QVERIFY(m_peer->command(QStringLiteral("set %1 11 %2").arg(Signing).arg(SigningCode)));
    QVERIFY(m_peer->command(QStringLiteral("set %1 11 %2").arg(Plain).arg(PlainCode)));

    ModbusMeter::Durations shortened;
    // The waits in the tests are built on these times: a loss is reported after 500 ms and a
    // forced Ready follows 1500 ms after recovery. Changing one means checking the qWait() calls
    // and limits below.
    shortened.pollPeriodMs = 150;
    shortened.connectionLostAfterMs = 500;
    shortened.forceReadyMs = 1500;
    ModbusMeter::setDurations(shortened);
    ModbusMeter::Detection signing{
        {SigningCode},
        QStringLiteral("Signing test meter detected. Code: "),
        [](ModbusMeter* meter, quint8 address) { return new SessionTestReader(meter, address); },
        true};
    // Both detections are registered before the line starts, so they are known when the first
    // identification runs.
    ModbusMeter::registerDetection(signing);
    ModbusMeter::registerDetection({{PlainCode},
                                    QStringLiteral("Plain test meter detected. Code: "),
                                    [](ModbusMeter* meter, quint8 address) {
                                        return new PlainTestReader(meter, address);
                                    }});
    QVERIFY(m_line.start());
    for (const quint8 address : {Signing, Plain}) {
        // Waits for the right driver and a first good reading, since the session tests assume a
        // meter that is already connected.
        QTRY_VERIFY_WITH_TIMEOUT(driverOf(meterAt(address)) && meterAt(address)->voltage(1) == 230,
                                 10000);
    }
    QVERIFY(meterAt(Signing)->ocmfCapable());
    QVERIFY(!meterAt(Plain)->ocmfCapable());
}

void TestMeteringSession::cleanupTestCase()
{
    m_line.stop();
    if (qEnvironmentVariableIsSet("VT_DUMP_LOG")) {
        for (const QString& line : m_log->lines())
            std::fprintf(stderr, "%s\n", qPrintable(line));
    }
    m_log.reset();
}

// Qt Test calls this before each test function and for each data row, so rows do not inherit a
// state either.
void TestMeteringSession::init()
{
    for (const quint8 address : {Signing, Plain}) {
        // A test may end with its unit still answering exceptions, so the unit is repaired first.
        QVERIFY(m_peer->command(QStringLiteral("mode %1 ok").arg(address)));
        QVERIFY(reportState(meterAt(address), State::Ready));
        // Commands left in the queue would run later and show up in the next test's record. The
        // driver's record is therefore cleared only once the queue is empty.
        QTRY_COMPARE(meterAt(address)->reader()->queuedCommands(), size_t(0));
        driverOf(meterAt(address))->clear();
    }
    m_peer->clearRequests();
    // Cleared last, so messages caused by the steps above do not count in tests that expect an
    // exact number of lines.
    m_log->clear();
}

void TestMeteringSession::startOutsideReady_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("state");
    for (const State state : {State::Starting, State::Started, State::Stopping, State::Stopped,
                              State::Error, State::OcmfDataPending, State::Unknown}) {
        const QByteArray name = QByteArray::number(int(state));
        // The state travels as an int because the expected log message contains its number.
        QTest::newRow(("signing, state " + name).constData()) << int(Signing) << int(state);
    }
    // The state is checked before the model.
    QTest::newRow("plain, started") << int(Plain) << int(State::Started);
}

void TestMeteringSession::startOutsideReady()
{
    QFETCH(int, address);
    QFETCH(int, state);
    ModbusMeter* meter = meterAt(quint8(address));
    QVERIFY(reportState(meter, State(state)));
    QSignalSpy faults(meter, &ModbusMeter::raiseFault);
    meter->startSession({});
    // The refusal is immediate: fault, log line and empty queue are checked without running the
    // event loop.
    QCOMPARE(faults.size(), 1);
    QCOMPARE(faults.first().first().value<Alarms::AlarmType>(), Alarms::AlarmType::EichrechtError);
    QCOMPARE(m_log->count(QStringLiteral("<4>[modbus.meter] startSession Cannot start session: "
                                         "Meter not in Ready state. Current state:  %1")
                              .arg(state)),
             1);
    QCOMPARE(meter->reader()->queuedCommands(), size_t(0));
}

void TestMeteringSession::startInReady()
{
    ModbusMeter* meter = meterAt(Signing);
    QSignalSpy states(meter, &ModbusMeter::sessionStateChanged);
    QSignalSpy faults(meter, &ModbusMeter::raiseFault);
    OcmfTypes::SessionParameters parameters;
    // The tariff text shows that the parameters survive the way from the variant map to the
    // driver, which records "start T1".
    parameters.setTariffText(QStringLiteral("T1"));
    meter->startSession(parameters.toVariantMap());
    // The meter itself leaves the state to the driver.
    QCOMPARE(meter->sessionState(), State::Ready);
    QTRY_COMPARE(meter->sessionState(), State::Started);
    QCOMPARE(driverOf(meter)->commands(), QStringList{QStringLiteral("start T1")});
    QCOMPARE(m_peer->written(), QStringList{QStringLiteral("%1 100 66").arg(Signing)});
    QCOMPARE(states.size(), 2);
    QCOMPARE(states.at(0).first().value<State>(), State::Starting);
    QCOMPARE(states.at(1).first().value<State>(), State::Started);
    QVERIFY(faults.isEmpty());
    // Started: no second start.
    meter->startSession({});
    QCOMPARE(faults.size(), 1);
}

void TestMeteringSession::plainMeterStart()
{
    ModbusMeter* meter = meterAt(Plain);
    QSignalSpy faults(meter, &ModbusMeter::raiseFault);
    meter->startSession({});
    QCOMPARE(m_log->count(QStringLiteral("<3>[modbus.meter] startSession Cannot start session: "
                                         "Not using an EM580 meter. Please check your meter "
                                         "configuration.")),
             1);
    // A model that cannot sign is only logged as an error; unlike the wrong state, it raises no
    // fault.
    QVERIFY(faults.isEmpty());
    QCOMPARE(meter->reader()->queuedCommands(), size_t(0));
    // Completing on it fails the session without traffic.
    QVERIFY(reportState(meter, State::Started));
    meter->completeSession();
    // The meter sets Error itself, within the call, since no driver command is involved.
    QCOMPARE(meter->sessionState(), State::Error);
    // The expected text contains the driver's class name with its namespace, so renaming or moving
    // the class changes it.
    QVERIFY(m_log->count(QStringLiteral("<6>[modbus.meter] completeSession Reader type:  "
                                        "(anonymous namespace)::PlainTestReader")) == 1);
    QCOMPARE(meter->reader()->queuedCommands(), size_t(0));
}

void TestMeteringSession::stopOnlyInStarted()
{
    ModbusMeter* meter = meterAt(Signing);
    for (const State state : {State::Ready, State::Starting, State::Stopping, State::Stopped}) {
        QVERIFY(reportState(meter, state));
        meter->stopSession();
        QCOMPARE(meter->reader()->queuedCommands(), size_t(0));
    }
    QVERIFY(reportState(meter, State::Started));
    meter->stopSession();
    // A single stop queues both commands: ending the session, then acknowledging the signed file.
    QCOMPARE(meter->reader()->queuedCommands(), size_t(2));
    // The extra parentheses keep the commas in the list from being taken as separators of macro
    // arguments.
    QTRY_COMPARE(driverOf(meter)->commands(),
                 (QStringList{QStringLiteral("end"), QStringLiteral("acknowledge")}));
}

void TestMeteringSession::completeFromStarted()
{
    ModbusMeter* meter = meterAt(Signing);
    QVERIFY(reportState(meter, State::Started));
    QSignalSpy ready(meter, &ModbusMeter::ocmfReady);
    QString textAtSignal;
    // Reads the text inside the signal handler to prove that it is already stored when ocmfReady
    // is emitted, not just some time later.
    connect(meter, &ModbusMeter::ocmfReady, this,
            [&] { textAtSignal = meter->openChargeMeterFile(); });
    meter->completeSession();
    QTRY_COMPARE(driverOf(meter)->ran().size(), 2);
    const QList<SessionTestReader::Ran> ran = driverOf(meter)->ran();
    QCOMPARE(ran.at(0).command, QStringLiteral("end"));
    QCOMPARE(ran.at(1).command, QStringLiteral("acknowledge"));
    // Each cycle takes one command from the queue, so the acknowledgement runs in the cycle right
    // after the end.
    QCOMPARE(ran.at(1).cycle, ran.at(0).cycle + 1);
    // The peer reports its writes on its own output, a moment after it answered them.
    QTRY_COMPARE(m_peer->written(), (QStringList{QStringLiteral("%1 100 69").arg(Signing),
                                                 QStringLiteral("%1 101 0").arg(Signing)}));
    QTRY_COMPARE(ready.size(), 1);
    QCOMPARE(textAtSignal, OcmfText);
    QCOMPARE(meter->openChargeMeterFile(), OcmfText);
    // Completing a started session ends in Stopped. Reaching Ready takes another
    // completeSession(), which completeFromStopped() covers.
    QCOMPARE(meter->sessionState(), State::Stopped);
    for (const char* line : {"Ending charging session via DBus",
                             "Reader type:  (anonymous namespace)::SessionTestReader",
                             "Calling stopMeterSessionWrapper to end charging session",
                             "Charging session end request enqueued"}) {
        QCOMPARE(m_log->count(QStringLiteral("<6>[modbus.meter] completeSession ") +
                              QLatin1String(line)),
                 1);
    }
    // The handler writes to a local variable, so it is disconnected before that variable goes out
    // of scope.
    disconnect(meter, &ModbusMeter::ocmfReady, this, nullptr);
}

void TestMeteringSession::completeFromStopped()
{
    ModbusMeter* meter = meterAt(Signing);
    QVERIFY(reportState(meter, State::Stopped));
    QSignalSpy states(meter, &ModbusMeter::sessionStateChanged);
    QSignalSpy faults(meter, &ModbusMeter::raiseFault);
    meter->completeSession();
    // From Stopped the meter goes to Ready directly, without a command to the device.
    QCOMPARE(meter->sessionState(), State::Ready);
    QCOMPARE(meter->reader()->queuedCommands(), size_t(0));
    // More than two poll cycles of 150 ms, enough for a wrongly sent command to reach the peer.
    QTest::qWait(400);
    QVERIFY(m_peer->written().isEmpty());
    // The change to Ready here is made without sessionStateChanged, so listeners are not told
    // about it.
    QVERIFY(states.isEmpty());
    QVERIFY(faults.isEmpty());
}

void TestMeteringSession::completeWithoutSession_data()
{
    QTest::addColumn<int>("state");
    for (const State state :
         {State::Ready, State::Stopping, State::Error, State::OcmfDataPending, State::Unknown})
        QTest::newRow(QByteArray::number(int(state)).constData()) << int(state);
}

void TestMeteringSession::completeWithoutSession()
{
    QFETCH(int, state);
    ModbusMeter* meter = meterAt(Signing);
    QVERIFY(reportState(meter, State(state)));
    QSignalSpy faults(meter, &ModbusMeter::raiseFault);
    meter->completeSession();
    QCOMPARE(faults.size(), 1);
    QCOMPARE(faults.first().first().value<Alarms::AlarmType>(), Alarms::AlarmType::EichrechtError);
    QCOMPARE(m_log->count(QStringLiteral("<4>[modbus.meter] completeSession Cannot complete "
                                         "session: Meter not in correct state. Current state:  %1")
                              .arg(state)),
             1);
    // A refused completion leaves the state as it was.
    QCOMPARE(meter->sessionState(), State(state));
    QCOMPARE(meter->reader()->queuedCommands(), size_t(0));
}

void TestMeteringSession::initAndOcmfBeforeSession()
{
    // A meter that never had a session has no text; initSession sends nothing.
    ModbusMeter* meter = meterAt(Plain);
    // The plain meter is asked because the signing one may still hold the text from an earlier
    // test.
    QCOMPARE(meter->openChargeMeterFile(), QString());
    meter->initSession({{QStringLiteral("tariff_text"), QStringLiteral("T")}});
    QCOMPARE(meter->sessionState(), State::Ready);
    QCOMPARE(meter->reader()->queuedCommands(), size_t(0));
    QVERIFY(m_log->lines().isEmpty());
    // The signing meter's session energy is the device's own.
    QCOMPARE(meterAt(Signing)->sessionEnergy(), 0.5);
}

// Makes the unit answer with exceptions until the loss is reported, then repairs it and waits for
// a good voltage. The commands go to Signing, so the meter passed in must be the one at that
// address. False means that one of the two steps did not happen in 5 s.
bool TestMeteringSession::_loseAndRecover(ModbusMeter* meter)
{
    QSignalSpy lost(meter, &ModbusMeter::connectionLost);
    if (!m_peer->command(QStringLiteral("mode %1 exception 4").arg(Signing)) ||
        !QTest::qWaitFor([&] { return !lost.isEmpty(); }, 5000))
        return false;
    return m_peer->command(QStringLiteral("mode %1 ok").arg(Signing)) &&
           QTest::qWaitFor([&] { return meter->voltage(1) == 230; }, 5000);
}

void TestMeteringSession::forceReadyAfterRecovery()
{
    ModbusMeter* meter = meterAt(Signing);
    QVERIFY(reportState(meter, State::Error));
    QVERIFY(_loseAndRecover(meter));
    QElapsedTimer recovered;
    recovered.start();
    QTRY_COMPARE_WITH_TIMEOUT(driverOf(meter)->commands(), QStringList{"forceReady"}, 5000);
    // Not before the forced-Ready time after the first good answer.
    QVERIFY2(recovered.elapsed() >= 1200, qPrintable(QString::number(recovered.elapsed())));
    QTRY_COMPARE(meter->sessionState(), State::Ready);
    // Once per loss.
    QTest::qWait(2000);
    QCOMPARE(driverOf(meter)->commands().size(), 1);
}

void TestMeteringSession::noForceReadyWhileStarted()
{
    ModbusMeter* meter = meterAt(Signing);
    QVERIFY(reportState(meter, State::Started));
    QVERIFY(_loseAndRecover(meter));
    // Well past the 1500 ms after which a forced Ready would come; a running session must not be
    // interrupted by it.
    QTest::qWait(2500);
    QVERIFY(driverOf(meter)->commands().isEmpty());
    QVERIFY(m_log->matching(QStringLiteral("forceReady")).isEmpty());
}

void TestMeteringSession::newLossCancelsForceReady()
{
    ModbusMeter* meter = meterAt(Signing);
    QVERIFY(reportState(meter, State::Error));
    QVERIFY(_loseAndRecover(meter));
    // A new loss within the forced-Ready time; the line stays down past it.
    QSignalSpy lost(meter, &ModbusMeter::connectionLost);
    QVERIFY(m_peer->command(QStringLiteral("mode %1 exception 4").arg(Signing)));
    QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), 5000);
    // Waits beyond the time at which the cancelled command would have run.
    QTest::qWait(2000);
    QVERIFY(driverOf(meter)->commands().isEmpty());
    // Back again: the forced Ready follows the new recovery.
    QVERIFY(m_peer->command(QStringLiteral("mode %1 ok").arg(Signing)));
    QTRY_COMPARE_WITH_TIMEOUT(driverOf(meter)->commands(), QStringList{"forceReady"}, 5000);
}

QTEST_GUILESS_MAIN(TestMeteringSession)
#include "tst_meteringsession.moc"
