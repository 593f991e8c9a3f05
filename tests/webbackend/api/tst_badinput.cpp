// Bad bodies on the endpoints that take one, across controllers, with the system-manager and
// station-core stand-ins: each gets its controller's error, and nothing below the root changes.

#include "busnames.h"
#include "dbustimings.h"
#include "standin.h"
#include "testbus.h"
#include "webapptestsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

const TestUser Admin{"admin", "adminpass1"};

} // namespace

class TestBadInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void refused_data();
    void refused();

private:
    QString root(const QString& path) const { return m_sysManager->root() + path; }
    // Every file below the root with its size and time of change.
    QStringList tree() const;
    // The calls a stand-in received other than property reads.
    static QStringList actions(StandIn& standIn);

    TestBus m_bus;
    QTemporaryDir m_work;
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<StandIn> m_stationCore;
    std::unique_ptr<TestApp> m_app;
    QString m_session;
};

void TestBadInput::initTestCase()
{
    QVERIFY(m_bus.start());
    DBusTimings::set({3000, 3000, 3000, 2000, 100, 1500, 50});
    QString error;
    QVERIFY2(startStandIns({{&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager},
                            {&m_stationCore, "vt-sim-stationcore", BusNames::StationCore}},
                           &error),
             qPrintable(error));
    qputenv("VT_ROOT", m_sysManager->root().toLocal8Bit());
    QVERIFY(QDir().mkpath(root("/mnt/data/sw")));
    QVERIFY(QDir().mkpath(root("/tmp")));
    QVERIFY(writeBytes(root("/etc/build"), "DISTRO = x\nMACHINE = imx6ul-gui\n"));
    QVERIFY(writeBytes(root("/var/tmp/platform.conf"), "serialno=1\nmodel=HGM500\n"));
    QVERIFY(writeUsersFile(root("/mnt/data/etc/zadevivezava.auth"), {Admin}));
    m_app = std::make_unique<TestApp>();
    QVERIFY2(m_app->start(m_work.path(), {}, &error), qPrintable(error));
    m_session = m_app->session(Admin);
    QVERIFY(!m_session.isEmpty());
}

void TestBadInput::cleanupTestCase()
{
    m_app.reset();
}

QStringList TestBadInput::tree() const
{
    QStringList files;
    QDirIterator it(m_sysManager->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        files << QStringLiteral("%1 %2 %3")
                     .arg(info.filePath())
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch());
    }
    files.sort();
    return files;
}

QStringList TestBadInput::actions(StandIn& standIn)
{
    QDBusPendingReply<QStringList> reply = standIn.control().Calls();
    reply.waitForFinished();
    QStringList calls = reply.value();
    calls.removeIf(
        [](const QString& call) { return call.contains("org.freedesktop.DBus.Properties"); });
    return calls;
}

void TestBadInput::refused_data()
{
    QTest::addColumn<QString>("path");
    // curl's options for the body; "@BIG" is a JSON object of 2 MB.
    QTest::addColumn<QStringList>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("text");
    const auto json = [](const QByteArray& text) {
        return QStringList{"--data-binary", QString::fromUtf8(text)};
    };
    const auto row = [](const char* name, const char* path, const QStringList& body, int status,
                        const char* text) {
        QTest::newRow(name) << QString::fromLatin1(path) << body << status << QByteArray(text);
    };
    row("login, malformed", "/api/status/login", json("{\"username\":"), 500,
        "unterminated object at offset 12");
    row("login, wrong types", "/api/status/login", json(R"({"username":1,"password":[]})"), 500,
        "username: expected a string");
    row("login, oversized", "/api/status/login", json("@BIG"), 413, "Request body is too large");
    row("password, malformed", "/api/sysutils/updatepassword", json("[1,"), 500,
        "unterminated array at offset 3");
    row("password, wrong types", "/api/sysutils/updatepassword",
        json(R"({"user":"admin","old":5,"newPassword":true,"newRepeat":[]})"), 500,
        "old: expected a string");
    row("password, fields missing", "/api/sysutils/updatepassword",
        json(R"({"user":"admin","newPassword":"Newpass-12"})"), 200,
        R"("status":"INCORRECT DATA")");
    row("date, too long", "/api/sysutils/syncdatetime",
        json(QByteArray(R"({"datetime":")" + QByteArray(65, '1') + R"("})")), 200,
        R"({"status":"FAILED"})");
    row("date, control character", "/api/sysutils/syncdatetime",
        json(R"({"datetime":"2026-12-19\n15:00:00"})"), 200, R"({"status":"FAILED"})");
    row("date, malformed", "/api/sysutils/syncdatetime", json("{"), 500,
        "unterminated object at offset 1");
    row("wifi, malformed", "/api/networking/wifi/connect", json("{"), 500,
        "unterminated object at offset 1");
    row("wifi, wrong types", "/api/networking/wifi/connect", json(R"({"ssid":7,"password":{}})"),
        500, "ssid: expected a string");
    row("sim pin, malformed", "/api/networking/unlocksim", json("{"), 500,
        "unterminated object at offset 1");
    row("remove node firmware, wrong type", "/api/fw/remove_knfirmware",
        json(R"({"platform":"../../etc/build"})"), 500, "platform: expected an integer");
    row("remove node firmware, no platform", "/api/fw/remove_knfirmware", json("{}"), 400,
        "platform needs to be an integer");
}

void TestBadInput::refused()
{
    QFETCH(QString, path);
    QFETCH(QStringList, body);
    QFETCH(int, status);
    QFETCH(QByteArray, text);
    const QString big = m_work.filePath(QStringLiteral("big.json"));
    QVERIFY(writeBytes(big, "{\"username\":\"" + QByteArray(2 * 1024 * 1024, 'a') + "\"}"));
    body.replaceInStrings(QStringLiteral("@BIG"), "@" + big);
    const QStringList before = tree();
    QVERIFY(succeeded(m_sysManager->control().ClearCalls()));
    QVERIFY(succeeded(m_stationCore->control().ClearCalls()));
    const CurlAnswer answer =
        curl(QStringList{"-b", m_session} + body + QStringList{m_app->url(path)});
    QCOMPARE(answer.status, status);
    QVERIFY2(answer.body.contains(text), answer.body.constData());
    QCOMPARE(tree(), before);
    QCOMPARE(actions(*m_sysManager), QStringList());
    QCOMPARE(actions(*m_stationCore), QStringList());
    QVERIFY(QFileInfo::exists(root("/etc/build")));
}

QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
