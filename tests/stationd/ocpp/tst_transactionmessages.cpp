// MeterValues encoding, StartTransaction and StopTransaction against the strict central
// system, with the answers written into the session and its outlet.
#include "chargesession.h"
#include "chargestation.h"
#include "fakeoutlet.h"
#include "idtoken.h"
#include "linkfixture.h"
#include "messagelog.h"
#include "metervalues.h"
#include "sessionfixture.h"
#include "stationlink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>

namespace {
// An outlet that holds one session and records what the backend asks of it.
class TxOutlet : public FakeOutlet {
public:
    // Not owned. A test points it at a session on its own stack; null means the outlet holds none.
    ChargeSession* current = nullptr;
    // One entry per call, in the order of arrival, so that comparing the list checks order and
    // completeness at once.
    QStringList calls;
    ChargeSession* session() override { return current; }
    // The reason is written as its enum number, so an expected "stop 10" depends on the numbering
    // of StopReason.
    void stop(StopReason reason) override { calls << QStringLiteral("stop %1").arg(int(reason)); }
    void updateTransactionId(int id) override { calls << QStringLiteral("transaction %1").arg(id); }
    void updateSessionTag(IdToken token) override
    {
        // Gives for example "tag 04A2B3C4 4", the token followed by the number of its status.
        calls << QStringLiteral("tag %1 %2").arg(token.toString()).arg(int(token.status()));
    }
};

// A station with one outlet at port 1 that is operative throughout. The outlet is a member, so the
// pointers handed out hold as long as the station does.
class TxStation : public ChargeStation {
public:
    TxOutlet outlet1;
    bool hasOperativeOutlet() override { return true; }
    void enable() override {}
    void setInoperative() override {}
    void setOperative() override {}
    bool isOperative() override { return true; }
    bool reboot() override { return true; }
    void upgradeFirmware(const QString&) override {}
    QString stationIdentity() override { return QStringLiteral("CP-1"); }
    void setStationIdentity(const QString&) override {}
    void addOutlet(Outlet*) override {}
    // Ports count from 1; another port has no outlet and gives null.
    Outlet* outlet(int port) override { return port == 1 ? &outlet1 : nullptr; }
    QList<Outlet*> outlets() override { return {&outlet1}; }
};

// Gives the configuration store the meter's public key of outlet 1.
class KeyStation : public StationLink {
public:
    int heartbeatInterval() const override { return 0; }
    void setHeartbeatInterval(int) override {}
    int outletCount() const override { return 1; }
    std::optional<EvseManagerTypes::ChargeState> chargeState(int) const override { return {}; }
    std::optional<QString> meterPublicKey(int port) const override
    {
        return port == 1 ? std::optional<QString>(QStringLiteral("PUBKEY1")) : std::nullopt;
    }
    std::optional<QList<int>> contactorCycleCounts(int) const override { return {}; }
    int phaseSequence(int) override { return 0; }
    bool hasOperativeOutlet() const override { return true; }
    std::optional<QString> connectedControllerIdentity() const override { return {}; }
    void reboot() override {}
    void upgradeFirmware(const QString&) override {}
    void debugAlwaysFail(bool) override {}
    void forceConnectionLost() override {}
    void reloadChargingProfiles() override {}
};

// A fixed UTC instant, so payloads can be compared with the literal "2024-05-01T10:00:00Z"
// whatever the time zone of the machine.
const QDateTime Started(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);

// A session that is ready to start: connector 1, meter at 1234 Wh, no stop data. No transaction id
// is set here, so tests that send a StopTransaction set one first.
ChargeSession makeSession(const QString& tag = QStringLiteral("04A2B3C4"))
{
    ChargeSession session;
    session.setConnectorId(1);
    session.setTag(std::make_shared<IdToken>(tag));
    session.setStartEnergy(Energy(1234));
    session.setStartTime(Started);
    return session;
}

// Calls the encoder directly, so the encoding rows need no connection.
QJsonObject sampled(const SampledValue& value)
{
    return Ocpp::CentralSystem::_encodeSampledValue(value);
}
} // namespace

// Each test that talks to the central system builds its own LinkFixture and station on the shared
// bus. The peer side works in two ways: after setAnswer or setError it answers an action by
// itself; without them the call shows up as an "ask" event, and the test answers by the event's
// token when it chooses. Results are read from the backend's signals, from the calls the peer
// recorded and from the outlet's list.
class TestTransactionMessages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sampledValues_data();
    void sampledValues();
    void meterValuesSent();
    void startPayload_data();
    void startPayload();
    void startAnswers_data();
    void startAnswers();
    void signedStop_data();
    void signedStop();
    void transactionMessageErrors_data();
    void transactionMessageErrors();
    void timedOutStartWaitsForItsAnswer_data();
    void timedOutStartWaitsForItsAnswer();
    void timedOutKeptMeterValuesWaitForTheirAnswer();
    void startAnswerWithoutTransactionIdFails();
    void transactionCallsTimedFromTheirSending();
    void lateStartAnswerLandsInItsOwnSession();

private:
    bool _connect(LinkFixture& link, TxStation& station);
    LinkBus m_bus;
};

void TestTransactionMessages::initTestCase()
{
    QString error;
    QVERIFY2(m_bus.start(&error), qPrintable(error));
    // Must run before the tests: several of them wait for a real time-out and allow it 5 s at
    // most.
    shortenOcppTimings();
}

// Returns a bool instead of checking by itself, because QVERIFY leaves the function it stands in
// with a plain return; the caller's QVERIFY then ends the test.
bool TestTransactionMessages::_connect(LinkFixture& link, TxStation& station)
{
    if (!link.connect() || !link.waitForStatus(Backend::OnlineAccepted))
        return false;
    // Attached once the link is accepted and before the test sends anything, so that answers find
    // the outlet.
    link.backend->setStation(&station);
    return true;
}

// The expected JSON is parsed and compared as an object, so the order of keys in these strings
// does not matter. A missing or additional key does fail the row.
void TestTransactionMessages::sampledValues_data()
{
    QTest::addColumn<int>("measurand");
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("json");
    using M = SampledValue::Measurand;
    // Energy goes out in whole Wh, as a string: 12345.6 becomes "12346".
    QTest::newRow("12345.6 Wh")
        << int(M::EnergyActiveImportRegister) << 12345.6
        << QByteArray("{\"context\":\"Sample.Periodic\",\"location\":\"Outlet\",\"measurand\":"
                      "\"Energy.Active.Import.Register\",\"unit\":\"Wh\",\"value\":\"12346\"}");
    // The exact half goes up to 12346; cutting off the fraction would give 12345.
    QTest::newRow("12345.5 Wh")
        << int(M::EnergyActiveImportRegister) << 12345.5
        << QByteArray("{\"context\":\"Sample.Periodic\",\"location\":\"Outlet\",\"measurand\":"
                      "\"Energy.Active.Import.Register\",\"unit\":\"Wh\",\"value\":\"12346\"}");
    // Current keeps one decimal, also when it is zero: 15.96 rounds to "16.0", not "16".
    QTest::newRow("15.96 A")
        << int(M::CurrentImport) << 15.96
        << QByteArray("{\"context\":\"Sample.Periodic\",\"location\":\"Outlet\",\"measurand\":"
                      "\"Current.Import\",\"unit\":\"A\",\"value\":\"16.0\"}");
    // A power factor has no unit, so the key is left out rather than sent empty. 0.93 rounds to
    // "0.9".
    QTest::newRow("power factor 0.93")
        << int(M::PowerFactor) << 0.93
        << QByteArray("{\"context\":\"Sample.Periodic\",\"location\":\"Outlet\",\"measurand\":"
                      "\"Power.Factor\",\"value\":\"0.9\"}");
    // The phase is part of the enum value on our side but a field of its own in the message:
    // CurrentImportL2 becomes measurand "Current.Import" with phase "L2".
    QTest::newRow("Current.Import L2")
        << int(M::CurrentImportL2) << 7.0
        << QByteArray("{\"context\":\"Sample.Periodic\",\"location\":\"Outlet\",\"measurand\":"
                      "\"Current.Import\",\"phase\":\"L2\",\"unit\":\"A\",\"value\":\"7.0\"}");
}

void TestTransactionMessages::sampledValues()
{
    QFETCH(int, measurand);
    QFETCH(double, value);
    QFETCH(QByteArray, json);
    // The column holds a plain int, so the measurand is cast back to its enum here.
    QCOMPARE(sampled(SampledValue(SampledValue::Measurand(measurand), value)),
             QJsonDocument::fromJson(json).object());
}

// The request as the strict central system validates it.
void TestTransactionMessages::meterValuesSent()
{
    LinkFixture link;
    TxStation station;
    QVERIFY(_connect(link, station));
    // The answer to MeterValues has an empty payload, which the peer now gives by itself.
    link.peer->setAnswer("MeterValues", {});
    MeterValues values;
    values.setConnectorId(1);
    values.setTimestamp(Started);
    // L2 is added first and expected last below, which shows that the order of adding does not
    // decide the order in the message.
    values.addSampledValue(SampledValue(SampledValue::CurrentImportL2, 7));
    values.addSampledValue(SampledValue(SampledValue::EnergyActiveImportRegister, 12345.6));
    SampledValue unsignedValue(SampledValue::EnergyActiveImportRegister, 99);
    // The value is marked as signed but gets no signed data. Its number 99 is not sent in place of
    // it.
    unsignedValue.setFormat(SampledValue::SignedData);
    values.addSampledValue(unsignedValue);
    link.backend->sendMeterValues(values);
    const QJsonArray call = link.peer->waitForStationCall("MeterValues");
    QVERIFY(!call.isEmpty());
    // A call is the array [2, message id, action, payload], so index 3 is the payload and index 1
    // the id.
    const QJsonObject payload = call.at(3).toObject();
    // The values were given no transaction, so the key has to be absent.
    QVERIFY(!payload.contains("transactionId"));
    const QJsonArray meterValue = payload.value("meterValue").toArray();
    // All three samples share one timestamp and travel in a single meterValue entry.
    QCOMPARE(meterValue.size(), 1);
    QCOMPARE(meterValue.at(0).toObject().value("timestamp").toString(), "2024-05-01T10:00:00Z");
    const QJsonArray values3 = meterValue.at(0).toObject().value("sampledValue").toArray();
    QCOMPARE(values3.size(), 3);
    // Sorted by measurand; the signed one without data falls back to "0", no format.
    QCOMPARE(values3.at(0).toObject().value("value").toString(), "12346");
    QCOMPARE(values3.at(1).toObject().value("value").toString(), "0");
    QVERIFY(!values3.at(1).toObject().contains("format"));
    QCOMPARE(values3.at(2).toObject().value("phase").toString(), "L2");
    // Lets the backend take in the answer, so the test does not end with a call still open.
    QTRY_COMPARE(link.backend->pendingCallCount(), 0);
}

void TestTransactionMessages::startPayload_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("reservation");
    QTest::addColumn<QJsonObject>("payload");
    QTest::newRow("the example") << "04A2B3C4" << 0
                                 << QJsonObject{{"connectorId", 1},
                                                {"idTag", "04A2B3C4"},
                                                {"meterStart", 1234},
                                                {"timestamp", "2024-05-01T10:00:00Z"}};
    // An empty tag is not sent as an empty string; "Unknown" takes its place.
    QTest::newRow("empty tag") << "" << 0
                               << QJsonObject{{"connectorId", 1},
                                              {"idTag", "Unknown"},
                                              {"meterStart", 1234},
                                              {"timestamp", "2024-05-01T10:00:00Z"}};
    // Reservation 17 is sent along. The rows with 0 expect no reservationId key at all, so 0
    // stands for no reservation.
    QTest::newRow("reservation") << "04A2B3C4" << 17
                                 << QJsonObject{{"connectorId", 1},
                                                {"idTag", "04A2B3C4"},
                                                {"meterStart", 1234},
                                                {"reservationId", 17},
                                                {"timestamp", "2024-05-01T10:00:00Z"}};
}

void TestTransactionMessages::startPayload()
{
    QFETCH(QString, tag);
    QFETCH(int, reservation);
    QFETCH(QJsonObject, payload);
    LinkFixture link;
    TxStation station;
    QVERIFY(_connect(link, station));
    // Has to be set before the start is sent, or the peer would ask the test instead of answering.
    link.peer->setAnswer("StartTransaction", {{"transactionId", 5},
                                              {"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    ChargeSession session = makeSession(tag);
    session.setReservationId(reservation);
    QSignalSpy started(link.backend.get(), &Backend::startTransactionResponse);
    link.backend->startTransaction(session);
    const QJsonArray call = link.peer->waitForStationCall("StartTransaction");
    // Compares the whole payload, so a field too many fails as well as a wrong one.
    QCOMPARE(call.at(3).toObject(), payload);
    QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), 3000);
    QVERIFY(started.first().at(0).toBool());
    // The response names the session by its id, so a listener can tell which start was answered.
    QCOMPARE(started.first().at(1).toUuid(), session.id());
    QCOMPARE(started.first().at(2).toInt(), 5);
}

void TestTransactionMessages::startAnswers_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("stopOnInvalid");
    QTest::addColumn<QStringList>("outletCalls");
    // A blocked tag stops the charge even with StopTransactionOnInvalidId off. An invalid one does
    // so only with it on; otherwise the outlet gets the tag with its new status and goes on. The
    // transaction id comes first in each row, so a session that is stopped at once already has the
    // id its StopTransaction needs.
    QTest::newRow("Blocked") << "Blocked"
                             << "false" << QStringList{"transaction 9", "stop 10"};
    QTest::newRow("Invalid, go on") << "Invalid"
                                    << "false" << QStringList{"transaction 9", "tag 04A2B3C4 4"};
    QTest::newRow("Invalid, stop") << "Invalid"
                                   << "true" << QStringList{"transaction 9", "stop 10"};
    QTest::newRow("Accepted") << "Accepted"
                              << "false" << QStringList{"transaction 9"};
}

void TestTransactionMessages::startAnswers()
{
    QFETCH(QString, status);
    QFETCH(QString, stopOnInvalid);
    QFETCH(QStringList, outletCalls);
    LinkFixture link("[General]\nStopTransactionOnInvalidId=" + stopOnInvalid.toUtf8() + "\n");
    TxStation station;
    QVERIFY(_connect(link, station));
    link.peer->setAnswer("StartTransaction",
                         {{"transactionId", 9}, {"idTagInfo", QJsonObject{{"status", status}}}});
    ChargeSession session = makeSession();
    // The outlet holds the session being started, so what the answer does to it ends up in calls.
    station.outlet1.current = &session;
    QSignalSpy started(link.backend.get(), &Backend::startTransactionResponse);
    link.backend->startTransaction(session);
    QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), 3000);
    // The start counts as successful for a refused tag too: the message was answered and there is
    // a transaction 9. The refusal shows in the outlet's calls.
    QVERIFY(started.first().at(0).toBool());
    QCOMPARE(started.first().at(2).toInt(), 9);
    QCOMPARE(station.outlet1.calls, outletCalls);
}

void TestTransactionMessages::signedStop_data()
{
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QString>("publicKey");
    // The expected key is the base64 of the text "PUBKEY1", the form in which it is sent.
    QTest::newRow("once per transaction")
        << "OncePerTransaction" << QString::fromLatin1(QByteArray("PUBKEY1").toBase64());
    // The expected string is empty. A key missing from the JSON also reads as an empty string, so
    // this row accepts either form.
    QTest::newRow("never") << "Never" << QString();
}

void TestTransactionMessages::signedStop()
{
    QFETCH(QString, policy);
    QFETCH(QString, publicKey);
    KeyStation keys;
    // The provider hands out a pointer to a local object, so it must not outlive this function.
    ConfigurationManager::setStationProvider([&keys]() -> StationLink* { return &keys; });
    // Runs on an early return from a failed check too. Being declared after keys, it resets the
    // provider before keys is destroyed; link, declared later still, is gone by then.
    const auto restore = qScopeGuard([] { ConfigurationManager::setStationProvider({}); });
    LinkFixture link("[signedMeterData]\nPublicKeyWithSignedMeterValue=" + policy.toUtf8() + "\n");
    TxStation station;
    QVERIFY(_connect(link, station));
    link.peer->setAnswer("StopTransaction", {{"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    ChargeSession session = makeSession();
    // The StopTransaction names its transaction by this id; it is checked as 21 below.
    session.setOcppTransaction(21);
    // The register reading at the end, not the energy charged: with a start at 1234 the session
    // used 1000 Wh, but meterStop has to be 2234.
    session.setStopEnergy(Energy(2234));
    session.setStopTime(Started.addSecs(3600));
    session.setStopReason(StopReason::EmergencyStop);
    // The raw text of the meter. It is expected unchanged inside the message, as base64.
    session.setOpenChargeMeterRawData(QStringLiteral("OCMF|{}|{}"));
    QSignalSpy stopped(link.backend.get(), &Backend::stopTransactionResponse);
    link.backend->stopTransaction(session);
    const QJsonObject payload = link.peer->waitForStationCall("StopTransaction").at(3).toObject();
    QCOMPARE(payload.value("reason").toString(), "Other");
    QCOMPARE(payload.value("meterStop").toInt(), 2234);
    QCOMPARE(payload.value("transactionId").toInt(), 21);
    const QJsonArray data = payload.value("transactionData").toArray();
    // One entry with one value: the signed reading is all the transaction data of this stop.
    QCOMPARE(data.size(), 1);
    const QJsonArray values = data.at(0).toObject().value("sampledValue").toArray();
    QCOMPARE(values.size(), 1);
    const QJsonObject value = values.at(0).toObject();
    QCOMPARE(value.value("format").toString(), "SignedData");
    QCOMPARE(value.value("context").toString(), "Transaction.End");
    // The value field is a string that itself holds a JSON document, so it is parsed a second time
    // to reach the signed data.
    const QJsonObject signedValue =
        QJsonDocument::fromJson(value.value("value").toString().toUtf8()).object();
    QCOMPARE(signedValue.value("signedMeterData").toString(),
             QString::fromLatin1(QByteArray("OCMF|{}|{}").toBase64()));
    QCOMPARE(signedValue.value("encodingMethod").toString(), "OCMF");
    QCOMPARE(signedValue.value("publicKey").toString(), publicKey);
    QTRY_VERIFY_WITH_TIMEOUT(!stopped.isEmpty(), 3000);
    QVERIFY(stopped.first().at(0).toBool());
}

// A refused transaction message fails with the CALLERROR's code; the refusal is an answer, not
// a failure of the link.
void TestTransactionMessages::transactionMessageErrors_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("code");

    QTest::newRow("stop, InternalError") << "StopTransaction"
                                         << "InternalError";
    QTest::newRow("stop, PropertyConstraintViolation") << "StopTransaction"
                                                       << "PropertyConstraintViolation";
    QTest::newRow("start, FormationViolation") << "StartTransaction"
                                               << "FormationViolation";
    // The central system's framework sends the corrected spelling.
    QTest::newRow("start, OccurrenceConstraintViolation") << "StartTransaction"
                                                          << "OccurrenceConstraintViolation";
    QTest::newRow("start, ProtocolError") << "StartTransaction"
                                          << "ProtocolError";
    QTest::newRow("start, GenericError") << "StartTransaction"
                                         << "GenericError";
}

// Made again on the same connection, it goes with a message id of its own.
void TestTransactionMessages::transactionMessageErrors()
{
    QFETCH(QString, action);
    QFETCH(QString, code);
    LinkFixture link;
    TxStation station;
    QVERIFY(_connect(link, station));
    // The peer refuses each call of this action until setAnswer below replaces the error.
    link.peer->setError(action, code, "refused");
    ChargeSession session = makeSession();
    station.outlet1.current = &session;
    // One body serves both messages; the flag picks the signal, the method to call and the answer.
    const bool stop = action == QLatin1String("StopTransaction");
    if (stop) {
        // A stop needs a transaction id and an end time, which makeSession does not set.
        session.setOcppTransaction(21);
        session.setStopTime(Started.addSecs(60));
    }
    // The two signals differ in their arguments, but both have the success flag first and the
    // error code last. The checks below use first() and last() for that reason.
    QSignalSpy answered(link.backend.get(),
                        stop ? QMetaMethod::fromSignal(&Backend::stopTransactionResponse)
                             : QMetaMethod::fromSignal(&Backend::startTransactionResponse));
    const auto send = [&] {
        if (stop)
            link.backend->stopTransaction(session);
        else
            link.backend->startTransaction(session);
    };
    // Has to exist before the message is sent, so that it catches the critical line the refusal
    // logs.
    MessageLog log;
    send();
    QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), 5000);
    QCOMPARE(answered.first().at(0).toBool(), false);
    QCOMPARE(answered.first().last().toString(), code);
    QCOMPARE(link.backend->failureCount(), 0);
    QVERIFY(log.contains(QtCriticalMsg, action + QStringLiteral(" refused with ") + code));

    // An empty payload is a valid answer to StopTransaction, where idTagInfo is optional. The
    // answer to StartTransaction needs both the transaction id and idTagInfo.
    if (stop)
        link.peer->setAnswer(action, {});
    else
        link.peer->setAnswer(
            action, {{"transactionId", 5}, {"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    send();
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, 5000);
    QVERIFY(answered.last().at(0).toBool());
    // The error code is empty on success, so that of the first attempt is not carried over.
    QCOMPARE(answered.last().last().toString(), QString());
    const QList<QJsonArray> calls = link.peer->stationCalls(action);
    QCOMPARE(calls.size(), 2);
    // Index 1 is the message id.
    QVERIFY(calls.at(0).at(1) != calls.at(1).at(1));
    // Still the first connection: a refusal does not make the backend connect anew.
    QCOMPARE(link.peer->events("connected").size(), 1);
}

void TestTransactionMessages::timedOutStartWaitsForItsAnswer_data()
{
    // Decides whether the peer answers after the time-out or keeps silent until the link is
    // closed.
    QTest::addColumn<bool>("answered");
    QTest::newRow("answered late") << true;
    QTest::newRow("never answered") << false;
}

// Kept meter values that timed out are not sent again on their connection: made again, they
// are the call still waiting, and its late answer delivers them.
void TestTransactionMessages::timedOutKeptMeterValuesWaitForTheirAnswer()
{
    LinkFixture link;
    TxStation station;
    QVERIFY(_connect(link, station));
    QSignalSpy answered(link.backend.get(), &Backend::meterValuesAnswered);
    MessageLog log;
    MeterValues values;
    values.setConnectorId(1);
    values.setTimestamp(Started);
    values.addSampledValue(SampledValue(SampledValue::EnergyActiveImportRegister, 1500));
    // Kept values are handed over as encoded JSON. Both sends below use the same array with the
    // same numbers 1 and 5, so the second is a repeat of the first.
    const QJsonArray kept = Ocpp::CentralSystem::_encodeMeterValue(values);
    // The id returned here is the one meterValuesAnswered reports later.
    const QString id = link.backend->sendKeptMeterValues(1, 5, kept);
    QVERIFY(!id.isEmpty());
    // No answer is set for MeterValues, so the call stays open until the reply by token below.
    const QJsonObject ask = link.peer->waitForEvent(
        "ask", [](const QJsonObject& e) { return e.value("action") == "MeterValues"; });
    QVERIFY(!ask.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtWarningMsg, QStringLiteral("timed out")), 5000);
    // The repeat returns the id of the call still waiting instead of making a new one.
    QCOMPARE(link.backend->sendKeptMeterValues(1, 5, kept), id);
    // Gives a wrongly sent second call time to reach the peer; without the pause the count of 1
    // would prove little.
    QTest::qWait(300);
    QVERIFY(answered.isEmpty());
    QCOMPARE(link.peer->stationCalls("MeterValues").size(), 1);
    link.peer->reply(ask.value("token").toInt(), {});
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 3000);
    QCOMPARE(answered.first().at(0).toString(), id);
    // Delivered in the end, although the call had timed out before.
    QVERIFY(answered.first().at(1).toBool());
    QVERIFY(!link.backend->isTransactionCallWaiting());
}

// A StartTransaction that timed out is not made again on its connection, and its late answer is
// its answer. Without one, the link is closed after a while and the start goes again on the
// next connection, with a new message id.
void TestTransactionMessages::timedOutStartWaitsForItsAnswer()
{
    QFETCH(bool, answered);
    LinkFixture link;
    TxStation station;
    QVERIFY(_connect(link, station));
    ChargeSession session = makeSession();
    station.outlet1.current = &session;
    QSignalSpy started(link.backend.get(), &Backend::startTransactionResponse);
    MessageLog log;
    // No answer is set for StartTransaction, so this call is left to run into its time-out.
    link.backend->startTransaction(session);
    const QJsonObject ask = link.peer->waitForEvent(
        "ask", [](const QJsonObject& e) { return e.value("action") == "StartTransaction"; });
    QVERIFY(!ask.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtWarningMsg, QStringLiteral("timed out")), 5000);
    // Silence counts against the link, unlike a refusal. The late answer below brings the count
    // back to 0.
    QCOMPARE(link.backend->failureCount(), 1);
    // The call still counts as waiting after its time-out, as its answer may yet come.
    QVERIFY(link.backend->isTransactionCallWaiting());
    // The second request is swallowed: 300 ms later there is no response, and the peer has seen
    // one call.
    link.backend->startTransaction(session);
    QTest::qWait(300);
    QVERIFY(started.isEmpty());
    QCOMPARE(link.peer->stationCalls("StartTransaction").size(), 1);

    if (answered) {
        link.peer->reply(
            ask.value("token").toInt(),
            {{"transactionId", 31}, {"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 3000);
        QVERIFY(started.first().at(0).toBool());
        QCOMPARE(started.first().at(1).toUuid(), session.id());
        QCOMPARE(started.first().at(2).toInt(), 31);
        QCOMPARE(station.outlet1.calls, QStringList{"transaction 31"});
        QVERIFY(!link.backend->isTransactionCallWaiting());
        QCOMPARE(link.backend->failureCount(), 0);
        // Waits beyond the time allowed for a late answer. Were that timer still running after the
        // reply, the link would be closed and a second connection would show up.
        QTest::qWait(Ocpp::OcppTimings::current().lateAnswerMs + 500);
        QCOMPARE(link.peer->events("connected").size(), 1);
        // The late answer was matched to its call, not dropped as one to an unknown message.
        QVERIFY(!log.contains(QtCriticalMsg, QStringLiteral("Unknown message dropped")));
        return;
    }
    // The start is given up with success false and no error code. The empty code tells this apart
    // from a refusal, which carries the code of the central system.
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 6000);
    QCOMPARE(started.first().at(0).toBool(), false);
    QCOMPARE(started.first().last().toString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(link.peer->events("connected").size(), 2, 5000);
    // The new connection has to be accepted again before the start is repeated.
    QVERIFY(link.waitForStatus(Backend::OnlineAccepted));
    // Set now so that the second attempt is answered at once, with 32 to tell it from the late
    // answer of the other row.
    link.peer->setAnswer("StartTransaction", {{"transactionId", 32},
                                              {"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    link.backend->startTransaction(session);
    QTRY_COMPARE_WITH_TIMEOUT(started.size(), 2, 5000);
    QCOMPARE(started.last().at(2).toInt(), 32);
    const QList<QJsonArray> calls = link.peer->stationCalls("StartTransaction");
    QCOMPARE(calls.size(), 2);
    // A new message id, so an answer to the old call cannot be taken for one to the new.
    QVERIFY(calls.at(0).at(1) != calls.at(1).at(1));
}

// Strict mode will not send such an answer, so it goes raw.
void TestTransactionMessages::startAnswerWithoutTransactionIdFails()
{
    LinkFixture link;
    TxStation station;
    QVERIFY(_connect(link, station));
    ChargeSession session = makeSession();
    station.outlet1.current = &session;
    QSignalSpy started(link.backend.get(), &Backend::startTransactionResponse);
    link.backend->startTransaction(session);
    const QJsonObject ask = link.peer->waitForEvent(
        "ask", [](const QJsonObject& e) { return e.value("action") == "StartTransaction"; });
    QVERIFY(!ask.isEmpty());
    // A call result is [3, message id, payload]. A raw message must carry the id of the call
    // itself; the token serves only reply().
    link.peer->sendRaw(QStringLiteral("[3,\"%1\",{\"idTagInfo\":{\"status\":\"Accepted\"}}]")
                           .arg(ask.value("id").toString()));
    QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), 3000);
    // The status is Accepted, yet the start fails: without a transaction id there is nothing to
    // charge under. The id reported is 0, and the outlet is told nothing.
    QCOMPARE(started.first().at(0).toBool(), false);
    QCOMPARE(started.first().at(2).toInt(), 0);
    QVERIFY(station.outlet1.calls.isEmpty());
}

// A start and kept meter values queued behind a call that waits for its answer are reported as
// waiting, and their sending is announced when the call before them is answered; a live meter
// value is none of the session manager's.
void TestTransactionMessages::transactionCallsTimedFromTheirSending()
{
    LinkFixture link;
    TxStation station;
    QVERIFY(_connect(link, station));
    // Calls made on connecting have to be done first, so that the heartbeat below is the one at
    // the head of the queue.
    QTRY_COMPARE_WITH_TIMEOUT(link.backend->pendingCallCount(), 0, 5000);
    // The heartbeat waits for the test's reply, not for its time-out.
    Ocpp::OcppTimings& timings = Ocpp::OcppTimings::current();
    // The timings are shared by the whole program, so the old value is kept and put back by the
    // guard, also when a check fails.
    const int callTimeoutMs = std::exchange(timings.callTimeoutMs, 60000);
    const auto restore = qScopeGuard([&] { timings.callTimeoutMs = callTimeoutMs; });
    // MeterValues and StartTransaction are answered by themselves, Heartbeat is not. The
    // unanswered heartbeat therefore holds up all that is queued behind it.
    link.peer->setAnswer("MeterValues", {});
    link.peer->setAnswer("StartTransaction", {{"transactionId", 5},
                                              {"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    QSignalSpy sent(link.backend.get(), &Backend::transactionCallSent);
    link.backend->sendHeartbeat();
    const QJsonObject ask = link.peer->waitForEvent(
        "ask", [](const QJsonObject& e) { return e.value("action") == "Heartbeat"; });
    QVERIFY(!ask.isEmpty());
    MeterValues live;
    live.setConnectorId(1);
    live.addSampledValue(SampledValue(SampledValue::EnergyActiveImportRegister, 1000));
    link.backend->sendMeterValues(live);
    // The live value is queued by now but does not count as a transaction call.
    QVERIFY(!link.backend->isTransactionCallWaiting());
    ChargeSession session = makeSession();
    station.outlet1.current = &session;
    link.backend->startTransaction(session);
    // The same reading once more, this time as kept values, so the two messages differ in how they
    // were sent and not in content.
    const QJsonArray kept = Ocpp::CentralSystem::_encodeMeterValue(live);
    QVERIFY(!link.backend->sendKeptMeterValues(1, 5, kept).isEmpty());
    QVERIFY(link.backend->isTransactionCallWaiting());
    // Both calls are waiting, but neither has gone out, so none is announced yet.
    QCOMPARE(sent.size(), 0);

    link.peer->reply(ask.value("token").toInt(),
                     {{"currentTime", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    // Three messages were queued and two are announced: the start and the kept values. The live
    // one goes out without a signal.
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(link.backend->pendingCallCount(), 0, 5000);
    QVERIFY(!link.backend->isTransactionCallWaiting());
    QCOMPARE(link.peer->stationCalls("StartTransaction").size(), 1);
}

// The session manager gives up on a StartTransaction whose answer is slow and sends the next
// session's StopTransaction, which waits behind it. The answer that comes at last carries its
// transaction id into its own session's row; the stopped session keeps its own.
void TestTransactionMessages::lateStartAnswerLandsInItsOwnSession()
{
    LinkFixture link;
    TxStation station;
    QVERIFY(_connect(link, station));
    SessionFixture f;
    // Session 1 has a start and no end, so its StartTransaction is what the manager has to export.
    f.addSession(1, SessionFixture::at(8));
    SessionManager& manager = f.startManager(false);
    manager.setBackend(link.backend.get());
    MessageLog log;
    // The link was accepted before the manager was attached, so the notification is given by hand
    // to set the export going.
    emit link.backend->backendRegistrationNotification(true);
    // Waits for the peer's question about one action. The event holds the token to reply with and
    // the parameters sent.
    const auto askFor = [&](const char* action) {
        return link.peer->waitForEvent(QStringLiteral("ask"), [action](const QJsonObject& e) {
            return e.value("action") == QLatin1String(action);
        });
    };
    const QJsonObject start = askFor("StartTransaction");
    QVERIFY(!start.isEmpty());

    // This session has ended and already has transaction 20, so it needs a StopTransaction only.
    ChargeSession second = f.addSession(2, SessionFixture::at(9), SessionFixture::at(10), 20);
    // The reply has to come after the manager has given up on the start, or the answer would not
    // be a late one.
    QTRY_VERIFY(log.contains(QtCriticalMsg, QStringLiteral("Export timed out")));
    link.peer->reply(start.value("token").toInt(),
                     {{"transactionId", 77}, {"idTagInfo", QJsonObject{{"status", "Accepted"}}}});
    // Asked for after the start was answered, since the stop waits behind it in the queue.
    const QJsonObject stop = askFor("StopTransaction");
    QVERIFY(!stop.isEmpty());
    // The stop carries 20; the 77 that has just arrived belongs to the other session.
    QCOMPARE(stop.value("params").toObject().value("transactionId").toInt(), 20);
    QTRY_COMPARE(f.sessions->lookupSession(SessionFixture::uuid(1)).ocppTransaction(), 77);
    QCOMPARE(f.sessions->lookupSession(second.id()).ocppTransaction(), 20);

    // No answer was set for the stop, so it is given here; an empty payload is enough.
    link.peer->reply(stop.value("token").toInt(), {});
    // Once its stop is answered, the second session is removed from the store and its lookup gives
    // an invalid session.
    QTRY_VERIFY(!f.sessions->lookupSession(second.id()).isValid());
    // The first session is still open, so its row stays and keeps the late id.
    QCOMPARE(f.sessions->lookupSession(SessionFixture::uuid(1)).ocppTransaction(), 77);
    QVERIFY(link.peer->events(QStringLiteral("strictValidationFailure")).isEmpty());
}

QTEST_GUILESS_MAIN(TestTransactionMessages)
#include "tst_transactionmessages.moc"
