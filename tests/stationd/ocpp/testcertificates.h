/*
 * Runs openssl to make keys and certificates in a temporary folder that goes away with the object,
 * and can add the authority to this process's default TLS configuration. make must have succeeded
 * before path names a finished file or trustAuthority has a certificate to add.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

// A certificate authority and a server certificate for 127.0.0.1 signed by it, plus a
// self-signed one nobody trusts, made with openssl in a temporary folder.
class TestCertificates {
public:
    bool make()
    {
        const QString config = m_dir.filePath(QStringLiteral("san.cnf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Read by the signing step through -extfile; the signing request itself carries no
        // alternative names. The file is closed before openssl runs, so the text is on disk by
        // then.
        file.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        file.close();
        // The order is needed, since signing reads ca.pem, ca.key and server.csr. The chain stops
        // at the first step that fails.
        return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=Test CA", "-keyout", path("ca.key"), "-out", path("ca.pem")}) &&
               run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                    path("server.key"), "-out", path("server.csr")}) &&
               run({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey",
                    path("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", config, "-out",
                    path("server.pem")}) &&
               run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                    path("untrusted.key"), "-out", path("untrusted.pem")});
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Trusted by this test process only; the machine's store is left alone.
    void trustAuthority() const
    {
        // Changes the default for connections made afterwards, so call it before the client under
        // test is created.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(QSslCertificate::fromPath(path("ca.pem")));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

private:
    bool run(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), arguments);
        // Also false when openssl could not be started, so a missing program shows up as a failed
        // make.
        return process.waitForFinished(30000) && process.exitCode() == 0;
    }

    QTemporaryDir m_dir;
};
