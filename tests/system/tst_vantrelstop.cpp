// Vantrel stopped in the middle of things, with the real programs on a private bus: SIGTERM in
// every state ends it with exit status 0 and leaves the running session's row at the reading at
// hand, which the next start closes; SIGKILLs during one charge leave rows that together hold
// what the control unit counted.

#include "busnames.h"
#include "programrunner.h"
#include "sessionsteps.h"
#include "sessiontable.h"
#include "stationrun.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QTest>

#include <memory>

namespace {
const QString Tag = QStringLiteral("04A1B2C3");
constexpr int Port = 1;
constexpr int StepTimeoutMs = 15000;
// The simulated vehicle asks for 16 A on each phase and draws what it is offered up to that.
constexpr double DemandAmps = 16.0;
constexpr double WattHoursPerSecond = 3 * 230.0 * DemandAmps / 3600.0;
// The outlet daemon reports its readings to Vantrel every 2 s (a coarse timer), so Vantrel's
// reading at hand may be that much behind the daemon's; each is rounded to whole watt-hours.
constexpr double ReadingSlackWh = 2.5 * WattHoursPerSecond + 1.0;
constexpr int StopPowerLoss = 5;
constexpr int StopLocal = 3;

using SessionSteps::CpA;
using SessionSteps::CpB;
using SessionSteps::CpC;

struct Row {
    QString stop;
    int stopReason = -1;
    double startMeter = 0;
    double stopMeter = 0;
    double energy() const { return stopMeter - startMeter; }
};
} // namespace

class TestVantrelStop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void sigtermInEveryState_data();
    void sigtermInEveryState();
    void pluggedVehicleChargesAfterRestart();
    void killsDuringOneCharge();

private:
    void _startVantrel(const StationRun::Environment& environment = {});
    // SIGTERM; the exit status it ended with.
    int _terminateVantrel();
    void _killVantrel();
    // Tag, vehicle, session open; with the contactor closed and the vehicle drawing when asked.
    void _authorizeAndPlugIn();
    void _chargeUntilContactorCloses();
    bool _vantrelReached(const QString& state);
    bool _portvaneLogged(const QString& text);
    // The unit's counter as the outlet daemon last read it, in Wh.
    double _outletDaemonWattHours();
    // What the unit's counter read at each switching of its contactor, in Wh.
    QList<double> _contactorWattHours(const QString& state);
    QList<Row> _rows();

    StationRun m_station;
    QString m_dbFile;
    qsizetype m_vantrelMark = 0;
    qsizetype m_portvaneMark = 0;
};

void TestVantrelStop::initTestCase()
{
    StationRun::Options options;
    options.dbPathArgument = true;
    // A restarted Vantrel offers current at once, so that the vehicle goes on charging.
    options.generalSettings = "DelayedChargingRandomRange=0\n";
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    m_dbFile = m_station.dbPath() + QStringLiteral("/vantrel.db");
    QVERIFY2(m_station.startProgram(QStringLiteral("Portvane"), &error), qPrintable(error));
    _startVantrel();
    QDBusInterface tokens(BusNames::StationCore, StationCorePaths::DatabaseManagerTokens,
                          StationCoreInterfaces::DatabaseManagerTokens,
                          QDBusConnection::systemBus());
    const QDBusReply<void> added = tokens.call(QStringLiteral("addTag"), Tag, 0);
    QVERIFY2(added.isValid(), qPrintable(added.error().message()));
}

// Every case starts with Vantrel running, the vehicle away and every row closed.
void TestVantrelStop::init()
{
    if (!m_station.program(QStringLiteral("Vantrel")))
        _startVantrel();
    QVERIFY(SessionSteps::setDrawnCurrent(m_station.ocu(), Port, 0.0));
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, CpA));
    QTRY_COMPARE_WITH_TIMEOUT(
        SessionSteps::outletDaemonStatus(Port, QStringLiteral("charge_state")).toInt(), 0,
        StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(_rows().isEmpty() || !_rows().constLast().stop.isEmpty(),
                             StepTimeoutMs);
    m_portvaneMark = m_station.portvane().errorLines().size();
}

void TestVantrelStop::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    for (const QString& name : {QStringLiteral("Vantrel"), QStringLiteral("Portvane")}) {
        const std::unique_ptr<ProgramRunner>& program = m_station.program(name);
        if (program)
            qInfo().noquote() << name << "since the case began:\n"
                              << program->errorLines()
                                     .mid(name == u"Vantrel" ? m_vantrelMark : m_portvaneMark)
                                     .join(u'\n');
    }
}

void TestVantrelStop::cleanupTestCase()
{
    QSqlDatabase::removeDatabase(QStringLiteral("sessions"));
    m_station.stopPrograms();
}

void TestVantrelStop::_startVantrel(const StationRun::Environment& environment)
{
    QString error;
    QVERIFY2(m_station.startProgram(QStringLiteral("Vantrel"), &error, environment),
             qPrintable(error));
    m_vantrelMark = 0;
}

int TestVantrelStop::_terminateVantrel()
{
    std::unique_ptr<ProgramRunner>& vantrel = m_station.program(QStringLiteral("Vantrel"));
    const int status = m_station.terminate(QStringLiteral("Vantrel"));
    if (status == -1)
        return -1;
    if (status != 0)
        qInfo().noquote() << vantrel->errorOutput();
    vantrel.reset();
    return status;
}

void TestVantrelStop::_killVantrel()
{
    std::unique_ptr<ProgramRunner>& vantrel = m_station.program(QStringLiteral("Vantrel"));
    vantrel->process().kill();
    QVERIFY(vantrel->process().waitForFinished(5000));
    QTRY_VERIFY(
        !QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::StationCore));
    vantrel.reset();
}

bool TestVantrelStop::_vantrelReached(const QString& state)
{
    return SessionSteps::reached(m_station.vantrel().errorLines().mid(m_vantrelMark), Port, state);
}

bool TestVantrelStop::_portvaneLogged(const QString& text)
{
    return !m_station.portvane().errorLines().mid(m_portvaneMark).filter(text).isEmpty();
}

double TestVantrelStop::_outletDaemonWattHours()
{
    return SessionSteps::outletDaemonStatus(Port, QStringLiteral("total_energy")).toDouble() *
           1000.0;
}

QList<double> TestVantrelStop::_contactorWattHours(const QString& state)
{
    QList<double> counters;
    for (const qint64 counter : SessionSteps::contactorCounters(m_station.ocu(), Port, state))
        counters << counter / 100.0;
    return counters;
}

QList<Row> TestVantrelStop::_rows()
{
    QList<Row> rows;
    std::optional<QSqlQuery> query = SessionTable::select(
        m_dbFile, QStringLiteral("stopTimestamp, stopReason, startMeter, stopMeter"));
    while (query && query->next())
        rows.append({query->value(0).toString(), query->value(1).toInt(),
                     query->value(2).toDouble(), query->value(3).toDouble()});
    return rows;
}

void TestVantrelStop::_authorizeAndPlugIn()
{
    QTRY_VERIFY_WITH_TIMEOUT(SessionSteps::chargingEnabled(m_station.vantrel()), 3 * StepTimeoutMs);
    QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelReached(QStringLiteral("Authorized")), StepTimeoutMs);
    QVERIFY(succeeded(m_station.ocu().control().ClearCalls()));
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, CpB));
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelReached(QStringLiteral("EvseReady")), StepTimeoutMs);
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, CpC));
}

void TestVantrelStop::_chargeUntilContactorCloses()
{
    const qsizetype rowsBefore = _rows().size();
    _authorizeAndPlugIn();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2_WITH_TIMEOUT(
        _rows().size() == rowsBefore + 1,
        qPrintable(QStringLiteral("%1 rows before, %2 now").arg(rowsBefore).arg(_rows().size())),
        StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelReached(QStringLiteral("Charging")), StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        _portvaneLogged(QStringLiteral("contactor output state changed to true")), StepTimeoutMs);
    QVERIFY(SessionSteps::setDrawnCurrent(m_station.ocu(), Port, -1.0));
}

void TestVantrelStop::sigtermInEveryState_data()
{
    QTest::addColumn<QString>("state");
    // The reason the closed row holds: the recovery's for a session cut short, its own for one
    // whose stop had begun.
    QTest::addColumn<int>("reason");
    QTest::newRow("idle") << "idle" << -1;
    QTest::newRow("charging") << "charging" << StopPowerLoss;
    QTest::newRow("right after a setting write") << "setting" << StopPowerLoss;
    QTest::newRow("during a session start") << "start" << -1;
    QTest::newRow("during a session stop") << "stop" << StopLocal;
}

void TestVantrelStop::sigtermInEveryState()
{
    QFETCH(QString, state);
    QFETCH(int, reason);
    const qsizetype rowsBefore = _rows().size();
    const bool charges = state == u"charging" || state == u"setting" || state == u"stop";
    if (state == u"start") {
        _authorizeAndPlugIn();
    } else if (charges) {
        _chargeUntilContactorCloses();
        // Long enough for several readings, shorter than the meter values' period.
        QTest::qWait(8000);
    }
    if (QTest::currentTestFailed())
        return;
    if (state == u"setting") {
        QDBusInterface settings(BusNames::StationCore, StationCorePaths::ConfigurationManager,
                                StationCoreInterfaces::ConfigurationManager,
                                QDBusConnection::systemBus());
        const QDBusReply<bool> written =
            settings.call(QStringLiteral("setParameter"),
                          QStringLiteral("ocpp/MeterValueSampleInterval"), QStringLiteral("50"));
        QVERIFY2(written.isValid() && written.value(), qPrintable(written.error().message()));
    } else if (state == u"stop") {
        // The same tag ends the session; the close waits for a reading after the contactor
        // opened.
        QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
        QTRY_VERIFY_WITH_TIMEOUT(
            !m_station.vantrel()
                 .errorLines()
                 .filter(QStringLiteral("Delaying session close until the current has stopped"))
                 .isEmpty(),
            StepTimeoutMs);
    }
    const double before = _outletDaemonWattHours();
    QCOMPARE(_terminateVantrel(), 0);
    const double after = _outletDaemonWattHours();
    if (!charges)
        return;

    // The open row holds the reading at hand at the stop; the next start closes it there.
    QList<Row> rows = _rows();
    QCOMPARE(rows.size(), rowsBefore + 1);
    const double stored = rows.constLast().stopMeter;
    QVERIFY2(stored >= before - ReadingSlackWh && stored <= after + 1.0,
             qPrintable(QStringLiteral("stored %1 Wh, the unit read %2 Wh before the stop and %3 "
                                       "Wh after")
                            .arg(stored)
                            .arg(before)
                            .arg(after)));
    const double closedAt = _contactorWattHours(QStringLiteral("closed")).value(0, -1.0);
    QVERIFY(closedAt >= 0);
    _startVantrel();
    QTRY_VERIFY_WITH_TIMEOUT(!_rows().value(rowsBefore).stop.isEmpty(), StepTimeoutMs);
    const Row closed = _rows().value(rowsBefore);
    QCOMPARE(closed.stopReason, reason);
    QCOMPARE(closed.stopMeter, stored);
    QVERIFY2(closed.energy() >= before - closedAt - ReadingSlackWh,
             qPrintable(QStringLiteral("%1 Wh stored, the unit counted %2 Wh")
                            .arg(closed.energy())
                            .arg(before - closedAt)));
}

// A vehicle plugged in without a session while Vantrel restarts: the restarted Vantrel asks the
// outlet daemon for it, so that its tag starts the charge without a new plug-in.
void TestVantrelStop::pluggedVehicleChargesAfterRestart()
{
    constexpr int Connected = 6;
    QTRY_VERIFY_WITH_TIMEOUT(SessionSteps::chargingEnabled(m_station.vantrel()), 3 * StepTimeoutMs);
    m_vantrelMark = m_station.vantrel().errorLines().size();
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, CpB));
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelReached(QStringLiteral("Connected")), StepTimeoutMs);
    QCOMPARE(_terminateVantrel(), 0);
    QCOMPARE(SessionSteps::outletDaemonStatus(Port, QStringLiteral("charge_state")).toInt(),
             Connected);
    _startVantrel();
    QTRY_VERIFY_WITH_TIMEOUT(SessionSteps::chargingEnabled(m_station.vantrel()), 3 * StepTimeoutMs);

    const qsizetype rowsBefore = _rows().size();
    QVERIFY(succeeded(m_station.ocu().control().ClearCalls()));
    QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelReached(QStringLiteral("EvseReady")), StepTimeoutMs);
    QElapsedTimer asking;
    asking.start();
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, CpC));
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelReached(QStringLiteral("Charging")), StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!_contactorWattHours(QStringLiteral("closed")).isEmpty(),
                             StepTimeoutMs);
    qInfo() << "contactor closed" << asking.elapsed() << "ms after the vehicle asked";
    QTRY_COMPARE_WITH_TIMEOUT(_rows().size(), rowsBefore + 1, StepTimeoutMs);
}

// Vantrel killed three times during one charge: what each run stored before its kill, and the
// resumed sessions, together hold at least 90 % of what the unit counted.
void TestVantrelStop::killsDuringOneCharge()
{
    // Progress stored every second, so that three kills cost little of a short charge.
    const StationRun::Environment progressEverySecond{
        {QStringLiteral("VT_SESSION_PROGRESS_MS"), QStringLiteral("1000")}};
    QCOMPARE(_terminateVantrel(), 0);
    _startVantrel(progressEverySecond);
    const qsizetype rowsBefore = _rows().size();
    _chargeUntilContactorCloses();
    if (QTest::currentTestFailed())
        return;
    for (const int chargeMs : {3000, 5000, 4000}) {
        QTest::qWait(chargeMs);
        const qsizetype rows = _rows().size();
        _killVantrel();
        _startVantrel(progressEverySecond);
        // The resumed session opens its row.
        QTRY_VERIFY_WITH_TIMEOUT(_rows().size() == rows + 1, StepTimeoutMs);
    }
    QTest::qWait(4000);
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, CpA));
    QTRY_VERIFY_WITH_TIMEOUT(!_contactorWattHours(QStringLiteral("open")).isEmpty(), StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!_rows().constLast().stop.isEmpty(), StepTimeoutMs);
    const double counted = _contactorWattHours(QStringLiteral("open")).constLast() -
                           _contactorWattHours(QStringLiteral("closed")).constFirst();
    double stored = 0;
    QStringList each;
    const QList<Row> rows = _rows();
    for (qsizetype i = rowsBefore; i < rows.size(); ++i) {
        stored += rows.at(i).energy();
        each << QStringLiteral("%1-%2").arg(rows.at(i).startMeter).arg(rows.at(i).stopMeter);
    }
    qInfo().noquote() << "rows" << each.join(u' ') << "hold" << stored << "Wh, the unit counted"
                      << counted << "Wh";
    QCOMPARE(rows.size(), rowsBefore + 4);
    QVERIFY2(stored >= 0.9 * counted && stored <= counted + 1.0,
             qPrintable(QStringLiteral("rows %1 hold %2 Wh, the unit counted %3 Wh")
                            .arg(each.join(u' '))
                            .arg(stored)
                            .arg(counted)));
}

QTEST_GUILESS_MAIN(TestVantrelStop)
#include "tst_vantrelstop.moc"
