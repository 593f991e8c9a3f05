// One charging session end to end with the real programs: Vantrel and Portvane on a private bus
// with the control-unit simulator and the platform stand-ins, no central system (the local list
// authorizes). A tag, a vehicle, charging, the end of the session; then each daemon killed with
// SIGKILL while charging and started again, with every stored row kept.

#include "busnames.h"
#include "ostrelrun.h"
#include "programrunner.h"
#include "sessionsteps.h"
#include "sessiontable.h"
#include "stationrun.h"

#include <QDateTime>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>
#include <memory>
#include <utility>

namespace {
const QString Tag = QStringLiteral("04A1B2C3");
constexpr int Port = 1;
// Generous: the control units are polled, the station assigns after its own delays.
constexpr int StepTimeoutMs = 15000;
// The station's fuse of the example settings, below the outlets' own, so the unit shows that
// the station's power controller assigned it.
constexpr int AssignedAmps = 25;
// The vehicle draws somewhat less on each phase, at the simulator's 230 V.
constexpr double DrawnAmps = 15.0;
constexpr double ChargingWattHoursPerSecond = 3 * 230.0 * DrawnAmps / 3600.0;

using SessionSteps::CpA;
using SessionSteps::CpB;
using SessionSteps::CpC;

// Stop reasons as the session table stores them.
constexpr int StopEvDisconnected = 1;
constexpr int StopLocal = 3;
constexpr int StopOther = 4;
constexpr int StopPowerLoss = 5;

const QString Columns = QStringLiteral("connectorId, idTag, stopTimestamp, stopReason, "
                                       "startMeter, stopMeter, lastUpdateTimestamp");

struct Row {
    int connector = 0;
    QString tag;
    QString stop;
    int stopReason = -1;
    QString startMeter;
    QString stopMeter;
    QString lastUpdate;
    bool open() const { return connector != 0 && stop.isEmpty(); }
    bool closed() const { return connector != 0 && !stop.isEmpty(); }
};

QString ledState(int state)
{
    return QStringLiteral("com.halvern.ledmanager.setOutletState(%1, %2)").arg(Port).arg(state);
}
} // namespace

class TestChargingSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void wholeRoad_data();
    void wholeRoad();
    void outletDaemonKilledWhileCharging();
    void stationControllerKilledWhileCharging();
    void tagAfterTheOutletDaemonEndedTheSession();

private:
    void _startPortvane();
    void _startVantrel();
    void _kill(std::unique_ptr<ProgramRunner>& program, const QString& busName);
    void _presentTag();
    void _setCp(int state);
    // What the simulated vehicle draws on each phase.
    void _setDrawnCurrent(double amperes);
    void _chargeUntilContactorCloses();
    bool _vantrelReached(const QString& state);
    int _outletDaemonChargeState();
    QVariant _outletDaemonStatus(const QString& key);
    bool _portvaneLogged(const QString& text);
    // Its log since the mark, for failure messages.
    QString _portvaneLines()
    {
        return m_station.portvane().errorLines().mid(m_portvaneMark).join(u'\n');
    }
    QStringList _ledCalls();
    // The current last written to the unit's charge-control register, in quarter amperes.
    int _offeredQuarterAmps();
    // Every current written to that register since the frames were last cleared, in order.
    QList<int> _offeredQuarterAmpsInOrder();
    // What the unit's counter read at each switching of its contactor, in hundredths of a Wh.
    QList<qint64> _contactorCounters(const QString& state);
    QString _contactorCounterText(const QString& state)
    {
        QStringList counters;
        for (const qint64 counter : _contactorCounters(state))
            counters << QString::number(counter);
        return counters.join(u' ');
    }
    QList<Row> _rows();
    // An empty row (no connector) while the table holds none.
    Row _lastRow();
    int _rowCount();

    StationRun m_station;
    QString m_dbFile;
    // Log lines of the programs before this mark belong to earlier steps.
    qsizetype m_vantrelMark = 0;
    qsizetype m_portvaneMark = 0;
};

void TestChargingSession::initTestCase()
{
    StationRun::Options options;
    options.dbPathArgument = true;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    m_dbFile = m_station.dbPath() + QStringLiteral("/vantrel.db");

    _startPortvane();
    _startVantrel();
    // No central system is configured, so the local list may be changed over the bus.
    QDBusInterface tokens(BusNames::StationCore, StationCorePaths::DatabaseManagerTokens,
                          StationCoreInterfaces::DatabaseManagerTokens,
                          QDBusConnection::systemBus());
    const QDBusReply<void> added = tokens.call(QStringLiteral("addTag"), Tag, 0);
    QVERIFY2(added.isValid(), qPrintable(added.error().message()));
    // The station has two outlets: a third is refused and nothing is stored.
    const QDBusReply<void> noOutlet =
        tokens.call(QStringLiteral("addTag"), QStringLiteral("0C0FFEE0"), 3);
    QCOMPARE(noOutlet.error().type(), QDBusError::InvalidArgs);
    const QDBusReply<QVariantList> tags = tokens.call(QStringLiteral("getTags"));
    QCOMPARE(tags.value().size(), 1);
}

void TestChargingSession::init()
{
    _setDrawnCurrent(0.0);
    // Every case starts with the vehicle away and the outlet free.
    _setCp(CpA);
    QTRY_COMPARE_WITH_TIMEOUT(_outletDaemonChargeState(), 0, StepTimeoutMs); // Available
    QTRY_VERIFY_WITH_TIMEOUT(_rows().isEmpty() || _lastRow().closed(), StepTimeoutMs);
    QVERIFY(succeeded(m_station.leds().control().ClearCalls()));
    m_vantrelMark = m_station.vantrel().errorLines().size();
    m_portvaneMark = m_station.portvane().errorLines().size();
}

void TestChargingSession::cleanup()
{
    // What the daemons wrote during a failed case, which the failure message alone does not show.
    if (!QTest::currentTestFailed())
        return;
    for (const auto& [name, mark] : {std::pair{QStringLiteral("Vantrel"), m_vantrelMark},
                                     std::pair{QStringLiteral("Portvane"), m_portvaneMark}}) {
        const std::unique_ptr<ProgramRunner>& program = m_station.program(name);
        if (program)
            qInfo().noquote() << name << "since the case began:\n"
                              << program->errorLines().mid(mark).join(u'\n');
    }
}

void TestChargingSession::cleanupTestCase()
{
    QSqlDatabase::removeDatabase(QStringLiteral("sessions"));
    m_station.stopPrograms();
}

void TestChargingSession::_startPortvane()
{
    QString error;
    QVERIFY2(m_station.startProgram(QStringLiteral("Portvane"), &error), qPrintable(error));
    m_portvaneMark = 0;
}

void TestChargingSession::_startVantrel()
{
    QString error;
    QVERIFY2(m_station.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
    m_vantrelMark = 0;
}

void TestChargingSession::_kill(std::unique_ptr<ProgramRunner>& program, const QString& busName)
{
    program->process().kill();
    QVERIFY(program->process().waitForFinished(5000));
    // The bus drops the name with the connection; a new instance must be able to claim it.
    QTRY_VERIFY(!QDBusConnection::systemBus().interface()->isServiceRegistered(busName));
    program.reset();
}

void TestChargingSession::_presentTag()
{
    QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
}

void TestChargingSession::_setDrawnCurrent(double amperes)
{
    QVERIFY(SessionSteps::setDrawnCurrent(m_station.ocu(), Port, amperes));
}

void TestChargingSession::_setCp(int state)
{
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, state));
}

bool TestChargingSession::_vantrelReached(const QString& state)
{
    return SessionSteps::reached(m_station.vantrel().errorLines().mid(m_vantrelMark), Port, state);
}

int TestChargingSession::_outletDaemonChargeState()
{
    return _outletDaemonStatus(QStringLiteral("charge_state")).toInt();
}

QVariant TestChargingSession::_outletDaemonStatus(const QString& key)
{
    return SessionSteps::outletDaemonStatus(Port, key);
}

bool TestChargingSession::_portvaneLogged(const QString& text)
{
    return !m_station.portvane().errorLines().mid(m_portvaneMark).filter(text).isEmpty();
}

QStringList TestChargingSession::_ledCalls()
{
    QDBusPendingReply<QStringList> calls = m_station.leds().control().Calls();
    calls.waitForFinished();
    return calls.value();
}

int TestChargingSession::_offeredQuarterAmps()
{
    const QList<int> offered = _offeredQuarterAmpsInOrder();
    return offered.isEmpty() ? -1 : offered.constLast();
}

QList<int> TestChargingSession::_offeredQuarterAmpsInOrder()
{
    static const QRegularExpression chargeControl(
        QStringLiteral("^modbus\\.WriteSingleRegister\\(81, 256, (\\d+)\\)$"));
    QList<int> offered;
    for (const QString& frame : m_station.ocu().control().Calls().value()) {
        const QRegularExpressionMatch match = chargeControl.match(frame);
        if (match.hasMatch())
            offered << (match.captured(1).toInt() & 0xff);
    }
    return offered;
}

QList<qint64> TestChargingSession::_contactorCounters(const QString& state)
{
    return SessionSteps::contactorCounters(m_station.ocu(), Port, state);
}

QList<Row> TestChargingSession::_rows()
{
    QList<Row> rows;
    std::optional<QSqlQuery> query = SessionTable::select(m_dbFile, Columns);
    while (query && query->next()) {
        rows.append({query->value(0).toInt(), query->value(1).toString(),
                     query->value(2).toString(), query->value(3).toInt(),
                     query->value(4).toString(), query->value(5).toString(),
                     query->value(6).toString()});
    }
    return rows;
}

Row TestChargingSession::_lastRow()
{
    const QList<Row> rows = _rows();
    return rows.isEmpty() ? Row() : rows.constLast();
}

int TestChargingSession::_rowCount()
{
    return int(_rows().size());
}

// Tag, vehicle, start, charging: returns once the control unit closed its contactor with a
// current offered and the station controller counts the outlet as charging.
void TestChargingSession::_chargeUntilContactorCloses()
{
    const int rowsBefore = _rowCount();
    // The station assigns current only after its random start delay (up to 30 s).
    QTRY_VERIFY_WITH_TIMEOUT(!m_station.vantrel()
                                  .errorLines()
                                  .filter(QStringLiteral("Enabling charging after reset"))
                                  .isEmpty(),
                             3 * StepTimeoutMs);
    _presentTag();
    // The local list accepts it, the reader shows it, and the outlet daemon authorizes the port.
    QTRY_VERIFY_WITH_TIMEOUT(_portvaneLogged(QStringLiteral("enterStateAuthenticated 1")),
                             StepTimeoutMs);
    QTRY_VERIFY(_ledCalls().contains(QStringLiteral("com.halvern.ledmanager.indicateRfid(1)")));
    QTRY_VERIFY(_vantrelReached(QStringLiteral("Authorized")));

    // The station starts the authorized outlet as soon as the vehicle is there, and assigns its
    // current.
    QVERIFY(succeeded(m_station.ocu().control().ClearCalls()));
    _setCp(CpB);
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelReached(QStringLiteral("EvseReady")), StepTimeoutMs);
    _setCp(CpC);
    QTRY_COMPARE_WITH_TIMEOUT(_outletDaemonStatus(QStringLiteral("cp_state")).toString(),
                              QStringLiteral("C"), StepTimeoutMs);

    // The session opens and its row is stored at once, still open.
    QTRY_VERIFY_WITH_TIMEOUT(_rowCount() == rowsBefore + 1, StepTimeoutMs);
    const Row opened = _lastRow();
    QCOMPARE(opened.connector, Port);
    QCOMPARE(opened.tag, Tag);
    QVERIFY(opened.open());
    QCOMPARE(opened.stopReason, StopOther);

    // The vehicle asks for energy; with the current the station assigned the outlet charges.
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelReached(QStringLiteral("Charging")), StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(_portvaneLogged(QStringLiteral("enterStateActiveCharging 1")),
                             StepTimeoutMs);
    // The unit reports its contactor closed, after being offered the assigned current (quarter
    // amperes in the low byte of its charge-control register 256).
    QTRY_VERIFY2_WITH_TIMEOUT(
        _portvaneLogged(QStringLiteral("contactor output state changed to true")),
        qPrintable(_portvaneLines()), StepTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(_offeredQuarterAmps(), 4 * AssignedAmps, StepTimeoutMs);
    _setDrawnCurrent(DrawnAmps);
    const QList<int> offered = _offeredQuarterAmpsInOrder();
    QVERIFY(std::all_of(offered.cbegin(), offered.cend(),
                        [](int quarterAmps) { return quarterAmps <= 4 * AssignedAmps; }));
    // The outlet's LEDs went through authorized, paused, ready for the vehicle and charging.
    QTRY_VERIFY(_ledCalls().contains(ledState(1)));
    for (const int state : {9, 2, 8})
        QVERIFY2(_ledCalls().contains(ledState(state)), qPrintable(_ledCalls().join(u'\n')));
}

void TestChargingSession::wholeRoad_data()
{
    QTest::addColumn<bool>("sameTagAgain");
    QTest::addColumn<int>("stopReason");
    QTest::addColumn<int>("ledWhenEnded");
    // How much of what the unit counted the stored energy may lack.
    QTest::addColumn<double>("missingWh");

    // The close waits for a reading after the contactor opened: only the rounding of the two
    // readings to whole watt-hours.
    QTest::newRow("same tag again") << true << StopLocal << 12 << 1.0; // Finished
    QTest::newRow("vehicle leaves")
        << false << StopEvDisconnected << 0 << 3 * ChargingWattHoursPerSecond; // Available
}

void TestChargingSession::wholeRoad()
{
    QFETCH(bool, sameTagAgain);
    QFETCH(int, stopReason);
    QFETCH(int, ledWhenEnded);
    QFETCH(double, missingWh);

    // The service tool lists no session before the tag.
    QCOMPARE(ostrelOnce({QStringLiteral("show"), QStringLiteral("sessions")}).out, QByteArray());
    _chargeUntilContactorCloses();
    if (QTest::currentTestFailed())
        return;
    const int rows = _rowCount();
    QVERIFY(succeeded(m_station.leds().control().ClearCalls()));
    m_portvaneMark = m_station.portvane().errorLines().size();
    const QElapsedTimer charging = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    // The running session as the service tool shows it.
    const QByteArray listed = ostrelOnce({QStringLiteral("show"), QStringLiteral("sessions")}).out;
    const QRegularExpression block(
        QStringLiteral("^Session: \\{[0-9a-f-]{36}\\}\n"
                       "Session Start: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\n"
                       "Energy: [0-9.e+-]+ kWh\nCharge time: \\d+ S\nRFID Tag: %1\n"
                       "OCPP Transaction ID: -?\\d+\nOCPP Reservation ID: -?\\d+\n$")
            .arg(Tag));
    QVERIFY2(block.match(QString::fromLatin1(listed)).hasMatch(), listed.constData());
    // The session manager reads the outlet's own running record.
    QDBusInterface sessions(BusNames::StationCore, StationCorePaths::SessionManager,
                            StationCoreInterfaces::SessionManager, QDBusConnection::systemBus());
    const QDBusReply<QVariantMap> active =
        sessions.call(QStringLiteral("getActiveSessionDataByPort"), Port);
    QCOMPARE(active.value().value(QStringLiteral("tag")).toString(), Tag);
    const QDBusReply<QString> noOutlet = sessions.call(QStringLiteral("GetMac"), 9);
    QCOMPARE(noOutlet.value(), QStringLiteral("invalid outlet"));
    // Some seconds of charging, so that the session holds energy worth comparing.
    QTest::qWait(std::max<qint64>(0, 4000 - charging.elapsed()));
    if (sameTagAgain)
        _presentTag();
    else
        _setCp(CpA);

    QTRY_VERIFY_WITH_TIMEOUT(_lastRow().closed(), StepTimeoutMs);
    const Row closed = _lastRow();
    QCOMPARE(closed.stopReason, stopReason);
    QCOMPARE(closed.tag, Tag);
    QCOMPARE(_rowCount(), rows);
    // The session's energy is what the unit counted while its contactor was closed, up to the
    // readings the station had not yet received when it ended the session.
    QTRY_VERIFY_WITH_TIMEOUT(!_contactorCounters(QStringLiteral("open")).isEmpty(), StepTimeoutMs);
    const double counted = (_contactorCounters(QStringLiteral("open")).constLast() -
                            _contactorCounters(QStringLiteral("closed")).constLast()) /
                           100.0;
    const double stored = closed.stopMeter.toDouble() - closed.startMeter.toDouble();
    QVERIFY2(stored > 0 && stored <= counted + 1.0 && stored >= counted - missingWh,
             qPrintable(QStringLiteral("stored %1 Wh (%2 to %3), counted %4 Wh (closed at %5, "
                                       "open at %6)")
                            .arg(stored)
                            .arg(closed.startMeter, closed.stopMeter)
                            .arg(counted)
                            .arg(_contactorCounterText(QStringLiteral("closed")),
                                 _contactorCounterText(QStringLiteral("open")))));
    // Every write of the charge current, to the end, stayed within the assignment.
    const QList<int> offered = _offeredQuarterAmpsInOrder();
    QVERIFY(std::all_of(offered.cbegin(), offered.cend(),
                        [](int quarterAmps) { return quarterAmps <= 4 * AssignedAmps; }));
    QTRY_VERIFY_WITH_TIMEOUT(
        _portvaneLogged(QStringLiteral("contactor output state changed to false")), StepTimeoutMs);
    QTRY_VERIFY2(_ledCalls().contains(ledState(ledWhenEnded)), qPrintable(_ledCalls().join(u'\n')));
}

void TestChargingSession::outletDaemonKilledWhileCharging()
{
    _chargeUntilContactorCloses();
    if (QTest::currentTestFailed())
        return;
    const int rows = _rowCount();
    _kill(m_station.program(QStringLiteral("Portvane")), BusNames::SlaveController);
    // The station controller does not watch the outlet daemon: the session stays open meanwhile.
    QTest::qWait(500);
    QVERIFY(_lastRow().open());

    _startPortvane();
    // The new daemon starts every outlet Available; the station ends the session on that report,
    // and then sees the vehicle that is still plugged in as connected, waiting for a new tag.
    QTRY_VERIFY_WITH_TIMEOUT(_lastRow().closed(), StepTimeoutMs);
    QCOMPARE(_lastRow().stopReason, StopEvDisconnected);
    QTRY_VERIFY_WITH_TIMEOUT(_portvaneLogged(QStringLiteral("enterStateConnected 1")),
                             StepTimeoutMs);
    QVERIFY(!_portvaneLogged(QStringLiteral("enterStateActiveCharging 1")));
    QCOMPARE(_rowCount(), rows);
}

void TestChargingSession::stationControllerKilledWhileCharging()
{
    _chargeUntilContactorCloses();
    if (QTest::currentTestFailed())
        return;
    const QList<Row> before = _rows();
    _kill(m_station.program(QStringLiteral("Vantrel")), BusNames::StationCore);
    // The station resumes a session that stopped at least a whole second and less than
    // "resetresumetransactiontimeout" before; its stop is its last update, stored to the second.
    const QDateTime lastUpdate = QDateTime::fromString(_lastRow().lastUpdate, Qt::ISODate);
    QVERIFY(lastUpdate.isValid());
    QTest::qWait(int(
        std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(lastUpdate.addMSecs(1100)))));
    _startVantrel();

    // The open row is closed as a power loss at its last update. The outlet daemon has gone on
    // charging, and the station resumes the session under its own tag: never one under a tag
    // nobody presented.
    QTRY_VERIFY_WITH_TIMEOUT(
        _rows().size() >= before.size() && _rows().at(before.size() - 1).closed(), StepTimeoutMs);
    const Row abandoned = _rows().at(before.size() - 1);
    QCOMPARE(abandoned.stopReason, StopPowerLoss);
    QCOMPARE(abandoned.stop, abandoned.lastUpdate);
    QCOMPARE(abandoned.tag, Tag);
    const auto logged = [this](const char* text) {
        return m_station.vantrel().errorOutput().contains(QLatin1String(text));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(logged("_adoptChargingVehicle Resuming the interrupted session of"),
                              qPrintable(m_station.vantrel().errorLines().mid(-40).join(u'\n')),
                              StepTimeoutMs);
    QVERIFY(!logged("_adoptChargingVehicle Vehicle charging without an authorization"));
    QVERIFY(!logged("Setting OpenTag in AuthMode Normal"));
    QTRY_VERIFY_WITH_TIMEOUT(_rowCount() == before.size() + 1, StepTimeoutMs);
    const QList<Row> after = _rows();
    for (qsizetype i = 0; i + 1 < before.size(); ++i)
        QCOMPARE(after.at(i).stopReason, before.at(i).stopReason);
    const Row resumed = after.constLast();
    QVERIFY(resumed.open());
    QCOMPARE(resumed.connector, Port);
    QCOMPARE(resumed.tag, Tag);
    QVERIFY(!_portvaneLogged(QStringLiteral("exitStateActiveCharging 1")));

    // The vehicle leaving ends the resumed session as usual.
    _setCp(CpA);
    QTRY_VERIFY_WITH_TIMEOUT(_lastRow().closed(), StepTimeoutMs);
    QCOMPARE(_lastRow().stopReason, StopEvDisconnected);
    QCOMPARE(_rowCount(), before.size() + 1);
}

// The outlet daemon ends the session by itself (an unlock command to it) while the vehicle stays
// plugged: the station's scheduler still runs, and the next tag must start the outlet again.
void TestChargingSession::tagAfterTheOutletDaemonEndedTheSession()
{
    _chargeUntilContactorCloses();
    if (QTest::currentTestFailed())
        return;
    const int rows = _rowCount();
    QDBusInterface nodeManager(BusNames::SlaveController, SlaveControllerPaths::NodeManager,
                               SlaveControllerInterfaces::NodeManager,
                               QDBusConnection::systemBus());
    const QDBusReply<void> unlocked =
        nodeManager.call(QStringLiteral("UnlockConnector"), QVariant::fromValue(uchar(Port)));
    QVERIFY2(unlocked.isValid(), qPrintable(unlocked.error().message()));
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelReached(QStringLiteral("Finished")), StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(_lastRow().closed(), StepTimeoutMs);

    m_vantrelMark = m_station.vantrel().errorLines().size();
    _presentTag();
    // The vehicle still asks for energy: it charges again as soon as it is offered current.
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelReached(QStringLiteral("Charging")), StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(_rowCount() == rows + 1, StepTimeoutMs);
    QCOMPARE(_lastRow().tag, Tag);
    _setCp(CpA);
    QTRY_VERIFY_WITH_TIMEOUT(_lastRow().closed(), StepTimeoutMs);
}

QTEST_GUILESS_MAIN(TestChargingSession)
#include "tst_chargingsession.moc"
