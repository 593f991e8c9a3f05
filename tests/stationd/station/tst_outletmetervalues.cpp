// An outlet's meter data and meter values: the session energies from the daemon's reports, the
// watch on the meter's communication, meter errors and the phase-order workaround, the measurand
// sets, the held Transaction.Begin values, intervals and the clock-aligned timing.

#include "messagelog.h"
#include "meterbackend.h"
#include "outletsessionfixture.h"
#include "setclock.h"

#include <QTest>

#include <algorithm>

using Alarms::AlarmType;
using EvseManagerTypes::ChargeState;
using M = SampledValue::Measurand;
using namespace std::chrono_literals;

namespace {
// Settings of a station with two outlets, where the backslash keys set values of a single outlet.
// Only outlet 1 gets a meter here; rows that need an outlet without one append the same key again
// with -1 and rely on the later value counting.
const QByteArray WithMeter = "[outlet]\nsize=2\n1\\energymeter=2\n";
// The daemon reports energy in kWh while sessions and meter values work in Wh, so 10.0 here is the
// start reading of 10000 that the expected numbers below build on.
const QVariantMap Registers{{"total_energy", 10.0}, {"total_energy_exported", 0.0}};

// Matches a part of the text at any level and in any category, so the part has to be specific
// enough to hit only the intended line.
int count(const MessageLog& log, const QString& part)
{
    const QList<MessageLog::Entry>& entries = log.entries();
    return int(
        std::count_if(entries.begin(), entries.end(), [&part](const MessageLog::Entry& entry) {
            return entry.text.contains(part);
        }));
}

// Opens the [ocpp] section and ends with a line break, so callers can append further keys that
// still belong to it. The quotes keep a list with commas together as one value.
QByteArray sampledData(const QByteArray& measurands)
{
    return "[ocpp]\nMeterValuesSampledData=\"" + measurands + "\"\n";
}

// With a retry every 30 ms, the waits of 100 to 150 ms in the tests cover several attempts to send
// the held Transaction.Begin values.
OutletTimings quickRetry()
{
    OutletTimings timings = OutletSessionFixture::shortTimings();
    timings.transactionBeginRetry = 30ms;
    return timings;
}
} // namespace

// Each test builds a fresh station through _build, feeds it reports and state changes as the
// daemon would, and checks the outlet, the log, or the messages caught by the backend. Timed
// sending is mostly not waited for: the tests call the timer slots by name. A test with a set
// clock has to install it before _build, because the station already plans its timers from the
// clock there.
class TestOutletMeterValues : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fx.start()); }
    void cleanupTestCase() { m_fx.finish(); }
    void cleanup();

    void sessionEnergies_data();
    void sessionEnergies();
    void meterCommunication_data();
    void meterCommunication();
    void lossBeforeSessionKeepsAlarm();
    void meterError();
    void phaseOrderWorkaround_data();
    void phaseOrderWorkaround();
    void measurandSets_data();
    void measurandSets();
    void sendingRules_data();
    void sendingRules();
    void transactionBeginWaitsForId();
    void transactionBeginWaitsForRegister();
    void oneEnergyScale_data();
    void oneEnergyScale();
    void progressStoredBeforeSending();
    void intervals_data();
    void intervals();
    void clockAligned();

private:
    // Looked up on each call, since every _build creates new outlets and a kept pointer would
    // outlive its station.
    EmbeddedOutlet* _outlet() { return m_fx.outlet(1); }
    void _build(const QByteArray& main, const QByteArray& platform = WithMeter,
                const OutletTimings& timings = OutletSessionFixture::shortTimings());
    // Opens a session on outlet 1 whose start reading is taken from the given report.
    void _open(const QVariantMap& before = Registers);
    void _useClock(const QDateTime& now);
    // The daemon's report that its meter was last read that many seconds ago.
    bool _reportMeterAge(int seconds);
    // Reaches slots that the outlet does not offer publicly. The outlet lives in the test's
    // thread, so the slot has run when this returns; a misspelt name gives false and fails the
    // caller's QVERIFY.
    bool _invoke(const char* slot) { return QMetaObject::invokeMethod(_outlet(), slot); }

    OutletSessionFixture m_fx;
    MeterBackend m_backend;
    // SystemClock gets a pointer to this member, so it has to be uninstalled before the test
    // object goes away; cleanup() does that after each row.
    SetClock m_clock;
};

// Runs after every data row, also after a failed one, so a set clock or recorded messages cannot
// leak into the next row. The station is torn down before the backend it points to is emptied.
void TestOutletMeterValues::cleanup()
{
    SystemClock::install(nullptr);
    m_fx.teardown();
    m_backend.clear();
    m_backend.sent.clear();
}

// The backend is set before the session manager starts, so that everything sent from then on is
// recorded.
void TestOutletMeterValues::_build(const QByteArray& main, const QByteArray& platform,
                                   const OutletTimings& timings)
{
    QVERIFY(m_fx.build(main, platform, timings));
    m_fx.station->setBackend(&m_backend);
    m_fx.startSessionManager();
}

// The order matters: the registers are reported before the charge state, because the session takes
// its start energy from the last reading when ActiveCharging opens it. With the default registers
// every session starts at 10000 Wh.
void TestOutletMeterValues::_open(const QVariantMap& before)
{
    QVERIFY(m_fx.report(before));
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    QVERIFY(_outlet()->session()->isValid());
}

// From here on time stands still and moves only when a test assigns m_clock.now. Timers still run
// in real time, which is why the tests invoke the slots themselves.
void TestOutletMeterValues::_useClock(const QDateTime& now)
{
    m_clock.now = now;
    SystemClock::install(&m_clock);
}

// The age is counted back from SystemClock, so it fits a set clock as well as the real one. The
// daemon gives the time of the reading in whole seconds since the epoch.
bool TestOutletMeterValues::_reportMeterAge(int seconds)
{
    const qint64 read = SystemClock::current().currentUtc().toSecsSinceEpoch() - seconds;
    return m_fx.report({{"last_update", read}, {"energymeter_status", 0}});
}

// All rows start from the 10000 Wh of _open. The register wins where it is reported; otherwise the
// session counter is added to the start reading.
void TestOutletMeterValues::sessionEnergies_data()
{
    QTest::addColumn<QVariantMap>("update");
    QTest::addColumn<int>("energyWh");
    QTest::addColumn<int>("stopWh"); // -1: unknown

    // 12.3456 kWh are 12345.6 Wh, rounded to 12346; less the start of 10000 that leaves 2346 for
    // the session.
    QTest::newRow("register") << QVariantMap{{"total_energy", 12.3456}} << 2346 << 12346;
    // Without a new register value the stop reading is derived: 10000 + 1500 = 11500.
    QTest::newRow("session counter only") << QVariantMap{{"session_energy", 1.5}} << 1500 << 11500;
    QTest::newRow("neither keeps the reading")
        << QVariantMap{{"energymeter_status", 0}} << 0 << 10000;
    // Text that is no number counts as not reported. Read as 0 it would put the stop reading below
    // the start.
    QTest::newRow("not a number") << QVariantMap{{"total_energy", "x"}, {"session_energy", "y"}}
                                  << 0 << 10000;
}

void TestOutletMeterValues::sessionEnergies()
{
    QFETCH(QVariantMap, update);
    QFETCH(int, energyWh);
    QFETCH(int, stopWh);
    _build({});
    _open();
    MessageLog log;
    QVERIFY(m_fx.report(update));
    const ChargeSession* session = _outlet()->session();
    QCOMPARE(session->energy().wattHours(), energyWh);
    QCOMPARE(session->stopEnergy().isValid() ? session->stopEnergy().wattHours() : -1, stopWh);
    // None of the rows may be taken for a register that runs backwards, which would show as a
    // critical message.
    QVERIFY(!log.contains(QtCriticalMsg, QStringLiteral("decrease")));
}

// The state is 0 while the meter answers, 1 after a loss without a session and 2 after a loss
// during one. Each age is one report, so a list of two shows what a repeated or a better reading
// does.
void TestOutletMeterValues::meterCommunication_data()
{
    QTest::addColumn<bool>("session");
    QTest::addColumn<bool>("pauseOnFault");
    QTest::addColumn<QList<int>>("ages"); // seconds since the meter's last reading, per report
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("lost"); // "lost communication with energy meter" lines
    QTest::addColumn<int>("restored");
    QTest::addColumn<bool>("alarm");
    QTest::addColumn<QStringList>("daemon"); // SetAlarmState calls

    const int alarm = int(AlarmType::EnergyMeterCommunication);
    // The arguments are the outlet, the list of alarm types and whether they are set or cleared.
    const QString raise = QStringLiteral("SetAlarmState(1, (%1), true)").arg(alarm);
    const QString clear = QStringLiteral("SetAlarmState(1, (%1), false)").arg(alarm);
    // 20 s is the last age that still counts as communicating; the next rows use 21 s, the first
    // that does not.
    QTest::newRow("fresh") << true << false << QList<int>{20} << 0 << 0 << 0 << false
                           << QStringList();
    // The second stale report adds no log line. The daemon is not asked to raise the alarm here,
    // yet the outlet has it: during a session the outlet holds it by itself.
    QTest::newRow("lost during a session, once")
        << true << false << QList<int>{21, 30} << 2 << 1 << 0 << true << QStringList();
    // The daemon is told to clear the alarm even though it was never asked to raise it.
    QTest::newRow("lost during a session, then restored")
        << true << false << QList<int>{21, 1} << 0 << 1 << 1 << false << QStringList{clear};
    QTest::newRow("lost without a session")
        << false << false << QList<int>{21, 25} << 1 << 1 << 0 << true << QStringList();
    // Only with pause_on_faulty_energy_meter is the alarm handed to the daemon. This row differs
    // from the one before in that setting, and the raise call is the visible difference.
    QTest::newRow("lost without a session faults the outlet")
        << false << true << QList<int>{21} << 1 << 1 << 0 << true << QStringList{raise};
}

void TestOutletMeterValues::meterCommunication()
{
    QFETCH(bool, session);
    QFETCH(bool, pauseOnFault);
    QFETCH(QList<int>, ages);
    QFETCH(int, state);
    QFETCH(int, lost);
    QFETCH(int, restored);
    QFETCH(bool, alarm);
    QFETCH(QStringList, daemon);
    // The setting has to be in the configuration before the station is built, so it is written
    // into the main settings and not changed on a running outlet.
    _build(QByteArray("[General]\npause_on_faulty_energy_meter=") +
           (pauseOnFault ? "true" : "false") + "\n");
    if (session)
        _open();
    // Drops the calls made while building and opening the session, so that the final comparison
    // sees only what the meter reports caused.
    QVERIFY(m_fx.clearDaemonCalls());
    MessageLog log;
    for (int age : ages)
        QVERIFY(_reportMeterAge(age));

    QCOMPARE(_outlet()->energyMeterCommunicationState(), state);
    QCOMPARE(count(log, QStringLiteral("lost communication with energy meter")), lost);
    QCOMPARE(count(log, QStringLiteral("energy meter communication restored")), restored);
    // The fault line is expected exactly in the rows with the setting, and the only such row has
    // no session.
    QCOMPARE(log.contains(QtCriticalMsg, QStringLiteral("faulting outlet")), pauseOnFault);
    // A raised alarm comes back from the daemon once it has taken the queued command.
    QTRY_COMPARE(_outlet()->hasAlarm(AlarmType::EnergyMeterCommunication), alarm);
    QCOMPARE(m_fx.daemonCalls({QStringLiteral("SetAlarmState")}), daemon);
    // The alarm leaves the session running.
    QCOMPARE(_outlet()->session()->isValid(), session);
}

// Only a fresh reading ends a loss: a stale one during the session that followed keeps it.
void TestOutletMeterValues::lossBeforeSessionKeepsAlarm()
{
    _build({});
    // There is no session yet, so a reading 30 s old, past the limit of 20 s, gives state 1.
    QVERIFY(_reportMeterAge(30));
    QCOMPARE(_outlet()->energyMeterCommunicationState(), 1);
    _open();
    MessageLog log;
    // The loss is already known when the session begins. The state stays 1 and does not turn into
    // 2, the value for a loss that begins during a session.
    QVERIFY(_reportMeterAge(30));
    QCOMPARE(_outlet()->energyMeterCommunicationState(), 1);
    QVERIFY(_outlet()->hasAlarm(AlarmType::EnergyMeterCommunication));
    QCOMPARE(count(log, QStringLiteral("restored")), 0);

    // An age of 0 s ends the loss in one step: state, alarm and log line all change with this
    // single report.
    QVERIFY(_reportMeterAge(0));
    QCOMPARE(_outlet()->energyMeterCommunicationState(), 0);
    QVERIFY(!_outlet()->hasAlarm(AlarmType::EnergyMeterCommunication));
    QCOMPARE(count(log, QStringLiteral("energy meter communication restored")), 1);
}

// The daemon's error text goes to the central system as it is, in one notification with the error
// code PowerMeterFailure.
void TestOutletMeterValues::meterError()
{
    _build({});
    const QString text = QStringLiteral("Modbus timeout on meter of port 1");
    // The port comes as text and has to be turned into the connector number, 1 here.
    QVERIFY(m_fx.emitSignal(QStringLiteral("MeterError"), {QStringLiteral("1"), text}));
    QCOMPARE(m_backend.statusNotifications.size(), 1);
    const Ocpp::StatusNotification& sent = m_backend.statusNotifications.first();
    QCOMPARE(sent.connectorId, 1);
    QCOMPARE(sent.errorCode, Ocpp::ChargePointErrorCode::PowerMeterFailure);
    QCOMPARE(sent.info, text);
    // The error is expressed by the standard code and the info text alone.
    QVERIFY(sent.vendorId.isEmpty() && sent.vendorErrorCode.isEmpty());
    // The outlet's own status is not changed.
    QCOMPARE(_outlet()->statusNotification().errorCode, Ocpp::ChargePointErrorCode::NoError);
}

// The workaround needs three things together: a single-phase outlet, a Modbus meter and one of the
// affected models. The first two rows meet them all, and each later row breaks one of them.
void TestOutletMeterValues::phaseOrderWorkaround_data()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("rotation");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("iddcode");
    QTest::addColumn<QList<int>>("mapping");

    // The meter belongs to outlet 2, so that outlet 1 can show that a detection on another port
    // leaves it alone.
    const QByteArray single = "[outlet]\nsize=2\n2\\energymeter=2\n2\\phases=1\n";
    // An empty list stands for "the mapping stays as it was", since that mapping depends on the
    // rotation and is read during the test.
    const QList<int> unchanged;
    QTest::newRow("affected meter")
        << single << QByteArray("RST") << "2" << 110 << QList<int>{3, 0, 0};
    // The phase chosen depends on the station's rotation: {3, 0, 0} under RST becomes {1, 0, 0}
    // under TSR. The unused second and third places are 0. The code 100 also shows that 110 is not
    // the only affected model.
    QTest::newRow("rotated station")
        << single << QByteArray("TSR") << "2" << 100 << QList<int>{1, 0, 0};
    QTest::newRow("other meter model") << single << QByteArray("RST") << "2" << 105 << unchanged;
    QTest::newRow("three phases") << QByteArray("[outlet]\nsize=2\n2\\energymeter=2\n2\\phases=3\n")
                                  << QByteArray("RST") << "2" << 110 << unchanged;
    QTest::newRow("not a Modbus meter")
        << QByteArray("[outlet]\nsize=2\n2\\energymeter=3\n2\\phases=1\n") << QByteArray("RST")
        << "2" << 110 << unchanged;
}

// The daemon's MeterDetected signal is what triggers the workaround, so the mapping is compared
// with the state just before it.
void TestOutletMeterValues::phaseOrderWorkaround()
{
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, rotation);
    QFETCH(QString, port);
    QFETCH(int, iddcode);
    QFETCH(QList<int>, mapping);
    _build("[General]\nPhaseRotation=" + rotation + "\n", platform);
    // Has to be read before the signal: it serves as the expected mapping of the unaffected rows
    // and as proof that the outlet's configured order is not overwritten.
    const QList<int> before = m_fx.outlet(2)->meterPhaseOrder();
    QVERIFY(m_fx.emitSignal(QStringLiteral("MeterDetected"), {port, QString::number(iddcode)}));
    // An empty row: nothing changes.
    const QList<int> expected = mapping.isEmpty() ? before : mapping;
    QCOMPARE(m_fx.outlet(2)->energyMeter()->phaseMapping(), expected);
    // The outlet's own order stays.
    QCOMPARE(m_fx.outlet(2)->meterPhaseOrder(), before);
    // For outlet 1 the meter's mapping still equals the outlet's own order, so the detection on
    // port 2 did not spread.
    QCOMPARE(m_fx.outlet(1)->energyMeter()->phaseMapping(), m_fx.outlet(1)->meterPhaseOrder());
}

// The reading context selects which configured list is sampled. A listed measurand without a value
// is left out and not sent as 0, so the expected lists can be shorter than the configured ones.
void TestOutletMeterValues::measurandSets_data()
{
    QTest::addColumn<QByteArray>("main");
    QTest::addColumn<int>("context");
    // What the daemon reports beside the registers.
    QTest::addColumn<QVariantMap>("update");
    QTest::addColumn<QList<int>>("measurands");
    QTest::addColumn<QList<double>>("values");

    // The two lists share no measurand, so the result shows which of them was used.
    const QByteArray both = sampledData("Energy.Active.Import.Register,Current.Offered") +
                            "MeterValuesAlignedData=Energy.Active.Export.Register\n";
    QTest::newRow("sampled for a periodic sample")
        << both << int(ReadingContext::SamplePeriodic) << QVariantMap()
        << QList<int>{M::EnergyActiveImportRegister, M::CurrentOffered} << QList<double>{10000, 0};
    // Only the clock context uses the aligned list; the export register is 0 in the default report
    // and is still sent, because 0 was really reported.
    QTest::newRow("aligned for a clock sample")
        << both << int(ReadingContext::SampleClock) << QVariantMap()
        << QList<int>{M::EnergyActiveExportRegister} << QList<double>{0};
    QTest::newRow("sampled for a transaction end")
        << both << int(ReadingContext::TransactionEnd) << QVariantMap()
        << QList<int>{M::EnergyActiveImportRegister, M::CurrentOffered} << QList<double>{10000, 0};
    // Temperature is configured, but the station's model gives no reading for it, so only the
    // register remains.
    QTest::newRow("no temperature on an unknown model")
        << sampledData("Energy.Active.Import.Register,Temperature")
        << int(ReadingContext::SamplePeriodic) << QVariantMap()
        << QList<int>{M::EnergyActiveImportRegister} << QList<double>{10000};
    // Frequency comes first in the list, which shows that a skipped entry does not stop the ones
    // after it.
    QTest::newRow("measurand the meter never reported")
        << sampledData("Frequency,Energy.Active.Import.Register")
        << int(ReadingContext::SamplePeriodic) << QVariantMap()
        << QList<int>{M::EnergyActiveImportRegister} << QList<double>{10000};
    // 42 is no known context, so neither list applies and the sample stays empty.
    QTest::newRow("unknown context")
        << both << 42 << QVariantMap() << QList<int>() << QList<double>();

    const QByteArray listed =
        sampledData("Energy.Active.Import.Register,Power.Active.Import,Current.Import,Voltage");
    // A balanced load: 3 phases of 16 A at 230 V make the 11040 W. The voltages differ slightly so
    // that swapped phases would be noticed.
    const QVariantMap threePhases{{"power", 11040.0}, {"current1", 16.0},  {"current2", 16.0},
                                  {"current3", 16.0}, {"voltage1", 230.0}, {"voltage2", 231.0},
                                  {"voltage3", 229.0}};
    // Current.Import and Voltage are each configured once but give one value per phase, with the
    // currents before the voltages.
    const QList<int> eachPhase{M::CurrentImportL1, M::CurrentImportL2, M::CurrentImportL3,
                               M::VoltageL1,       M::VoltageL2,       M::VoltageL3};
    QTest::newRow("power, current and voltage of each phase")
        << listed << int(ReadingContext::SamplePeriodic) << threePhases
        << QList<int>{M::EnergyActiveImportRegister, M::PowerActiveImport} + eachPhase
        << QList<double>{10000, 11040, 16, 16, 16, 230, 231, 229};
    // Power is not worked out from current and voltage when the meter does not report it; the
    // measurand is dropped.
    QVariantMap withoutPower = threePhases;
    withoutPower.remove("power");
    QTest::newRow("a meter without power")
        << listed << int(ReadingContext::SamplePeriodic) << withoutPower
        << QList<int>{M::EnergyActiveImportRegister} + eachPhase
        << QList<double>{10000, 16, 16, 16, 230, 231, 229};
    // Phases 2 and 3 were never reported, so they are missing from the result. Sending 0 for them
    // would claim a measurement.
    QTest::newRow("one phase of the meter wired")
        << listed << int(ReadingContext::SamplePeriodic)
        << QVariantMap{{"current1", 6.0}, {"voltage1", 230.0}}
        << QList<int>{M::EnergyActiveImportRegister, M::CurrentImportL1, M::VoltageL1}
        << QList<double>{10000, 6, 230};
    // The meter's power is signed: exported power reads below zero.
    QTest::newRow("exported power")
        << sampledData("Power.Active.Import,Power.Active.Export") << int(ReadingContext::Trigger)
        << QVariantMap{{"power", -1234.5}} << QList<int>{M::PowerActiveExport, M::PowerActiveImport}
        << QList<double>{1234.5, 0};
}

// Samples the outlet directly, without a session or a transaction, so that only the choice of
// measurands and their values is tested.
void TestOutletMeterValues::measurandSets()
{
    QFETCH(QByteArray, main);
    QFETCH(int, context);
    QFETCH(QVariantMap, update);
    QFETCH(QList<int>, measurands);
    QFETCH(QList<double>, values);
    _build(main);
    QVariantMap report = Registers;
    // Merges the row's values into the default registers; a key present in both would take the
    // row's value.
    report.insert(update);
    QVERIFY(m_fx.report(report));
    const MeterValues sampled = _outlet()->sampleMeterValues(ReadingContext(context));
    QCOMPARE(sampled.connectorId(), 1);
    // Compared before the loop, because it also fixes the number of sampled values, which the
    // access by index below relies on.
    QCOMPARE(MeterBackend::measurands(sampled), measurands);
    for (qsizetype i = 0; i < values.size(); ++i) {
        QCOMPARE(sampled.sampledValues().at(i).value(), values.at(i));
        QCOMPARE(int(sampled.sampledValues().at(i).context()), context);
    }
}

// Periodic values belong to a transaction and need its id and a fresh reading. Clock-aligned
// values belong to the outlet and carry the id 0 even while a transaction runs.
void TestOutletMeterValues::sendingRules_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<int>("transaction");
    QTest::addColumn<bool>("registersFresh");
    QTest::addColumn<int>("sentTransaction"); // -1: nothing sent

    QTest::newRow("periodic in a transaction") << "_sendSampledMeterValues" << 7 << true << 7;
    // An id of 0 means that the central system has not given one yet; the periodic sample is then
    // not sent, although the session is open.
    QTest::newRow("periodic without a transaction id")
        << "_sendSampledMeterValues" << 0 << true << -1;
    QTest::newRow("periodic without any sampled value")
        << "_sendSampledMeterValues" << 7 << false << -1;
    QTest::newRow("clock sample goes without the id")
        << "_sendAlignedMeterValues" << 7 << true << 0;
}

void TestOutletMeterValues::sendingRules()
{
    QFETCH(QString, slot);
    QFETCH(int, transaction);
    QFETCH(bool, registersFresh);
    QFETCH(int, sentTransaction);
    // Ten seconds past 12:00, a boundary of the 900 s interval, so an aligned timeout counts as
    // due and not as early. Boundaries follow local time, hence the conversion from there.
    _useClock(QDateTime(QDate(2024, 5, 1), QTime(12, 0, 10), Qt::LocalTime).toUTC());
    _build("[ocpp]\nClockAlignedDataInterval=900\n");
    _open();
    _outlet()->updateTransactionId(transaction);
    // The held Transaction.Begin values go first.
    QVERIFY(_invoke("_sendMetervaluesTransactionBegin"));
    // One second past the limit makes the registers stale. No new report follows, so the sample
    // comes out empty and nothing may be sent.
    if (!registersFresh)
        m_clock.now = m_clock.now.addSecs(EnergyMeter::FreshSeconds + 1);
    // Removes the Transaction.Begin message, which leaves only what the slot under test sends.
    m_backend.sent.clear();
    QVERIFY(_invoke(slot.toLatin1().constData()));
    if (sentTransaction < 0) {
        QVERIFY(m_backend.sent.isEmpty());
        return;
    }
    QCOMPARE(m_backend.sent.size(), 1);
    QCOMPARE(m_backend.sent.first().transactionId(), sentTransaction);
}

// The Transaction.Begin values keep the session's start as their time and go out once the
// central system's id is there.
void TestOutletMeterValues::transactionBeginWaitsForId()
{
    // Uses the real clock, since the test depends on the retry timer firing.
    _build({}, WithMeter, quickRetry());
    _open();
    QVERIFY(_outlet()->isTransactionBeginPending());
    // Remembered before the waits, so that a message stamped with its sending time would be
    // noticed.
    const QDateTime start = _outlet()->transactionBeginMeterValues().timestamp();
    // About five retries pass here, and none may send while there is no id.
    QTest::qWait(150);
    QVERIFY(m_backend.sent.isEmpty());

    _outlet()->updateTransactionId(42);
    QTRY_COMPARE(m_backend.sent.size(), 1);
    const MeterValues& sent = m_backend.sent.first();
    QCOMPARE(sent.transactionId(), 42);
    QCOMPARE(sent.timestamp(), start);
    // The main settings are empty in this test, and the begin message holds the import register
    // alone.
    QCOMPARE(MeterBackend::measurands(sent), QList<int>{M::EnergyActiveImportRegister});
    QCOMPARE(sent.sampledValues().first().context(), ReadingContext::TransactionBegin);
    QVERIFY(!_outlet()->isTransactionBeginPending());
    // About three more retry periods: the timer has to have stopped, or the same values would go
    // out a second time.
    QTest::qWait(100);
    QCOMPARE(m_backend.sent.size(), 1);
}

// An outlet without meter has no import register: its Transaction.Begin values are sampled
// again until there is one, and never go out without it.
void TestOutletMeterValues::transactionBeginWaitsForRegister()
{
    _build({}, WithMeter + "1\\energymeter=-1\n", quickRetry());
    // An empty report, so not even the session counter is known when the session opens.
    _open({});
    _outlet()->updateTransactionId(5);
    // The id is there from the start, so the missing register is the only reason left for holding
    // the values back through some five retries.
    QTest::qWait(150);
    QVERIFY(m_backend.sent.isEmpty());
    QVERIFY(_outlet()->isTransactionBeginPending());
}

// meterStart, the Transaction.Begin value, the periodic values, the Transaction.End value and
// meterStop are readings of one counter, so that meterStop - meterStart is the session's energy:
// the import register where the meter has one, else the daemon's session energy.
void TestOutletMeterValues::oneEnergyScale_data()
{
    // Four kinds of meter, each with three ways to start, make twelve rows. Every metered row
    // charges 75 Wh, and the rows without a meter expect 0.
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QVariantMap>("before"); // the meter at the start
    QTest::addColumn<QVariantMap>("later");  // 75 Wh later
    QTest::addColumn<QString>("start");      // online, offline, remote
    QTest::addColumn<int>("energyWh");

    // The register goes from 10000 to 10075 Wh while the session counter goes from 0 to 75. Mixing
    // the two scales would give a difference far from 75.
    const QVariantMap registers{{"total_energy", 10.0},
                                {"total_energy_exported", 0.5},
                                {"session_energy", 0.0},
                                {"session_energy_exported", 0.0}};
    const QVariantMap registersLater{{"total_energy", 10.075},
                                     {"total_energy_exported", 0.5},
                                     {"session_energy", 0.075},
                                     {"session_energy_exported", 0.0}};
    // The control unit's meter: an import register and the session energy, no export.
    const QVariantMap importOnly{{"total_energy", 0.077}, {"session_energy", 0.0}};
    const QVariantMap importOnlyLater{{"total_energy", 0.152}, {"session_energy", 0.075}};
    // Without a register the session energy is the counter, so the session starts at 0 and stops
    // at 75.
    const QVariantMap intervalOnly{{"session_energy", 0.0}, {"session_energy_exported", 0.0}};
    const QVariantMap intervalOnlyLater{{"session_energy", 0.075},
                                        {"session_energy_exported", 0.0}};
    const QByteArray noMeter = WithMeter + "1\\energymeter=-1\n";
    for (const char* start : {"online", "offline", "remote"}) {
        const QString kind = QString::fromLatin1(start);
        QTest::addRow("import and export registers, %s", start)
            << WithMeter << registers << registersLater << kind << 75;
        QTest::addRow("import register only, %s", start)
            << WithMeter << importOnly << importOnlyLater << kind << 75;
        QTest::addRow("session energy only, %s", start)
            << WithMeter << intervalOnly << intervalOnlyLater << kind << 75;
        QTest::addRow("no meter, %s", start)
            << noMeter << QVariantMap() << QVariantMap() << kind << 0;
    }
}

void TestOutletMeterValues::oneEnergyScale()
{
    QFETCH(QByteArray, platform);
    QFETCH(QVariantMap, before);
    QFETCH(QVariantMap, later);
    QFETCH(QString, start);
    QFETCH(int, energyWh);
    // The periodic timer of 60 s does not come due during the test, so the one periodic message is
    // the one requested by name below.
    _build(sampledData("Energy.Active.Import.Register") + "MeterValueSampleInterval=60\n", platform,
           quickRetry());
    // Returns every import value of a message, so that a missing or a doubled one shows up in the
    // comparison and not just a wrong one.
    const auto importValues = [](const MeterValues& values) {
        QList<double> found;
        for (const SampledValue& value : values.sampledValues())
            if (value.measurand() == M::EnergyActiveImportRegister)
                found << value.value();
        return found;
    };
    // The remote start has to come before the charging state, which then opens the session for
    // that tag.
    if (start == QLatin1String("remote"))
        QVERIFY(_outlet()->remoteStart(QStringLiteral("04A1B2C3")));
    QVERIFY(m_fx.report(before));
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    // Polled, since the session need not be open at once in each of the three ways to start.
    QTRY_VERIFY(_outlet()->session()->isValid());
    const bool metered = !platform.contains("energymeter=-1");
    // Offline, the central system's id comes only after the energy was charged.
    const auto giveId = [&] {
        // Waits until the begin values have gone out, so that they come before the periodic ones.
        // Without a meter they stay pending for good, and waiting would only run into the timeout.
        _outlet()->updateTransactionId(7);
        if (metered)
            QTRY_VERIFY(!_outlet()->isTransactionBeginPending());
    };
    if (start != QLatin1String("offline"))
        giveId();
    // In the offline rows the begin values are still held at this point and get their id only
    // after the meter has moved on. They must keep the start reading, for example 77 and not 152.
    QVERIFY(m_fx.report(later));
    if (start == QLatin1String("offline"))
        giveId();
    QVERIFY(_invoke("_sendSampledMeterValues"));
    // Ending the session samples the Transaction.End values from the last report, the same reading
    // the stop energy is taken from.
    QVERIFY(m_fx.reportState(int(ChargeState::Available)));
    QVERIFY(!_outlet()->session()->isValid());

    QCOMPARE(m_fx.recorded.started.size(), 1);
    QCOMPARE(m_fx.recorded.stopped.size(), 1);
    const ChargeSession& stopped = m_fx.recorded.stopped.first();
    // For the meter with an import register only, this gives 77 and 152, hence the expected 75.
    const int meterStart = stopped.startEnergy().wattHours();
    const int meterStop = stopped.stopEnergy().wattHours();
    QCOMPARE(meterStop - meterStart, energyWh);
    // The start reading announced when the session began may not have been changed by the time it
    // stopped.
    QCOMPARE(m_fx.recorded.started.first().startEnergy().wattHours(), meterStart);
    // The stored row, which the central system is told, holds the same readings.
    const ChargeSession stored = m_fx.sessions->sessions->lookupSession(stopped.id());
    QCOMPARE(stored.startEnergy().wattHours(), meterStart);
    QCOMPARE(stored.stopEnergy().wattHours(), meterStop);

    // Groups the messages by the context of their first value. Comparing with a list of one
    // element below then proves that each kind was sent exactly once.
    QMap<ReadingContext, QList<double>> byContext;
    for (const MeterValues& values : std::as_const(m_backend.sent)) {
        QCOMPARE(values.transactionId(), 7);
        if (!values.sampledValues().isEmpty())
            byContext[values.sampledValues().first().context()] << importValues(values);
    }
    // A session without a meter is still recorded and stored, but none of its meter values go out,
    // since there is no import register to send.
    if (!metered) {
        QVERIFY(m_backend.sent.isEmpty());
        return;
    }
    // With both registers the values are 10000 at the start, then 10075 for the periodic sample
    // and again for the end, as nothing was charged between those two.
    QCOMPARE(byContext.value(ReadingContext::TransactionBegin), QList<double>{double(meterStart)});
    QCOMPARE(byContext.value(ReadingContext::SamplePeriodic), QList<double>{double(meterStop)});
    QCOMPARE(byContext.value(ReadingContext::TransactionEnd), QList<double>{double(meterStop)});
}

// Each periodic value is stored with the session before it goes out: a station killed right
// after sending it closes the session at no lower reading.
void TestOutletMeterValues::progressStoredBeforeSending()
{
    _build(sampledData("Energy.Active.Import.Register") + "MeterValueSampleInterval=60\n");
    _open();
    _outlet()->updateTransactionId(9);
    // Sent by hand instead of waiting for a retry, so that the message checked later is surely the
    // periodic one.
    QVERIFY(_invoke("_sendMetervaluesTransactionBegin"));
    // Half a kWh on from the start: the message and the stored row both have to say 10500.
    QVERIFY(m_fx.report({{"total_energy", 10.5}}));
    m_backend.sent.clear();
    QVERIFY(_invoke("_sendSampledMeterValues"));
    QCOMPARE(m_backend.sent.size(), 1);
    QCOMPARE(m_backend.sent.first().sampledValues().first().value(), 10500.0);
    // Read back from the store and not from the outlet's session, because only the stored row
    // survives when the process is killed.
    const ChargeSession stored = m_fx.sessions->sessions->lookupSession(_outlet()->session()->id());
    QCOMPARE(stored.stopEnergy().wattHours(), 10500);
    // The row already has a stop reading but no stop time, so it still counts as an open session.
    QVERIFY(!stored.stopTime().isValid());
}

// An interval value is the difference between two register readings and needs both of them fresh.
// Where one is unusable the measurand is dropped.
void TestOutletMeterValues::intervals_data()
{
    QTest::addColumn<bool>("baselineFresh");
    QTest::addColumn<QVariantMap>("later");
    QTest::addColumn<int>("laterAge");    // seconds the later reading lies back when sampled
    QTest::addColumn<double>("interval"); // -1: dropped

    // From 10.0 to 10.5 kWh: 10500 - 10000 = 500 Wh.
    QTest::newRow("energy of the 240 s")
        << true << QVariantMap{{"total_energy", 10.5}} << 0 << 500.0;
    // From 10.0 back to 9.0 kWh would make -1000 Wh, which is not sent.
    QTest::newRow("register went back") << true << QVariantMap{{"total_energy", 9.0}} << 0 << -1.0;
    // The reading itself is good, but at 121 s it is too old by the time of the sample.
    QTest::newRow("register stale now")
        << true << QVariantMap{{"total_energy", 10.5}} << 121 << -1.0;
    QTest::newRow("baseline was stale")
        << false << QVariantMap{{"total_energy", 10.5}} << 0 << -1.0;
}

void TestOutletMeterValues::intervals()
{
    QFETCH(bool, baselineFresh);
    QFETCH(QVariantMap, later);
    QFETCH(int, laterAge);
    QFETCH(double, interval);
    _useClock(QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC));
    // Current.Offered is listed as well so that a message goes out even when the interval is
    // dropped, and its absence can be checked in a real message.
    _build(sampledData("Energy.Active.Import.Interval,Current.Offered"));
    _open({{"total_energy", 10.0}, {"total_energy_exported", 0.0}, {"session_energy", 0.0}});
    _outlet()->updateTransactionId(9);
    QVERIFY(_invoke("_sendMetervaluesTransactionBegin"));
    if (!baselineFresh) {
        // Lets the start registers go stale and then takes a periodic sample. The next interval
        // would have to begin at that sample, which had no usable reading, so it has no baseline.
        m_clock.now = m_clock.now.addSecs(EnergyMeter::FreshSeconds + 1);
        QVERIFY(_invoke("_sendSampledMeterValues"));
    }
    m_clock.now = m_clock.now.addSecs(240);
    // Every row also reports 0.5 kWh of session energy. It must not step in for the register, or
    // the rows that expect a dropped value would show 500.
    later.insert(QStringLiteral("session_energy"), 0.5);
    QVERIFY(m_fx.report(later));
    // Ages the reading after it was reported: the clock moves on while the daemon stays silent.
    m_clock.now = m_clock.now.addSecs(laterAge);
    m_backend.sent.clear();
    QVERIFY(_invoke("_sendSampledMeterValues"));

    QCOMPARE(m_backend.sent.size(), 1);
    const MeterValues& sent = m_backend.sent.first();
    if (interval < 0) {
        QVERIFY(!MeterBackend::measurands(sent).contains(M::EnergyActiveImportInterval));
        return;
    }
    QCOMPARE(MeterBackend::measurands(sent).first(), int(M::EnergyActiveImportInterval));
    QCOMPARE(sent.sampledValues().first().value(), interval);
}

// A timeout just before its boundary only waits for it; on the boundary the values go out.
void TestOutletMeterValues::clockAligned()
{
    const QDate day(2024, 5, 1);
    // 400 ms before 10:15, a boundary of the 900 s interval in local time.
    _useClock(QDateTime(day, QTime(10, 14, 59, 600), Qt::LocalTime).toUTC());
    _build("[ocpp]\nClockAlignedDataInterval=900\n");
    QVERIFY(m_fx.report(Registers));
    // The timer was set while the station was built, from the set clock, and runs for just the
    // rest of the current interval.
    QCOMPARE(_outlet()->alignedMeterValuesTimer().interval(), 400);

    // The clock still says 10:14:59.6, as if the timer had fired too early. Sending here would
    // stamp the values before their boundary and send them again on it.
    QVERIFY(_invoke("_sendAlignedMeterValues"));
    QVERIFY(m_backend.sent.isEmpty());
    QCOMPARE(_outlet()->alignedMeterValuesTimer().interval(), 400);
    QVERIFY(_outlet()->alignedMeterValuesTimer().isActive());

    m_clock.now = QDateTime(day, QTime(10, 15), Qt::LocalTime).toUTC();
    QVERIFY(_invoke("_sendAlignedMeterValues"));
    QCOMPARE(m_backend.sent.size(), 1);
    QCOMPARE(m_backend.sent.first().sampledValues().first().context(), ReadingContext::SampleClock);
    // Exactly on the boundary the next one is a full interval away, 900 s or 900000 ms, and not 0.
    QCOMPARE(_outlet()->alignedMeterValuesTimer().interval(), 900000);

    // An interval of 0 stops the timer, and a late timeout does nothing.
    _outlet()->setClockAlignedDataInterval(0);
    QVERIFY(!_outlet()->alignedMeterValuesTimer().isActive());
    // Stands for a timeout that was already queued when the interval was set to 0; it neither
    // sends nor starts the timer again.
    QVERIFY(_invoke("_sendAlignedMeterValues"));
    QCOMPARE(m_backend.sent.size(), 1);
    QVERIFY(!_outlet()->alignedMeterValuesTimer().isActive());
}

// Provides an application object and thus the event loop that the timers and polled checks need,
// without a display. The class is declared in this source file, so its moc output has to be
// included below.
QTEST_GUILESS_MAIN(TestOutletMeterValues)
#include "tst_outletmetervalues.moc"
