// The station's link to the central system when it goes wrong, with the real programs against
// the strict central system of tests/centralsystem: a StartTransaction refused with a CALLERROR,
// also across restarts, meter values refused for the central system's own trouble, and a
// network that drops everything for a while without closing. The station reaches the
// central system through a loopback proxy of the test that can fall silent.

#include "centralsystempeer.h"
#include "sessionsteps.h"
#include "silentproxy.h"
#include "stationrun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>

namespace {
const QString Tag = QStringLiteral("04A1B2C3");
// The central system refuses the StartTransaction of this tag for its payload.
const QString RefusedTag = QStringLiteral("0BADBAD0");
constexpr int Port = 1;
constexpr int StepTimeoutMs = 15000;
// Pings every 5 s, each answered within 5 s.
constexpr int PingSeconds = 5;
constexpr int PongTimeoutSeconds = 5;
constexpr int MeterValueSeconds = 2;

using SessionSteps::payloadOf;

// The time stamps of the transaction's periodic import-register values, in the order they
// arrived.
QList<QDateTime> periodicStamps(const QList<QJsonArray>& meterValuesCalls, int transactionId)
{
    QList<QDateTime> stamps;
    for (const QJsonArray& call : meterValuesCalls) {
        if (payloadOf(call).value("transactionId").toInt() != transactionId)
            continue;
        for (const QJsonValue& meterValue : payloadOf(call).value("meterValue").toArray()) {
            const QJsonObject value = meterValue.toObject();
            for (const QJsonValue& sampled : value.value("sampledValue").toArray()) {
                const QJsonObject object = sampled.toObject();
                if (object.value("measurand").toString("Energy.Active.Import.Register") ==
                        QLatin1String("Energy.Active.Import.Register") &&
                    object.value("context").toString("Sample.Periodic") ==
                        QLatin1String("Sample.Periodic"))
                    stamps << QDateTime::fromString(value.value("timestamp").toString(),
                                                    Qt::ISODateWithMs);
            }
        }
    }
    return stamps;
}

// The first station CALL sent while an earlier one of the same connection had no answer, as
// the central system saw the frames; empty when there is none.
QString callBesideAnother(const QList<QJsonObject>& events)
{
    QString outstanding;
    for (const QJsonObject& event : events) {
        const QString name = event.value("event").toString();
        if (name == QLatin1String("connected") || name == QLatin1String("closed")) {
            outstanding.clear();
            continue;
        }
        if (name != QLatin1String("frame"))
            continue;
        const QJsonArray frame =
            QJsonDocument::fromJson(event.value("text").toString().toUtf8()).array();
        const int type = frame.at(0).toInt();
        const QString id = frame.at(1).toString();
        const bool fromStation = !event.value("outbound").toBool();
        if (fromStation && type == 2) {
            if (!outstanding.isEmpty())
                return event.value("text").toString() + QStringLiteral(" beside ") + outstanding;
            outstanding = id;
        } else if (!fromStation && type != 2 && id == outstanding) {
            outstanding.clear();
        }
    }
    return {};
}
} // namespace

class TestOcppLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void refusedStartHoldsUpNoOther();
    void refusedStartStaysRefusedAfterRestarts();
    void refusedMeterValuesSentAgain();
    void silentLinkClosedAndMeterValuesKept();

private:
    // Answers the calls the central system was asked for: a StartTransaction with a CALLERROR
    // for the refused tag, a new transaction for every other one; a transaction's MeterValues
    // with InternalError while m_meterValuesToRefuse lasts, accepted otherwise.
    void _serveStarts();
    QList<QJsonArray> _startsOf(const QString& tag);
    void _restartVantrel();
    bool _waitFor(const std::function<bool()>& condition, int timeoutMs = StepTimeoutMs);
    QList<QJsonArray> _calls(const QString& action);
    bool _outletReached(const QString& state);
    // A tag, the vehicle, charging; true once the outlet charges.
    bool _charge(const QString& tag);
    // The vehicle leaves; true once the outlet is available again.
    bool _leave();

    StationRun m_station;
    std::unique_ptr<CentralSystemPeer> m_peer;
    std::unique_ptr<SilentProxy> m_proxy;
    int m_servedAsks = 0;
    int m_meterValuesToRefuse = 0;
    QStringList m_refusedMeterValues;
    int m_lastTransaction = 0;
    int m_callMark = 0;
    qsizetype m_vantrelMark = 0;
};

void TestOcppLink::initTestCase()
{
    StationRun::Options options;
    options.dbPathArgument = true;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));

    m_peer = std::make_unique<CentralSystemPeer>();
    QVERIFY2(m_peer->start(), qPrintable(m_peer->error()));
    SessionSteps::answerSessionCalls(*m_peer, 30, 0);
    m_peer->clearAnswer(QStringLiteral("StartTransaction"));
    m_peer->setAnswer(QStringLiteral("StopTransaction"),
                      {{"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    m_proxy = std::make_unique<SilentProxy>(quint16(m_peer->port()));
    QVERIFY(m_proxy->listen());

    QVERIFY(SessionSteps::useCentralSystem(
        m_station.etc() + QStringLiteral("/vantrel.ini"),
        QStringLiteral("ws://127.0.0.1:%1/").arg(m_proxy->port()), QStringLiteral("CP-LINK"),
        {{QStringLiteral("ocpp/MeterValueSampleInterval"), MeterValueSeconds},
         {QStringLiteral("ocpp/WebSocketPingInterval"), PingSeconds}}));
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
    QVERIFY(_waitFor([&] {
        return !m_station.vantrel()
                    .errorLines()
                    .filter(QStringLiteral("Enabling charging after reset"))
                    .isEmpty();
    }));
}

void TestOcppLink::init()
{
    QVERIFY(SessionSteps::setDrawnCurrent(m_station.ocu(), Port, 0.0));
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpA));
    m_callMark = int(m_peer->stationCalls().size());
    m_vantrelMark = m_station.vantrel().errorLines().size();
}

void TestOcppLink::cleanupTestCase()
{
    m_station.stopPrograms();
    m_proxy.reset();
    m_peer.reset();
}

void TestOcppLink::_serveStarts()
{
    const QList<QJsonObject> asks = m_peer->events(QStringLiteral("ask"));
    for (; m_servedAsks < asks.size(); ++m_servedAsks) {
        const QJsonObject ask = asks.at(m_servedAsks);
        const int token = ask.value("token").toInt();
        if (ask.value("action") == QLatin1String("MeterValues")) {
            if (m_meterValuesToRefuse > 0 &&
                ask.value("params").toObject().contains("transactionId")) {
                --m_meterValuesToRefuse;
                m_refusedMeterValues << ask.value("id").toString();
                m_peer->replyError(token, QStringLiteral("InternalError"),
                                   QStringLiteral("not now"));
            } else {
                m_peer->reply(token, {});
            }
        } else if (ask.value("params").toObject().value("idTag").toString() == RefusedTag)
            m_peer->replyError(token, QStringLiteral("PropertyConstraintViolation"),
                               QStringLiteral("idTag refused"));
        else
            m_peer->reply(token, {{"transactionId", ++m_lastTransaction},
                                  {"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    }
}

QList<QJsonArray> TestOcppLink::_startsOf(const QString& tag)
{
    QList<QJsonArray> found;
    for (const QJsonArray& start : _calls(QStringLiteral("StartTransaction")))
        if (payloadOf(start).value("idTag").toString() == tag)
            found << start;
    return found;
}

void TestOcppLink::_restartVantrel()
{
    const qsizetype boots = _calls(QStringLiteral("BootNotification")).size();
    m_station.program(QStringLiteral("Vantrel")).reset();
    QString error;
    QVERIFY2(m_station.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
    m_vantrelMark = 0;
    QVERIFY(_waitFor([&] { return _calls(QStringLiteral("BootNotification")).size() > boots; }));
    // The export runs soon after the registration; it is given time to send what it would.
    _waitFor([] { return false; }, 3000);
}

bool TestOcppLink::_waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return CentralSystemPeer::waitFor(
        [&] {
            _serveStarts();
            return condition();
        },
        timeoutMs);
}

QList<QJsonArray> TestOcppLink::_calls(const QString& action)
{
    return SessionSteps::callsSince(*m_peer, m_callMark, action);
}

bool TestOcppLink::_outletReached(const QString& state)
{
    return _waitFor([&] {
        return SessionSteps::reached(m_station.vantrel().errorLines().mid(m_vantrelMark), Port,
                                     state);
    });
}

bool TestOcppLink::_charge(const QString& tag)
{
    m_vantrelMark = m_station.vantrel().errorLines().size();
    if (!SessionSteps::presentTag(m_station.rfidd(), tag) ||
        !SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpB) ||
        !SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpC) ||
        !SessionSteps::setDrawnCurrent(m_station.ocu(), Port, 16.0))
        return false;
    return _outletReached(QStringLiteral("Charging"));
}

bool TestOcppLink::_leave()
{
    m_vantrelMark = m_station.vantrel().errorLines().size();
    return SessionSteps::setDrawnCurrent(m_station.ocu(), Port, 0.0) &&
           SessionSteps::setCp(m_station.ocu(), Port, SessionSteps::CpA) &&
           _outletReached(QStringLiteral("Available"));
}

// A StartTransaction the central system refuses for its payload is dropped: the next session's
// StartTransaction and meter values go within 30 s, and the refused one is not sent again.
void TestOcppLink::refusedStartHoldsUpNoOther()
{
    QVERIFY(_charge(RefusedTag));
    QVERIFY(_waitFor([&] {
        const QList<QJsonArray> starts = _calls(QStringLiteral("StartTransaction"));
        return !starts.isEmpty() && m_servedAsks == int(m_peer->events("ask").size());
    }));
    QTest::qWait(2000);
    QVERIFY(_leave());

    QElapsedTimer next;
    next.start();
    QVERIFY(_charge(Tag));
    const auto startOf = [&](const QString& tag) {
        return _startsOf(tag);
    };
    QVERIFY2(_waitFor([&] { return !startOf(Tag).isEmpty(); }, 30000 - int(next.elapsed())),
             qPrintable(m_station.vantrel().errorLines().mid(m_vantrelMark).join('\n')));
    const int transaction = m_lastTransaction;
    QVERIFY(_waitFor(
        [&] {
            const QList<QJsonArray> values = _calls(QStringLiteral("MeterValues"));
            return std::any_of(values.cbegin(), values.cend(), [&](const QJsonArray& call) {
                return payloadOf(call).value("transactionId").toInt() == transaction;
            });
        },
        std::max(30000 - int(next.elapsed()), 1)));
    QCOMPARE(startOf(RefusedTag).size(), 1);
    QVERIFY(
        !m_station.vantrel()
             .errorLines()
             .filter(QStringLiteral("StartTransaction refused with PropertyConstraintViolation"))
             .isEmpty());
    QVERIFY(_leave());
    QVERIFY(_waitFor([&] {
        const QList<QJsonArray> stops = _calls(QStringLiteral("StopTransaction"));
        return std::any_of(stops.cbegin(), stops.cend(), [&](const QJsonArray& call) {
            return payloadOf(call).value("transactionId").toInt() == transaction;
        });
    }));
    QCOMPARE(startOf(RefusedTag).size(), 1);
    QVERIFY(m_peer->events("strictValidationFailure").isEmpty());
}

// The refusal is stored with the session: two restarts of Vantrel send neither the refused
// StartTransaction again nor anything else of its session, and the sessions after each restart
// run through.
void TestOcppLink::refusedStartStaysRefusedAfterRestarts()
{
    QVERIFY(_charge(RefusedTag));
    QVERIFY(_waitFor([&] {
        return _startsOf(RefusedTag).size() == 1 &&
               m_servedAsks == int(m_peer->events("ask").size());
    }));
    QVERIFY(_leave());
    for (int restart = 1; restart <= 2; ++restart) {
        _restartVantrel();
        const int transactions = m_lastTransaction;
        QVERIFY(_charge(Tag));
        QVERIFY(_waitFor([&] { return m_lastTransaction > transactions; }));
        const int transaction = m_lastTransaction;
        QVERIFY(_leave());
        QVERIFY2(_waitFor([&] {
                     const QList<QJsonArray> stops = _calls(QStringLiteral("StopTransaction"));
                     return std::any_of(stops.cbegin(), stops.cend(), [&](const QJsonArray& call) {
                         return payloadOf(call).value("transactionId").toInt() == transaction;
                     });
                 }),
                 qPrintable(QStringLiteral("restart %1").arg(restart)));
    }
    QCOMPARE(_startsOf(RefusedTag).size(), 1);
    for (const QJsonArray& stop : _calls(QStringLiteral("StopTransaction")))
        QVERIFY(payloadOf(stop).value("idTag").toString() != RefusedTag);
    QVERIFY(m_peer->events("strictValidationFailure").isEmpty());
}

// MeterValues the central system refuses with InternalError twice are kept and sent again
// after the back-off; once it accepts, every value has arrived once, in order, none missing.
void TestOcppLink::refusedMeterValuesSentAgain()
{
    m_peer->clearAnswer(QStringLiteral("MeterValues"));
    const auto restore = qScopeGuard([&] {
        m_meterValuesToRefuse = 0;
        m_peer->setAnswer(QStringLiteral("MeterValues"), {});
    });
    const int transactions = m_lastTransaction;
    QVERIFY(_charge(Tag));
    QVERIFY(_waitFor([&] { return m_lastTransaction > transactions; }));
    const int transaction = m_lastTransaction;
    const auto accepted = [&] {
        QList<QJsonArray> calls;
        for (const QJsonArray& call : _calls(QStringLiteral("MeterValues")))
            if (!m_refusedMeterValues.contains(call.at(1).toString()))
                calls << call;
        return periodicStamps(calls, transaction);
    };
    QVERIFY(_waitFor([&] { return accepted().size() >= 1; }));
    m_refusedMeterValues.clear();
    m_meterValuesToRefuse = 2;
    QVERIFY(_waitFor([&] { return m_refusedMeterValues.size() == 2; }, 30000));
    const QDateTime refused = QDateTime::currentDateTimeUtc();
    QVERIFY2(
        _waitFor(
            [&] {
                const QList<QDateTime> stamps = accepted();
                return !stamps.isEmpty() && stamps.last() > refused.addSecs(3);
            },
            30000),
        qPrintable(m_station.vantrel().errorLines().mid(m_vantrelMark).join('\n').right(4000)));
    QVERIFY(_leave());
    QVERIFY(_waitFor([&] {
        const QList<QJsonArray> stops = _calls(QStringLiteral("StopTransaction"));
        return std::any_of(stops.cbegin(), stops.cend(), [&](const QJsonArray& call) {
            return payloadOf(call).value("transactionId").toInt() == transaction;
        });
    }));

    // The refused values are among the accepted ones, each once.
    QList<QDateTime> refusedStamps;
    for (const QJsonArray& call : _calls(QStringLiteral("MeterValues")))
        if (m_refusedMeterValues.contains(call.at(1).toString()))
            refusedStamps += periodicStamps(QList<QJsonArray>{call}, transaction);
    QVERIFY(!refusedStamps.isEmpty());
    const QList<QDateTime> stamps = accepted();
    for (const QDateTime& at : std::as_const(refusedStamps))
        QCOMPARE(stamps.count(at), 1);
    for (qsizetype i = 1; i < stamps.size(); ++i) {
        const qint64 gap = stamps[i - 1].secsTo(stamps[i]);
        QVERIFY2(gap > 0 && gap <= MeterValueSeconds + 1,
                 qPrintable(stamps[i - 1].toString(Qt::ISODate) + QStringLiteral(" then ") +
                            stamps[i].toString(Qt::ISODate)));
    }
    QVERIFY(m_peer->events("strictValidationFailure").isEmpty());
}

// The network drops everything for a while in the middle of a session. The station closes the
// connection within a ping interval and its time-out, and once the network is back the meter
// values of that time arrive, each once, in order, with their own time stamps; the station
// never has two calls outstanding.
void TestOcppLink::silentLinkClosedAndMeterValuesKept()
{
    QVERIFY(_charge(Tag));
    QVERIFY(_waitFor([&] {
        return periodicStamps(_calls(QStringLiteral("MeterValues")), m_lastTransaction).size() >= 2;
    }));
    const int transaction = m_lastTransaction;
    const qsizetype closes = m_proxy->closes().size();
    const QDateTime silent = QDateTime::currentDateTimeUtc();
    m_proxy->setSilent(true);
    const bool closedByStation = _waitFor([&] { return m_proxy->closes().size() > closes; }, 30000);
    if (!closedByStation)
        for (const QString& line : m_station.vantrel().errorLines().filter("ws.client"))
            qInfo().noquote() << line.left(200);
    QVERIFY(closedByStation);
    const qint64 closedAfterMs = silent.msecsTo(m_proxy->closes().at(closes));
    qInfo() << "closed" << closedAfterMs << "ms into the silence";
    QVERIFY2(closedAfterMs <= (PingSeconds + PongTimeoutSeconds) * 1000 + 1500,
             qPrintable(QString::number(closedAfterMs)));

    // Several meter values fall into the silence, also after the station noticed it.
    QTest::qWait(int(24000 - silent.msecsTo(QDateTime::currentDateTimeUtc())));
    const QDateTime back = QDateTime::currentDateTimeUtc();
    m_proxy->setSilent(false);
    QVERIFY(_waitFor(
        [&] {
            const QList<QDateTime> stamps =
                periodicStamps(_calls(QStringLiteral("MeterValues")), transaction);
            return !stamps.isEmpty() && stamps.last() > back.addSecs(3);
        },
        45000));
    QVERIFY(_leave());
    QVERIFY(_waitFor([&] { return !_calls(QStringLiteral("StopTransaction")).isEmpty(); }));

    const QList<QDateTime> stamps =
        periodicStamps(_calls(QStringLiteral("MeterValues")), transaction);
    const auto inSilence = std::count_if(stamps.cbegin(), stamps.cend(), [&](const QDateTime& at) {
        return at > silent && at < back;
    });
    qInfo() << inSilence << "periodic values taken in the silence";
    QVERIFY2(inSilence >= 8, qPrintable(QString::number(inSilence)));
    // Arrived in order, none twice, none missing: a lost value leaves a gap of two intervals.
    for (qsizetype i = 1; i < stamps.size(); ++i) {
        const qint64 gap = stamps[i - 1].secsTo(stamps[i]);
        QVERIFY2(gap > 0 && gap <= MeterValueSeconds + 1,
                 qPrintable(stamps[i - 1].toString(Qt::ISODate) + QStringLiteral(" then ") +
                            stamps[i].toString(Qt::ISODate)));
    }
    const QString beside = callBesideAnother(m_peer->events());
    QVERIFY2(beside.isEmpty(), qPrintable(beside));
    QVERIFY(m_peer->events("strictValidationFailure").isEmpty());
}

QTEST_GUILESS_MAIN(TestOcppLink)
#include "tst_ocpplink.moc"
