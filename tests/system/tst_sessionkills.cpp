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
};
} // namespace

class TestSessionKills : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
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
    // The meterStart of each transaction by its number.
    QHash<int, int> m_meterStarts;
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

void TestSessionKills::cleanup()
{
    if (QTest::currentTestFailed() && m_station.program(QStringLiteral("Vantrel")))
        qInfo().noquote() << "Vantrel:\n" << m_station.vantrel().errorLines().join(u'\n');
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
        m_meterStarts.insert(m_nextTransaction,
                             ask.value("params").toObject().value("meterStart").toInt());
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
    std::optional<QSqlQuery> query =
        SessionTable::select(m_dbFile, QStringLiteral("stopTimestamp, startMeter, stopMeter"));
    while (query && query->next())
        rows.append(
            {query->value(0).toString(), query->value(1).toDouble(), query->value(2).toDouble()});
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

    // How long each run charges after its session opened: several kills within the first
    // progress store of a resumed session, the others across one or two.
    const QList<int> chargeMs{6000, 1000, 2500, 7000, 500, 3500, 9000, 1500, 4500, 2000};
    QList<double> rowLags;
    QList<double> stopLags;
    QElapsedTimer charging;
    charging.start();
    const double firstCounter = _counterWh();
    for (const int wait : chargeMs) {
        QTest::qWait(wait);
        const double counter = _counterWh();
        QVERIFY(m_station.killProgram(QStringLiteral("Vantrel")));
        // What the row left open holds is all the next start has of the session.
        const QList<Row> rows = _rows();
        QVERIFY(!rows.isEmpty() && rows.constLast().stop.isEmpty());
        const Row open = rows.constLast();
        rowLags << counter - open.stopMeter;
        const QString killed =
            QStringLiteral("killed %1 ms after the session opened, the counter at %2 Wh, the row "
                           "at %3-%4 Wh")
                .arg(wait)
                .arg(counter)
                .arg(open.startMeter)
                .arg(open.stopMeter);
        QVERIFY2(rowLags.constLast() <= AllowedLagWh, qPrintable(killed));

        const qsizetype mark = m_peer->stationCalls().size();
        _startVantrel();
        const QJsonObject stop = SessionSteps::payloadOf(SessionSteps::waitForCallSince(
            *m_peer, mark, QStringLiteral("StopTransaction"), {}, StepTimeoutMs));
        QVERIFY2(!stop.isEmpty(), qPrintable(killed));
        const int meterStop = stop.value("meterStop").toInt();
        const int transaction = stop.value("transactionId").toInt();
        stopLags << counter - meterStop;
        QVERIFY2(stopLags.constLast() <= AllowedLagWh && meterStop >= qRound(open.stopMeter) - 1,
                 qPrintable(killed + QStringLiteral(", meterStop %1").arg(meterStop)));
        QVERIFY2(m_meterStarts.contains(transaction), qPrintable(killed));
        if (counter > m_meterStarts.value(transaction) + 1.0)
            QVERIFY2(meterStop != m_meterStarts.value(transaction),
                     qPrintable(killed + QStringLiteral(", transaction %1 stopped at its start %2")
                                             .arg(transaction)
                                             .arg(meterStop)));
        // The resumed session opens the next row.
        QTRY_VERIFY_WITH_TIMEOUT(
            !m_station.vantrel().errorLines().filter(QStringLiteral("registerStart")).isEmpty(),
            StepTimeoutMs);
    }
    QTest::qWait(3000);
    // The vehicle drew about what it asked for, so the bound above is 10 s of this charge.
    const double drawn = (_counterWh() - firstCounter) / (charging.elapsed() / 1000.0);
    QVERIFY2(drawn >= 0.8 * WattHoursPerSecond,
             qPrintable(QStringLiteral("the vehicle drew %1 Wh/s").arg(drawn)));
    const qsizetype mark = m_peer->stationCalls().size();
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, CpA));
    const QJsonObject last = SessionSteps::payloadOf(SessionSteps::waitForCallSince(
        *m_peer, mark, QStringLiteral("StopTransaction"), {}, StepTimeoutMs));
    QVERIFY(!last.isEmpty());
    QVERIFY(last.value("meterStop").toInt() >
            m_meterStarts.value(last.value("transactionId").toInt()));

    std::sort(rowLags.begin(), rowLags.end());
    std::sort(stopLags.begin(), stopLags.end());
    qInfo().noquote() << "behind the counter at the kill, Wh: the open row" << rowLags
                      << "StopTransaction" << stopLags << "(10 s of charging:" << 10 * drawn
                      << "Wh)";
}

QTEST_GUILESS_MAIN(TestSessionKills)
#include "tst_sessionkills.moc"
