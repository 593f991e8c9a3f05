// The OCPP road end to end with the real programs: Vantrel and Portvane on a private bus with
// the control-unit simulator and the platform stand-ins, against the strict OCPP 1.6 central
// system of tests/centralsystem on a free loopback port. Every frame both ways is validated;
// a validation failure fails the test. The clock is never set ("ocpp/TimeSource" ntp).

#include "busnames.h"
#include "centralsystempeer.h"
#include "childguard.h"
#include "programrunner.h"
#include "sessionsteps.h"
#include "stationrun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {
const QString Tag = QStringLiteral("04A1B2C3");
const QString ListTag = QStringLiteral("0C0FFEE0");
constexpr int Port = 1;
constexpr int TransactionId = 7;
constexpr int StepTimeoutMs = 15000;
// The station tries a central system that went away again after 10 s, doubling the wait with
// each failure: one away for up to 70 s is tried again within 40 s of its return.
constexpr int BackOffTimeoutMs = 45000;
constexpr double DrawnAmps = 15.0;

using SessionSteps::CpA;
using SessionSteps::CpB;
using SessionSteps::CpC;
using SessionSteps::now;
using SessionSteps::payloadOf;

// One import-register reading of a transaction's MeterValues, as the central system got it.
struct Reading {
    QDateTime at;
    QString context;
    int wattHours = 0;
};

// The import-register readings of the transaction in the calls, in the order they arrived.
QList<Reading> importReadings(const QList<QJsonArray>& meterValuesCalls, int transactionId)
{
    QList<Reading> readings;
    for (const QJsonArray& call : meterValuesCalls) {
        if (payloadOf(call).value("transactionId").toInt() != transactionId)
            continue;
        for (const QJsonValue& meterValue : payloadOf(call).value("meterValue").toArray()) {
            const QJsonObject value = meterValue.toObject();
            for (const QJsonValue& sampled : value.value("sampledValue").toArray()) {
                const QJsonObject object = sampled.toObject();
                const QString measurand =
                    object.value("measurand").toString("Energy.Active.Import.Register");
                if (measurand != QLatin1String("Energy.Active.Import.Register"))
                    continue;
                readings.append(
                    {QDateTime::fromString(value.value("timestamp").toString(), Qt::ISODateWithMs),
                     object.value("context").toString("Sample.Periodic"),
                     object.value("value").toString().toInt()});
            }
        }
    }
    return readings;
}

// The control unit's own count of the energy it let through, in Wh: hundredths of a watt-hour
// at each opening of the contactor of port 1.
QList<qint64> contactorOpenings(StandIn& ocu)
{
    static const QRegularExpression open(QStringLiteral("^ocu\\.Contactor\\(81, open, (\\d+)\\)$"));
    QList<qint64> counters;
    for (const QString& entry : ocu.control().Calls().value()) {
        const QRegularExpressionMatch match = open.match(entry);
        if (match.hasMatch())
            counters << match.captured(1).toLongLong();
    }
    return counters;
}
} // namespace

class TestOcppRoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void online();
    void remoteStartAndStop();
    void availability();
    void localListAndTrigger();
    void reservation();
    void runningAndFinalCost();
    void compositeSchedule();
    void offline();
    void killedWhileAway();
    void killedWhileCharging();
    void resetHardWhileCharging();

private:
    void _startVantrel();
    void _answerCalls();
    void _presentTag(const QString& tag);
    void _setCp(int state);
    void _setDrawnCurrent(double amperes);
    bool _vantrelLogged(const QString& text);
    int _outletDaemonChargeState();
    // The station's calls of the action since the mark.
    QList<QJsonArray> _calls(const QString& action);
    QJsonArray _waitForCall(const QString& action,
                            const std::function<bool(const QJsonObject&)>& accept = {},
                            int timeoutMs = StepTimeoutMs);
    QJsonObject _call(const QString& action, const QJsonObject& payload);
    bool _statusReached(int connector, const QString& status, int timeoutMs = StepTimeoutMs);
    // A tag, the vehicle, charging: returns the StartTransaction call.
    QJsonArray _chargeWithTag(const QString& tag);
    void _mark();
    bool _outletReached(const QString& state);
    // The last switching of port 1's contactor the control unit recorded, "open" or "closed".
    QString _contactor();
    void _stopCentralSystem();
    void _restartCentralSystem();

    StationRun m_station;
    std::unique_ptr<CentralSystemPeer> m_peer;
    int m_port = 0;
    // Calls and log lines before these marks belong to earlier steps.
    int m_callMark = 0;
    qsizetype m_vantrelMark = 0;
};

void TestOcppRoad::initTestCase()
{
    StationRun::Options options;
    options.dbPathArgument = true;
    QString error;
    QVERIFY2(m_station.prepare(options, &error), qPrintable(error));

    m_peer = std::make_unique<CentralSystemPeer>();
    QVERIFY2(m_peer->start(), qPrintable(m_peer->error()));
    m_port = m_peer->port();
    _answerCalls();

    // The central system, a short heartbeat, status duration and transaction retry interval,
    // meter values every two seconds, no random start delay.
    QVERIFY(SessionSteps::useCentralSystem(m_station.etc() + QStringLiteral("/vantrel.ini"),
                                           m_peer->url(), QStringLiteral("CP-ROAD"),
                                           {{QStringLiteral("ocpp/MeterValueSampleInterval"), 2}}));

    // The meter's register is far from 0, as on a station in service: a meterStart taken
    // from another counter shows.
    QVERIFY(succeeded(m_station.ocu().control().SetProperty(
        OcuSimNames::unitPath(Port), OcuSimNames::UnitInterface, QStringLiteral("Energy"),
        QDBusVariant(770000.0))));
    QVERIFY2(m_station.startPrograms(&error), qPrintable(error));
}

void TestOcppRoad::_answerCalls()
{
    SessionSteps::answerSessionCalls(*m_peer, 2, TransactionId);
    m_peer->setAnswer(QStringLiteral("StopTransaction"),
                      {{"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
}

void TestOcppRoad::init()
{
    _setDrawnCurrent(0.0);
    _setCp(CpA);
    _mark();
}

void TestOcppRoad::cleanupTestCase()
{
    m_station.stopPrograms();
    m_peer.reset();
}

void TestOcppRoad::_mark()
{
    m_callMark = m_peer ? int(m_peer->stationCalls().size()) : 0;
    const std::unique_ptr<ProgramRunner>& vantrel = m_station.program(QStringLiteral("Vantrel"));
    m_vantrelMark = vantrel ? vantrel->errorLines().size() : 0;
}

void TestOcppRoad::_startVantrel()
{
    QString error;
    QVERIFY2(m_station.startProgram(QStringLiteral("Vantrel"), &error), qPrintable(error));
    m_vantrelMark = 0;
}

void TestOcppRoad::_presentTag(const QString& tag)
{
    QVERIFY(SessionSteps::presentTag(m_station.rfidd(), tag));
}

void TestOcppRoad::_setDrawnCurrent(double amperes)
{
    QVERIFY(SessionSteps::setDrawnCurrent(m_station.ocu(), Port, amperes));
}

void TestOcppRoad::_setCp(int state)
{
    QVERIFY(SessionSteps::setCp(m_station.ocu(), Port, state));
}

int TestOcppRoad::_outletDaemonChargeState()
{
    return SessionSteps::outletDaemonStatus(Port, QStringLiteral("charge_state")).toInt();
}

bool TestOcppRoad::_vantrelLogged(const QString& text)
{
    return !m_station.vantrel().errorLines().mid(m_vantrelMark).filter(text).isEmpty();
}

QList<QJsonArray> TestOcppRoad::_calls(const QString& action)
{
    return SessionSteps::callsSince(*m_peer, m_callMark, action);
}

QJsonArray TestOcppRoad::_waitForCall(const QString& action,
                                      const std::function<bool(const QJsonObject&)>& accept,
                                      int timeoutMs)
{
    return SessionSteps::waitForCallSince(*m_peer, m_callMark, action, accept, timeoutMs);
}

QJsonObject TestOcppRoad::_call(const QString& action, const QJsonObject& payload)
{
    const QJsonObject answer = m_peer->waitForAnswer(m_peer->call(action, payload));
    return answer.value("event") == QLatin1String("callResult") ? answer.value("result").toObject()
                                                                : QJsonObject{{"failed", answer}};
}

bool TestOcppRoad::_statusReached(int connector, const QString& status, int timeoutMs)
{
    return !_waitForCall(
                QStringLiteral("StatusNotification"),
                [&](const QJsonObject& p) {
                    return p.value("connectorId").toInt() == connector &&
                           p.value("status").toString() == status;
                },
                timeoutMs)
                .isEmpty();
}

QJsonArray TestOcppRoad::_chargeWithTag(const QString& tag)
{
    if (!CentralSystemPeer::waitFor(
            [&] {
                return !m_station.vantrel()
                            .errorLines()
                            .filter(QStringLiteral("Enabling charging after reset"))
                            .isEmpty();
            },
            StepTimeoutMs))
        return {};
    if (!tag.isEmpty())
        _presentTag(tag);
    _setCp(CpB);
    _setCp(CpC);
    const QJsonArray start = _waitForCall(QStringLiteral("StartTransaction"));
    if (!start.isEmpty())
        _setDrawnCurrent(DrawnAmps);
    return start;
}

// Boot, heartbeats, statuses, a tag authorized by the central system, a transaction with its
// meter values, and the vehicle leaving.
void TestOcppRoad::online()
{
    m_callMark = 0;
    QVERIFY(!_waitForCall(QStringLiteral("BootNotification")).isEmpty());
    for (int connector : {0, 1, 2})
        QVERIFY2(_statusReached(connector, QStringLiteral("Available")),
                 qPrintable(QString::number(connector)));
    QVERIFY(!_waitForCall(QStringLiteral("Heartbeat")).isEmpty());
    _mark();

    QTRY_VERIFY_WITH_TIMEOUT(!m_station.vantrel()
                                  .errorLines()
                                  .filter(QStringLiteral("Enabling charging after reset"))
                                  .isEmpty(),
                             StepTimeoutMs);
    _presentTag(Tag);
    const QJsonArray authorize = _waitForCall(QStringLiteral("Authorize"));
    QCOMPARE(payloadOf(authorize).value("idTag").toString(), Tag);
    _setCp(CpB);
    QVERIFY(_statusReached(Port, QStringLiteral("Preparing")));
    _setCp(CpC);
    const QJsonArray start = _waitForCall(QStringLiteral("StartTransaction"));
    QVERIFY2(!start.isEmpty(),
             qPrintable(m_station.vantrel().errorLines().mid(m_vantrelMark).join('\n')));
    QCOMPARE(payloadOf(start).value("connectorId").toInt(), Port);
    QCOMPARE(payloadOf(start).value("idTag").toString(), Tag);
    _setDrawnCurrent(DrawnAmps);
    QVERIFY(_statusReached(Port, QStringLiteral("Charging")));
    const QJsonArray meter = _waitForCall(QStringLiteral("MeterValues"), [](const QJsonObject& p) {
        return p.value("transactionId").toInt() == TransactionId;
    });
    QVERIFY(!meter.isEmpty());

    QTest::qWait(3000);
    _setCp(CpA);
    const QJsonArray stop = _waitForCall(QStringLiteral("StopTransaction"));
    QVERIFY(!stop.isEmpty());
    QCOMPARE(payloadOf(stop).value("transactionId").toInt(), TransactionId);
    QCOMPARE(payloadOf(stop).value("reason").toString(), QStringLiteral("EVDisconnected"));

    // One scale: meterStart is the Transaction.Begin reading of the absolute register,
    // meterStop the Transaction.End one, and their difference what the unit let through.
    const int meterStart = payloadOf(start).value("meterStart").toInt();
    const int meterStop = payloadOf(stop).value("meterStop").toInt();
    QVERIFY2(meterStart >= 7700, qPrintable(QString::number(meterStart)));
    QTRY_VERIFY_WITH_TIMEOUT(
        !importReadings(_calls(QStringLiteral("MeterValues")), TransactionId).isEmpty() &&
            importReadings(_calls(QStringLiteral("MeterValues")), TransactionId).last().context ==
                QLatin1String("Transaction.End"),
        StepTimeoutMs);
    const QList<Reading> readings =
        importReadings(_calls(QStringLiteral("MeterValues")), TransactionId);
    QCOMPARE(readings.first().context, QStringLiteral("Transaction.Begin"));
    QCOMPARE(readings.first().wattHours, meterStart);
    QCOMPARE(readings.last().wattHours, meterStop);
    for (const Reading& reading : readings)
        QVERIFY(reading.wattHours >= meterStart && reading.wattHours <= meterStop);
    const QList<qint64> openings = contactorOpenings(m_station.ocu());
    QVERIFY(!openings.isEmpty());
    const double counted = openings.last() / 100.0 - 7700.0;
    QVERIFY2(
        meterStop - meterStart > 0 && qAbs(meterStop - meterStart - counted) <= 30,
        qPrintable(
            QStringLiteral("%1 - %2, counted %3").arg(meterStop).arg(meterStart).arg(counted)));
    QVERIFY(m_peer->events("strictValidationFailure").isEmpty());
}

void TestOcppRoad::remoteStartAndStop()
{
    QCOMPARE(_call("RemoteStartTransaction", {{"connectorId", Port}, {"idTag", Tag}})
                 .value("status")
                 .toString(),
             QStringLiteral("Accepted"));
    const QJsonArray start = _chargeWithTag(QString());
    QVERIFY2(!start.isEmpty(),
             qPrintable(m_station.vantrel().errorLines().mid(m_vantrelMark).join('\n')));
    QCOMPARE(payloadOf(start).value("idTag").toString(), Tag);
    QCOMPARE(_call("RemoteStopTransaction", {{"transactionId", TransactionId}})
                 .value("status")
                 .toString(),
             QStringLiteral("Accepted"));
    const QJsonArray stop = _waitForCall(QStringLiteral("StopTransaction"));
    QVERIFY(!stop.isEmpty());
    QCOMPARE(payloadOf(stop).value("reason").toString(), QStringLiteral("Remote"));
}

void TestOcppRoad::availability()
{
    QCOMPARE(_call("ChangeAvailability", {{"connectorId", 2}, {"type", "Inoperative"}})
                 .value("status")
                 .toString(),
             QStringLiteral("Accepted"));
    QVERIFY(_statusReached(2, QStringLiteral("Unavailable")));
    QCOMPARE(_call("ChangeAvailability", {{"connectorId", 2}, {"type", "Operative"}})
                 .value("status")
                 .toString(),
             QStringLiteral("Accepted"));
    QVERIFY(_statusReached(2, QStringLiteral("Available")));
}

void TestOcppRoad::localListAndTrigger()
{
    const QJsonObject list{
        {"listVersion", 3},
        {"updateType", "Full"},
        {"localAuthorizationList",
         QJsonArray{
             QJsonObject{{"idTag", ListTag}, {"idTagInfo", QJsonObject{{"status", "Accepted"}}}}}}};
    QCOMPARE(_call("SendLocalList", list).value("status").toString(), QStringLiteral("Accepted"));
    QCOMPARE(_call("GetLocalListVersion", {}).value("listVersion").toInt(), 3);
    QCOMPARE(
        _call("TriggerMessage", {{"requestedMessage", "StatusNotification"}, {"connectorId", 2}})
            .value("status")
            .toString(),
        QStringLiteral("Accepted"));
    QVERIFY(_statusReached(2, QStringLiteral("Available")));
    QCOMPARE(_call("TriggerMessage", {{"requestedMessage", "MeterValues"}, {"connectorId", 1}})
                 .value("status")
                 .toString(),
             QStringLiteral("Accepted"));
    QVERIFY(!_waitForCall(QStringLiteral("MeterValues"), [](const QJsonObject& p) {
                 return p.value("connectorId").toInt() == Port;
             }).isEmpty());
}

void TestOcppRoad::reservation()
{
    const QString expiry = QDateTime::currentDateTimeUtc().addSecs(600).toString(Qt::ISODate);
    QCOMPARE(
        _call(
            "ReserveNow",
            {{"connectorId", Port}, {"expiryDate", expiry}, {"idTag", Tag}, {"reservationId", 41}})
            .value("status")
            .toString(),
        QStringLiteral("Accepted"));
    QVERIFY(_statusReached(Port, QStringLiteral("Reserved")));
    // Another tag is refused by the reservation.
    QCOMPARE(_call("RemoteStartTransaction", {{"connectorId", Port}, {"idTag", ListTag}})
                 .value("status")
                 .toString(),
             QStringLiteral("Rejected"));
    const QJsonArray start = _chargeWithTag(Tag);
    QVERIFY2(!start.isEmpty(),
             qPrintable(m_station.vantrel().errorLines().mid(m_vantrelMark).join('\n')));
    QCOMPARE(payloadOf(start).value("idTag").toString(), Tag);
    QCOMPARE(payloadOf(start).value("reservationId").toInt(), 41);
    _setCp(CpA);
    QVERIFY(!_waitForCall(QStringLiteral("StopTransaction")).isEmpty());
}

// Waits until the outlet's state machine reached the state (Vantrel's log since the mark).
bool TestOcppRoad::_outletReached(const QString& state)
{
    return CentralSystemPeer::waitFor(
        [&] {
            return SessionSteps::reached(m_station.vantrel().errorLines().mid(m_vantrelMark), Port,
                                         state);
        },
        StepTimeoutMs);
}

// The central system's cost of the running transaction and its final cost, as the session
// manager publishes them: seen on the bus by a monitor.
void TestOcppRoad::runningAndFinalCost()
{
    const QString gdbus = QStandardPaths::findExecutable(QStringLiteral("gdbus"));
    if (gdbus.isEmpty())
        QSKIP("gdbus is not installed");
    QDBusInterface configuration(BusNames::StationCore, StationCorePaths::ConfigurationManager,
                                 StationCoreInterfaces::ConfigurationManager,
                                 QDBusConnection::systemBus());
    const QDBusReply<bool> currency = configuration.call(
        QStringLiteral("setParameter"), QStringLiteral("adhoc/Currency"), QStringLiteral("CHF"));
    QVERIFY2(currency.isValid() && currency.value(), qPrintable(currency.error().message()));

    QProcess monitor;
    ChildGuard::guard(monitor);
    monitor.start(gdbus,
                  {QStringLiteral("monitor"), QStringLiteral("--address"),
                   m_station.bus().address(), QStringLiteral("--dest"), BusNames::StationCore,
                   QStringLiteral("--object-path"), StationCorePaths::SessionManager});
    QByteArray pending;
    QList<QByteArray> lines;
    // Complete lines of the monitor's output, from the first that holds the text on.
    const auto waitForLine = [&](const QByteArray& text,
                                 const std::function<bool(const QByteArray&)>& accept) {
        QByteArray found;
        CentralSystemPeer::waitFor(
            [&] {
                pending += monitor.readAllStandardOutput();
                const qsizetype end = pending.lastIndexOf('\n');
                if (end >= 0) {
                    lines += pending.left(end).split('\n');
                    pending = pending.mid(end + 1);
                }
                while (!lines.isEmpty()) {
                    const QByteArray line = lines.takeFirst();
                    if (line.contains(text) && (!accept || accept(line))) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            StepTimeoutMs);
        return found;
    };
    // The nine texts of a running-cost record, in their published order.
    const auto fields = [](const QByteArray& line) {
        QStringList texts;
        const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
        for (auto it = quoted.globalMatch(QString::fromUtf8(line)); it.hasNext();)
            texts << it.next().captured(1);
        return texts;
    };
    // The outlet publishes again with every new meter reading, so a record is looked for among
    // those that follow.
    const auto waitForRecord = [&](const QStringList& prices) {
        return fields(waitForLine("RunningCostDataChanged (byte 0x01,", [&](const QByteArray& l) {
            return fields(l).mid(0, 7) == prices;
        }));
    };
    QVERIFY(!waitForLine("Monitoring signals", {}).isEmpty());

    QVERIFY(!_chargeWithTag(Tag).isEmpty());
    // The session ends before the next case presents the same tag.
    const auto endSession = qScopeGuard([this] {
        _setCp(CpA);
        _waitForCall(QStringLiteral("StopTransaction"));
        _outletReached(QStringLiteral("Available"));
    });
    QVERIFY(_outletReached(QStringLiteral("Charging")));
    const auto transfer = [&](const char* messageId, const QJsonObject& data) {
        return _call(QStringLiteral("DataTransfer"),
                     {{"vendorId", "com.orvex"},
                      {"messageId", messageId},
                      {"data",
                       QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact))}})
            .value("status")
            .toString();
    };
    QJsonObject running{{"transactionId", TransactionId},
                        {"timestamp", now()},
                        {"meterValue", 0},
                        {"cost", 1.5},
                        {"state", "Charging"},
                        {"chargingPrice", QJsonObject{{"kWhPrice", 0.25}}},
                        {"idlePrice", QJsonObject{{"hourPrice", 2}}}};
    const QRegularExpression cost(QStringLiteral("^\\d+\\.\\d\\d$"));

    QCOMPARE(transfer("RunningCost", running), QStringLiteral("Accepted"));
    QStringList record = waitForRecord({"0.25", "", "", "", "", "", ""});
    QCOMPARE(record.size(), 9);
    QVERIFY2(cost.match(record.at(7)).hasMatch(), qPrintable(record.at(7)));
    QCOMPARE(record.at(8), QStringLiteral("CHF"));

    // Only "Charging" exactly prices charging: otherwise the idle price.
    running.insert("state", "charging");
    QCOMPARE(transfer("RunningCost", running), QStringLiteral("Accepted"));
    QCOMPARE(waitForRecord({"", "2.00", "", "", "", "", ""}).size(), 9);

    // A next period still to come is announced; once it has begun its prices are in force.
    running.insert("state", "Charging");
    for (const int seconds : {3600, 2}) {
        const QString atText =
            QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODate);
        running.insert("nextPeriod", QJsonObject{{"atTime", atText},
                                                 {"chargingPrice",
                                                  QJsonObject{{"kWhPrice", 0.4}, {"flatFee", 1}}}});
        QCOMPARE(transfer("RunningCost", running), QStringLiteral("Accepted"));
        QCOMPARE(waitForRecord({"0.25", "", "", "0.40", "", "1.00", atText}).size(), 9);
    }
    record = waitForRecord({"0.40", "", "1.00", "", "", "", ""});
    QCOMPARE(record.size(), 9);
    QVERIFY2(cost.match(record.at(7)).hasMatch(), qPrintable(record.at(7)));

    // The final cost reaches the transaction's outlet; one for no outlet's transaction is
    // refused and publishes nothing.
    const QJsonObject unknown{
        {"transactionId", TransactionId + 1}, {"cost", 9}, {"priceText", "x"}};
    QCOMPARE(transfer("FinalCost", unknown), QStringLiteral("Rejected"));
    QCOMPARE(transfer("FinalCost",
                      {{"transactionId", TransactionId}, {"cost", 2.5}, {"priceText", "2.50 CHF"}}),
             QStringLiteral("Accepted"));
    const QByteArray final = waitForLine("FinalCostDataChanged", {});
    QVERIFY2(final.endsWith("FinalCostDataChanged (byte 0x01, ('2.5', '2.50 CHF', '', 'CHF'))"),
             final.constData());
    monitor.kill();
    monitor.waitForFinished();
}

// GetCompositeSchedule answered from the installed profiles, checked by the strict central
// system's schemas: none, a station default, a transaction profile under the station maximum (in
// A and W), an unknown connector.
void TestOcppRoad::compositeSchedule()
{
    const auto composite = [this](int connector, const char* unit) {
        return _call(QStringLiteral("GetCompositeSchedule"),
                     {{"connectorId", connector}, {"duration", 600}, {"chargingRateUnit", unit}});
    };
    // (startPeriod, limit) of each period.
    const auto periods = [](const QJsonObject& answer) {
        QList<std::pair<int, double>> found;
        for (const QJsonValue& period :
             answer.value("chargingSchedule").toObject().value("chargingSchedulePeriod").toArray())
            found.append({period.toObject().value("startPeriod").toInt(),
                          period.toObject().value("limit").toDouble()});
        return found;
    };
    const auto setProfile = [this](int connector, const QJsonObject& profile) {
        return _call(QStringLiteral("SetChargingProfile"),
                     {{"connectorId", connector}, {"csChargingProfiles", profile}})
            .value("status")
            .toString();
    };
    const auto absolute = [](int id, const char* purpose, int limit) {
        return QJsonObject{
            {"chargingProfileId", id},
            {"stackLevel", 1},
            {"chargingProfilePurpose", purpose},
            {"chargingProfileKind", "Absolute"},
            {"chargingSchedule",
             QJsonObject{{"startSchedule",
                          QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODate)},
                         {"chargingRateUnit", "A"},
                         {"chargingSchedulePeriod",
                          QJsonArray{QJsonObject{{"startPeriod", 0}, {"limit", limit}}}}}}};
    };
    const auto cleared = qScopeGuard([this] { _call(QStringLiteral("ClearChargingProfile"), {}); });

    QJsonObject answer = composite(Port, "A");
    QCOMPARE(answer.value("status").toString(), QStringLiteral("Accepted"));
    QVERIFY(!answer.contains("chargingSchedule"));
    QCOMPARE(composite(5, "A").value("status").toString(), QStringLiteral("Rejected"));

    QCOMPARE(setProfile(0, absolute(11, "TxDefaultProfile", 12)), QStringLiteral("Accepted"));
    answer = composite(Port, "A");
    QCOMPARE(answer.value("status").toString(), QStringLiteral("Accepted"));
    QCOMPARE(answer.value("connectorId").toInt(), Port);
    QCOMPARE(answer.value("chargingSchedule").toObject().value("chargingRateUnit").toString(),
             QStringLiteral("A"));
    QCOMPARE(periods(answer), (QList<std::pair<int, double>>{{0, 12.0}}));

    QVERIFY(!_chargeWithTag(Tag).isEmpty());
    const auto endSession = qScopeGuard([this] {
        _setCp(CpA);
        _waitForCall(QStringLiteral("StopTransaction"));
        _outletReached(QStringLiteral("Available"));
    });
    QCOMPARE(setProfile(0, absolute(12, "ChargePointMaxProfile", 10)), QStringLiteral("Accepted"));
    const QJsonObject txProfile{
        {"chargingProfileId", 13},
        {"transactionId", TransactionId},
        {"stackLevel", 0},
        {"chargingProfilePurpose", "TxProfile"},
        {"chargingProfileKind", "Relative"},
        {"chargingSchedule",
         QJsonObject{{"chargingRateUnit", "A"},
                     {"chargingSchedulePeriod",
                      QJsonArray{QJsonObject{{"startPeriod", 0}, {"limit", 16}},
                                 QJsonObject{{"startPeriod", 300}, {"limit", 8}}}}}}};
    QCOMPARE(setProfile(Port, txProfile), QStringLiteral("Accepted"));
    // From the transaction's start: 16 A capped to the station's 10 A, then 8 A.
    answer = composite(Port, "A");
    QList<std::pair<int, double>> found = periods(answer);
    QVERIFY2(found.size() == 2, QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
    QCOMPARE(found.first(), (std::pair<int, double>{0, 10.0}));
    QCOMPARE(found.last().second, 8.0);
    QVERIFY2(found.last().first > 240 && found.last().first <= 300,
             qPrintable(QString::number(found.last().first)));
    answer = composite(Port, "W");
    QCOMPARE(answer.value("chargingSchedule").toObject().value("chargingRateUnit").toString(),
             QStringLiteral("W"));
    found = periods(answer);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.first().second, 10.0 * 230 * 3);
    QCOMPARE(found.last().second, 8.0 * 230 * 3);
    QVERIFY(m_peer->events("strictValidationFailure").isEmpty());
}

void TestOcppRoad::_stopCentralSystem()
{
    m_peer.reset();
    QTRY_VERIFY_WITH_TIMEOUT(_vantrelLogged(QStringLiteral("Websocket connection was closed")),
                             StepTimeoutMs);
}

void TestOcppRoad::_restartCentralSystem()
{
    m_peer = std::make_unique<CentralSystemPeer>();
    CentralSystemPeer::Options options;
    options.port = m_port;
    QVERIFY2(m_peer->start(options), qPrintable(m_peer->error()));
    _answerCalls();
    m_callMark = 0;
}

// The central system goes while a session charges; that one ends and a second one, with a
// local-list tag, starts and ends while it is away. Back on its port it sees the station again
// without a boot, a status resync, and each transaction message once, in order.
void TestOcppRoad::offline()
{
    const QJsonArray first = _chargeWithTag(Tag);
    QVERIFY(!first.isEmpty());
    QVERIFY(_outletReached(QStringLiteral("Charging")));
    _stopCentralSystem();
    _mark();
    _setCp(CpA);
    QVERIFY(_outletReached(QStringLiteral("Available")));
    _setDrawnCurrent(0.0);

    _mark();
    _presentTag(ListTag);
    _setCp(CpB);
    _setCp(CpC);
    _setDrawnCurrent(DrawnAmps);
    QVERIFY2(_outletReached(QStringLiteral("Charging")),
             qPrintable(m_station.vantrel().errorLines().mid(m_vantrelMark).join('\n')));
    QTest::qWait(2500);
    _mark();
    _setCp(CpA);
    QVERIFY(_outletReached(QStringLiteral("Available")));
    const QDateTime away = QDateTime::currentDateTimeUtc();

    _restartCentralSystem();
    QVERIFY(_statusReached(Port, QStringLiteral("Available"), BackOffTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(_calls(QStringLiteral("StopTransaction")).size() >= 2, StepTimeoutMs);
    QTest::qWait(1500);
    QVERIFY(_calls(QStringLiteral("BootNotification")).isEmpty());
    const QList<QJsonArray> starts = _calls(QStringLiteral("StartTransaction"));
    const QList<QJsonArray> stops = _calls(QStringLiteral("StopTransaction"));
    QCOMPARE(starts.size(), 1);
    QCOMPARE(stops.size(), 2);
    QCOMPARE(payloadOf(starts[0]).value("idTag").toString(), ListTag);
    const QList<QJsonArray> all = m_peer->stationCalls();
    QVERIFY(all.indexOf(starts[0]) < all.indexOf(stops[1]));
    // Their own times and readings, from before the central system came back.
    for (const QJsonArray& stop : stops) {
        const QDateTime at =
            QDateTime::fromString(payloadOf(stop).value("timestamp").toString(), Qt::ISODateWithMs);
        QVERIFY2(at.isValid() && at <= away,
                 qPrintable(payloadOf(stop).value("timestamp").toString()));
    }
    QCOMPARE(payloadOf(stops[0]).value("transactionId").toInt(), TransactionId);
    QVERIFY(payloadOf(stops[0]).value("meterStop").toInt() >=
            payloadOf(first).value("meterStart").toInt());
    QVERIFY(payloadOf(stops[1]).value("meterStop").toInt() >=
            payloadOf(starts[0]).value("meterStart").toInt());

    // The transactions' meter values of the time away arrive once, in their order, before the
    // StopTransaction of their transaction; the Transaction.End one carries its meterStop.
    // Both transactions have the central system's id 7: a transaction's values end with its
    // Transaction.End.
    QList<Reading> transaction;
    int kept = 0;
    int ends = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i].at(2).toString() != QLatin1String("MeterValues"))
            continue;
        const QList<Reading> readings = importReadings({all[i]}, TransactionId);
        if (readings.isEmpty() || readings.first().at > away)
            continue;
        for (qsizetype r = 0; r < readings.size(); ++r) {
            QVERIFY(r == 0 || readings[r - 1].at <= readings[r].at);
            for (const Reading& earlier : std::as_const(transaction))
                QVERIFY(!(earlier.at == readings[r].at && earlier.context == readings[r].context &&
                          earlier.wattHours == readings[r].wattHours));
            transaction << readings[r];
            ++kept;
        }
        if (readings.last().context != QLatin1String("Transaction.End"))
            continue;
        transaction.clear();
        ++ends;
        qsizetype next = i + 1;
        while (next < all.size() && all[next].at(2).toString() != QLatin1String("StopTransaction"))
            ++next;
        QVERIFY2(next < all.size(), "no StopTransaction after the Transaction.End values");
        QCOMPARE(payloadOf(all[next]).value("meterStop").toInt(), readings.last().wattHours);
    }
    QCOMPARE(ends, 2);
    // The first one's Transaction.End; the second one's Begin, periodic and End values.
    QVERIFY2(kept >= 4, qPrintable(QString::number(kept)));
}

// The station controller killed while the central system is away and a session charges: the
// restarted controller closes it as PowerLoss at its last update, and reports it once.
void TestOcppRoad::killedWhileAway()
{
    const QJsonArray start = _chargeWithTag(Tag);
    QVERIFY(!start.isEmpty());
    QVERIFY(_outletReached(QStringLiteral("Charging")));
    _stopCentralSystem();
    QTest::qWait(2500);
    m_station.vantrel().process().kill();
    QVERIFY(m_station.vantrel().process().waitForFinished(5000));
    const QDateTime killed = QDateTime::currentDateTimeUtc();
    // The vehicle is gone before the controller is back, so it resumes no session.
    _setCp(CpA);
    QTRY_COMPARE_WITH_TIMEOUT(_outletDaemonChargeState(), 0, StepTimeoutMs); // Available
    _startVantrel();
    _restartCentralSystem();
    QTRY_VERIFY_WITH_TIMEOUT(!_calls(QStringLiteral("StopTransaction")).isEmpty(), StepTimeoutMs);
    QTest::qWait(1500);
    const QList<QJsonArray> stops = _calls(QStringLiteral("StopTransaction"));
    QCOMPARE(stops.size(), 1);
    QVERIFY(_calls(QStringLiteral("StartTransaction")).isEmpty());
    QCOMPARE(payloadOf(stops[0]).value("transactionId").toInt(), TransactionId);
    QCOMPARE(payloadOf(stops[0]).value("reason").toString(), QStringLiteral("PowerLoss"));
    QVERIFY(payloadOf(stops[0]).value("meterStop").toInt() >=
            payloadOf(start).value("meterStart").toInt());
    const QDateTime at =
        QDateTime::fromString(payloadOf(stops[0]).value("timestamp").toString(), Qt::ISODate);
    QVERIFY(at.isValid() && at <= killed);
}

QString TestOcppRoad::_contactor()
{
    static const QRegularExpression contactor(
        QStringLiteral("^ocu\\.Contactor\\(81, (open|closed), \\d+\\)$"));
    QString last;
    for (const QString& entry : m_station.ocu().control().Calls().value()) {
        const QRegularExpressionMatch match = contactor.match(entry);
        if (match.hasMatch())
            last = match.captured(1);
    }
    return last;
}

// The station controller killed while a session charges and the vehicle stays plugged in: the
// restarted controller closes the old transaction once, at no less than it had sent, opens none
// for a tag nobody presented, and the outlet gives no current without an authorized session
// (a resumed one runs under its own tag).
void TestOcppRoad::killedWhileCharging()
{
    const QJsonArray start = _chargeWithTag(Tag);
    QVERIFY(!start.isEmpty());
    QVERIFY(_outletReached(QStringLiteral("Charging")));
    QTRY_VERIFY_WITH_TIMEOUT(
        importReadings(_calls(QStringLiteral("MeterValues")), TransactionId).size() >= 3,
        StepTimeoutMs);
    QVERIFY(_contactor() == QLatin1String("closed"));
    m_station.vantrel().process().kill();
    QVERIFY(m_station.vantrel().process().waitForFinished(5000));
    const QDateTime killed = QDateTime::currentDateTimeUtc();
    const QList<Reading> sent =
        importReadings(_calls(QStringLiteral("MeterValues")), TransactionId);
    int highest = 0;
    for (const Reading& reading : sent)
        highest = std::max(highest, reading.wattHours);

    _mark();
    _startVantrel();
    const QJsonArray stop = _waitForCall(QStringLiteral("StopTransaction"));
    QVERIFY2(!stop.isEmpty(),
             qPrintable(m_station.vantrel().errorLines().mid(m_vantrelMark).join('\n')));
    QCOMPARE(payloadOf(stop).value("transactionId").toInt(), TransactionId);
    QCOMPARE(payloadOf(stop).value("reason").toString(), QStringLiteral("PowerLoss"));
    QVERIFY2(payloadOf(stop).value("meterStop").toInt() >= highest,
             qPrintable(QStringLiteral("%1 < %2")
                            .arg(payloadOf(stop).value("meterStop").toInt())
                            .arg(highest)));
    const QDateTime stoppedAt =
        QDateTime::fromString(payloadOf(stop).value("timestamp").toString(), Qt::ISODate);
    QVERIFY(stoppedAt.isValid() && stoppedAt <= killed);
    QVERIFY(stoppedAt >= sent.last().at);

    // Time for a start that must not come.
    QTest::qWait(4000);
    QCOMPARE(_calls(QStringLiteral("StopTransaction")).size(), 1);
    const QList<QJsonArray> starts = _calls(QStringLiteral("StartTransaction"));
    for (const QJsonArray& resumed : starts)
        QCOMPARE(payloadOf(resumed).value("idTag").toString(), Tag);
    if (starts.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(_contactor(), QStringLiteral("open"), StepTimeoutMs);

    _setCp(CpA);
    if (!starts.isEmpty())
        QVERIFY(!_waitForCall(QStringLiteral("StopTransaction"), [&](const QJsonObject&) {
                     return _calls(QStringLiteral("StopTransaction")).size() >= 2;
                 }).isEmpty());
    QVERIFY(_outletReached(QStringLiteral("Available")));
}

void TestOcppRoad::resetHardWhileCharging()
{
    const QJsonArray start = _chargeWithTag(Tag);
    QVERIFY(!start.isEmpty());
    QVERIFY(succeeded(m_station.sysManager().control().ClearCalls()));
    // Some energy, so that a stop reading taken before the contactor opened shows.
    QTRY_COMPARE_WITH_TIMEOUT(_contactor(), QStringLiteral("closed"), StepTimeoutMs);
    QVERIFY(succeeded(m_station.ocu().control().ClearCalls()));
    QTest::qWait(3000);
    QCOMPARE(_call("Reset", {{"type", "Hard"}}).value("status").toString(),
             QStringLiteral("Accepted"));
    const QJsonArray stop = _waitForCall(QStringLiteral("StopTransaction"));
    QVERIFY(!stop.isEmpty());
    QCOMPARE(payloadOf(stop).value("reason").toString(), QStringLiteral("HardReset"));
    // meterStop is the register once the current stopped: what the unit counted up to the
    // opening of its contactor, within the rounding to whole watt-hours.
    QTRY_VERIFY_WITH_TIMEOUT(!contactorOpenings(m_station.ocu()).isEmpty(), StepTimeoutMs);
    const double opened = contactorOpenings(m_station.ocu()).last() / 100.0;
    const int meterStop = payloadOf(stop).value("meterStop").toInt();
    QVERIFY2(
        meterStop >= opened - 1.5 && meterStop <= opened + 1.0,
        qPrintable(
            QStringLiteral("meterStop %1, counter at the opening %2").arg(meterStop).arg(opened)));
    QTRY_VERIFY_WITH_TIMEOUT(
        SessionSteps::received(m_station.sysManager(), QStringLiteral("ResetSystem")),
        StepTimeoutMs);
}

QTEST_GUILESS_MAIN(TestOcppRoad)
#include "tst_ocpproad.moc"
