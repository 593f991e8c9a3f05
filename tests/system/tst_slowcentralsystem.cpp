// The real programs against a strict central system that is slow or in trouble of its own: a
// StartTransaction answered after the station's call time-out, and CALLERRORs in a row. A slow
// or refusing central system is a live link: the station keeps it open, takes the late answer,
// never uses a message id twice for a CALL on a connection, and every transaction the central
// system opened is stopped once. The central system's time-outs run at a tenth.

#include "centralsystempeer.h"
#include "sessionsteps.h"
#include "stationrun.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>

namespace {
const QString Tag = QStringLiteral("04A1B2C3");
constexpr int Port = 1;
constexpr int StepTimeoutMs = 20000;
// A call times out after 4.5 s, its late answer is taken for 4.5 s more.
const QString TimeScale = QStringLiteral("0.1");
// 55 s at that scale.
constexpr int LateStartMs = 5500;

using SessionSteps::payloadOf;
} // namespace

class TestSlowCentralSystem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void lateStartAnswerStoppedOnce();
    void refusalsKeepTheLinkOpen_data();
    void refusalsKeepTheLinkOpen();

private:
    // Every StartTransaction the central system is asked for opens a transaction of its own;
    // the first one after m_holdNextStartMs is set is answered that much later.
    void _serveStarts();
    bool _waitFor(const std::function<bool()>& condition, int timeoutMs = StepTimeoutMs);
    QList<QJsonArray> _calls(const QString& action);
    // The call of the id was answered with a CALLRESULT.
    bool _answered(const QString& id) const;
    bool _outletReached(const QString& state);
    bool _charge();
    bool _leave();
    // Each transaction the central system opened since the test began stopped exactly once,
    // and no other; empty when so.
    QString _stopsOfIssued();
    // The central system's complaints about the station's frames; empty when none.
    QString _flaggedFrames();

    StationRun m_station;
    std::unique_ptr<CentralSystemPeer> m_peer;
    int m_servedAsks = 0;
    int m_holdNextStartMs = 0;
    struct Held {
        int token = 0;
        QElapsedTimer since;
    };
    QList<Held> m_held;
    int m_lastTransaction = 0;
    QList<int> m_issued;
    int m_callMark = 0;
    int m_eventMark = 0;
    qsizetype m_vantrelMark = 0;
};

void TestSlowCentralSystem::initTestCase()
{
    StationRun::Options options;
    options.dbPathArgument = true;
    options.vantrelEnvironment = {{QStringLiteral("VT_OCPP_TIME_SCALE"), TimeScale}};
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));

    m_peer = std::make_unique<CentralSystemPeer>();
    QVERIFY2(m_peer->start(), qPrintable(m_peer->error()));
    // Heartbeats seldom, so that nothing but the calls the test steers comes in between.
    SessionSteps::answerSessionCalls(*m_peer, 300, 0);
    m_peer->clearAnswer(QStringLiteral("StartTransaction"));
    m_peer->setAnswer(QStringLiteral("StopTransaction"),
                      {{"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    QVERIFY(SessionSteps::useCentralSystem(m_station.etc() + QStringLiteral("/vantrel.ini"),
                                           QStringLiteral("ws://127.0.0.1:%1/").arg(m_peer->port()),
                                           QStringLiteral("CP-SLOW"),
                                           {{QStringLiteral("ocpp/MeterValueSampleInterval"), 2}}));
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    QVERIFY(_waitFor([&] { return SessionSteps::chargingEnabled(m_station.vantrel()); }));
    QVERIFY(_waitFor([&] { return !m_peer->events(QStringLiteral("connected")).isEmpty(); }));
}

void TestSlowCentralSystem::init()
{
    QVERIFY(SessionSteps::setDrawnCurrent(m_station.ocu(), Port, 0.0));
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpA));
    // What the step before sent is answered first.
    QTest::qWait(1500);
    _serveStarts();
    m_callMark = int(m_peer->stationCalls().size());
    m_eventMark = m_peer->eventCount();
    m_vantrelMark = m_station.vantrel().errorLines().size();
    m_issued.clear();
}

void TestSlowCentralSystem::cleanupTestCase()
{
    m_station.stopPrograms();
    m_peer.reset();
}

void TestSlowCentralSystem::_serveStarts()
{
    const QList<QJsonObject> asks = m_peer->events(QStringLiteral("ask"));
    for (; m_servedAsks < asks.size(); ++m_servedAsks) {
        const QJsonObject ask = asks.at(m_servedAsks);
        if (ask.value("action") != QLatin1String("StartTransaction")) {
            m_peer->reply(ask.value("token").toInt(), {});
            continue;
        }
        Held held{ask.value("token").toInt(), {}};
        held.since.start();
        m_held << held;
    }
    for (qsizetype i = 0; i < m_held.size();) {
        if (m_holdNextStartMs > 0 && m_held.at(i).since.elapsed() < m_holdNextStartMs) {
            ++i;
            continue;
        }
        m_holdNextStartMs = 0;
        m_issued << ++m_lastTransaction;
        m_peer->reply(m_held.takeAt(i).token, {{"transactionId", m_lastTransaction},
                                               {"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    }
}

bool TestSlowCentralSystem::_waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return CentralSystemPeer::waitFor(
        [&] {
            _serveStarts();
            return condition();
        },
        timeoutMs);
}

QList<QJsonArray> TestSlowCentralSystem::_calls(const QString& action)
{
    return SessionSteps::callsSince(*m_peer, m_callMark, action);
}

bool TestSlowCentralSystem::_answered(const QString& id) const
{
    const QList<QJsonObject> frames = m_peer->events(QStringLiteral("frame"));
    return std::any_of(frames.cbegin(), frames.cend(), [&](const QJsonObject& frame) {
        const QJsonArray text =
            QJsonDocument::fromJson(frame.value("text").toString().toUtf8()).array();
        return frame.value("outbound").toBool() && text.at(0).toInt() == 3 &&
               text.at(1).toString() == id;
    });
}

bool TestSlowCentralSystem::_outletReached(const QString& state)
{
    return _waitFor([&] {
        return SessionSteps::reached(m_station.vantrel().errorLines().mid(m_vantrelMark), Port,
                                     state);
    });
}

bool TestSlowCentralSystem::_charge()
{
    m_vantrelMark = m_station.vantrel().errorLines().size();
    if (!SessionSteps::presentTag(m_station.rfidd(), Tag) ||
        !SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpB) ||
        !SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpC) ||
        !SessionSteps::setDrawnCurrent(m_station.ocu(), Port, 16.0))
        return false;
    return _outletReached(QStringLiteral("Charging"));
}

bool TestSlowCentralSystem::_leave()
{
    m_vantrelMark = m_station.vantrel().errorLines().size();
    return SessionSteps::setDrawnCurrent(m_station.ocu(), Port, 0.0) &&
           SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpA) &&
           _outletReached(QStringLiteral("Available"));
}

QString TestSlowCentralSystem::_stopsOfIssued()
{
    QMap<int, int> stops;
    for (const QJsonArray& stop : _calls(QStringLiteral("StopTransaction")))
        if (_answered(stop.at(1).toString()))
            ++stops[payloadOf(stop).value("transactionId").toInt()];
    QStringList wrong;
    for (const int issued : std::as_const(m_issued))
        if (stops.value(issued) != 1)
            wrong << QStringLiteral("%1 stopped %2 times").arg(issued).arg(stops.value(issued));
    for (auto it = stops.cbegin(); it != stops.cend(); ++it)
        if (!m_issued.contains(it.key()))
            wrong << QStringLiteral("%1 was never issued").arg(it.key());
    return wrong.join(QStringLiteral(", "));
}

QString TestSlowCentralSystem::_flaggedFrames()
{
    QStringList flagged;
    const QList<QJsonObject> events = m_peer->events();
    for (qsizetype i = m_eventMark; i < events.size(); ++i) {
        const QString name = events.at(i).value("event").toString();
        if (name == QLatin1String("repeatedCallId") ||
            name == QLatin1String("strictValidationFailure") || name == QLatin1String("badMessage"))
            flagged << QString::fromUtf8(
                QJsonDocument(events.at(i)).toJson(QJsonDocument::Compact));
    }
    return flagged.join('\n');
}

// The first StartTransaction is answered 55 s late (at scale), after the station's call
// time-out: the station takes that answer for its session and sends no second start, so the
// one transaction the central system opened is the one stopped, once.
void TestSlowCentralSystem::lateStartAnswerStoppedOnce()
{
    const qsizetype connects = m_peer->events(QStringLiteral("connected")).size();
    m_holdNextStartMs = LateStartMs;
    QVERIFY(_charge());
    QVERIFY(_waitFor([&] { return !m_issued.isEmpty(); }));
    // Time enough for what the station would send again after the late answer.
    _waitFor([] { return false; }, 3000);
    QVERIFY(_leave());
    QVERIFY2(_waitFor([&] { return _stopsOfIssued().isEmpty(); }), qPrintable(_stopsOfIssued()));
    _waitFor([] { return false; }, 3000);
    QVERIFY2(_stopsOfIssued().isEmpty(), qPrintable(_stopsOfIssued()));
    QVERIFY2(_flaggedFrames().isEmpty(), qPrintable(_flaggedFrames()));
    QCOMPARE(m_issued.size(), 1);
    QCOMPARE(_calls(QStringLiteral("StartTransaction")).size(), 1);
    QCOMPARE(m_peer->events(QStringLiteral("connected")).size(), connects);
    QVERIFY(!m_station.vantrel()
                 .errorLines()
                 .filter(QStringLiteral("Late answer to StartTransaction"))
                 .isEmpty());
}

void TestSlowCentralSystem::refusalsKeepTheLinkOpen_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("refusals");
    QTest::newRow("six StatusNotifications") << "StatusNotification" << 6;
    QTest::newRow("four StopTransactions") << "StopTransaction" << 4;
}

// The central system answers calls in a row with InternalError, with nothing else in between:
// each is an answer, and the link stays open (no close frame, no reconnect); once it accepts,
// everything is delivered. The statuses are those of a vehicle plugged in without a tag; the
// stops that of a session at its end.
void TestSlowCentralSystem::refusalsKeepTheLinkOpen()
{
    QFETCH(QString, action);
    QFETCH(int, refusals);
    const bool statuses = action == QLatin1String("StatusNotification");
    const qsizetype connects = m_peer->events(QStringLiteral("connected")).size();
    const qsizetype closes = m_peer->events(QStringLiteral("closed")).size();
    const QJsonObject refusal{
        {"error", QJsonObject{{"code", "InternalError"}, {"description", "busy"}}}};
    if (statuses) {
        m_peer->answerFirst(action, refusals, refusal);
        QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpB));
        QVERIFY(_waitFor([&] {
            const QList<QJsonArray> sent = _calls(action);
            return std::any_of(sent.cbegin(), sent.cend(), [](const QJsonArray& call) {
                return payloadOf(call).value("status") == QLatin1String("Preparing");
            });
        }));
    } else {
        QVERIFY(_charge());
        QVERIFY(_waitFor([&] { return !m_issued.isEmpty(); }));
        m_peer->answerFirst(action, refusals, refusal);
    }
    const auto refused = [&] {
        int count = 0;
        const QList<QJsonObject> events = m_peer->events(QStringLiteral("frame"));
        for (const QJsonObject& frame : events)
            if (frame.value("outbound").toBool() &&
                frame.value("text").toString().contains(QLatin1String("\"InternalError\"")))
                ++count;
        return count;
    };
    const int before = refused();
    if (!statuses)
        QVERIFY(_leave());
    QVERIFY2(_waitFor([&] { return refused() - before >= refusals; }),
             qPrintable(QString::number(refused() - before)));
    // The call after the refusals is answered.
    QVERIFY(_waitFor([&] {
        const QList<QJsonArray> calls = _calls(action);
        return calls.size() > refusals && _answered(calls.last().at(1).toString());
    }));
    if (statuses)
        QVERIFY(_leave());
    else
        QVERIFY2(_waitFor([&] { return _stopsOfIssued().isEmpty(); }),
                 qPrintable(_stopsOfIssued()));
    QVERIFY(_waitFor([&] {
        const QList<QJsonArray> sent = _calls(QStringLiteral("StatusNotification"));
        return !sent.isEmpty() &&
               payloadOf(sent.last()).value("status") == QLatin1String("Available") &&
               _answered(sent.last().at(1).toString());
    }));
    QCOMPARE(refused() - before, refusals);
    QCOMPARE(m_peer->events(QStringLiteral("closed")).size(), closes);
    QCOMPARE(m_peer->events(QStringLiteral("connected")).size(), connects);
    QVERIFY2(_flaggedFrames().isEmpty(), qPrintable(_flaggedFrames()));
}

QTEST_GUILESS_MAIN(TestSlowCentralSystem)
#include "tst_slowcentralsystem.moc"
