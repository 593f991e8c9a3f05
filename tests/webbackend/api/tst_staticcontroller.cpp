// The web interface's files and page routes on a small fixture folder, traversal in every
// form, and the plain-HTTP redirect's target.

#include "config.h"
#include "httprouter.h"
#include "redirectcontroller.h"
#include "staticcontroller.h"
#include "webtestsupport.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {
// files() compares this text exactly up to the closing newline, so the trailing space matters. It
// also tells the rows for a file that can't be served from the other 404 rows.
const QByteArray notFound = "[Statics::getFileStream(...)]: Static file not found. ";
// Not valid gzip on purpose: what is sent must be the stored bytes, not a re-encoding.
const QByteArray storedGzip("\x1f\x8b\x08\x00stored-as-is\x00\xff", 17);
} // namespace

// The servers are built once in initTestCase() and shared by the rows, which only read from them,
// so the order of the rows doesn't matter.
class TestStaticController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void files_data();
    void files();
    void redirect_data();
    void redirect();

private:
    std::unique_ptr<TestServer> serve(bool compressed);

    // Declared before the servers, so it is destroyed after them: the folder is removed only once
    // nothing serves from it.
    QTemporaryDir m_dir;
    QString m_static;
    std::unique_ptr<TestServer> m_plain;
    std::unique_ptr<TestServer> m_compressed;
    std::unique_ptr<TestServer> m_redirect;
};

// Starts a server on the shared fixture folder with both compression flags set alike. m_static
// must be set before the call, as its value is written into the configuration.
std::unique_ptr<TestServer> TestStaticController::serve(bool compressed)
{
    // One name for each flag value, so the second call doesn't overwrite the first server's
    // configuration.
    const QString file = m_dir.filePath(compressed ? "compressed.json" : "plain.json");
    const QByteArray flag = compressed ? "true" : "false";
    writeBytes(file, R"({"server":{"staticFilePath":")" + m_static.toUtf8() +
                         R"(","compressedJS":)" + flag + R"(,"compressedCSS":)" + flag + "}}");
    auto config = std::make_shared<Config>(file.toStdString(), false);
    auto router = std::make_shared<HttpRouter>();
    router->addController(std::make_shared<StaticController>(config));
    auto server = std::make_unique<TestServer>(router);
    QString error;
    // QVERIFY can't be used in a function that returns a value, so a failed start is only logged
    // here and then shows in the rows that use this server.
    if (!server->start(&error))
        qWarning() << error;
    return server;
}

void TestStaticController::initTestCase()
{
    m_static = m_dir.filePath("dist");
    QVERIFY(writeBytes(m_static + "/index.html", "<html>page</html>"));
    QVERIFY(writeBytes(m_static + "/main.js", "plain();"));
    // Differs from main.js in content, so the body received shows which of the two files was sent.
    QVERIFY(writeBytes(m_static + "/main.js.gz", storedGzip));
    QVERIFY(writeBytes(m_static + "/style.css", "a{}"));
    QVERIFY(writeBytes(m_static + "/assets/oem/halvern.png", "PNGDATA"));
    // Lies one level above the served folder, exactly where the dot-dot rows point. The file
    // exists, so their 404 means a refusal and not a wrong path.
    QVERIFY(writeBytes(m_dir.filePath("secret.txt"), "outside"));
    // Gives the outside file a path without any dot-dot, which a check of the request text alone
    // would let through. The link needs the assets folder that the logo above has brought into
    // being.
    QVERIFY(QFile::link(m_dir.filePath("secret.txt"), m_static + "/assets/leak.txt"));
    QVERIFY(QFile::link(m_dir.path(), m_static + "/up"));
    m_plain = serve(false);
    m_compressed = serve(true);
    auto router = std::make_shared<HttpRouter>();
    // This port only appears in the redirect's target; the server itself listens on the port that
    // m_redirect->port() returns.
    router->addController(std::make_shared<RedirectController>(8443));
    m_redirect = std::make_unique<TestServer>(router, false);
    QVERIFY(m_redirect->start());
}

void TestStaticController::files_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("location"); // or the Content-Type for 200
    QTest::addColumn<QByteArray>("body");  // the message for errors
    QTest::newRow("root") << false << "GET"
                          << "/" << 302 << "/index.html" << QByteArray();
    QTest::newRow("index") << false << "GET"
                           << "/index.html" << 200 << "text/html"
                           << QByteArray("<html>page</html>");
    // Leads back to the page in two steps: "/" is itself redirected to /index.html, as in the
    // first row.
    QTest::newRow("index route") << false << "GET"
                                 << "/index.html/settings" << 302 << "/" << QByteArray();
    // The exception to the row above: the login route gets the page itself, which ends the
    // redirect from /login below.
    QTest::newRow("index login") << false << "GET"
                                 << "/index.html/login" << 200 << "text/html"
                                 << QByteArray("<html>page</html>");
    QTest::newRow("login") << false << "GET"
                           << "/login" << 302 << "/index.html/login" << QByteArray();
    // "login" anywhere in the path is enough, even with a file extension: the whole path is put
    // behind /index.html instead of being looked up as a file.
    QTest::newRow("login in a file name")
        << false << "GET"
        << "/assets/login-bg.png" << 302 << "/index.html/assets/login-bg.png" << QByteArray();
    QTest::newRow("no dot") << false << "GET"
                            << "/status" << 302 << "/index.html" << QByteArray();
    QTest::newRow("unknown api GET")
        << false << "GET"
        << "/api/nothing" << 404 << "" << QByteArray("Endpoint not implemented!");
    // main.js exists, so the 404 comes from the method and not from the path.
    QTest::newRow("any POST") << false << "POST"
                              << "/main.js" << 404 << "" << QByteArray("Endpoint not implemented!");
    // The fixture has no logo.png; the bytes expected are those of the picture in assets/oem.
    QTest::newRow("logo") << false << "GET"
                          << "/assets/logo.png" << 200 << "image/png" << QByteArray("PNGDATA");
    // The query must be left out of the file lookup, as no file is named "main.js?v=3".
    QTest::newRow("js plain") << false << "GET"
                              << "/main.js?v=3" << 200 << "application/javascript"
                              << QByteArray("plain();");
    QTest::newRow("js stored gzip")
        << true << "GET"
        << "/main.js?v=3" << 200 << "application/javascript" << storedGzip;
    // style.css is there but style.css.gz is not: with compression on, there is no falling back to
    // the plain file.
    QTest::newRow("css gzip missing") << true << "GET"
                                      << "/style.css" << 404 << "" << notFound;
    QTest::newRow("missing") << false << "GET"
                             << "/none.js" << 404 << "" << notFound;
    QTest::newRow("dot dot") << false << "GET"
                             << "/assets/../../secret.txt" << 404 << "" << notFound;
    // The same target as above with the dots percent-encoded in both letter cases, so the check
    // has to hold after decoding.
    QTest::newRow("percent dot dot") << false << "GET"
                                     << "/assets/%2e%2e/%2E%2E/secret.txt" << 404 << "" << notFound;
    QTest::newRow("link to a file outside") << false << "GET"
                                            << "/assets/leak.txt" << 404 << "" << notFound;
    QTest::newRow("link to a folder outside") << false << "GET"
                                              << "/up/secret.txt" << 404 << "" << notFound;
}

void TestStaticController::files()
{
    QFETCH(bool, compressed);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, location);
    QFETCH(QByteArray, body);
    TestServer& server = compressed ? *m_compressed : *m_plain;
    // The client accepts gzip: a stored .gz must still arrive byte for byte.
    const CurlAnswer answer =
        curl({"--path-as-is", "-X", method, "-H", "Accept-Encoding: gzip", server.url(path)});
    QCOMPARE(answer.status, status);
    if (status == 302) {
        QCOMPARE(answer.headers.value("location"), location);
        QVERIFY(answer.body.isEmpty());
    } else if (status == 200) {
        QCOMPARE(answer.headers.value("content-type"), location);
        QCOMPARE(answer.body, body);
        // A header that was not sent reads as an empty string, so this also proves that plain
        // files carry no Content-Encoding.
        QCOMPARE(answer.headers.value("content-encoding"),
                 body == storedGzip ? QStringLiteral("gzip") : QString());
    } else if (body == notFound) {
        // Only the end is compared, since this error body has more text before the message; the
        // other 404 answers are compared whole.
        QVERIFY2(answer.body.endsWith("message=" + body + "\n"), answer.body.constData());
    } else if (status == 404) {
        QCOMPARE(answer.body, body);
    } else {
        QVERIFY2(answer.body.endsWith("message=" + body + "\n"), answer.body.constData());
    }
}

void TestStaticController::redirect_data()
{
    // Only a Host naming this station is taken; any other gives the address the client reached.
    // The HTTPS port is the server's, whatever port Host names.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("location");
    // The address comes from the connection, which redirect() always makes to 127.0.0.1. Path and
    // query are kept.
    const QString own = "https://127.0.0.1:8443/index.html?x=1";
    const QString name = QHostInfo::localHostName().toLower();
    QTest::newRow("own address with port") << "127.0.0.1:8080" << own;
    QTest::newRow("own address") << "127.0.0.1" << own;
    QTest::newRow("host name") << name << "https://" + name + ":8443/index.html?x=1";
    QTest::newRow("host name .local, port") << name.toUpper() + ".local:80"
                                            << "https://" + name + ".local:8443/index.html?x=1";
    QTest::newRow("foreign name") << "evil.example.com" << own;
    QTest::newRow("foreign name with port") << "evil.example.com:8443" << own;
    QTest::newRow("user part") << "a@evil.com" << own;
    // Starts with the station's own address, so comparing only the beginning of Host would accept
    // it.
    QTest::newRow("own address as user part") << "127.0.0.1@evil.com" << own;
    QTest::newRow("path in host") << "evil.com/x" << own;
    QTest::newRow("own address, path") << "127.0.0.1/evil.com" << own;
    QTest::newRow("bad port") << "127.0.0.1:80x" << own;
    QTest::newRow("foreign IPv4") << "203.0.113.9" << own;
    QTest::newRow("foreign IPv6 with port") << "[fe80::1234:1]:80" << own;
    QTest::newRow("unclosed IPv6") << "[fe80::1" << own;
    QTest::newRow("empty") << "" << own;
}

void TestStaticController::redirect()
{
    QFETCH(QString, host);
    QFETCH(QString, location);
    const CurlAnswer answer =
        curl({"-H", "Host: " + host,
              QStringLiteral("http://127.0.0.1:%1/index.html?x=1").arg(m_redirect->port())});
    QCOMPARE(answer.status, 301);
    QCOMPARE(answer.headers.value("location"), location);
    QVERIFY(answer.body.isEmpty());
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestStaticController)
#include "tst_staticcontroller.moc"
