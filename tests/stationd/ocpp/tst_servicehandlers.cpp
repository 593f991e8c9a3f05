// The firmware, diagnostics and vendor data-transfer calls, each sent by the strict central
// system; vendor data are JSON texts in "data" strings.
#include "authorizationhandler.h"
#include "chargesession.h"
#include "databasemanager.h"
#include "diagnosticshandler.h"
#include "firmwareupgrade.h"
#include "knutil.h"
#include "linkfixture.h"
#include "loadbalancingcontroller.h"
#include "locallist.h"
#include "plainstationservices.h"
#include "runningcostinfo.h"
#include "sessionsettings.h"
#include "stationfixture.h"
#include "stationpaths.h"
#include "strictlink.h"
#include "tokendbmanager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {
// The extra lines land inside [General], ahead of the [ocpp] header, so each must end with a line
// break or it would run into that header.
QByteArray settings(const QByteArray& general = {})
{
    return "[General]\nprotocol=NONE\nonlinetimeout=0\nchargeboxidentity=CP-1\n" + general +
           "[ocpp]\nWebSocketPingInterval=0\nTimeSource=ntp\n";
}

// An outlet with a session of its own, which records the costs it is given.
class CostOutlet : public StationOutlet {
public:
    using StationOutlet::StationOutlet;
    ChargeSession running;
    // Kept apart from the session, so that the outlet can still name its transaction after the
    // session has been cleared.
    int lastTransaction = 0;
    QStringList costs;

    // An outlet whose session is not valid reports none at all, as an idle outlet would.
    ChargeSession* session() override { return running.isValid() ? &running : nullptr; }
    int transactionId() override { return lastTransaction; }
    void setRunningCost(const RunningCostInfo& info) override
    {
        costs << QStringLiteral("running %1 %2").arg(info.transactionId).arg(info.cost);
    }
    void setFinalCost(double cost, QString priceText, QString qrCodeText) override
    {
        // The two texts are filled in by one arg() call, so a "%3" inside the price text would not
        // be replaced by the QR text.
        costs << QStringLiteral("final %1 %2 %3").arg(cost).arg(priceText, qrCodeText);
    }
    void startTransaction(int id)
    {
        running.setId(QUuid::createUuid());
        running.setConnectorId(port());
        running.setStartTime(QDateTime::currentDateTimeUtc());
        running.setOcppTransaction(id);
        // Both places get the id: the session for as long as it runs, lastTransaction for the time
        // after it.
        lastTransaction = id;
    }
};

// A whole station for one test. Members are built in the order of their declaration, so the
// settings exist before the outlets and the station. Keep config first and station last.
struct Station {
    explicit Station(const QByteArray& general = {})
        : config(settings(general), QByteArrayLiteral("[outlet]\nsize=0\n"))
        , station(std::make_unique<EmbeddedStation>())
    {
        station->addOutlet(&outlet1);
        station->addOutlet(&outlet2);
    }
    // The station was given plain pointers to the outlets, so it goes before them and before the
    // settings.
    ~Station() { station.reset(); }
    ConfigStore config;
    CostOutlet outlet1{1};
    CostOutlet outlet2{2};
    std::unique_ptr<EmbeddedStation> station;
};

// Stands in for the load-balancing controller. An unset root means that there is no tree to show,
// and requests counts how often client status was asked for.
class RecordingController : public Ocpp::LoadBalancingController {
public:
    std::optional<QJsonObject> root;
    int requests = 0;
    std::optional<QJsonObject> tree() const override { return root; }
    void requestClientStatus() override { ++requests; }
};

// Builds a DataTransfer payload. OCPP 1.6 defines "data" as a string, so an object is sent as its
// compact JSON text: an empty object becomes "{}", while a null value leaves the key out. Tests
// use that difference between empty data and no data.
QJsonObject transfer(const char* vendor, const char* message, const QJsonValue& data = {})
{
    QJsonObject payload{{"vendorId", vendor}, {"messageId", message}};
    if (data.isObject())
        payload.insert("data", QString::fromUtf8(
                                   QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact)));
    else if (data.isString())
        payload.insert("data", data);
    return payload;
}

// The reply as the test writes it: status and the data's text.
QString reply(const char* status, const QString& data = {})
{
    QJsonObject object{{"status", status}};
    // Tests for null, not for empty: reply("Accepted") has no "data" key, while an empty but
    // non-null text would add one. QJsonObject sorts its keys, so the text can be compared
    // directly with the answer.
    if (!data.isNull())
        object.insert("data", data);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The text is inserted without escaping, so it must not contain quotes or backslashes.
QString reason(const char* text)
{
    return QStringLiteral("{\"reason\":\"%1\"}").arg(QLatin1String(text));
}

// A test slot below has the same name, so members of the test class must write ::kirnetFile() to
// get the path.
QString kirnetFile()
{
    return StationPaths::configDir() + QStringLiteral("/kirnet.ini");
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// A file that cannot be opened reads as empty, so comparing with non-empty content also proves
// that the file exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The hash is sent as given, which lets a test pass a wrong or an empty one.
QJsonObject install(const QByteArray& content, const QString& hash)
{
    return transfer(
        "se.halvern", "KnIniInstall",
        QJsonObject{{"kirnet", QString::fromLatin1(content.toBase64())}, {"hash", hash}});
}

QString sha256(const QByteArray& content)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}
} // namespace

// The slots share one central system and the process-wide upgrade and diagnostics instances. Qt
// Test runs them in the order of declaration, and the last two leave a transfer hanging, so a new
// test that expects either instance to be idle belongs before them.
class TestServiceHandlers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void kirnetFile();
    void knStatus();
    void knClientStatus_data();
    void knClientStatus();
    void g100ResetFailure_data();
    void g100ResetFailure();
    void localList();
    void localListDisabled();
    void costs();
    void refusedLocations_data();
    void refusedLocations();
    void updateFirmwareRetries_data();
    void updateFirmwareRetries();
    void busyUpgradeLeftAlone();
    void diagnostics();

private:
    PlainStationServices m_plainServices;
    StationStandIns m_standIns;
    CentralSystemPeer m_peer;
};

void TestServiceHandlers::initTestCase()
{
    QVERIFY(m_standIns.start());
    // The system manager's stand-in writes the diagnostics archive where the handler finds it.
    const QDir root(m_standIns.sysmanager->root());
    QVERIFY(root.mkpath(QStringLiteral("mnt/data/etc")));
    QVERIFY(root.mkpath(QStringLiteral("mnt/data/sw")));
    qputenv("VT_ROOT", QFile::encodeName(root.path()));
    shortenOcppTimings();
    QVERIFY2(m_peer.start(), qPrintable(m_peer.error()));
    // These are calls that a station makes on its own, so they have standing answers for the whole
    // run; the tests only send calls in the other direction.
    m_peer.setAnswer(QStringLiteral("BootNotification"), LinkFixture::accepted());
    m_peer.setAnswer(QStringLiteral("FirmwareStatusNotification"), {});
    m_peer.setAnswer(QStringLiteral("DiagnosticsStatusNotification"), {});
}

void TestServiceHandlers::init()
{
    StationTimings::set(shortTimings());
    // The file is deleted before the remembered state is dropped. The other way round, a query in
    // between could pick up the previous test's file again.
    QFile::remove(::kirnetFile());
    KnUtil::forgetKirnetEnabled();
}

void TestServiceHandlers::cleanup()
{
    // g100ResetFailure() installs a lambda that refers to its local variables. Qt Test calls
    // cleanup() even after a failed check, so the lambda cannot be called once they are gone.
    KnUtil::setStateThreeReset({});
}

void TestServiceHandlers::cleanupTestCase()
{
    StationTimings::set(StationTimings());
    qunsetenv("VT_ROOT");
}

void TestServiceHandlers::kirnetFile()
{
    Station station;
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    const QByteArray first = "[kirnet]\nnodes=1\n";
    const QByteArray second = "[kirnet]\nnodes=2\n";

    QCOMPARE(link.answer("DataTransfer", transfer("se.halvern", "KnIniRetrieve")),
             reply("Rejected", reason("kirnet.ini does not exist")));
    QCOMPARE(link.answer("DataTransfer", install(first, sha256(first))), reply("Accepted"));
    QCOMPARE(readAll(::kirnetFile()), first);
    // The system's own tool reads the file back, which checks the stored bytes independently of
    // the helpers used to send them.
    QProcess sum;
    sum.start(QStringLiteral("sha256sum"), {::kirnetFile()});
    QVERIFY(sum.waitForFinished());
    QCOMPARE(QString::fromLatin1(sum.readAllStandardOutput()).section(' ', 0, 0), sha256(first));

    // The digest is compared as written.
    QCOMPARE(link.answer("DataTransfer", install(second, sha256(second).toUpper())),
             reply("Rejected", reason("hash mismatch")));
    QCOMPARE(readAll(::kirnetFile()), first);
    QString code;
    // Leaving the hash out breaks the message format and is answered with an OCPP error, whose
    // description is returned here. A wrong hash is a normal reply with the status Rejected.
    QCOMPARE(link.answer("DataTransfer",
                         transfer("se.halvern", "KnIniInstall",
                                  QJsonObject{{"kirnet", QString::fromLatin1(second.toBase64())}}),
                         &code),
             "Required field 'hash' is missing");
    QCOMPARE(code, "OccurenceConstraintViolation");

    // A write that fails (here: beyond the file size limit) leaves the old file whole.
    {
        const QByteArray large(64 * 1024, 'x');
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write fails with an error that the handler can report.
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // The content has 65536 bytes and the limit is 1024, so the write must fail part way. Only
        // the soft limit is lowered, because an unprivileged process could not raise the hard one
        // again.
        small.rlim_cur = 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The answer is stored and checked only after the limit and the signal handler are
        // restored. A failing QCOMPARE returns at once and would leave both in force for the
        // following tests.
        const QString answer = link.answer("DataTransfer", install(large, sha256(large)));
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
        QCOMPARE(answer, reply("Rejected", reason("could not write to file")));
        QCOMPARE(readAll(::kirnetFile()), first);
        // Listing the directory shows that no partly written temporary file was left beside the
        // old one.
        const QStringList left = QDir(StationPaths::configDir()).entryList(QDir::Files);
        QCOMPARE(left, QStringList{"kirnet.ini"});
    }

    // An empty hash is accepted without comparing digests; only the key itself is required.
    QCOMPARE(link.answer("DataTransfer", install(second, QString())), reply("Accepted"));
    QCOMPARE(
        link.answer("DataTransfer", transfer("se.halvern", "KnIniRetrieve")),
        reply("Accepted",
              QStringLiteral("{\"kirnet\":\"%1\"}").arg(QString::fromLatin1(second.toBase64()))));
    // The second round finds no file and is still accepted, so a repeated removal does no harm.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(link.answer("DataTransfer", transfer("se.halvern", "KnIniRemove")),
                 reply("Accepted", "{}"));
    QVERIFY(!QFile::exists(::kirnetFile()));
}

void TestServiceHandlers::knStatus()
{
    Station station;
    RecordingController controller;
    Ocpp::LoadBalancingController* running = nullptr;
    // The link gets a function, not a pointer, so that the controller is looked up when a request
    // arrives. The change of running below depends on it.
    StrictLink link(m_peer, station.station.get(), [&running] { return running; });
    QVERIFY(link.isReady());
    const QJsonObject request = transfer("se.halvern", "KnStatus");
    QCOMPARE(link.answer("DataTransfer", request), reply("Rejected", reason("No Kirnet present")));
    // The controller started after the backend was made.
    running = &controller;
    // A controller is present but has no tree yet, which is reported differently from having no
    // controller.
    QCOMPARE(link.answer("DataTransfer", request),
             reply("Rejected", reason("Kirnet configuration error")));
    controller.root =
        QJsonObject{{"id", "root"}, {"children", QJsonArray{QJsonObject{{"id", "a"}}}}};
    // The keys come back sorted, "children" before "id", since QJsonObject does not keep the order
    // of insertion.
    QCOMPARE(link.answer("DataTransfer", request),
             reply("Accepted", "{\"children\":[{\"id\":\"a\"}],\"id\":\"root\"}"));
}

void TestServiceHandlers::knClientStatus_data()
{
    QTest::addColumn<bool>("controller");
    QTest::addColumn<QByteArray>("extensions");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("requests");
    QTest::newRow("not the controller")
        << false << QByteArray("com.orvex.knclientstatus") << QString()
        << reply("Rejected", reason("No Kirnet present")) << 0;
    QTest::newRow("extension disabled")
        << true << QByteArray("") << QString() << reply("Rejected", reason("Disabled")) << 0;
    // This call takes no data, so any text is refused, and the controller must not have been
    // asked.
    QTest::newRow("data given") << true << QByteArray("com.orvex.knclientstatus") << "x"
                                << reply("Rejected", reason("NonHandledData")) << 0;
    QTest::newRow("accepted") << true << QByteArray("com.orvex.knclientstatus") << QString()
                              << reply("Accepted") << 1;
}

void TestServiceHandlers::knClientStatus()
{
    QFETCH(bool, controller);
    QFETCH(QByteArray, extensions);
    QFETCH(QString, data);
    QFETCH(QString, answer);
    QFETCH(int, requests);
    // Written before the station is made, so that the file is already there when the settings are
    // loaded.
    if (controller)
        QVERIFY(writeFile(::kirnetFile(), "[kirnet]\n"));
    Station station("localcontroller=" + QByteArray(controller ? "1" : "0") +
                    "\nCustomizationCtrlEnabled=" + extensions + "\n");
    // Offered only on a controller, and set once the store knows it is one.
    const bool set = station.config.manager->setValue(Setting::CustomizationCtrlEnabled,
                                                      QString::fromLatin1(extensions));
    // The setting may be refused on a station that is not a controller, so success is required
    // only in the other rows.
    QVERIFY(set || !controller);
    RecordingController recording;
    StrictLink link(m_peer, station.station.get(),
                    [&] { return controller ? &recording : nullptr; });
    QVERIFY(link.isReady());
    QCOMPARE(link.answer("DataTransfer", transfer("com.orvex", "KnClientStatus",
                                                  data.isNull() ? QJsonValue() : QJsonValue(data))),
             answer);
    // Checked in the refused rows too: a refusal that had already reached the controller would
    // count 1 instead of 0.
    QCOMPARE(recording.requests, requests);
}

void TestServiceHandlers::g100ResetFailure_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("answer");
    // The position is the result code of the reset, 0 to 7, and the texts are sent word for word,
    // so neither order nor wording can change freely.
    const char* const texts[] = {
        "Reset of MIL breach succeeded.",
        "Not running KIRNET",
        "Not running KIRNET with MIL support",
        "Internal error; database.",
        "No reset needed (not locked).",
        "Cannot Reset, time since breach is not >=4 hours",
        "Cannot reset, maximum allowed resets per 30 day period reached.",
        "Permanently locked. Lockout needs to be resolved by Orvex.",
    };
    // Two codes count as success: 0, the reset was done, and 4, there was nothing to reset.
    for (int i = 0; i < 8; ++i)
        QTest::addRow("%d", i) << i
                               << reply(i == 0 || i == 4 ? "Accepted" : "Rejected",
                                        QString::fromLatin1(texts[i]));
    // 9 lies outside the table and gets the general text.
    QTest::newRow("other") << 9 << reply("Rejected", "Internal error.");
    // Without the load-balancing controller's rules: this station runs none.
    QTest::newRow("no controller") << -1 << reply("Rejected", "Not running KIRNET");
}

void TestServiceHandlers::g100ResetFailure()
{
    QFETCH(int, result);
    QFETCH(QString, answer);
    int resets = 0;
    // A negative result means that no reset function is installed, which is the row without a
    // controller.
    if (result >= 0)
        KnUtil::setStateThreeReset([&] {
            ++resets;
            return result;
        });
    Station station;
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    QCOMPARE(link.answer("DataTransfer", transfer("com.orvex", "G100ResetFailure")), answer);
    // One request must run the reset exactly once, whatever its result.
    QCOMPARE(resets, result >= 0 ? 1 : 0);
}

void TestServiceHandlers::localList()
{
    Station station;
    LocalList list(station.config.manager.get());
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    const QJsonObject full{
        {"listVersion", 4},
        {"updateType", "Full"},
        {"localAuthorizationList",
         QJsonArray{
             QJsonObject{{"idTag", "AB12"}, {"idTagInfo", QJsonObject{{"status", "Accepted"}}}},
             QJsonObject{{"idTag", "CD34"}, {"idTagInfo", QJsonObject{{"status", "Blocked"}}}}}}};
    QCOMPARE(link.answer("DataTransfer", transfer("se.halvern", "SendLocalList", full)),
             reply("Accepted"));
    const QString got = link.answer("DataTransfer", transfer("se.halvern", "GetLocalList"));
    // The list is JSON text within a JSON string, so the reply is parsed first and its "data" text
    // after that.
    const QJsonObject data =
        QJsonDocument::fromJson(
            QJsonDocument::fromJson(got.toUtf8()).object().value("data").toString().toUtf8())
            .object();
    QCOMPARE(data.value("listVersion").toInt(), 4);
    QStringList tags;
    // The returned entries name the tag "IdToken", while the list was sent with "idTag".
    for (const QJsonValue& each : data.value("localAuthorizationList").toArray())
        tags << each.toObject().value("IdToken").toString() + " " +
                    each.toObject().value("idTagInfo").toObject().value("status").toString();
    // The order of the returned entries is not part of the contract.
    tags.sort();
    QCOMPARE(tags, (QStringList{"AB12 Accepted", "CD34 Blocked"}));

    // The list is already at version 4, so an update with the same number is stale. The refusal
    // names the current version, from which the sender can work out the next one.
    QJsonObject stale{{"listVersion", 4}, {"updateType", "Differential"}};
    QCOMPARE(link.answer("DataTransfer", transfer("se.halvern", "SendLocalList", stale)),
             reply("Rejected", "{\"currentVersion\":4,\"reason\":\"VersionMismatch\"}"));
}

// A disabled list stores nothing, and says so.
void TestServiceHandlers::localListDisabled()
{
    Station station;
    // Switched off before the list is made, so that it is disabled from the start.
    QVERIFY(station.config.manager->setValue(Setting::LocalAuthListEnabled, false));
    LocalList list(station.config.manager.get());
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    const QJsonObject full{{"listVersion", 4}, {"updateType", "Full"}};
    QCOMPARE(link.answer("DataTransfer", transfer("se.halvern", "SendLocalList", full)),
             reply("Rejected", reason("Failed")));
    const QString got = link.answer("DataTransfer", transfer("se.halvern", "GetLocalList"));
    // Version -1 marks a disabled list; 0 would mean an empty one in OCPP 1.6.
    QCOMPARE(got, reply("Accepted", "{\"listVersion\":-1,\"localAuthorizationList\":[]}"));
}

void TestServiceHandlers::costs()
{
    Station station;
    // The transaction runs on the second outlet, so a search that stopped at the first would fail.
    station.outlet2.startTransaction(12);
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    const QJsonObject running{
        {"transactionId", 12}, {"timestamp", "2024-05-01T12:00:00Z"},
        {"meterValue", 1500},  {"cost", 1.25},
        {"state", "Charging"}, {"chargingPrice", QJsonObject{{"kWhPrice", 0.3}}}};
    QCOMPARE(link.answer("DataTransfer", transfer("com.orvex", "RunningCost", running)),
             reply("Accepted"));
    QCOMPARE(station.outlet2.costs, QStringList{"running 12 1.25"});
    QJsonObject unknown = running;
    unknown.insert("transactionId", 13);
    QCOMPARE(link.answer("DataTransfer", transfer("com.orvex", "RunningCost", unknown)),
             reply("Rejected", reason("InvalidTransactionId")));
    // An empty object arrives as the text "{}" and is refused as unusable data, not reported as a
    // record with missing fields.
    QCOMPARE(link.answer("DataTransfer", transfer("com.orvex", "RunningCost", QJsonObject())),
             reply("Rejected", reason("NonHandledData")));
    QCOMPARE(link.answer("DataTransfer", transfer("com.orvex", "FinalCost", QJsonObject())),
             reply("Rejected", reason("NonHandledData")));
    QJsonObject badField = running;
    badField.insert("cost", "much");
    QString code;
    link.answer("DataTransfer", transfer("com.orvex", "RunningCost", badField), &code);
    // Only the kind of error matters here; parseErrors() in the running cost tests checks the
    // exact codes field by field.
    QVERIFY2(code.endsWith("Violation"), qPrintable(code));
    // Still the one entry from the accepted call: none of the refused ones reached the outlet.
    QCOMPARE(station.outlet2.costs.size(), 1);

    // The session has ended; its outlet still knows the transaction.
    station.outlet2.running = ChargeSession();
    const QJsonObject final{{"transactionId", 12}, {"cost", 2.5}, {"priceText", "2.50 EUR"}};
    QCOMPARE(link.answer("DataTransfer", transfer("com.orvex", "FinalCost", final)),
             reply("Accepted"));
    // The text ends in a blank because no QR code text was sent.
    QCOMPARE(station.outlet2.costs.last(), "final 2.5 2.50 EUR ");
    QJsonObject otherFinal = final;
    otherFinal.insert("transactionId", 99);
    QCOMPARE(link.answer("DataTransfer", transfer("com.orvex", "FinalCost", otherFinal)),
             reply("Rejected", reason("InvalidTransactionId")));
}

void TestServiceHandlers::refusedLocations_data()
{
    QTest::addColumn<QString>("location");
    // Sent raw: strict mode sends only a URI.
    QTest::addColumn<bool>("raw");
    // A location that is no absolute URI breaks the schema; the others are left unanswered.
    QTest::addColumn<QString>("answer");
    QTest::newRow("file URL") << "file:///x" << false << "{}";
    QTest::newRow("local path") << "/x" << true
                                << "Field 'location' does not contain an absolute URI";
    QTest::newRow("other scheme") << "gopher://127.0.0.1/x" << false << "{}";
}

void TestServiceHandlers::refusedLocations()
{
    QFETCH(QString, location);
    QFETCH(bool, raw);
    QFETCH(QString, answer);
    Station station;
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    FirmwareUpgrade& upgrade = FirmwareUpgrade::instance();
    // The upgrade is one instance for the whole process, so values from an earlier row are cleared
    // before the check for unchanged ones.
    upgrade.resetRequest();
    QCOMPARE(link.answer(
                 "UpdateFirmware",
                 {{"location", location}, {"retrieveDate", "2030-01-01T00:00:00Z"}, {"retries", 7}},
                 nullptr, raw),
             answer);
    // The request asked for 7. Finding 3, the default, shows that a refused location leaves the
    // rest of the request unused as well.
    QCOMPARE(upgrade.retries(), 3);
    QVERIFY(!upgrade.isStartPending());
    // The same location must be refused by the diagnostics call in the same way, without starting
    // an upload.
    QCOMPARE(link.answer("GetDiagnostics", {{"location", location}}, nullptr, raw), answer);
    QCOMPARE(DiagnosticsHandler::instance().state(), DiagnosticsHandler::Idle);
}

void TestServiceHandlers::updateFirmwareRetries_data()
{
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("retryInterval");
    QTest::newRow("absent") << QJsonObject() << 3 << 30;
    // Zero is not the same as absent for the interval: it gives 3600, while a missing one gives
    // 30. Zero retries give 3, as if the field were missing.
    QTest::newRow("zero") << QJsonObject{{"retries", 0}, {"retryInterval", 0}} << 3 << 3600;
    QTest::newRow("given") << QJsonObject{{"retries", 5}, {"retryInterval", 60}} << 5 << 60;
}

void TestServiceHandlers::updateFirmwareRetries()
{
    QFETCH(QJsonObject, extra);
    QFETCH(int, retries);
    QFETCH(int, retryInterval);
    Station station;
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    QString code;
    // Sent raw because strict mode would not send a request that lacks a required field.
    QCOMPARE(
        link.answer("UpdateFirmware", {{"location", "http://127.0.0.1:9/fw.bin"}}, &code, true),
        "Required field 'retrieveDate' is missing");
    QCOMPARE(code, "OccurenceConstraintViolation");
    // The far date keeps the upgrade waiting, so its values can be read before any download
    // starts. The next row's request then replaces the waiting one.
    QJsonObject request{{"location", "http://127.0.0.1:9/fw.bin"},
                        {"retrieveDate", "2099-01-01T00:00:00Z"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        request.insert(it.key(), it.value());
    QCOMPARE(link.answer("UpdateFirmware", request), "{}");
    FirmwareUpgrade& upgrade = FirmwareUpgrade::instance();
    QCOMPARE(upgrade.retries(), retries);
    QCOMPARE(upgrade.retryInterval(), retryInterval);
    QCOMPARE(upgrade.retrieveDate(), QDateTime(QDate(2099, 1, 1), QTime(0, 0), Qt::UTC));
    QVERIFY(upgrade.isStartPending());
}

// A download that hangs on a server that never answers keeps the upgrade running.
void TestServiceHandlers::busyUpgradeLeftAlone()
{
    // The server listens but never accepts or answers. The system completes the connection, so the
    // client waits for data instead of failing at once.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    Station station;
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    const QString location = QStringLiteral("http://127.0.0.1:%1/fw.bin").arg(silent.serverPort());
    // The retrieve date has passed, so the download starts without waiting for a timer.
    QCOMPARE(link.answer("UpdateFirmware", {{"location", location},
                                            {"retrieveDate", "2020-01-01T00:00:00Z"},
                                            {"retries", 2},
                                            {"retryInterval", 40}}),
             "{}");
    FirmwareUpgrade& upgrade = FirmwareUpgrade::instance();
    QVERIFY(CentralSystemPeer::waitFor(
        [&] { return upgrade.state() == FirmwareUpgrade::Downloading; }, 5000));
    // The second request also gets the empty reply, so the sender cannot tell from it that nothing
    // was changed. That shows only in the values below: 2 retries and not 9, an interval of 40,
    // and no start waiting.
    QCOMPARE(link.answer("UpdateFirmware", {{"location", "http://127.0.0.1:9/other.bin"},
                                            {"retrieveDate", "2099-01-01T00:00:00Z"},
                                            {"retries", 9}}),
             "{}");
    QCOMPARE(upgrade.state(), FirmwareUpgrade::Downloading);
    QCOMPARE(upgrade.retries(), 2);
    QCOMPARE(upgrade.retryInterval(), 40);
    QVERIFY(!upgrade.isStartPending());
}

// The system manager's stand-in assembles into the same root; the upload then hangs on a
// server that never answers. A second request meanwhile gets no file and changes nothing.
void TestServiceHandlers::diagnostics()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    Station station;
    StrictLink link(m_peer, station.station.get());
    QVERIFY(link.isReady());
    DiagnosticsHandler& diagnostics = DiagnosticsHandler::instance();
    // The first function supplies the station's name, which appears in the archive's file name
    // below.
    diagnostics.setStationLink({[] { return QStringLiteral("CP-1"); }, {}});
    QCOMPARE(diagnostics.state(), DiagnosticsHandler::Idle);
    const QString location = QStringLiteral("ftp://127.0.0.1:%1/up/").arg(silent.serverPort());
    const QString first = link.answer(
        "GetDiagnostics",
        {{"location", location}, {"retries", 0}, {"startTime", "2024-01-01T00:00:00Z"}});
    // This variable hides the helper reply() for the rest of the function.
    const QJsonObject reply = QJsonDocument::fromJson(first.toUtf8()).object();
    QCOMPARE(reply.value("fileName").toString(), diagnostics.fileName());
    // The name holds the station and the start time that was asked for, hence "since-2024".
    QVERIFY2(diagnostics.fileName().startsWith("diagnostics-for-CP-1-since-2024"),
             qPrintable(first));
    // The archive is assembled first, so the upload begins some time after the reply. The second
    // request must wait for that in order to meet a busy handler.
    QVERIFY(CentralSystemPeer::waitFor(
        [&] { return diagnostics.state() == DiagnosticsHandler::Uploading; }, 5000));
    QCOMPARE(link.answer("GetDiagnostics", {{"location", location}}), "{}");
    // Compared with the name from the first reply, which the second request must not have
    // replaced.
    QCOMPARE(reply.value("fileName").toString(), diagnostics.fileName());
    QCOMPARE(diagnostics.state(), DiagnosticsHandler::Uploading);
}

QTEST_GUILESS_MAIN(TestServiceHandlers)
#include "tst_servicehandlers.moc"
