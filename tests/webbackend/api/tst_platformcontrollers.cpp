// The platform identity, the platform settings file and the production endpoints over HTTPS
// against the system-manager stand-in, which rewrites platform.conf, and a fuse fixture.

#include "busnames.h"
#include "config.h"
#include "dbusinterfaces.h"
#include "dbustimings.h"
#include "httprouter.h"
#include "platformcfgcontroller.h"
#include "productioncontroller.h"
#include "standin.h"
#include "sysmanagerseams.h"
#include "testbus.h"
#include "testpaths.h"
#include "ubootenv.h"
#include "webdbustestsupport.h"
#include "webdbustypes.h"
#include "webtestsupport.h"

#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <future>
#include <sys/stat.h>

namespace {

const QString RestrictedIface = QStringLiteral("com.orvex.Restricted");

QByteArray jsonString(const char* text)
{
    return QByteArray("\"") + text + "\"";
}

// 6 banks of 8 words, each word its index times 0x01010101 unless set.
QByteArray fuseImage(std::optional<std::uint32_t> productionWord)
{
    QByteArray image(192, '\0');
    for (int i = 0; i < 48; ++i) {
        const std::uint32_t word = std::uint32_t(i) * 0x01010101u;
        std::memcpy(image.data() + i * 4, &word, 4);
    }
    if (productionWord)
        std::memcpy(image.data() + 152, &*productionWord, 4);
    return image;
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(path.toLocal8Bit().constData(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

} // namespace

class TestPlatformControllers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void vendors_data();
    void vendors();
    void modelLists_data();
    void modelLists();
    void setModel_data();
    void setModel();
    void identityTexts_data();
    void identityTexts();
    void platformIni();
    void platformIniUpload();
    void platformIniMergeRefusals_data();
    void platformIniMergeRefusals();
    void security_data();
    void security();
    void lockedStaysLocked();
    void fuses_data();
    void fuses();
    void packageUpload();
    void packageRefusals();
    void cutPackageNeverRuns();
    void oneUploadAtATime();
    void noSystemManager();

private:
    void setEnvironment(const QByteArray& lines);
    bool setProperty(const QString& path, const QString& iface, const QString& name,
                     const QVariant& value);
    QStringList calls(const QString& filter);
    CurlAnswer post(const QString& path, const QByteArray& body, TestServer* server = nullptr);
    CurlAnswer get(const QString& path) { return curl({m_server->url(path)}); }
    // A production controller made now, on its own server (its locked flag is its own).
    std::unique_ptr<TestServer> productionServer(bool devImage = false, bool tls = true);
    QString fuseFile() const { return m_root.path() + "/sys/bus/nvmem/devices/imx-ocotp0/nvmem"; }
    QString package() const { return m_root.path() + "/var/tmp/ppa.bin"; }

    TestBus m_bus;
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    std::unique_ptr<StandIn> m_sysManager;
    std::shared_ptr<DBusInterfaces> m_interfaces;
    std::shared_ptr<Config> m_config;
    std::shared_ptr<UbootEnv> m_env;
    std::unique_ptr<TestServer> m_server;
    std::shared_ptr<ProductionController> m_production;
};

void TestPlatformControllers::initTestCase()
{
    QVERIFY(m_bus.start());
    registerWebBackendDBusTypes();
    DBusTimings::set({3000, 3000, 3000});
    QString error;
    QVERIFY2(startStandIns({{&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager}}, &error),
             qPrintable(error));
    for (const char* folder : {"/tmp", "/var/tmp", "/mnt/data/etc"})
        QVERIFY(QDir().mkpath(m_root.path() + folder));
    qputenv("VT_ROOT", m_root.path().toLocal8Bit());
    const QString configFile = m_work.filePath(QStringLiteral("config.json"));
    QVERIFY(writeBytes(configFile, "{\"server\":{}}"));
    m_config = std::make_shared<Config>(configFile.toStdString(), false);
    QCOMPARE(QString::fromStdString(*m_config->platformIni),
             m_root.path() + "/mnt/data/etc/platform.ini");
    m_interfaces = std::make_shared<DBusInterfaces>();
    // The view of the file the stand-in rewrites.
    m_env =
        std::make_shared<UbootEnv>(std::make_shared<SysManagerSeams>(m_interfaces),
                                   (m_sysManager->root() + "/var/tmp/platform.conf").toStdString());
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<PlatformcfgController>(m_config, m_env));
    m_server = std::make_unique<TestServer>(router);
    QVERIFY2(m_server->start(&error), qPrintable(error));
}

void TestPlatformControllers::init()
{
    if (m_sysManager)
        QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
}

void TestPlatformControllers::cleanupTestCase()
{
    m_server.reset();
    m_interfaces.reset();
}

void TestPlatformControllers::setEnvironment(const QByteArray& lines)
{
    QVERIFY(writeBytes(m_sysManager->root() + "/var/tmp/platform.conf", lines));
    m_env->reload();
}

bool TestPlatformControllers::setProperty(const QString& path, const QString& iface,
                                          const QString& name, const QVariant& value)
{
    return succeeded(m_sysManager->control().SetProperty(path, iface, name, QDBusVariant(value)));
}

QStringList TestPlatformControllers::calls(const QString& filter)
{
    QDBusPendingReply<QStringList> reply = m_sysManager->control().Calls();
    reply.waitForFinished();
    return reply.value().filter(filter);
}

CurlAnswer TestPlatformControllers::post(const QString& path, const QByteArray& body,
                                         TestServer* server)
{
    const QString file = m_work.filePath(QStringLiteral("body"));
    writeBytes(file, body);
    return curl({"-H", "Content-Type: application/json", "--data-binary", "@" + file,
                 (server ? server : m_server.get())->url(path)});
}

std::unique_ptr<TestServer> TestPlatformControllers::productionServer(bool devImage, bool tls)
{
    auto config = std::make_shared<Config>(*m_config);
    config->isDevImage = devImage;
    m_production = std::make_shared<ProductionController>(m_interfaces, config);
    auto router = std::make_shared<HttpRouter>();
    router->addController(m_production);
    auto server = std::make_unique<TestServer>(router, tls);
    QString error;
    if (!server->start(&error))
        qWarning() << error;
    return server;
}

void TestPlatformControllers::vendors_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("stored"); // vendor read back

    QTest::newRow("empty") << QByteArray(R"({"vendor":""})") << 400 << jsonString("no vendor set")
                           << "Orvex";
    QTest::newRow("missing") << QByteArray("{}") << 400 << jsonString("no vendor set") << "Orvex";
    QTest::newRow("wrong case") << QByteArray(R"({"vendor":"velmar"})") << 400
                                << jsonString("invalid vendor set") << "Orvex";
    QTest::newRow("known") << QByteArray(R"({"vendor":"Tarsk","status":"x"})") << 200
                           << QByteArray(R"({"vendor":"Tarsk","status":"OK"})") << "Tarsk";
}

void TestPlatformControllers::vendors()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, stored);
    setEnvironment("vendor=Orvex\nserialno=S1\n");
    const CurlAnswer reply = post("/api/platformcfg/setvendor", body);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, answer);
    QCOMPARE(calls("SetFwEnvVariable").size(), status == 200 ? 1 : 0);
    QCOMPARE(get("/api/platformcfg/getvendor").body,
             QByteArray(R"({"vendor":")" + stored.toUtf8() + "\"}"));
    // The other lines of the file stay.
    QCOMPARE(m_env->get("serialno"), std::string("S1"));
    QCOMPARE(get("/api/platformcfg/getVendorList").body,
             QByteArray(R"({"vendors":["Orvex","Orvex E-Mobility","Halvern","Velmar","Tarsk",)"
                        R"("Dunmere"]})"));
}

void TestPlatformControllers::modelLists_data()
{
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QByteArray>("models");
    QTest::addColumn<QByteArray>("model");

    const QByteArray defaults(R"("KTR100","KTR75","Halvern Arc, v1","Halvern Arc, v2",)"
                              R"("Halvern Arc, v3","Halvern Arc, v3m","HGM100, v1")");
    QTest::newRow("no vendor") << QByteArray("model=KTR75\nmodelversion=N/A\n")
                               << QByteArray("[" + defaults + "]") << QByteArray("KTR75");
    QTest::newRow("Tarsk") << QByteArray("vendor=Tarsk\nmodel=KTR75\nmodelversion=v3\n")
                           << QByteArray(R"(["TARSK ONE"])") << QByteArray("KTR75, v3");
    QTest::newRow("Velmar") << QByteArray("vendor=Velmar\n") << QByteArray(R"(["PX3","PX4"])")
                            << QByteArray(", ");
    QTest::newRow("Dunmere") << QByteArray("vendor=Dunmere\nmodel=PX310\nmodelversion=N/A\n")
                             << QByteArray(R"(["PX310","PX410"])") << QByteArray("PX310");
    QTest::newRow("Halvern with an NIA model")
        << QByteArray("vendor=Halvern\nmodel=NIA\nmodelversion=v1\n")
        << QByteArray(R"(["KTR100","KTR75","Halvern Arc, v1","NIA, v1"])") << QByteArray("NIA, v1");
    QTest::newRow("Orvex with an NIA model")
        << QByteArray("vendor=Orvex\nmodel=NIA 2\nmodelversion=N/A\n")
        << QByteArray("[" + defaults + R"(,"NIA 2"])") << QByteArray("NIA 2");
}

void TestPlatformControllers::modelLists()
{
    QFETCH(QByteArray, environment);
    QFETCH(QByteArray, models);
    QFETCH(QByteArray, model);
    setEnvironment(environment);
    CurlAnswer reply = get("/api/platformcfg/getVendorModelList");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"models":)" + models + "}"));
    reply = get("/api/platformcfg/getmodel");
    QCOMPARE(reply.body, QByteArray(R"({"model":")" + model + "\"}"));
}

void TestPlatformControllers::setModel_data()
{
    QTest::addColumn<QByteArray>("vendor");
    QTest::addColumn<QByteArray>("posted");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("readBack"); // getmodel afterwards

    QTest::newRow("with version") << QByteArray() << QByteArray("Halvern Arc, v2") << 200
                                  << QByteArray(R"({"model":"Halvern Arc","status":"OK"})")
                                  << "Halvern Arc, v2";
    QTest::newRow("without version")
        << QByteArray() << QByteArray("KTR100") << 200
        << QByteArray(R"({"model":"KTR100","status":"OK"})") << "KTR100";
    QTest::newRow("not in the list") << QByteArray() << QByteArray("Halvern Arc,v3m") << 400
                                     << jsonString("invalid model set") << "Old, v0";
    QTest::newRow("not of this vendor") << QByteArray("Velmar") << QByteArray("Halvern Arc, v3m")
                                        << 400 << jsonString("invalid model set") << "Old, v0";
    QTest::newRow("empty") << QByteArray() << QByteArray() << 400 << jsonString("no model set")
                           << "Old, v0";
}

void TestPlatformControllers::setModel()
{
    QFETCH(QByteArray, vendor);
    QFETCH(QByteArray, posted);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QString, readBack);
    setEnvironment("vendor=" + vendor + "\nmodel=Old\nmodelversion=v0\n");
    const CurlAnswer reply = post("/api/platformcfg/setmodel", R"({"model":")" + posted + "\"}");
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, answer);
    QCOMPARE(calls("SetFwEnvVariable").size(), status == 200 ? 2 : 0);
    QCOMPARE(get("/api/platformcfg/getmodel").body,
             QByteArray(R"({"model":")" + readBack.toUtf8() + "\"}"));
}

void TestPlatformControllers::identityTexts_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");

    const struct {
        const char* endpoint;
        const char* field;
        const char* empty;
        const char* invalid;
    } kinds[] = {
        {"setserialno", "serialno", "no serial number set", "invalid serial number set"},
        {"setmfgdate", "mfgdate", "no Manufacture date set", "invalid Manufacture date set"}};
    for (const auto& kind : kinds) {
        const QString ep = QString::fromLatin1(kind.endpoint);
        const auto ok = [&](const QString& text) {
            return QByteArray("{\"") + kind.field + "\":\"" + text.toUtf8() +
                   "\",\"status\":\"OK\"}";
        };
        QTest::addRow("%s plain", kind.endpoint)
            << ep << "KS-2026-0042" << 200 << ok("KS-2026-0042");
        QTest::addRow("%s 64 characters", kind.endpoint)
            << ep << QString(64, 'x') << 200 << ok(QString(64, 'x'));
        QTest::addRow("%s empty", kind.endpoint) << ep << "" << 400 << jsonString(kind.empty);
        QTest::addRow("%s 65 characters", kind.endpoint)
            << ep << QString(65, 'x') << 400 << jsonString(kind.invalid);
        QTest::addRow("%s line feed", kind.endpoint)
            << ep << "A1\nvendor=X" << 400 << jsonString(kind.invalid);
        QTest::addRow("%s equals", kind.endpoint) << ep << "a=b" << 400 << jsonString(kind.invalid);
        QTest::addRow("%s tab", kind.endpoint) << ep << "a\tb" << 400 << jsonString(kind.invalid);
    }
}

void TestPlatformControllers::identityTexts()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, text);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    setEnvironment("vendor=Orvex\n");
    const QString field = endpoint == "setserialno" ? "serialno" : "mfgdate";
    QJsonObject body{{field, text}};
    const CurlAnswer reply =
        post("/api/platformcfg/" + endpoint, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, answer);
    const QStringList sent = calls("SetFwEnvVariable");
    if (status == 200) {
        QCOMPARE(sent.size(), 1);
        QCOMPARE(m_env->get(field.toStdString()), text.toStdString());
    } else {
        QCOMPARE(sent, QStringList());
        QCOMPARE(m_env->get(field.toStdString()), std::string());
        QCOMPARE(m_env->get("vendor"), std::string("Orvex"));
    }
}

void TestPlatformControllers::platformIni()
{
    const QString ini = QString::fromStdString(*m_config->platformIni);
    QFile::remove(ini);
    QCOMPARE(get("/api/platformcfg/get").body, QByteArray("{}"));
    CurlAnswer reply = get("/api/platformcfg/download");
    QCOMPARE(reply.status, 404);
    QCOMPARE(reply.body, QByteArray("File not found."));

    QVERIFY(writeBytes(ini, "[outlet]\nsize=1\ntype=socket\n\n[modem]\napn=internet\n"));
    reply = post("/api/platformcfg/update", R"({"outlet":{"size":"2"}})");
    QCOMPARE(reply.status, 200);
    const QJsonObject view = QJsonDocument::fromJson(reply.body).object();
    QCOMPARE(view.value("outlet").toObject().value("size").toString(), QStringLiteral("2"));
    QCOMPARE(view.value("outlet").toObject().value("type").toString(), QStringLiteral("socket"));
    QCOMPARE(view.value("modem").toObject().value("apn").toString(), QStringLiteral("internet"));
    QCOMPARE(QJsonDocument::fromJson(get("/api/platformcfg/get").body).object(), view);

    // Refused merges leave the file as it is.
    const QByteArray before = readBytes(ini);
    for (const QByteArray& bad :
         {QByteArray("{\"outlet\":"), QByteArray(R"({"outlet":{"size":2}})"), QByteArray("null"),
          QByteArray(R"({"outlet":{"a\nb":"1"}})")}) {
        reply = post("/api/platformcfg/update", bad);
        QVERIFY2(reply.status == 400 || reply.status == 500, bad.constData());
        QCOMPARE(readBytes(ini), before);
    }
    reply = get("/api/platformcfg/download");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, before);
}

void TestPlatformControllers::platformIniUpload()
{
    const QString ini = QString::fromStdString(*m_config->platformIni);
    QVERIFY(writeBytes(ini, "[outlet]\nsize=1\n"));
    const QString upload = m_work.filePath(QStringLiteral("upload.ini"));
    const QByteArray content("[outlet]\nsize=2\n[hwfeatures]\nrfid_devices=1");
    QVERIFY(writeBytes(upload, content));
    CurlAnswer reply = curl({"-F", "upload=@" + upload, m_server->url("/api/platformcfg/upload")});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"status":"OK"})"));
    QCOMPARE(readBytes(ini), content);

    // Only the keys the station's programs read from this file, with values the station takes.
    for (const auto& [refused, reason] :
         {std::pair{QByteArray("[outlet]\nsize=2\n[meter]\ntype=none"), "unknown key meter/type"},
          std::pair{QByteArray("[General]\nfuse=16\n"), "unknown key fuse"},
          std::pair{QByteArray("[outlet]\n1\\fuse_check=maybe\n"),
                    "invalid value of outlet/1/fuse_check"},
          std::pair{QByteArray("[outlet]\nsize=2\n1\\fuse=300\n"),
                    "invalid value of outlet/1/fuse"},
          std::pair{QByteArray("[outlet]\nsize=99\n"), "invalid value of outlet/size"},
          std::pair{QByteArray("[hwfeatures]\nrfid_devices=-1\n"),
                    "invalid value of hwfeatures/rfid_devices"}}) {
        QVERIFY(writeBytes(upload, refused));
        reply = curl({"-F", "upload=@" + upload, m_server->url("/api/platformcfg/upload")});
        QCOMPARE(reply.status, 400);
        QVERIFY2(reply.body.contains(QByteArray("message=Invalid settings file: ") + reason + "\n"),
                 reply.body.constData());
        QCOMPARE(readBytes(ini), content);
    }

    // The example platform file of the development run is taken whole.
    const QString example = TestPaths::source(QStringLiteral("dist/examples/etc/platform.ini"));
    reply = curl({"-F", "upload=@" + example, m_server->url("/api/platformcfg/upload")});
    QVERIFY2(reply.status == 200, reply.body.constData());
    QVERIFY(writeBytes(ini, content));

    QVERIFY(writeBytes(upload, QByteArray(65536, 'x')));
    reply = curl({"-F", "upload=@" + upload, m_server->url("/api/platformcfg/upload")});
    QCOMPARE(reply.status, 400);
    QVERIFY(reply.body.contains("message=File is too large\n"));
    QVERIFY(writeBytes(upload, "[x]\n"));
    reply = curl({"-F", "other=@" + upload, m_server->url("/api/platformcfg/upload")});
    QCOMPARE(reply.status, 400);
    QVERIFY(reply.body.contains("upload is null"));
    QCOMPARE(readBytes(ini), content);
    QCOMPARE(QDir(m_root.path() + "/tmp").entryList(QDir::Files), QStringList());
}

// The merge checks as the upload does: a refusal names the section, key or value.
void TestPlatformControllers::platformIniMergeRefusals_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("size banana") << QByteArray(R"({"outlet":{"size":"banana"}})")
                                 << QByteArray("invalid value of outlet/size");
    QTest::newRow("fuse -3") << QByteArray(R"({"outlet":{"1\\fuse":"-3"}})")
                             << QByteArray("invalid value of outlet/1/fuse");
    // The control unit holds the rating in 8 bits; an AC outlet takes 6 to 63 A.
    QTest::newRow("fuse 300") << QByteArray(R"({"outlet":{"1\\fuse":"300"}})")
                              << QByteArray("invalid value of outlet/1/fuse");
    QTest::newRow("fuse 64") << QByteArray(R"({"outlet":{"2\\fuse":"64"}})")
                             << QByteArray("invalid value of outlet/2/fuse");
    QTest::newRow("fuse 5") << QByteArray(R"({"outlet":{"1\\fuse":"5"}})")
                            << QByteArray("invalid value of outlet/1/fuse");
    QTest::newRow("size 99") << QByteArray(R"({"outlet":{"size":"99"}})")
                             << QByteArray("invalid value of outlet/size");
    QTest::newRow("size 3") << QByteArray(R"({"outlet":{"size":"3"}})")
                            << QByteArray("invalid value of outlet/size");
    QTest::newRow("readers -1") << QByteArray(R"({"hwfeatures":{"rfid_devices":"-1"}})")
                                << QByteArray("invalid value of hwfeatures/rfid_devices");
    QTest::newRow("readers 3") << QByteArray(R"({"hwfeatures":{"rfid_devices":"3"}})")
                               << QByteArray("invalid value of hwfeatures/rfid_devices");
    QTest::newRow("unknown section")
        << QByteArray(R"({"nosuch":{"a":"1"}})") << QByteArray("unknown section nosuch");
    QTest::newRow("key of the station file")
        << QByteArray(R"({"General":{"fuse":"16"}})") << QByteArray("unknown key fuse");
}

void TestPlatformControllers::platformIniMergeRefusals()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, reason);
    const QString ini = QString::fromStdString(*m_config->platformIni);
    const QByteArray content("[outlet]\nsize=1\n1\\fuse=16\n");
    QVERIFY(writeBytes(ini, content));
    const CurlAnswer reply = post("/api/platformcfg/update", body);
    QCOMPARE(reply.status, 400);
    QVERIFY2(reply.body.contains("message=Invalid setting: " + reason + "\n"),
             reply.body.constData());
    QCOMPARE(readBytes(ini), content);
    // The same values the station takes are merged.
    QCOMPARE(post("/api/platformcfg/update", R"({"outlet":{"size":"2","1\\fuse":"20"}})").status,
             200);
    QVERIFY(readBytes(ini).contains("size=2\n1\\fuse=20\n"));
}

void TestPlatformControllers::security_data()
{
    QTest::addColumn<bool>("devImage");
    QTest::addColumn<QByteArray>("image"); // empty: no fuse file
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("uploadStatus");

    QTest::newRow("fuse blown") << false << fuseImage(0x80000001u) << "Locked" << 404;
    QTest::newRow("fuse not blown") << false << fuseImage(0xFFFFFFFEu) << "Open" << 200;
    QTest::newRow("no fuse file") << false << QByteArray() << "Locked" << 404;
    QTest::newRow("file too short") << false << fuseImage(0).left(150) << "Locked" << 404;
    QTest::newRow("development image, no file") << true << QByteArray() << "Open" << 200;
}

void TestPlatformControllers::security()
{
    QFETCH(bool, devImage);
    QFETCH(QByteArray, image);
    QFETCH(QString, state);
    QFETCH(int, uploadStatus);
    QFile::remove(fuseFile());
    if (!image.isEmpty())
        QVERIFY(writeBytes(fuseFile(), image));
    LogCapture log;
    auto server = productionServer(devImage);
    CurlAnswer reply = curl({server->url("/api/production/security")});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"status":")" + state.toUtf8() + "\"}"));
    if (QByteArray(QTest::currentDataTag()) == "no fuse file")
        QVERIFY(log.contains("<3>[_updateProductionFuseStatus] Failed to get production fuse "
                             "word, assuming device is locked!"));

    QFile::remove(package());
    const QString file = m_work.filePath(QStringLiteral("ppa"));
    QVERIFY(writeBytes(file, "package"));
    reply = curl({"-F", "file=@" + file, server->url("/api/production/upload")});
    QVERIFY2(reply.status == uploadStatus, reply.body.constData());
    if (uploadStatus == 404) {
        QCOMPARE(reply.body, QByteArray("Endpoint not implemented!"));
        QVERIFY(!QFile::exists(package()));
        QCOMPARE(calls("RunPpa"), QStringList());
    }
}

void TestPlatformControllers::lockedStaysLocked()
{
    QVERIFY(writeBytes(fuseFile(), fuseImage(0)));
    auto server = productionServer();
    QCOMPARE(curl({server->url("/api/production/security")}).body,
             QByteArray(R"({"status":"Open"})"));
    QVERIFY(writeBytes(fuseFile(), fuseImage(1)));
    QCOMPARE(curl({server->url("/api/production/security")}).body,
             QByteArray(R"({"status":"Locked"})"));
    QVERIFY(writeBytes(fuseFile(), fuseImage(0)));
    QCOMPARE(curl({server->url("/api/production/security")}).body,
             QByteArray(R"({"status":"Locked"})"));
}

void TestPlatformControllers::fuses_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("bank 0 word 1") << QByteArray(R"({"bank":0,"word":1})") << 200
                                   << QByteArray(R"({"bank":0,"word":1,"fuseword":16843009,)"
                                                 R"("status":"Ok"})");
    QTest::newRow("last word") << QByteArray(R"({"bank":5,"word":7})") << 200
                               << QByteArray(R"({"bank":5,"word":7,"fuseword":791621423,)"
                                             R"("status":"Ok"})");
    QTest::newRow("bank 6") << QByteArray(R"({"bank":6,"word":0})") << 200
                            << QByteArray(R"({"bank":6,"word":0,"fuseword":0,"status":"Failed"})");
    QTest::newRow("word 8") << QByteArray(R"({"bank":5,"word":8})") << 200
                            << QByteArray(R"({"bank":5,"word":8,"fuseword":0,"status":"Failed"})");
    QTest::newRow("no bank") << QByteArray(R"({"word":1})") << 200
                             << QByteArray(R"({"bank":null,"word":1,"fuseword":0,)"
                                           R"("status":"Failed"})");
    QTest::newRow("no word") << QByteArray(R"({"bank":1})") << 200
                             << QByteArray(R"({"bank":1,"word":null,"fuseword":0,)"
                                           R"("status":"Failed"})");
    QTest::newRow("null body") << QByteArray("null") << 400
                               << QByteArray("message=Missing valid body parameter 'fusesDTO'");
}

void TestPlatformControllers::fuses()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QVERIFY(writeBytes(fuseFile(), fuseImage(0)));
    auto server = productionServer();
    LogCapture log;
    const CurlAnswer reply = post("/api/production/fuses", body, server.get());
    QCOMPARE(reply.status, status);
    if (status == 200)
        QCOMPARE(reply.body, answer);
    else
        QVERIFY2(reply.body.contains(answer), reply.body.constData());
    // Without bank or word nothing is read.
    if (body.contains("null") || !body.contains("bank") || !body.contains("word"))
        QCOMPARE(log.lines().filter("Getting word").size(), 0);
}

void TestPlatformControllers::packageUpload()
{
    QVERIFY(writeBytes(fuseFile(), fuseImage(0)));
    auto server = productionServer();
    const QString file = m_work.filePath(QStringLiteral("ppa"));
    QByteArray content(300000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    QVERIFY(writeBytes(file, content));
    CurlAnswer reply = curl({"-F", "file=@" + file, server->url("/api/production/upload")});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"status":"OK","reason":null})"));
    QCOMPARE(readBytes(package()), content);
    QCOMPARE(modeOf(package()), mode_t(0770));
    QCOMPARE(calls("RunPpa"), QStringList{RestrictedIface + ".RunPpa()"});

    QVERIFY(succeeded(m_sysManager->control().SetAnswer(SysManagerPaths::System, RestrictedIface,
                                                        "RunPpa", {}, {}, {3}, 0)));
    reply = curl({"-F", "file=@" + file, server->url("/api/production/upload")});
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body, QByteArray(R"({"status":"FAILED","reason":"PPA execution failed with )"
                                    R"(return value: 3"})"));
    QVERIFY(succeeded(
        m_sysManager->control().ClearAnswer(SysManagerPaths::System, RestrictedIface, "RunPpa")));
}

void TestPlatformControllers::packageRefusals()
{
    QVERIFY(writeBytes(fuseFile(), fuseImage(0)));
    auto server = productionServer();
    const QString file = m_work.filePath(QStringLiteral("ppa"));
    QVERIFY(writeBytes(file, "package"));
    QFile::remove(package());

    CurlAnswer reply = curl({"-F", "package=@" + file, server->url("/api/production/upload")});
    QCOMPARE(reply.status, 400);
    QVERIFY(reply.body.contains("message=file is null\n"));
    reply = curl({"-F", "file=@" + file, "-H", "Content-Length: 1048576",
                  server->url("/api/production/upload")});
    QCOMPARE(reply.status, 400);
    QVERIFY(reply.body.contains("message=File is too large\n"));
    // Oversized without an announced length: refused as it arrives.
    QVERIFY(writeBytes(file, QByteArray(1048577, 'p')));
    reply = curl({"-H", "Transfer-Encoding: chunked", "-F", "file=@" + file,
                  server->url("/api/production/upload")});
    QCOMPARE(reply.status, 400);
    QVERIFY(reply.body.contains("message=File is too large\n"));
    QVERIFY(!QFile::exists(package()));
    QCOMPARE(calls("RunPpa"), QStringList());
    QCOMPARE(QDir(m_root.path() + "/tmp").entryList(QDir::Files), QStringList());
}

void TestPlatformControllers::cutPackageNeverRuns()
{
    QVERIFY(writeBytes(fuseFile(), fuseImage(0)));
    auto server = productionServer(false, false);
    QFile::remove(package());
    const QByteArray boundary("XyZ");
    const QByteArray head =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"ppa.bin\""
        "\r\nContent-Type: application/octet-stream\r\n\r\n";
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(server->port()));
    QVERIFY(socket.waitForConnected(3000));
    socket.write("POST /api/production/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 "Content-Type: multipart/form-data; boundary=" +
                 boundary + "\r\nContent-Length: 200000\r\n\r\n" + head + QByteArray(50000, 'c'));
    QVERIFY(socket.waitForBytesWritten(3000));
    QTest::qWait(200);
    socket.abort();
    QTest::qWait(300);
    QVERIFY(!QFile::exists(package()));
    QCOMPARE(calls("RunPpa"), QStringList());
    QTRY_COMPARE(QDir(m_root.path() + "/tmp").entryList(QDir::Files), QStringList());

    // The lock was given back: the next upload runs.
    const QString file = m_work.filePath(QStringLiteral("ppa"));
    QVERIFY(writeBytes(file, "whole"));
    const CurlAnswer reply = curl({"-F", "file=@" + file, server->url("/api/production/upload")});
    QCOMPARE(reply.status, 200);
    QCOMPARE(readBytes(package()), QByteArray("whole"));
}

void TestPlatformControllers::oneUploadAtATime()
{
    QVERIFY(writeBytes(fuseFile(), fuseImage(0)));
    auto server = productionServer();
    QVERIFY(succeeded(m_sysManager->control().SetAnswer(SysManagerPaths::System, RestrictedIface,
                                                        "RunPpa", {}, {}, {0}, 1500)));
    const QString file = m_work.filePath(QStringLiteral("ppa"));
    QVERIFY(writeBytes(file, "package"));
    const QString url = server->url("/api/production/upload");
    auto first = std::async(std::launch::async, [&] { return curl({"-F", "file=@" + file, url}); });
    QTRY_COMPARE(calls("RunPpa").size(), 1);
    const CurlAnswer second = curl({"-F", "file=@" + file, url});
    QCOMPARE(second.status, 400);
    QCOMPARE(second.body,
             QByteArray(R"({"status":"FAILED","reason":"Upload already in progress"})"));
    QCOMPARE(first.get().status, 200);
    QVERIFY(succeeded(
        m_sysManager->control().ClearAnswer(SysManagerPaths::System, RestrictedIface, "RunPpa")));
    QCOMPARE(curl({"-F", "file=@" + file, url}).status, 200);
}

void TestPlatformControllers::noSystemManager()
{
    m_sysManager.reset();
    QTRY_VERIFY(
        !QDBusConnection::systemBus().interface()->isServiceRegistered(BusNames::SysManager));
    const CurlAnswer reply = post("/api/platformcfg/setvendor", R"({"vendor":"Tarsk"})");
    QCOMPARE(reply.status, 503);
    QVERIFY2(reply.body.contains("No answer from the system manager"), reply.body.constData());
}

QTEST_GUILESS_MAIN(TestPlatformControllers)
#include "tst_platformcontrollers.moc"
