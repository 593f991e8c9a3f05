// An outlet's sessions: the wait for the signed meter and for meter values before a start, the
// record handed to the session manager, the reason a session ends with, the wait for the signed
// meter data at the end, the stop requests, the energy limits and a start taken while the clock
// had lost its time.

#include "energymetersession.h"
#include "messagelog.h"
#include "outletsessionfixture.h"
#include "systemclock.h"
#include "temporarydisablereason.h"

#include <QElapsedTimer>
#include <QTest>

using Alarms::AlarmType;
using EnergyMeterSessionTypes::EnergyMeterState;
using EvseManagerTypes::ChargeState;
using namespace std::chrono_literals;

// Needed for QTest::addColumn and QFETCH to carry these enums in the data tables.
Q_DECLARE_METATYPE(AuthorizationStatus)
Q_DECLARE_METATYPE(StopReason)

namespace {
// The meter is given for outlet 1. Where a test needs outlet 2 to have none, it adds that setting
// itself.
const QByteArray WithMeter = "[outlet]\nsize=2\n1\\energymeter=2\n";
const QByteArray WithSignedMeter =
    "[outlet]\nsize=2\n1\\energymeter=2\n[signedMeterData]\nSignedMeterCapable=true\n";
// In kWh, whereas the records are checked in Wh: a session opened with these starts at 10000 Wh,
// with 0 Wh exported.
const QVariantMap Registers{{"total_energy", 10.0}, {"total_energy_exported", 0.0}};

// A clock that moves only when the test sets it.
class SetClock : public SystemClock {
public:
    // Null until a test sets it, so it is given a value before the clock is installed.
    QDateTime now;
    QDateTime currentUtc() const override { return now; }
};

// Counts the entries that contain the text, at any level. The tests use it to see how often an
// attempt was repeated.
int count(const MessageLog& log, const QString& part)
{
    int found = 0;
    for (const MessageLog::Entry& entry : log.entries())
        found += entry.text.contains(part) ? 1 : 0;
    return found;
}

// Maps an unknown energy to -1, so that a data row can expect "unknown" in the same int column as
// a real value. A reading of 0 Wh stays distinct from it.
int wattHours(Energy energy)
{
    return energy.isValid() ? energy.wattHours() : -1;
}
} // namespace

// The tests play the daemon through m_fx: they report meter values, meter states and charge
// states, then check the outlet, the calls made to the daemon, the records the session manager
// announced and those stored in the table.
class TestOutletSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(m_fx.start()); }
    void cleanupTestCase() { m_fx.finish(); }
    void cleanup();

    void startEnergies_data();
    void startEnergies();
    void signedMeterStart_data();
    void signedMeterStart();
    void recordHandedOver();
    void stopReason_data();
    void stopReason();
    void stopWithoutSession();
    void closeWaitsForSignedData();
    void signedDataWaitIsCapped();
    void faultyMeterAtClose();
    void signedDataOfAnEarlierSession();
    void withoutOpenSession_data();
    void withoutOpenSession();
    void stopEnergy_data();
    void stopEnergy();
    void unlockConnector_data();
    void unlockConnector();
    void energyLimits_data();
    void energyLimits();
    void startWithInvalidClock();

private:
    EmbeddedOutlet* _outlet() { return m_fx.outlet(1); }
    // An open session on outlet 1 whose meter reports its registers.
    void _open(const QByteArray& main = {}, const QByteArray& platform = WithMeter);
    // The signed meter has started; the session opens with the registers.
    void _openSigned();
    // The meter delivers the signed record of the session that ended.
    void _deliverSignedData(const QString& record);
    // Number of calls with this name since the last clearDaemonCalls(). Calls reach the daemon
    // with a delay, so expected ones are awaited with QTRY_COMPARE.
    int _daemonCalls(const QString& name) { return int(m_fx.daemonCalls({name}).size()); }

    OutletSessionFixture m_fx;
    SetClock m_clock;
};

void TestOutletSession::cleanup()
{
    // Takes the test's clock away again, so the next test starts with the real time.
    SystemClock::install(nullptr);
    m_fx.teardown();
}

// The registers come before the charge state. The other way round the start would wait for meter
// values and the session would not be valid yet at the last check.
void TestOutletSession::_open(const QByteArray& main, const QByteArray& platform)
{
    QVERIFY(m_fx.build(main, platform));
    m_fx.startSessionManager();
    QVERIFY(m_fx.report(Registers));
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    QVERIFY(_outlet()->session()->isValid());
}

// The signed meter has to be in the state Started before the vehicle charges, or the start stays
// pending until it is.
void TestOutletSession::_openSigned()
{
    QVERIFY(m_fx.build({}, WithSignedMeter));
    m_fx.startSessionManager();
    QVERIFY(m_fx.reportMeterState(int(EnergyMeterState::Started)));
    QVERIFY(m_fx.report(Registers));
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    QVERIFY(_outlet()->session()->isValid());
}

void TestOutletSession::_deliverSignedData(const QString& record)
{
    // The signal carries just the outlet number, not the record. The record is therefore put in
    // place first, to be found when the signal arrives.
    QVERIFY(m_fx.preset(QStringLiteral("OpenChargeMeterFile1"), record));
    QVERIFY(m_fx.reportMeterState(int(EnergyMeterState::OcmfDataPending)));
    QVERIFY(m_fx.emitSignal(QStringLiteral("OpenChargeMeterFileReady"), {QStringLiteral("1")}));
}

void TestOutletSession::startEnergies_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QVariantMap>("before"); // the meter's report before the start
    QTest::addColumn<QVariantMap>("later");  // a report while the start waits
    QTest::addColumn<int>("startWh");        // -1: unknown
    QTest::addColumn<int>("startExportWh");
    QTest::addColumn<bool>("waits");

    const QVariantMap none;
    // An outlet without a meter has nothing to wait for: it starts at once with unknown energies,
    // although registers were reported for it.
    QTest::newRow("no meter") << 2 << Registers << none << -1 << -1 << false;
    // Energies are rounded to whole Wh: 12.3456 kWh is 12345.6 Wh and becomes 12346.
    QTest::newRow("registers") << 1
                               << QVariantMap{{"total_energy", 12.3456},
                                              {"total_energy_exported", 1.5}}
                               << none << 12346 << 1500 << false;
    // The session's own counters will do when the meter reports no total registers: 0.25 kWh gives
    // 250 Wh.
    QTest::newRow("session counters")
        << 1 << QVariantMap{{"session_energy", 0.25}, {"session_energy_exported", 0.0}} << none
        << 250 << 0 << false;
    QTest::newRow("registers arrive later") << 1 << none << Registers << 10000 << 0 << true;
    // The wait is limited. After the last attempt the session opens all the same, with its start
    // energy unknown.
    QTest::newRow("no meter values") << 1 << none << none << -1 << -1 << true;
}

void TestOutletSession::startEnergies()
{
    QFETCH(int, port);
    QFETCH(QVariantMap, before);
    QFETCH(QVariantMap, later);
    QFETCH(int, startWh);
    QFETCH(int, startExportWh);
    QFETCH(bool, waits);
    // Outlet 2 has no meter.
    QVERIFY(m_fx.build({}, WithMeter + "2\\energymeter=-1\n"));
    SessionManager& manager = m_fx.startSessionManager();
    EmbeddedOutlet* outlet = m_fx.outlet(port);
    QVERIFY(m_fx.report(before, port));

    MessageLog log;
    QElapsedTimer clock;
    // Started before the charge state is reported, so the measured time covers the whole wait for
    // meter values.
    clock.start();
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging), {}, port));
    QCOMPARE(outlet->session()->isValid(), !waits);
    QCOMPARE(outlet->isSessionStartPending(), waits);
    if (!later.isEmpty()) {
        // Well inside the wait: the start must still be pending when the registers arrive, or the
        // row would not show that they complete it.
        QTest::qWait(100);
        QVERIFY(!outlet->session()->isValid());
        QVERIFY(m_fx.report(later, port));
    }
    QTRY_VERIFY(outlet->session()->isValid());
    QVERIFY(!outlet->isSessionStartPending());
    // Without values the start waits for seven more attempts.
    const bool gaveUp = waits && later.isEmpty();
    // Seven attempts at 40 ms take at least 280 ms. A shorter time would mean that the outlet gave
    // up early.
    if (gaveUp)
        QVERIFY2(clock.elapsed() >= 7 * 40, qPrintable(QString::number(clock.elapsed())));
    // The message belongs to giving up alone. The outlet without a meter also starts with unknown
    // energies, but does not log it.
    QCOMPARE(log.contains(QtDebugMsg,
                          QStringLiteral("No valid metervalues, StartEnergy will be set to NaN")),
             gaveUp);

    // However many attempts the start took, the session manager announces one session, and its
    // record agrees with the outlet's.
    QCOMPARE(m_fx.recorded.started.size(), 1);
    const ChargeSession& started = m_fx.recorded.started.first();
    QCOMPARE(started.id(), outlet->session()->id());
    QCOMPARE(started.connectorId(), port);
    QCOMPARE(wattHours(started.startEnergy()), startWh);
    QCOMPARE(wattHours(started.startEnergyExport()), startExportWh);
    QCOMPARE(manager.activeSessions().size(), 1);
    // The table keeps whole seconds.
    const ChargeSession stored = m_fx.sessions->sessions->lookupSession(started.id());
    QCOMPARE(stored.id(), started.id());
    // Less than a second apart is as close as the stored time can be: a start at 12:00:00.900 is
    // kept as 12:00:00.
    QVERIFY(qAbs(stored.startTime().msecsTo(started.startTime())) < 1000);
    QCOMPARE(m_fx.recorded.transactionStarts, QStringList{QStringLiteral("%1 %2").arg(port).arg(
                                                  started.startTime().toString(Qt::ISODate))});
}

void TestOutletSession::signedMeterStart_data()
{
    QTest::addColumn<int>("before"); // the meter's state before the start
    QTest::addColumn<int>("daemonAlarm");
    QTest::addColumn<bool>("tableFull");
    QTest::addColumn<bool>("opensAtOnce");
    QTest::addColumn<QString>("refusal"); // empty: the session opens

    const int started = int(EnergyMeterState::Started);
    // The one row without a refusal in which the session opens late: the test lets the meter start
    // after it has watched the outlet wait.
    QTest::newRow("meter starting")
        << int(EnergyMeterState::Starting) << -1 << false << false << QString();
    QTest::newRow("meter started") << started << -1 << false << true << QString();
    QTest::newRow("meter error") << int(EnergyMeterState::Error) << -1 << false << false
                                 << "Meter is Faulty Cannot start EnergyMeter session!";
    QTest::newRow("signed-metering alarm")
        << started << int(AlarmType::EichrechtError) << false << false
        << "Meter is Faulty Cannot start EnergyMeter session!";
    // Here the meter is in order and the refusal comes from the session manager, after the
    // signed-metering session was already asked to start.
    QTest::newRow("session table full")
        << started << -1 << true << false << "cannot add any more sessions!";
}

void TestOutletSession::signedMeterStart()
{
    QFETCH(int, before);
    QFETCH(int, daemonAlarm);
    QFETCH(bool, tableFull);
    QFETCH(bool, opensAtOnce);
    QFETCH(QString, refusal);
    QVERIFY(m_fx.build({}, WithSignedMeter));
    m_fx.startSessionManager();
    if (tableFull)
        m_fx.recorded.tableFull = true;
    if (daemonAlarm >= 0)
        QVERIFY(m_fx.setDaemonAlarm(1, AlarmType(daemonAlarm), true));
    QVERIFY(m_fx.reportMeterState(before));
    QVERIFY(m_fx.report(Registers));
    // Leaves just the calls caused by the vehicle's start to be counted.
    QVERIFY(m_fx.clearDaemonCalls());

    MessageLog log;
    EmbeddedOutlet* outlet = _outlet();
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    // The daemon is asked in every row, the refused ones included. That is why a refusal has to be
    // followed by a stop.
    QTRY_COMPARE(_daemonCalls(QStringLiteral("StartEnergyMeterSession")), 1);
    QCOMPARE(outlet->session()->isValid(), opensAtOnce);

    if (!refusal.isEmpty()) {
        QVERIFY(log.contains(QtCriticalMsg, refusal));
        QVERIFY(!outlet->isSessionStartPending());
        // The request to start is taken back, so the meter is not left with a session that the
        // outlet does not have.
        QTRY_COMPARE(_daemonCalls(QStringLiteral("StopEnergyMeterSession")), 1);
        // The session manager's refusal reaches the outlet as the daemon's alarm.
        if (tableFull) {
            // The outlet asks the daemon for the alarm and shows it itself once the daemon reports
            // it back, hence the two waits.
            QTRY_COMPARE(m_fx.daemonCalls({QStringLiteral("SetAlarmState")}),
                         QStringList{QStringLiteral("SetAlarmState(1, (43), true)")});
            QTRY_VERIFY(outlet->hasAlarm(AlarmType::EichrechtError));
        }
        // Time for several attempts: a refusal is final and no retry may open the session
        // afterwards.
        QTest::qWait(150);
        QVERIFY(!outlet->session()->isValid());
        QVERIFY(m_fx.recorded.started.isEmpty());
        return;
    }
    if (!opensAtOnce) {
        // While the meter starts, the outlet is held at a limit of 0, so no energy flows before
        // the signed record covers it.
        QVERIFY(outlet->hasLimitation(SUSPENDED_ENERGY_METER_SESSION_START_PENDING));
        QCOMPARE(outlet->effectiveLimit(), 0);
        QTest::qWait(150);
        QVERIFY(!outlet->session()->isValid());
        // At least three attempts must fall into the 150 ms, which shows that the outlet keeps
        // trying instead of checking once.
        QVERIFY(count(log, QStringLiteral("delaying until EnergyMeter session state is "
                                          "'started'...")) >= 3);
        QVERIFY(m_fx.reportMeterState(int(EnergyMeterState::Started)));
        QTRY_VERIFY(outlet->session()->isValid());
    }
    // The limitation has to go with the opening, or the open session would stay at a limit of 0.
    QVERIFY(!outlet->hasLimitation(SUSPENDED_ENERGY_METER_SESSION_START_PENDING));
    QCOMPARE(m_fx.recorded.started.size(), 1);
    QCOMPARE(m_fx.recorded.started.first().startEnergy().wattHours(), 10000);
    // Retries do not start the signed-metering session again.
    QCOMPARE(_daemonCalls(QStringLiteral("StartEnergyMeterSession")), 1);
}

void TestOutletSession::recordHandedOver()
{
    _open();
    EmbeddedOutlet* outlet = _outlet();
    // Kept from here, as the outlet's own record is emptied when the session closes.
    const QUuid id = outlet->session()->id();
    // Moves the meter on from 10 kWh, so that the stop energy of 12500 Wh cannot be mistaken for
    // the start's 10000.
    QVERIFY(m_fx.report({{"total_energy", 12.5}, {"total_energy_exported", 0.0}}));
    QSignalSpy schedule(outlet, &EmbeddedOutlet::scheduleStart);
    MessageLog log;

    // The vehicle leaving closes the session within this call, since without a signed meter there
    // is no record to wait for.
    QVERIFY(m_fx.reportState(int(ChargeState::Available)));
    QVERIFY(log.contains(
        QtInfoMsg, QStringLiteral("_stopSession Closing session with reason \"EVDisconnected\"")));
    QVERIFY(!outlet->session()->isValid());
    // The tag goes with the session. Otherwise the next vehicle would find the outlet still
    // authorized by the previous one.
    QVERIFY(!outlet->authorizedTag()->isValid());
    QVERIFY(schedule.size() >= 1);
    QVERIFY(m_fx.recorded.callsStartingWith(QStringLiteral("clearTxProfiles 1")).size() == 1);
    QVERIFY(!m_fx.backend.statusNotifications.isEmpty());

    QCOMPARE(m_fx.recorded.stopped.size(), 1);
    const ChargeSession stored = m_fx.sessions->sessions->lookupSession(id);
    // The announced record and the one read back from the table must agree. Storing it without the
    // stop values would pass a check of the signal alone.
    for (const ChargeSession& record : {m_fx.recorded.stopped.first(), stored}) {
        QCOMPARE(record.id(), id);
        QCOMPARE(record.connectorId(), 1);
        QCOMPARE(record.startEnergy().wattHours(), 10000);
        QCOMPARE(record.stopEnergy().wattHours(), 12500);
        QCOMPARE(record.stopReason(), StopReason::EVDisconnected);
        QVERIFY(record.stopTime().isValid());
    }
    QVERIFY(m_fx.sessions->manager->activeSessions().isEmpty());
}

void TestOutletSession::stopReason_data()
{
    // Each step is a word and, for most, a number that stopReason() casts to the enum the word
    // calls for: "stop 7" is outlet->stop(StopReason(7)).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<StopReason>("reason");

    const QString leaves = QStringLiteral("state 0");
    const QString finished = QStringLiteral("state 12");
    QTest::newRow("vehicle leaves") << QStringList{leaves} << StopReason::EVDisconnected;
    // A stop request sets the reason and the charge state that follows closes the session. The
    // first reason stands, so the vehicle leaving afterwards does not turn Remote into
    // EVDisconnected.
    QTest::newRow("remote stop, then the vehicle leaves")
        << QStringList{"stop 7", leaves} << StopReason::Remote;
    QTest::newRow("remote stop, the vehicle stays")
        << QStringList{"stop 7", finished} << StopReason::Remote;
    QTest::newRow("session manager's stop, then the vehicle leaves")
        << QStringList{"stop 4", leaves} << StopReason::Other;
    QTest::newRow("session manager's stop, the vehicle stays")
        << QStringList{"stop 4", finished} << StopReason::Other;
    QTest::newRow("own tag, then the vehicle leaves")
        << QStringList{"stop 3", leaves} << StopReason::Local;
    QTest::newRow("own tag, the vehicle stays")
        << QStringList{"stop 3", finished} << StopReason::Local;
    QTest::newRow("unlock, then the vehicle leaves")
        << QStringList{"unlock", leaves} << StopReason::UnlockCommand;
    QTest::newRow("vehicle side overcurrent")
        << QStringList{"alarm 22", "state 12"} << StopReason::Other;
    // A single step: the alarm closes the session by itself, without a new charge state. The hard
    // reset and the disabling below do the same.
    QTest::newRow("fuse") << QStringList{"alarm 2"} << StopReason::PowerLoss;
    // The fuse alone would give PowerLoss, but the earlier stop request keeps its reason.
    QTest::newRow("remote stop, then the fuse")
        << QStringList{"stop 7", "alarm 2"} << StopReason::Remote;
    QTest::newRow("hard reset") << QStringList{"reset 2"} << StopReason::HardReset;
    QTest::newRow("disabled") << QStringList{"disable"} << StopReason::Other;
}

void TestOutletSession::stopReason()
{
    QFETCH(QStringList, steps);
    QFETCH(StopReason, reason);
    _open();
    EmbeddedOutlet* outlet = _outlet();
    for (const QString& step : steps) {
        // "alarm 22" splits into "alarm" and 22. A step without a number, such as "unlock", yields
        // 0, which its branch does not use.
        const QString op = step.section(QLatin1Char(' '), 0, 0);
        const int value = step.section(QLatin1Char(' '), 1).toInt();
        if (op == u"state")
            QVERIFY(m_fx.reportState(value));
        else if (op == u"stop")
            outlet->stop(StopReason(value));
        else if (op == u"unlock")
            outlet->unlockConnector();
        else if (op == u"alarm")
            QVERIFY(m_fx.setDaemonAlarm(1, AlarmType(value), true));
        else if (op == u"reset")
            outlet->temporaryDisable(StopReason(value), TemporaryDisableReason::HardReset, true);
        else if (op == u"disable")
            outlet->disable();
    }
    // Waits for the close and, by the count of one, also shows that two steps which could each end
    // the session close it once.
    QTRY_COMPARE(m_fx.recorded.stopped.size(), 1);
    QCOMPARE(m_fx.recorded.stopped.first().stopReason(), reason);
    // The reason is checked in the table too, where it is kept after the outlet has dropped its
    // record.
    QCOMPARE(
        m_fx.sessions->sessions->lookupSession(m_fx.recorded.stopped.first().id()).stopReason(),
        reason);
}

// A stop request with no session open still takes the authorization back at the daemon, and its
// reason must not stick to the session that follows.
void TestOutletSession::stopWithoutSession()
{
    QVERIFY(m_fx.build({}, WithMeter));
    m_fx.startSessionManager();
    MessageLog log;
    _outlet()->stop(StopReason::Remote);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("stop Stopping outlet for reason \"Remote\"")));
    QTRY_COMPARE(m_fx.daemonCalls(), QStringList{QStringLiteral("DeAuthorizeOutlet(1)")});

    // The reason went with the empty record; the next session has its own.
    QVERIFY(m_fx.report(Registers));
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    // An open session that nobody asked to stop reads Other. Remote here would mean that the
    // earlier request had leaked into it.
    QCOMPARE(_outlet()->session()->stopReason(), StopReason::Other);
    QVERIFY(m_fx.reportState(int(ChargeState::Available)));
    QCOMPARE(m_fx.recorded.stopped.size(), 1);
    QCOMPARE(m_fx.recorded.stopped.first().stopReason(), StopReason::EVDisconnected);
}

void TestOutletSession::closeWaitsForSignedData()
{
    _openSigned();
    EmbeddedOutlet* outlet = _outlet();
    // The outlet passes the record on as it is: the same text must come back from the announced
    // and the stored session.
    const QString record = QStringLiteral(R"(OCMF|{"FV":"1.0","RD":[{"TX":"E"}]}|{"SD":"30"})");
    MessageLog log;
    QVERIFY(m_fx.reportState(int(ChargeState::Available)));
    // With a signed meter the vehicle leaving does not close the session yet. It stays valid and
    // pending until the record arrives, the meter fails or the wait runs out.
    QVERIFY(outlet->isSessionClosePending());
    QTest::qWait(150);
    QVERIFY(outlet->session()->isValid());
    QVERIFY(count(log, QStringLiteral("Delaying session close until OCMF data is available...")) >=
            3);
    // Asked for once, however often the close is tried.
    QCOMPARE(_daemonCalls(QStringLiteral("StopEnergyMeterSession")), 1);
    // A later reason does not replace the vehicle's.
    QVERIFY(m_fx.setDaemonAlarm(1, AlarmType::Fuse, true));
    QVERIFY(outlet->session()->isValid());

    _deliverSignedData(record);
    QTRY_VERIFY(!outlet->session()->isValid());
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("OCMF data is available! Closing session with "
                                                   "reason \"EVDisconnected\"")));
    QCOMPARE(m_fx.recorded.stopped.size(), 1);
    const ChargeSession& closed = m_fx.recorded.stopped.first();
    QCOMPARE(closed.openChargeMeterRawData(), record);
    QCOMPARE(closed.stopReason(), StopReason::EVDisconnected);
    QCOMPARE(m_fx.sessions->sessions->lookupSession(closed.id()).openChargeMeterRawData(), record);
    // The record came in time, so the alarm raised when it is missing must not have been
    // requested.
    QVERIFY(m_fx.daemonCalls({QStringLiteral("SetAlarmState")})
                .filter(QStringLiteral("(43)"))
                .isEmpty());

    // The next session waits for its own record.
    QVERIFY(m_fx.setDaemonAlarm(1, AlarmType::Fuse, false));
    QVERIFY(m_fx.reportMeterState(int(EnergyMeterState::Started)));
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    QVERIFY(outlet->session()->isValid());
    // The first session's record must not serve for the second. The close is pending again, and
    // the count of closed sessions stays at one.
    QVERIFY(m_fx.reportState(int(ChargeState::Available)));
    QVERIFY(outlet->isSessionClosePending());
    QCOMPARE(m_fx.recorded.stopped.size(), 1);
}

// The meter delivers nothing here. After the longest wait the session closes with its reason but
// without a record, so a silent meter cannot block the outlet for good.
void TestOutletSession::signedDataWaitIsCapped()
{
    _openSigned();
    EmbeddedOutlet* outlet = _outlet();
    MessageLog log;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_fx.reportState(int(ChargeState::Available)));
    QTRY_VERIFY(!outlet->session()->isValid());
    // A lower bound only: the outlet has to use up its wait before it closes without the record.
    QVERIFY2(clock.elapsed() >= 360, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("No OCMF data in time! Closing session "
                                                       "without OCMF data!")));
    QCOMPARE(m_fx.recorded.stopped.size(), 1);
    QVERIFY(m_fx.recorded.stopped.first().openChargeMeterRawData().isEmpty());
    QCOMPARE(m_fx.recorded.stopped.first().stopReason(), StopReason::EVDisconnected);

    // Like a faulty meter: the daemon raises the alarm and no further session opens.
    QTRY_VERIFY(outlet->hasAlarm(AlarmType::EichrechtError));
    // The alarm from the missing record is still set, so this start is refused even though the
    // meter itself reported no error.
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    QVERIFY(log.contains(QtCriticalMsg,
                         QStringLiteral("Meter is Faulty Cannot start EnergyMeter session!")));
    QVERIFY(!outlet->session()->isValid());
}

// A meter that reports an error while the close is pending will deliver no record, so the outlet
// closes without one instead of using up the wait.
void TestOutletSession::faultyMeterAtClose()
{
    _openSigned();
    EmbeddedOutlet* outlet = _outlet();
    MessageLog log;
    QVERIFY(m_fx.reportState(int(ChargeState::Available)));
    QVERIFY(outlet->isSessionClosePending());
    QVERIFY(m_fx.reportMeterState(int(EnergyMeterState::Error)));
    QTRY_VERIFY(!outlet->session()->isValid());
    QVERIFY(log.contains(QtCriticalMsg,
                         QStringLiteral("Meter is Faulty! Closing session without OCMF data!")));
    QVERIFY(!outlet->isSessionClosePending());
    QVERIFY(m_fx.recorded.stopped.first().openChargeMeterRawData().isEmpty());
    // The meter reported its fault itself.
    QTest::qWait(100);
    QVERIFY(m_fx.daemonCalls({QStringLiteral("SetAlarmState")}).isEmpty());
}

void TestOutletSession::signedDataOfAnEarlierSession()
{
    _openSigned();
    EmbeddedOutlet* outlet = _outlet();
    // The first session closes without its record.
    QVERIFY(m_fx.reportState(int(ChargeState::Available)));
    // No record is delivered, so the session closes when the wait runs out, and that raises the
    // alarm.
    QTRY_VERIFY(!outlet->session()->isValid());
    QTRY_VERIFY(outlet->hasAlarm(AlarmType::EichrechtError));
    // As long as the alarm is set, a new start is refused. It is cleared to let the second session
    // begin.
    QVERIFY(m_fx.setDaemonAlarm(1, AlarmType::EichrechtError, false));
    QVERIFY(!outlet->hasAlarm(AlarmType::EichrechtError));

    // Its record turns up while the next session waits for the meter to start.
    MessageLog log;
    // Holds the second start back, which opens the gap between the two sessions in which the late
    // record turns up.
    QVERIFY(m_fx.reportMeterState(int(EnergyMeterState::Starting)));
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    QVERIFY(outlet->isSessionStartPending());
    QVERIFY(m_fx.preset(QStringLiteral("OpenChargeMeterFile1"), QStringLiteral("OCMF|late|")));
    QVERIFY(m_fx.emitSignal(QStringLiteral("OpenChargeMeterFileReady"), {QStringLiteral("1")}));
    QTRY_VERIFY(log.contains(
        QtWarningMsg, QStringLiteral("OCMF file is ready, ignoring as it is not expected!")));
    // Keeping the late record would attach it to the second session, whose close would then find a
    // record at once and not wait for its own.
    QVERIFY(outlet->energyMeterSession()->ocmfFile().isEmpty());

    QVERIFY(m_fx.reportMeterState(int(EnergyMeterState::Started)));
    QTRY_VERIFY(outlet->session()->isValid());
    QVERIFY(m_fx.reportState(int(ChargeState::Available)));
    QVERIFY(outlet->isSessionClosePending());
    _deliverSignedData(QStringLiteral("OCMF|own|"));
    // Two closed sessions: the first without a record, the second with the one delivered during
    // its own close.
    QTRY_COMPARE(m_fx.recorded.stopped.size(), 2);
    QCOMPARE(m_fx.recorded.stopped.last().openChargeMeterRawData(), QStringLiteral("OCMF|own|"));
}

void TestOutletSession::withoutOpenSession_data()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<bool>("startWaits"); // a start waits for the meter first
    QTest::addColumn<QString>("step");

    // With no start waiting, disabling or resetting must not produce a closed session out of the
    // empty record.
    QTest::newRow("disabled") << WithMeter << false << "disable";
    QTest::newRow("hard reset") << WithMeter << false << "reset";
    QTest::newRow("disabled while the signed meter starts") << WithSignedMeter << true << "disable";
    QTest::newRow("vehicle gone while the signed meter starts")
        << WithSignedMeter << true << "leave";
    // This outlet has an ordinary meter which has reported nothing, so its start is waiting for
    // values and not for a signed session.
    QTest::newRow("vehicle gone while waiting for meter values") << WithMeter << true << "leave";
}

void TestOutletSession::withoutOpenSession()
{
    QFETCH(QByteArray, platform);
    QFETCH(bool, startWaits);
    QFETCH(QString, step);
    QVERIFY(m_fx.build({}, platform));
    m_fx.startSessionManager();
    EmbeddedOutlet* outlet = _outlet();
    // Without signed metering the outlet has no such object, so the null pointer tells the two
    // platforms apart.
    const bool signedMeter = outlet->energyMeterSession() != nullptr;
    if (startWaits) {
        if (signedMeter)
            QVERIFY(m_fx.reportMeterState(int(EnergyMeterState::Starting)));
        // Neither platform has what it needs: the signed meter is still starting, the ordinary one
        // has given no values. The start stays pending in both.
        QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
        QVERIFY(outlet->isSessionStartPending());
    }
    // The request to start is dropped from the list, leaving the request to stop that the step may
    // cause.
    QVERIFY(m_fx.clearDaemonCalls());

    MessageLog log;
    if (step == u"disable")
        outlet->disable();
    else if (step == u"reset")
        outlet->temporaryDisable(StopReason::HardReset, TemporaryDisableReason::HardReset, true);
    else
        QVERIFY(m_fx.reportState(int(ChargeState::Available)));

    QVERIFY(!outlet->isSessionStartPending());
    QVERIFY(!outlet->hasLimitation(SUSPENDED_ENERGY_METER_SESSION_START_PENDING));
    // No session was there to take the reason. One left pending would end up in the next session.
    QVERIFY(!outlet->pendingStopReason());
    QVERIFY(!log.contains(QtInfoMsg, QStringLiteral("Closing session")));
    // A signed-metering session that was asked to start is stopped again.
    QTRY_COMPARE(_daemonCalls(QStringLiteral("StopEnergyMeterSession")),
                 startWaits && signedMeter ? 1 : 0);
    // What arrives afterwards opens nothing.
    QVERIFY(m_fx.reportMeterState(int(EnergyMeterState::Started)));
    QVERIFY(m_fx.report(Registers));
    QTest::qWait(150);
    QVERIFY(!outlet->session()->isValid());
    QVERIFY(m_fx.recorded.started.isEmpty());
    QVERIFY(m_fx.recorded.stopped.isEmpty());
    QVERIFY(m_fx.sessions->manager->activeSessions().isEmpty());
}

void TestOutletSession::stopEnergy_data()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QVariantMap>("before");
    QTest::addColumn<int>("agedSeconds");
    QTest::addColumn<int>("stopWh"); // -1: unknown

    QTest::newRow("last register") << WithMeter << Registers << 0 << 10000;
    // After 200 s the reading is old, but it is still the last one known, and the session ends
    // with it instead of with an unknown energy.
    QTest::newRow("register gone stale") << WithMeter << Registers << 200 << 10000;
    // Neither a meter is configured nor a value reported, so the stop energy stays unknown and is
    // not recorded as 0.
    QTest::newRow("no register ever") << QByteArray() << QVariantMap() << 0 << -1;
}

void TestOutletSession::stopEnergy()
{
    QFETCH(QByteArray, platform);
    QFETCH(QVariantMap, before);
    QFETCH(int, agedSeconds);
    QFETCH(int, stopWh);
    // Set before the station is built, so that the readings are stamped with this clock and age
    // exactly as far as the test moves it.
    m_clock.now = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    SystemClock::install(&m_clock);
    QVERIFY(m_fx.build({}, platform));
    m_fx.startSessionManager();
    QVERIFY(m_fx.report(before));
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    QVERIFY(_outlet()->session()->isValid());

    // Just the clock moves. No new reading follows, so the stop energy has to come from the one
    // taken before.
    m_clock.now = m_clock.now.addSecs(agedSeconds);
    QVERIFY(m_fx.reportState(int(ChargeState::Available)));
    QCOMPARE(m_fx.recorded.stopped.size(), 1);
    QCOMPARE(wattHours(m_fx.recorded.stopped.first().stopEnergy()), stopWh);
}

void TestOutletSession::unlockConnector_data()
{
    QTest::addColumn<int>("connector");
    QTest::addColumn<int>("plugLock");
    QTest::addColumn<bool>("keepLocked");
    QTest::addColumn<bool>("unlocked");

    // Unlocking takes all three: a socket, a plug lock and a cable that is not to be kept locked.
    // Each of the other rows lacks one of them.
    QTest::newRow("fixed cable") << 2 << 1 << false << false;
    QTest::newRow("socket with a plug lock") << 3 << 1 << false << true;
    QTest::newRow("socket without a plug lock") << 3 << 0 << false << false;
    QTest::newRow("cable kept locked") << 3 << 1 << true << false;
}

void TestOutletSession::unlockConnector()
{
    QFETCH(int, connector);
    QFETCH(int, plugLock);
    QFETCH(bool, keepLocked);
    QFETCH(bool, unlocked);
    // Whether the cable stays locked is a main setting, while the connector and its lock belong to
    // the platform's settings. The last ones are appended to the outlet group that WithMeter
    // opens.
    _open(QByteArray("[outlet]\n1\\keep_cable_locked=") + (keepLocked ? "true" : "false") + "\n",
          WithMeter + "1\\connector=" + QByteArray::number(connector) +
              "\n1\\plug_lock_engine=" + QByteArray::number(plugLock) + "\n");
    QVERIFY(m_fx.clearDaemonCalls());
    MessageLog log;

    // The result tells whether the plug was released, not whether the session was asked to stop.
    // The stop is requested in each row.
    QCOMPARE(_outlet()->unlockConnector(), unlocked);
    QVERIFY(log.contains(QtWarningMsg,
                         QStringLiteral("unlockConnector Unlock. Type:  %1 3").arg(connector)));
    QCOMPARE(log.contains(QtInfoMsg,
                          QStringLiteral("Not unlocking, as keep cable locked is configured")),
             keepLocked);
    // The session is asked to end in any case; it closes with the daemon's next state.
    QCOMPARE(_outlet()->session()->stopReason(), StopReason::UnlockCommand);
    // The authorization is withdrawn before the plug is released, and the list is compared in that
    // order.
    QStringList expected{QStringLiteral("DeAuthorizeOutlet(1)")};
    if (unlocked)
        expected << QStringLiteral("UnlockConnector(1)");
    QTRY_COMPARE(
        m_fx.daemonCalls({QStringLiteral("DeAuthorizeOutlet"), QStringLiteral("UnlockConnector")}),
        expected);
    // The daemon has not reported a new charge state yet, so the session is still open, with its
    // reason already set.
    QVERIFY(_outlet()->session()->isValid());
}

void TestOutletSession::energyLimits_data()
{
    QTest::addColumn<QByteArray>("main");
    QTest::addColumn<AuthorizationStatus>("tagStatus");
    QTest::addColumn<int>("limitWh");   // in place of the setting; -1: the setting
    QTest::addColumn<double>("nowKWh"); // the start is at 10 kWh
    QTest::addColumn<int>("alarm");     // -1: none

    // In Wh, whereas the session limit below is in kWh. Both count from the session's start at 10
    // kWh and not from the meter's zero.
    const QByteArray allowance = "[ocpp]\nMaxEnergyOnInvalidId=100000\n";
    const QByteArray sessionLimit = "[outlet]\n1\\session_energy_limit=10\n";
    const auto invalid = AuthorizationStatus::Invalid;
    const auto accepted = AuthorizationStatus::Accepted;
    const int invalidReached = int(AlarmType::MaxEnergyOnInvalidIdReached);
    const int limitReached = int(AlarmType::SessionEnergyReached);
    // 110.0 - 10.0 is exactly the allowance of 100 kWh, and reaching it is enough. At 109.999
    // there is 1 Wh left.
    QTest::newRow("invalid tag at its allowance")
        << allowance << invalid << -1 << 110.0 << invalidReached;
    QTest::newRow("invalid tag below") << allowance << invalid << -1 << 109.999 << -1;
    QTest::newRow("accepted tag far above") << allowance << accepted << -1 << 500.0 << -1;
    // The session limit has to be exceeded: 20.0 - 10.0 is the full 10 kWh and still allowed,
    // while 20.001 is 1 Wh over.
    QTest::newRow("at the session limit") << sessionLimit << accepted << -1 << 20.0 << -1;
    QTest::newRow("above the session limit")
        << sessionLimit << accepted << -1 << 20.001 << limitReached;
    // The session has used 1000 Wh, twice the 500 Wh given, and yet nothing happens: a limit below
    // 1 kWh is not applied.
    QTest::newRow("limit under 1 kWh") << QByteArray() << accepted << 500 << 11.0 << -1;
    QTest::newRow("no limit") << QByteArray() << accepted << -1 << 500.0 << -1;
}

void TestOutletSession::energyLimits()
{
    QFETCH(QByteArray, main);
    QFETCH(AuthorizationStatus, tagStatus);
    QFETCH(int, limitWh);
    QFETCH(double, nowKWh);
    QFETCH(int, alarm);
    _open(main);
    EmbeddedOutlet* outlet = _outlet();
    // Makes the session manager's side supply the limit. A value of -1 leaves the configured one
    // in force.
    if (limitWh >= 0)
        m_fx.recorded.energyLimitWh = std::optional<int>(limitWh);
    // The status is set on the open session's tag, since the allowance concerns sessions whose tag
    // is invalid.
    outlet->session()->tag()->setStatus(tagStatus);
    QVERIFY(m_fx.report({{"total_energy", nowKWh}, {"total_energy_exported", 0.0}}));
    MessageLog log;

    // Writes the current reading into the open session as its stop energy, has it stored, and
    // checks the limits on that occasion.
    outlet->updateOutletsSession();
    QCOMPARE(m_fx.recorded.updated.size(), 1);
    // 20.001 kWh becomes 20001 Wh. The stop energy is kept up to date while the session runs, so
    // the table has a recent value at any time.
    QCOMPARE(m_fx.recorded.updated.first().stopEnergy().wattHours(), qRound(nowKWh * 1000));
    QCOMPARE(
        m_fx.sessions->sessions->lookupSession(outlet->session()->id()).stopEnergy().wattHours(),
        qRound(nowKWh * 1000));
    const bool reached = alarm >= 0;
    if (reached)
        QVERIFY(outlet->hasAlarm(AlarmType(alarm)));
    // Compared in every row, so an alarm that belongs to the other limit is noticed as well.
    QCOMPARE(outlet->hasAlarm(AlarmType::MaxEnergyOnInvalidIdReached),
             alarm == int(AlarmType::MaxEnergyOnInvalidIdReached));
    QCOMPARE(outlet->hasAlarm(AlarmType::SessionEnergyReached),
             alarm == int(AlarmType::SessionEnergyReached));
    QCOMPARE(outlet->hasLimitation(SUSPENDED_ENERGYLIMIT), reached);
    QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("Above MaxEnergyOnInvalidId")),
             alarm == int(AlarmType::MaxEnergyOnInvalidIdReached));
    QCOMPARE(log.contains(QtWarningMsg, QStringLiteral("Above session energy limit, stopping")),
             alarm == int(AlarmType::SessionEnergyReached));
    // The session goes on, suspended, until it ends otherwise; then both go.
    QVERIFY(outlet->session()->isValid());
    // The limitation and the alarms belong to the session and have to go with it, or the next
    // vehicle would be suspended from the start.
    QVERIFY(m_fx.reportState(int(ChargeState::Available)));
    QVERIFY(!outlet->hasLimitation(SUSPENDED_ENERGYLIMIT));
    QVERIFY(!outlet->hasAlarm(AlarmType::MaxEnergyOnInvalidIdReached));
    QVERIFY(!outlet->hasAlarm(AlarmType::SessionEnergyReached));
}

void TestOutletSession::startWithInvalidClock()
{
    // No meter is configured, so the session opens at once and does not wait for values.
    QVERIFY(m_fx.build({}));
    m_fx.startSessionManager();
    // Stands for a clock that has lost its time. The session still opens and takes this time as
    // its start.
    m_clock.now = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    SystemClock::install(&m_clock);
    EmbeddedOutlet* outlet = _outlet();
    QVERIFY(m_fx.reportState(int(ChargeState::ActiveCharging)));
    QCOMPARE(outlet->session()->startTime(), m_clock.now);

    MessageLog log;
    // Still without a valid time: nothing to correct against.
    outlet->_handleUnreasonableStartTime();
    QVERIFY(m_fx.recorded.updated.isEmpty());

    // Real time passes while the set clock stands still. The session's elapsed time is measured
    // independently of SystemClock and reaches one full second.
    QTest::qWait(1100);
    m_clock.now = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    outlet->_handleUnreasonableStartTime();
    // The new start is the valid time less the time elapsed: 12:00:00 - 1 s = 11:59:59. The old,
    // wrong start does not enter into it.
    const QDateTime corrected = m_clock.now.addSecs(-1);
    QCOMPARE(outlet->session()->startTime(), corrected);
    QVERIFY(log.contains(QtInfoMsg, QStringLiteral("_handleUnreasonableStartTime Session start: "
                                                   "\"2000-01-01T00:00:00Z\" new start: "
                                                   "\"2024-05-01T11:59:59Z\" timer: 1 s")));
    // One update is announced, and the corrected start is in the table and in the transaction's
    // start as well, so all of them agree.
    QCOMPARE(m_fx.recorded.updated.size(), 1);
    QCOMPARE(m_fx.sessions->sessions->lookupSession(outlet->session()->id()).startTime(),
             corrected);
    QCOMPARE(m_fx.recorded.transactionStarts.last(), QStringLiteral("1 2024-05-01T11:59:59Z"));

    // Once only.
    m_clock.now = m_clock.now.addSecs(60);
    outlet->_handleUnreasonableStartTime();
    QCOMPARE(outlet->session()->startTime(), corrected);
    QCOMPARE(m_fx.recorded.updated.size(), 1);
}

QTEST_GUILESS_MAIN(TestOutletSession)
#include "tst_outletsession.moc"
