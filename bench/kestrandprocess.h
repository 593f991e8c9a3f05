#pragma once

#include "childguard.h"
#include "testpaths.h"
#include "webtestsupport.h"

#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <cstdio>

// A free loopback port at the time of asking.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Starts Kestrand on VT_ROOT top over HTTPS on address and port, with cert.pem and key.pem in
// top, and waits until it answers; false (with its output on stderr) when it does not.
inline bool startKestrand(QProcess& kestrand, const QString& top, quint16 port,
                          QProcessEnvironment environment,
                          const QString& address = QStringLiteral("127.0.0.1"))
{
    writeBytes(
        top + "/config.json",
        QStringLiteral(R"({"server":{"address":"%3","httpsPort":"%1",)"
                       R"("httpPort":"%2","https":true,"httpsCertificatCrtFile":"/cert.pem",)"
                       R"("httpsPrivateKeyPemFile":"/key.pem"}})")
            .arg(port)
            .arg(freePort())
            .arg(address)
            .toUtf8());
    environment.insert("VT_ROOT", top);
    kestrand.setProcessEnvironment(environment);
    kestrand.setProcessChannelMode(QProcess::MergedChannels);
    ChildGuard::guard(kestrand);
    kestrand.start(TestPaths::program("Kestrand"), {"--config", top + "/config.json"});
    const QString ready = QStringLiteral("https://%1:%2/api/open/ready").arg(address).arg(port);
    for (int i = 0; i < 200; ++i) {
        if (curl({ready}).status == 200)
            return true;
        QThread::msleep(50);
    }
    std::fprintf(stderr, "Kestrand did not start: %s\n", kestrand.readAll().constData());
    return false;
}
