// The incoming-call dispatcher: the action table, DataTransfer routing and the reply frame.
#include "chargepoint16.h"
#include "manualclock.h"
#include "ocppwserror.h"
#include "plainstationservices.h"
#include "recordingbackend.h"
#include "stationfixture.h"

#include <QJsonDocument>
#include <QTest>

using Ocpp::ChargePoint16;
using Ocpp::OcppMessage;

namespace {
const QByteArray NoCentralSystem = QByteArrayLiteral("[General]\nprotocol=NONE\nonlinetimeout=0\n");

OcppMessage call(const QString& action, const QByteArray& payload, const QString& id = "c-1")
{
    OcppMessage message(OcppMessage::Call);
    message.setUniqueId(id);
    message.setAction(action);
    message.setPayload(QJsonDocument::fromJson(payload).object());
    return message;
}
} // namespace

class TestChargePoint16 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void dispatch_data();
    void dispatch();
    void answeredCallRestartsHeartbeat();

private:
    PlainStationServices m_plainServices;
    StationStandIns m_standIns;
};

void TestChargePoint16::initTestCase()
{
    QVERIFY(m_standIns.start());
}

void TestChargePoint16::init()
{
    StationTimings::set(shortTimings());
}

void TestChargePoint16::cleanupTestCase()
{
    StationTimings::set(StationTimings());
}

void TestChargePoint16::dispatch_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("payload");
    // An error code and description, or the reply payload.
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("answer");

    const QString notKnown = QStringLiteral("Requested Action is not known by receiver");
    QTest::newRow("reset in lower case")
        << "reset" << QByteArray("{\"type\":\"Hard\"}") << "NotImplemented" << notKnown;
    // Without a station there is no schedule to tell.
    QTest::newRow("GetCompositeSchedule")
        << "GetCompositeSchedule" << QByteArray("{\"connectorId\":1,\"duration\":60}") << QString()
        << "{\"status\":\"Rejected\"}";
    QTest::newRow("GetCompositeSchedule without duration")
        << "GetCompositeSchedule" << QByteArray("{\"connectorId\":1}")
        << "OccurenceConstraintViolation"
        << "Required field 'duration' is missing";
    QTest::newRow("unknown action, empty payload")
        << "Unknown" << QByteArray("{}") << "NotImplemented" << notKnown;
    QTest::newRow("vendor in capitals")
        << "DataTransfer" << QByteArray("{\"vendorId\":\"SE.HALVERN\",\"messageId\":\"KnStatus\"}")
        << QString() << "{\"status\":\"UnknownVendorId\"}";
    QTest::newRow("numeric messageId")
        << "DataTransfer" << QByteArray("{\"vendorId\":\"se.halvern\",\"messageId\":5}")
        << QString() << "{\"status\":\"UnknownMessageId\"}";
    QTest::newRow("unknown orvex message")
        << "DataTransfer" << QByteArray("{\"vendorId\":\"com.orvex\",\"messageId\":\"Nope\"}")
        << QString() << "{\"status\":\"UnknownMessageId\"}";
    QTest::newRow("missing vendorId")
        << "DataTransfer" << QByteArray("{\"messageId\":\"KnStatus\"}")
        << "OccurenceConstraintViolation"
        << "Required field 'vendorId' is missing";
    QTest::newRow("numeric vendorId")
        << "DataTransfer" << QByteArray("{\"vendorId\":7}") << "TypeConstraintViolation"
        << "Field 'vendorId' does not contain a string";
    QTest::newRow("RunningCost without data")
        << "DataTransfer"
        << QByteArray("{\"vendorId\":\"com.orvex\",\"messageId\":\"RunningCost\"}")
        << "OccurenceConstraintViolation"
        << "Required field 'data' is missing";
    QTest::newRow("RunningCost with numeric data")
        << "DataTransfer"
        << QByteArray("{\"vendorId\":\"com.orvex\",\"messageId\":\"RunningCost\",\"data\":1}")
        << "TypeConstraintViolation"
        << "Field 'data' does not contain a string";
}

void TestChargePoint16::dispatch()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, payload);
    QFETCH(QString, code);
    QFETCH(QString, answer);
    ChargePoint16 chargePoint(nullptr);
    try {
        const OcppMessage reply = chargePoint.handle(call(action, payload, "id%3\"x"));
        QVERIFY2(code.isEmpty(), "no error raised");
        QCOMPARE(reply.messageType(), int(OcppMessage::CallResult));
        QCOMPARE(reply.uniqueId(), QStringLiteral("id%3\"x"));
        QCOMPARE(reply.payloadText(), answer);
    } catch (const Ocpp::OcppWsError::Error& error) {
        QCOMPARE(error.errorCode(), code);
        QCOMPARE(error.errorDescription(), answer);
    }
}

// Calls four times a second keep a 1 s heartbeat back; once they fail it comes, a second after
// the last answered one.
void TestChargePoint16::answeredCallRestartsHeartbeat()
{
    using namespace std::chrono_literals;
    ManualClock clock;
    StationUnderTest test(NoCentralSystem);
    RecordingBackend backend;
    backend.setRegistrationStatus(Backend::Offline);
    test.station->setBackend(&backend);
    test.station->setHeartbeatInterval(1);
    QTRY_VERIFY(test.station->isRunning());
    backend.clear();
    const auto heartbeats = [&] {
        return backend.callsStartingWith(QStringLiteral("sendHeartbeat")).size();
    };

    ChargePoint16 chargePoint(test.station.get());
    const OcppMessage answered =
        call(QStringLiteral("DataTransfer"), QByteArray("{\"vendorId\":\"x\"}"));
    for (int k = 0; k < 8; ++k) {
        chargePoint.handle(answered);
        clock.advance(250ms);
    }
    QCOMPARE(heartbeats(), 0);

    const OcppMessage failing = call(QStringLiteral("DataTransfer"), QByteArray("{}"));
    for (int k = 0; k < 3; ++k) {
        QVERIFY_THROWS_EXCEPTION(Ocpp::OcppWsError::OccurenceConstraintViolation,
                                 chargePoint.handle(failing));
        clock.advance(k < 2 ? 250ms : 249ms);
    }
    QCOMPARE(heartbeats(), 0);
    clock.advance(1ms);
    QCOMPARE(heartbeats(), 1);
}

QTEST_GUILESS_MAIN(TestChargePoint16)
#include "tst_chargepoint16.moc"
