// The firmware endpoints over HTTPS against the system-manager and station-controller
// stand-ins: the machine limits, the image streamed to storage, the installation and its
// status file, the one busy guard, and the firmware of a site's other stations. The test runs
// in a network namespace of its own, so a CS user can log in over the config port.

#include "busnames.h"
#include "dbustimings.h"
#include "fwcontroller.h"
#include "loginsupport.h"
#include "standin.h"
#include "testbus.h"
#include "webapptestsupport.h"
#include "webbusnames.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <sched.h>

namespace {

// Set once in main(). When it stays false, the tests still run, but downgradeForCsOnly() skips its
// config port half.
bool g_namespace = false;
const TestUser Admin{"admin", "adminpass1"};
const TestUser Service{"service", "Servicepass-1", false, true};
const QString SimUpgrade = QStringLiteral("org.vantrel.sim.Upgrade");
const QString SimKnFirmware = QStringLiteral("org.vantrel.sim.KnFirmware");

} // namespace

class TestFwController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void limits_data();
    void limits();
    void uploadImage();
    void uploadRefusals();
    void update_data();
    void update();
    void busyGuard();
    void downgradeForCsOnly();
    void nodeFirmware_data();
    void nodeFirmware();
    void removeNodeFirmware();

private:
    // Plain concatenation, so path must begin with a slash. It can be used only once m_sysManager
    // has been started.
    QString root(const QString& path) const { return m_sysManager->root() + path; }
    QString login(const TestUser& user, const QStringList& route = {})
    {
        return m_app->session(user, route);
    }
    // The extra arguments are passed to curl ahead of the session, the form part and the URL.
    CurlAnswer uploadTo(const QString& path, const QString& file, const QStringList& extra = {});
    void setPreset(const QString& path, const QString& interface, const char* name,
                   const QVariant& value, StandIn& standIn);
    QStringList upgradeCalls();

    TestBus m_bus;
    QTemporaryDir m_work;
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<StandIn> m_stationCore;
    std::unique_ptr<TestApp> m_app;
    QString m_session;
};

void TestFwController::initTestCase()
{
    QVERIFY(m_bus.start());
    DBusTimings::set({3000, 3000, 3000, 2000, 100, 1500, 50});
    QString error;
    QVERIFY2(startStandIns({{&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager},
                            {&m_stationCore, "vt-sim-stationcore", BusNames::StationCore}},
                           &error),
             qPrintable(error));
    // One root for both sides: the status file is the system manager's.
    qputenv("VT_ROOT", m_sysManager->root().toLocal8Bit());
    QVERIFY(QDir().mkpath(root("/mnt/data/sw")));
    QVERIFY(QDir().mkpath(root("/tmp")));
    // The machine named here decides the upload limit: imx6ul-gui gives the 70 MiB that
    // uploadRefusals() counts on. Change both together.
    QVERIFY(writeBytes(root("/etc/build"), "DISTRO = x\nMACHINE = imx6ul-gui\n"));
    QVERIFY(writeBytes(root("/var/tmp/platform.conf"), "serialno=1\nmodel=HGM500\n"));
    QVERIFY(writeUsersFile(root("/mnt/data/etc/zadevivezava.auth"), {Admin, Service}));
    m_app = std::make_unique<TestApp>();
    QVERIFY2(m_app->start(m_work.path(), {}, &error), qPrintable(error));
    // This session serves every test; only downgradeForCsOnly() logs in a second user.
    m_session = login(Admin);
    QVERIFY(!m_session.isEmpty());
}

void TestFwController::cleanupTestCase()
{
    m_app.reset();
}

CurlAnswer TestFwController::uploadTo(const QString& path, const QString& file,
                                      const QStringList& extra)
{
    // With -F curl posts a multipart form, and the @ makes it send the content of the file as the
    // part "fwfile".
    return curl(extra + QStringList{"-b", m_session, "-F", "fwfile=@" + file, m_app->url(path)});
}

void TestFwController::setPreset(const QString& path, const QString& interface, const char* name,
                                 const QVariant& value, StandIn& standIn)
{
    // A failed QVERIFY returns from this helper only. The test is marked as failed, but its caller
    // carries on with the next statement.
    QVERIFY(succeeded(standIn.control().SetProperty(path, interface, QString::fromLatin1(name),
                                                    QDBusVariant(value))));
}

QStringList TestFwController::upgradeCalls()
{
    // Reading also clears the record, so each call returns just the upgrades since the one before.
    // Calls to other methods are dropped from the result and cleared as well.
    QDBusPendingReply<QStringList> reply = m_sysManager->control().Calls();
    reply.waitForFinished();
    m_sysManager->control().ClearCalls().waitForFinished();
    return reply.value().filter(QStringLiteral("PerformUpgrade"));
}

void TestFwController::limits_data()
{
    QTest::addColumn<int>("machine");
    QTest::addColumn<qint64>("limit");
    // The constant is a qint64 so that each product has exactly the type of the "limit" column,
    // which QTest checks. For 70 MiB the product is 73400320, the length announced in
    // uploadRefusals().
    const qint64 mib = 1024 * 1024;
    QTest::newRow("zev") << 1 << 50 * mib;
    QTest::newRow("imx6ul-zev") << 2 << 60 * mib;
    QTest::newRow("imx6ul-gui") << 3 << 70 * mib;
    QTest::newRow("hgm500") << 4 << 50 * mib;
    QTest::newRow("other") << 0 << 50 * mib;
}

void TestFwController::limits()
{
    QFETCH(int, machine);
    QFETCH(qint64, limit);
    // The limit is a static function of the machine number, so no request is needed. An unlisted
    // machine, 0 here, gets the smallest limit.
    QCOMPARE(FwController::uploadLimit(machine), limit);
}

void TestFwController::uploadImage()
{
    // Two leftovers that a new upload must clear away: an older file in the storage and a packed
    // core file in another directory.
    QVERIFY(writeBytes(root("/mnt/data/sw/old.bin"), "old"));
    QVERIFY(writeBytes(root("/mnt/data/etc/core.1.gz"), "core"));
    // Since 7 is odd, i * 7 cut to one byte runs through all 256 values before it repeats; i = 37
    // gives 259, stored as 3. Zero bytes and line ends are thus among the data, and altering them
    // on the way would show.
    QByteArray image(300 * 1024, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7);
    const QString file = m_work.filePath("image.bin");
    QVERIFY(writeBytes(file, image));
    const CurlAnswer answer = uploadTo("/api/fw/upload", file);
    QCOMPARE(answer.status, 200);
    QCOMPARE(jsonOf(answer), (QJsonObject{{"status", "OK"}, {"reason", QJsonValue::Null}}));
    // The image is stored under a fixed name, whatever the uploaded file was called.
    QCOMPARE(readBytes(root("/mnt/data/sw/upgrade.bin")), image);
    QVERIFY(!QFile::exists(root("/mnt/data/sw/old.bin")));
    QVERIFY(!QFile::exists(root("/mnt/data/etc/core.1.gz")));
}

void TestFwController::uploadRefusals()
{
    // The announced length at the limit of this machine (70 MiB): refused before anything.
    QVERIFY(writeBytes(root("/mnt/data/sw/keep.bin"), "keep"));
    // The image uploaded before outlives every failed upload.
    const QString image = root("/mnt/data/sw/upgrade.bin");
    QVERIFY(writeBytes(image, "before"));
    const QString small = m_work.filePath("small.bin");
    QVERIFY(writeBytes(small, "x"));
    // The header claims 73400320 bytes, exactly 70 * 1024 * 1024, while the body is a single byte.
    // The refusal must therefore come from the header alone, and a length equal to the limit is
    // already too large. The time limit ends the request if the server waits for the rest.
    const CurlAnswer announced = curl({"-b", m_session, "-H", "Content-Length: 73400320", "-H",
                                       "Content-Type: multipart/form-data; boundary=b", "--data",
                                       "x", "--max-time", "5", m_app->url("/api/fw/upload")});
    QCOMPARE(announced.status, 400);
    QCOMPARE(messageOf(announced), QByteArray("File is too large"));
    // The file is still there, so the refusal came before the storage was emptied.
    QCOMPARE(readBytes(root("/mnt/data/sw/keep.bin")), QByteArray("keep"));

    // Without the part: the storage is emptied all the same.
    const CurlAnswer noPart =
        curl({"-b", m_session, "-F", "other=@" + small, m_app->url("/api/fw/upload")});
    QCOMPARE(noPart.status, 400);
    QCOMPARE(messageOf(noPart), QByteArray("fwfile is null"));
    QVERIFY(!QFile::exists(root("/mnt/data/sw/keep.bin")));
    QCOMPARE(readBytes(image), QByteArray("before"));

    // Chunked, so no length is announced: counted as it arrives, the part is refused and
    // nothing is left for an installation.
    const QString large = m_work.filePath("large.bin");
    QFile sparse(large);
    QVERIFY(sparse.open(QIODevice::WriteOnly));
    // Resizing gives the file its length without writing the data, and it reads as zeros. It is
    // one byte over the limit.
    QVERIFY(sparse.resize(70 * 1024 * 1024 + 1));
    sparse.close();
    const CurlAnswer chunked =
        uploadTo("/api/fw/upload", large, {"-H", "Transfer-Encoding: chunked"});
    // Removed before the checks, because a failing QCOMPARE leaves the function at once.
    QFile::remove(large);
    QCOMPARE(chunked.status, 400);
    QCOMPARE(messageOf(chunked), QByteArray("File is too large"));
    QCOMPARE(readBytes(image), QByteArray("before"));
    // The listing must hold the earlier image alone, which also rules out a partly received file
    // under another name.
    QCOMPARE(QDir(root("/mnt/data/sw")).entryList(QDir::Files), QStringList{"upgrade.bin"});
}

void TestFwController::update_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("staleFile");
    // How long the written file stays empty.
    QTest::addColumn<int>("writeMs");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("code");
    QTest::newRow("installed") << "InstalledRebootRequired\n"
                               << 200 << false << 0 << 200 << "InstalledRebootRequired";
    // The old file's text also begins with "Installed", so the exact code shows that the new file
    // was read. The space and the CRLF must be trimmed from it.
    QTest::newRow("installed, stale file before")
        << "InstalledRebootRequired \r\n"
        << 200 << true << 0 << 200 << "InstalledRebootRequired";
    // The file appears after about 100 ms and gets its text some 400 ms later. An empty file must
    // count as not ready yet, not as a result.
    QTest::newRow("installed, opened before written")
        << "InstalledRebootRequired\n"
        << 100 << true << 400 << 200 << "InstalledRebootRequired";
    QTest::newRow("failed") << "VerifyFailed" << 100 << false << 0 << 400 << "VerifyFailed";
    // The status would come after 60 seconds, longer than the update waits. The stale file must
    // not pass for a success in the meantime.
    QTest::newRow("never written, stale file ignored")
        << "Installed" << 60000 << true << 0 << 400 << "Timeout";
}

void TestFwController::update()
{
    QFETCH(QString, status);
    QFETCH(int, delayMs);
    QFETCH(bool, staleFile);
    QFETCH(int, writeMs);
    QFETCH(int, httpStatus);
    QFETCH(QString, code);
    const QString statusFile = root("/var/volatile/fw-upgrade-status");
    // Clears what the previous row left, so that a file exists before the request only in the rows
    // that ask for one.
    QFile::remove(statusFile);
    if (staleFile)
        QVERIFY(writeBytes(statusFile, "InstalledEarlier\n"));
    setPreset(SysManagerPaths::System, SimUpgrade, "Status", status, *m_sysManager);
    setPreset(SysManagerPaths::System, SimUpgrade, "StatusDelayMs", delayMs, *m_sysManager);
    setPreset(SysManagerPaths::System, SimUpgrade, "StatusWriteMs", writeMs, *m_sysManager);
    const CurlAnswer answer = curl({"-b", m_session, m_app->url("/api/fw/update")});
    QCOMPARE(answer.status, httpStatus);
    QCOMPARE(jsonOf(answer),
             (QJsonObject{{"status", httpStatus == 200 ? "OK" : "FAILED"}, {"code", code}}));
}

void TestFwController::busyGuard()
{
    // The status is held back for 60 seconds, so the first update keeps the guard until its own
    // time limit of 5000 ms. The four refused requests below have to fit into that time.
    setPreset(SysManagerPaths::System, SimUpgrade, "StatusDelayMs", 60000, *m_sysManager);
    QFile::remove(root("/var/volatile/fw-upgrade-status"));
    DBusTimings timings = DBusTimings::current();
    const DBusTimings saved = timings;
    timings.fwUpdateMs = 5000;
    DBusTimings::set(timings);
    // Called for its side effect: it clears the upgrades recorded by earlier tests, so the count
    // below starts at zero.
    upgradeCalls();
    // The future from std::async waits for its thread when destroyed, so an early return from a
    // failed check still lasts until this request has ended.
    auto waiting = std::async(std::launch::async, [this] {
        return curl({"-b", m_session, m_app->url("/api/fw/update")});
    });
    qsizetype seen = 0;
    // Seeing the upgrade call proves that the first update is under way. The sum is needed because
    // upgradeCalls() clears the record and QTRY_VERIFY evaluates its expression once more after it
    // came true: polls of 0, 1 and then 0 still leave seen at 1.
    QTRY_VERIFY((seen += upgradeCalls().size()) == 1);
    const QString small = m_work.filePath("small.bin");
    QVERIFY(writeBytes(small, "x"));
    QCOMPARE(jsonOf(uploadTo("/api/fw/upload", small)),
             (QJsonObject{{"status", "FAILED"}, {"reason", "Upload already in progress"}}));
    QCOMPARE(jsonOf(curl({"-b", m_session, m_app->url("/api/fw/clear")})),
             (QJsonObject{{"status", "FAILED"}, {"reason", "Upload/upgrade in progress"}}));
    QCOMPARE(jsonOf(uploadTo("/api/fw/upload_knfirmware", small)),
             (QJsonObject{{"status", "FAILED"}, {"reason", "Upload already in progress"}}));
    // The update endpoint gives its refusal under "code", where the uploads and the clearing use
    // "reason".
    QCOMPARE(jsonOf(curl({"-b", m_session, m_app->url("/api/fw/update")})),
             (QJsonObject{{"status", "FAILED"}, {"code", "Update already in progress"}}));
    // Blocks until the first update runs out of time. It must end with its own result, untouched
    // by the requests refused meanwhile, and only then are the old timings put back.
    QCOMPARE(jsonOf(waiting.get()).value("code").toString(), QStringLiteral("Timeout"));
    DBusTimings::set(saved);
    // Released: the next one runs.
    QCOMPARE(jsonOf(curl({"-b", m_session, m_app->url("/api/fw/clear")})),
             (QJsonObject{{"status", "OK"}, {"reason", QJsonValue::Null}}));
}

void TestFwController::downgradeForCsOnly()
{
    // Only the delay is set. The status text is still "Installed" from the last row of update(),
    // and the 200 expected further down goes with it.
    setPreset(SysManagerPaths::System, SimUpgrade, "StatusDelayMs", 50, *m_sysManager);
    upgradeCalls();
    // The answer is ignored, as only the argument of the resulting bus call matters: false for the
    // admin, true for the service user on the config port.
    curl({"-b", m_session, m_app->url("/api/fw/update")});
    QCOMPARE(upgradeCalls(), QStringList{"com.orvex.Upgrade.PerformUpgrade(false)"});
    if (!g_namespace)
        QSKIP("the config port needs a network namespace of its own (root)");
    // curl binds to this source address, one of the two that main() gives the namespace. Both the
    // login and the update must take this route.
    const QStringList route{"--interface", "192.168.7.1"};
    const QString session = login(Service, route);
    QVERIFY(!session.isEmpty());
    const CurlAnswer answer =
        curl(route + QStringList{"-b", session,
                                 m_app->url("/api/fw/update",
                                            QString::fromStdString(ConfigPort::stationAddress))});
    QCOMPARE(answer.status, 200);
    QCOMPARE(upgradeCalls(), QStringList{"com.orvex.Upgrade.PerformUpgrade(true)"});
}

void TestFwController::nodeFirmware_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QJsonValue>("reason");
    QTest::newRow("published") << 8 << "OK" << QJsonValue(QJsonValue::Null);
    QTest::newRow("hash mismatch") << 4 << "FAILED" << QJsonValue("HashMismatch");
    // A code without a known name gives an empty string as the reason, which is not the same as
    // the null of a success.
    QTest::newRow("unknown code") << 42 << "FAILED" << QJsonValue("");
}

void TestFwController::nodeFirmware()
{
    QFETCH(int, result);
    QFETCH(QString, status);
    QFETCH(QJsonValue, reason);
    setPreset(WebBusPaths::KnFirmwareManager, SimKnFirmware, "AddResult", result, *m_stationCore);
    const QString file = m_work.filePath("node.bin");
    QVERIFY(writeBytes(file, "node firmware"));
    const CurlAnswer answer = uploadTo("/api/fw/upload_knfirmware", file);
    // A refused firmware still answers with HTTP 200 and shows the failure in the body alone,
    // unlike removeNodeFirmware(), where a refusal is a 400.
    QCOMPARE(answer.status, 200);
    QCOMPARE(jsonOf(answer), (QJsonObject{{"status", status}, {"reason", reason}}));
    // Checked in every row: the received file is in the storage even when the station controller
    // refused it.
    QCOMPARE(readBytes(root("/mnt/data/sw/fwupgrade_temp.bin")), QByteArray("node firmware"));
}

void TestFwController::removeNodeFirmware()
{
    // The body goes through a file because --data-binary sends its bytes unchanged, so that even
    // an empty body can be posted.
    const auto remove = [this](const QByteArray& body) {
        const QString file = m_work.filePath("remove");
        writeBytes(file, body);
        return curl({"-b", m_session, "--data-binary", "@" + file,
                     m_app->url("/api/fw/remove_knfirmware")});
    };
    const CurlAnswer noPlatform = remove("{}");
    QCOMPARE(noPlatform.status, 400);
    QCOMPARE(jsonOf(noPlatform),
             (QJsonObject{{"status", "FAILED"}, {"reason", "platform needs to be an integer"}}));
    QCOMPARE(jsonOf(remove(R"({"platform":4})")),
             (QJsonObject{{"status", "OK"}, {"reason", QJsonValue::Null}}));
    setPreset(WebBusPaths::KnFirmwareManager, SimKnFirmware, "RemoveResult", false, *m_stationCore);
    const CurlAnswer refused = remove(R"({"platform":4})");
    QCOMPARE(refused.status, 400);
    QCOMPARE(jsonOf(refused), (QJsonObject{{"status", "FAILED"}, {"reason", QJsonValue::Null}}));
    QCOMPARE(messageOf(remove("")), QByteArray("Missing valid body parameter 'requestData'"));
}

// Written out in place of a QTest main macro, because the namespace has to be entered before
// QCoreApplication is created.
int main(int argc, char** argv)
{
    // Before any thread exists, so every thread and child shares the namespace.
    g_namespace = enterConfigPortNamespace({"192.168.7.2/32", "192.168.7.1/32"});
    QCoreApplication app(argc, argv);
    TestFwController test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fwcontroller.moc"
