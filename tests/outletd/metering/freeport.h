#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A loopback port nothing listens on at the moment of asking.
inline quint16 freeLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}
