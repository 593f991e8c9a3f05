#include "childguard.h"
#include "freeport.h"
#include "testbus.h"
#include "testpaths.h"
#include "webtestsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

namespace {

quint16 freePort()
{
    return freeServerPort();
}

} // namespace

// The program itself: its start-up texts and its two listeners.
class TestKestrand : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void startupFailure_data();
    void startupFailure();
    void httpsWithRedirect();

private:
    QString writeConfig(const QByteArray& server);
    std::unique_ptr<QTemporaryDir> m_root;
    TestCertificate m_certificate;
    // The program joins the bus at start; never the machine's own.
    TestBus m_bus;
};

void TestKestrand::initTestCase()
{
    QVERIFY(m_bus.start());
}

void TestKestrand::init()
{
    QVERIFY(m_certificate.isValid());
    m_root = std::make_unique<QTemporaryDir>();
    QFile::copy(m_certificate.certificateFile(), m_root->filePath(QStringLiteral("cert.pem")));
    QFile::copy(m_certificate.keyFile(), m_root->filePath(QStringLiteral("key.pem")));
}

QString TestKestrand::writeConfig(const QByteArray& server)
{
    const QString path = m_root->filePath(QStringLiteral("config.json"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(R"({"server":)" + server + "}");
    return path;
}

void TestKestrand::startupFailure_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");
    // Relative names: absolute ones would get VT_ROOT in front.
    const QByteArray cert = "cert.pem";
    const QByteArray key = "key.pem";
    QTest::newRow("no config file") << QByteArray() << "Config file not found: " << 2;
    QTest::newRow("no server") << QByteArray("null") << "" << 1;
    QTest::newRow("address does not resolve")
        << QByteArray(R"({"address":"no-such-host.invalid","httpPort":"0"})")
        << "[oatpp::network::tcp::server::ConnectionProvider::instantiateServer()]: Error. Call "
           "to getaddrinfo() failed."
        << 3;
    QTest::newRow("address not here")
        << QByteArray(R"({"address":"192.0.2.1","httpPort":"0"})")
        << "[oatpp::network::tcp::server::ConnectionProvider::instantiateServer()]: Error. "
           "Couldn't bind Cannot assign requested address"
        << 3;
    QTest::newRow("port in use") << QByteArray(R"({"address":"127.0.0.1","httpPort":"PORT"})")
                                 << "[oatpp::network::tcp::server::ConnectionProvider::"
                                    "instantiateServer()]: Error. Couldn't bind Address already "
                                    "in use"
                                 << 3;
    QTest::newRow("no certificate")
        << QByteArray(R"({"address":"127.0.0.1","httpsPort":"0","https":true,)"
                      R"("httpsCertificatCrtFile":"/none.crt","httpsPrivateKeyPemFile":")" +
                      key + "\"}")
        << "[oatpp::openssl::configurer::CertificateChainFile::configure()]: Error. Call to "
           "'SSL_CTX_use_certificate_chain_file' failed."
        << 3;
    QTest::newRow("no key")
        << QByteArray(R"({"address":"127.0.0.1","httpsPort":"0","https":true,)"
                      R"("httpsCertificatCrtFile":")" +
                      cert + R"(","httpsPrivateKeyPemFile":"/none.pem"})")
        << "[oatpp::openssl::configurer::PrivateKeyFile::configure()]: Error. Call to "
           "'SSL_CTX_use_PrivateKey_file' failed."
        << 3;
    QTest::newRow("key of another certificate")
        << QByteArray(R"({"address":"127.0.0.1","httpsPort":"0","https":true,)"
                      R"("httpsCertificatCrtFile":")" +
                      cert + R"(","httpsPrivateKeyPemFile":")" + cert + "\"}")
        << "[oatpp::openssl::configurer::PrivateKeyFile::configure()]: Error. Call to "
           "'SSL_CTX_use_PrivateKey_file' failed."
        << 3;
}

void TestKestrand::startupFailure()
{
    QFETCH(QByteArray, server);
    QFETCH(QString, text);
    QFETCH(int, status);
    QTcpServer occupied;
    QVERIFY(occupied.listen(QHostAddress::LocalHost, 0));
    server.replace("PORT", QByteArray::number(occupied.serverPort()));
    const QString config =
        server.isEmpty() ? m_root->filePath(QStringLiteral("none.json")) : writeConfig(server);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VT_ROOT"), m_root->path());
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(m_root->path());
    ChildGuard::guard(program);
    program.start(TestPaths::program(QStringLiteral("Kestrand")), {"--config", config});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), status);
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(errors.contains(text), qPrintable(errors));
    if (server.isEmpty())
        QCOMPARE(errors.trimmed(), text + config);
    if (status == 1)
        QVERIFY(program.readAllStandardOutput().contains("<3>[Config] read SERVER config error!"));
}

void TestKestrand::httpsWithRedirect()
{
    const quint16 httpPort = freePort();
    const quint16 httpsPort = freePort();
    const QString config = writeConfig(
        QStringLiteral(
            R"({"address":"127.0.0.1","httpPort":"%1","httpsPort":"%2",)"
            R"("https":true,"httpsCertificatCrtFile":"%3","httpsPrivateKeyPemFile":"%4"})")
            .arg(httpPort)
            .arg(httpsPort)
            .arg(m_certificate.certificateFile(), m_certificate.keyFile())
            .toUtf8());
    QProcess program;
    ChildGuard::guard(program);
    program.start(TestPaths::program(QStringLiteral("Kestrand")), {"--config", config});
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT(
        (output += program.readAllStandardOutput()).contains("[ServerThread] Running OATPP server"),
        10000);
    const CurlAnswer redirect =
        curl({QStringLiteral("http://127.0.0.1:%1/api/x?y=1").arg(httpPort)});
    const CurlAnswer api = curl({QStringLiteral("https://127.0.0.1:%1/api/x").arg(httpsPort)});
    // Its own bus object is up by the time it serves.
    QVERIFY(QDBusConnection::systemBus().interface()->isServiceRegistered(
        QStringLiteral("com.orvex.webbackend")));
    program.kill();
    program.waitForFinished();
    output += program.readAllStandardOutput();

    QVERIFY(output.contains("<6>[main] Application Version: "));
    QVERIFY(output.contains("<7>[AppComponent] Using HTTPS\n"));
    QVERIFY(output.contains("<6>[setupServer] Server configured to run on port " +
                            QByteArray::number(httpsPort) + "\n"));
    QVERIFY(output.contains("<7>[RedirectThread] Running secondary OATPP server\n"));
    QCOMPARE(redirect.status, 301);
    // The port the HTTPS server listens on, not the default one.
    QCOMPARE(redirect.headers.value(QStringLiteral("location")),
             QStringLiteral("https://127.0.0.1:%1/api/x?y=1").arg(httpsPort));
    QCOMPARE(api.status, 404);
}

QTEST_GUILESS_MAIN(TestKestrand)
#include "tst_kestrand.moc"
