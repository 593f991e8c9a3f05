// The core-profile handlers on a station of recording outlets.
#include "authorizationhandler.h"
#include "chargepoint16.h"
#include "chargesession.h"
#include "databasemanager.h"
#include "idtoken.h"
#include "ocppwserror.h"
#include "sessionsettings.h"
#include "stationfixture.h"
#include "stationservices.h"
#include "tokendbmanager.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

using EvseManagerTypes::ChargeState;
using Ocpp::ChargePoint16;
using Ocpp::OcppMessage;

namespace {
const QByteArray Settings = QByteArrayLiteral("[General]\nprotocol=NONE\nonlinetimeout=0\n");

class HandlerOutlet : public StationOutlet {
public:
    using StationOutlet::StationOutlet;
    ChargeSession* current = nullptr;
    std::shared_ptr<IdToken> reservation;
    bool pending = false;

    void disable() override { calls << QStringLiteral("disable"); }
    void setInoperative() override
    {
        calls << QStringLiteral("setInoperative");
        pending = true;
    }
    bool isInoperativeOrPending() override { return pending; }
    ChargeSession* session() override { return current; }
    void stop(StopReason reason) override { calls << QStringLiteral("stop %1").arg(int(reason)); }
    bool remoteStart(QString idTag) override
    {
        calls << QStringLiteral("remoteStart ") + idTag;
        return true;
    }
    bool isReserved() override { return reservation != nullptr; }
    std::shared_ptr<IdToken> reservationToken() override { return reservation; }
    bool unlockConnector() override
    {
        calls << QStringLiteral("unlock");
        return true;
    }
    int reservationId = 0;
    bool reserveNow(int id, QString tag, QDateTime, QString parent) override
    {
        calls << QStringLiteral("reserveNow %1 %2 %3").arg(id).arg(tag, parent);
        if (reservationId != 0 && reservationId != id)
            return false;
        reservationId = id;
        return true;
    }
    bool cancelReservation(int id) override { return id != 0 && id == reservationId; }
};

struct Station {
    Station()
        : config(Settings, QByteArrayLiteral("[outlet]\nsize=0\n"))
        , station(std::make_unique<EmbeddedStation>())
    {
        station->addOutlet(&outlet1);
        station->addOutlet(&outlet2);
    }
    ~Station() { station.reset(); }
    ConfigStore config;
    HandlerOutlet outlet1{1};
    HandlerOutlet outlet2{2};
    std::unique_ptr<EmbeddedStation> station;
};

using Setup = std::function<void(Station&)>;

ChargeSession* runningSession(int transactionId)
{
    static std::vector<std::unique_ptr<ChargeSession>> sessions;
    sessions.push_back(std::make_unique<ChargeSession>());
    ChargeSession* session = sessions.back().get();
    session->setId(QUuid::createUuid());
    session->setConnectorId(1);
    session->setStartTime(QDateTime::currentDateTimeUtc());
    session->setOcppTransaction(transactionId);
    return session;
}
} // namespace
Q_DECLARE_METATYPE(Setup)

class TestCoreHandlers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void handlers_data();
    void handlers();
    void clearCacheKeepsRunningDownload_data();
    void clearCacheKeepsRunningDownload();
    void reservations_data();
    void reservations();
    void sendLocalList();
    void localListDisabled();

private:
    StationStandIns m_standIns;
};

void TestCoreHandlers::initTestCase()
{
    QVERIFY(m_standIns.start());
}

void TestCoreHandlers::init()
{
    StationTimings::set(shortTimings());
}

void TestCoreHandlers::cleanupTestCase()
{
    StationTimings::set(StationTimings());
}

void TestCoreHandlers::handlers_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("payload");
    // The reply, or the error code and description.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("outlet1Calls");

    const Setup none = [](Station&) {
    };
    const Setup fixedCable = [](Station& s) {
        s.outlet1.connector = EvseManagerTypes::ConnectorType::MennekesCable;
    };
    const Setup charging = [](Station& s) {
        s.outlet1.state = ChargeState::ActiveCharging;
    };
    const Setup busy = [](Station& s) {
        s.outlet1.current = runningSession(11);
    };
    const Setup reserved = [](Station& s) {
        s.outlet1.reservation = std::make_shared<IdToken>(QStringLiteral("AB12CD"));
    };
    const QString property = QStringLiteral("PropertyConstraintViolation");
    const QString type = QStringLiteral("TypeConstraintViolation");

    QTest::newRow("Reset hard in lower case")
        << none << "Reset" << QByteArray("{\"type\":\"hard\"}") << "hard is not a valid enum value"
        << property << QStringList();
    QTest::newRow("Reset without type")
        << none << "Reset" << QByteArray("{}") << "Field 'type' does not contain a string" << type
        << QStringList();
    QTest::newRow("UnlockConnector 0")
        << none << "UnlockConnector" << QByteArray("{\"connectorId\":0}")
        << "{\"status\":\"NotSupported\"}"
        << "" << QStringList();
    QTest::newRow("UnlockConnector fixed cable")
        << fixedCable << "UnlockConnector" << QByteArray("{\"connectorId\":1}")
        << "{\"status\":\"NotSupported\"}"
        << "" << QStringList();
    QTest::newRow("UnlockConnector socket")
        << none << "UnlockConnector" << QByteArray("{\"connectorId\":1}")
        << "{\"status\":\"Unlocked\"}"
        << "" << QStringList{"unlock"};
    QTest::newRow("ChangeAvailability connector 3, bad type")
        << none << "ChangeAvailability" << QByteArray("{\"connectorId\":3,\"type\":\"Sideways\"}")
        << "{\"status\":\"Rejected\"}"
        << "" << QStringList();
    QTest::newRow("ChangeAvailability bad type")
        << none << "ChangeAvailability" << QByteArray("{\"connectorId\":1,\"type\":\"Sideways\"}")
        << "Sideways is not a valid enum value" << property << QStringList();
    QTest::newRow("ChangeAvailability Inoperative 0 while charging")
        << charging << "ChangeAvailability"
        << QByteArray("{\"connectorId\":0,\"type\":\"Inoperative\"}")
        << "{\"status\":\"Scheduled\"}"
        << "" << QStringList{"setInoperative"};
    QTest::newRow("ChangeAvailability Inoperative idle")
        << none << "ChangeAvailability"
        << QByteArray("{\"connectorId\":1,\"type\":\"Inoperative\"}") << "{\"status\":\"Accepted\"}"
        << "" << QStringList{"disable"};
    QTest::newRow("RemoteStart without connectorId")
        << none << "RemoteStartTransaction" << QByteArray("{\"idTag\":\"AB12CD\"}")
        << "{\"status\":\"Rejected\"}"
        << "" << QStringList();
    QTest::newRow("RemoteStart on a busy outlet")
        << busy << "RemoteStartTransaction"
        << QByteArray("{\"idTag\":\"AB12CD\",\"connectorId\":1}") << "{\"status\":\"Rejected\"}"
        << "" << QStringList();
    QTest::newRow("RemoteStart with a TxDefault profile")
        << none << "RemoteStartTransaction"
        << QByteArray("{\"idTag\":\"AB12CD\",\"connectorId\":1,\"chargingProfile\":{"
                      "\"chargingProfileId\":1,\"stackLevel\":0,\"chargingProfilePurpose\":"
                      "\"TxDefaultProfile\",\"chargingProfileKind\":\"Relative\","
                      "\"chargingSchedule\":{\"chargingRateUnit\":\"A\","
                      "\"chargingSchedulePeriod\":[{\"startPeriod\":0,\"limit\":16}]}}}")
        << "chargingProfilePurpose must be of type TxProfile" << type << QStringList();
    QTest::newRow("RemoteStart reserved, tag in other case")
        << reserved << "RemoteStartTransaction"
        << QByteArray("{\"idTag\":\"ab12cd\",\"connectorId\":1}") << "{\"status\":\"Accepted\"}"
        << "" << QStringList{"remoteStart ab12cd"};
    QTest::newRow("RemoteStart reserved for another tag")
        << reserved << "RemoteStartTransaction"
        << QByteArray("{\"idTag\":\"FF0000\",\"connectorId\":1}") << "{\"status\":\"Rejected\"}"
        << "" << QStringList();
    QTest::newRow("RemoteStop by transaction id")
        << busy << "RemoteStopTransaction" << QByteArray("{\"transactionId\":11}")
        << "{\"status\":\"Accepted\"}"
        << "" << QStringList{"stop 7"};
    QTest::newRow("RemoteStop unknown id")
        << busy << "RemoteStopTransaction" << QByteArray("{\"transactionId\":12}")
        << "{\"status\":\"Rejected\"}"
        << "" << QStringList();
    QTest::newRow("TriggerMessage MeterValues on 0")
        << none << "TriggerMessage"
        << QByteArray("{\"requestedMessage\":\"MeterValues\",\"connectorId\":0}")
        << "{\"status\":\"Rejected\"}"
        << "" << QStringList();
    QTest::newRow("TriggerMessage StatusNotification on 5")
        << none << "TriggerMessage"
        << QByteArray("{\"requestedMessage\":\"StatusNotification\",\"connectorId\":5}")
        << "{\"status\":\"Rejected\"}"
        << "" << QStringList();
    QTest::newRow("TriggerMessage unknown")
        << none << "TriggerMessage" << QByteArray("{\"requestedMessage\":\"Coffee\"}")
        << "Coffee is not a valid enum value" << property << QStringList();
    QTest::newRow("ChangeConfiguration numeric value")
        << none << "ChangeConfiguration"
        << QByteArray("{\"key\":\"HeartbeatInterval\",\"value\":60}")
        << "Field 'value' does not contain a string" << type << QStringList();
    QTest::newRow("ChangeConfiguration unknown key")
        << none << "ChangeConfiguration" << QByteArray("{\"key\":\"NoSuchKey\",\"value\":\"1\"}")
        << "{\"status\":\"NotSupported\"}"
        << "" << QStringList();
    QTest::newRow("GetConfiguration one unknown key")
        << none << "GetConfiguration" << QByteArray("{\"key\":[\"NoSuchKey\"]}")
        << "{\"unknownKey\":[\"NoSuchKey\"]}"
        << "" << QStringList();
}

void TestCoreHandlers::handlers()
{
    QFETCH(Setup, setup);
    QFETCH(QString, action);
    QFETCH(QByteArray, payload);
    QFETCH(QString, answer);
    QFETCH(QString, code);
    QFETCH(QStringList, outlet1Calls);
    Station station;
    setup(station);
    station.outlet1.calls.clear();
    ChargePoint16 chargePoint(station.station.get());
    OcppMessage call(OcppMessage::Call);
    call.setAction(action);
    call.setPayload(QJsonDocument::fromJson(payload).object());
    try {
        const OcppMessage reply = chargePoint.handle(call);
        QVERIFY2(code.isEmpty(), qPrintable(reply.payloadText()));
        QCOMPARE(reply.payloadText(), answer);
    } catch (const Ocpp::OcppWsError::Error& error) {
        QCOMPARE(error.errorCode(), code);
        QCOMPARE(error.errorDescription(), answer);
    }
    QStringList seen;
    for (const QString& each : std::as_const(station.outlet1.calls))
        if (!each.startsWith(QLatin1String("temporary")) && each != QLatin1String("enable"))
            seen << each;
    QCOMPARE(seen, outlet1Calls);
}

namespace {
class RecordingServices : public StationServices {
public:
    int firmware = 0;
    int cleared = 0;
    void clearSoftwareCache() override { ++cleared; }
    int firmwareState() override { return firmware; }
};
} // namespace

void TestCoreHandlers::clearCacheKeepsRunningDownload_data()
{
    QTest::addColumn<int>("firmware");
    QTest::addColumn<int>("cleared");
    QTest::newRow("idle") << 0 << 1;
    QTest::newRow("downloading") << 1 << 0;
    QTest::newRow("downloaded") << 2 << 0;
    QTest::newRow("download failed") << 3 << 1;
    QTest::newRow("installing") << 4 << 0;
}

void TestCoreHandlers::clearCacheKeepsRunningDownload()
{
    QFETCH(int, firmware);
    QFETCH(int, cleared);
    Station station;
    RecordingServices services;
    services.firmware = firmware;
    StationServices::setInstance(&services);
    const auto restore = qScopeGuard([] { StationServices::setInstance(nullptr); });
    ChargePoint16 chargePoint(station.station.get());
    OcppMessage call(OcppMessage::Call);
    call.setAction(QStringLiteral("ClearCache"));
    QCOMPARE(chargePoint.handle(call).payloadText(), QStringLiteral("{\"status\":\"Accepted\"}"));
    QCOMPARE(services.cleared, cleared);
}

namespace {
QString handled(ChargePoint16& chargePoint, const QString& action, const QJsonObject& payload,
                QString* code = nullptr)
{
    OcppMessage call(OcppMessage::Call);
    call.setAction(action);
    call.setPayload(payload);
    try {
        return chargePoint.handle(call).payloadText();
    } catch (const Ocpp::OcppWsError::Error& error) {
        if (code)
            *code = error.errorCode();
        return error.errorDescription();
    }
}

// The process-wide authorization handler on token tables of the test.
struct LocalList {
    explicit LocalList(ConfigurationManager* config)
        : database(dir.path())
        , tokens(&database)
    {
        SessionSettings::setReader([config](Setting setting) { return config->value(setting); });
        TokenDBManager::setInstance(&tokens);
        AuthorizationHandler::instance().setDatabase(&tokens);
    }
    ~LocalList()
    {
        AuthorizationHandler::instance().setDatabase(nullptr);
        TokenDBManager::setInstance(nullptr);
        SessionSettings::setReader({});
    }
    QTemporaryDir dir;
    DatabaseManager database;
    TokenDBManager tokens;
};

QJsonArray elements(int count, int from = 0)
{
    QJsonArray list;
    for (int i = from; i < from + count; ++i)
        list << QJsonObject{{"idTag", QStringLiteral("T%1").arg(i)},
                            {"idTagInfo", QJsonObject{{"status", "Accepted"}}}};
    return list;
}
} // namespace

void TestCoreHandlers::reservations_data()
{
    QTest::addColumn<int>("connectorId");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("expiryDays");
    QTest::addColumn<QString>("answer");
    QTest::newRow("connector 0") << 0 << int(ChargeState::Available) << 1
                                 << "{\"status\":\"Rejected\"}";
    QTest::newRow("disabled") << 1 << int(ChargeState::Disabled) << 1
                              << "{\"status\":\"Unavailable\"}";
    QTest::newRow("charging") << 1 << int(ChargeState::ActiveCharging) << 1
                              << "{\"status\":\"Occupied\"}";
    QTest::newRow("past expiry") << 1 << int(ChargeState::Available) << -1
                                 << "is not a date in the future";
    QTest::newRow("free") << 1 << int(ChargeState::Available) << 1 << "{\"status\":\"Accepted\"}";
}

void TestCoreHandlers::reservations()
{
    QFETCH(int, connectorId);
    QFETCH(int, state);
    QFETCH(int, expiryDays);
    QFETCH(QString, answer);
    Station station;
    station.outlet1.state = ChargeState(state);
    ChargePoint16 chargePoint(station.station.get());
    const QJsonObject request{
        {"connectorId", connectorId},
        {"expiryDate", QDateTime::currentDateTimeUtc().addDays(expiryDays).toString(Qt::ISODate)},
        {"idTag", "AB12CD"},
        {"reservationId", 7},
        {"parentIdTag", "P1"}};
    QString code;
    const QString reply = handled(chargePoint, "ReserveNow", request, &code);
    if (answer.startsWith('{')) {
        QCOMPARE(reply, answer);
    } else {
        QCOMPARE(code, QStringLiteral("PropertyConstraintViolation"));
        QVERIFY2(reply.endsWith(answer), qPrintable(reply));
        QVERIFY(station.outlet1.calls.isEmpty());
    }
    if (answer.contains("Accepted")) {
        QCOMPARE(station.outlet1.calls, QStringList{"reserveNow 7 AB12CD P1"});
        // Another id while reserved: Occupied; cancelling: only the id held.
        QJsonObject other = request;
        other.insert("reservationId", 8);
        QCOMPARE(handled(chargePoint, "ReserveNow", other), "{\"status\":\"Occupied\"}");
        QCOMPARE(handled(chargePoint, "CancelReservation", {{"reservationId", 9}}),
                 "{\"status\":\"Rejected\"}");
        QCOMPARE(handled(chargePoint, "CancelReservation", {{"reservationId", 7}}),
                 "{\"status\":\"Accepted\"}");
    }
}

void TestCoreHandlers::sendLocalList()
{
    Station station;
    LocalList list(station.config.manager.get());
    ChargePoint16 chargePoint(station.station.get());
    AuthorizationHandler& handler = AuthorizationHandler::instance();
    QCOMPARE(handled(chargePoint, "GetLocalListVersion", {}), "{\"listVersion\":0}");
    // Exactly the most one request may carry.
    QCOMPARE(handled(chargePoint, "SendLocalList",
                     {{"listVersion", 3},
                      {"updateType", "Full"},
                      {"localAuthorizationList", elements(500)}}),
             "{\"status\":\"Accepted\"}");
    QCOMPARE(handler.localListSize(), 500);
    QCOMPARE(handler.localListVersion(), 3);
    QString code;
    QCOMPARE(
        handled(
            chargePoint, "SendLocalList",
            {{"listVersion", 4}, {"updateType", "Full"}, {"localAuthorizationList", elements(501)}},
            &code),
        "Too many idTag's being sent, 501 (500)");
    QCOMPARE(code, "PropertyConstraintViolation");
    QCOMPARE(handler.localListSize(), 500);
    QCOMPARE(handler.localListVersion(), 3);
    QCOMPARE(
        handled(chargePoint, "SendLocalList", {{"listVersion", 3}, {"updateType", "Differential"}}),
        "{\"status\":\"VersionMismatch\"}");
    // A bad element in a full update changes nothing.
    QJsonArray bad = elements(3, 900);
    bad.append(QJsonObject{{"idTag", "X"}, {"idTagInfo", QJsonObject{{"status", "accepted"}}}});
    QCOMPARE(handled(chargePoint, "SendLocalList",
                     {{"listVersion", 5}, {"updateType", "Full"}, {"localAuthorizationList", bad}},
                     &code),
             "accepted is not a valid enum value");
    QCOMPARE(handler.localListSize(), 500);
    QCOMPARE(handler.localListVersion(), 3);
    // A differential one adds and removes.
    QJsonArray changes = elements(1, 900);
    changes.append(QJsonObject{{"idTag", "T0"}});
    QCOMPARE(handled(chargePoint, "SendLocalList",
                     {{"listVersion", 6},
                      {"updateType", "Differential"},
                      {"localAuthorizationList", changes}}),
             "{\"status\":\"Accepted\"}");
    QCOMPARE(handler.localListSize(), 500);
    QCOMPARE(handler.localListVersion(), 6);
}

void TestCoreHandlers::localListDisabled()
{
    Station station;
    QVERIFY(station.config.manager->setValue(Setting::LocalAuthListEnabled, false));
    LocalList list(station.config.manager.get());
    ChargePoint16 chargePoint(station.station.get());
    QCOMPARE(handled(chargePoint, "GetLocalListVersion", {}), "{\"listVersion\":-1}");
    QCOMPARE(handled(chargePoint, "SendLocalList", {{"listVersion", 2}, {"updateType", "Full"}}),
             "{\"status\":\"Failed\"}");
}

QTEST_GUILESS_MAIN(TestCoreHandlers)
#include "tst_corehandlers.moc"
