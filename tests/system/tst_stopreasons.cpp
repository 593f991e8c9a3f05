// The reason a session ends with is its first cause, stored in the session table and sent in
// StopTransaction: the real programs (Vantrel, Portvane, the control-unit simulator and the
// platform stand-ins) against the strict central system on loopback. Each cause with the vehicle
// staying plugged in and with it leaving right after the stop; a later unplug never replaces it.

#include "busnames.h"
#include "centralsystempeer.h"
#include "ostrelrun.h"
#include "programrunner.h"
#include "sessionsteps.h"
#include "stationrun.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <memory>

namespace {
// The same tag opens the session in every case and, for Cause::Tag, is presented a second time to
// end it.
const QString Tag = QStringLiteral("04A1B2C3");
constexpr int Port = 1;
// Every StartTransaction gets this id, so it cannot tell one case's StopTransaction from
// another's; the call tokens kept in m_answered do that.
constexpr int TransactionId = 11;
constexpr int StepTimeoutMs = 15000;
constexpr double DrawnAmps = 10.0;

using SessionSteps::CpA;
using SessionSteps::CpB;
using SessionSteps::CpC;

// Unplug has no step of its own in the test's switch: moving the control pilot to CpA afterwards
// is the cause itself.
enum class Cause { ServiceTool, Tag, RemoteStop, Unplug };

// The last session row: its stop time (empty while open) and its stop reason.
struct Row {
    bool present = false;
    QString stop;
    // -1 is none of the codes the data rows expect (1, 3, 4, 7), so a row that could not be read
    // never compares equal.
    int stopReason = -1;
};
} // namespace

// Lets addColumn and QFETCH carry a Cause. The macro has to stand at global scope, hence after the
// namespace is closed.
Q_DECLARE_METATYPE(Cause)

class TestStopReasons : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Qt Test runs this before each data row, not just once for the test function.
    void init();
    void cleanupTestCase();

    void firstCauseIsStoredAndSent_data();
    void firstCauseIsStoredAndSent();

private:
    void _setCp(int state);
    QList<QJsonArray> _calls(const QString& action);
    // Gives the case's first call of that action, or an empty array once StepTimeoutMs has passed.
    QJsonArray _waitForCall(const QString& action);
    bool _reached(const QString& state);
    Row _lastRow();
    QString _vantrelLines()
    {
        return m_station.vantrel().errorLines().mid(m_vantrelMark).join(u'\n');
    }

    StationRun m_station;
    std::unique_ptr<CentralSystemPeer> m_peer;
    QString m_dbFile;
    // The StopTransaction calls the test has answered.
    QSet<int> m_answered;
    // Both marks are positions in lists that go on growing over the whole run; what lies before
    // them belongs to earlier cases.
    int m_callMark = 0;
    qsizetype m_vantrelMark = 0;
};

void TestStopReasons::initTestCase()
{
    StationRun::Options options;
    options.dbPathArgument = true;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));
    m_dbFile = m_station.dbPath() + QStringLiteral("/vantrel.db");

    m_peer = std::make_unique<CentralSystemPeer>();
    QVERIFY2(m_peer->start(), qPrintable(m_peer->error()));
    SessionSteps::answerSessionCalls(*m_peer, 60, TransactionId);
    // Answered by the test: the station keeps the session row until its stop is confirmed.
    m_peer->clearAnswer(QStringLiteral("StopTransaction"));

    QVERIFY(SessionSteps::useCentralSystem(m_station.etc() + QStringLiteral("/vantrel.ini"),
                                           m_peer->url(), QStringLiteral("CP-STOP")));

    // Started last: the peer must be listening and its address written to vantrel.ini before
    // Vantrel comes up.
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!m_station.vantrel()
                                  .errorLines()
                                  .filter(QStringLiteral("Enabling charging after reset"))
                                  .isEmpty(),
                             StepTimeoutMs);
}

void TestStopReasons::init()
{
    QVERIFY(SessionSteps::setDrawnCurrent(m_station.ocu(), Port, 0.0));
    // After a "vehicle stays" case the vehicle only leaves here, with that case's checks already
    // done.
    _setCp(CpA);
    // Every case starts with the vehicle away, the outlet free and no session open.
    QTRY_COMPARE_WITH_TIMEOUT(
        SessionSteps::outletDaemonStatus(Port, QStringLiteral("charge_state")).toInt(), 0,
        StepTimeoutMs);
    // The first case may find no row at all, later ones a closed row; both count as no open
    // session.
    QTRY_VERIFY_WITH_TIMEOUT(!_lastRow().present || !_lastRow().stop.isEmpty(), StepTimeoutMs);
    // The marks are taken after the waits, so that whatever the previous session still logged or
    // sent while ending is left out.
    m_callMark = int(m_peer->stationCalls().size());
    m_vantrelMark = m_station.vantrel().errorLines().size();
}

void TestStopReasons::cleanupTestCase()
{
    QSqlDatabase::removeDatabase(QStringLiteral("stopreasons"));
    // The programs stop before the peer is destroyed, so they have their central system until they
    // end.
    m_station.stopPrograms();
    m_peer.reset();
}

void TestStopReasons::_setCp(int state)
{
    // A failing QVERIFY returns from this helper only: the case is recorded as failed, but the
    // caller goes on with its next line.
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, state));
}

QList<QJsonArray> TestStopReasons::_calls(const QString& action)
{
    return SessionSteps::callsSince(*m_peer, m_callMark, action);
}

QJsonArray TestStopReasons::_waitForCall(const QString& action)
{
    CentralSystemPeer::waitFor([&] { return !_calls(action).isEmpty(); }, StepTimeoutMs);
    const QList<QJsonArray> calls = _calls(action);
    return calls.isEmpty() ? QJsonArray() : calls.constFirst();
}

bool TestStopReasons::_reached(const QString& state)
{
    // Searching from the mark keeps an "Authorized" or "Charging" of an earlier case from
    // satisfying this one.
    return SessionSteps::reached(m_station.vantrel().errorLines().mid(m_vantrelMark), Port, state);
}

Row TestStopReasons::_lastRow()
{
    // Read-only, waiting while the station writes.
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("stopreasons"), false);
    // True on the first call only; after that the named connection exists and is used again.
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("stopreasons"));
        db.setDatabaseName(m_dbFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    }
    Row row;
    // A failed open gives a row with present false, and the next call tries again, which suits the
    // callers that poll.
    if (!db.isOpen() && !db.open())
        return row;
    QSqlQuery query(db);
    // Of two sessions with the same startTimestamp, the one with the higher rowid counts as the
    // last.
    if (query.exec(QStringLiteral("SELECT stopTimestamp, stopReason FROM accounting "
                                  "ORDER BY startTimestamp DESC, rowid DESC LIMIT 1")) &&
        query.next()) {
        row.present = true;
        row.stop = query.value(0).toString();
        row.stopReason = query.value(1).toInt();
    }
    return row;
}

void TestStopReasons::firstCauseIsStoredAndSent_data()
{
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<bool>("vehicleLeaves");
    // As the session table stores it, and as StopTransaction names it.
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("sent");

    QTest::newRow("service tool, vehicle stays") << Cause::ServiceTool << false << 4 << "Other";
    // The stop command runs first and the vehicle leaves next, so the row must hold 4 and the call
    // "Other", not the 1 and "EVDisconnected" of an unplug.
    QTest::newRow("service tool, vehicle leaves") << Cause::ServiceTool << true << 4 << "Other";
    QTest::newRow("own tag, vehicle stays") << Cause::Tag << false << 3 << "Local";
    QTest::newRow("own tag, vehicle leaves") << Cause::Tag << true << 3 << "Local";
    QTest::newRow("remote stop, vehicle stays") << Cause::RemoteStop << false << 7 << "Remote";
    QTest::newRow("remote stop, vehicle leaves") << Cause::RemoteStop << true << 7 << "Remote";
    // There is no "vehicle stays" variant, since leaving is what ends this session.
    QTest::newRow("unplugged") << Cause::Unplug << true << 1 << "EVDisconnected";
}

void TestStopReasons::firstCauseIsStoredAndSent()
{
    QFETCH(Cause, cause);
    QFETCH(bool, vehicleLeaves);
    QFETCH(int, stored);
    QFETCH(QString, sent);

    // Authorized by the central system, later from the station's cache.
    QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
    QTRY_VERIFY_WITH_TIMEOUT(_reached(QStringLiteral("Authorized")), StepTimeoutMs);
    _setCp(CpB);
    _setCp(CpC);
    // The current is raised only after the station has reported the start; an empty result fails
    // with Vantrel's lines of this case.
    const QJsonArray start = _waitForCall(QStringLiteral("StartTransaction"));
    QVERIFY2(!start.isEmpty(), qPrintable(_vantrelLines()));
    QVERIFY(SessionSteps::setDrawnCurrent(m_station.ocu(), Port, DrawnAmps));
    QTRY_VERIFY_WITH_TIMEOUT(_reached(QStringLiteral("Charging")), StepTimeoutMs);
    // init() saw the last row closed or missing, so an open one can only be this case's session.
    QTRY_VERIFY_WITH_TIMEOUT(_lastRow().present && _lastRow().stop.isEmpty(), StepTimeoutMs);

    switch (cause) {
    case Cause::ServiceTool: {
        // Returns after the tool has ended, so its stop request is made before the vehicle can
        // leave below.
        const OstrelRun stop =
            ostrelOnce({QStringLiteral("stop"), QStringLiteral("session"), QString::number(Port)});
        QVERIFY2(stop.exitCode == 0, stop.err.constData());
        break;
    }
    case Cause::Tag:
        QVERIFY(SessionSteps::presentTag(m_station.rfidd(), Tag));
        break;
    case Cause::RemoteStop: {
        const QJsonObject answer = m_peer->waitForAnswer(m_peer->call(
            QStringLiteral("RemoteStopTransaction"), {{"transactionId", TransactionId}}));
        // "Accepted" answers the request only; the stop itself is proved by the StopTransaction
        // awaited below.
        QCOMPARE(answer.value("result").toObject().value("status").toString(),
                 QStringLiteral("Accepted"));
        break;
    }
    case Cause::Unplug:
        break;
    }
    // Follows the cause without waiting for the session to end, so that the unplug comes while the
    // stop may still be under way.
    if (vehicleLeaves)
        _setCp(CpA);

    const QJsonObject stop = m_peer->waitForEvent(
        QStringLiteral("ask"),
        [this](const QJsonObject& e) {
            return e.value("action") == QLatin1String("StopTransaction") &&
                   !m_answered.contains(e.value("token").toInt());
        },
        StepTimeoutMs);
    QVERIFY2(!stop.isEmpty(), qPrintable(_vantrelLines()));
    // Noted before any check, so that a failing case does not leave its call to be taken for the
    // next one's.
    m_answered << stop.value("token").toInt();
    // Replies on every way out, a failed comparison included. Holding the confirmation until then
    // matters: the station may drop the session row once its stop is confirmed, and the checks
    // below still read it.
    const auto confirm = qScopeGuard([&] {
        m_peer->reply(stop.value("token").toInt(),
                      {{"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    });
    const QJsonObject params = stop.value("params").toObject();
    QCOMPARE(params.value("transactionId").toInt(), TransactionId);
    QCOMPARE(params.value("reason").toString(), sent);
    // The row must already be closed when StopTransaction arrives, so it is read once, without
    // polling.
    QVERIFY(!_lastRow().stop.isEmpty());
    QCOMPARE(_lastRow().stopReason, stored);
    if (!vehicleLeaves) {
        // The vehicle is still there, the session over.
        QCOMPARE(SessionSteps::outletDaemonStatus(Port, QStringLiteral("cp_state")).toString(),
                 QStringLiteral("C"));
    }
    QVERIFY(m_peer->events("strictValidationFailure").isEmpty());
}

// Runs without a display. The moc include after it is needed because the Q_OBJECT class is defined
// in this .cpp.
QTEST_GUILESS_MAIN(TestStopReasons)
#include "tst_stopreasons.moc"
