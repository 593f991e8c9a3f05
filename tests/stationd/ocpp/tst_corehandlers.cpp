// The core-profile, local-list, reservation and profile handlers on a station of recording
// outlets, each call sent by the strict central system, which checks every reply.
#include "authorizationhandler.h"
#include "chargepoint16.h"
#include "chargesession.h"
#include "daemonstationservices.h"
#include "databasemanager.h"
#include "idtoken.h"
#include "linkfixture.h"
#include "locallist.h"
#include "ocppwserror.h"
#include "plainstationservices.h"
#include "schedulemanager.h"
#include "sessionsettings.h"
#include "stationfixture.h"
#include "stationpaths.h"
#include "stationservices.h"
#include "strictlink.h"
#include "tokendbmanager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using EvseManagerTypes::ChargeState;
using Ocpp::ChargePoint16;
using Ocpp::OcppMessage;

namespace {
// Handed to the ConfigStore of each Station, so a case starts from this text and not from what an
// earlier case set. In OCPP a WebSocketPingInterval of 0 turns off the client's own pings, which
// keeps that traffic out of the link while a test waits.
const QByteArray Settings =
    QByteArrayLiteral("[General]\nprotocol=NONE\nonlinetimeout=0\nchargeboxidentity=CP-1\n"
                      "[ocpp]\nWebSocketPingInterval=0\nTimeSource=ntp\n");

// An outlet that does no charging. Commands append a line to the inherited calls list, which the
// tests compare, and queries answer from plain fields that a case sets beforehand. A handler's
// decision can thus be read from two sides: its reply and what it asked of the outlet.
class HandlerOutlet : public StationOutlet {
public:
    using StationOutlet::StationOutlet;
    // Not owned. The session must outlive the outlet's use of it, which runningSession() ensures
    // by keeping its sessions until the program ends. Null means that no transaction runs here.
    ChargeSession* current = nullptr;
    // Both reservation queries below derive from this pointer: null is not reserved. It is
    // separate from reservationId, so a reserveNow() on this outlet does not make isReserved()
    // true.
    std::shared_ptr<IdToken> reservation;
    // Set by setInoperative() and not reset here, so a change of availability stays pending for as
    // long as the outlet lives. Every case builds new outlets.
    bool pending = false;

    void disable() override { calls << QStringLiteral("disable"); }
    void setInoperative() override
    {
        calls << QStringLiteral("setInoperative");
        pending = true;
    }
    bool isInoperativeOrPending() override { return pending; }
    ChargeSession* session() override { return current; }
    // The reason is recorded as the number of its enumerator, so the expected "stop 7" of the
    // RemoteStop row depends on the order of StopReason.
    void stop(StopReason reason) override { calls << QStringLiteral("stop %1").arg(int(reason)); }
    // Agrees to whatever it is asked. A "Rejected" reply together with an empty call list
    // therefore shows that the handler refused before it reached the outlet.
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
    // The id held by reserveNow(), with 0 for none.
    int reservationId = 0;
    // The call is recorded before the decision, so a refused attempt shows up in calls as well.
    // The same id may be reserved again, while another one is refused: with 7 held, 7 returns true
    // and 8 returns false. Tag and parent are filled in by one arg() call, so a percent sign in
    // the tag cannot be taken for the next placeholder.
    bool reserveNow(int id, QString tag, QDateTime, QString parent) override
    {
        calls << QStringLiteral("reserveNow %1 %2 %3").arg(id).arg(tag, parent);
        if (reservationId != 0 && reservationId != id)
            return false;
        reservationId = id;
        return true;
    }
    // The test for 0 matters because 0 is also the value of an outlet without a reservation; a
    // bare comparison would let a cancel of id 0 succeed there. The id stays held after a
    // successful cancel.
    bool cancelReservation(int id) override { return id != 0 && id == reservationId; }
    Ocpp::StatusNotification statusNotification() override
    {
        Ocpp::StatusNotification notification = StationOutlet::statusNotification();
        notification.timestamp = QDateTime::currentDateTimeUtc();
        return notification;
    }
    // What the handler passed to setPendingTxProfile(), kept so that remoteStartInstallsProfile()
    // can tell which of the two outlets was marked.
    int txProfile = 0;
    int pendingTxProfile() const { return txProfile; }
    void setPendingTxProfile(int pending) override { txProfile = pending; }
};

// The daemon's station services while a fixture lives: they give the station its schedule
// manager, which the handlers reach through it.
struct DaemonServices {
    // The address is passed on before the member below it is constructed, which is fine as long as
    // setInstance() only stores the pointer. From here on StationServices::instance users reach
    // this object until another one is installed.
    DaemonServices() { StationServices::setInstance(&services); }
    // A destructor's body runs before its members are destroyed, so the global pointer is cleared
    // while the services still exist and does not dangle afterwards.
    ~DaemonServices() { StationServices::setInstance(nullptr); }
    DaemonStationServices services;
};

// A whole station for one case. Members are constructed in the order declared, whatever the
// initialiser list says: settings first, then the global services, the two outlets, and last the
// station that uses them all. Moving station further up would build it before its settings and
// services exist.
struct Station {
    Station()
        : config(Settings, QByteArrayLiteral("[outlet]\nsize=0\n"))
        , station(std::make_unique<EmbeddedStation>())
    {
        // The station gets plain pointers to members of this struct, so the outlets have to
        // outlive it. They carry the ids 1 and 2, the connectors that the requests name; 3 and 5
        // serve as connectors that do not exist.
        station->addOutlet(&outlet1);
        station->addOutlet(&outlet2);
    }
    // Takes the station down while outlets, services and settings are all still there. The reverse
    // order of declaration would do the same, but this keeps holding if a member is later added or
    // moved.
    ~Station() { station.reset(); }
    ConfigStore config;
    DaemonServices services;
    HandlerOutlet outlet1{1};
    HandlerOutlet outlet2{2};
    std::unique_ptr<EmbeddedStation> station;
};

// What the handlers asked of an outlet: the schedule manager's rounds are not their doing.
QStringList handlerCalls(const StationOutlet& outlet)
{
    QStringList seen;
    // Calls with arguments are matched by their beginning, "enable" as a whole. Since "enable" is
    // dropped here, a test that cares about it has to look into outlet.calls itself, as
    // unstoredAvailabilityRefused() does.
    for (const QString& each : outlet.calls)
        if (!each.startsWith(QLatin1String("temporary")) && each != QLatin1String("enable") &&
            !each.startsWith(QLatin1String("setProfileLimit")))
            seen << each;
    return seen;
}

using Setup = std::function<void(Station&)>;

// Makes a session on connector 1 that carries the given transaction id. It is not attached to
// anything: the caller puts the pointer into an outlet's current.
ChargeSession* runningSession(int transactionId)
{
    // Owns the sessions for the rest of the run, so the returned pointer stays valid after the
    // Station using it is gone. The vector holds unique_ptrs, so growing it moves the pointers and
    // leaves the sessions where they are.
    static std::vector<std::unique_ptr<ChargeSession>> sessions;
    sessions.push_back(std::make_unique<ChargeSession>());
    ChargeSession* session = sessions.back().get();
    session->setId(QUuid::createUuid());
    session->setConnectorId(1);
    session->setStartTime(QDateTime::currentDateTimeUtc());
    // The id that RemoteStopTransaction and a TxProfile's transactionId are compared with. The
    // tests run transaction 11 and use 12 as the one that does not match.
    session->setOcppTransaction(transactionId);
    return session;
}
} // namespace
// Lets the std::function travel in a QVariant, as the "setup" column of handlers_data() needs. The
// macro specialises a Qt template and so has to stand outside any namespace.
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
    void chargingProfiles_data();
    void chargingProfiles();
    void unstoredAvailabilityRefused_data();
    void unstoredAvailabilityRefused();
    void unstoredProfileChangesRefused_data();
    void unstoredProfileChangesRefused();
    void remoteStartInstallsProfile();
    void triggerMessage_data();
    void triggerMessage();
    void fieldLimits_data();
    void fieldLimits();

private:
    // Installed again by clearCacheKeepsRunningDownload() once its own recording services are
    // about to go out of scope.
    PlainStationServices m_plainServices;
    StationStandIns m_standIns;
    QTemporaryDir m_root;
    // One central system for all tests. Its list of received calls grows from case to case, which
    // is why triggerMessage() counts from an index and not from the start.
    CentralSystemPeer m_peer;
};

void TestCoreHandlers::initTestCase()
{
    QVERIFY(m_standIns.start());
    // profiles.json goes below the test's root.
    QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("mnt/data/etc")));
    // The folder is made beforehand because QFile creates a file but not the folders above it.
    // encodeName() gives the path the form the file system uses, should the temporary folder have
    // characters beyond ASCII.
    qputenv("VT_ROOT", QFile::encodeName(m_root.path()));
    shortenOcppTimings();
    QVERIFY2(m_peer.start(), qPrintable(m_peer.error()));
    // OCPP 1.6 lets a station send its other calls only after its boot was accepted, so without
    // this answer a link would not become ready for the tests. The row "BootNotification after an
    // accepted boot" relies on it too.
    m_peer.setAnswer(QStringLiteral("BootNotification"), LinkFixture::accepted());
    // An empty object is the complete response to StatusNotification in OCPP 1.6, and likewise to
    // MeterValues below.
    m_peer.setAnswer(QStringLiteral("StatusNotification"), {});
    // currentTime is a required field of this response, and the central system is strict. The time
    // is taken once, so each heartbeat of the run is answered with the same value.
    m_peer.setAnswer(QStringLiteral("Heartbeat"),
                     {{"currentTime", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    m_peer.setAnswer(QStringLiteral("MeterValues"), {});
}

void TestCoreHandlers::init()
{
    // Qt Test calls init() before each data row as well as before each plain test. The timings are
    // process-wide, so setting them here keeps a change made in one case from reaching the next.
    StationTimings::set(shortTimings());
}

void TestCoreHandlers::cleanupTestCase()
{
    // Puts the default timings back; the environment variable goes too, so nothing set by
    // initTestCase() outlasts the class.
    StationTimings::set(StationTimings());
    qunsetenv("VT_ROOT");
}

void TestCoreHandlers::handlers_data()
{
    // Run on the new Station before the link is opened, so the station connects already in the
    // state a row describes.
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("payload");
    // The reply, or the error code and description.
    QTest::addColumn<QString>("answer");
    // Empty for a row that expects an ordinary reply. The "answer" column then holds the compact
    // JSON of the payload, otherwise the description that came with the error.
    QTest::addColumn<QString>("code");
    // Compared after handlerCalls() has filtered them. An empty list is a claim of its own: the
    // handler decided without asking outlet 1 for anything.
    QTest::addColumn<QStringList>("outlet1Calls");
    // Sent as a raw frame: strict mode refuses to send it.
    QTest::addColumn<bool>("raw");

    const Setup none = [](Station&) {
    };
    const Setup fixedCable = [](Station& s) {
        s.outlet1.connector = EvseManagerTypes::ConnectorType::MennekesCable;
    };
    // Changes the state only and attaches no session, whereas busy below attaches a session and
    // leaves the state alone. The rows thus show which of the two a handler looks at.
    const Setup charging = [](Station& s) {
        s.outlet1.state = ChargeState::ActiveCharging;
    };
    const Setup busy = [](Station& s) {
        s.outlet1.current = runningSession(11);
    };
    // The token is held in upper case. The two rows using it show that the tag is compared without
    // regard to case, while the outlet receives it as the request spelled it.
    const Setup reserved = [](Station& s) {
        s.outlet1.reservation = std::make_shared<IdToken>(QStringLiteral("AB12CD"));
    };
    const QString property = QStringLiteral("PropertyConstraintViolation");
    const QString type = QStringLiteral("TypeConstraintViolation");

    QTest::newRow("Reset Hard") << none << "Reset" << QByteArray("{\"type\":\"Hard\"}")
                                << "{\"status\":\"Accepted\"}"
                                << "" << QStringList() << false;
    // Enumerations are matched with their case. The description repeats the offending value, so it
    // changes with the payload.
    QTest::newRow("Reset hard in lower case")
        << none << "Reset" << QByteArray("{\"type\":\"hard\"}") << "hard is not a valid enum value"
        << property << QStringList() << true;
    // The code keeps the spelling of the OCPP-J 1.6 specification, with a single r. Correcting it
    // here would make the comparison fail.
    QTest::newRow("Reset without type")
        << none << "Reset" << QByteArray("{}") << "Required field 'type' is missing"
        << "OccurenceConstraintViolation" << QStringList() << true;
    // Connector 0 is the station as a whole in OCPP and has no lock of its own.
    QTest::newRow("UnlockConnector 0")
        << none << "UnlockConnector" << QByteArray("{\"connectorId\":0}")
        << "{\"status\":\"NotSupported\"}"
        << "" << QStringList() << false;
    // Without the cable set by fixedCable the same request is answered "Unlocked" in the next row.
    // Here the empty call list shows that the outlet is not even asked.
    QTest::newRow("UnlockConnector fixed cable")
        << fixedCable << "UnlockConnector" << QByteArray("{\"connectorId\":1}")
        << "{\"status\":\"NotSupported\"}"
        << "" << QStringList() << false;
    QTest::newRow("UnlockConnector socket")
        << none << "UnlockConnector" << QByteArray("{\"connectorId\":1}")
        << "{\"status\":\"Unlocked\"}"
        << "" << QStringList{"unlock"} << false;
    // Together with the next row this fixes the order of the checks. The same bad type gives
    // "Rejected" on connector 3, which does not exist, but an error on connector 1, so the
    // connector is looked at before the type.
    QTest::newRow("ChangeAvailability connector 3, bad type")
        << none << "ChangeAvailability" << QByteArray("{\"connectorId\":3,\"type\":\"Sideways\"}")
        << "{\"status\":\"Rejected\"}"
        << "" << QStringList() << true;
    QTest::newRow("ChangeAvailability bad type")
        << none << "ChangeAvailability" << QByteArray("{\"connectorId\":1,\"type\":\"Sideways\"}")
        << "Sideways is not a valid enum value" << property << QStringList() << true;
    // Connector 0 addresses all outlets. Outlet 2 is idle, yet the one outlet that charges is
    // enough to turn the answer into "Scheduled", and it gets setInoperative() instead of the
    // immediate disable() of the next row.
    QTest::newRow("ChangeAvailability Inoperative 0 while charging")
        << charging << "ChangeAvailability"
        << QByteArray("{\"connectorId\":0,\"type\":\"Inoperative\"}")
        << "{\"status\":\"Scheduled\"}"
        << "" << QStringList{"setInoperative"} << false;
    QTest::newRow("ChangeAvailability Inoperative idle")
        << none << "ChangeAvailability"
        << QByteArray("{\"connectorId\":1,\"type\":\"Inoperative\"}") << "{\"status\":\"Accepted\"}"
        << "" << QStringList{"disable"} << false;
    // The station does not pick an outlet by itself: both are free here and the request is still
    // refused.
    QTest::newRow("RemoteStart without connectorId")
        << none << "RemoteStartTransaction" << QByteArray("{\"idTag\":\"AB12CD\"}")
        << "{\"status\":\"Rejected\"}"
        << "" << QStringList() << false;
    QTest::newRow("RemoteStart on a busy outlet")
        << busy << "RemoteStartTransaction"
        << QByteArray("{\"idTag\":\"AB12CD\",\"connectorId\":1}") << "{\"status\":\"Rejected\"}"
        << "" << QStringList() << false;
    // Not raw, because the message satisfies the schema: a TxDefaultProfile is a valid profile in
    // general. It is the station's own rule that a remote start takes a TxProfile, and it answers
    // with an error instead of a "Rejected".
    QTest::newRow("RemoteStart with a TxDefault profile")
        << none << "RemoteStartTransaction"
        << QByteArray("{\"idTag\":\"AB12CD\",\"connectorId\":1,\"chargingProfile\":{"
                      "\"chargingProfileId\":1,\"stackLevel\":0,\"chargingProfilePurpose\":"
                      "\"TxDefaultProfile\",\"chargingProfileKind\":\"Relative\","
                      "\"chargingSchedule\":{\"chargingRateUnit\":\"A\","
                      "\"chargingSchedulePeriod\":[{\"startPeriod\":0,\"limit\":16}]}}}")
        << "chargingProfilePurpose must be of type TxProfile" << type << QStringList() << false;
    QTest::newRow("RemoteStart reserved, tag in other case")
        << reserved << "RemoteStartTransaction"
        << QByteArray("{\"idTag\":\"ab12cd\",\"connectorId\":1}") << "{\"status\":\"Accepted\"}"
        << "" << QStringList{"remoteStart ab12cd"} << false;
    QTest::newRow("RemoteStart reserved for another tag")
        << reserved << "RemoteStartTransaction"
        << QByteArray("{\"idTag\":\"FF0000\",\"connectorId\":1}") << "{\"status\":\"Rejected\"}"
        << "" << QStringList() << false;
    // The request names no connector, so the handler finds the outlet through its session's
    // transaction id, 11. The next row asks for 12 and leaves the same outlet alone.
    QTest::newRow("RemoteStop by transaction id")
        << busy << "RemoteStopTransaction" << QByteArray("{\"transactionId\":11}")
        << "{\"status\":\"Accepted\"}"
        << "" << QStringList{"stop 7"} << false;
    QTest::newRow("RemoteStop unknown id")
        << busy << "RemoteStopTransaction" << QByteArray("{\"transactionId\":12}")
        << "{\"status\":\"Rejected\"}"
        << "" << QStringList() << false;
    // Meter values belong to a connector, so 0 is refused, whereas StatusNotification accepts 0
    // for the station itself, as triggerMessage_data() shows.
    QTest::newRow("TriggerMessage MeterValues on 0")
        << none << "TriggerMessage"
        << QByteArray("{\"requestedMessage\":\"MeterValues\",\"connectorId\":0}")
        << "{\"status\":\"Rejected\"}"
        << "" << QStringList() << false;
    QTest::newRow("TriggerMessage StatusNotification on 5")
        << none << "TriggerMessage"
        << QByteArray("{\"requestedMessage\":\"StatusNotification\",\"connectorId\":5}")
        << "{\"status\":\"Rejected\"}"
        << "" << QStringList() << false;
    QTest::newRow("TriggerMessage unknown")
        << none << "TriggerMessage" << QByteArray("{\"requestedMessage\":\"Coffee\"}")
        << "Coffee is not a valid enum value" << property << QStringList() << true;
    // Configuration values travel as strings in OCPP, numbers included: "60" would have the right
    // type, 60 has not.
    QTest::newRow("ChangeConfiguration numeric value")
        << none << "ChangeConfiguration"
        << QByteArray("{\"key\":\"HeartbeatInterval\",\"value\":60}")
        << "Field 'value' does not contain a string" << type << QStringList() << true;
    QTest::newRow("ChangeConfiguration unknown key")
        << none << "ChangeConfiguration" << QByteArray("{\"key\":\"NoSuchKey\",\"value\":\"1\"}")
        << "{\"status\":\"NotSupported\"}"
        << "" << QStringList() << false;
    // The reply has no configurationKey at all, not an empty array. The comparison is on text, so
    // an added empty field would fail it.
    QTest::newRow("GetConfiguration one unknown key")
        << none << "GetConfiguration" << QByteArray("{\"key\":[\"NoSuchKey\"]}")
        << "{\"unknownKey\":[\"NoSuchKey\"]}"
        << "" << QStringList() << false;
    // Sent raw: a strict central system never asks for a key beyond 50 characters.
    const QString longKey = QStringLiteral("K%1").arg(QString(59, QLatin1Char('x')));
    // The key is one K and 59 times x, 60 characters in all. The description speaks of an element
    // within an array, since key is a list here and not the single field of ChangeConfiguration.
    QTest::newRow("GetConfiguration key of 60 characters")
        << none << "GetConfiguration"
        << QJsonDocument(QJsonObject{{"key", QJsonArray{longKey}}}).toJson(QJsonDocument::Compact)
        << "Element within array 'key' is longer than 50 characters" << property << QStringList()
        << true;
}

void TestCoreHandlers::handlers()
{
    QFETCH(Setup, setup);
    QFETCH(QString, action);
    QFETCH(QByteArray, payload);
    QFETCH(QString, answer);
    QFETCH(QString, code);
    QFETCH(QStringList, outlet1Calls);
    QFETCH(bool, raw);
    // Built anew for each row, so neither outlet state nor settings carry over. The link is
    // declared after it and therefore closes first, while the station it talks to still exists.
    Station station;
    setup(station);
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    // Connecting may already have led to calls on the outlet. Clearing after the link is ready
    // leaves just what the request causes.
    station.outlet1.calls.clear();
    QString errorCode;
    // A payload that is not valid JSON would become an empty object here without a complaint, so a
    // typing error in a new row shows up as a missing field.
    QCOMPARE(link.answer(action, QJsonDocument::fromJson(payload).object(), &errorCode, raw),
             answer);
    QCOMPARE(errorCode, code);
    QCOMPARE(handlerCalls(station.outlet1), outlet1Calls);
}

void TestCoreHandlers::unstoredAvailabilityRefused_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("before");
    // The setting holds one "connector.type" entry per connector, 0 being the station.
    const QStringList operative{"0.Operative", "1.Operative", "2.Operative"};
    QTest::newRow("outlet inoperative")
        << QByteArray("{\"connectorId\":1,\"type\":\"Inoperative\"}") << operative;
    QTest::newRow("station inoperative")
        << QByteArray("{\"connectorId\":0,\"type\":\"Inoperative\"}") << operative;
    // Starts with connector 1 inoperative, so that the request asks for a real change; on the
    // operative station of the other rows it would ask for nothing new.
    QTest::newRow("outlet operative") << QByteArray("{\"connectorId\":1,\"type\":\"Operative\"}")
                                      << QStringList{"0.Operative", "1.Inoperative", "2.Operative"};
}

// An availability that a restart would undo is refused, and nothing follows it, not even for the
// running session.
void TestCoreHandlers::unstoredAvailabilityRefused()
{
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, before);
    Station station;
    // Has to happen while the file can still be written, since the test also checks that this very
    // value is the one left afterwards.
    QVERIFY(station.config.manager->setValue(Setting::Availability, before));
    // Nothing can be renamed over a folder.
    const QString main = station.config.files.mainPath;
    // The folder put in its place in the next step makes the final rename of a save fail, and
    // unlike removed permissions it does so for a privileged user as well.
    QVERIFY(QFile::rename(main, main + ".kept"));
    QVERIFY(QDir().mkpath(main));
    // The folder has to go first, as QFile::rename() does not replace something that exists. The
    // guard is declared after the station and so runs before the station and its settings are
    // destroyed.
    const auto restore = qScopeGuard([&] {
        QDir(main).removeRecursively();
        QFile::rename(main + ".kept", main);
    });
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    station.outlet1.calls.clear();
    QCOMPARE(link.answer("ChangeAvailability", QJsonDocument::fromJson(payload).object()),
             QStringLiteral("{\"status\":\"Rejected\"}"));
    QCOMPARE(handlerCalls(station.outlet1), QStringList());
    // Looks at the unfiltered list, because handlerCalls() would hide an "enable". This is what
    // gives the "outlet operative" row its meaning.
    QVERIFY(!station.outlet1.calls.contains(QStringLiteral("enable")));
    // The value in memory has to match what was stored too, or the station would act until its
    // restart on an availability it had refused.
    QCOMPARE(station.config.manager->value(Setting::Availability).toStringList(), before);
}

namespace {
// Reports the firmware state chosen by a row and counts how often the cache is cleared. Everything
// else comes from the StationServices base.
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
    // The second number is a count of calls, not a flag, so clearing twice would fail. The states
    // 0 and 3 have no update under way and clear once; 1, 2 and 4 leave the cache untouched.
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
    // Has to follow the Station, whose constructor installs the daemon's services. The other way
    // round, those would replace the recording ones and the count would stay 0.
    StationServices::setInstance(&services);
    // Runs after the link has closed and before the recording services, declared above it, are
    // destroyed. The global pointer thus does not refer to them once they are gone.
    const auto restore = qScopeGuard([this] { m_plainServices.reinstall(); });
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    // The reply is the same for each row, whether or not anything was cleared; the counter is what
    // tells the cases apart.
    QCOMPARE(link.answer("ClearCache", {}), QStringLiteral("{\"status\":\"Accepted\"}"));
    QCOMPARE(services.cleared, cleared);
}

namespace {

// Accepted list entries with consecutive tags: elements(3, 900) gives T900, T901 and T902. The
// start value lets a test add tags that a list begun at T0 does not hold yet.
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
    // Carried as an int and cast back to ChargeState in reservations().
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("expiryDays");
    QTest::addColumn<QString>("answer");
    QTest::newRow("connector 0") << 0 << int(ChargeState::Available) << 1
                                 << "{\"status\":\"Rejected\"}";
    QTest::newRow("disabled") << 1 << int(ChargeState::Disabled) << 1
                              << "{\"status\":\"Unavailable\"}";
    QTest::newRow("charging") << 1 << int(ChargeState::ActiveCharging) << 1
                              << "{\"status\":\"Occupied\"}";
    // The expiry is counted from the time of the test, so -1 is this time yesterday. The expected
    // text has no brace in front, which reservations() takes as the sign for an error.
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
    // Set before the link opens. The outlet's own reserveNow() pays no attention to the state, so
    // "Unavailable" and "Occupied" in the rows for it are the handler's decision.
    station.outlet1.state = ChargeState(state);
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    const QJsonObject request{
        {"connectorId", connectorId},
        {"expiryDate", QDateTime::currentDateTimeUtc().addDays(expiryDays).toString(Qt::ISODate)},
        {"idTag", "AB12CD"},
        {"reservationId", 7},
        {"parentIdTag", "P1"}};
    QString code;
    const QString reply = link.answer("ReserveNow", request, &code);
    // A reply is compared in full. For an error the end of the description has to do, because what
    // comes before it depends on the request's date, which differs from run to run.
    if (answer.startsWith('{')) {
        QCOMPARE(reply, answer);
    } else {
        QCOMPARE(code, QStringLiteral("PropertyConstraintViolation"));
        QVERIFY2(reply.endsWith(answer), qPrintable(reply));
        QVERIFY(handlerCalls(station.outlet1).isEmpty());
    }
    if (answer.contains("Accepted")) {
        // Id, tag and parent tag arrive at the outlet as they were sent, without the expiry date,
        // which HandlerOutlet does not record.
        QCOMPARE(handlerCalls(station.outlet1), QStringList{"reserveNow 7 AB12CD P1"});
        // Another id while reserved: Occupied; cancelling: only the id held.
        QJsonObject other = request;
        // Outlet 1 holds 7, so its reserveNow() returns false for 8, and the handler turns that
        // into "Occupied". The cancel of 9 fails for the same reason, that the ids differ.
        other.insert("reservationId", 8);
        QCOMPARE(link.answer("ReserveNow", other), "{\"status\":\"Occupied\"}");
        QCOMPARE(link.answer("CancelReservation", {{"reservationId", 9}}),
                 "{\"status\":\"Rejected\"}");
        QCOMPARE(link.answer("CancelReservation", {{"reservationId", 7}}),
                 "{\"status\":\"Accepted\"}");
    }
}

// One long sequence on a single list. Each step starts from the size and version the one before it
// left, so steps cannot be reordered or removed without adjusting the numbers that follow.
void TestCoreHandlers::sendLocalList()
{
    Station station;
    LocalList list(station.config.manager.get());
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    // The one instance the request handlers use, so its size and version show directly what a
    // message has changed.
    AuthorizationHandler& handler = AuthorizationHandler::instance();
    // 0 stands for an empty list; a station with the list switched off answers -1, as
    // localListDisabled() checks.
    QCOMPARE(link.answer("GetLocalListVersion", {}), "{\"listVersion\":0}");
    // Exactly the most one request may carry.
    QCOMPARE(link.answer("SendLocalList", {{"listVersion", 3},
                                           {"updateType", "Full"},
                                           {"localAuthorizationList", elements(500)}}),
             "{\"status\":\"Accepted\"}");
    QCOMPARE(handler.localListSize(), 500);
    QCOMPARE(handler.localListVersion(), 3);
    QString code;
    // One entry beyond the limit. The description names the number sent and then the most allowed.
    // The whole message is refused, so the list keeps its 500 entries and its version 3 instead of
    // being cut to fit.
    QCOMPARE(
        link.answer(
            "SendLocalList",
            {{"listVersion", 4}, {"updateType", "Full"}, {"localAuthorizationList", elements(501)}},
            &code),
        "Too many idTag's being sent, 501 (500)");
    QCOMPARE(code, "PropertyConstraintViolation");
    QCOMPARE(handler.localListSize(), 500);
    QCOMPARE(handler.localListVersion(), 3);
    // A differential update has to bring a higher version than the one held. 3 is the current
    // version, so equal is not enough.
    QCOMPARE(link.answer("SendLocalList", {{"listVersion", 3}, {"updateType", "Differential"}}),
             "{\"status\":\"VersionMismatch\"}");
    // A bad element in a full update changes nothing.
    QJsonArray bad = elements(3, 900);
    // The three good entries stand in front of the one with the misspelled status, so storing
    // entries while still reading them would leave traces. It has to be sent raw, as the strict
    // central system refuses such a message itself.
    bad.append(QJsonObject{{"idTag", "X"}, {"idTagInfo", QJsonObject{{"status", "accepted"}}}});
    QCOMPARE(
        link.answer("SendLocalList",
                    {{"listVersion", 5}, {"updateType", "Full"}, {"localAuthorizationList", bad}},
                    &code, true),
        "accepted is not a valid enum value");
    QCOMPARE(handler.localListSize(), 500);
    QCOMPARE(handler.localListVersion(), 3);
    // A differential one adds and removes.
    QJsonArray changes = elements(1, 900);
    // An entry without idTagInfo asks for the tag's removal. With T900 added and T0 removed the
    // size stays 500, so it is the new version 6 that shows the update went through.
    changes.append(QJsonObject{{"idTag", "T0"}});
    QCOMPARE(link.answer("SendLocalList", {{"listVersion", 6},
                                           {"updateType", "Differential"},
                                           {"localAuthorizationList", changes}}),
             "{\"status\":\"Accepted\"}");
    QCOMPARE(handler.localListSize(), 500);
    QCOMPARE(handler.localListVersion(), 6);
    // Token tables that take no change: nothing of a list is kept, and it is not accepted.
    QVERIFY(list.database.executeQuery(QStringLiteral("PRAGMA query_only = 1")));
    QCOMPARE(link.answer("SendLocalList", {{"listVersion", 7},
                                           {"updateType", "Differential"},
                                           {"localAuthorizationList", elements(2, 950)}}),
             "{\"status\":\"Failed\"}");
    // A full update replaces the list, so it is the case in which old entries could be lost before
    // the new ones fail to be stored.
    QCOMPARE(link.answer("SendLocalList", {{"listVersion", 8},
                                           {"updateType", "Full"},
                                           {"localAuthorizationList", elements(2, 950)}}),
             "{\"status\":\"Failed\"}");
    // Lifted before the Station and the list are torn down. The checks below then find the 500
    // entries and version 6 from before both failed updates.
    QVERIFY(list.database.executeQuery(QStringLiteral("PRAGMA query_only = 0")));
    QCOMPARE(handler.localListSize(), 500);
    QCOMPARE(handler.localListVersion(), 6);
}

void TestCoreHandlers::localListDisabled()
{
    Station station;
    // Set before the LocalList is made, so that it starts with the feature already off.
    QVERIFY(station.config.manager->setValue(Setting::LocalAuthListEnabled, false));
    LocalList list(station.config.manager.get());
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    // In OCPP 1.6 this value says that the station has no local list to offer, unlike 0 for one
    // that is merely empty.
    QCOMPARE(link.answer("GetLocalListVersion", {}), "{\"listVersion\":-1}");
    QCOMPARE(link.answer("SendLocalList", {{"listVersion", 2}, {"updateType", "Full"}}),
             "{\"status\":\"Failed\"}");
}

namespace {
// Builds a charging profile as it appears in a message, with one period of 16 A from second 0.
// Fields outside the common ones, such as transactionId, come in through extra.
QJsonObject profile(int id, const char* purpose, const char* kind, int stackLevel = 0,
                    const QJsonObject& extra = {})
{
    QJsonObject schedule{
        {"chargingRateUnit", "A"},
        {"chargingSchedulePeriod", QJsonArray{QJsonObject{{"startPeriod", 0}, {"limit", 16}}}}};
    // A relative profile counts from the start of the charging session, so it gets no start of its
    // own; the other kinds need a point in time to count from.
    if (QByteArray(kind) != "Relative")
        schedule.insert("startSchedule", "2024-01-01T00:00:00Z");
    QJsonObject profile{{"chargingProfileId", id},
                        {"stackLevel", stackLevel},
                        {"chargingProfilePurpose", purpose},
                        {"chargingProfileKind", kind},
                        {"chargingSchedule", schedule}};
    // insert() replaces a field that is there already, so extra can also override a default set
    // above.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        profile.insert(it.key(), it.value());
    return profile;
}

// "id purpose connector" of each profile.
QStringList profileList(const QList<Schedule>& schedules)
{
    QStringList list;
    for (const Schedule& each : schedules)
        list << QStringLiteral("%1 %2 %3")
                    .arg(each.chargingProfileId())
                    .arg(each.purposeString())
                    .arg(each.connectorId());
    // Makes the comparison independent of the order in which the manager keeps its profiles. The
    // order is that of text, so a profile 10 would come before a profile 5 in an expected list.
    list.sort();
    return list;
}

// A TxDefaultProfile 5 on connector 1, in profiles.json, and a TxProfile 6 on connector 2.
void installProfilesBefore(ScheduleManager& schedules)
{
    // With all three filters left empty every profile goes. This is needed although each Station
    // is new, because profiles.json lies below the shared root and can hold what an earlier row
    // stored.
    schedules.clearSchedule(std::nullopt, std::nullopt, std::nullopt);
    Schedule txDefault;
    txDefault.setChargingProfileId(5);
    txDefault.setPurpose(Schedule::TxDefaultProfile);
    txDefault.setConnectorId(1);
    // Its purpose is not set and comes out as TxProfile, as the expected "6 TxProfile 2" shows, so
    // the tests rest on that default of Schedule.
    Schedule tx;
    tx.setChargingProfileId(6);
    tx.setConnectorId(2);
    schedules.addSchedule(txDefault);
    schedules.addSchedule(tx);
    // Writes profile 5 but not 6, since TxProfiles are not part of the file. In a helper QVERIFY
    // returns from the helper alone: the calling test is marked as failed but goes on.
    QVERIFY(schedules.saveTxDefaultAndChargePointMaxProfiles());
}

// The ids found in a profiles file, in ascending order. The path can be given because
// unstoredProfileChangesRefused() moves the file aside and reads it there.
QList<int> storedProfileIds(const QString& path = StationPaths::chargingProfilesFile())
{
    QFile file(path);
    QList<int> ids;
    // A missing file gives the same empty list as a file without profiles, so an expected empty
    // list does not tell the two apart.
    if (!file.open(QIODevice::ReadOnly))
        return ids;
    for (const QJsonValue& each : QJsonDocument::fromJson(file.readAll()).array())
        ids << each.toObject().value("chargingProfileId").toInt();
    std::sort(ids.begin(), ids.end());
    return ids;
}
} // namespace

void TestCoreHandlers::chargingProfiles_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("code");
    // Held after the call, and the ids in profiles.json. Before it: a TxDefaultProfile 5 on
    // connector 1 (stored) and a TxProfile 6 on connector 2.
    QTest::addColumn<QStringList>("profiles");
    QTest::addColumn<QList<int>>("stored");
    const QStringList before{"5 TxDefaultProfile 1", "6 TxProfile 2"};
    const QString property = QStringLiteral("PropertyConstraintViolation");
    const QString accepted = QStringLiteral("{\"status\":\"Accepted\"}");
    const QString rejected = QStringLiteral("{\"status\":\"Rejected\"}");
    const auto set = [](int connector, const QJsonObject& profile) {
        return QJsonObject{{"connectorId", connector}, {"csChargingProfiles", profile}};
    };

    // Transaction 11 runs on outlet 1, so connector 2 is the one without a session. That is
    // answered with an error, while a wrong transaction id in the next row is a plain "Rejected".
    QTest::newRow("TxProfile without a session")
        << "SetChargingProfile" << set(2, profile(7, "TxProfile", "Relative")) << false
        << "TxProfile can only be used if there's on ongoing transaction" << property << before
        << QList<int>{5};
    QTest::newRow("TxProfile of another transaction")
        << "SetChargingProfile"
        << set(1, profile(7, "TxProfile", "Relative", 0, {{"transactionId", 12}})) << false
        << rejected << "" << before << QList<int>{5};
    // Profile 7 comes into force beside the others, but the stored ids stay at 5: a TxProfile ends
    // with its transaction and is not written to the file.
    QTest::newRow("TxProfile of the running transaction")
        << "SetChargingProfile"
        << set(1, profile(7, "TxProfile", "Relative", 0, {{"transactionId", 11}})) << false
        << accepted << "" << QStringList{"5 TxDefaultProfile 1", "6 TxProfile 2", "7 TxProfile 1"}
        << QList<int>{5};
    QTest::newRow("ChargePointMaxProfile on connector 1")
        << "SetChargingProfile" << set(1, profile(8, "ChargePointMaxProfile", "Absolute")) << false
        << "ChargePointMaxProfile is only allowed for connector 0" << property << before
        << QList<int>{5};
    // A station maximum has no transaction whose start it could be relative to. The same profile
    // as "Absolute" is accepted in the next row and joins 5 in the file.
    QTest::newRow("relative ChargePointMaxProfile")
        << "SetChargingProfile" << set(0, profile(8, "ChargePointMaxProfile", "Relative")) << false
        << rejected << "" << before << QList<int>{5};
    QTest::newRow("absolute ChargePointMaxProfile")
        << "SetChargingProfile" << set(0, profile(8, "ChargePointMaxProfile", "Absolute")) << false
        << accepted << ""
        << QStringList{"5 TxDefaultProfile 1", "6 TxProfile 2", "8 ChargePointMaxProfile 0"}
        << QList<int>{5, 8};
    // Profile 9 has another id than 5 but the same purpose, connector and stack level, so it takes
    // 5's place, both in force and in the file.
    QTest::newRow("TxDefaultProfile replacing the same stack level")
        << "SetChargingProfile" << set(1, profile(9, "TxDefaultProfile", "Relative")) << false
        << accepted << "" << QStringList{"6 TxProfile 2", "9 TxDefaultProfile 1"} << QList<int>{9};
    // The answer is "Unknown" for an id that is not there, and the stack level 0 sent with it does
    // not make other profiles match. Without an id a filter that finds nothing is still
    // "Accepted", as the stack level 3 row shows.
    QTest::newRow("clear an unknown id")
        << "ClearChargingProfile" << QJsonObject{{"id", 42}, {"stackLevel", 0}} << false
        << "{\"status\":\"Unknown\"}"
        << "" << before << QList<int>{5};
    QTest::newRow("clear the stored default by id")
        << "ClearChargingProfile" << QJsonObject{{"id", 5}} << false << accepted << ""
        << QStringList{"6 TxProfile 2"} << QList<int>{};
    QTest::newRow("clear a stack level nothing has")
        << "ClearChargingProfile" << QJsonObject{{"stackLevel", 3}} << false << accepted << ""
        << before << QList<int>{5};
    // Both conditions have to hold. Profile 5 differs in connector and purpose and stays, and
    // since 6 was not in the file, the stored ids do not change.
    QTest::newRow("clear by connector and purpose")
        << "ClearChargingProfile"
        << QJsonObject{{"connectorId", 2}, {"chargingProfilePurpose", "TxProfile"}} << false
        << accepted << "" << QStringList{"5 TxDefaultProfile 1"} << QList<int>{5};
    QTest::newRow("clear everything") << "ClearChargingProfile" << QJsonObject{} << false
                                      << accepted << "" << QStringList() << QList<int>{};
    QTest::newRow("clear an unknown purpose")
        << "ClearChargingProfile" << QJsonObject{{"chargingProfilePurpose", "txprofile"}} << true
        << "txprofile is not a valid enum value" << property << before << QList<int>{5};
}

void TestCoreHandlers::chargingProfiles()
{
    QFETCH(QString, action);
    QFETCH(QJsonObject, payload);
    QFETCH(bool, raw);
    QFETCH(QString, answer);
    QFETCH(QString, code);
    QFETCH(QStringList, profiles);
    QFETCH(QList<int>, stored);
    Station station;
    // Has to be set before the request, as a TxProfile is accepted only for a transaction that
    // runs on the connector.
    station.outlet1.current = runningSession(11);
    ScheduleManager* schedules = station.station->scheduleManager();
    QVERIFY(schedules);
    // Also writes profiles.json, so it sets the starting point for both of the comparisons at the
    // end: the profiles in force and those a restart would find.
    installProfilesBefore(*schedules);

    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    QString errorCode;
    QCOMPARE(link.answer(action, payload, &errorCode, raw), answer);
    QCOMPARE(errorCode, code);
    QCOMPARE(profileList(schedules->schedules()), profiles);
    QCOMPARE(storedProfileIds(), stored);
}

void TestCoreHandlers::unstoredProfileChangesRefused_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("profiles");
    const QStringList before{"5 TxDefaultProfile 1", "6 TxProfile 2"};
    const QString internal = QStringLiteral("InternalError");
    const QString unstored = QStringLiteral("The charging profiles could not be stored");
    const auto set = [](int connector, const QJsonObject& profile) {
        return QJsonObject{{"connectorId", connector}, {"csChargingProfiles", profile}};
    };
    // SetChargingProfile has a "Rejected" status to report a failed save with, and the unchanged
    // list shows that the new maximum did not stay in force.
    QTest::newRow("set a station maximum")
        << "SetChargingProfile" << set(0, profile(8, "ChargePointMaxProfile", "Absolute"))
        << "{\"status\":\"Rejected\"}"
        << "" << before;
    // Replacing takes 5 out and puts 9 in. When the save fails, both halves have to be undone, so
    // 5 is expected back.
    QTest::newRow("set a default over the stored one")
        << "SetChargingProfile" << set(1, profile(9, "TxDefaultProfile", "Relative"))
        << "{\"status\":\"Rejected\"}"
        << "" << before;
    // The answer has no refusal of its own.
    QTest::newRow("clear the stored default by id")
        << "ClearChargingProfile" << QJsonObject{{"id", 5}} << unstored << internal << before;
    QTest::newRow("clear everything")
        << "ClearChargingProfile" << QJsonObject{} << unstored << internal << before;
    // What the file never holds needs no file.
    QTest::newRow("set a TxProfile")
        << "SetChargingProfile"
        << set(1, profile(7, "TxProfile", "Relative", 0, {{"transactionId", 11}}))
        << "{\"status\":\"Accepted\"}"
        << "" << QStringList{"5 TxDefaultProfile 1", "6 TxProfile 2", "7 TxProfile 1"};
    // Profile 6 is a TxProfile, so the file needs no rewriting and the blocked path does not
    // matter. Clearing 5 in the row above does need it, and fails.
    QTest::newRow("clear a TxProfile")
        << "ClearChargingProfile" << QJsonObject{{"id", 6}} << "{\"status\":\"Accepted\"}"
        << "" << QStringList{"5 TxDefaultProfile 1"};
}

// A change profiles.json cannot take is refused and leaves the profiles in force as they were.
void TestCoreHandlers::unstoredProfileChangesRefused()
{
    QFETCH(QString, action);
    QFETCH(QJsonObject, payload);
    QFETCH(QString, answer);
    QFETCH(QString, code);
    QFETCH(QStringList, profiles);
    Station station;
    station.outlet1.current = runningSession(11);
    ScheduleManager* schedules = station.station->scheduleManager();
    QVERIFY(schedules);
    installProfilesBefore(*schedules);
    // Nothing can be renamed over a folder.
    const QString path = StationPaths::chargingProfilesFile();
    // Done after installProfilesBefore(), which needs the file to be writable. The copy with the
    // added suffix holds what was stored last.
    QVERIFY(QFile::rename(path, path + ".kept"));
    QVERIFY(QDir().mkpath(path));
    // Runs when the test ends, also when a check fails midway; otherwise the folder would block
    // profiles.json for all later cases, which share the root.
    const auto restore = qScopeGuard([&] {
        QDir(path).removeRecursively();
        QFile::rename(path + ".kept", path);
    });

    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    QString errorCode;
    QCOMPARE(link.answer(action, payload, &errorCode), answer);
    QCOMPARE(errorCode, code);
    QCOMPARE(profileList(schedules->schedules()), profiles);
    // The path itself is a folder at this point, so the stored ids are read from the copy put
    // aside.
    QCOMPARE(storedProfileIds(path + ".kept"), QList<int>{5});
}

// The profile of a remote start goes on the outlet's connector, which is marked so that the
// session's end removes it.
void TestCoreHandlers::remoteStartInstallsProfile()
{
    Station station;
    ScheduleManager* schedules = station.station->scheduleManager();
    // Leaves no profile in force, so the list compared below holds just what the remote start
    // installed.
    schedules->clearSchedule(std::nullopt, std::nullopt, std::nullopt);
    // What an earlier case stored.
    QFile::remove(StationPaths::chargingProfilesFile());
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    QCOMPARE(link.answer("RemoteStartTransaction",
                         {{"idTag", "AB12CD"},
                          {"connectorId", 2},
                          {"chargingProfile", profile(3, "TxProfile", "Relative")}}),
             "{\"status\":\"Accepted\"}");
    QCOMPARE(profileList(schedules->schedules()), QStringList{"3 TxProfile 2"});
    // The mark is on the outlet the request named and not on the other, and the connector of the
    // installed profile agrees with it.
    QCOMPARE(station.outlet2.pendingTxProfile(), 1);
    QCOMPARE(station.outlet1.pendingTxProfile(), 0);
    // Like any TxProfile this one is in force but not stored. The file was removed above, so the
    // list is empty because nothing has written a profile to it since.
    QCOMPARE(storedProfileIds(), QList<int>{});
}

void TestCoreHandlers::triggerMessage_data()
{
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<QString>("answer");
    // The station's calls that follow: "action connectorId".
    QTest::addColumn<QStringList>("sent");
    const QString accepted = QStringLiteral("{\"status\":\"Accepted\"}");
    const QString rejected = QStringLiteral("{\"status\":\"Rejected\"}");
    // A negative connector leaves the field out, which is not the same as connector 0:
    // StatusNotification without one reports 0, 1 and 2, with 0 only the station.
    const auto trigger = [](const char* message, int connector = -1) {
        QJsonObject payload{{"requestedMessage", message}};
        if (connector >= 0)
            payload.insert("connectorId", connector);
        return payload;
    };
    QTest::newRow("BootNotification after an accepted boot")
        << trigger("BootNotification") << rejected << QStringList();
    // The -1 is added by the test for a message without a connectorId; the station does not send
    // it.
    QTest::newRow("Heartbeat") << trigger("Heartbeat") << accepted << QStringList{"Heartbeat -1"};
    QTest::newRow("FirmwareStatusNotification") << trigger("FirmwareStatusNotification") << accepted
                                                << QStringList{"FirmwareStatusNotification -1"};
    QTest::newRow("DiagnosticsStatusNotification")
        << trigger("DiagnosticsStatusNotification") << accepted
        << QStringList{"DiagnosticsStatusNotification -1"};
    QTest::newRow("MeterValues 0") << trigger("MeterValues", 0) << rejected << QStringList();
    QTest::newRow("MeterValues 2")
        << trigger("MeterValues", 2) << accepted << QStringList{"MeterValues 2"};
    // The comparison is in order, so the station has to report itself first and then its outlets
    // by number.
    QTest::newRow("StatusNotification every connector")
        << trigger("StatusNotification") << accepted
        << QStringList{"StatusNotification 0", "StatusNotification 1", "StatusNotification 2"};
    QTest::newRow("StatusNotification 0")
        << trigger("StatusNotification", 0) << accepted << QStringList{"StatusNotification 0"};
    QTest::newRow("StatusNotification 2")
        << trigger("StatusNotification", 2) << accepted << QStringList{"StatusNotification 2"};
    QTest::newRow("StatusNotification 5")
        << trigger("StatusNotification", 5) << rejected << QStringList();
}

void TestCoreHandlers::triggerMessage()
{
    QFETCH(QJsonObject, payload);
    QFETCH(QString, answer);
    QFETCH(QStringList, sent);
    Station station;
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    // Handlers that make the station send something go through its backend, so it has to be the
    // one belonging to this link.
    station.station->setBackend(link.backend.get());
    link.backend->setHasBeenRegistered([] { return true; });
    // The calls received since index from. A call in OCPP-J is an array of message type, message
    // id, action and payload, so 2 is the action and 3 the body.
    const auto calls = [&](int from) {
        QStringList seen;
        const QList<QJsonArray> all = m_peer.stationCalls();
        for (qsizetype i = from; i < all.size(); ++i) {
            const QJsonObject body = all[i].at(3).toObject();
            seen << QStringLiteral("%1 %2")
                        .arg(all[i].at(2).toString())
                        .arg(body.value("connectorId").toInt(-1));
        }
        return seen;
    };
    // Settled: what the new backend sends of itself is not counted.
    QTest::qWait(300);
    // Taken after the wait and right before the request, so messages of the connection itself and
    // of earlier rows lie before the index.
    const int from = int(m_peer.stationCalls().size());
    QCOMPARE(link.answer("TriggerMessage", payload), answer);
    // Expected messages are waited for up to 3 seconds and end the wait as soon as enough have
    // arrived. That nothing is sent cannot be waited for, so such a row allows a fixed 250 ms in
    // which a message would show up.
    if (!sent.isEmpty())
        QVERIFY(
            CentralSystemPeer::waitFor([&] { return calls(from).size() >= sent.size(); }, 3000));
    else
        QTest::qWait(250);
    QCOMPARE(calls(from), sent);
    // The link is declared after the station and is destroyed first, taking the backend with it.
    // Without this the station would be left with a pointer to it.
    station.station->setBackend(nullptr);
}

namespace {
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A full update with version 9, above the version 2 that fieldLimits() stores first. Had the
// station accepted it, it would have replaced the tag KEEP, which the test then misses.
QJsonObject listOf(const QJsonObject& element)
{
    return {{"listVersion", 9},
            {"updateType", "Full"},
            {"localAuthorizationList", QJsonArray{element}}};
}

QJsonObject entry(const QString& idTag, const QJsonObject& info = {{"status", "Accepted"}})
{
    return {{"idTag", idTag}, {"idTagInfo", info}};
}
} // namespace

// Every field a call brings is held to the 1.6 schema's lengths, enumerations and formats, each
// sent raw as a central system without a validator would; an idTag the station would not keep of
// its own is refused, and nothing of a refused call is stored.
void TestCoreHandlers::fieldLimits_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("payload");
    // The reply, or the error's description.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("outlet1Calls");

    const QString property = QStringLiteral("PropertyConstraintViolation");
    const QString type = QStringLiteral("TypeConstraintViolation");
    const QString rejected = QStringLiteral("{\"status\":\"Rejected\"}");
    const QString failed = QStringLiteral("{\"status\":\"Failed\"}");
    // The longest tag the schema allows and one character more, so the rows test the limit from
    // both sides.
    const QString tag20(20, QLatin1Char('A'));
    const QString tag21(21, QLatin1Char('A'));
    // A day ahead, so that a ReserveNow row cannot fail on its expiry date instead of the field it
    // is about.
    const QString future = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate);

    const auto remoteStart = [](const QString& idTag) {
        return compact({{"connectorId", 1}, {"idTag", idTag}});
    };
    QTest::newRow("RemoteStart idTag of 20")
        << "RemoteStartTransaction" << remoteStart(tag20) << "{\"status\":\"Accepted\"}"
        << "" << QStringList{"remoteStart " + tag20};
    QTest::newRow("RemoteStart idTag of 21")
        << "RemoteStartTransaction" << remoteStart(tag21)
        << "Field 'idTag' is longer than 20 characters" << property << QStringList();
    // Short enough for the schema, so there is no error but a refusal in the reply. The same three
    // tags in SendLocalList give "Failed", the status which that message has for it.
    QTest::newRow("RemoteStart empty idTag")
        << "RemoteStartTransaction" << remoteStart("") << rejected << "" << QStringList();
    // Seven characters, well within the limit, so it is the last one, outside ASCII, that leads to
    // the refusal. A tab in the next row is ASCII but not printable, and is refused as well.
    QTest::newRow("RemoteStart idTag not ASCII")
        << "RemoteStartTransaction" << remoteStart(QStringLiteral("BADTAG\u00e9")) << rejected << ""
        << QStringList();
    QTest::newRow("RemoteStart idTag with a tab")
        << "RemoteStartTransaction" << remoteStart("TAB\tX") << rejected << "" << QStringList();
    QTest::newRow("RemoteStart profile no object")
        << "RemoteStartTransaction"
        << compact({{"connectorId", 1}, {"idTag", "AB12"}, {"chargingProfile", "TxProfile"}})
        << "Field 'chargingProfile' does not contain an object" << type << QStringList();

    QTest::newRow("SendLocalList idTag of 21")
        << "SendLocalList" << compact(listOf(entry(tag21)))
        << "Field 'idTag' is longer than 20 characters" << property << QStringList();
    QTest::newRow("SendLocalList empty idTag")
        << "SendLocalList" << compact(listOf(entry(""))) << failed << "" << QStringList();
    QTest::newRow("SendLocalList idTag not ASCII")
        << "SendLocalList" << compact(listOf(entry(QStringLiteral("BADTAG\u00e9")))) << failed << ""
        << QStringList();
    QTest::newRow("SendLocalList idTag with a tab")
        << "SendLocalList" << compact(listOf(entry("TAB\tX"))) << failed << "" << QStringList();
    // The station has two outlets, so 3 is a valid number that refers to none of them. The schema
    // does not catch this, hence "Failed" and no error.
    QTest::newRow("SendLocalList evseId beyond the outlets")
        << "SendLocalList"
        << compact(listOf(entry("AB12", {{"status", "Accepted"}, {"evseId", 3}}))) << failed << ""
        << QStringList();
    QTest::newRow("SendLocalList parentIdTag of 21")
        << "SendLocalList"
        << compact(listOf(entry("AB12", {{"status", "Accepted"}, {"parentIdTag", tag21}})))
        << "Field 'parentIdTag' is longer than 20 characters" << property << QStringList();
    // A date alone is not a date-time. It lies in no doubt about its value but has the wrong form,
    // which counts as a type error and not as a property error.
    QTest::newRow("SendLocalList expiry without time")
        << "SendLocalList"
        << compact(listOf(entry("AB12", {{"status", "Accepted"}, {"expiryDate", "2030-01-01"}})))
        << "Field 'expiryDate' does not contain a well formed date-time string" << type
        << QStringList();
    QTest::newRow("SendLocalList idTagInfo no object")
        << "SendLocalList" << compact(listOf({{"idTag", "AB12"}, {"idTagInfo", "Accepted"}}))
        << "Field 'idTagInfo' does not contain an object" << type << QStringList();
    QTest::newRow("SendLocalList element no object")
        << "SendLocalList"
        << compact({{"listVersion", 9},
                    {"updateType", "Full"},
                    {"localAuthorizationList", QJsonArray{"AB12"}}})
        << "Element within array 'localAuthorizationList' is not an object" << type
        << QStringList();
    QTest::newRow("SendLocalList list no array")
        << "SendLocalList"
        << compact({{"listVersion", 9}, {"updateType", "Full"}, {"localAuthorizationList", 5}})
        << "Field 'localAuthorizationList' does not contain an array" << type << QStringList();

    QTest::newRow("ReserveNow idTag of 21")
        << "ReserveNow"
        << compact(
               {{"connectorId", 1}, {"expiryDate", future}, {"idTag", tag21}, {"reservationId", 4}})
        << "Field 'idTag' is longer than 20 characters" << property << QStringList();
    QTest::newRow("ReserveNow parentIdTag of 21")
        << "ReserveNow"
        << compact({{"connectorId", 1},
                    {"expiryDate", future},
                    {"idTag", "AB12"},
                    {"reservationId", 4},
                    {"parentIdTag", tag21}})
        << "Field 'parentIdTag' is longer than 20 characters" << property << QStringList();
    QTest::newRow("ReserveNow idTag with a tab") << "ReserveNow"
                                                 << compact({{"connectorId", 1},
                                                             {"expiryDate", future},
                                                             {"idTag", "TAB\tX"},
                                                             {"reservationId", 4}})
                                                 << rejected << "" << QStringList();

    // One K and 49 times x, exactly 50 characters. No setting has this name, so "NotSupported"
    // shows that key and value passed the length checks and the key was then looked up.
    const QString key50 = QStringLiteral("K") + QString(49, QLatin1Char('x'));
    QTest::newRow("ChangeConfiguration key of 50, value of 500")
        << "ChangeConfiguration" << compact({{"key", key50}, {"value", QString(500, 'v')}})
        << "{\"status\":\"NotSupported\"}"
        << "" << QStringList();
    QTest::newRow("ChangeConfiguration key of 51")
        << "ChangeConfiguration" << compact({{"key", key50 + "x"}, {"value", "1"}})
        << "Field 'key' is longer than 50 characters" << property << QStringList();
    // The key is a known one here, so the value's length is what stops the call.
    QTest::newRow("ChangeConfiguration value of 501")
        << "ChangeConfiguration"
        << compact({{"key", "HeartbeatInterval"}, {"value", QString(501, '1')}})
        << "Field 'value' is longer than 500 characters" << property << QStringList();

    // The longest vendorId passes the length check and gets the normal answer for an unknown
    // vendor; 256 characters do not come that far.
    QTest::newRow("DataTransfer vendorId of 255")
        << "DataTransfer" << compact({{"vendorId", QString(255, 'v')}})
        << "{\"status\":\"UnknownVendorId\"}"
        << "" << QStringList();
    QTest::newRow("DataTransfer vendorId of 256")
        << "DataTransfer" << compact({{"vendorId", QString(256, 'v')}})
        << "Field 'vendorId' is longer than 255 characters" << property << QStringList();
    QTest::newRow("DataTransfer messageId of 51")
        << "DataTransfer" << compact({{"vendorId", "se.halvern"}, {"messageId", QString(51, 'm')}})
        << "Field 'messageId' is longer than 50 characters" << property << QStringList();

    // A bare file name has no scheme. The path in the GetDiagnostics row starts at the root but
    // lacks one too, so neither is an absolute URI.
    QTest::newRow("UpdateFirmware location no URI")
        << "UpdateFirmware"
        << compact({{"location", "firmware.bin"}, {"retrieveDate", "2024-01-01T00:00:00Z"}})
        << "Field 'location' does not contain an absolute URI" << property << QStringList();
    // The location is well formed here, which leaves the date without a time as the single reason
    // for the error.
    QTest::newRow("UpdateFirmware retrieveDate without time")
        << "UpdateFirmware"
        << compact({{"location", "https://example.com/f.bin"}, {"retrieveDate", "2024-01-01"}})
        << "Field 'retrieveDate' does not contain a well formed date-time string" << type
        << QStringList();
    QTest::newRow("GetDiagnostics location no URI")
        << "GetDiagnostics" << compact({{"location", "/tmp/up"}})
        << "Field 'location' does not contain an absolute URI" << property << QStringList();

    QTest::newRow("ChangeAvailability type in lower case")
        << "ChangeAvailability" << compact({{"connectorId", 1}, {"type", "inoperative"}})
        << "inoperative is not a valid enum value" << property << QStringList();
    QTest::newRow("ClearChargingProfile purpose unknown")
        << "ClearChargingProfile" << compact({{"chargingProfilePurpose", "Tx"}})
        << "Tx is not a valid enum value" << property << QStringList();
    QTest::newRow("GetCompositeSchedule unit kW")
        << "GetCompositeSchedule"
        << compact({{"connectorId", 1}, {"duration", 60}, {"chargingRateUnit", "kW"}})
        << "kW is not a valid enum value" << property << QStringList();
    QTest::newRow("SetChargingProfile profile no object")
        << "SetChargingProfile"
        << compact({{"connectorId", 0}, {"csChargingProfiles", QJsonArray{}}})
        << "Field 'csChargingProfiles' does not contain an object" << type << QStringList();
    QJsonObject badPeriod = profile(5, "TxDefaultProfile", "Relative");
    // toObject() returns a copy, so the changed schedule has to be inserted into the profile
    // again; changing the copy alone would leave the message valid.
    QJsonObject schedule = badPeriod.value("chargingSchedule").toObject();
    schedule.insert("chargingSchedulePeriod", QJsonArray{0});
    badPeriod.insert("chargingSchedule", schedule);
    QTest::newRow("SetChargingProfile period no object")
        << "SetChargingProfile" << compact({{"connectorId", 0}, {"csChargingProfiles", badPeriod}})
        << "Element within array 'chargingSchedulePeriod' is not an object" << type
        << QStringList();
    // Written as text so that the fraction is plain to see. 1.5 is a number in JSON, yet the field
    // takes an integer, and it is refused instead of being rounded to a transaction.
    QTest::newRow("RemoteStopTransaction fraction")
        << "RemoteStopTransaction" << QByteArray("{\"transactionId\":1.5}")
        << "Field 'transactionId' does not contain an integer" << type << QStringList();
}

void TestCoreHandlers::fieldLimits()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, payload);
    QFETCH(QString, answer);
    QFETCH(QString, code);
    QFETCH(QStringList, outlet1Calls);
    Station station;
    LocalList list(station.config.manager.get());
    AuthorizationHandler& handler = AuthorizationHandler::instance();
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    // A valid list in the normal, validated way gives the test something that can be lost. Each
    // row then has to leave it as it is, whether the call concerns the list or not.
    QCOMPARE(link.answer("SendLocalList", {{"listVersion", 2},
                                           {"updateType", "Full"},
                                           {"localAuthorizationList", QJsonArray{entry("KEEP")}}}),
             "{\"status\":\"Accepted\"}");
    station.outlet1.calls.clear();
    QString errorCode;
    // Raw for every row, also for those within the limits, so that the station's own checks decide
    // and not those of the central system.
    QCOMPARE(link.answer(action, QJsonDocument::fromJson(payload).object(), &errorCode, true),
             answer);
    QCOMPARE(errorCode, code);
    QCOMPARE(handlerCalls(station.outlet1), outlet1Calls);
    QStringList stored;
    for (const std::shared_ptr<IdToken>& token : handler.localListTokens())
        stored << token->toString();
    // Tag and version are compared together: a refused list must neither replace KEEP, nor add to
    // it, nor raise the version from 2 to 9.
    QCOMPARE(stored, QStringList{"KEEP"});
    QCOMPARE(handler.localListVersion(), 2);
}

// Runs the tests with a QCoreApplication, so an event loop is there for the link but no display is
// needed.
QTEST_GUILESS_MAIN(TestCoreHandlers)
#include "tst_corehandlers.moc"
