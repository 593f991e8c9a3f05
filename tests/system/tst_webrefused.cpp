// Every endpoint of the web API asked below its level, of the real Kestrand beside the stand-ins:
// no session, and a plain user's session where the endpoint wants more, over the LAN and over
// the config port. Each is refused with the interceptor's answer before any work: no bus call
// leaves Kestrand and no file below the root changes.

#include "apiendpoints.h"
#include "busnames.h"
#include "exampleroot.h"
#include "kestrandrun.h"
#include "loginsupport.h"
#include "standin.h"
#include "testbus.h"
#include "testpaths.h"
#include "webapptestsupport.h"
#include "webdbustestsupport.h"
#include "webtestsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QTest>

#include <memory>

namespace {

bool g_namespace = false;

const TestUser Plain{"plain", "plainpass1"};

enum class Route { Lan, ConfigPort };
enum class Credential { None, UserSession };

// The refusal the interceptor owes, written from the rules of the levels; status 0 when the
// credential is enough on that route, so there is nothing to refuse.
QPair<int, QByteArray> refusal(int level, Route route, Credential credential)
{
    const QPair<int, QByteArray> forbidden{403, "Authorization failed"};
    const bool configPort = route == Route::ConfigPort;
    switch (level) {
    case auth::OPEN:
        return {};
    case auth::CONFIG:
        return configPort ? QPair<int, QByteArray>{} : forbidden;
    case auth::USER:
        return credential == Credential::None
                   ? QPair<int, QByteArray>{401, "Authorization is needed"}
                   : QPair<int, QByteArray>{};
    default: // OEM: no plain user gets it, on either route
        return credential == Credential::None
                   ? QPair<int, QByteArray>{401, "Authorization is needed"}
                   : forbidden;
    }
}

// The calls that reached a daemon: the bus driver's own (names, match rules) are none.
QStringList daemonCalls(const QStringList& calls)
{
    const QString driver = QStringLiteral("org.freedesktop.DBus.");
    QStringList found;
    for (const QString& call : calls) {
        if (call.startsWith(driver) && !call.mid(driver.size()).section('(', 0, 0).contains('.'))
            continue;
        found << call;
    }
    return found;
}

} // namespace

class TestWebRefused : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void belowItsLevel_data();
    void belowItsLevel();
    void monitorSeesAnAcceptedCall();

private:
    QString _url(Route route, const QString& path) const
    {
        return QStringLiteral("https://%1:%2%3")
            .arg(route == Route::Lan ? QStringLiteral("127.0.0.1")
                                     : QString::fromStdString(ConfigPort::stationAddress))
            .arg(m_kestrand.httpsPort())
            .arg(path);
    }
    static QStringList _routeOptions(Route route)
    {
        if (route == Route::Lan)
            return {};
        return {"--interface", QString::fromStdString(ConfigPort::clientAddress)};
    }
    QString _login(Route route);
    // Every file below the root with its size, time of change and content digest.
    QStringList _tree() const;

    TestBus m_bus;
    QTemporaryDir m_work;
    std::unique_ptr<StandIn> m_sysManager;
    std::unique_ptr<StandIn> m_stationCore;
    std::unique_ptr<StandIn> m_outletd;
    std::unique_ptr<StandIn> m_leds;
    std::unique_ptr<StandIn> m_hwmon;
    std::unique_ptr<StandIn> m_rfidd;
    KestrandRun m_kestrand;
    BusMonitor m_monitor;
    QString m_root;
    QString m_upload;
    QMap<Route, QString> m_sessions;
    int m_callsSeen = 0;
};

void TestWebRefused::initTestCase()
{
    QVERIFY(m_bus.start());
    QString error;
    QVERIFY2(startStandIns(
                 {
                     {&m_sysManager, "vt-sim-sysmanager", BusNames::SysManager},
                     {&m_stationCore, "vt-sim-stationcore", BusNames::StationCore},
                     {&m_outletd, "vt-sim-outletd", BusNames::SlaveController},
                     {&m_leds, "vt-sim-ledmanager", BusNames::LedManager},
                     {&m_hwmon, "vt-sim-hwmon", HardwareMonitorNames::Service},
                     {&m_rfidd, "vt-sim-rfidd", BusNames::Rfidd},
                 },
                 &error),
             qPrintable(error));
    // The system manager's files (time, firmware environment, factory state) are Kestrand's.
    m_root = m_sysManager->root();
    QVERIFY(seedExampleRoot(m_root));
    for (const char* folder : {"/mnt/data/sw", "/tmp", "/var/tmp"})
        QVERIFY(QDir().mkpath(m_root + QLatin1String(folder)));
    QVERIFY(writeBytes(m_root + QStringLiteral("/etc/build"), "MACHINE = imx6ul-gui\n"));
    QVERIFY(writeUsersFile(m_root + QStringLiteral("/mnt/data/etc/zadevivezava.auth"), {Plain}));
    // Each upload sends this one small file, kept outside the root.
    m_upload = m_work.filePath(QStringLiteral("upload.bin"));
    QVERIFY(writeBytes(m_upload, "[General]\nHostName=refused\n"));

    // On every address, so the config port reaches it too.
    QVERIFY2(m_kestrand.start(m_root, QStringLiteral("0.0.0.0"), &error), qPrintable(error));

    m_sessions[Route::Lan] = _login(Route::Lan);
    QVERIFY(!m_sessions[Route::Lan].isEmpty());
    if (g_namespace) {
        m_sessions[Route::ConfigPort] = _login(Route::ConfigPort);
        QVERIFY(!m_sessions[Route::ConfigPort].isEmpty());
    }

    // From here on every call Kestrand sends counts.
    const QString kestrand =
        QDBusConnection::systemBus().interface()->serviceOwner(BusNames::WebBackend);
    QVERIFY(!kestrand.isEmpty());
    QVERIFY(m_monitor.startWithRule(
        m_bus.address(), QStringLiteral("type='method_call',sender='%1'").arg(kestrand)));
}

QString TestWebRefused::_login(Route route)
{
    const QString body = m_work.filePath(QStringLiteral("login.json"));
    writeBytes(body, QStringLiteral(R"({"username":"%1","password":"%2"})")
                         .arg(Plain.name, Plain.password)
                         .toUtf8());
    const CurlAnswer answer =
        curl(_routeOptions(route) +
             QStringList{"--data-binary", "@" + body, _url(route, "/api/status/login")});
    return answer.headers.value(QStringLiteral("set-cookie")).section(QLatin1Char(';'), 0, 0);
}

QStringList TestWebRefused::_tree() const
{
    QStringList files;
    QDirIterator it(m_root, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QFile file(info.filePath());
        const QByteArray digest =
            file.open(QIODevice::ReadOnly)
                ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex()
                : QByteArray("unreadable");
        files << QStringLiteral("%1 %2 %3 %4")
                     .arg(info.filePath())
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch())
                     .arg(QString::fromLatin1(digest));
    }
    files.sort();
    return files;
}

void TestWebRefused::belowItsLevel_data()
{
    QTest::addColumn<int>("endpoint");
    QTest::addColumn<Route>("route");
    QTest::addColumn<Credential>("credential");
    const std::vector<ApiEndpoint>& endpoints = apiEndpoints();
    const QList<QPair<Route, const char*>> routes{{Route::Lan, "LAN"},
                                                  {Route::ConfigPort, "config port"}};
    const QList<QPair<Credential, const char*>> credentials{
        {Credential::None, "no session"}, {Credential::UserSession, "user session"}};
    for (int index = 0; index < int(endpoints.size()); ++index) {
        const ApiEndpoint& endpoint = endpoints[index];
        for (const auto& [route, routeName] : routes) {
            for (const auto& [credential, credentialName] : credentials) {
                if (refusal(endpoint.level, route, credential).first == 0)
                    continue;
                QTest::addRow("%s %s, %s, %s", endpoint.method, endpoint.path, routeName,
                              credentialName)
                    << index << route << credential;
            }
        }
    }
}

void TestWebRefused::belowItsLevel()
{
    QFETCH(int, endpoint);
    QFETCH(Route, route);
    QFETCH(Credential, credential);
    if (route == Route::ConfigPort && !g_namespace)
        QSKIP("no network namespace for the config port (needs root)");
    const ApiEndpoint& target = apiEndpoints()[endpoint];
    const auto [status, message] = refusal(target.level, route, credential);

    QStringList options = _routeOptions(route);
    if (credential == Credential::UserSession)
        options << "-b" << m_sessions[route];
    if (target.body)
        options << "-H"
                << "Content-Type: application/json"
                << "--data-binary" << QString::fromUtf8(target.body);
    else if (target.uploadPart)
        options << "-F" << QStringLiteral("%1=@%2").arg(target.uploadPart, m_upload);
    else if (QByteArray(target.method) == "POST")
        options << "-X"
                << "POST";

    const QStringList before = _tree();
    const CurlAnswer answer = curl(options << _url(route, target.path));
    // Read before any check can end the row, so each call is laid to the row that sent it (or,
    // read late, to the next; the last test function catches any read later still).
    const QStringList calls = daemonCalls(m_monitor.calls(0, 0));
    const QStringList sent = calls.mid(m_callsSeen);
    m_callsSeen = calls.size();
    QCOMPARE(_tree(), before);
    QCOMPARE(sent, QStringList());
    QCOMPARE(answer.status, status);
    QVERIFY2(answer.body.startsWith("server="), answer.body.constData());
    const QByteArray text =
        QByteArray("\ncode=") + QByteArray::number(status) +
        (status == 401 ? "\ndescription=Unauthorized" : "\ndescription=Forbidden") +
        "\nmessage=" + message + "\n";
    QVERIFY2(answer.body.endsWith(text), answer.body.constData());
}

void TestWebRefused::monitorSeesAnAcceptedCall()
{
    // An accepted request's call reaches the monitor after every call sent before it, so an
    // empty list up to it means no refused request above sent one, however late it was read.
    const CurlAnswer tampering =
        curl({"-b", m_sessions[Route::Lan], _url(Route::Lan, "/api/status/tampering")});
    QCOMPARE(tampering.status, 200);
    QTRY_VERIFY(!daemonCalls(m_monitor.calls(0, 0)).isEmpty());
    const QStringList calls = daemonCalls(m_monitor.calls(0, 0));
    QVERIFY2(calls.first().contains(QLatin1String("GetTamperPinState")),
             qPrintable(calls.join('\n')));
}

int main(int argc, char** argv)
{
    // Before any thread exists, so the bus, Kestrand and curl share the namespace.
    g_namespace =
        enterConfigPortNamespace({QString::fromStdString(ConfigPort::stationAddress) + "/32",
                                  QString::fromStdString(ConfigPort::clientAddress) + "/32"});
    QCoreApplication app(argc, argv);
    TestWebRefused test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webrefused.moc"
