/*
 * Supplies what a download test needs: packages, certificates and a local server to fetch them
 * from. All three rely on outside programs, python3 and openssl, and report failure as false, so a
 * test should check each result before going on. makeCertificates() has to run before a FileServer
 * that is to use its files.
 */
#pragma once

#include "childguard.h"
#include "testpaths.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTest>

#include <memory>

// Firmware packages built by a small Python script, so that the expected digests come from an
// implementation of its own.
inline bool makePackages(const QString& folder, const QJsonObject& spec)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {TestPaths::source(QStringLiteral("tests/stationd/common/makepackages.py")),
                  folder, QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact))});
    // A missing interpreter or a run beyond ten seconds already fails the first condition. The
    // exit status comes before the exit code because the code means nothing after a crash.
    return python.waitForFinished(10000) && python.exitStatus() == QProcess::NormalExit &&
           python.exitCode() == 0;
}

// A test CA and a certificate for 127.0.0.1 signed by it, in folder: ca.pem, server.pem,
// server.key.
inline bool makeCertificates(const QString& folder)
{
    const auto run = [&folder](const QStringList& arguments) {
        QProcess openssl;
        openssl.setWorkingDirectory(folder);
        openssl.start(QStringLiteral("openssl"), arguments);
        return openssl.waitForFinished(20000) && openssl.exitCode() == 0;
    };
    // Each step needs the files of the one before, and the chain stops at the first failure.
    // Signing has to copy the extensions, or the address named in the request would be missing
    // from the certificate and a client checking the host would refuse it.
    return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=Test CA", "-keyout", "ca.key", "-out", "ca.pem"}) &&
           run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1", "-keyout", "server.key", "-out", "server.csr"}) &&
           run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-copy_extensions", "copy", "-out", "server.pem"});
}

// server.py on a free loopback port, serving one folder, over HTTPS when given a certificate.
class FileServer {
public:
    bool start(const QString& folder, const QString& certificate = QString(),
               const QString& key = QString())
    {
        // Listening without a port number lets the system pick a free one. The probe must close
        // again before the script can listen there.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            return false;
        m_port = probe.serverPort();
        probe.close();
        QStringList arguments{TestPaths::source(QStringLiteral("tests/stationd/common/server.py")),
                              folder, QString::number(m_port)};
        // Certificate and key go together: without a certificate, a key that was passed in is
        // ignored.
        if (!certificate.isEmpty())
            arguments << certificate << key;
        ChildGuard::guard(m_process);
        m_process.start(QStringLiteral("python3"), arguments);
        // A started process is not yet listening, so success also waits for the script to print
        // "ready"; a client may connect once this returns true.
        return m_process.waitForStarted(5000) &&
               QTest::qWaitFor(
                   [this] { return m_process.readAllStandardOutput().contains("ready"); }, 10000);
    }
    ~FileServer()
    {
        // Waiting after the kill lets the process end before QProcess is destroyed.
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = 0;
};
