// Vantrel killed again and again while a vehicle charges, against the strict central system:
// every row a kill left open, once the next start has closed it, and its StopTransaction lag the
// unit's counter at the kill by at most 10 s of charging, also for a kill that comes within a few
// seconds of a resume, and no transaction of a session that drew energy stops at its start.

#include "busnames.h"
#include "centralsystempeer.h"
#include "programrunner.h"
#include "sessionsteps.h"
#include "sessiontable.h"
#include "stationrun.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QSqlDatabase>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {
const QString Tag = QStringLiteral("04A1B2C3");
constexpr int Port = 1;
constexpr int StepTimeoutMs = 15000;
// The simulated vehicle asks for 16 A on each phase and draws what it is offered up to that.
constexpr double WattHoursPerSecond = 3 * 230.0 * 16.0 / 3600.0;
// The most a kill may cost the open row, and the rounding to whole watt-hours.
constexpr double AllowedLagWh = 10 * WattHoursPerSecond + 1.0;

using SessionSteps::CpA;
using SessionSteps::CpB;
using SessionSteps::CpC;

struct Row {
    QString stop;
    double startMeter = 0;
    double stopMeter = 0;
    int transaction = 0;
};
} // namespace

class TestSessionKills : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void killsWhileCharging();

private:
    void _startVantrel();
    void _answerStarts();
    double _counterWh();
    QList<Row> _rows();

    StationRun m_station;
    std::unique_ptr<CentralSystemPeer> m_peer;
    QTimer m_starts;
    QSet<int> m_answered;
    int m_nextTransaction = 100;
    QString m_dbFile;
};

void TestSessionKills::initTestCase()
{
    StationRun::Options options;
    options.dbPathArgument = true;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    m_dbFile = m_station.dbPath() + QStringLiteral("/vantrel.db");
    m_peer = std::make_unique<CentralSystemPeer>();
    QVERIFY2(m_peer->start(), qPrintable(m_peer->error()));
    SessionSteps::answerSessionCalls(*m_peer, 60, 1);
    // Each transaction its own number, so that its stop is known by it.
    m_peer->clearAnswer(QStringLiteral("StartTransaction"));
    m_peer->setAnswer(QStringLiteral("StopTransaction"),
                      {{"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    connect(&m_starts, &QTimer::timeout, this, &TestSessionKills::_answerStarts);
    m_starts.start(50);
    QVERIFY(SessionSteps::useCentralSystem(m_station.etc() + QStringLiteral("/vantrel.ini"),
                                           m_peer->url(), QStringLiteral("CP-KILLS")));
    QVERIFY2(m_station.startProgram(QStringLiteral("Portvane"), &error), qPrintable(error));
    _startVantrel();
    QVERIFY(
        !m_peer->waitForStationCall(QStringLiteral("BootNotification"), StepTimeoutMs).isEmpty());
}

void TestSessionKills::cleanupTestCase()
{
    m_starts.stop();
    QSqlDatabase::removeDatabase(QStringLiteral("sessions"));
    m_station.stopPrograms();
    if (m_peer)
        QVERIFY(m_peer->events(QStringLiteral("strictValidationFailure")).isEmpty());
    m_peer.reset();
}

void TestSessionKills::_startVantrel()
{
    QString error;
    QVERIFY2(m_station.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
}

void TestSessionKills::_answerStarts()
{
    for (const QJsonObject& ask : m_peer->events(QStringLiteral("ask"))) {
        const int token = ask.value("token").toInt();
        if (ask.value("action").toString() != u"StartTransaction" || m_answered.contains(token))
            continue;
        m_answered.insert(token);
        m_peer->reply(token, {{"transactionId", m_nextTransaction++},
                              {"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    }
}

double TestSessionKills::_counterWh()
{
    return SessionSteps::outletDaemonStatus(Port, QStringLiteral("total_energy")).toDouble() *
           1000.0;
}

QList<Row> TestSessionKills::_rows()
{
    QList<Row> rows;
    std::optional<QSqlQuery> query = SessionTable::select(
        m_dbFile, QStringLiteral("stopTimestamp, startMeter, stopMeter, ocppTransaction"));
    while (query && query->next())
        rows.append({query->value(0).toString(), query->value(1).toDouble(),
                     query->value(2).toDouble(), query->value(3).toInt()});
    return rows;
}

void TestSessionKills::killsWhileCharging()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_station.vantrel()
                                  .errorLines()
                                  .filter(QStringLiteral("Enabling charging after reset"))
                                  .isEmpty(),
                             3 * StepTimeoutMs);
    QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
    QTRY_VERIFY_WITH_TIMEOUT(
        SessionSteps::reached(m_station.vantrel().errorLines(), Port, QStringLiteral("Authorized")),
        StepTimeoutMs);
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, CpB));
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, CpC));
    QTRY_VERIFY_WITH_TIMEOUT(!m_station.portvane()
                                  .errorLines()
                                  .filter(u"contactor output state changed to true")
                                  .isEmpty(),
                             StepTimeoutMs);
    QVERIFY(SessionSteps::setDrawnCurrent(m_station.ocu(), Port, -1.0));
    QTRY_COMPARE_WITH_TIMEOUT(_rows().size(), 1, StepTimeoutMs);

    // How long each run charges before its kill: several within the first progress store of a
    // resumed session, the others across one or two.
    const QList<int> chargeMs{6000, 1000, 2500, 7000, 500, 3500, 9000, 1500, 4500, 2000};
    QList<double> killedAt;
    QList<double> lags;
    for (const int wait : chargeMs) {
        QTest::qWait(wait);
        const qsizetype rows = _rows().size();
        killedAt << _counterWh();
        std::unique_ptr<ProgramRunner>& vantrel = m_station.program(QStringLiteral("Vantrel"));
        vantrel->process().kill();
        QVERIFY(vantrel->process().waitForFinished(5000));
        QTRY_VERIFY(
            !QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::StationCore));
        vantrel.reset();
        _startVantrel();
        // The row left open is closed and the resumed session opens the next.
        QTRY_VERIFY_WITH_TIMEOUT(
            _rows().size() == rows + 1 && !_rows().value(rows - 1).stop.isEmpty(), StepTimeoutMs);
        const Row closed = _rows().value(rows - 1);
        lags << killedAt.constLast() - closed.stopMeter;
        QVERIFY2(lags.constLast() <= AllowedLagWh,
                 qPrintable(QStringLiteral("killed after %1 ms at %2 Wh, the row closed at %3 Wh")
                                .arg(wait)
                                .arg(killedAt.constLast())
                                .arg(closed.stopMeter)));
    }
    QTest::qWait(3000);
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, CpA));
    QTRY_VERIFY_WITH_TIMEOUT(!_rows().constLast().stop.isEmpty(), StepTimeoutMs);

    // Every row's transaction stopped as the row closed, never at its start.
    const QList<Row> rows = _rows();
    QCOMPARE(rows.size(), chargeMs.size() + 1);
    QHash<int, QJsonObject> stops;
    const auto allStopped = [&] {
        stops.clear();
        for (const QJsonArray& call : m_peer->stationCalls(QStringLiteral("StopTransaction")))
            stops.insert(SessionSteps::payloadOf(call).value("transactionId").toInt(),
                         SessionSteps::payloadOf(call));
        return stops.size() == rows.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(allStopped(), StepTimeoutMs);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row& row = rows.at(i);
        QVERIFY2(row.transaction >= 100,
                 qPrintable(QStringLiteral("row %1 has no transaction").arg(i)));
        QVERIFY(stops.contains(row.transaction));
        const int meterStop = stops.value(row.transaction).value("meterStop").toInt();
        QVERIFY2(row.stopMeter > row.startMeter,
                 qPrintable(QStringLiteral("row %1 drew nothing: %2-%3 Wh")
                                .arg(i)
                                .arg(row.startMeter)
                                .arg(row.stopMeter)));
        QVERIFY2(meterStop > qRound(row.startMeter),
                 qPrintable(QStringLiteral("transaction %1 stopped at its start, %2 Wh")
                                .arg(row.transaction)
                                .arg(meterStop)));
        if (i < killedAt.size())
            QVERIFY2(killedAt.at(i) - meterStop <= AllowedLagWh,
                     qPrintable(QStringLiteral("transaction %1 stopped at %2 Wh, killed at %3 Wh")
                                    .arg(row.transaction)
                                    .arg(meterStop)
                                    .arg(killedAt.at(i))));
    }
    std::sort(lags.begin(), lags.end());
    qInfo().noquote() << "lag of the closed rows behind the counter at the kill, Wh:" << lags
                      << "(10 s of charging:" << 10 * WattHoursPerSecond << "Wh)";
}

QTEST_GUILESS_MAIN(TestSessionKills)
#include "tst_sessionkills.moc"
