#pragma once

#include "testpaths.h"
#include "webtestsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

// A free loopback port at the time of asking.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Starts Kestrand as the development run does: the shipped config.json with its address and
// ports replaced, its absolute paths below root (VT_ROOT), the certificate in root's
// /etc/kestrand; waits until it serves. False, with what it wrote in error, when it does not.
inline bool startShippedKestrand(QProcess& kestrand, const QString& root,
                                 const TestCertificate& certificate, const QByteArray& address,
                                 quint16 httpsPort, QProcessEnvironment environment, QString* error)
{
    const QString web = root + QStringLiteral("/etc/kestrand");
    QByteArray config = readBytes(TestPaths::source(QStringLiteral("webbackend/config.json")));
    config.replace("\"192.168.7.2\"", "\"" + address + "\"")
        .replace("\"8080\"", "\"" + QByteArray::number(freePort()) + "\"")
        .replace("\"8443\"", "\"" + QByteArray::number(httpsPort) + "\"");
    const QString configFile = root + QStringLiteral("/kestrand.json");
    if (!QDir().mkpath(web) ||
        !QFile::copy(certificate.certificateFile(), web + QStringLiteral("/certificate.crt")) ||
        !QFile::copy(certificate.keyFile(), web + QStringLiteral("/private-key.pem")) ||
        !writeBytes(configFile, config)) {
        *error = QStringLiteral("cannot write Kestrand's files below ") + root;
        return false;
    }
    environment.insert(QStringLiteral("VT_ROOT"), root);
    kestrand.setProcessEnvironment(environment);
    kestrand.setProcessChannelMode(QProcess::MergedChannels);
    kestrand.start(TestPaths::program(QStringLiteral("Kestrand")), {"--config", configFile});
    QByteArray output;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && kestrand.state() != QProcess::NotRunning) {
        kestrand.waitForReadyRead(100);
        output += kestrand.readAllStandardOutput();
        if (output.contains("[ServerThread] Running OATPP server"))
            return true;
    }
    *error = QString::fromUtf8(output);
    return false;
}
