#pragma once

#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QRandomGenerator>
#include <QTcpServer>

// A loopback port for a server a test starts, chosen below the kernel's range of ephemeral
// ports: a port of that range that was free when probed may become the source port of any
// client connection on the machine before the server binds it, which under a parallel suite
// happens. 0 when none could be found.
inline quint16 freeServerPort()
{
    constexpr int From = 10000;
    int below = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
        if (!bounds.isEmpty() && bounds.first().toInt() > From)
            below = bounds.first().toInt();
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto port = quint16(From + int(QRandomGenerator::global()->bounded(below - From)));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}
