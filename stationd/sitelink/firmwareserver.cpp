#include "firmwareserver.h"

#include "firmwareinfo.h"
#include "firmwaretransfer.h"
#include "logging.h"
#include "rootinstalled.h"
#include "stationports.h"

#include <QTcpServer>
#include <QTcpSocket>

FirmwareServer::FirmwareServer(QObject* parent)
    : QObject(parent)
{
    qCInfo(lcKnServer) << "FirmwareServer";
}

FirmwareServer::~FirmwareServer() = default;

FirmwareServer& FirmwareServer::instance()
{
    return RootInstalled<FirmwareServer>::installedOrMade([] { return new FirmwareServer; });
}

void FirmwareServer::setInstance(FirmwareServer* server)
{
    RootInstalled<FirmwareServer>::install(server);
}

void FirmwareServer::addFirmware(int platform)
{
    const QString platformText = FirmwareInfo::clientTypeToString(ClientType(platform));
    auto image = m_images.find(platform);
    if (image == m_images.end()) {
        image = m_images.emplace(platform, std::make_unique<FirmwareInfo>()).first;
    } else {
        const QString old = firmwareVersion(platform);
        image->second = std::make_unique<FirmwareInfo>();
        qCInfo(lcKnServer) << "addFirmware"
                           << "replacing firmware for platform" << platformText
                           << ": new version is" << firmwareVersion(platform) << "(old was" << old
                           << ")";
    }
    FirmwareInfo& info = *image->second;
    auto running = m_servers.find(platform);
    if (info.isValid()) {
        if (running != m_servers.end())
            return;
        auto server = std::make_unique<QTcpServer>();
        connect(server.get(), &QTcpServer::newConnection, this, &FirmwareServer::_onNewConnection);
        server->listen(QHostAddress::Any, quint16(StationPorts::firmware()));
        qCInfo(lcKnServer) << "addFirmware"
                           << "serving" << info.filePath() << "on port" << server->serverPort()
                           << "(platform" << platformText << "version" << info.version() << ")";
        m_servers.emplace(platform, std::move(server));
        return;
    }
    qCCritical(lcKnServer) << "addFirmware"
                           << "firmwareInfo for" << platformText << "is invalid, not processing";
    if (running != m_servers.end()) {
        qCCritical(lcKnServer) << "addFirmware"
                               << "stopping running server on port"
                               << running->second->serverPort();
        running->second->close();
        m_servers.erase(running);
    }
}

QString FirmwareServer::firmwareVersion(int platform) const
{
    const auto image = m_images.find(platform);
    if (image == m_images.end() || !image->second->isValid())
        return {};
    return image->second->version();
}

int FirmwareServer::port(int platform) const
{
    const auto server = m_servers.find(platform);
    return server == m_servers.end() || !server->second->isListening()
               ? 0
               : server->second->serverPort();
}

void FirmwareServer::_onNewConnection()
{
    for (auto& [platform, server] : m_servers) {
        while (server->hasPendingConnections()) {
            QTcpSocket* socket = server->nextPendingConnection();
            qCInfo(lcKnServer) << "_onNewConnection" << socket->peerAddress().toString()
                               << "connected";
            // One connection per client address: the newest wins.
            const QList<QTcpSocket*> held = server->findChildren<QTcpSocket*>();
            for (QTcpSocket* other : held) {
                if (other == socket || other->state() == QAbstractSocket::UnconnectedState ||
                    other->peerAddress() != socket->peerAddress())
                    continue;
                qCWarning(lcKnServer) << "_onNewConnection"
                                      << "Client already connected.";
                other->abort();
            }
            auto* transfer = new FirmwareTransfer(socket, m_images.at(platform)->filePath());
            connect(transfer, &FirmwareTransfer::transferEnded, transfer, &QObject::deleteLater);
            transfer->start();
        }
    }
}
