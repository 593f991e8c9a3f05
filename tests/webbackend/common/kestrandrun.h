#pragma once

#include "childguard.h"
#include "freeport.h"
#include "testpaths.h"
#include "webtestsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

// Kestrand as the development run starts it, for the tests and the benchmarks: the shipped
// config.json on free ports, the station's address replaced by the one given, its absolute paths
// below the root, a test certificate where the config looks for one. Killed with the object.
class KestrandRun {
public:
    ~KestrandRun() { stop(); }

    void stop()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    static quint16 freePort() { return freeServerPort(); }

    // The certificate and the config below the root, for a caller that starts Kestrand itself
    // (a benchmark timing its start); the config file's path, empty on failure.
    QString writeConfig(const QString& root, const QString& address, QString* error)
    {
        const QString web = root + QStringLiteral("/etc/kestrand");
        if (!m_certificate.isValid() || !QDir().mkpath(web) ||
            !QFile::copy(m_certificate.certificateFile(),
                         web + QStringLiteral("/certificate.crt")) ||
            !QFile::copy(m_certificate.keyFile(), web + QStringLiteral("/private-key.pem"))) {
            *error = QStringLiteral("cannot place the certificate in ") + web;
            return {};
        }
        m_httpsPort = freePort();
        QByteArray config = readBytes(TestPaths::source(QStringLiteral("webbackend/config.json")));
        config.replace("\"192.168.7.2\"", "\"" + address.toLatin1() + "\"")
            .replace("\"8080\"", "\"" + QByteArray::number(freePort()) + "\"")
            .replace("\"8443\"", "\"" + QByteArray::number(m_httpsPort) + "\"");
        const QString configFile = root + QStringLiteral("/kestrand.json");
        if (!writeBytes(configFile, config)) {
            *error = QStringLiteral("cannot write ") + configFile;
            return {};
        }
        return configFile;
    }

    // environment: values beside VT_ROOT, such as shortened time-outs.
    bool start(const QString& root, const QString& address, QString* error,
               const QProcessEnvironment& environment = {})
    {
        const QString configFile = writeConfig(root, address, error);
        if (configFile.isEmpty())
            return false;
        QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
        all.insert(environment);
        all.insert(QStringLiteral("VT_ROOT"), root);
        m_process.setProcessEnvironment(all);
        ChildGuard::guard(m_process);
        m_process.start(TestPaths::program(QStringLiteral("Kestrand")), {"--config", configFile});
        QByteArray output;
        const QDeadlineTimer deadline(10000);
        while (!output.contains("[ServerThread] Running OATPP server")) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
                *error = QString::fromLocal8Bit(output + m_process.readAllStandardError());
                return false;
            }
            m_process.waitForReadyRead(100);
            output += m_process.readAllStandardOutput();
        }
        return true;
    }

    quint16 httpsPort() const { return m_httpsPort; }
    qint64 pid() const { return m_process.processId(); }

private:
    TestCertificate m_certificate;
    QProcess m_process;
    quint16 m_httpsPort = 0;
};
